#pragma once

#include "cloud/HttpClient.h"

namespace tolvin {

class DeviceAuthManager;
class RequestManager;

// The HTTP client with the device's bearer token: every request carries "Authorization:
// Bearer <access token>" (none when no token can be had); a 401 answer renews the tokens once
// and repeats the request once with the same cancellation token.
class AuthenticatedHttpClient
{
public:
    AuthenticatedHttpClient(DeviceAuthManager* auth, const HttpClient* http,
                            RequestManager* registry);

    HttpResult get(const std::string& url, const HttpHeaders& headers,
                   const ICancellableTask* token = nullptr) const;
    HttpResult post(const std::string& url, const std::string& body, const HttpHeaders& headers,
                    const ICancellableTask* token = nullptr) const;

    // As HttpClient::postAsync: registered under a non-empty kind, run on the network pool, the
    // callback called there exactly once.
    void getAsync(const std::string& url, const HttpHeaders& headers, HttpCallback callback,
                  const std::string& kind) const;
    void postAsync(const std::string& url, const std::string& body, const HttpHeaders& headers,
                   HttpCallback callback, const std::string& kind) const;

private:
    HttpResult send(bool isGet, const std::string& url, const std::string& body,
                    const HttpHeaders& headers, const ICancellableTask* token) const;
    // The token renewal this may need runs under the request's cancellation.
    HttpHeaders withBearer(const HttpHeaders& headers, const ICancellableTask* cancel) const;

    DeviceAuthManager* m_auth;
    const HttpClient* m_http;
    RequestManager* m_registry;
};

} // namespace tolvin
