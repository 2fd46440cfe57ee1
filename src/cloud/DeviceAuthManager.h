#pragma once

#include "cloud/HttpTypes.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tolvin {

class HttpClient;
class ISecureStorage;

// A pair of tokens from the service.
struct DeviceTokens
{
    std::string accessToken;
    std::string refreshToken; // may be empty
    int expiresIn = 3600;     // seconds
    std::chrono::system_clock::time_point obtainedAt;
};

// The device's tokens: a short-lived bearer access token obtained with the device identifier
// and a long-lived refresh token. Only the refresh token is kept across runs, sealed for the
// current user through secure storage, in the settings store. Every failure is silent: the
// caller gets no token. The mutex guards the held tokens only; it is never held during a
// request.
class DeviceAuthManager
{
public:
    using DeviceIdProvider = std::function<std::string()>;

    // `storage` may be null (the refresh token then lives in memory only). `baseUrl` is the
    // service base address.
    DeviceAuthManager(DeviceIdProvider deviceId, std::shared_ptr<ISecureStorage> storage,
                      const HttpClient* http, std::string baseUrl);

    // Every exchange with the service takes the cancellation of the request it serves (may be
    // null): cancelling that request also ends a renewal under way.

    // One start-up attempt: renew with the stored refresh token, else ask for a device token.
    void initialize(const ICancellableTask* cancel = nullptr);
    // A valid access token, renewing when it is missing or expires within five minutes.
    std::optional<std::string> accessToken(const ICancellableTask* cancel = nullptr);
    // Renews now, whatever the held token's expiry; true when new tokens are held.
    bool forceRefresh(const ICancellableTask* cancel = nullptr);

    std::optional<DeviceTokens> refreshTokens(const std::string& refreshToken,
                                              const ICancellableTask* cancel = nullptr);
    std::optional<DeviceTokens> requestDeviceToken(const ICancellableTask* cancel = nullptr);

    void saveTokens(const std::string& refreshToken);
    std::string loadRefreshToken();
    void clearStoredTokens();

    bool isAccessTokenExpired() const;
    std::optional<DeviceTokens> heldTokens() const;

private:
    // Steps 2-4 of accessToken: renew with the held refresh token, else a new device token.
    std::optional<std::string> renew(const ICancellableTask* cancel);
    void store(DeviceTokens tokens);
    // The settings side of saveTokens, given the held tokens' lifetime.
    void writeStored(const std::string& refreshToken, int lifetime);
    bool isExpiredLocked() const;

    DeviceIdProvider m_deviceId;
    std::shared_ptr<ISecureStorage> m_storage;
    const HttpClient* m_http;
    std::string m_baseUrl;
    mutable std::mutex m_mutex;
    std::optional<DeviceTokens> m_tokens;
};

// Reads "access_token", "refresh_token" and "expires_in". False, with `tokens` unchanged, when
// there is no non-empty access token; a missing refresh token keeps the one in `tokens`.
bool parseTokenResponse(std::string_view body, DeviceTokens& tokens);
// The "exp" claim of a JWT's payload; none when the token has no payload, it is not base64
// JSON or "exp" is not a number. A time beyond what the clock can hold reads as the latest
// time it can hold (and one before 1970 as 1970).
std::optional<std::chrono::system_clock::time_point> decodeJwtExpiry(std::string_view token);

} // namespace tolvin
