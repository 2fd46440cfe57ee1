/*
 * Tests the backup text of the symbol replacement table: what exportBackup() writes, how
 * importBackup() merges such a text into an existing table, and which message the user gets when
 * it fails. backup() and item() build the JSON, with parameters that can damage or omit a member.
 * A test fills a store with setEntries(), imports a text and compares the status, the counts and
 * the resulting table. An import either adds entries to what is there or, on an invalid or
 * unsupported text, changes nothing.
 */
#include "dictionary/SymbolReplacementStore.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace tolvin;
using Status = SymbolBackupImportStatus;

namespace {

// Fixed ids in the normalised lower-case form, so that a test can provoke or avoid an id clash
// deliberately.
const char* const kIdA = "11111111-2222-3333-4444-555555555555";
const char* const kIdB = "66666666-7777-8888-9999-aaaaaaaaaaaa";
const char* const kIdC = "bbbbbbbb-cccc-dddd-eeee-ffffffffffff";
const char* const kIdD = "12345678-1234-1234-1234-123456789abc";

// The last two parameters are QJsonValue so that a test can pass a value of the wrong type.
// Passing QJsonValue::Undefined leaves the member out altogether, which is a different case from a
// wrong value.
std::string backup(const QJsonArray& replacements, QJsonValue version = 1,
                   QJsonValue exportedAt = QStringLiteral("2025-01-31T09:15:00Z"))
{
    QJsonObject root{{QStringLiteral("replacements"), replacements}};
    if (!version.isUndefined())
        root.insert(QStringLiteral("formatVersion"), version);
    if (!exportedAt.isUndefined())
        root.insert(QStringLiteral("exportedAt"), exportedAt);
    return QJsonDocument(root).toJson().toStdString();
}

// Has no "enabled" member, matching what exportBackup() writes.
QJsonObject item(const char* id, const char* symbol, const char* replacement)
{
    return {{QStringLiteral("id"), QString::fromUtf8(id)},
            {QStringLiteral("symbol"), QString::fromUtf8(symbol)},
            {QStringLiteral("replacement"), QString::fromUtf8(replacement)}};
}

} // namespace

TEST(SymbolBackup, ExportThenImportRoundTrips)
{
    SymbolReplacementStore source;
    // The fields are symbol, replacement, enabled and id. The second entry is disabled to show
    // below that the backup does not carry this state.
    source.setEntries({{"->", "→", true, kIdA}, {"off", "x", false, kIdB}});
    const std::string text = source.exportBackup();
    const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
    EXPECT_EQ(root.value(QStringLiteral("formatVersion")).toInt(), 1);
    const QString exportedAt = root.value(QStringLiteral("exportedAt")).toString();
    // The Z suffix marks the time as UTC.
    EXPECT_TRUE(exportedAt.endsWith(QLatin1Char('Z')));
    EXPECT_TRUE(QDateTime::fromString(exportedAt, Qt::ISODate).isValid());
    EXPECT_NE(text.find('\n'), std::string::npos); // indented
    const QJsonArray items = root.value(QStringLiteral("replacements")).toArray();
    ASSERT_EQ(items.size(), 2);
    EXPECT_FALSE(items[1].toObject().contains(QStringLiteral("enabled")));

    // Into an empty table: every entry arrives, enabled.
    SymbolReplacementStore empty;
    const auto imported = empty.importBackup(text);
    EXPECT_EQ(imported.status, Status::Imported);
    EXPECT_EQ(imported.added, 2u);
    EXPECT_EQ(imported.total, 2u);
    // "off" was disabled in the source, but the backup has no flag for it, so it arrives enabled
    // and its trigger works in the map below.
    EXPECT_TRUE(empty.entries()[1].enabled);
    TriggerMap map;
    EXPECT_EQ(empty.buildTriggerMap(map).at("off"), "x");

    // Into the same table: every entry is skipped by its id.
    const auto again = source.importBackup(text);
    EXPECT_EQ(again.status, Status::Imported);
    EXPECT_EQ(again.added, 0u);
    EXPECT_EQ(again.skipped, 2u);
    EXPECT_EQ(again.total, 2u);
}

TEST(SymbolBackup, ConflictingEntriesAreSkippedWhole)
{
    SymbolReplacementStore s;
    // The first entry is disabled but still occupies its trigger "--". The second has two
    // triggers, "a" and "b", with extra blanks around them.
    s.setEntries({{"--", "–", false, kIdA}, {" a b ", "same", true, kIdB}});
    // Items are judged in order against the table and the items already accepted. "q w" is added
    // and takes "q" and "w", so "w e" fails on "w" although "e" is free. Added are "q w" and "z";
    // the other five are skipped, and the table grows from 2 to 4.
    const auto result = s.importBackup(backup({
        item(kIdA, "new", "other"), // same id
        item(kIdC, "x --", "dash"), // a trigger of a (disabled) entry
        item(kIdD, "a b", "same"),  // same trimmed triggers and replacement
        item("aaaaaaaa-0000-0000-0000-000000000001", "q w", "first"),
        item("aaaaaaaa-0000-0000-0000-000000000002", "w e", "second"), // clashes with "first"
        item("aaaaaaaa-0000-0000-0000-000000000003", "b a", "same"),   // triggers "b" taken
        item("aaaaaaaa-0000-0000-0000-000000000004", "z", "last"),
    }));
    EXPECT_EQ(result.status, Status::Imported);
    EXPECT_EQ(result.added, 2u);
    EXPECT_EQ(result.skipped, 5u);
    EXPECT_EQ(result.total, 4u);
    // The version is filled in for an unsupported backup; after a successful import it stays 0.
    EXPECT_EQ(result.version, 0);
    const auto entries = s.entries();
    // Added entries go behind the two existing ones, in backup order, so they are at indexes 2 and
    // 3.
    EXPECT_EQ(entries[2].replacement, "first");
    EXPECT_EQ(entries[3].replacement, "last");
    TriggerMap map;
    EXPECT_EQ(s.buildTriggerMap(map).at("q"), "first");

    // An empty list of replacements is a valid backup, not a damaged one: the import succeeds and
    // adds nothing.
    const auto none = s.importBackup(backup({}));
    EXPECT_EQ(none.status, Status::Imported);
    EXPECT_EQ(none.added, 0u);
    EXPECT_EQ(none.skipped, 0u);
}

TEST(SymbolBackup, InvalidAndUnsupportedFilesLeaveTheTableAlone)
{
    struct Case
    {
        const char* name;
        std::string text;
        Status status;
        // Expected result.version: 0 for an invalid backup, the number found for an unsupported
        // one, and -1 when that number is not whole, as with 1.5.
        int version;
    };
    const QJsonArray good{item(kIdC, "x", "y")};
    QJsonObject noId = item(kIdC, "x", "y");
    noId.remove(QStringLiteral("id"));
    // The last case fixes the order of the checks: with both a missing id and version 2, the
    // damage is what gets reported. A version that is text or absent counts as damage, while a
    // number other than 1 counts as unsupported.
    const Case cases[] = {
        {"not json", "nope", Status::InvalidBackup, 0},
        {"array", "[]", Status::InvalidBackup, 0},
        {"version as text", backup(good, QStringLiteral("1")), Status::InvalidBackup, 0},
        {"version missing", backup(good, QJsonValue::Undefined), Status::InvalidBackup, 0},
        {"date missing", backup(good, 1, QJsonValue::Undefined), Status::InvalidBackup, 0},
        {"date not a date", backup(good, 1, QStringLiteral("yesterday")), Status::InvalidBackup, 0},
        {"element without id", backup({noId}), Status::InvalidBackup, 0},
        {"nil id", backup({item("00000000-0000-0000-0000-000000000000", "x", "y")}),
         Status::InvalidBackup, 0},
        {"version 2", backup(good, 2), Status::UnsupportedVersion, 2},
        {"version 1.5", backup(good, 1.5), Status::UnsupportedVersion, -1},
        {"damaged and version 2", backup({noId}, 2), Status::InvalidBackup, 0},
    };
    for (const Case& c : cases) {
        // A fresh table for each case. Its entry clashes with neither the id nor the trigger of
        // the good item, so a wrongly accepted import would raise the total to 2.
        SymbolReplacementStore s;
        s.setEntries({{"keep", "me", true, kIdA}});
        const auto result = s.importBackup(c.text);
        EXPECT_EQ(result.status, c.status) << c.name;
        EXPECT_EQ(result.version, c.version) << c.name;
        EXPECT_EQ(result.added, 0u) << c.name;
        EXPECT_EQ(result.total, 1u) << c.name;
        EXPECT_EQ(s.size(), 1u) << c.name;
    }

    SymbolReplacementStore s;
    // The same good item, now with fractions of a second in the date, which are accepted too.
    const auto withMilliseconds =
        s.importBackup(backup(good, 1, QStringLiteral("2025-01-31T09:15:00.123Z")));
    EXPECT_EQ(withMilliseconds.status, Status::Imported);
    EXPECT_EQ(withMilliseconds.added, 1u);
}

TEST(SymbolBackup, ErrorTextsForTheUser)
{
    EXPECT_STREQ(kSymbolBackupErrorTitle, "Не удалось обработать бэкап");
    SymbolBackupImportResult result;
    result.status = Status::InvalidBackup;
    EXPECT_EQ(symbolBackupImportErrorText(result),
              "Файл не является корректным бэкапом автоподмен Tolvin.");
    result.status = Status::UnsupportedVersion;
    result.version = 2;
    EXPECT_EQ(symbolBackupImportErrorText(result),
              "Версия бэкапа (2) не поддерживается этой версией Tolvin.");
    // The version is still 2 here, yet a successful status yields no text at all: the status alone
    // decides whether there is an error.
    result.status = Status::Imported;
    EXPECT_EQ(symbolBackupImportErrorText(result), std::nullopt);
}
