/*
 * Runs one HTTP GET or POST as a blocking call by pumping a private Qt event loop until the reply
 * finishes, the deadline passes or the token is cancelled. Unless the request was cancelled, any
 * HTTP status that arrived gives a response, error statuses included. The blocking shortcuts add
 * the time-out read from the environment, and the asynchronous form wraps the blocking POST in a
 * job for a task runner. That job shares its cancellation token with the request registry when the
 * request has a kind, so a cancel from another thread reaches the waiting loop.
 */
#include "cloud/HttpClient.h"

#include "core/ITaskRunner.h"
#include "core/TaskRunners.h"
#include "cloud/RequestManager.h"
#include "cloud/ServiceEndpoints.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#if QT_CONFIG(ssl)
#include <QSslConfiguration>
#include <QSslSocket>
#endif

#include <cstdlib>
#include <exception>
#include <memory>

namespace tolvin {
namespace {

constexpr int kPollMs = 25;
// Added to the transfer time-out, so Qt's own time-out has the chance to end a stalled request
// before the wait loop gives up.
constexpr int kExtraWaitMs = 5000;

NetworkError cancelled()
{
    return NetworkError{-2, "Request cancelled"};
}

NetworkError shuttingDown()
{
    return NetworkError{-3, "Application is shutting down"};
}

// Passes the size explicitly, so a body holding NUL bytes is not cut short.
QByteArray bytes(const std::string& text)
{
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// A null token stands for a request that cannot be cancelled.
bool isCancelled(const ICancellableTask* token)
{
    return token && token->isCancelled();
}

} // namespace

HttpClient::HttpClient(RequestManager* registry, bool verifyPeer, ITaskRunner* runner)
    : m_registry(registry), m_verifyPeer(verifyPeer),
      m_runner(runner ? runner : networkTaskRunner())
{}

// Reads digits by hand and ignores what follows them: "45s" gives 45, while "abc", "-5", "0" and "
// 30" (a leading space is not skipped) give 60.
int HttpClient::httpTimeoutSeconds()
{
    const char* value = std::getenv("CI_HTTP_TIMEOUT_SECONDS");
    if (!value)
        return 60;
    // The leading decimal integer: optional sign, then digits.
    const char* p = value;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    long long n = 0;
    bool digits = false;
    while (*p >= '0' && *p <= '9') {
        digits = true;
        n = n * 10 + (*p++ - '0');
        if (n > 1000000000)
            break;
    }
    if (!digits || negative || n < 1)
        return 60;
    return static_cast<int>(n);
}

// For 60 seconds this gives 60 * 1000 + 5000 = 65000 ms.
int HttpClient::waitDeadlineMs(int timeoutSeconds)
{
    return timeoutSeconds * 1000 + kExtraWaitMs;
}

HttpResult HttpClient::request(std::string_view method, const std::string& url,
                               const std::string& body, const HttpHeaders& headers,
                               int timeoutSeconds, const ICancellableTask* token) const
{
    if (isCancelled(token))
        return cancelled();
    // The Qt event loop and network classes need a living application object, so this is checked
    // before any of them is created.
    if (!QCoreApplication::instance())
        return shuttingDown();
    if (method != "GET" && method != "POST")
        return NetworkError{-1, "Unsupported HTTP method: " + std::string(method)};

    // Declared in this order so that the reply's owner, the manager, goes after the loop.
    QNetworkAccessManager manager;
    QEventLoop loop;
    QNetworkRequest request(QUrl(QString::fromStdString(url), QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::UserAgentHeader, bytes(std::string(endpoints::kUserAgent)));
    // A caller's own "Content-Type", spelled exactly so, keeps the JSON default below from
    // replacing it.
    bool hasContentType = false;
    for (const auto& [name, value] : headers) {
        request.setRawHeader(bytes(name), bytes(value));
        hasContentType = hasContentType || name == "Content-Type";
    }
    if (method == "POST" && !body.empty() && !hasContentType)
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          bytes(std::string(endpoints::kJsonContentType)));
#if QT_CONFIG(ssl)
    // Changes the TLS settings of this one request only; the process-wide default configuration
    // stays as it is.
    if (!m_verifyPeer) {
        QSslConfiguration tls = request.sslConfiguration();
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        request.setSslConfiguration(tls);
    }
#endif
    // Qt applies this limit to a lack of progress, not to the whole exchange, so a reply that
    // keeps trickling in is ended by the deadline of the loop below instead.
    request.setTransferTimeout(timeoutSeconds * 1000);
    if (isCancelled(token))
        return cancelled();

    QNetworkReply* reply =
        method == "GET" ? manager.get(request) : manager.post(request, bytes(body));
    if (!reply)
        return NetworkError{-1, "Failed to create network request"};

    // Waits in steps of at most 25 ms: a repeating timer wakes the wait when no network event
    // does, so cancellation, shut-down and the deadline are seen within one step while an
    // answer is taken as soon as it arrives.
    QTimer step;
    step.start(kPollMs);
    // Measures elapsed time rather than comparing wall-clock times.
    QElapsedTimer clock;
    clock.start();
    const qint64 deadline = waitDeadlineMs(timeoutSeconds);
    while (!reply->isFinished()) {
        if (clock.elapsed() >= deadline)
            break;
        // Leaving here destroys the manager, which takes the unfinished reply with it.
        if (!QCoreApplication::instance())
            return shuttingDown();
        loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (isCancelled(token))
            break;
    }
    step.stop();
    // Reached unfinished after the deadline or a cancellation: the abort ends the reply, and one
    // more pass delivers the events this causes while the loop still exists.
    if (!reply->isFinished()) {
        reply->abort();
        loop.processEvents(QEventLoop::AllEvents);
    }
    // Cancellation is tested before the reply is read, so a cancelled request reports -2 even when
    // its answer arrived in the same step.
    if (isCancelled(token)) {
        reply->deleteLater();
        return cancelled();
    }

    // The attribute is unset when no HTTP status line was received, and toInt() then gives 0.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Must come before the error test: Qt also sets error() for statuses such as 404 or 500, which
    // callers are to receive as responses with their bodies.
    if (status >= 1) {
        HttpResponse response;
        response.statusCode = status;
        const QByteArray content = reply->readAll();
        response.body.assign(content.constData(), static_cast<std::size_t>(content.size()));
        for (const auto& [name, value] : reply->rawHeaderPairs())
            response.headers.emplace(name.toStdString(), value.toStdString()); // first wins
        reply->deleteLater();
        return response;
    }
    // Finished without an error and without an HTTP status, as a data: URL does; the content is
    // returned under status 0.
    if (reply->error() == QNetworkReply::NoError) {
        const QByteArray content = reply->readAll();
        return HttpResponse{0, std::string(content.constData(), content.size()), {}};
    }
    return NetworkError{static_cast<int>(reply->error()),
                        "Network error: " + reply->errorString().toStdString()};
}

HttpResult HttpClient::get(const std::string& url, const HttpHeaders& headers,
                           const ICancellableTask* token) const
{
    return request("GET", url, {}, headers, httpTimeoutSeconds(), token);
}

HttpResult HttpClient::post(const std::string& url, const std::string& body,
                            const HttpHeaders& headers, const ICancellableTask* token) const
{
    return request("POST", url, body, headers, httpTimeoutSeconds(), token);
}

void HttpClient::postAsync(const std::string& url, const std::string& body,
                           const HttpHeaders& headers, HttpCallback callback,
                           const std::string& kind) const
{
    // The strings are captured by value because the job may run after the caller's arguments are
    // gone. `this` is a plain pointer, so the client must outlive the job.
    startAsyncRequest(
        *m_runner, m_registry, "HttpClient", "POST async", kind,
        [this, url, body, headers](const ICancellableTask& token) {
            return post(url, body, headers, &token);
        },
        std::move(callback));
}

void startAsyncRequest(ITaskRunner& runner, RequestManager* registry, const std::string& context,
                       const std::string& taskName, const std::string& kind,
                       std::function<HttpResult(const ICancellableTask&)> call,
                       HttpCallback callback)
{
    auto token = std::make_shared<CancellationToken>();
    // Registered before the job is posted; otherwise a fast job could complete the kind before it
    // was registered.
    if (!kind.empty() && registry)
        registry->registerRequest(kind, token);
    runner.post(
        context, taskName,
        [registry, kind, token, call = std::move(call), callback = std::move(callback)]() mutable {
            HttpResult outcome;
            try {
                outcome = call(*token);
            } catch (const std::exception& e) {
                outcome = NetworkError{-1, std::string("Request failed: ") + e.what()};
            } catch (...) {
                outcome = NetworkError{-1, "Request failed: unknown exception"};
            }
            // The kind is completed before the callback runs, so a callback that starts another
            // request of the same kind does not have that new registration completed by this job.
            if (!kind.empty() && registry)
                registry->completeRequest(kind);
            if (callback)
                callback(std::move(outcome));
        });
}

} // namespace tolvin
