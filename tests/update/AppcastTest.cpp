// Reading the update feed: ordering, the Sparkle fields by namespace, and feeds that are broken
// or hostile.
#include "update/Appcast.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace tolvin;

// Wraps the given items in a minimal RSS document and binds the Sparkle namespace to the chosen
// prefix. Items are inserted verbatim with no escaping, so callers can pass unclosed or nested
// markup. item() writes the sparkle: prefix itself, so a feed with another prefix needs items
// spelled out by hand.
QByteArray feed(const std::string& items, const std::string& sparklePrefix = "sparkle")
{
    return QByteArray::fromStdString(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\" xmlns:" + sparklePrefix +
        "=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel><title>Tolvin</title>" +
        items + "</channel></rss>");
}

// The build number goes into both the title and sparkle:version, so item(1280) is titled 2.1.1280.
// The text must keep starting with the six characters of the item tag, because the broken-feed
// table cuts them off with substr(6).
std::string item(int build, const std::string& extra = {})
{
    return "<item><title>2.1." + std::to_string(build) + "</title><sparkle:version>" +
           std::to_string(build) + "</sparkle:version>" + extra + "</item>";
}

TEST(Appcast, ItemsComeByBuildHighestFirst)
{
    // The middle build comes last in the document, so neither document order nor its reverse would
    // give the expected 1280, 1275, 1270.
    const QByteArray bytes = feed(item(1270) + item(1280) + item(1275));
    const QList<AppcastItem> items = appcast::parseAppcast(bytes);
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0].build, 1280);
    EXPECT_EQ(items[1].build, 1275);
    EXPECT_EQ(items[2].build, 1270);
    EXPECT_EQ(appcast::parseLatestItem(bytes)->build, 1280);
}

TEST(Appcast, EveryFieldOfAnItem)
{
    // The spaces around 2.2.0 and 1290 must be trimmed before use. CDATA makes the description
    // plain text to the XML reader, so its tags come through unchanged; the same kind of markup
    // without CDATA costs the whole feed in the last test.
    const QByteArray bytes = feed(
        "<item><title> 2.2.0 </title><pubDate>Wed, 16 Dec 2026 10:00:00 +0000</pubDate>"
        "<description><![CDATA[<h2>Новое</h2><p>Быстрее</p>]]></description>"
        "<sparkle:version> 1290 </sparkle:version>"
        "<enclosure url=\"https://example.invalid/Tolvin-2.2.0.exe\" length=\"5242880\" "
        "type=\"application/octet-stream\" sparkle:edSignature=\"c2lnbmF0dXJl\" "
        "sparkle:version=\"9999\"/></item>");
    const auto latest = appcast::parseLatestItem(bytes);
    // Stops the test here if there is no item, since dereferencing an empty optional below would
    // be undefined.
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->versionText, "2.2.0");
    EXPECT_EQ(latest->build, 1290); // the enclosure's build attribute is not read
    EXPECT_EQ(latest->url, "https://example.invalid/Tolvin-2.2.0.exe");
    EXPECT_EQ(latest->length, 5242880);
    EXPECT_EQ(latest->edSignature, "c2lnbmF0dXJl");
    EXPECT_EQ(latest->description, "<h2>Новое</h2><p>Быстрее</p>");
    EXPECT_EQ(latest->pubDate, QDateTime(QDate(2026, 12, 16), QTime(10, 0), Qt::UTC));
}

TEST(Appcast, FieldRulesAndNamespaces)
{
    // One item and the values parseLatestItem must give for it. An empty versionText, build 0 or
    // length 0 is what a field holds when its element is absent, unreadable or outside the right
    // namespace.
    struct Case
    {
        const char* what;
        std::string item;
        QString versionText;
        int build;
        qint64 length;
    };
    // The first two rows hold the same elements in opposite order, which shows that the later one
    // sets versionText. In the row with length "big" the build is still 5, so one unreadable field
    // does not discard the item.
    const Case cases[] = {
        {"shortVersionString after title wins",
         "<item><title>2.1.4</title><sparkle:shortVersionString>2.1.4-beta"
         "</sparkle:shortVersionString><sparkle:version>1300</sparkle:version></item>",
         "2.1.4-beta", 1300, 0},
        {"title after shortVersionString wins",
         "<item><sparkle:shortVersionString>2.1.4-beta</sparkle:shortVersionString>"
         "<title>2.1.4</title><sparkle:version>1300</sparkle:version></item>",
         "2.1.4", 1300, 0},
        {"no version element: build 0", "<item><title>x</title></item>", "x", 0, 0},
        {"a length that is not a number",
         "<item><sparkle:version>5</sparkle:version><enclosure url=\"u\" length=\"big\"/></item>",
         "", 5, 0},
        {"Sparkle names without the namespace are not Sparkle fields",
         "<item><title>t</title><version>77</version><shortVersionString>s</shortVersionString>"
         "</item>",
         "t", 0, 0},
        {"children of another Sparkle element count as the item's",
         "<item><sparkle:tags><sparkle:version>42</sparkle:version></sparkle:tags></item>", "",
         42, 0},
        {"an element of another namespace is skipped with its children",
         "<item xmlns:o=\"urn:other\"><o:x><title>hidden</title></o:x>"
         "<sparkle:version>3</sparkle:version></item>",
         "", 3, 0},
    };
    for (const Case& c : cases) {
        const auto latest = appcast::parseLatestItem(feed(c.item));
        ASSERT_TRUE(latest) << c.what;
        EXPECT_EQ(latest->versionText, c.versionText) << c.what;
        EXPECT_EQ(latest->build, c.build) << c.what;
        EXPECT_EQ(latest->length, c.length) << c.what;
    }
    // The namespace decides, not the prefix a feed binds to it.
    const auto other = appcast::parseLatestItem(
        feed("<item><sp:version>12</sp:version></item>", "sp"));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->build, 12);
    // A pubDate that is not RFC 2822 leaves the rest alone.
    const auto dated = appcast::parseLatestItem(
        feed("<item><pubDate>yesterday</pubDate><sparkle:version>8</sparkle:version></item>"));
    ASSERT_TRUE(dated);
    EXPECT_FALSE(dated->pubDate.isValid());
    EXPECT_EQ(dated->build, 8);
}

TEST(Appcast, BrokenAndHostileFeedsGiveNothing)
{
    // 100000 opening tags, none of them closed. The parser has to return normally with nothing
    // instead of running out of stack.
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    // Each entity repeats the one before it ten times: a is 10 characters, b 100, c 1000, and so
    // on up to g with 10,000,000. The title asks for g from a document of under a kilobyte. The
    // item also carries build 9, so an empty result means the whole feed was refused, not just the
    // title.
    const std::string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY a \"aaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
        "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">]>"
        "<rss xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel><item>"
        "<title>&g;</title><sparkle:version>9</sparkle:version></item></channel></rss>";
    // The title refers to an entity whose content is a local file. The expected answer is no items
    // at all, not an item with build 9 and a blank title.
    const std::string external =
        "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
        "<rss xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel><item>"
        "<title>&x;</title><sparkle:version>9</sparkle:version></item></channel></rss>";
    // A good one-item feed followed by 20 MiB of spaces. White space after the root element is
    // legal XML, so the size is the only ground for refusing it.
    const QByteArray huge = feed(item(1300)) + QByteArray(20 * 1024 * 1024, ' ');
    struct Case
    {
        const char* what;
        QByteArray bytes;
    };
    // The cut of 30 bytes takes the 16 of the closing channel and rss tags, the 7 of the closing
    // item tag and the last 7 of the closing sparkle:version tag, so the build digits have already
    // been read when the input ends. The raw HTML row is well-formed and has build 1; the element
    // inside the description is what makes it fail.
    const Case cases[] = {
        {"cut off inside an item", feed(item(1280)).left(feed(item(1280)).size() - 30)},
        {"raw HTML in the description",
         feed("<item><description><p>x</p></description>" + item(1).substr(6))},
        {"no channel", "<rss><item><sparkle:version>5</sparkle:version></item></rss>"},
        {"not XML", "HTTP/1.1 502 Bad Gateway"},
        {"empty", ""},
        {"deeply nested", feed("<item>" + deep)},
        {"entity expansion", QByteArray::fromStdString(laughs)},
        {"external entity", QByteArray::fromStdString(external)},
        {"larger than any feed", huge},
    };
    // EXPECT lets the remaining rows run after a failure, and the label tells which feed got
    // through.
    for (const Case& c : cases)
        EXPECT_TRUE(appcast::parseAppcast(c.bytes).isEmpty()) << c.what;
    EXPECT_FALSE(appcast::parseLatestItem("").has_value());
}

} // namespace
