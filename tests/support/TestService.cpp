/*
 * Runs a local HTTP or HTTPS server on its own thread that plays the remote service for tests.
 * Server::handleRequest() classifies and logs a request, takes a queued reply, a fixed reply or
 * the one State::answer() works out, and sends it at once, after a delay or byte by byte. The
 * test's thread and the server's thread meet in State, whose mutex guards the settings, tokens,
 * files and request log. The constructor waits for the port, so the address can be used as soon as
 * the object exists.
 */
#include "support/TestService.h"

#include <QAbstractHttpServer>
#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QMetaEnum>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

#include <deque>
#include <future>
#include <mutex>
#include <variant>

namespace tolvin::test {

using json = nlohmann::json;
using Route = TestService::Route;
using Reply = TestService::Reply;

namespace {

// Sizes the per-route arrays in State, which are indexed by the enum's value, so Unknown has to
// remain the last route.
constexpr int kRouteCount = static_cast<int>(Route::Unknown) + 1;

// The alphabet of JSON Web Tokens: '-' and '_' in place of '+' and '/', without '=' at the end.
QByteArray base64Url(const QByteArray& bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// The text is for people reading the traffic, as clients go by the number; a status not listed
// still gets a well-formed status line.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

std::string errorBody(const std::string& message)
{
    return json{{"error", {{"message", message}}}}.dump();
}

} // namespace

// Header names compare without regard to case and the first match wins. An absent header and an
// empty one both give an empty array; hasHeader() tells them apart.
QByteArray TestService::Request::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool TestService::Request::hasHeader(const QByteArray& name) const
{
    for (const auto& entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

Reply Reply::json(int status, const std::string& body)
{
    Reply reply;
    reply.status = status;
    reply.body = QByteArray::fromStdString(body);
    return reply;
}

Reply Reply::brokenJson(int status)
{
    Reply reply;
    reply.status = status;
    // Ends inside a string with its brackets still open, so a JSON parser must fail on it.
    reply.body = "{\"choices\": [{\"message\": {\"content\": \"cut off";
    return reply;
}

Reply Reply::dropConnection(int delayMs)
{
    Reply reply;
    reply.drop = true;
    reply.delayMs = delayMs;
    // Serves two requests, so a client that tries once more on a new connection is cut off again.
    reply.uses = 2;
    return reply;
}

// Held by shared pointer by the TestService, its thread and the server. The settings and the
// records of what was issued live here together, so one lock gives a consistent view of them.
struct TestService::State
{
    struct AccessToken
    {
        std::string device;
        bool expired = false;
    };
    struct RefreshToken
    {
        std::string device;
        bool revoked = false;
    };

    mutable std::mutex mutex;
    std::vector<Request> requests;
    std::deque<Reply> queued[kRouteCount];
    std::optional<Reply> fixed[kRouteCount];
    int delayMs[kRouteCount] = {};
    int deviceTokenStatus = 200;
    int refreshStatus = 200;
    // nullopt leaves "expires_in" out of token answers.
    std::optional<int> lifetime = 3600;
    bool jwtExp = true;
    bool rotate = false;
    bool omitRefresh = false;
    std::map<std::string, AccessToken> access;
    std::map<std::string, RefreshToken> refresh;
    // The maps are sorted by token text, so these lists keep the order in which tokens were
    // issued.
    std::vector<std::string> accessOrder;
    std::vector<std::string> refreshOrder;
    std::uint64_t counter = 0;
    // Called from answer() with `mutex` held, as is `translation`. A replacement must not call a
    // TestService method that locks, or the server thread would deadlock on itself.
    std::function<std::string(const std::string&)> chatAnswer = [](const std::string& content) {
        return "Answer: " + content;
    };
    std::function<std::string(const std::string&, const std::string&)> translation =
        [](const std::string& text, const std::string& target) {
            return "[" + target + "] " + text;
        };
    struct File
    {
        QByteArray bytes;
        QByteArray contentType;
    };
    std::map<QByteArray, File> files;
    bool hasDictionary = false;
    std::vector<DictionaryEntry> dictionary;
    std::int64_t revision = 0;
    int pending = 0;

    // Everything below runs under `mutex`.
    json tokenAnswer(const std::string& device, const std::string& refreshToken)
    {
        // The counter goes into the payload, so two tokens for one device differ even within the
        // same second.
        const std::uint64_t n = ++counter;
        json payload{{"sub", device}, {"jti", n}};
        if (jwtExp) {
            const qint64 now = QDateTime::currentSecsSinceEpoch();
            // Without a lifetime the token still carries an expiry one hour ahead;
            // setJwtExpiry(false) is what removes it.
            payload["exp"] = now + lifetime.value_or(3600);
        }
        // Random text takes the place of a signature. authorise() looks up the token as a whole
        // and checks no signature, so a client must send it back unchanged.
        const QByteArray random = QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        const QByteArray jwt = base64Url(R"({"alg":"HS256","typ":"JWT"})") + '.' +
                               base64Url(QByteArray::fromStdString(payload.dump())) + '.' +
                               base64Url(random);
        const std::string token = jwt.toStdString();
        access[token] = AccessToken{device, false};
        accessOrder.push_back(token);
        json answer{{"access_token", token}, {"token_type", "Bearer"}};
        if (lifetime)
            answer["expires_in"] = *lifetime;
        // An empty argument means that the answer carries no refresh token.
        if (!refreshToken.empty())
            answer["refresh_token"] = refreshToken;
        return answer;
    }

    std::string newRefreshToken(const std::string& device)
    {
        const std::string token =
            "rt-" + std::to_string(++counter) + "-" +
            QByteArray::number(QRandomGenerator::global()->generate64(), 16).toStdString();
        refresh[token] = RefreshToken{device, false};
        refreshOrder.push_back(token);
        return token;
    }

    json dictionaryJson() const
    {
        json entries = json::array();
        for (const auto& e : dictionary)
            entries.push_back({{"value", e.value}, {"case_sensitive", e.caseSensitive}});
        return json{{"entries", entries}, {"schemaVersion", 2}, {"revision", revision}};
    }

    // The device the bearer token belongs to, or an error reply.
    std::variant<std::string, Reply> authorise(const Request& request)
    {
        const QByteArray header = request.header("Authorization");
        if (!header.startsWith("Bearer "))
            return Reply::json(401, errorBody("Unauthorized"));
        const auto it = access.find(header.mid(7).toStdString());
        // Expiry is a flag that expireAccessTokens() sets, not a matter of time: a token with a
        // lifetime of 1 s is still accepted later unless a test expires it.
        if (it == access.end() || it->second.expired)
            return Reply::json(401, errorBody("Unauthorized"));
        return it->second.device;
    }

    // The file's own answer, with a single "Range: bytes=N-" honoured.
    Reply fileAnswer(const Request& request) const
    {
        const auto it = files.find(request.path);
        if (it == files.end())
            return Reply::json(404, errorBody("No such route"));
        const File& file = it->second;
        const qsizetype size = file.bytes.size();
        Reply reply;
        reply.contentType = file.contentType;
        reply.headers.emplaceBack("Accept-Ranges", "bytes");
        const QByteArray range = request.header("Range").trimmed();
        // Other forms, such as "bytes=0-99" or a list of ranges, skip this branch and get the
        // whole file.
        if (range.startsWith("bytes=") && range.endsWith('-') && !range.contains(',')) {
            bool ok = false;
            // Takes the digits between "bytes=" and the final '-': "bytes=4-" is 8 long, so mid(6,
            // 1) gives "4". "bytes=-" leaves an empty text, which fails to convert and leads to
            // the whole file.
            const qint64 from = range.mid(6, range.size() - 7).toLongLong(&ok);
            if (ok && from >= 0) {
                if (from >= size) {
                    reply.status = 416;
                    reply.headers.emplaceBack("Content-Range",
                                              "bytes */" + QByteArray::number(size));
                    return reply;
                }
                reply.status = 206;
                reply.body = file.bytes.mid(from);
                reply.headers.emplaceBack("Content-Range", "bytes " + QByteArray::number(from) +
                                                               '-' + QByteArray::number(size - 1) +
                                                               '/' + QByteArray::number(size));
                return reply;
            }
        }
        reply.body = file.bytes;
        return reply;
    }

    // Answers as the service itself would, in stages: files and unknown paths first, then the body
    // check for POST, then the token routes, which need no bearer token, and at last the routes
    // that do.
    Reply answer(const Request& request)
    {
        if (request.route == Route::File)
            return fileAnswer(request);
        if (request.route == Route::Unknown)
            return Reply::json(404, errorBody("No such route"));
        json body;
        if (request.method == "POST") {
            // With exceptions turned off, a broken body comes back as a discarded value and ends
            // in a 400 instead of an exception on the server thread.
            body = json::parse(request.body.toStdString(), nullptr, false);
            if (body.is_discarded() || !body.is_object())
                return Reply::json(400, errorBody("Body is not a JSON object"));
        }
        switch (request.route) {
        case Route::DeviceToken: {
            const auto id = body.find("device_id");
            if (id == body.end() || !id->is_string() || id->get<std::string>().empty())
                return Reply::json(400, errorBody("device_id required"));
            const std::string device = id->get<std::string>();
            // The status set by the test goes on an otherwise normal answer, so its tokens are
            // recorded as issued even when the status is an error.
            return Reply::json(deviceTokenStatus,
                               tokenAnswer(device, newRefreshToken(device)).dump());
        }
        case Route::TokenRefresh: {
            const auto rt = body.find("refresh_token");
            if (rt == body.end() || !rt->is_string())
                return Reply::json(401, errorBody("Invalid refresh token"));
            const auto it = refresh.find(rt->get<std::string>());
            if (it == refresh.end() || it->second.revoked)
                return Reply::json(401, errorBody("Invalid refresh token"));
            const std::string device = it->second.device;
            // Without rotation the client gets the same refresh token back. With rotation the old
            // one is revoked and a new one issued, so using the old one again gives 401.
            std::string next = it->first;
            if (rotate) {
                it->second.revoked = true;
                next = newRefreshToken(device);
            }
            return Reply::json(refreshStatus,
                               tokenAnswer(device, omitRefresh ? std::string() : next).dump());
        }
        // These routes leave the switch and go on to the bearer check below.
        case Route::Chat:
        case Route::Translate:
        case Route::DictionaryDownload:
        case Route::DictionaryUpload: break;
        case Route::File:
        case Route::Unknown: return Reply::json(404, errorBody("No such route"));
        }

        // The result holds either the device or the finished refusal, so no route below runs
        // without a known device.
        const auto who = authorise(request);
        if (const auto* refusal = std::get_if<Reply>(&who))
            return *refusal;
        const std::string& device = std::get<std::string>(who);

        switch (request.route) {
        case Route::Chat: {
            const auto messages = body.find("messages");
            // The answer is built from the first message, so this is the one that gets checked.
            if (messages == body.end() || !messages->is_array() || messages->empty() ||
                !(*messages)[0].is_object() || !(*messages)[0].contains("content") ||
                !(*messages)[0]["content"].is_string())
                return Reply::json(400, errorBody("messages required"));
            const std::string content = (*messages)[0]["content"].get<std::string>();
            json answer{{"id", "chatcmpl-" + std::to_string(++counter)},
                        {"object", "chat.completion"},
                        {"model", body.value("model", std::string())},
                        {"choices",
                         json::array({{{"index", 0},
                                       {"message",
                                        {{"role", "assistant"}, {"content", chatAnswer(content)}}},
                                       {"finish_reason", "stop"}}})}};
            return Reply::json(200, answer.dump());
        }
        case Route::Translate: {
            const auto text = body.find("text");
            // Only the first text is translated, whatever the length of the array. The error has
            // "message" at the top level here, unlike the nested form of errorBody().
            if (text == body.end() || !text->is_array() || text->empty() || !(*text)[0].is_string())
                return Reply::json(400, json{{"message", "text required"}}.dump());
            const std::string source = body.value("source_lang", std::string("EN"));
            const std::string target = body.value("target_lang", std::string("RU"));
            json answer{
                {"translations",
                 json::array({{{"detected_source_language", source},
                               {"text", translation((*text)[0].get<std::string>(), target)}}})}};
            return Reply::json(200, answer.dump());
        }
        case Route::DictionaryDownload: {
            const QUrlQuery query(QString::fromUtf8(request.query));
            // The device named in the query must be the one the token was issued to; a valid token
            // of another device gets 403, not 401.
            if (query.queryItemValue(QStringLiteral("device_id")).toStdString() != device)
                return Reply::json(403, errorBody("Token belongs to another device"));
            if (!hasDictionary)
                return Reply::json(404, errorBody("No dictionary"));
            return Reply::json(200, dictionaryJson().dump());
        }
        case Route::DictionaryUpload: {
            if (body.value("device_id", std::string()) != device)
                return Reply::json(403, errorBody("Token belongs to another device"));
            const auto entries = body.find("entries");
            if (entries == body.end() || !entries->is_array())
                return Reply::json(400, errorBody("entries required"));
            const auto base = body.find("base_revision");
            // With revision 3 stored, an upload based on 2 changes nothing and gets the stored
            // entries back with "conflict" true, still under status 200. An upload without
            // "base_revision", or one made while no dictionary exists, is accepted.
            if (hasDictionary && base != body.end() &&
                (!base->is_number_integer() || base->get<std::int64_t>() != revision)) {
                json answer = dictionaryJson();
                answer["conflict"] = true;
                return Reply::json(200, answer.dump());
            }
            std::vector<DictionaryEntry> stored;
            for (const auto& e : *entries) {
                // Entries without a text value are left out and do not fail the upload, so the
                // answer may hold fewer than were sent.
                if (e.is_object() && e.contains("value") && e["value"].is_string())
                    stored.push_back(
                        {e["value"].get<std::string>(), e.value("case_sensitive", false)});
            }
            const bool first = !hasDictionary;
            hasDictionary = true;
            dictionary = std::move(stored);
            // Counts accepted uploads on from the current value: after setDictionary() with
            // revision 5 the next one gives 6, and after clearDictionary() it gives 1. The answer
            // returns the new number for the client's next upload.
            ++revision;
            return Reply::json(first ? 201 : 200, dictionaryJson().dump());
        }
        default: return Reply::json(404, errorBody("No such route"));
        }
    }
};

namespace {

// Lives on the service's thread, where its handlers and timers run. It takes the mutex to choose a
// reply and lets go before writing to the socket.
class Server final : public QAbstractHttpServer
{
public:
    explicit Server(std::shared_ptr<TestService::State> state) : m_state(std::move(state)) {}

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override
    {
        TestService::Request record;
        // Turns an enum key such as "Post" into "POST", the form that routeOf() compares with.
        record.method = QByteArray(QMetaEnum::fromType<QHttpServerRequest::Method>().valueToKey(
                                       static_cast<int>(request.method())))
                            .toUpper();
        // The path stays percent-encoded, so a file whose name needs encoding has to be registered
        // under its encoded path.
        record.path = request.url().path(QUrl::FullyEncoded).toUtf8();
        record.query = request.url().query(QUrl::FullyEncoded).toUtf8();
        record.headers = request.headers();
        record.body = request.body();
        record.route = TestService::routeOf(record.method, record.path);

        Reply reply;
        {
            std::lock_guard lock(m_state->mutex);
            // Served files come after the fixed routes and only for GET, so a file cannot hide one
            // of the service's own paths.
            if (record.route == Route::Unknown && record.method == "GET" &&
                m_state->files.count(record.path) > 0)
                record.route = Route::File;
            const int r = static_cast<int>(record.route);
            // Logged before a reply is chosen, so requests that are dropped or delayed count as
            // well.
            m_state->requests.push_back(record);
            // Queued replies come first, then the fixed one, then the computed answer. A reply
            // with two uses stays at the front for one more request; the copy is taken before the
            // count goes down.
            if (!m_state->queued[r].empty()) {
                reply = m_state->queued[r].front();
                if (--m_state->queued[r].front().uses <= 0)
                    m_state->queued[r].pop_front();
            } else if (m_state->fixed[r]) {
                reply = *m_state->fixed[r];
            } else {
                reply = m_state->answer(record);
            }
            // A reply for a file that has no body of its own acts as a way of sending: one that
            // sets just trickleMs delivers the real file slowly, with its own headers and range
            // handling. If its status is neither 200 nor the one the file would give, it stays as
            // it is, so an empty 500 remains an empty 500.
            if (record.route == Route::File && reply.body.isEmpty() && !reply.drop) {
                Reply own = m_state->fileAnswer(record);
                if (reply.status == 200 || reply.status == own.status) {
                    own.delayMs = reply.delayMs;
                    own.trickleMs = reply.trickleMs;
                    reply = own;
                }
            }
            // The route's delay comes on top of the reply's own: 100 ms and 50 ms make 150 ms.
            reply.delayMs += m_state->delayMs[r];
            // Counted under the same lock as the log entry, so a test that sees a delayed request
            // also finds it pending until its timer fires.
            if (reply.delayMs > 0)
                ++m_state->pending;
        }
        if (reply.delayMs <= 0) {
            send(socket, reply);
            return true;
        }
        // The client may give up during the delay and the socket be deleted; the guard then turns
        // null and nothing is sent. The pending count goes down either way.
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(reply.delayMs, this, [this, guard, reply] {
            {
                std::lock_guard lock(m_state->mutex);
                --m_state->pending;
            }
            if (guard)
                send(guard, reply);
        });
        return true;
    }

    void missingHandler(const QHttpServerRequest&, QTcpSocket* socket) override
    {
        send(socket, Reply::json(404, errorBody("No such route")));
    }

private:
    void send(QTcpSocket* socket, const Reply& reply)
    {
        // The connection is cut without a status line, so the client sees a network error and not
        // an HTTP one.
        if (reply.drop) {
            socket->abort();
            return;
        }
        if (reply.trickleMs > 0) {
            trickle(socket, reply);
            return;
        }
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' +
                         reasonPhrase(reply.status) + "\r\n";
        if (!reply.contentType.isEmpty())
            out += "Content-Type: " + reply.contentType + "\r\n";
        for (const auto& [name, value] : reply.headers)
            out += name + ": " + value + "\r\n";
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        // Each connection carries one answer and is then closed; disconnectFromHost() waits until
        // the written bytes have gone out.
        out += "Connection: close\r\n\r\n";
        out += reply.body;
        socket->write(out);
        socket->disconnectFromHost();
    }

    // Sends the headers at once and then one byte of the body per tick, so a test can watch or
    // break off a download half way.
    void trickle(QTcpSocket* socket, const Reply& reply)
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' +
                          reasonPhrase(reply.status) + "\r\n";
        head += "Content-Type: " + reply.contentType + "\r\n";
        for (const auto& [name, value] : reply.headers)
            head += name + ": " + value + "\r\n";
        // Announces the full length up front, so a client can tell a body that was cut short from
        // a complete one.
        head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        head += "Connection: close\r\n\r\n";
        socket->write(head);
        auto* timer = new QTimer(this);
        QPointer<QTcpSocket> guard(socket);
        auto sent = std::make_shared<qsizetype>(0);
        // The body is captured by value because `reply` is gone when the timer fires, and the
        // position is shared because a lambda's captured copies are constant.
        QObject::connect(timer, &QTimer::timeout, this, [timer, guard, sent, body = reply.body] {
            // Checked before each byte, so the close comes one tick after the last: 3 bytes at 10
            // ms go out at 10, 20 and 30 ms and the connection closes at 40 ms. A client that
            // leaves early ends the timer here too.
            if (!guard || guard->state() != QAbstractSocket::ConnectedState ||
                *sent >= body.size()) {
                timer->deleteLater();
                if (guard)
                    guard->disconnectFromHost();
                return;
            }
            guard->write(body.mid(*sent, 1));
            ++*sent;
        });
        timer->start(reply.trickleMs);
    }

    std::shared_ptr<TestService::State> m_state;
};

} // namespace

// A self-signed certificate and key for "localhost" and 127.0.0.1, made by the openssl tool.
bool makeCertificate(QSslCertificate& certificate, QSslKey& key)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return false;
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), dir.filePath(QStringLiteral("key.pem")),
                   QStringLiteral("-out"), dir.filePath(QStringLiteral("cert.pem")),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1")});
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        return false;
    QFile certFile(dir.filePath(QStringLiteral("cert.pem")));
    QFile keyFile(dir.filePath(QStringLiteral("key.pem")));
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return false;
    certificate = QSslCertificate(certFile.readAll());
    // The algorithm has to be named and must match the "ec" key requested above, or the key comes
    // out null.
    key = QSslKey(keyFile.readAll(), QSsl::Ec);
    return !certificate.isNull() && !key.isNull();
}

class TestService::Thread final : public QThread
{
public:
    Thread(std::shared_ptr<State> state, bool tls) : m_state(std::move(state)), m_tls(tls) {}
    // Carries the port from the new thread to the constructor. It is set once on each path through
    // run(), as the constructor blocks until then.
    std::promise<quint16> port;

protected:
    void run() override
    {
        {
            // Created inside run() so that the server and its sockets belong to this thread, and
            // destroyed at the end of the scope, while the thread is still running.
            Server server(m_state);
            if (m_tls) {
                QSslCertificate certificate;
                QSslKey key;
                if (!makeCertificate(certificate, key)) {
                    // Port 0 tells the constructor that there is no server; without it, the
                    // constructor would wait for ever.
                    port.set_value(0);
                    return;
                }
                server.sslSetup(certificate, key);
            }
            // Asking for port 0 lets the system pick a free one, so test programs can run side by
            // side. It is reported after listening has begun, so a client may connect at once.
            port.set_value(server.listen(QHostAddress::LocalHost, 0));
            exec();
        }
    }

private:
    std::shared_ptr<State> m_state;
    bool m_tls;
};

TestService::TestService(Transport transport)
    : m_state(std::make_shared<State>()),
      m_thread(std::make_unique<Thread>(m_state, transport == Transport::Https)),
      m_transport(transport)
{
    // The future is taken before the thread starts, and get() then blocks until run() has
    // reported. With HTTPS this includes making the certificate.
    auto future = m_thread->port.get_future();
    m_thread->setObjectName(QStringLiteral("TestService"));
    m_thread->start();
    m_port = future.get();
}

TestService::~TestService()
{
    // quit() ends the event loop and wait() lets run() tear the server down, because a QThread
    // must not be destroyed while it is running. Replies still being delayed are not sent.
    m_thread->quit();
    m_thread->wait();
}

quint16 TestService::port() const
{
    return m_port;
}

QString TestService::baseUrl() const
{
    // HTTPS goes by the name in the certificate's subject; plain HTTP uses the address and needs
    // no name lookup.
    return m_transport == Transport::Https ? QStringLiteral("https://localhost:%1").arg(m_port)
                                           : QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

std::string TestService::baseUrlUtf8() const
{
    return baseUrl().toStdString();
}

void TestService::queueReply(Route route, Reply reply)
{
    std::lock_guard lock(m_state->mutex);
    m_state->queued[static_cast<int>(route)].push_back(std::move(reply));
}

// Stays in force until it is replaced; nullopt gives the route back to its computed answers.
// Replies already queued still go first.
void TestService::setReply(Route route, std::optional<Reply> reply)
{
    std::lock_guard lock(m_state->mutex);
    m_state->fixed[static_cast<int>(route)] = std::move(reply);
}

// Applies to requests that arrive from now on, as one already waiting has its timer running.
void TestService::setDelayMs(Route route, int ms)
{
    std::lock_guard lock(m_state->mutex);
    m_state->delayMs[static_cast<int>(route)] = ms;
}

void TestService::setDelayMsForAll(int ms)
{
    std::lock_guard lock(m_state->mutex);
    for (int& d : m_state->delayMs)
        d = ms;
}

void TestService::setDeviceTokenStatus(int status)
{
    std::lock_guard lock(m_state->mutex);
    m_state->deviceTokenStatus = status;
}

void TestService::setRefreshStatus(int status)
{
    std::lock_guard lock(m_state->mutex);
    m_state->refreshStatus = status;
}

void TestService::setTokenLifetime(std::optional<int> seconds)
{
    std::lock_guard lock(m_state->mutex);
    m_state->lifetime = seconds;
}

void TestService::setJwtExpiry(bool withExp)
{
    std::lock_guard lock(m_state->mutex);
    m_state->jwtExp = withExp;
}

void TestService::setRotateRefreshTokens(bool rotate)
{
    std::lock_guard lock(m_state->mutex);
    m_state->rotate = rotate;
}

void TestService::setOmitRefreshToken(bool omit)
{
    std::lock_guard lock(m_state->mutex);
    m_state->omitRefresh = omit;
}

// Marks the tokens issued so far; those handed out afterwards are valid. The next call with an old
// token gets 401, which is how a test makes a client refresh.
void TestService::expireAccessTokens()
{
    std::lock_guard lock(m_state->mutex);
    for (auto& [token, info] : m_state->access)
        info.expired = true;
}

// The same for refresh tokens: a refresh with an old one then fails with 401, and the client has
// to ask for a device token again.
void TestService::revokeRefreshTokens()
{
    std::lock_guard lock(m_state->mutex);
    for (auto& [token, info] : m_state->refresh)
        info.revoked = true;
}

void TestService::setChatAnswer(std::function<std::string(const std::string&)> answer)
{
    std::lock_guard lock(m_state->mutex);
    m_state->chatAnswer = std::move(answer);
}

void TestService::setTranslation(
    std::function<std::string(const std::string&, const std::string&)> fn)
{
    std::lock_guard lock(m_state->mutex);
    m_state->translation = std::move(fn);
}

bool TestService::hasDictionary() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->hasDictionary;
}

std::vector<TestService::DictionaryEntry> TestService::dictionaryEntries() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->dictionary;
}

std::int64_t TestService::dictionaryRevision() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->revision;
}

void TestService::setDictionary(std::vector<DictionaryEntry> entries, std::int64_t revision)
{
    std::lock_guard lock(m_state->mutex);
    m_state->hasDictionary = true;
    m_state->dictionary = std::move(entries);
    m_state->revision = revision;
}

void TestService::clearDictionary()
{
    std::lock_guard lock(m_state->mutex);
    m_state->hasDictionary = false;
    m_state->dictionary.clear();
    m_state->revision = 0;
}

// Returns a copy made under the lock, so the caller can go through it while the server goes on
// logging.
std::vector<TestService::Request> TestService::requests() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->requests;
}

std::vector<TestService::Request> TestService::requests(Route route) const
{
    std::lock_guard lock(m_state->mutex);
    std::vector<Request> out;
    for (const auto& r : m_state->requests) {
        if (r.route == route)
            out.push_back(r);
    }
    return out;
}

int TestService::count(Route route) const
{
    std::lock_guard lock(m_state->mutex);
    int n = 0;
    for (const auto& r : m_state->requests)
        n += r.route == route ? 1 : 0;
    return n;
}

int TestService::totalCount() const
{
    std::lock_guard lock(m_state->mutex);
    return static_cast<int>(m_state->requests.size());
}

// Empties the log and leaves tokens, queued replies and the dictionary alone, so a test can count
// from here without starting over.
void TestService::clearRequests()
{
    std::lock_guard lock(m_state->mutex);
    m_state->requests.clear();
}

// Expired tokens are found as well; an unknown one gives an empty string.
std::string TestService::deviceOfAccessToken(const std::string& token) const
{
    std::lock_guard lock(m_state->mutex);
    const auto it = m_state->access.find(token);
    return it == m_state->access.end() ? std::string() : it->second.device;
}

std::vector<std::string> TestService::issuedAccessTokens() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->accessOrder;
}

std::vector<std::string> TestService::issuedRefreshTokens() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->refreshOrder;
}

// Replaces an earlier file at the same path. The path is compared with the request's path as it
// stands, so it starts with '/'.
void TestService::serveFile(const QByteArray& path, QByteArray bytes, QByteArray contentType)
{
    std::lock_guard lock(m_state->mutex);
    m_state->files[path] = State::File{std::move(bytes), std::move(contentType)};
}

// Later requests for the path count as Unknown and get 404.
void TestService::removeFile(const QByteArray& path)
{
    std::lock_guard lock(m_state->mutex);
    m_state->files.erase(path);
}

// Counts answers held back by a delay. One sent byte by byte is no longer included once its
// sending has begun.
int TestService::pendingAnswers() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->pending;
}

// Compares whole paths, so a trailing '/' makes a path Unknown. The dictionary path serves two
// routes, told apart by the method. File is not among the results, because that depends on the
// registered files, which handleRequest() looks up under the lock.
Route TestService::routeOf(const QByteArray& method, const QByteArray& path)
{
    if (method == "POST") {
        if (path == "/api/auth/device/token")
            return Route::DeviceToken;
        if (path == "/api/auth/device/refresh")
            return Route::TokenRefresh;
        if (path == "/openai/v1/chat/completions")
            return Route::Chat;
        if (path == "/deepl/v2/translate")
            return Route::Translate;
        if (path == "/api/dictionary/sync")
            return Route::DictionaryUpload;
    } else if (method == "GET" && path == "/api/dictionary/sync") {
        return Route::DictionaryDownload;
    }
    return Route::Unknown;
}

} // namespace tolvin::test
