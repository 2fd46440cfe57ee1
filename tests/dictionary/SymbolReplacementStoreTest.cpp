/*
 * Tests the symbol replacement table both in memory and in the settings. In memory, parseJson(),
 * setEntries(), toJson() and buildTriggerMap() are checked for accepted forms, id handling and
 * trigger precedence. In the settings, load() and save() work with three keys: the table, its last
 * readable version, and the first damaged value met. Tests that touch the settings open a
 * ScopedSettingsStore first, then plant and inspect raw text around load() and save().
 */
#include "dictionary/SymbolReplacementStore.h"
#include "support/TestEnvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <gtest/gtest.h>

using namespace tolvin;
using namespace tolvin::test;

namespace {

// load() reads the first key and turns to the second when the table is missing or damaged. The
// third receives the damaged text, so that restoring the backup does not destroy it.
const QString kTable = QStringLiteral("symbolReplacements");
const QString kBackup = QStringLiteral("symbolReplacements.lastKnownGood");
const QString kCorrupt = QStringLiteral("symbolReplacements.corrupt");

// An absent key reads as an empty string, so tests that care about absence ask contains() instead.
QString stored(const QString& key)
{
    return QSettings().value(key).toString();
}
void store(const QString& key, const QString& value)
{
    QSettings().setValue(key, value);
}

const char* const kIdA = "11111111-2222-3333-4444-555555555555";
const char* const kIdB = "66666666-7777-8888-9999-aaaaaaaaaaaa";

} // namespace

TEST(SymbolReplacementStore, NothingStoredSeedsTheBuiltInTableOnce)
{
    ScopedSettingsStore settings;
    SymbolReplacementStore first;
    first.load();
    EXPECT_EQ(first.entries(), SymbolReplacementStore::builtInReplacements());
    // load() itself stores the seeded table. No earlier value existed, so there is nothing to keep
    // as a backup.
    EXPECT_TRUE(QSettings().contains(kTable));
    EXPECT_FALSE(QSettings().contains(kBackup));

    SymbolReplacementStore second;
    second.load();
    EXPECT_EQ(second.entries(), SymbolReplacementStore::builtInReplacements());

    const TriggerMap map = loadSymbolReplacementMap();
    EXPECT_EQ(map.at("->"), "→");
    EXPECT_EQ(map.at("р-"), "₽");
    EXPECT_EQ(map.at("pp"), "Здравствуйте, |!");
    EXPECT_EQ(map.at("зз"), "Здравствуйте, |!");
    // Counts triggers, not entries: one entry can supply several, because its symbol is split at
    // whitespace.
    EXPECT_EQ(map.size(), 16u);
}

TEST(SymbolReplacementStore, EmptyArrayStaysEmpty)
{
    ScopedSettingsStore settings;
    // An empty array is a readable table that holds nothing. It must not be confused with a
    // missing key, which would bring the built-in entries back.
    store(kTable, QStringLiteral("[]"));
    SymbolReplacementStore s;
    s.load();
    EXPECT_EQ(s.size(), 0u);
    EXPECT_EQ(stored(kTable), QStringLiteral("[]"));
}

TEST(SymbolReplacementStore, DamagedValueIsKeptOnceAndTheBackupRestored)
{
    ScopedSettingsStore settings;
    // The id is given explicitly, so the restored entry can be recognised by it; an entry without
    // one would get a new id.
    const QString backup = QStringLiteral(R"([{"id":"%1","symbol":"a b","replacement":"x"}])")
                               .arg(QString::fromLatin1(kIdA));
    store(kTable, QStringLiteral("not json"));
    store(kBackup, backup);
    SymbolReplacementStore s;
    s.load();
    // The damaged text was put aside before the backup took its place under the table key.
    EXPECT_EQ(stored(kCorrupt), QStringLiteral("not json"));
    EXPECT_EQ(stored(kTable), backup);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s.entries()[0].id, kIdA);

    // A later damaged value does not replace the first one kept; without a readable backup
    // the table is empty and the damaged value stays until the next save.
    store(kTable, QStringLiteral("[1]"));
    store(kBackup, QStringLiteral("{"));
    SymbolReplacementStore t;
    t.load();
    EXPECT_EQ(stored(kCorrupt), QStringLiteral("not json"));
    EXPECT_EQ(t.size(), 0u);
    EXPECT_EQ(stored(kTable), QStringLiteral("[1]"));
}

TEST(SymbolReplacementStore, MissingTableComesFromAReadableBackup)
{
    ScopedSettingsStore settings;
    const QString backup = QStringLiteral(R"([{"symbol":"x","replacement":"y"}])");
    store(kBackup, backup);
    SymbolReplacementStore s;
    s.load();
    // The backup is copied as text. Its entry has no id, and the stored value still has none,
    // although the loaded entry is usable.
    EXPECT_EQ(stored(kTable), backup);
    EXPECT_EQ(s.size(), 1u);
}

TEST(SymbolReplacementStore, ParseIsAllOrNothing)
{
    struct Case
    {
        const char* name;
        std::string json;
        bool ok;
    };
    const std::string a = kIdA;
    // A single bad element rejects the whole text. An absent id or "enabled" is fine, but one that
    // is present must be well formed: "enabled" has to be a boolean and the id a UUID other than
    // the nil one.
    const Case cases[] = {
        {"not an array", R"({"symbol":"a","replacement":"b"})", false},
        {"element not an object", R"([1])", false},
        {"symbol not a string", R"([{"symbol":1,"replacement":"b"}])", false},
        {"replacement missing", R"([{"symbol":"a"}])", false},
        {"enabled as text", R"([{"symbol":"a","replacement":"b","enabled":"no"}])", false},
        {"nil id",
         R"([{"symbol":"a","replacement":"b","id":"00000000-0000-0000-0000-000000000000"}])",
         false},
        {"id not a uuid", R"([{"symbol":"a","replacement":"b","id":"abc"}])", false},
        {"older form", R"([{"from":"a","to":"b"}])", true},
        {"older form broken", R"([{"from":"a"}])", false},
        {"current form",
         R"([{"symbol":"a","replacement":"b","enabled":false,"id":")" + a + R"("}])", true},
    };
    for (const Case& c : cases) {
        SymbolReplacementStore s;
        // This entry shows whether a rejected text touched the table: after a failure it must
        // still be in first place.
        s.setEntries({{"keep", "me", true, kIdB}});
        EXPECT_EQ(s.parseJson(c.json), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(s.entries()[0].symbol, "keep") << c.name;
        }
    }
}

TEST(SymbolReplacementStore, ReadsIdsOlderFormsAndTriggers)
{
    SymbolReplacementStore s;
    // Five elements give four entries. The two leading from/to elements have the same replacement
    // and merge into one entry with the symbol "-> =>", which is enabled because the first of them
    // is.
    ASSERT_TRUE(s.parseJson(
        R"([{"from":"->","to":"→"},{"from":"=>","to":"→","enabled":false},)"
        R"({"symbol":"  --   ---  ","replacement":"first","id":"{ABCDEF01-2345-6789-ABCD-EF0123456789}"},)"
        R"({"symbol":"--","replacement":"second"},)"
        R"({"symbol":"off","replacement":"x","enabled":false}])"));
    const auto entries = s.entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].symbol, "-> =>");
    EXPECT_TRUE(entries[0].enabled);
    // Braces are stripped and letters lowered, so ids can be compared as plain strings.
    EXPECT_EQ(entries[1].id, "abcdef01-2345-6789-abcd-ef0123456789");
    EXPECT_EQ(entries[2].id.size(), 36u); // a new id for an entry without one

    // The old pair shows that buildTriggerMap() empties the map it is given before filling it.
    TriggerMap map{{"stale", "value"}};
    s.buildTriggerMap(map);
    // When two entries share a trigger, the later one wins: "--" is first set to "first" and then
    // replaced by "second", while "---" keeps "first". The disabled "off" does not appear.
    EXPECT_EQ(map, (TriggerMap{{"->", "→"}, {"=>", "→"}, {"--", "second"}, {"---", "first"}}));
    EXPECT_EQ(splitOnWhitespace(" \ta\r\n\v\fb  "), (std::vector<std::string>{"a", "b"}));
}

TEST(SymbolReplacementStore, WritesCompactJsonWithEnabledOnlyWhenOff)
{
    SymbolReplacementStore s;
    s.setEntries({{"a", "b", true, kIdA}, {"c", "d", false, kIdB}});
    const QJsonArray array = QJsonDocument::fromJson(QByteArray::fromStdString(s.toJson())).array();
    ASSERT_EQ(array.size(), 2);
    // A missing "enabled" means the entry is on, so the member is written just for disabled
    // entries.
    EXPECT_FALSE(array[0].toObject().contains(QStringLiteral("enabled")));
    EXPECT_EQ(array[1].toObject().value(QStringLiteral("enabled")), QJsonValue(false));
    // None of the values contains a blank, so any blank found would come from indentation or
    // separators.
    EXPECT_EQ(s.toJson().find(' '), std::string::npos);

    SymbolReplacementStore back;
    ASSERT_TRUE(back.parseJson(s.toJson()));
    EXPECT_EQ(back.entries(), s.entries());
}

TEST(SymbolReplacementStore, SetEntriesNormalisesIds)
{
    SymbolReplacementStore s;
    // Covers the three outcomes for an id: a valid one is brought to the normal form, while an
    // empty and an unusable one are replaced. The replacements must differ, since ids tell entries
    // apart.
    s.setEntries({{"a", "b", true, "{ABCDEF01-2345-6789-ABCD-EF0123456789}"},
                  {"c", "d", true, ""},
                  {"e", "f", true, "bogus"}});
    const auto entries = s.entries();
    EXPECT_EQ(entries[0].id, "abcdef01-2345-6789-abcd-ef0123456789");
    // 36 characters are 32 hexadecimal digits and 4 hyphens, the form without braces.
    EXPECT_EQ(entries[1].id.size(), 36u);
    EXPECT_EQ(entries[2].id.size(), 36u);
    EXPECT_NE(entries[1].id, entries[2].id);
}

TEST(SymbolReplacementStore, SaveKeepsThePreviousReadableValueAsBackup)
{
    ScopedSettingsStore settings;
    SymbolReplacementStore s;
    s.load();
    const QString seeded = stored(kTable);

    // Without this rule, a second save of the same table would overwrite an older backup with a
    // copy of the current value.
    s.save(); // unchanged: the backup is not written
    EXPECT_FALSE(QSettings().contains(kBackup));

    s.setEntries({{"x", "y", true, kIdA}});
    s.save();
    // The backup is the value that was stored before this save, not the one just written.
    EXPECT_EQ(stored(kBackup), seeded);

    // A damaged current value never becomes the backup.
    store(kTable, QStringLiteral("garbage"));
    s.setEntries({{"z", "w", true, kIdB}});
    s.save();
    EXPECT_EQ(stored(kBackup), seeded);
    SymbolReplacementStore reread;
    reread.load();
    EXPECT_EQ(reread.entries(), s.entries());
}
