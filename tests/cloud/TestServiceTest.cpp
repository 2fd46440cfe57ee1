// The loopback test service itself, spoken to with a bare network access manager, so that the
// cloud tests can trust what it answers.
#include "support/TestService.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tolvin::test {
namespace {

using json = nlohmann::json;
using Route = TestService::Route;

// What a finished request left behind, copied out so that it outlives the reply object. A status
// of 0 means that no HTTP status arrived, as with a dropped connection; `error` then tells what
// happened.
struct Answer
{
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    // Parsing runs with exceptions off: a body that is not JSON gives a discarded value, which a
    // test can check with is_discarded().
    json doc() const { return json::parse(body.toStdString(), nullptr, false); }
};

// Sends one request and blocks until it has ended. An empty `bearer` leaves the Authorization
// header out, which is how the refusals are provoked. The manager lives for one call, so no
// connection or cookie carries over to the next.
Answer call(const TestService& service, const QByteArray& method, const QString& path,
            const std::string& body = {}, const QByteArray& bearer = {})
{
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(service.baseUrl() + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (!bearer.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + bearer);
    // Any method other than "GET" goes out as a POST, and `body` is ignored for a GET.
    QNetworkReply* reply = method == "GET" ? manager.get(request)
                                           : manager.post(request, QByteArray::fromStdString(body));
    // finished is emitted for failed requests as well, so the loop also ends when the service
    // drops the connection.
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    Answer answer;
    // The attribute is missing when no response came, and toInt() then gives 0.
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.error = reply->error();
    answer.body = reply->readAll();
    delete reply;
    return answer;
}

// Fetches an access token for `device` in the form that call() takes as `bearer`. If the answer is
// an object without a token the result is empty, and later calls go out without authorisation.
QByteArray tokenFor(const TestService& service, const std::string& device)
{
    const Answer a =
        call(service, "POST", "/api/auth/device/token", json{{"device_id", device}}.dump());
    return QByteArray::fromStdString(a.doc().value("access_token", std::string()));
}

TEST(TestService, IssuesDeviceTokensBoundToTheDeviceAndRefreshesThem)
{
    TestService service;
    const Answer first =
        call(service, "POST", "/api/auth/device/token", json{{"device_id", "dev-a"}}.dump());
    ASSERT_EQ(first.status, 200);
    const json doc = first.doc();
    const std::string access = doc["access_token"];
    EXPECT_EQ(service.deviceOfAccessToken(access), "dev-a");
    EXPECT_EQ(doc["expires_in"], 3600);

    // The request carries the refresh token alone and names no device, so the service has to know
    // from the token that the new one belongs to dev-a.
    const Answer renewed = call(service, "POST", "/api/auth/device/refresh",
                                json{{"refresh_token", doc["refresh_token"]}}.dump());
    ASSERT_EQ(renewed.status, 200);
    EXPECT_EQ(service.deviceOfAccessToken(renewed.doc()["access_token"]), "dev-a");

    EXPECT_EQ(
        call(service, "POST", "/api/auth/device/refresh", json{{"refresh_token", "made-up"}}.dump())
            .status,
        401);
    EXPECT_EQ(call(service, "POST", "/api/auth/device/token", "{}").status, 400);
    // Changes the status of a successful token answer, so that clients can be tried against a 201
    // as well as a 200.
    service.setDeviceTokenStatus(201);
    EXPECT_EQ(
        call(service, "POST", "/api/auth/device/token", json{{"device_id", "b"}}.dump()).status,
        201);
}

TEST(TestService, BearerRoutesRefuseMissingExpiredAndForeignTokens)
{
    TestService service;
    const QByteArray token = tokenFor(service, "dev-a");
    // The extra pair of braces around the message makes `messages` an array with one object in it;
    // with one pair fewer it would be the object itself.
    const std::string chat =
        json{{"model", "m"}, {"messages", {{{"role", "user"}, {"content", "hi"}}}}}.dump();
    EXPECT_EQ(call(service, "POST", "/openai/v1/chat/completions", chat).status, 401);
    const Answer ok = call(service, "POST", "/openai/v1/chat/completions", chat, token);
    ASSERT_EQ(ok.status, 200);
    EXPECT_EQ(ok.doc()["choices"][0]["message"]["content"], "Answer: hi");

    // The dictionary names the device: another device's token is refused.
    EXPECT_EQ(
        call(service, "GET", "/api/dictionary/sync?device_id=dev-b&schema_version=2", {}, token)
            .status,
        403);
    // The right device passes the check and gets 404 because nothing has been uploaded yet.
    EXPECT_EQ(
        call(service, "GET", "/api/dictionary/sync?device_id=dev-a&schema_version=2", {}, token)
            .status,
        404);

    // The token that was accepted above is refused from here on, without a new one being issued.
    service.expireAccessTokens();
    EXPECT_EQ(call(service, "POST", "/openai/v1/chat/completions", chat, token).status, 401);
    // Refused requests count too: 401 without a token, 200 with it, 401 after expiry.
    EXPECT_EQ(service.count(Route::Chat), 3);
}

TEST(TestService, DictionaryKeepsRevisionsAndReportsConflicts)
{
    TestService service;
    const QByteArray token = tokenFor(service, "dev-a");
    // Uploads a dictionary of one word. `base` is the revision the device believes is current;
    // std::nullopt leaves base_revision out of the body, as for a first upload.
    auto upload = [&](std::optional<int> base, const std::string& word) {
        json body{{"entries", {{{"value", word}, {"case_sensitive", false}}}},
                  {"device_id", "dev-a"}};
        if (base)
            body["base_revision"] = *base;
        return call(service, "POST", "/api/dictionary/sync", body.dump(), token);
    };
    // The first upload creates the dictionary, hence 201, at revision 1. The next one names base
    // 1, which matches, and moves it to revision 2.
    EXPECT_EQ(upload(std::nullopt, "cat").status, 201);
    const Answer second = upload(1, "dog");
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(second.doc()["revision"], 2);

    // Base 1 is behind revision 2, so "emu" is not stored. A conflict still has status 200: it
    // shows only in the body, which carries the service's own entries for the client to merge.
    const Answer stale = upload(1, "emu");
    EXPECT_EQ(stale.status, 200);
    EXPECT_EQ(stale.doc()["conflict"], true);
    EXPECT_EQ(stale.doc()["entries"][0]["value"], "dog");
    EXPECT_EQ(service.dictionaryRevision(), 2);

    const Answer download =
        call(service, "GET", "/api/dictionary/sync?device_id=dev-a&schema_version=2", {}, token);
    EXPECT_EQ(download.status, 200);
    EXPECT_EQ(download.doc()["revision"], 2);
    // The query spells it schema_version, the answer schemaVersion.
    EXPECT_EQ(download.doc()["schemaVersion"], 2);
}

TEST(TestService, ScriptedRepliesDelaysBrokenJsonAndDroppedConnections)
{
    TestService service;
    // Queued replies are used up in order, one per request to the route, so the three calls below
    // must keep this order.
    service.queueReply(Route::Translate, TestService::Reply::brokenJson(200));
    service.queueReply(Route::Translate, TestService::Reply::dropConnection());
    TestService::Reply repeated = TestService::Reply::json(500, "oops");
    repeated.contentType = "text/plain";
    repeated.headers = {{"X-Twice", "first"}, {"X-Twice", "second"}};
    service.queueReply(Route::Translate, repeated);

    const Answer broken = call(service, "POST", "/deepl/v2/translate", "{}");
    EXPECT_EQ(broken.status, 200);
    EXPECT_TRUE(broken.doc().is_discarded());

    // The connection closes without a response: the status stays 0 and the network error is the
    // only sign.
    const Answer dropped = call(service, "POST", "/deepl/v2/translate", "{}");
    EXPECT_EQ(dropped.status, 0);
    EXPECT_NE(dropped.error, QNetworkReply::NoError);

    const Answer plain = call(service, "POST", "/deepl/v2/translate", "{}");
    EXPECT_EQ(plain.status, 500);
    EXPECT_EQ(plain.body, "oops");

    // A path that matches no route counts as Unknown and can be delayed like the others. The check
    // allows 10 ms less than the 300 set, for timer rounding.
    service.setDelayMs(Route::Unknown, 300);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(call(service, "GET", "/nowhere").status, 404);
    EXPECT_GE(clock.elapsed(), 290);
    // The delayed answer has gone out as well; none is left waiting.
    EXPECT_EQ(service.pendingAnswers(), 0);
}

// Like Answer, with the headers that matter for a download. An absent header reads as an empty
// byte array, and an absent Content-Length as 0 once getFile has filled the struct; the -1 is just
// the initial value.
struct FileAnswer
{
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QByteArray contentRange;
    QByteArray contentType;
    qint64 length = -1;
};

// Sends no bearer, since files are served without one. `range` goes into the header as it is, so a
// test can send forms that the service does not honour.
FileAnswer getFile(const TestService& service, const QString& path, const QByteArray& range = {})
{
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(service.baseUrl() + path));
    if (!range.isEmpty())
        request.setRawHeader("Range", range);
    QNetworkReply* reply = manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    FileAnswer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.error = reply->error();
    answer.body = reply->readAll();
    answer.contentRange = reply->rawHeader("Content-Range");
    answer.contentType = reply->rawHeader("Content-Type");
    answer.length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    delete reply;
    return answer;
}

TEST(TestService, ServesStaticFilesWithRangesWithoutAuthorisation)
{
    TestService service;
    const QByteArray bytes = "0123456789";
    service.serveFile("/files/a.bin", bytes);
    service.serveFile("/files/feed.xml", "<rss/>", "application/xml");

    const FileAnswer whole = getFile(service, "/files/a.bin");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, bytes);
    EXPECT_EQ(whole.length, 10);
    EXPECT_EQ(whole.contentType, "application/octet-stream");
    EXPECT_EQ(getFile(service, "/files/feed.xml").contentType, "application/xml");

    // The file has ten bytes, numbered 0 to 9. A start of 4 gives bytes 4 to 9, six of them; 9 is
    // the last start that yields anything; 10 is the first past the end and gets 416 with the
    // total size alone. An empty contentRange means that the header is absent.
    const struct
    {
        QByteArray range;
        int status;
        QByteArray body;
        QByteArray contentRange;
    } cases[] = {
        {"bytes=4-", 206, "456789", "bytes 4-9/10"},
        {"bytes=0-", 206, bytes, "bytes 0-9/10"},
        {"bytes=9-", 206, "9", "bytes 9-9/10"},
        {"bytes=10-", 416, "", "bytes */10"},
        {"bytes=25-", 416, "", "bytes */10"},
        {"bytes=2-4", 200, bytes, ""}, // only the open-ended form is honoured
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range.toStdString());
        const FileAnswer a = getFile(service, "/files/a.bin", c.range);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.body, c.body);
        EXPECT_EQ(a.contentRange, c.contentRange);
    }

    EXPECT_EQ(getFile(service, "/files/other.bin").status, 404);
    service.removeFile("/files/a.bin");
    EXPECT_EQ(getFile(service, "/files/a.bin").status, 404);
    // The whole file, the feed and the six ranged requests make 8, the 416 answers included. The
    // two 404s are not among them.
    EXPECT_EQ(service.count(Route::File), 8); // a path not served is Unknown
}

TEST(TestService, ScriptedRepliesApplyToFiles)
{
    TestService service;
    service.serveFile("/pkg.tar", "abcdef");
    service.queueReply(Route::File, TestService::Reply::json(503, "busy"));
    service.queueReply(Route::File, TestService::Reply::dropConnection());
    // Only the pace is set. The empty body leaves the file and the Range header to decide status,
    // bytes and Content-Range.
    TestService::Reply slow;
    slow.trickleMs = 30;
    service.queueReply(Route::File, slow);

    const FileAnswer busy = getFile(service, "/pkg.tar");
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.body, "busy");
    const FileAnswer dropped = getFile(service, "/pkg.tar");
    EXPECT_EQ(dropped.status, 0);
    EXPECT_NE(dropped.error, QNetworkReply::NoError);

    // An empty scripted body keeps the file's bytes, with the script's pace.
    QElapsedTimer clock;
    clock.start();
    // The two replies queued before it are used up, so this request meets the slow one. From
    // offset 2 of the six bytes "abcdef" four remain, "cdef", which are bytes 2 to 5.
    const FileAnswer trickled = getFile(service, "/pkg.tar", "bytes=2-");
    EXPECT_EQ(trickled.status, 206);
    EXPECT_EQ(trickled.body, "cdef");
    EXPECT_EQ(trickled.contentRange, "bytes 2-5/6");
    // Four bytes at 30 ms each make 120 ms, less 10 ms of tolerance.
    EXPECT_GE(clock.elapsed(), 4 * 30 - 10);

    // The queue is empty now, so the file is served in the normal way and the route's delay alone
    // slows it.
    service.setDelayMs(Route::File, 200);
    // Restarted, or the time of the trickled download would count towards the 190 ms.
    clock.restart();
    EXPECT_EQ(getFile(service, "/pkg.tar").body, "abcdef");
    EXPECT_GE(clock.elapsed(), 190);
}

} // namespace
} // namespace tolvin::test
