/*
 * Obtains, renews and keeps the device's access and refresh tokens. initialize tries the stored
 * refresh token and otherwise registers the device; afterwards accessToken hands out the held
 * token while it is fresh and goes through renew when it is not. New tokens pass through store,
 * which replaces the held set and writes the refresh token, sealed by ISecureStorage, to
 * QSettings. m_mutex guards m_tokens and is not held during network requests, so a slow server
 * does not block readers of the held tokens.
 */
#include "cloud/DeviceAuthManager.h"

#include "cloud/HttpClient.h"
#include "cloud/JsonBody.h"
#include "cloud/ServiceEndpoints.h"
#include "platform/ISecureStorage.h"

#include <QByteArray>
#include <QDateTime>
#include <QSettings>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tolvin {
namespace {

using Clock = std::chrono::system_clock;
// Tokens count as expired this long before their real end, so that one handed out now does not run
// out during the request.
constexpr auto kMargin = std::chrono::seconds(300);
constexpr int kDefaultLifetime = 3600;

const QString kEncryptedKey = QStringLiteral("deviceAuth/encryptedRefreshToken");
const QString kExpiryKey = QStringLiteral("deviceAuth/tokenExpiry");
const QString kPlainKey = QStringLiteral("deviceAuth/refreshToken");

HttpHeaders jsonHeaders()
{
    return {{"Content-Type", std::string(endpoints::kJsonContentType)}};
}

const HttpResponse* responseOf(const HttpResult& result)
{
    return std::get_if<HttpResponse>(&result);
}

} // namespace

// Fills the tokens only once a non-empty access token is found; on false they are untouched. A
// missing or empty refresh token leaves the caller's value in place, which refreshTokens relies
// on. Without "expires_in" the lifetime is 3600 seconds.
bool parseTokenResponse(std::string_view body, DeviceTokens& tokens)
{
    const auto access = readJsonString(body, "access_token");
    if (!access || access->empty())
        return false;
    const auto refresh = readJsonString(body, "refresh_token");
    const auto expires = readJsonInt(body, "expires_in");
    tokens.accessToken = *access;
    if (refresh && !refresh->empty())
        tokens.refreshToken = *refresh;
    tokens.expiresIn = expires.value_or(kDefaultLifetime);
    tokens.obtainedAt = Clock::now();
    return true;
}

// Reads the "exp" claim from the middle one of the token's dot-separated parts. A token of another
// shape gives none, and the caller then goes by the lifetime alone.
std::optional<Clock::time_point> decodeJwtExpiry(std::string_view token)
{
    const auto first = token.find('.');
    if (first == std::string_view::npos)
        return std::nullopt;
    const auto second = token.find('.', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    std::string payload(token.substr(first + 1, second - first - 1));
    // The payload is base64url without padding, while the decoder is used with the standard
    // alphabet. The two differing characters are mapped back and '=' is added up to a multiple of
    // four: 10 characters get two.
    for (char& c : payload) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
    }
    while (payload.size() % 4 != 0)
        payload.push_back('=');
    const auto decoded = QByteArray::fromBase64Encoding(
        QByteArray(payload.data(), static_cast<qsizetype>(payload.size())),
        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return std::nullopt;
    const auto doc = nlohmann::json::parse(decoded.decoded.constBegin(), decoded.decoded.constEnd(),
                                           nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return std::nullopt;
    const auto exp = doc.find("exp");
    if (exp == doc.end() || !exp->is_number())
        return std::nullopt;
    // Seconds are kept within what the clock's ticks can hold, so that a far-future "exp"
    // cannot overflow into the past.
    using Seconds = std::chrono::duration<double>;
    // Half the clock's range leaves room for rounding in double and for the conversion to ticks. A
    // negative "exp" becomes 0, the epoch, and so counts as expired.
    const double latest =
        std::chrono::duration_cast<Seconds>(Clock::time_point::max().time_since_epoch()).count() /
        2;
    const double seconds = std::clamp(exp->get<double>(), 0.0, latest);
    return Clock::time_point(
        std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(static_cast<std::int64_t>(seconds))));
}

// The id provider and the storage may be empty: the id is then sent as an empty string and nothing
// is sealed or unsealed. The HTTP client is used without a check and must outlive the manager.
DeviceAuthManager::DeviceAuthManager(DeviceIdProvider deviceId,
                                     std::shared_ptr<ISecureStorage> storage,
                                     const HttpClient* http, std::string baseUrl)
    : m_deviceId(std::move(deviceId)), m_storage(std::move(storage)), m_http(http),
      m_baseUrl(std::move(baseUrl))
{}

std::optional<DeviceTokens> DeviceAuthManager::requestDeviceToken(const ICancellableTask* cancel)
{
    const std::string id = m_deviceId ? m_deviceId() : std::string();
    const std::string body = nlohmann::json{{"device_id", id}}.dump();
    const HttpResult result = m_http->post(
        endpoints::serviceUrl(m_baseUrl, endpoints::kDeviceToken), body, jsonHeaders(), cancel);
    const HttpResponse* response = responseOf(result);
    if (!response || (response->statusCode != 200 && response->statusCode != 201))
        return std::nullopt;
    DeviceTokens tokens;
    if (!parseTokenResponse(response->body, tokens))
        return std::nullopt;
    return tokens;
}

std::optional<DeviceTokens> DeviceAuthManager::refreshTokens(const std::string& refreshToken,
                                                             const ICancellableTask* cancel)
{
    if (refreshToken.empty())
        return std::nullopt;
    const std::string body = nlohmann::json{{"refresh_token", refreshToken}}.dump();
    const HttpResult result = m_http->post(
        endpoints::serviceUrl(m_baseUrl, endpoints::kTokenRefresh), body, jsonHeaders(), cancel);
    const HttpResponse* response = responseOf(result);
    if (!response || response->statusCode != 200)
        return std::nullopt;
    DeviceTokens tokens;
    // Set before parsing, so an answer that brings no new refresh token keeps the one just used.
    tokens.refreshToken = refreshToken;
    if (!parseTokenResponse(response->body, tokens))
        return std::nullopt;
    return tokens;
}

// Memory and settings change under one lock, so two concurrent renewals cannot leave the token of
// one in memory and that of the other on disk. The values are read from m_tokens because the
// parameter has been moved from.
void DeviceAuthManager::store(DeviceTokens tokens)
{
    std::lock_guard lock(m_mutex);
    m_tokens = std::move(tokens);
    writeStored(m_tokens->refreshToken, m_tokens->expiresIn);
}

void DeviceAuthManager::initialize(const ICancellableTask* cancel)
{
    const std::string stored = loadRefreshToken();
    if (!stored.empty()) {
        if (auto tokens = refreshTokens(stored, cancel)) {
            store(std::move(*tokens));
            return;
        }
    }
    // Reached when nothing is stored or the stored token was not accepted. If this fails too, no
    // tokens are held and the next accessToken call tries again.
    if (auto tokens = requestDeviceToken(cancel))
        store(std::move(*tokens));
}

std::optional<std::string> DeviceAuthManager::accessToken(const ICancellableTask* cancel)
{
    {
        // The inner scope releases the lock before renew, which takes the same mutex itself.
        std::lock_guard lock(m_mutex);
        if (m_tokens && !m_tokens->accessToken.empty() && !isExpiredLocked())
            return m_tokens->accessToken;
    }
    return renew(cancel);
}

bool DeviceAuthManager::forceRefresh(const ICancellableTask* cancel)
{
    return renew(cancel).has_value();
}

// Tries the held refresh token first and registers the device only if that gives nothing. A
// cancelled request stops before the registration. On failure the held tokens stay as they were.
std::optional<std::string> DeviceAuthManager::renew(const ICancellableTask* cancel)
{
    std::string refresh;
    {
        std::lock_guard lock(m_mutex);
        if (m_tokens)
            refresh = m_tokens->refreshToken;
    }
    std::optional<DeviceTokens> tokens;
    if (!refresh.empty())
        tokens = refreshTokens(refresh, cancel);
    if (!tokens && !(cancel && cancel->isCancelled()))
        tokens = requestDeviceToken(cancel);
    if (!tokens)
        return std::nullopt;
    // Copied first, because the next line moves the tokens away.
    std::string access = tokens->accessToken;
    store(std::move(*tokens));
    return access;
}

// Must be called without m_mutex held, since it locks it to read the lifetime. With no tokens held
// yet, as when a plain token is taken over at start-up, the default lifetime is used.
void DeviceAuthManager::saveTokens(const std::string& refreshToken)
{
    int lifetime = kDefaultLifetime;
    {
        std::lock_guard lock(m_mutex);
        if (m_tokens)
            lifetime = m_tokens->expiresIn;
    }
    writeStored(refreshToken, lifetime);
}

// Takes no lock itself, so it can run from store with m_mutex held. An empty token clears the
// settings; without storage, or when sealing yields nothing, they stay as they are.
void DeviceAuthManager::writeStored(const std::string& refreshToken, int lifetime)
{
    if (refreshToken.empty()) {
        clearStoredTokens();
        return;
    }
    if (!m_storage)
        return;
    const std::vector<std::uint8_t> sealed =
        m_storage->protect(std::vector<std::uint8_t>(refreshToken.begin(), refreshToken.end()));
    if (sealed.empty())
        return;
    QSettings settings;
    settings.setValue(kEncryptedKey, QByteArray(reinterpret_cast<const char*>(sealed.data()),
                                                static_cast<qsizetype>(sealed.size())));
    // Absolute time in epoch seconds: written at 1000 with a lifetime of 3600, it is 4600.
    settings.setValue(kExpiryKey,
                      static_cast<qint64>(QDateTime::currentSecsSinceEpoch() + lifetime));
    settings.sync();
    // The plain copy goes only after the sealed one has been synced, so an interruption in between
    // still leaves a token to read.
    if (settings.contains(kPlainKey)) {
        settings.remove(kPlainKey);
        settings.sync();
    }
}

std::string DeviceAuthManager::loadRefreshToken()
{
    QSettings settings;
    const QByteArray sealed = settings.value(kEncryptedKey).toByteArray();
    // The sealed token takes precedence. If it cannot be unsealed, all stored entries are dropped
    // and the empty result makes initialize register the device again.
    if (!sealed.isEmpty() && m_storage) {
        const auto plain =
            m_storage->unprotect(std::vector<std::uint8_t>(sealed.constBegin(), sealed.constEnd()));
        if (!plain.empty())
            return std::string(plain.begin(), plain.end());
        clearStoredTokens();
        return {};
    }
    // A plain token is written back in sealed form through saveTokens and still returned for use
    // in this run.
    const std::string legacy = settings.value(kPlainKey).toString().toStdString();
    if (!legacy.empty()) {
        saveTokens(legacy);
        return legacy;
    }
    return {};
}

void DeviceAuthManager::clearStoredTokens()
{
    QSettings settings;
    settings.remove(kEncryptedKey);
    settings.remove(kExpiryKey);
    settings.remove(kPlainKey);
    settings.sync();
}

bool DeviceAuthManager::isAccessTokenExpired() const
{
    std::lock_guard lock(m_mutex);
    return isExpiredLocked();
}

// Call with m_mutex held. The token is expired as soon as either limit is reached, its own "exp"
// or the time it was obtained plus its lifetime, each less the margin. Obtained at 12:00 with 3600
// seconds, it expires here at 12:55, or sooner if "exp" is earlier. A lifetime of 300 seconds or
// less counts as expired at once.
bool DeviceAuthManager::isExpiredLocked() const
{
    if (!m_tokens)
        return true;
    const auto now = Clock::now();
    if (!m_tokens->accessToken.empty()) {
        if (const auto exp = decodeJwtExpiry(m_tokens->accessToken); exp && now >= *exp - kMargin)
            return true;
    }
    return now >= m_tokens->obtainedAt + std::chrono::seconds(m_tokens->expiresIn) - kMargin;
}

// Returns a copy, so the caller can read it without the lock while a renewal replaces the held
// set.
std::optional<DeviceTokens> DeviceAuthManager::heldTokens() const
{
    std::lock_guard lock(m_mutex);
    return m_tokens;
}

} // namespace tolvin
