// Detection quality over real words: a sample of the Hunspell word lists the shipped
// dictionaries are built from, typed correctly and typed on the other layout, each word fed
// key by key as the coordinator does (word beginnings from the first key, then the word at the
// space). Reports precision and recall of the conversion decision and fails on every correctly
// typed word that gets converted.
#include "DictionaryTestSupport.h"
#include "app/Utf8.h"
#include "dictionary/AutoReplacer.h"
#include "dictionary/DictionaryManager.h"
#include "dictionary/PathText.h"
#include "dictionary/WordBoundary.h"
#include "input/LayoutMaps.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>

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
            GTEST_SKIP() << "the built dictionaries are missing (no Hunspell dictionaries?)";
        for (const char* name : {"/en_US.dic", "/ru_RU.dic"}) {
            if (!std::ifstream(hunspellDir() + name))
                GTEST_SKIP() << "no Hunspell word list " << hunspellDir() << name;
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
                    // Only a typed form that is itself a word, or a word followed by
                    // punctuation ("if[" for "шах"), may stay.
                    const std::string before = splitTrailingBoundary(mistyped).word;
                    const bool wordBeforePunctuation =
                        before != mistyped && !before.empty() &&
                        manager.classifyWord(before, false) != DictionaryMatch::NotFound;
                    if (manager.classifyWord(mistyped, false) == DictionaryMatch::NotFound &&
                        !wordBeforePunctuation)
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
