// Detection quality over real words:
//   - a sample of the Hunspell word lists the shipped dictionaries are built from, typed
//     correctly and typed on the other layout, each word fed key by key as the coordinator
//     does (word beginnings from the first key, then the word at the space);
//   - running text of the Russian and English Debian documentation (sentences as published,
//     with capitals, punctuation, numbers and Latin names), typed with physical keys through
//     the keyboard hook, the tracker and the coordinator into a simulated editor, once on the
//     right layout and once with every word on the other one.
// Reports precision and recall of the conversion decision, with figures per kind of word.
#include "CoordinatorDesk.h"
#include "DictionaryTestSupport.h"
#include "core/Utf8.h"
#include "dictionary/AutoReplacer.h"
#include "dictionary/DictionaryManager.h"
#include "dictionary/PathText.h"
#include "dictionary/WordBoundary.h"
#include "input/LayoutMaps.h"
#include "support/TestEnvironment.h"
#include "support/TypingCorpus.h"

#include <winsim/desktop.h>

#include <gtest/gtest.h>
#include <hunspell.hxx>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

using namespace tolvin;
using namespace tolvin::test;
using namespace std::chrono_literals;

namespace {

#ifndef TOLVIN_CORPUS_HUNSPELL_DIR
#define TOLVIN_CORPUS_HUNSPELL_DIR ""
#endif

// Words sampled a language (at a fixed stride through the whole list, so the sample is the
// same on every run), and every how many-th of them is typed with a leading capital, as at the
// start of a sentence.
constexpr std::size_t kLongWordsPerLanguage = 1500;
constexpr std::size_t kShortWordsPerLanguage = 300;
constexpr std::size_t kCapitalEvery = 7;

std::string hunspellDir()
{
    const std::string configured = TOLVIN_CORPUS_HUNSPELL_DIR;
    return configured.empty() ? std::string("/usr/share/hunspell") : configured;
}

bool isLowerWord(std::string_view word, KeyboardLayout language)
{
    if (word.empty())
        return false;
    std::size_t index = 0;
    while (index < word.size()) {
        const auto [cp, length] = decodeUtf8CodePointChecked(word, index);
        const bool ok = isRussian(language) ? (cp >= 0x0430 && cp <= 0x044F) || cp == 0x0451
                                            : cp >= U'a' && cp <= U'z';
        if (length == 0 || !ok)
            return false;
        index += length;
    }
    return true;
}

// The stems of a Hunspell .dic file (its first line is the count) in file order, lower-case
// words of one alphabet only, without repeats.
std::vector<std::string> readStems(const std::string& path, KeyboardLayout language)
{
    std::vector<std::string> stems;
    std::set<std::string> seen;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::string stem = line.substr(0, line.find_first_of("/\t \r"));
        if (isLowerWord(stem, language) && seen.insert(stem).second)
            stems.push_back(std::move(stem));
    }
    return stems;
}

// Every n-th word, so that about `count` words are taken evenly from the whole list.
std::vector<std::string> sampleEvenly(const std::vector<std::string>& words, std::size_t count)
{
    std::vector<std::string> sample;
    const std::size_t stride = std::max<std::size_t>(1, words.size() / count);
    for (std::size_t i = 0; i < words.size() && sample.size() < count; i += stride)
        sample.push_back(words[i]);
    return sample;
}

std::string capitalised(const std::string& word)
{
    std::size_t index = 0;
    const char32_t first = decodeUtf8CodePoint(word, index);
    std::string out;
    appendUtf8CodePoint(out, layoutToUpper(first));
    out.append(word, index);
    return out;
}

struct Decision
{
    bool converted = false;
    bool midWord = false;
    // What the document holds after the word: the replacement plus the rest typed in the new
    // layout, or the word as typed.
    std::string result;
};

// Feeds a word key by key the way the coordinator calls the replacer: from the first key the
// beginning of the word (prefix rules from the third letter, the trailing-punctuation rule),
// until a beginning tells that nothing more is to be learnt; then the space key.
Decision decide(AutoReplacer& replacer, const std::string& typed)
{
    const LayoutMaps maps;
    std::string prefix;
    std::size_t index = 0;
    std::size_t letters = 0;
    bool watching = true;
    while (index < typed.size()) {
        appendUtf8CodePoint(prefix, decodeUtf8CodePoint(typed, index));
        ++letters;
        if (!watching)
            continue;
        bool planned = false;
        bool unknown = false;
        if (letters >= 3) {
            planned = replacer.planBoundaryWord(prefix);
            unknown = replacer.lastConversionUnknown();
        }
        if (!planned)
            planned = replacer.planWordWithTrailingSymbol(prefix);
        if (planned) {
            const PlannedReplacement plan = *replacer.plannedReplacement();
            replacer.clearPlannedReplacement();
            const KeyboardLayout typedLayout = otherLayout(plan.targetLayout);
            const std::string rest = maps.convertTextLayout(std::string_view(typed).substr(index),
                                                            typedLayout, plan.targetLayout);
            return {true, true, plan.replacement + rest};
        }
        if (unknown)
            watching = false;
    }
    if (replacer.planWordReplacement(typed)) {
        std::string replacement = *replacer.plannedReplacementText();
        replacer.clearPlannedReplacement();
        if (!replacement.empty() && replacement.back() == ' ')
            replacement.pop_back();
        return {true, false, replacement};
    }
    return {false, false, typed};
}

struct Tally
{
    std::size_t words = 0;
    std::size_t converted = 0;
    std::size_t midWord = 0;
    std::vector<std::string> examples; // the first misses
};

class LayoutDetectionCorpusTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString binDir = programBinDir();
        if (binDir.isEmpty())
            binDir = QStringLiteral(TOLVIN_DICTIONARY_TEST_BIN_DIR);
        if (binDir.isEmpty() || !QFile::exists(binDir + QStringLiteral("/Dictionaries/en.dat")) ||
            !QFile::exists(binDir + QStringLiteral("/Dictionaries/ru.dat")))
            GTEST_FAIL() << "the built dictionaries are missing (no Hunspell dictionaries?)";
        for (const char* name : {"/en_US.dic", "/ru_RU.dic"}) {
            if (!std::ifstream(hunspellDir() + name))
                GTEST_FAIL() << "no Hunspell word list " << hunspellDir() << name;
        }
        m_cwd = std::make_unique<ScopedCurrentDir>(pathFromQString(binDir));
    }

    ScopedAppDataDir m_appData;
    std::unique_ptr<ScopedCurrentDir> m_cwd;
};

} // namespace

TEST_F(LayoutDetectionCorpusTest, PrecisionAndRecallOverRealWords)
{
    DictionaryManager manager;
    manager.load();
    auto replacer = std::make_shared<AutoReplacer>(manager);
    ASSERT_TRUE(replacer->waitForShortWordTable(30s));

    const LayoutMaps maps;
    // Group name -> tally; the key tells language, length class and how the word was typed.
    std::map<std::string, Tally> wrongLayout;
    std::map<std::string, Tally> correct;
    std::vector<std::string> otherText; // converted, but not into the intended word
    std::vector<std::string> falseConversions;
    std::vector<std::string> unexplainedMisses; // missed although the typed form is no word
    // Forms written only in capitals ("RFC", "B"): typed in capitals they stand.
    std::set<std::string> capitalForms;
    for (const char* lang : {"en", "ru"}) {
        const auto path = DictionaryManager::locateCapitalsListFile(lang);
        ASSERT_TRUE(path) << lang;
        std::ifstream in(*path, std::ios::binary);
        for (std::string line; std::getline(in, line);)
            capitalForms.insert(line);
    }

    for (const KeyboardLayout language : {KeyboardLayout::English, KeyboardLayout::Russian}) {
        const std::string code = isRussian(language) ? "ru" : "en";
        const auto stems = readStems(
            hunspellDir() + (isRussian(language) ? "/ru_RU.dic" : "/en_US.dic"), language);
        std::vector<std::string> shortWords;
        std::vector<std::string> longWords;
        for (const std::string& stem : stems) {
            // Only words the shipped dictionary knows as they are: the corpus measures
            // detection, not the dictionary build.
            const DictionaryMatch match = manager.classifyWord(stem, false);
            if (match !=
                (isRussian(language) ? DictionaryMatch::Russian : DictionaryMatch::English))
                continue;
            (utf8Length(stem) <= 3 ? shortWords : longWords).push_back(stem);
        }
        ASSERT_GT(shortWords.size(), 100u) << code;
        ASSERT_GT(longWords.size(), 1000u) << code;

        for (const bool isShort : {true, false}) {
            const auto sample =
                sampleEvenly(isShort ? shortWords : longWords,
                             isShort ? kShortWordsPerLanguage : kLongWordsPerLanguage);
            const std::string group = code + (isShort ? " short" : " long");
            for (std::size_t i = 0; i < sample.size(); ++i) {
                const std::string word =
                    i % kCapitalEvery == 0 ? capitalised(sample[i]) : sample[i];

                const Decision asTyped = decide(*replacer, word);
                Tally& right = correct[group];
                ++right.words;
                if (asTyped.converted) {
                    ++right.converted;
                    right.midWord += asTyped.midWord;
                    falseConversions.push_back(word + " -> " + asTyped.result);
                }

                const std::string mistyped =
                    maps.convertTextLayout(word, language, otherLayout(language));
                const Decision fixed = decide(*replacer, mistyped);
                Tally& wrong = wrongLayout[group];
                ++wrong.words;
                if (fixed.converted) {
                    ++wrong.converted;
                    wrong.midWord += fixed.midWord;
                    if (fixed.result != word)
                        otherText.push_back(mistyped + " -> " + fixed.result + " (meant " + word +
                                            ")");
                } else {
                    if (wrong.examples.size() < 40)
                        wrong.examples.push_back(mistyped + " (" + word + ")");
                    // Only a typed form that is itself a word, a word (beginning) after a quote
                    // or before punctuation ("if[" for "шах", "'ne" for "эту"), or a form
                    // written in capitals ("B" for "И"), may stay.
                    std::string before = splitTrailingBoundary(mistyped).word;
                    while (!before.empty() && (before.front() == '"' || before.front() == '\''))
                        before.erase(0, 1);
                    const bool wordBeforePunctuation =
                        before != mistyped && !before.empty() &&
                        manager.classifyWord(before, before.size() >= 3) !=
                            DictionaryMatch::NotFound;
                    const bool capitalForm = isLayoutCapital(firstCodePoint(mistyped)) &&
                                             capitalForms.contains(toLowerUtf8(mistyped));
                    if (manager.classifyWord(mistyped, false) == DictionaryMatch::NotFound &&
                        !wordBeforePunctuation && !capitalForm)
                        unexplainedMisses.push_back(mistyped + " (" + word + ")");
                }
            }
        }
    }

    std::size_t wrongWords = 0;
    std::size_t truePositives = 0;
    std::size_t correctWords = 0;
    std::size_t falsePositives = 0;
    for (const auto& [group, tally] : wrongLayout) {
        wrongWords += tally.words;
        truePositives += tally.converted;
        std::printf("[LayoutDetectionCorpus] typed=wrong_layout group=\"%s\" words=%zu "
                    "converted=%zu midWord=%zu recall=%.4f\n",
                    group.c_str(), tally.words, tally.converted, tally.midWord,
                    static_cast<double>(tally.converted) / static_cast<double>(tally.words));
        std::string misses;
        for (const std::string& example : tally.examples)
            misses += " " + example;
        std::printf("[LayoutDetectionCorpus] group=\"%s\" missed (first %zu):%s\n", group.c_str(),
                    tally.examples.size(), misses.c_str());
    }
    for (const auto& [group, tally] : correct) {
        correctWords += tally.words;
        falsePositives += tally.converted;
        std::printf(
            "[LayoutDetectionCorpus] typed=correctly group=\"%s\" words=%zu converted=%zu\n",
            group.c_str(), tally.words, tally.converted);
    }
    const double precision = truePositives + falsePositives == 0
                                 ? 1.0
                                 : static_cast<double>(truePositives) /
                                       static_cast<double>(truePositives + falsePositives);
    const double recall = static_cast<double>(truePositives) / static_cast<double>(wrongWords);
    std::printf("[LayoutDetectionCorpus] wrongLayoutWords=%zu correctWords=%zu converted=%zu "
                "falseConversions=%zu otherText=%zu precision=%.4f recall=%.4f\n",
                wrongWords, correctWords, truePositives, falsePositives, otherText.size(),
                precision, recall);
    for (const std::string& conversion : falseConversions)
        std::printf("[LayoutDetectionCorpus] correctly typed word converted: %s\n",
                    conversion.c_str());
    for (const std::string& conversion : otherText)
        std::printf("[LayoutDetectionCorpus] converted into another text: %s\n",
                    conversion.c_str());
    for (const std::string& miss : unexplainedMisses)
        std::printf("[LayoutDetectionCorpus] missed although no word as typed: %s\n", miss.c_str());
    std::fflush(stdout);

    // Correctly typed dictionary words are never converted; a word typed on the other layout is
    // converted into itself, and left alone only when its typed form is a word too.
    EXPECT_TRUE(falseConversions.empty()) << falseConversions.size() << " correct words converted";
    EXPECT_TRUE(otherText.empty()) << otherText.size() << " words converted into another text";
    EXPECT_TRUE(unexplainedMisses.empty()) << unexplainedMisses.size() << " unexplained misses";
}

// ---------------------------------------------------------------------------------------------
// Running text through the coordinator

namespace {

#ifndef TOLVIN_WORDFREQ_TEXT_RU_FOR_TEST
#define TOLVIN_WORDFREQ_TEXT_RU_FOR_TEST ""
#define TOLVIN_WORDFREQ_TEXT_EN_FOR_TEST ""
#endif

// Words of running text typed a language, taken evenly from the whole documentation text.
constexpr std::size_t kRunningTextWords = 22000;

bool hasLetterOf(std::string_view text, bool cyrillic)
{
    std::size_t index = 0;
    while (index < text.size()) {
        const char32_t cp = decodeUtf8CodePoint(text, index);
        if (cyrillic ? isCyrillicCodePoint(cp) : isAsciiLetter(cp))
            return true;
    }
    return false;
}

std::size_t letterCount(std::string_view text)
{
    std::size_t count = 0;
    std::size_t index = 0;
    while (index < text.size()) {
        const char32_t cp = decodeUtf8CodePoint(text, index);
        count += isAsciiLetter(cp) || isCyrillicCodePoint(cp);
    }
    return count;
}

// One word of the text: what it is, the layout it belongs to and the keys that type it there
// (US key characters, shifted ones included).
struct TextWord
{
    std::string text;
    KeyboardLayout layout = KeyboardLayout::English;
    std::string keys;
    bool counted = false; // has letters
    bool known = false;   // Hunspell knows it (without the punctuation around it)
};

// The paragraphs of a documentation text that can be typed on the two layouts, taken evenly
// so that they hold about `words` counted words.
std::vector<std::vector<TextWord>> typeableParagraphs(const std::string& path,
                                                      KeyboardLayout language, std::size_t words,
                                                      Hunspell& english, Hunspell& russian)
{
    const LayoutMaps maps;
    std::vector<std::vector<TextWord>> all;
    std::size_t total = 0;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<TextWord> paragraph;
        bool typeable = true;
        for (const std::string& token : splitSpaces(asTyped(line))) {
            const std::optional<CorpusWord> keys = typeableWord(token, language, maps);
            if (!keys) {
                typeable = false;
                break;
            }
            TextWord word;
            word.text = token;
            word.layout = keys->layout;
            word.keys = keys->keys;
            const bool cyrillic = hasLetterOf(token, true);
            word.counted = cyrillic || hasLetterOf(token, false);
            std::string core = splitTrailingBoundary(token).word;
            while (!core.empty() && isWordBoundaryChar(firstCodePoint(core)))
                core.erase(0, 1);
            word.known = !core.empty() && (cyrillic ? russian : english).spell(core);
            paragraph.push_back(std::move(word));
        }
        if (!typeable || paragraph.empty())
            continue;
        for (const TextWord& word : paragraph)
            total += word.counted;
        all.push_back(std::move(paragraph));
    }
    std::vector<std::vector<TextWord>> sample;
    std::size_t taken = 0;
    const double stride =
        total > words ? static_cast<double>(total) / static_cast<double>(words) : 1.0;
    double next = 0;
    std::size_t seen = 0;
    for (auto& paragraph : all) {
        std::size_t counted = 0;
        for (const TextWord& word : paragraph)
            counted += word.counted;
        if (static_cast<double>(seen) >= next) {
            taken += counted;
            sample.push_back(std::move(paragraph));
            next += stride * static_cast<double>(counted);
        }
        seen += counted;
    }
    (void)taken;
    return sample;
}

// The kinds of word the figures are given for.
std::vector<std::string> categoriesOf(const TextWord& word, KeyboardLayout language)
{
    std::vector<std::string> out = {"all", word.known ? "Hunspell words" : "no Hunspell words"};
    if (word.known)
        out.push_back(letterCount(word.text) < 3 ? "Hunspell words, 1-2 letters"
                                                 : "Hunspell words, 3+ letters");
    const std::size_t letters = letterCount(word.text);
    out.push_back(letters < 3 ? "short (1-2 letters)" : "3+ letters");
    std::size_t index = 0;
    bool capital = false;
    while (index < word.text.size())
        capital = isLayoutCapital(decodeUtf8CodePoint(word.text, index)) || capital;
    if (capital)
        out.push_back("capitals");
    const char32_t first = firstCodePoint(word.text);
    const char32_t last = lastCodePoint(word.text);
    const auto isWordChar = [](char32_t cp) {
        return isAsciiLetter(cp) || isCyrillicCodePoint(cp) || isAsciiDigit(cp);
    };
    if (!isWordChar(first) || !isWordChar(last))
        out.push_back("punctuation attached");
    const std::string inner = splitTrailingBoundary(word.text).word;
    if (inner.find('-') != std::string::npos && inner.front() != '-' && inner.back() != '-')
        out.push_back("hyphenated");
    if (std::any_of(word.text.begin(), word.text.end(),
                    [](char c) { return c >= '0' && c <= '9'; }))
        out.push_back("digits");
    if (isRussian(language) && word.layout == KeyboardLayout::English)
        out.push_back("Latin inside Russian text");
    return out;
}

struct TextTally
{
    std::size_t words = 0;
    std::size_t changed = 0; // correct pass: converted; wrong pass: restored
};

struct PassResult
{
    std::map<std::string, TextTally> categories;
    std::vector<std::string> examples;
    std::size_t misaligned = 0;
};

} // namespace

class LayoutDetectionRunningTextTest : public LayoutDetectionCorpusTest
{
protected:
    void SetUp() override
    {
        LayoutDetectionCorpusTest::SetUp();
        if (IsSkipped())
            return;
        desk = std::make_unique<test::CoordinatorDesk>();
        ASSERT_TRUE(desk->start());
        // No symbol triggers: "ab" or "->" in the text would be replaced on purpose.
        desk->coordinator->setSymbolReplacements({});
    }
    void TearDown() override
    {
        if (desk)
            desk->stop();
    }

    // Types the paragraphs word by word, each on its own layout (or the other one), and reads
    // back what the editor holds for each word.
    PassResult typeText(const std::vector<std::vector<TextWord>>& paragraphs,
                        KeyboardLayout language, bool wrongLayout)
    {
        PassResult result;
        for (const auto& paragraph : paragraphs) {
            desk->clearEditor();
            for (const TextWord& word : paragraph) {
                // A pause as between words, so that no retype window of an earlier replacement
                // is still open; then the layout the user believes is on.
                winsim::advanceClock(300);
                const KeyboardLayout layout =
                    wrongLayout && word.counted ? otherLayout(word.layout) : word.layout;
                desk->setLayout(layout);
                desk->typeKeys(word.keys + " ");
            }
            const std::vector<std::string> typed = splitSpaces(desk->editorText());
            const bool aligned = typed.size() == paragraph.size();
            result.misaligned += !aligned;
            for (std::size_t i = 0; i < paragraph.size(); ++i) {
                const TextWord& word = paragraph[i];
                if (!word.counted)
                    continue;
                const std::string got = aligned ? typed[i] : std::string("?");
                const bool changed = wrongLayout ? got == word.text : got != word.text;
                for (const std::string& category : categoriesOf(word, language)) {
                    TextTally& tally = result.categories[category];
                    ++tally.words;
                    tally.changed += changed;
                }
                const bool bad = wrongLayout ? !changed : changed;
                // Every word the correct pass converted is listed; only the first misses.
                if (bad && (!wrongLayout || result.examples.size() < 60)) {
                    const std::string shown =
                        wrongLayout ? LayoutMaps{}.convertTextLayout(word.text, word.layout,
                                                                     otherLayout(word.layout))
                                    : word.text;
                    result.examples.push_back(shown + " -> " + got +
                                              (wrongLayout ? " (meant " + word.text + ")" : ""));
                }
            }
        }
        return result;
    }

    // Types about 22,000 words of the language's documentation text, correctly or each word
    // on the other layout, prints the figures per kind of word and checks the goals.
    void runLanguage(KeyboardLayout language, const std::string& path, bool wrongLayout)
    {
        const std::string code = isRussian(language) ? "ru" : "en";
        if (path.empty() || !std::ifstream(path))
            GTEST_FAIL() << "no documentation text " << path;
        const std::string dir = hunspellDir();
        Hunspell english((dir + "/en_US.aff").c_str(), (dir + "/en_US.dic").c_str());
        Hunspell russian((dir + "/ru_RU.aff").c_str(), (dir + "/ru_RU.dic").c_str());
        const auto paragraphs =
            typeableParagraphs(path, language, kRunningTextWords, english, russian);
        const PassResult result = typeText(paragraphs, language, wrongLayout);

        const char* pass = wrongLayout ? "wrong_layout" : "correctly";
        for (const auto& [category, tally] : result.categories)
            std::printf("[LayoutDetectionRunningText] lang=%s typed=%s category=\"%s\" "
                        "words=%zu %s=%zu share=%.4f%%\n",
                        code.c_str(), pass, category.c_str(), tally.words,
                        wrongLayout ? "restored" : "converted", tally.changed,
                        100.0 * static_cast<double>(tally.changed) /
                            static_cast<double>(std::max<std::size_t>(1, tally.words)));
        for (const std::string& example : result.examples)
            std::printf("[LayoutDetectionRunningText] lang=%s typed=%s %s: %s\n", code.c_str(),
                        pass, wrongLayout ? "not restored" : "converted", example.c_str());
        std::fflush(stdout);

        EXPECT_GE(result.categories.at("all").words, 20000u);
        EXPECT_EQ(result.misaligned, 0u);
        if (!wrongLayout) {
            // At most 0.05% of the words converted: of the words of the language (Hunspell
            // knows them), and of all words, names, commands and codes included.
            for (const char* category : {"Hunspell words", "all"}) {
                const TextTally tally = result.categories.at(category);
                EXPECT_LE(tally.changed * 2000, tally.words)
                    << category << ": " << tally.changed << " of " << tally.words;
            }
            return;
        }
        // Of all words typed on the wrong layout, at least 95% of those of three letters or
        // more and 92% of all restored.
        const TextTally all = result.categories.at("all");
        const TextTally longer = result.categories.at("3+ letters");
        EXPECT_GE(longer.changed * 100, longer.words * 95)
            << longer.changed << " of " << longer.words;
        EXPECT_GE(all.changed * 100, all.words * 92) << all.changed << " of " << all.words;
    }

    std::unique_ptr<test::CoordinatorDesk> desk;
};

TEST_F(LayoutDetectionRunningTextTest, RussianTextTypedCorrectly)
{
    runLanguage(KeyboardLayout::Russian, TOLVIN_WORDFREQ_TEXT_RU_FOR_TEST, false);
}

TEST_F(LayoutDetectionRunningTextTest, RussianTextTypedOnTheWrongLayout)
{
    runLanguage(KeyboardLayout::Russian, TOLVIN_WORDFREQ_TEXT_RU_FOR_TEST, true);
}

TEST_F(LayoutDetectionRunningTextTest, EnglishTextTypedCorrectly)
{
    runLanguage(KeyboardLayout::English, TOLVIN_WORDFREQ_TEXT_EN_FOR_TEST, false);
}

TEST_F(LayoutDetectionRunningTextTest, EnglishTextTypedOnTheWrongLayout)
{
    runLanguage(KeyboardLayout::English, TOLVIN_WORDFREQ_TEXT_EN_FOR_TEST, true);
}
