#pragma once

#include "cloud/HttpTypes.h"

#include <QtGlobal>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tolvin {

class ITaskRunner;
class RequestManager;

using HttpCallback = std::function<void(HttpResult)>;

// One HTTP request at a time per call: the blocking methods run on the calling thread (never
// the GUI thread) with a network access manager and event loop of their own, polling in 25 ms
// steps so that cancellation and shut-down are seen quickly. Every request carries the
// User-Agent "Tolvin/1.0". Nothing outlives a request (no connection, cookie or cache).
class HttpClient
{
public:
    // `registry` may be null (asynchronous requests are then not registered); `verifyPeer` is
    // false only for a service on a loopback name. `runner` runs the asynchronous requests: the
    // network task runner when null.
    HttpClient(RequestManager* registry, bool verifyPeer, ITaskRunner* runner = nullptr);

    // `method` is "GET" or "POST"; `body` is ignored for GET; `token` may be null.
    HttpResult request(std::string_view method, const std::string& url, const std::string& body,
                       const HttpHeaders& headers, int timeoutSeconds,
                       const ICancellableTask* token = nullptr) const;
    HttpResult get(const std::string& url, const HttpHeaders& headers,
                   const ICancellableTask* token = nullptr) const;
    HttpResult post(const std::string& url, const std::string& body, const HttpHeaders& headers,
                    const ICancellableTask* token = nullptr) const;

    // POST on a pool thread; `callback` gets the outcome there, exactly once, also when the
    // request was cancelled (-2) or failed inside (-1). A non-empty `kind` registers the request,
    // cancelling the kind's running one.
    void postAsync(const std::string& url, const std::string& body, const HttpHeaders& headers,
                   HttpCallback callback, const std::string& kind) const;

    // CI_HTTP_TIMEOUT_SECONDS when its leading decimal integer is at least 1, else 60; read at
    // every call.
    static int httpTimeoutSeconds();
    // How long a request is waited for at most: its transfer time-out plus 5000 ms.
    static int waitDeadlineMs(int timeoutSeconds);

    // The largest body taken (64 MiB unless set): a longer one ends the request with
    // NetworkError -4 as soon as it passes the limit, so an endless answer cannot fill memory.
    static constexpr qint64 kDefaultMaxResponseBytes = qint64(64) << 20;
    void setMaxResponseBytes(qint64 bytes) { m_maxResponseBytes = bytes; }

    RequestManager* registry() const { return m_registry; }
    ITaskRunner* runner() const { return m_runner; }
    bool verifiesPeer() const { return m_verifyPeer; }

private:
    RequestManager* m_registry;
    bool m_verifyPeer;
    ITaskRunner* m_runner;
    qint64 m_maxResponseBytes = kDefaultMaxResponseBytes;
};

// The asynchronous request shared by the clients: a new token, registration under a non-empty
// kind, one job on `runner` that runs `call` with the token, completes the kind and hands the
// outcome to `callback`. An exception thrown by `call` becomes NetworkError -1 "Request failed:
// " + its text, so the callback and the completion happen in every case.
void startAsyncRequest(ITaskRunner& runner, RequestManager* registry, const std::string& context,
                       const std::string& taskName, const std::string& kind,
                       std::function<HttpResult(const ICancellableTask&)> call,
                       HttpCallback callback);

} // namespace tolvin
