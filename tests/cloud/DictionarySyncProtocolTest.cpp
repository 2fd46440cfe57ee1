// The dictionary synchronisation's data: reading replies and documents, the upload body, the
// two digests, the stored base state and the three-way merge.
#include "cloud/DictionarySyncService.h"
#include "support/TestEnvironment.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <gtest/gtest.h>

using namespace tolvin;
using namespace tolvin::test;
using namespace std::string_literals;

namespace {

using Entries = std::vector<UserDictionaryEntry>;

// "cat" is not case-sensitive, "!cat" is.
Entries entries(std::initializer_list<std::string> values)
{
    Entries result;
    for (const std::string& value : values) {
        // Only the first '!' is taken off, so "!Кот" becomes {"Кот", true}. A listed value that
        // itself begins with '!' cannot be written this way.
        if (value.starts_with('!'))
            result.push_back({value.substr(1), true});
        else
            result.push_back({value, false});
    }
    return result;
}

// Reference digest built without the service's code, as lower-case hex. The length is passed
// explicitly because the entry digests contain NUL bytes, at which a QByteArray built from a bare
// char pointer would stop.
std::string sha256(const std::string& bytes)
{
    return QCryptographicHash::hash(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                    QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

} // namespace

TEST(DictionarySyncProtocol, RepliesAreReadOnlyWhenTheyCarryAWordList)
{
    struct Case
    {
        const char* body;
        std::optional<Entries> document; // nothing: no document
    };
    // An empty "entries" array counts as a word list only with "schemaVersion" 2 or a "words"
    // array beside it; alone it gives no document. Entries taken from "words" keep their spelling
    // but are not case-sensitive. When "entries" has content it wins over "words", and a
    // "case_sensitive" that is missing or not a JSON boolean reads as false.
    const std::vector<Case> cases = {
        // Not a dictionary: not JSON, not an object, or an object without any word list. A
        // reply like {"revision":5} must never read as an empty dictionary.
        {"not json", std::nullopt},
        {"[]", std::nullopt},
        {"null", std::nullopt},
        {"{}", std::nullopt},
        {R"({"revision":5})", std::nullopt},
        {R"({"entries":"cat"})", std::nullopt},
        {R"({"entries":[]})", std::nullopt},
        // An empty list given as such is an empty dictionary.
        {R"({"entries":[],"schemaVersion":2})", Entries{}},
        {R"({"entries":[],"words":[]})", Entries{}},
        {R"({"words":["Cat"],"schemaVersion":2})", entries({"Cat"})},
        {R"({"entries":[{"value":"Кот","case_sensitive":true},)"
         R"({"value":"dog","case_sensitive":"yes"},{"value":"emu"}],"words":["ignored"]})",
         entries({"!Кот", "dog", "emu"})},
        // A list holding anything but entries is no dictionary: adopting the part that could
        // be read would delete the rest.
        {R"({"entries":[1,2]})", std::nullopt},
        {R"({"entries":["мой","словарь"]})", std::nullopt},
        {R"({"entries":[{"value":""}]})", std::nullopt},
        {R"({"entries":[{"value":"Кот"},{"value":5}]})", std::nullopt},
        {R"({"entries":[{"value":"Кот"},{"word":"пёс"}]})", std::nullopt},
        {R"({"entries":[],"words":["Cat",3,"dog"]})", std::nullopt},
        {R"({"words":["Cat"," "]})", std::nullopt},
    };
    for (const Case& c : cases) {
        // The loop runs many bodies through the same checks, so the trace puts the failing body
        // into the message.
        SCOPED_TRACE(c.body);
        const auto document = DictionarySyncService::parseDocument(c.body);
        // Both sides must agree before the entries are compared: the expected optional is
        // dereferenced below whenever a document was read. The assertion leaves the whole test, so
        // later cases do not run after a mismatch.
        ASSERT_EQ(document.has_value(), c.document.has_value());
        if (document) {
            EXPECT_EQ(document->entries, *c.document);
        }
    }
}

TEST(DictionarySyncProtocol, VersionTwoDocumentsCarryHiddenFormsAndExpansionTexts)
{
    const auto document = DictionarySyncService::parseDocument(
        R"({"entries":[{"value":"кот"}],"hiddenForms":{"кот":["коты",1,"котам"],"КОТ":["x"],)"
        R"("Пёс":"no array"},"expansionVersion":"v3","expansionStatus":7})");
    ASSERT_TRUE(document);
    // Names that differ only in case give one key; the member met first in the body keeps it.
    EXPECT_EQ(document->hiddenForms.size(), 2u);
    // The number 1 inside the array is skipped and the strings around it stay, unlike in
    // "entries", where one bad element rejects the document. The list of "КОТ" is dropped, not
    // appended, so "x" does not appear.
    EXPECT_EQ(document->hiddenForms.at("кот"), (std::vector<std::string>{"коты", "котам"}));
    // A value that is not an array still leaves its lower-cased key behind with an empty list;
    // at() would throw if the key were missing.
    EXPECT_TRUE(document->hiddenForms.at("пёс").empty());
    EXPECT_EQ(document->expansionVersion, "v3");
    // The status in the body is the number 7, which is not converted to text but read as empty.
    EXPECT_EQ(document->expansionStatus, "");

    // An older document has neither.
    const auto older = DictionarySyncService::parseDocument(
        R"({"words":["a"],"hiddenForms":{"a":["b"]},"expansionVersion":"v3"})");
    ASSERT_TRUE(older);
    // The body does carry both members, yet they are ignored because its word list is "words" and
    // not "entries".
    EXPECT_TRUE(older->hiddenForms.empty());
    EXPECT_EQ(older->expansionVersion, "");
}

TEST(DictionarySyncProtocol, RevisionAndConflictAreReadOnlyFromTheirJsonTypes)
{
    struct Case
    {
        const char* body;
        // Nothing means the reply has no numeric revision, as with "7" in quotes or a body that is
        // not an object. A JSON number that is no 64-bit integer, such as 7.5 or 1e30, gives 0
        // instead.
        std::optional<std::int64_t> revision;
        bool conflict;
    };
    // 9007199254740993 is 2^53 + 1, which a double cannot hold: read through one, it would come
    // back as 9007199254740992. The conflict flag needs a JSON true; 1 and "true" both count as
    // false.
    const std::vector<Case> cases = {
        {R"({"revision":7,"conflict":true})", 7, true},
        {R"({"revision":7.5,"conflict":1})", 0, false},
        {R"({"revision":"7","conflict":"true"})", std::nullopt, false},
        {R"({"revision":1e30})", 0, false},
        {R"({"revision":9007199254740993})", 9007199254740993LL, false},
        {"[7]", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const DictionarySyncReply reply = DictionarySyncService::parseSyncResponse(c.body);
        EXPECT_EQ(reply.revision, c.revision);
        EXPECT_EQ(reply.conflict, c.conflict);
        EXPECT_FALSE(reply.document); // none of these carries a word list
    }
}

TEST(DictionarySyncProtocol, DigestsFollowTheirDefinitions)
{
    EXPECT_EQ(DictionarySyncService::computeWordsHash({}), sha256(""));
    EXPECT_EQ(DictionarySyncService::computeEntriesHash({}), sha256(""));
    // Words: lower-cased, sorted byte-wise, duplicates kept, joined by line feeds.
    EXPECT_EQ(DictionarySyncService::computeWordsHash({"b", "A"}),
              DictionarySyncService::computeWordsHash({"a", "B"}));
    // Alphabetical order would put ё before я. Both letters start with the byte D1, so the second
    // byte decides, and 8F sorts before 91.
    EXPECT_EQ(DictionarySyncService::computeWordsHash({"Яблоко", "ёж", "b", "b"}),
              sha256("b\nb\nяблоко\nёж")); // я is D1 8F, ё D1 91
    // Entries: in document order, "lower NUL value NUL flag".
    EXPECT_EQ(DictionarySyncService::computeEntriesHash(entries({"Abc"})), sha256("abc\0Abc\0"
                                                                                  "0"s));
    // Records are joined by a line feed with none after the last. The literals break before the
    // flag because "\01" would be read as one octal escape, and the s suffix keeps the NUL bytes
    // that a conversion from a char pointer would cut off.
    EXPECT_EQ(DictionarySyncService::computeEntriesHash(entries({"!Ёж", "b"})), sha256("ёж\0Ёж\0"
                                                                                       "1\nb\0b\0"
                                                                                       "0"s));
    // The same two pairs give equal word digests above. Here they must differ, since entries are
    // not sorted and the original spelling is part of each record.
    EXPECT_NE(DictionarySyncService::computeEntriesHash(entries({"b", "A"})),
              DictionarySyncService::computeEntriesHash(entries({"a", "B"})));
    EXPECT_EQ(DictionarySyncService::computeWordsHash({"x"}).size(), 64u);
}

TEST(DictionarySyncProtocol, RequestsCarryEveryMember)
{
    EXPECT_EQ(DictionarySyncService::buildSyncUrl("http://127.0.0.1:5000", "ab-12"),
              "http://127.0.0.1:5000/api/dictionary/sync?device_id=ab-12&schema_version=2");

    UserDictionaryDocument document;
    // "dog" and "DOG" fall together once lower-cased, which shows below that the upload keeps
    // duplicates in "words" and in its digest.
    document.entries = entries({"!Кот", "dog", "DOG"});
    document.hiddenForms["кот"] = {"коты"};
    document.expansionVersion = "v1";
    const std::string body =
        DictionarySyncService::buildUploadBody(document, "dev-1", 41, 1700000000123);
    EXPECT_EQ(body.find('\n'), std::string::npos);
    const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
    // QJsonObject returns its keys sorted, so this compares the exact set of members. The hidden
    // forms and the expansion version set above are therefore not sent.
    EXPECT_EQ(object.keys(), (QStringList{"base_revision", "device_id", "document_hash", "entries",
                                          "hash", "schema_version", "timestamp", "words"}));
    EXPECT_EQ(object.value("entries").toArray().at(0).toObject(),
              (QJsonObject{{"value", "Кот"}, {"case_sensitive", true}}));
    EXPECT_EQ(object.value("words").toArray(), (QJsonArray{"кот", "dog", "dog"}));
    // The digest may be computed from the original spellings although "words" is sent in lower
    // case, because computeWordsHash lower-cases its input itself.
    EXPECT_EQ(object.value("hash").toString().toStdString(),
              DictionarySyncService::computeWordsHash({"Кот", "dog", "DOG"}));
    EXPECT_EQ(object.value("document_hash").toString().toStdString(),
              DictionarySyncService::computeEntriesHash(document.entries));
    EXPECT_EQ(object.value("device_id").toString(), "dev-1");
    // The value does not fit in 32 bits, so it has to be read with toInteger; toInt would fall
    // back to its default of 0.
    EXPECT_EQ(object.value("timestamp").toInteger(), 1700000000123);
    EXPECT_EQ(object.value("schema_version").toInteger(), 2);
    EXPECT_EQ(object.value("base_revision").toInteger(), 41);

    const std::string withoutRevision =
        DictionarySyncService::buildUploadBody(document, "dev-1", std::nullopt, 1);
    // Without a known revision the member is left out altogether, not sent as null or 0.
    EXPECT_EQ(withoutRevision.find("base_revision"), std::string::npos);
}

TEST(DictionarySyncProtocol, BaseStateRoundTripsThroughTheSettingsStore)
{
    ScopedSettingsStore settings;
    EXPECT_TRUE(DictionarySyncService::loadBaseEntries().empty());
    // A revision that was never stored is absent, which is different from revision 0.
    EXPECT_FALSE(DictionarySyncService::loadRevision());

    UserDictionaryDocument document;
    document.entries = entries({"!Кот", "dog"});
    DictionarySyncService::saveSyncState(document, 3);
    EXPECT_EQ(DictionarySyncService::loadBaseEntries(), document.entries);
    EXPECT_EQ(DictionarySyncService::loadRevision(), 3);
    // The entries are stored as raw JSON bytes under this key, the same form that the hand-written
    // values below use.
    EXPECT_EQ(QSettings().value("dictionarySync/baseEntries").typeId(), QMetaType::QByteArray);

    document.entries = entries({"emu"});
    DictionarySyncService::saveSyncState(document, std::nullopt); // the revision stays
    EXPECT_EQ(DictionarySyncService::loadBaseEntries(), entries({"emu"}));
    EXPECT_EQ(DictionarySyncService::loadRevision(), 3);

    QSettings().setValue(
        "dictionarySync/baseEntries",
        QByteArray(R"([{"value":"a"},{"value":1},{"value":"B","case_sensitive":true}])"));
    // The stored base is read leniently: the element whose value is a number is skipped and its
    // neighbours survive, where parseDocument would refuse the whole list.
    EXPECT_EQ(DictionarySyncService::loadBaseEntries(), entries({"a", "!B"}));
    QSettings().setValue("dictionarySync/baseEntries", QByteArray("{}"));
    // Stored JSON that is not an array reads as an empty base.
    EXPECT_TRUE(DictionarySyncService::loadBaseEntries().empty());
}

TEST(DictionarySyncProtocol, ThreeWayMergeTable)
{
    struct Case
    {
        const char* name;
        // Entries are matched by lower-cased value, so "cat", "Cat" and "!cat" are one key, while
        // spelling and flag decide whether an entry changed since the base.
        Entries base, local, server, merged;
    };
    // In the order row, "b" is in the base but gone here, so the service's "b" is dropped. Ours
    // stay as "c", "new", "a", then "x" and "y" follow in the service's order. An entry missing
    // only on the service is kept: the merge does not take its absence there as a deletion.
    const std::vector<Case> cases = {
        {"untouched here, changed there: the service's entry", entries({"cat"}), entries({"cat"}),
         entries({"Cat"}), entries({"Cat"})},
        {"deleted here, changed there: the deletion", entries({"cat"}), {}, entries({"Cat"}), {}},
        {"deleted here and there", entries({"cat"}), {}, {}, {}},
        {"untouched here, dropped there: kept",
         entries({"cat"}),
         entries({"cat"}),
         {},
         entries({"cat"})},
        {"changed here (case flag), changed there: ours", entries({"cat"}), entries({"!cat"}),
         entries({"Cat"}), entries({"!cat"})},
        {"changed here, dropped there: ours",
         entries({"cat"}),
         entries({"Cat"}),
         {},
         entries({"Cat"})},
        {"added on both sides: ours", {}, entries({"dog"}), entries({"!DOG"}), entries({"dog"})},
        {"added here only", {}, entries({"dog"}), {}, entries({"dog"})},
        {"added there only", {}, {}, entries({"emu"}), entries({"emu"})},
        {"the same change on both sides", entries({"cat"}), entries({"Cat"}), entries({"Cat"}),
         entries({"Cat"})},
        {"order: ours first, then the service's own", entries({"a", "b", "c"}),
         entries({"c", "new", "a"}), entries({"x", "a", "b", "c", "y"}),
         entries({"c", "new", "a", "x", "y"})},
        {"duplicate keys: the later entry of a list",
         {},
         entries({"dog", "Dog"}),
         entries({"emu", "EMU"}),
         entries({"Dog", "EMU"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DictionarySyncService::mergeEntries(c.base, c.local, c.server), c.merged);
    }
}
