/*
 * Resolves the service addresses, keys and organisation domain the program works with. Each
 * address getter asks addressOverride first and falls back to the value compiled in; keys and
 * domain come from the build alone. The stable feed is derived from the beta feed, so one override
 * moves both.
 */
#include "app/ServiceEndpoints.h"

#include <QHostAddress>
#include <QString>
#include <QUrl>

namespace tolvin::app {

std::optional<std::string> addressOverride(const char* variable)
{
    // An unset variable and an empty one look the same here, and both leave the built-in address
    // in force.
    const QByteArray value = qgetenv(variable);
    if (value.isEmpty() || !isAcceptableAddressOverride(value.toStdString()))
        return std::nullopt;
    std::string url = value.toStdString();
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

bool isAcceptableAddressOverride(std::string_view text)
{
    const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                   QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    if (url.scheme() != QLatin1String("http"))
        return false;
    const QHostAddress address(url.host());
    return url.host() == QLatin1String("localhost") ||
           (!address.isNull() && address.isLoopback());
}

std::string defaultApiBaseUrl()
{
    return addressOverride("TOLVIN_API_BASE_URL").value_or(TOLVIN_API_BASE_URL);
}

std::string speechPackageChannelUrl()
{
    return addressOverride("TOLVIN_SPEECH_PACKAGE_CHANNEL_URL")
        .value_or(TOLVIN_SPEECH_PACKAGE_CHANNEL_URL);
}

bool isRemoteApiBaseUrl()
{
    return isRemoteApiBaseUrl(defaultApiBaseUrl());
}

bool isRemoteApiBaseUrl(std::string_view baseUrl)
{
    const QUrl url(QString::fromUtf8(baseUrl.data(), static_cast<qsizetype>(baseUrl.size())));
    return url.host() != QLatin1String("localhost");
}

std::string speechPackagePublicKey()
{
    return TOLVIN_SPEECH_PACKAGE_PUBLIC_KEY;
}

std::string updatePublicKey()
{
    return TOLVIN_UPDATE_PUBLIC_KEY;
}

std::string betaUpdateFeedUrl()
{
    return addressOverride("TOLVIN_UPDATE_FEED_URL").value_or(TOLVIN_UPDATE_FEED_URL);
}

std::string stableUpdateFeedUrl()
{
    return stableFeedUrlFor(betaUpdateFeedUrl());
}

std::string stableFeedUrlFor(std::string_view betaUrl)
{
    std::string url(betaUrl);
    // Erases four characters and keeps the dot: "feed-dev.xml" becomes "feed.xml". An address
    // without "-dev." comes back unchanged.
    const std::size_t at = url.find("-dev.");
    if (at != std::string::npos)
        url.erase(at, 4);
    return url;
}

std::string organizationDomain()
{
    return TOLVIN_ORGANIZATION_DOMAIN;
}

} // namespace tolvin::app
