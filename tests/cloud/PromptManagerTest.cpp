// The prompt library on the settings store: the seeds, edits and lookups, the hotkey indexes
// and the prompt hotkey storage built over it, and a damaged stored value kept rather than lost.
#include "cloud/PromptManager.h"
#include "input/PromptHotkeyStorage.h"
#include "support/TestEnvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <gtest/gtest.h>

using namespace tolvin;
using namespace tolvin::test;

namespace {

const QString kData = QStringLiteral("prompts/data");
const QString kCorrupt = QStringLiteral("prompts/data.corrupt");
const std::string kSummaryId = "6810839C-BD9C-4C64-9151-C3DCE30DEF29";
const std::string kOptimiseId = "A4BF9230-6ED9-4966-846D-61CDAEC9CBEF";

QString stored(const QString& key = kData)
{
    return QSettings().value(key).toString();
}
void store(const QString& value)
{
    QSettings().setValue(kData, value);
}

std::vector<std::string> ids(const std::vector<PromptModel>& prompts)
{
    std::vector<std::string> result;
    for (const auto& prompt : prompts)
        result.push_back(prompt.id);
    return result;
}

PromptModel prompt(const std::string& id, const std::string& hotkey = {},
                   const std::string& speechHotkey = {})
{
    return PromptModel{id, "title " + id, "do {{copied_text}}", hotkey, speechHotkey, "m"};
}

class PromptManagerTest : public ::testing::Test
{
protected:
    ScopedSettingsStore settings;
    PromptManager manager;
};

} // namespace

TEST_F(PromptManagerTest, FirstStartHoldsTheTwoSeedsAndStoresThemAsACompactArray)
{
    manager.loadPrompts();
    EXPECT_EQ(manager.prompts(), PromptManager::seedPrompts());
    EXPECT_FALSE(manager.loadIssue().any());

    const auto seeds = PromptManager::seedPrompts();
    ASSERT_EQ(seeds.size(), 2u);
    EXPECT_EQ(seeds[0].id, kSummaryId);
    EXPECT_EQ(seeds[0].title, "Краткое изложение");
    EXPECT_EQ(seeds[0].hotkey, "Ctrl+Shift+S");
    EXPECT_EQ(seeds[0].model, "gpt-5-mini");
    EXPECT_EQ(seeds[0].content,
              "Предоставь краткое изложение {{текста}} по пунктам.\n<текст>{{copied_text}}</текст>"
              "\nНа выходе предоставь только краткое изложение текста и ничего лишнего.");
    EXPECT_EQ(seeds[1].id, kOptimiseId);
    EXPECT_EQ(seeds[1].hotkey, "Ctrl+Shift+P");
    EXPECT_EQ(seeds[1].model, "gpt-5.1");
    EXPECT_TRUE(seeds[1].content.starts_with("Оптимизируй {{prompt}} в соответствии"));
    EXPECT_TRUE(seeds[1].content.ends_with("\n\n<prompt>\n{{copied_text}}\n</prompt>"));

    // A string value holding compact JSON with all six members, empty ones included.
    const QVariant raw = QSettings().value(kData);
    EXPECT_EQ(raw.typeId(), QMetaType::QString);
    const QString text = raw.toString();
    EXPECT_FALSE(text.contains(QLatin1String("\n")));
    EXPECT_TRUE(text.startsWith(QStringLiteral("[{")));
    const QJsonArray array = QJsonDocument::fromJson(text.toUtf8()).array();
    ASSERT_EQ(array.size(), 2);
    const QJsonObject first = array.at(0).toObject();
    EXPECT_EQ(first.keys().size(), 6);
    EXPECT_EQ(first.value(QStringLiteral("speechHotkey")), QJsonValue(QString()));
    EXPECT_EQ(first.value(QStringLiteral("id")).toString().toStdString(), kSummaryId);
    EXPECT_FALSE(QSettings().contains(kCorrupt));
}

TEST_F(PromptManagerTest, EditsAreStoredAndSurviveAReload)
{
    manager.loadPrompts();
    manager.upsertPrompt(prompt("p1", "Ctrl+Alt+1"));
    PromptModel edited = PromptManager::seedPrompts()[0];
    edited.title = "Моё изложение";
    manager.upsertPrompt(edited);
    manager.upsertPrompt(prompt("")); // without an id: never stored
    EXPECT_EQ(ids(manager.prompts()), (std::vector<std::string>{kSummaryId, kOptimiseId, "p1"}));

    PromptManager reloaded;
    reloaded.loadPrompts();
    EXPECT_EQ(reloaded.prompts(), manager.prompts());
    EXPECT_EQ(reloaded.findById(kSummaryId)->title, "Моё изложение");
    EXPECT_EQ(reloaded.findByHotkey("Ctrl+Alt+1")->id, "p1");

    EXPECT_TRUE(reloaded.removePrompt("p1"));
    EXPECT_FALSE(reloaded.findById("p1"));
    EXPECT_FALSE(reloaded.findByHotkey("Ctrl+Alt+1"));
    const QString afterRemove = stored();
    EXPECT_FALSE(reloaded.removePrompt("p1"));
    EXPECT_EQ(stored(), afterRemove);
    EXPECT_FALSE(afterRemove.contains(QStringLiteral("\"p1\"")));
}

TEST_F(PromptManagerTest, HotkeyIndexesFollowEditsAndRemovals)
{
    store(QStringLiteral("[]"));
    manager.loadPrompts();
    manager.upsertPrompt(prompt("a", "Ctrl+Alt+A", "Ctrl+Alt+V"));
    EXPECT_EQ(manager.findBySpeechHotkey("Ctrl+Alt+V")->id, "a");

    // A changed speech hotkey: the old text finds nothing, also after a reload.
    manager.upsertPrompt(prompt("a", "Ctrl+Alt+A", "Ctrl+Alt+W"));
    EXPECT_FALSE(manager.findBySpeechHotkey("Ctrl+Alt+V"));
    manager.loadPrompts();
    EXPECT_FALSE(manager.findBySpeechHotkey("Ctrl+Alt+V"));
    EXPECT_EQ(manager.findBySpeechHotkey("Ctrl+Alt+W")->id, "a");

    // Two prompts on one text: the one indexed last holds it; removing it hands the text back.
    manager.upsertPrompt(prompt("b", "Ctrl+Alt+A"));
    EXPECT_EQ(manager.findByHotkey("Ctrl+Alt+A")->id, "b");
    EXPECT_TRUE(manager.removePrompt("b"));
    EXPECT_EQ(manager.findByHotkey("Ctrl+Alt+A")->id, "a");
    // Removing a prompt whose text another one holds leaves that binding.
    manager.upsertPrompt(prompt("c", "Ctrl+Alt+A"));
    EXPECT_TRUE(manager.removePrompt("a"));
    EXPECT_EQ(manager.findByHotkey("Ctrl+Alt+A")->id, "c");
    EXPECT_FALSE(manager.findBySpeechHotkey("Ctrl+Alt+W"));

    // Keys are exact byte strings, and a text that does not parse gives no binding.
    EXPECT_FALSE(manager.findByHotkey("ctrl+alt+a"));
    manager.upsertPrompt(prompt("d", "Ctrl+Nonsense"));
    EXPECT_TRUE(manager.findById("d"));
    EXPECT_EQ(manager.findByHotkey("Ctrl+Nonsense")->id, "d");
    const auto bindings = manager.hotkeyBindings();
    ASSERT_EQ(bindings.size(), 1u);
    EXPECT_EQ(bindings[0].text, "Ctrl+Alt+A");
    EXPECT_EQ(bindings[0].hotkey, *parseHotkeyString("Ctrl+Alt+A"));
}

TEST_F(PromptManagerTest, PromptHotkeyStorageIsBuiltFromTheLibrary)
{
    manager.loadPrompts();
    manager.upsertPrompt(prompt("voice", "", "Ctrl+Alt+V"));
    PromptHotkeyStorage storage(&manager);
    storage.rebuild();
    const auto entries = storage.snapshot();
    ASSERT_EQ(entries->size(), 3u);
    using Kind = PromptHotkeyStorage::Entry::Kind;
    EXPECT_EQ((*entries)[0].promptId, kSummaryId);
    EXPECT_EQ((*entries)[0].kind, Kind::Text);
    EXPECT_EQ((*entries)[0].hotkey, HotkeyDef::fromString("Ctrl+Shift+S"));
    EXPECT_EQ((*entries)[1].promptId, kOptimiseId);
    EXPECT_EQ((*entries)[2].promptId, "voice");
    EXPECT_EQ((*entries)[2].kind, Kind::Speech);
    EXPECT_EQ((*entries)[2].hotkey, HotkeyDef::fromString("Ctrl+Alt+V"));

    // A prompt deleted after the rebuild is simply not found by the handlers.
    manager.removePrompt("voice");
    EXPECT_FALSE(manager.findById(storage.snapshot()->back().promptId));
    storage.rebuild();
    EXPECT_EQ(storage.snapshot()->size(), 2u);
}

TEST_F(PromptManagerTest, RestoringSeedsAddsOnlyMissingOnes)
{
    // Seeds present under other spellings of their UUIDs count as present.
    const QString spelled = QStringLiteral(
        "[{\"id\":\"{6810839c-bd9c-4c64-9151-c3dce30def29}\",\"title\":\"mine\"},"
        "{\"id\":\"a4bf9230-6ed9-4966-846d-61cdaec9cbef\",\"title\":\"also mine\"}]");
    store(spelled);
    manager.loadPrompts();
    EXPECT_EQ(manager.restoreSeedPrompts(), 0);
    EXPECT_EQ(stored(), spelled);

    EXPECT_TRUE(manager.removePrompt("a4bf9230-6ed9-4966-846d-61cdaec9cbef"));
    manager.upsertPrompt(prompt("not-a-uuid", "Ctrl+Shift+P"));
    EXPECT_EQ(manager.restoreSeedPrompts(), 1);
    EXPECT_EQ(manager.findById(kOptimiseId), PromptManager::seedPrompts()[1]);
    EXPECT_EQ(manager.findByHotkey("Ctrl+Shift+P")->id, kOptimiseId); // the seed wins the key
    EXPECT_EQ(manager.findById("{6810839c-bd9c-4c64-9151-c3dce30def29}")->title, "mine");
    PromptManager reloaded;
    reloaded.loadPrompts();
    EXPECT_EQ(reloaded.prompts().size(), 3u);
}

TEST_F(PromptManagerTest, StoredValuesLoadAsTheyShould)
{
    struct Case
    {
        const char* name;
        QString value;
        std::vector<std::string> ids; // the library after the load
        bool rewritten;               // the seeds replaced the stored value
        bool kept;                    // the stored value was kept as damaged
    };
    const std::vector<Case> cases = {
        {"empty array", "[]", {}, false, false},
        {"empty string", "", {kSummaryId, kOptimiseId}, true, false},
        {"empty object", "{}", {kSummaryId, kOptimiseId}, true, true},
        {"not JSON", "[{\"id\":\"x\",", {kSummaryId, kOptimiseId}, true, true},
        {"duplicate ids",
         "[{\"id\":\"x\",\"title\":\"1\"},{\"id\":\"x\",\"title\":\"2\"}]",
         {"x"},
         false,
         false},
        {"bad elements",
         "[1,{\"title\":\"no id\"},{\"id\":\"\"},{\"id\":\"y\",\"hotkey\":5}]",
         {"y"},
         false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSettings().remove(kCorrupt);
        store(c.value);
        PromptManager library;
        library.loadPrompts();
        EXPECT_EQ(ids(library.prompts()), c.ids);
        EXPECT_EQ(stored() != c.value, c.rewritten);
        EXPECT_EQ(QSettings().contains(kCorrupt), c.kept);
        EXPECT_EQ(library.loadIssue().any(), c.kept);
        if (c.kept) {
            EXPECT_EQ(stored(kCorrupt), c.value);
        }
    }
    // The later element of a duplicate id wins; a hotkey that is not a string is empty.
    store(QStringLiteral("[{\"id\":\"x\",\"title\":\"1\"},{\"id\":\"x\",\"title\":\"2\"},"
                         "{\"id\":\"y\",\"hotkey\":5}]"));
    manager.loadPrompts();
    EXPECT_EQ(manager.findById("x")->title, "2");
    EXPECT_EQ(manager.findById("y")->hotkey, "");
    EXPECT_TRUE(manager.hotkeyBindings().empty());
}

TEST_F(PromptManagerTest, DamagedLibraryIsKeptAndReportedNotWiped)
{
    // A partly damaged array: the readable prompts load, the whole value is kept aside, and a
    // later save (which drops the unreadable element) does not lose it.
    const QString partly =
        QStringLiteral("[{\"id\":\"good\",\"title\":\"Мой промпт\"},{\"title\":\"без id\"}]");
    store(partly);
    manager.loadPrompts();
    EXPECT_EQ(manager.loadIssue().skippedElements, 1u);
    EXPECT_FALSE(manager.loadIssue().unreadable);
    manager.upsertPrompt(prompt("new"));
    EXPECT_FALSE(stored().contains(QStringLiteral("без id")));
    EXPECT_EQ(stored(kCorrupt), partly);

    // A value that is not JSON at all: the seeds take over, the text is kept word for word.
    const QString broken = QStringLiteral("[{\"id\":\"mine\",\"title\":\"Мой");
    store(broken);
    manager.loadPrompts();
    EXPECT_TRUE(manager.loadIssue().unreadable);
    EXPECT_EQ(manager.prompts(), PromptManager::seedPrompts());
    EXPECT_EQ(stored(kCorrupt), broken);

    // The next clean load reports nothing and leaves the kept value alone.
    manager.loadPrompts();
    EXPECT_FALSE(manager.loadIssue().any());
    EXPECT_EQ(stored(kCorrupt), broken);
}
