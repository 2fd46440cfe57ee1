#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

namespace tolvin {

// One release of the update feed (an RSS document in the Sparkle appcast format).
struct AppcastItem
{
    QString versionText; // "title", or Sparkle's "shortVersionString" when that comes later
    int build = 0;       // Sparkle's "version"; 0 when absent or not a number
    QString url;         // the enclosure's "url"
    QString edSignature; // the enclosure's Sparkle "edSignature": Base64 Ed25519 of the file
    qint64 length = 0;   // the enclosure's "length"; 0 when absent or not a number
    QString description; // release notes, HTML or Markdown, untrimmed
    QDateTime pubDate;   // RFC 2822; invalid when it does not parse
};

namespace appcast {

// The namespace URI Sparkle appcasts declare for their own elements and attributes.
inline constexpr auto kSparkleNamespace = "http://www.andymatuschak.org/xml-namespaces/sparkle";

// The feed's items by build number, highest first; empty when the feed is malformed (items
// read before the error are dropped) or holds no channel.
QList<AppcastItem> parseAppcast(const QByteArray& feed);
// The item with the highest build number, if any.
std::optional<AppcastItem> parseLatestItem(const QByteArray& feed);

} // namespace appcast

} // namespace tolvin

Q_DECLARE_METATYPE(tolvin::AppcastItem)
