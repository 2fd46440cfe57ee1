/*
 * Turns the bytes of an update feed into release items sorted by build number. parseAppcast walks
 * the XML once and gives each item element of the channel to readItem, which in turn hands an
 * enclosure to readEnclosure; all three move the same reader forward, so a helper must stop at the
 * end of its own element for its caller to carry on. A malformed feed yields an empty list, and
 * parseLatestItem then has nothing to return.
 */
#include "update/Appcast.h"

#include <QXmlStreamReader>

#include <algorithm>

namespace tolvin::appcast {

namespace {

const QString kSparkle = QString::fromLatin1(kSparkleNamespace);

// The text of a text-only element; a child element is an error that ends the reading.
QString elementText(QXmlStreamReader& reader)
{
    return reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
}

void readEnclosure(QXmlStreamReader& reader, AppcastItem& item)
{
    // url and length count without a namespace and edSignature in Sparkle's alone, so a plain
    // edSignature attribute is ignored.
    for (const QXmlStreamAttribute& attribute : reader.attributes()) {
        const QStringView name = attribute.name();
        if (attribute.namespaceUri().isEmpty()) {
            if (name == QLatin1String("url")) {
                item.url = attribute.value().toString();
            } else if (name == QLatin1String("length")) {
                bool ok = false;
                const qint64 length = attribute.value().toLongLong(&ok);
                // A length that is not a whole number becomes 0, which the update dialog takes as
                // unknown.
                item.length = ok ? length : 0;
            }
        } else if (attribute.namespaceUri() == kSparkle && name == QLatin1String("edSignature")) {
            item.edSignature = attribute.value().toString();
        }
    }
    reader.skipCurrentElement();
}

AppcastItem readItem(QXmlStreamReader& reader)
{
    AppcastItem item;
    // Also left when the reader hits an error, since atEnd() is then true; parseAppcast drops the
    // partial item with the rest.
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isEndElement() && reader.qualifiedName() == QLatin1String("item"))
            break;
        if (!reader.isStartElement())
            continue;
        const QStringView name = reader.name();
        const QStringView uri = reader.namespaceUri();
        if (uri.isEmpty()) {
            if (name == QLatin1String("title")) {
                item.versionText = elementText(reader).trimmed();
            } else if (name == QLatin1String("pubDate")) {
                item.pubDate = QDateTime::fromString(elementText(reader).trimmed(), Qt::RFC2822Date);
            } else if (name == QLatin1String("description")) {
                item.description = elementText(reader);
            } else if (name == QLatin1String("enclosure")) {
                readEnclosure(reader, item);
            } else {
                // Skipped with its children, so a title nested in an unknown element does not
                // replace the item's own.
                reader.skipCurrentElement();
            }
        } else if (uri == kSparkle) {
            if (name == QLatin1String("version")) {
                bool ok = false;
                const int build = elementText(reader).trimmed().toInt(&ok);
                // "145" gives 145, while "1.4.5" is no whole number and gives 0, which sorts below
                // positive builds.
                item.build = ok ? build : 0;
            } else if (name == QLatin1String("shortVersionString")) {
                item.versionText = elementText(reader).trimmed();
            }
            // Other Sparkle elements are read through: their children count as the item's.
        } else {
            reader.skipCurrentElement();
        }
    }
    return item;
}

} // namespace

QList<AppcastItem> parseAppcast(const QByteArray& feed)
{
    QXmlStreamReader reader(feed);
    // A feed is small: anything larger is refused rather than read.
    constexpr qsizetype kMaxFeedBytes = 16 * 1024 * 1024;
    if (feed.size() > kMaxFeedBytes)
        return {};
    QList<AppcastItem> items;
    bool inChannel = false;
    while (!reader.atEnd()) {
        reader.readNext();
        // A feed has no use for a document type: entity declarations (expanding or external
        // ones) are refused with the whole feed.
        if (reader.isDTD())
            return {};
        if (!inChannel) {
            if (reader.isStartElement() && reader.qualifiedName() == QLatin1String("channel"))
                inChannel = true;
            continue;
        }
        // Reading ends here, so what follows the channel is neither read nor able to raise an
        // error.
        if (reader.isEndElement() && reader.qualifiedName() == QLatin1String("channel"))
            break;
        if (reader.isStartElement() && reader.qualifiedName() == QLatin1String("item"))
            items.append(readItem(reader));
    }
    if (reader.hasError())
        return {};
    // Stable, so items with the same build keep their feed order: builds 140, 152, 152 put the
    // first 152 in front, and that is the one parseLatestItem returns.
    std::stable_sort(items.begin(), items.end(),
                     [](const AppcastItem& a, const AppcastItem& b) { return a.build > b.build; });
    return items;
}

std::optional<AppcastItem> parseLatestItem(const QByteArray& feed)
{
    const QList<AppcastItem> items = parseAppcast(feed);
    if (items.isEmpty())
        return std::nullopt;
    return items.front();
}

} // namespace tolvin::appcast
