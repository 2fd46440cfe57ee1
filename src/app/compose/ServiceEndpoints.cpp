/*
 * Hands out addresses and keys fixed at build time, and derives two facts from them: whether the
 * service is remote and what the stable update feed is called.
 */
#include "app/compose/ServiceEndpoints.h"

#include <QString>
#include <QUrl>

namespace tolvin::app {

std::string defaultApiBaseUrl()
{
    return TOLVIN_API_BASE_URL;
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
    return TOLVIN_UPDATE_FEED_URL;
}

std::string stableUpdateFeedUrl()
{
    return stableFeedUrlFor(betaUpdateFeedUrl());
}

std::string stableFeedUrlFor(std::string_view betaUrl)
{
    std::string url(betaUrl);
    // Erases the four characters "-dev" and keeps the dot: "feed-dev.xml" becomes "feed.xml".
    // Without a match the address is returned unchanged.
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
