// Wrong-layout detection and symbol triggers over small dictionaries built for the test.
#include "dictionary/AutoReplacer.h"
#include "DictionaryTestSupport.h"
#include "dictionary/DictionaryManager.h"
#include "dictionary/PathText.h"
#include "support/TestEnvironment.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tolvin;
using namespace tolvin::test;
using namespace std::chrono_literals;

namespace {

const std::vector<std::string> kEnglish = {"hello", "help", "world", "test", "go", "yt",    "cat",
                                           "j",     "wb",   "2fa",   "nj",   "he", "thread"};
const std::vector<std::string> kRussian = {"привет", "приветствие", "мир",    "вы",  "сфера",
                                           "дом",    "область",     "добро",  "2fa", "нежный",
                                           "то",     "рубль",       "эрудит", "при", "зеркало"};

// Short-word lists as the build ships them, with the noise a hand-edited list may hold.
const char* const kEnglishShortList = "# short English words\n go\n  Ds \r\nyt\ntoolong\na1\n\n";
const char* const kRussianShortList = "вы\nмир\n";

// The executor is only passed on to the plan submitter, never called through, so any
// non-null handle stands in for it.
std::shared_ptr<ReplacementExecutor> executorHandle()
{
    static int token = 0;
    return std::shared_ptr<ReplacementExecutor>(reinterpret_cast<ReplacementExecutor*>(&token),
                                                [](ReplacementExecutor*) {});
}

// What the submitter was asked to do.
struct Submission
{
    std::size_t eraseCount = 0;
    std::string text;
    KeyboardLayout layout = KeyboardLayout::English;
    std::size_t caretBack = 0;
    std::function<void(bool)> done;
};

struct Outcome
{
    bool called = false;
    bool ok = false;
    std::string typedText;
    std::string replacement;
};

class AutoReplacerTest : public ::testing::Test
{
protected:
    AutoReplacerTest() : m_cwd(pathFromQString(m_work.path()))
    {
        writeDictionaryImage(m_work.filePath(QStringLiteral("Dictionaries/en.dat")), kEnglish);
        writeDictionaryImage(m_work.filePath(QStringLiteral("Dictionaries/ru.dat")), kRussian);
        writeBytes(m_work.filePath(QStringLiteral("Dictionaries/en-short.txt")), kEnglishShortList);
        writeBytes(m_work.filePath(QStringLiteral("Dictionaries/ru-short.txt")), kRussianShortList);
    }

    // Makes the dictionary manager (after the test wrote its user dictionary), loads it
    // unless told not to, and makes the replacer, waiting for its short-word table when a
    // loader was started.
    std::shared_ptr<AutoReplacer> makeReplacer(bool loadDictionaries = true)
    {
        m_manager = std::make_unique<DictionaryManager>();
        if (loadDictionaries)
            m_manager->load();
        auto replacer = std::make_shared<AutoReplacer>(*m_manager);
        if (loadDictionaries) {
            EXPECT_TRUE(replacer->waitForShortWordTable(10s));
        }
        return replacer;
    }

    // Connects a submitter that records each request and, when `complete` is set, finishes
    // it at once with `ok`.
    void connectExecutor(AutoReplacer& replacer, bool complete = true, bool ok = true)
    {
        replacer.setReplacementExecutor(m_executor);
        replacer.setPlanSubmitter([this, complete, ok](ReplacementExecutor&, std::size_t erase,
                                                       const std::string& text,
                                                       KeyboardLayout layout, std::size_t caretBack,
                                                       std::function<void(bool)> done) {
            m_submissions.push_back({erase, text, layout, caretBack, done});
            if (complete)
                done(ok);
        });
    }

    static AutoReplacer::Completion recordInto(Outcome& outcome)
    {
        return [&outcome](bool ok, const std::string& typedText, const std::string& replacement) {
            outcome = {true, ok, typedText, replacement};
        };
    }

    QTemporaryDir m_work;
    ScopedCurrentDir m_cwd;
    ScopedAppDataDir m_appData;
    std::unique_ptr<DictionaryManager> m_manager;
    std::shared_ptr<ReplacementExecutor> m_executor = executorHandle();
    std::vector<Submission> m_submissions;
};

struct PlanCase
{
    const char* word;
    bool planned;
    const char* typedText = "";
    int eraseLength = 0;
    const char* replacement = "";
    KeyboardLayout layout = KeyboardLayout::English;
};

void expectPlan(const AutoReplacer& replacer, bool planned, const PlanCase& c)
{
    EXPECT_EQ(planned, c.planned) << c.word;
    const auto plan = replacer.plannedReplacement();
    ASSERT_EQ(plan.has_value(), c.planned) << c.word;
    if (!plan)
        return;
    EXPECT_EQ(plan->typedText, c.typedText) << c.word;
    EXPECT_EQ(plan->eraseLength, c.eraseLength) << c.word;
    EXPECT_EQ(plan->replacement, c.replacement) << c.word;
    EXPECT_EQ(plan->targetLayout, c.layout) << c.word;
    EXPECT_EQ(plan->caretBack, 0u) << c.word;
}

constexpr auto En = KeyboardLayout::English;
constexpr auto Ru = KeyboardLayout::Russian;

} // namespace

TEST_F(AutoReplacerTest, SpaceKeyReplacesWordsTypedInTheWrongLayout)
{
    auto replacer = makeReplacer();
    const PlanCase cases[] = {
        {"ghbdtn", true, "ghbdtn ", 7, "привет ", Ru},
        {"Ghbdtn", true, "Ghbdtn ", 7, "Привет ", Ru},
        {"руддщ", true, "руддщ ", 6, "hello ", En},
        // Real words stay, whatever their conversion.
        {"hello", false},
        {"привет", false},
        {"cat", false},
        // Conversion unknown, or known in both languages.
        {"xqzw", false},
        {"2fa", false},
        // Short words: the table built from the lists ("ds" is no English word, "вы" is
        // Russian), then the exact-mode rule for words it does not hold.
        {"ds", true, "ds ", 3, "вы ", Ru},
        {"вы", false},
        {"ljv", true, "ljv ", 4, "дом ", Ru},
        {"yt", false},
        {"", false},
    };
    for (const PlanCase& c : cases)
        expectPlan(*replacer, replacer->planWordReplacement(c.word), c);

    // A failed planning call drops the earlier plan.
    ASSERT_TRUE(replacer->planWordReplacement("ghbdtn"));
    EXPECT_FALSE(replacer->planWordReplacement("hello"));
    EXPECT_FALSE(replacer->plannedLayout().has_value());
    EXPECT_FALSE(replacer->plannedReplacementText().has_value());
    EXPECT_FALSE(replacer->plannedOriginalEndsWithSpace());
}

TEST_F(AutoReplacerTest, CaseSensitiveUserWordIsTypedInItsStoredSpelling)
{
    writeUserDictionaryDocument({{"iPhone", true}, {"ЦИ", true}});
    auto replacer = makeReplacer();
    expectPlan(*replacer, replacer->planWordReplacement("шзрщту"),
               {"шзрщту", true, "шзрщту ", 7, "iPhone ", En});

    // A case-sensitive user word of up to three letters enters the short-word table under its
    // lower-cased form, which as typed is no word; its conversion is.
    EXPECT_EQ(replacer->shortWordDecision("ци"), (ShortWordDecision{En, "wb", true}));
    expectPlan(*replacer, replacer->planWordReplacement("ци"), {"ци", true, "ци ", 3, "wb ", En});
    EXPECT_FALSE(replacer->planWordReplacement("ЦИ"));
}

TEST_F(AutoReplacerTest, ShortWordTableComesFromTheListsAndIsRebuiltOnReload)
{
    auto replacer = makeReplacer();
    EXPECT_TRUE(replacer->isShortWordTableLoaded());
    EXPECT_EQ(replacer->shortWordDecision("ds"), (ShortWordDecision{Ru, "вы", true}));
    EXPECT_EQ(replacer->shortWordDecision("go"), ShortWordDecision{});
    EXPECT_EQ(replacer->shortWordDecision("вы"), ShortWordDecision{});
    EXPECT_FALSE(replacer->shortWordDecision("toolong").has_value());
    EXPECT_FALSE(replacer->shortWordDecision("ljv").has_value());

    // Decisions made at run time are remembered for short words only.
    ASSERT_TRUE(replacer->planWordReplacement("ljv"));
    EXPECT_EQ(replacer->shortWordDecision("ljv"), (ShortWordDecision{Ru, "дом", true}));
    EXPECT_FALSE(replacer->planWordReplacement("xqz"));
    EXPECT_EQ(replacer->shortWordDecision("xqz"), ShortWordDecision{});
    EXPECT_FALSE(replacer->planWordReplacement("xqzw"));
    EXPECT_FALSE(replacer->shortWordDecision("xqzw").has_value());

    // A reload forgets them along with the cached analyses, and the lists come back.
    ASSERT_TRUE(replacer->planBoundaryWord("ghb"));
    EXPECT_TRUE(replacer->decisionCache().contains("ghb"));
    replacer->handleDictionariesReload();
    ASSERT_TRUE(replacer->waitForShortWordTable(10s));
    EXPECT_FALSE(replacer->shortWordDecision("ljv").has_value());
    EXPECT_FALSE(replacer->decisionCache().contains("ghb"));
    EXPECT_EQ(replacer->shortWordDecision("ds"), (ShortWordDecision{Ru, "вы", true}));
    expectPlan(*replacer, replacer->planWordReplacement("ljv"),
               {"ljv", true, "ljv ", 4, "дом ", Ru});
}

TEST_F(AutoReplacerTest, MissingShortWordListLeavesTheTableEmpty)
{
    QFile::remove(m_work.filePath(QStringLiteral("Dictionaries/ru-short.txt")));
    writeUserDictionaryDocument({{"ЦИ", true}});
    auto replacer = makeReplacer();
    EXPECT_TRUE(replacer->isShortWordTableLoaded());
    EXPECT_FALSE(replacer->shortWordDecision("ds").has_value());
    EXPECT_FALSE(replacer->shortWordDecision("ци").has_value());
    // The exact-mode rule still answers.
    expectPlan(*replacer, replacer->planWordReplacement("ds"), {"ds", true, "ds ", 3, "вы ", Ru});
}

TEST_F(AutoReplacerTest, ReadsShortWordListsLeniently)
{
    const QString path = m_work.filePath(QStringLiteral("list.txt"));
    writeBytes(path, "# comment\n\tAb \r\n\n  ЁЖ\nabcd\nab1\nd'o\n  # indented comment\nя\r\n");
    EXPECT_EQ(AutoReplacer::readShortWordList(pathFromQString(path)),
              (std::vector<std::string>{"ab", "ёж", "я"}));
    EXPECT_TRUE(AutoReplacer::readShortWordList(pathFromQString(path + "-missing")).empty());
}

TEST_F(AutoReplacerTest, SymbolTriggersPlanTheirReplacement)
{
    auto replacer = makeReplacer();
    const std::unordered_map<std::string, std::string> triggers = {
        {"зз", "Здравствуйте, |!"}, {"ab", "a\\|b"}, {"->", "→"}};

    ASSERT_TRUE(replacer->planSymbolReplacement("зз", triggers, true, En));
    EXPECT_EQ(replacer->plannedReplacement(),
              (PlannedReplacement{"зз ", 3, "Здравствуйте, !", En, 1}));
    EXPECT_TRUE(replacer->plannedOriginalEndsWithSpace());

    ASSERT_TRUE(replacer->planSymbolReplacement("ab", triggers, true, Ru));
    EXPECT_EQ(replacer->plannedReplacement(), (PlannedReplacement{"ab ", 3, "a|b ", Ru, 0}));

    ASSERT_TRUE(replacer->planSymbolReplacement("->", triggers, false, En));
    EXPECT_EQ(replacer->plannedReplacement(), (PlannedReplacement{"->", 2, "→", En, 0}));
    EXPECT_FALSE(replacer->plannedOriginalEndsWithSpace());

    // A token that is no trigger leaves the plan as it was; triggers match exactly.
    EXPECT_FALSE(replacer->planSymbolReplacement("ЗЗ", triggers, true, En));
    EXPECT_FALSE(replacer->planSymbolReplacement("зз ", triggers, true, En));
    EXPECT_EQ(replacer->plannedReplacementText(), "→");
}

TEST_F(AutoReplacerTest, WordBeginningsDecideFromTheThirdLetter)
{
    auto replacer = makeReplacer();
    struct Case
    {
        PlanCase plan;
        bool unknown;
    };
    const Case cases[] = {
        {{"ghb", true, "ghb", 3, "при", Ru}, false},
        {{"ghbd", true, "ghbd", 4, "прив", Ru}, false},
        {{"руд", true, "руд", 3, "hel", En}, false},
        {{"gh", false}, false},
        // An English beginning whose conversion begins no word: nothing more to learn.
        {{"hel", false}, true},
        // An English beginning whose conversion begins a Russian word: keep watching.
        {{"cat", false}, false},
        {{"xqz", false}, true},
        {{"2fa", false}, false},
    };
    for (const Case& c : cases) {
        expectPlan(*replacer, replacer->planBoundaryWord(c.plan.word), c.plan);
        EXPECT_EQ(replacer->lastConversionUnknown(), c.unknown) << c.plan.word;
    }
}

TEST_F(AutoReplacerTest, TrailingPunctuationKeyOfTheOtherLayout)
{
    auto replacer = makeReplacer();
    const PlanCase cases[] = {
        // "go," typed on the Russian layout: the comma key types "б" there.
        {"пщб", true, "пщб", 3, "go,", En},
        // Two letters are not enough, even though "j" is an English word.
        {"об", false},
        // The typed beginning is a Russian word ("нежный"), though "yt" is an English one.
        {"неж", false},
        // "yj" is no word.
        {"нож", false},
        // "то," on the Russian layout: a beginning of two letters is looked up as a whole word,
        // and "то" is one, so it is no "nj?" although "nj" is an English word.
        {"то,", false},
        {"go", false},
        {"", false},
    };
    for (const PlanCase& c : cases)
        expectPlan(*replacer, replacer->planWordWithTrailingSymbol(c.word), c);
}

// A word of the layout it was typed on, next to punctuation whose key types a letter on the
// other layout, is kept: "he," is no "руб" although "руб" begins "рубль", and "\"he" no "Эру".
TEST_F(AutoReplacerTest, CorrectWordWithinPunctuationIsKept)
{
    auto replacer = makeReplacer();
    EXPECT_FALSE(replacer->planBoundaryWord("\"he"));
    EXPECT_FALSE(replacer->planWordReplacement("\"he"));
    EXPECT_FALSE(replacer->planBoundaryWord("he,"));
    EXPECT_FALSE(replacer->lastConversionUnknown());
    EXPECT_FALSE(replacer->planWordWithTrailingSymbol("he,"));
    EXPECT_FALSE(replacer->planWordReplacement("he,"));
    EXPECT_FALSE(replacer->plannedReplacement().has_value());
    // Letters that are no word before the same key still go to the other layout.
    expectPlan(*replacer, replacer->planBoundaryWord("he,km"),
               {"he,km", true, "he,km", 5, "рубль", Ru});
}

// Latin letters that are no English word begin commands, handles and abbreviations ("dpkg",
// "pthreads", "RTC") as often as Russian typed on the English layout: their beginning decides
// only when it says more than that.
TEST_F(AutoReplacerTest, LatinBeginningsDecideOnlyOnClearSigns)
{
    auto replacer = makeReplacer();
    const PlanCase beginnings[] = {
        // Three letters that make a whole Russian word go at once...
        {"ghb", true, "ghb", 3, "при", Ru},
        {"vbh", true, "vbh", 3, "мир", Ru},
        // ...three that only begin one wait for the fourth.
        {"lj,", false},
        {"lj,h", true, "lj,h", 4, "добр", Ru},
        {"ghbd", true, "ghbd", 4, "прив", Ru},
        // Letters ending in the beginning of an English word read as a compound ("p" +
        // "thread"), whatever the Russian conversion begins ("зерк").
        {"pthr", false},
        // Capitals are an abbreviation until the word ends.
        {"GHB", false},
        {"GHBD", false},
        // Cyrillic letters still decide from the third.
        {"руд", true, "руд", 3, "hel", En},
    };
    for (const PlanCase& c : beginnings) {
        expectPlan(*replacer, replacer->planBoundaryWord(c.word), c);
        // Not decided is not given up: the rest of the word is still watched.
        EXPECT_FALSE(replacer->lastConversionUnknown()) << c.word;
    }

    const PlanCase ends[] = {
        {"GHBDTN", true, "GHBDTN ", 7, "ПРИВЕТ ", Ru},
        {"pthreads", false},
    };
    for (const PlanCase& c : ends)
        expectPlan(*replacer, replacer->planWordReplacement(c.word), c);
}

// After an opening bracket, a double quote, "<" or "@" comes a command, a handle or markup as
// often as a word: its beginning decides nothing, the whole word does at the space, by its
// letters, with the punctuation around them converted along.
TEST_F(AutoReplacerTest, WordAfterAnOpeningSignIsDecidedAtItsEnd)
{
    auto replacer = makeReplacer();
    for (const char* beginning : {"(ghb", "\"ghb", "<ghb", "@ghb", "[ghb", "{ghb"}) {
        EXPECT_FALSE(replacer->planBoundaryWord(beginning)) << beginning;
        EXPECT_FALSE(replacer->lastConversionUnknown()) << beginning;
    }
    const std::vector<PlanCase> cases = {
        // "(пример)" is no word of these dictionaries: the command stays.
        {"(ghbvth)", false},
        {"\"ghbvth", false},
        // "(привет)," typed on the English layout: its comma key types "?" there.
        {"(ghbdtn)?", true, "(ghbdtn)? ", 10, "(привет), ", Ru},
        {"(ljv", true, "(ljv ", 5, "(дом ", Ru},
        // A single Latin letter is an English word whatever was meant.
        {"(о)", false},
    };
    for (const PlanCase& c : cases)
        expectPlan(*replacer, replacer->planWordReplacement(c.word), c);
}

// Abbreviations are no words in small letters ("ljv" is "дом" on the other layout), but typed
// in capitals they stand, from their first letters on.
TEST_F(AutoReplacerTest, AbbreviationTypedInCapitalsIsKept)
{
    writeBytes(m_work.filePath(QStringLiteral("Dictionaries/en-caps.txt")), "ljv\nljvs\n");
    auto replacer = makeReplacer();
    EXPECT_FALSE(replacer->planWordReplacement("LJV"));
    EXPECT_FALSE(replacer->planBoundaryWord("LJV"));
    EXPECT_FALSE(replacer->planBoundaryWord("LJVs"));
    EXPECT_FALSE(replacer->planWordReplacement("LJV."));
    expectPlan(*replacer, replacer->planWordReplacement("ljv"),
               {"ljv", true, "ljv ", 4, "дом ", Ru});
    expectPlan(*replacer, replacer->planBoundaryWord("Ljv"), {"Ljv", true, "Ljv", 3, "Дом", Ru});
}

TEST_F(AutoReplacerTest, OppositeLayoutConvertsWithoutTheDictionaries)
{
    auto replacer = makeReplacer();
    expectPlan(*replacer, replacer->planOppositeLayout("ghbdtnrfr", Ru),
               {"ghbdtnrfr", true, "ghbdtnrfr", 9, "приветкак", Ru});
    expectPlan(*replacer, replacer->planOppositeLayout("руддщ", En),
               {"руддщ", true, "руддщ", 5, "hello", En});
    // A conversion with anything but letters plans nothing and drops the plan.
    EXPECT_FALSE(replacer->planOppositeLayout("ghb1", Ru));
    EXPECT_FALSE(replacer->plannedReplacement().has_value());
    EXPECT_FALSE(replacer->planOppositeLayout("", Ru));
}

TEST_F(AutoReplacerTest, StickyShiftAndSentenceCapitalOfThePlan)
{
    auto replacer = makeReplacer();
    const std::vector<TypedChar> typed = {{U'G', En, true}, {U'H', En, true}, {U'b', En, false}};
    ASSERT_TRUE(replacer->planBoundaryWord("GHb"));
    EXPECT_EQ(replacer->plannedReplacementText(), "ПРи");
    replacer->applyStickyShiftFixToPlan(typed);
    EXPECT_EQ(replacer->plannedReplacementText(), "При");

    // Not a sticky Shift: three capitals.
    const std::vector<TypedChar> capitals = {{U'G', En, true}, {U'H', En, true}, {U'B', En, true}};
    ASSERT_TRUE(replacer->planWordReplacement("GHB"));
    replacer->applyStickyShiftFixToPlan(capitals);
    EXPECT_EQ(replacer->plannedReplacementText(), "ПРИ ");

    ASSERT_TRUE(replacer->planBoundaryWord("ghb"));
    replacer->capitalizePlannedReplacement();
    EXPECT_EQ(replacer->plannedReplacementText(), "При");
    replacer->capitalizePlannedReplacement();
    EXPECT_EQ(replacer->plannedReplacementText(), "При");

    // Without a plan both do nothing.
    replacer->clearPlannedReplacement();
    replacer->applyStickyShiftFixToPlan(typed);
    replacer->capitalizePlannedReplacement();
    EXPECT_FALSE(replacer->plannedReplacement().has_value());
}

TEST_F(AutoReplacerTest, PredicatesAboutTheOtherLayout)
{
    auto replacer = makeReplacer();
    struct Case
    {
        const char* text;
        bool known;
        bool endsWithBoundaryKnown;
        bool russian;
    };
    const Case cases[] = {
        {"ghb", true, false, true},
        // The comma key types "б" on the Russian layout: "доб" begins "добро".
        {"lj,", true, true, true},
        {"руд", true, false, false},
        {"руддщ", true, false, false},
        {"xqz", false, false, false},
        {"ghb1", false, false, false},
        {"", false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(replacer->isConvertedWordKnown(c.text), c.known) << c.text;
        EXPECT_EQ(replacer->checkWordEndingWithBoundary(c.text), c.endsWithBoundaryKnown) << c.text;
        EXPECT_EQ(replacer->isConvertedWordRussian(c.text), c.russian) << c.text;
    }
}

TEST_F(AutoReplacerTest, WithoutDictionariesOnlySymbolTriggersPlan)
{
    auto replacer = makeReplacer(false);
    EXPECT_FALSE(replacer->isShortWordTableLoaded());
    EXPECT_FALSE(replacer->planWordReplacement("ghbdtn"));
    EXPECT_FALSE(replacer->planWordReplacement("ds"));
    EXPECT_FALSE(replacer->planBoundaryWord("ghb"));
    EXPECT_FALSE(replacer->planWordWithTrailingSymbol("пщб"));
    EXPECT_FALSE(replacer->decisionCache().contains("ghb"));
    EXPECT_FALSE(replacer->shortWordDecision("ds").has_value());
    EXPECT_TRUE(replacer->planSymbolReplacement("зз", {{"зз", "ok"}}, true, En));
    // Without dictionaries a conversion of letters counts as known from two letters on.
    EXPECT_TRUE(replacer->isConvertedWordKnown("ghb"));
    EXPECT_FALSE(replacer->isConvertedWordKnown("g"));
    EXPECT_FALSE(replacer->isConvertedWordRussian("ghb"));

    // The first reload after the dictionaries are loaded builds the table.
    m_manager->load();
    replacer->handleDictionariesReload();
    ASSERT_TRUE(replacer->waitForShortWordTable(10s));
    EXPECT_TRUE(replacer->planWordReplacement("ghbdtn"));
}

TEST_F(AutoReplacerTest, CacheKeepsTheTwoHundredMostRecentAnalyses)
{
    auto replacer = makeReplacer();
    std::vector<std::string> words;
    for (char a = 'a'; a <= 'z' && words.size() < 201; ++a)
        for (char b = 'a'; b <= 'z' && words.size() < 201; ++b)
            words.push_back(std::string("xq") + a + b);
    for (const std::string& word : words)
        EXPECT_FALSE(replacer->planBoundaryWord(word));
    EXPECT_EQ(replacer->decisionCache().size(), 200u);
    EXPECT_FALSE(replacer->decisionCache().contains(words.front()));
    EXPECT_TRUE(replacer->decisionCache().contains(words[1]));
    EXPECT_TRUE(replacer->decisionCache().contains(words.back()));
}

TEST_F(AutoReplacerTest, ExecutionHandsThePlanToTheExecutor)
{
    auto replacer = makeReplacer();
    connectExecutor(*replacer);

    // The space was withheld, so one character less is erased.
    ASSERT_TRUE(replacer->planWordReplacement("ghbdtn"));
    Outcome outcome;
    replacer->executePlannedReplacement(-1, recordInto(outcome));
    ASSERT_EQ(m_submissions.size(), 1u);
    EXPECT_EQ(m_submissions[0].eraseCount, 6u);
    EXPECT_EQ(m_submissions[0].text, "привет ");
    EXPECT_EQ(m_submissions[0].layout, Ru);
    EXPECT_EQ(m_submissions[0].caretBack, 0u);
    EXPECT_TRUE(outcome.called);
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.typedText, "ghbdtn ");
    EXPECT_EQ(outcome.replacement, "привет ");
    EXPECT_FALSE(replacer->plannedReplacement().has_value());

    // The caret marker's offset goes along; the erase never goes below zero.
    ASSERT_TRUE(replacer->planSymbolReplacement("зз", {{"зз", "Здравствуйте, |!"}}, true, En));
    replacer->executePlannedReplacement(-10, {});
    ASSERT_EQ(m_submissions.size(), 2u);
    EXPECT_EQ(m_submissions[1].eraseCount, 0u);
    EXPECT_EQ(m_submissions[1].caretBack, 1u);
}

TEST_F(AutoReplacerTest, ExecutionFailsWithoutAPlanOrAnExecutor)
{
    auto replacer = makeReplacer();
    Outcome outcome;
    replacer->executePlannedReplacement(0, recordInto(outcome));
    EXPECT_TRUE(outcome.called);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.typedText, "");

    // No executor was ever set: the plan is dropped.
    ASSERT_TRUE(replacer->planWordReplacement("ghbdtn"));
    outcome = {};
    replacer->executePlannedReplacement(0, recordInto(outcome));
    EXPECT_TRUE(outcome.called);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.replacement, "");
    EXPECT_FALSE(replacer->plannedReplacement().has_value());

    // The executor went away after it was set.
    connectExecutor(*replacer);
    m_executor.reset();
    ASSERT_TRUE(replacer->planWordReplacement("ghbdtn"));
    outcome = {};
    replacer->executePlannedReplacement(0, recordInto(outcome));
    EXPECT_TRUE(outcome.called);
    EXPECT_FALSE(outcome.ok);
    EXPECT_TRUE(m_submissions.empty());

    // Planning still works afterwards: nothing is left marked as executing.
    EXPECT_TRUE(replacer->planWordReplacement("ghbdtn"));
}

TEST_F(AutoReplacerTest, NoWordIsPlannedWhileAReplacementRuns)
{
    auto replacer = makeReplacer();
    connectExecutor(*replacer, false);
    ASSERT_TRUE(replacer->planWordReplacement("ghbdtn"));
    Outcome outcome;
    replacer->executePlannedReplacement(0, recordInto(outcome));
    ASSERT_EQ(m_submissions.size(), 1u);
    EXPECT_FALSE(outcome.called);

    EXPECT_FALSE(replacer->planBoundaryWord("ghb"));
    EXPECT_FALSE(replacer->planWordReplacement("ghbdtn"));
    EXPECT_FALSE(replacer->planWordWithTrailingSymbol("пщб"));
    EXPECT_FALSE(replacer->planOppositeLayout("ghb", Ru));
    // Symbol triggers do not look at the running replacement.
    EXPECT_TRUE(replacer->planSymbolReplacement("зз", {{"зз", "ok"}}, true, En));

    // The executor refused (busy): the outcome carries the plan's texts, the plan is gone.
    m_submissions[0].done(false);
    EXPECT_TRUE(outcome.called);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.typedText, "ghbdtn ");
    EXPECT_EQ(outcome.replacement, "привет ");
    EXPECT_FALSE(replacer->plannedReplacement().has_value());
    EXPECT_TRUE(replacer->planBoundaryWord("ghb"));

    // reset() ends an execution whose completion never came.
    replacer->executePlannedReplacement(0, {});
    EXPECT_FALSE(replacer->planBoundaryWord("ghb"));
    replacer->reset();
    EXPECT_TRUE(replacer->planBoundaryWord("ghb"));
}

TEST_F(AutoReplacerTest, ReloadsFromSeveralThreadsWhilePlanning)
{
    auto replacer = makeReplacer();
    std::atomic<bool> stop{false};
    std::thread planner([&] {
        while (!stop) {
            replacer->planWordReplacement("ds");
            replacer->planBoundaryWord("ghbd");
            replacer->planWordReplacement("ljv");
        }
    });
    std::thread first([&] {
        for (int i = 0; i < 20; ++i)
            replacer->handleDictionariesReload();
    });
    std::thread second([&] {
        for (int i = 0; i < 20; ++i)
            replacer->handleDictionariesReload();
    });
    first.join();
    second.join();
    stop = true;
    planner.join();

    ASSERT_TRUE(replacer->waitForShortWordTable(10s));
    EXPECT_EQ(replacer->shortWordDecision("ds"), (ShortWordDecision{Ru, "вы", true}));
    expectPlan(*replacer, replacer->planWordReplacement("ghbdtn"),
               {"ghbdtn", true, "ghbdtn ", 7, "привет ", Ru});
}
