/*
 * Adds the device's bearer token to HTTP requests and repeats a request once after a 401. The
 * blocking and the asynchronous calls all end in send, which gets a token from DeviceAuthManager,
 * sends through the plain HttpClient and forces a renewal before the second attempt. The
 * asynchronous calls run send as a task on the HttpClient's runner, so a renewal there does not
 * hold up the caller.
 */
#include "cloud/AuthenticatedHttpClient.h"

#include "cloud/DeviceAuthManager.h"

namespace tolvin {

AuthenticatedHttpClient::AuthenticatedHttpClient(DeviceAuthManager* auth, const HttpClient* http,
                                                 RequestManager* registry)
    : m_auth(auth), m_http(http), m_registry(registry)
{}

HttpHeaders AuthenticatedHttpClient::withBearer(const HttpHeaders& headers,
                                                const ICancellableTask* cancel) const
{
    // The caller's headers stay unchanged; an "Authorization" entry among them is replaced in the
    // copy when a token is available.
    HttpHeaders out = headers;
    if (const auto token = m_auth->accessToken(cancel))
        out["Authorization"] = "Bearer " + *token;
    return out;
}

HttpResult AuthenticatedHttpClient::send(bool isGet, const std::string& url,
                                         const std::string& body, const HttpHeaders& headers,
                                         const ICancellableTask* token) const
{
    // The headers are built inside the lambda so that the second attempt picks up the token the
    // renewal has just stored.
    auto attempt = [&] {
        const HttpHeaders withAuth = withBearer(headers, token);
        return isGet ? m_http->get(url, withAuth, token) : m_http->post(url, body, withAuth, token);
    };
    HttpResult first = attempt();
    const auto* response = std::get_if<HttpResponse>(&first);
    // A network error holds no HttpResponse and is returned as it is. If the renewal fails the
    // caller gets the first 401, and the second answer is final whatever its status.
    if (response && response->statusCode == 401 && m_auth->forceRefresh(token))
        return attempt();
    return first;
}

HttpResult AuthenticatedHttpClient::get(const std::string& url, const HttpHeaders& headers,
                                        const ICancellableTask* token) const
{
    return send(true, url, {}, headers, token);
}

HttpResult AuthenticatedHttpClient::post(const std::string& url, const std::string& body,
                                         const HttpHeaders& headers,
                                         const ICancellableTask* token) const
{
    return send(false, url, body, headers, token);
}

void AuthenticatedHttpClient::getAsync(const std::string& url, const HttpHeaders& headers,
                                       HttpCallback callback, const std::string& kind) const
{
    // The task copies the strings because the caller's references may be gone when it runs, but it
    // keeps a bare this: the client must outlive its pending requests.
    startAsyncRequest(
        *m_http->runner(), m_registry, "AuthHttp", "GET async", kind,
        [this, url, headers](const ICancellableTask& token) {
            return send(true, url, {}, headers, &token);
        },
        std::move(callback));
}

void AuthenticatedHttpClient::postAsync(const std::string& url, const std::string& body,
                                        const HttpHeaders& headers, HttpCallback callback,
                                        const std::string& kind) const
{
    startAsyncRequest(
        *m_http->runner(), m_registry, "AuthHttp", "POST async", kind,
        [this, url, body, headers](const ICancellableTask& token) {
            return send(false, url, body, headers, &token);
        },
        std::move(callback));
}

} // namespace tolvin
