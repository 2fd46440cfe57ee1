#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvin::test {

// A stand-in for the maker's service on a loopback port chosen at start: device tokens and
// their renewal, the chat and translation proxies and the dictionary copy with revisions. It
// runs on a thread of its own, so blocking clients on any thread (the test's main thread too)
// get their answers. Tests point the program at `baseUrl()`.
//
// What it speaks:
// - POST /api/auth/device/token {"device_id"}: issues an access token (a JWT whose payload holds
//   "sub" = the device and "exp"), a refresh token and "expires_in"; status 200 (or the one set
//   with setDeviceTokenStatus). An empty or missing device id gives 400.
// - POST /api/auth/device/refresh {"refresh_token"}: a known, unrevoked refresh token gives new
//   tokens for its device with status 200 (or setRefreshStatus), the same refresh token unless
//   rotation is on; anything else 401.
// - Every other route wants "Authorization: Bearer <access token>" for a token that was issued,
//   has not been expired by expireAccessTokens and belongs to the device the request names (the
//   "device_id" of the dictionary requests); otherwise 401 {"error":{"message":"Unauthorized"}}
//   or, for a device mismatch, 403.
// - POST /openai/v1/chat/completions: {"choices":[{"message":{"role":"assistant","content":
//   chatAnswer(content)}}]}.
// - POST /deepl/v2/translate: {"translations":[{"detected_source_language": source_lang,
//   "text": translation(text, target_lang)}]}.
// - GET /api/dictionary/sync?device_id=..&schema_version=2: 404 while the service holds no copy,
//   else 200 with the copy ("entries", "schemaVersion" 2, "revision"). There is one copy for
//   every device, as for one user's devices, so devices syncing against it converge.
// - POST /api/dictionary/sync: stores "entries" and bumps the revision (201 for the first copy,
//   200 after); a "base_revision" that is not the current revision is a conflict: nothing is
//   stored and the answer is 200 with the current copy and "conflict": true.
// - GET of a path given to serveFile (route File, no authorisation): 200 with the bytes and
//   their Content-Length; a single "Range: bytes=N-" asks for the rest from byte N and gets 206
//   with "Content-Range: bytes N-<last>/<size>" (416 with "Content-Range: bytes */<size>" when N
//   is at or past the end). A scripted reply of the File route (queueReply, setReply) replaces
//   the answer as for every route; one with an empty body and no drop keeps the file's own
//   status, headers and bytes and only adds its delay and trickle. setDelayMs(Route::File, ..)
//   holds every file answer back.
class TestService
{
public:
    enum class Route {
        DeviceToken,
        TokenRefresh,
        Chat,
        Translate,
        DictionaryDownload,
        DictionaryUpload,
        File,
        Unknown,
    };

    using Headers = QList<QPair<QByteArray, QByteArray>>;

    // One request as the service received it.
    struct Request
    {
        Route route = Route::Unknown;
        QByteArray method;
        QByteArray path;
        QByteArray query;
        Headers headers;
        QByteArray body;
        // The value of the first header of that name (names compared without case); empty when
        // absent.
        QByteArray header(const QByteArray& name) const;
        bool hasHeader(const QByteArray& name) const;
    };

    // An answer put in place of what the route would say. `drop` closes the connection without
    // any answer; `delayMs` holds the answer (or the drop) back that long.
    struct Reply
    {
        int status = 200;
        QByteArray body;
        Headers headers; // added after Content-Type; repeats allowed
        QByteArray contentType = "application/json";
        int delayMs = 0;
        bool drop = false;
        // How many requests a queued reply answers. A dropped connection counts twice: the
        // network access manager sends a request once more when the connection closes before
        // any answer, and that resend is dropped too.
        int uses = 1;
        // When above 0: the status line and headers go out at once, then the body one byte
        // every `trickleMs` (a transfer that never stalls long enough to time out).
        int trickleMs = 0;

        static Reply json(int status, const std::string& body);
        static Reply brokenJson(int status = 200);
        static Reply dropConnection(int delayMs = 0);
    };

    // Https serves TLS with a self-signed certificate for "localhost" made at start (by the
    // openssl tool); `baseUrl` then names "localhost", which the program trusts without a peer
    // check.
    enum class Transport { Http, Https };
    explicit TestService(Transport transport = Transport::Http);
    ~TestService();
    TestService(const TestService&) = delete;
    TestService& operator=(const TestService&) = delete;

    quint16 port() const;
    // "http://127.0.0.1:<port>" (or "https://localhost:<port>"), no trailing slash.
    QString baseUrl() const;
    std::string baseUrlUtf8() const;

    // --- behaviour ---
    // The next request of `route` gets `reply` instead of the route's own answer; queued replies
    // are used in order, one per request.
    void queueReply(Route route, Reply reply);
    // Every request of `route` gets `reply` until cleared with nullopt.
    void setReply(Route route, std::optional<Reply> reply);
    // Every answer of `route` (its own or a scripted one) waits this long first.
    void setDelayMs(Route route, int ms);
    void setDelayMsForAll(int ms);
    void setDeviceTokenStatus(int status); // 200 by default; 201 is also a success
    void setRefreshStatus(int status);     // 200 by default
    // "expires_in" of issued tokens (3600 by default); nullopt leaves the member out.
    void setTokenLifetime(std::optional<int> seconds);
    // When false, issued access tokens carry no "exp" in their payload.
    void setJwtExpiry(bool withExp);
    // When true, a refresh answer carries a new refresh token; when false (default) it repeats
    // the one sent. `omitRefreshToken` leaves "refresh_token" out of refresh answers altogether.
    void setRotateRefreshTokens(bool rotate);
    void setOmitRefreshToken(bool omit);
    // Every access token issued so far is refused from now on.
    void expireAccessTokens();
    // Every refresh token issued so far is refused from now on.
    void revokeRefreshTokens();
    // The chat answer for a prompt content; default "Answer: " + content.
    void setChatAnswer(std::function<std::string(const std::string& content)> answer);
    // The translation of a text; default "[<target>] " + text.
    void setTranslation(
        std::function<std::string(const std::string& text, const std::string& target)> fn);

    // --- static files ---
    // GET of exactly `path` (for example "/speech-engine/model.tar") answers with `bytes`.
    void serveFile(const QByteArray& path, QByteArray bytes,
                   QByteArray contentType = "application/octet-stream");
    void removeFile(const QByteArray& path);

    // --- dictionary copy ---
    struct DictionaryEntry
    {
        std::string value;
        bool caseSensitive = false;
        bool operator==(const DictionaryEntry&) const = default;
    };
    bool hasDictionary() const;
    std::vector<DictionaryEntry> dictionaryEntries() const;
    std::int64_t dictionaryRevision() const;
    void setDictionary(std::vector<DictionaryEntry> entries, std::int64_t revision);
    void clearDictionary();

    // --- what was received ---
    std::vector<Request> requests() const;
    std::vector<Request> requests(Route route) const;
    int count(Route route) const;
    int totalCount() const;
    void clearRequests();
    // The device an access token was issued to; empty when unknown.
    std::string deviceOfAccessToken(const std::string& token) const;
    // Tokens issued so far, oldest first.
    std::vector<std::string> issuedAccessTokens() const;
    std::vector<std::string> issuedRefreshTokens() const;
    // Answers held back by a delay that have not gone out yet.
    int pendingAnswers() const;

    static Route routeOf(const QByteArray& method, const QByteArray& path);

    struct State;

private:
    std::shared_ptr<State> m_state;
    class Thread;
    std::unique_ptr<Thread> m_thread;
    quint16 m_port = 0;
    Transport m_transport;
};

} // namespace tolvin::test
