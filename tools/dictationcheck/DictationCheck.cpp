// Measures dictation on real Russian text: takes the sentences of running text (the Russian
// documentation the build reads, tools/wordfreq), turns each into what a recognizer gives for it
// when the sentence is dictated (lower case, every mark spoken as its command, numbers as
// words), runs the post-processor with the options and command table that dictation reads from
// a fresh settings store and the shipped English dictionary, and counts how many sentences come
// back exactly as written and, for the others, the kind of the first difference.
//
// Usage: tolvin_dictation_check --text RU-TEXT.txt --dictionaries DIR [--limit N]
//                               [--examples K] [--out REPORT.txt] [--dump SENTENCES.tsv]
#include "core/Utf8.h"
#include "speech/dictation/DictationSettings.h"
#include "speech/post/TextPostProcessor.h"

#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using tolvin::decodeUtf8CodePoint;

bool isCyrillic(char32_t cp)
{
    return cp >= 0x0400 && cp <= 0x04FF;
}

bool isUpperCyrillic(char32_t cp)
{
    return (cp >= 0x0410 && cp <= 0x042F) || cp == 0x0401;
}

std::vector<char32_t> codePoints(std::string_view text)
{
    std::vector<char32_t> out;
    std::size_t i = 0;
    while (i < text.size())
        out.push_back(decodeUtf8CodePoint(text, i));
    return out;
}

std::string utf8(const std::vector<char32_t>& cps)
{
    std::string out;
    for (char32_t cp : cps)
        tolvin::appendUtf8CodePoint(out, cp);
    return out;
}

char32_t lower(char32_t cp)
{
    if (isUpperCyrillic(cp))
        return cp == 0x0401 ? 0x0451 : cp + 32;
    if (cp >= U'A' && cp <= U'Z')
        return cp + 32;
    return cp;
}

// Russian cardinal numbers in the nominative, as a recognizer writes them.
std::string numberWords(long value)
{
    static const char* units[] = {"ноль",        "один",       "два",          "три",
                                  "четыре",      "пять",       "шесть",        "семь",
                                  "восемь",      "девять",     "десять",       "одиннадцать",
                                  "двенадцать",  "тринадцать", "четырнадцать", "пятнадцать",
                                  "шестнадцать", "семнадцать", "восемнадцать", "девятнадцать"};
    static const char* tens[] = {
        "",          "",           "двадцать",  "тридцать",    "сорок",
        "пятьдесят", "шестьдесят", "семьдесят", "восемьдесят", "девяносто"};
    static const char* hundreds[] = {"",        "сто",      "двести",  "триста",    "четыреста",
                                     "пятьсот", "шестьсот", "семьсот", "восемьсот", "девятьсот"};
    if (value == 0)
        return units[0];
    std::vector<std::string> words;
    auto below1000 = [&](long v, bool feminine) {
        if (v >= 100)
            words.push_back(hundreds[v / 100]);
        v %= 100;
        if (v >= 20) {
            words.push_back(tens[v / 10]);
            v %= 10;
        }
        if (v > 0)
            words.push_back(feminine && v == 1 ? "одна" : feminine && v == 2 ? "две" : units[v]);
    };
    if (value >= 1000) {
        const long thousands = value / 1000;
        below1000(thousands, true);
        const long last = thousands % 10;
        const long lastTwo = thousands % 100;
        words.push_back(lastTwo >= 11 && lastTwo <= 14 ? "тысяч"
                        : last == 1                    ? "тысяча"
                        : last >= 2 && last <= 4       ? "тысячи"
                                                       : "тысяч");
    }
    below1000(value % 1000, false);
    std::string out;
    for (const auto& w : words)
        out += (out.empty() ? "" : " ") + w;
    return out;
}

const char* spokenMark(char32_t mark)
{
    switch (mark) {
    case U',': return "запятая";
    case U'.': return "точка";
    case U'?': return "вопросительный знак";
    case U'!': return "восклицательный знак";
    case U':': return "двоеточие";
    case U';': return "точка с запятой";
    default: return nullptr;
    }
}

// The sentences of one paragraph: a ".", "!" or "?" followed by a space and a capital ends one.
std::vector<std::string> sentencesOf(const std::string& paragraph)
{
    std::vector<std::string> out;
    const std::vector<char32_t> cps = codePoints(paragraph);
    std::vector<char32_t> current;
    for (std::size_t i = 0; i < cps.size(); ++i) {
        const char32_t cp = cps[i];
        if (cp == U' ' && !current.empty() && current.back() == U' ')
            continue; // one space between words
        current.push_back(cp);
        const bool end = cp == U'.' || cp == U'!' || cp == U'?';
        if (end && (i + 1 == cps.size() ||
                    (cps[i + 1] == U' ' && i + 2 < cps.size() && isUpperCyrillic(cps[i + 2])))) {
            out.push_back(utf8(current));
            current.clear();
            ++i; // the space
        }
    }
    return out;
}

// What a recognizer writes for a dictated sentence, or nothing when the sentence holds what
// cannot be dictated plainly (Latin words, brackets, quotes, dotted numbers, symbols).
std::optional<std::string> spokenForm(const std::string& sentence)
{
    const std::vector<char32_t> cps = codePoints(sentence);
    if (cps.empty() || !isUpperCyrillic(cps.front()))
        return std::nullopt;
    const char32_t last = cps.back();
    if (last != U'.' && last != U'!' && last != U'?')
        return std::nullopt;
    std::string out;
    int words = 0;
    std::size_t i = 0;
    auto space = [&] {
        if (!out.empty() && out.back() != ' ')
            out.push_back(' ');
    };
    while (i < cps.size()) {
        const char32_t cp = cps[i];
        if (isCyrillic(cp)) {
            space();
            while (i < cps.size() && (isCyrillic(cps[i]) || (cps[i] == U'-' && i + 1 < cps.size() &&
                                                             isCyrillic(cps[i + 1])))) {
                // A hyphenated word is said as two words.
                if (cps[i] == U'-')
                    out.push_back(' ');
                else
                    tolvin::appendUtf8CodePoint(out, lower(cps[i]));
                ++i;
            }
            ++words;
            continue;
        }
        if (cp >= U'0' && cp <= U'9') {
            long value = 0;
            std::size_t digits = 0;
            while (i < cps.size() && cps[i] >= U'0' && cps[i] <= U'9') {
                value = value * 10 + static_cast<long>(cps[i] - U'0');
                ++i;
                if (++digits > 6)
                    return std::nullopt;
            }
            // "12.1", "3,5", "10:30": not a plain number.
            if (i + 1 < cps.size() && cps[i + 1] >= U'0' && cps[i + 1] <= U'9' && cps[i] != U' ')
                return std::nullopt;
            space();
            out += numberWords(value);
            ++words;
            continue;
        }
        if (cp == U' ') {
            ++i;
            continue;
        }
        const char* mark = spokenMark(cp);
        if (mark == nullptr || out.empty())
            return std::nullopt;
        // A mark is said after the word it follows; "..." and "?!" are not dictated here.
        if (i + 1 < cps.size() && cps[i + 1] != U' ')
            return std::nullopt;
        space();
        out += mark;
        ++i;
    }
    if (words < 3 || words > 30)
        return std::nullopt;
    return out;
}

std::string withoutChars(std::string_view text, std::u32string_view drop, bool lowerCase)
{
    std::vector<char32_t> out;
    for (char32_t cp : codePoints(text)) {
        if (drop.find(cp) != std::u32string_view::npos)
            continue;
        if (cp == U' ' && !out.empty() && out.back() == U' ')
            continue;
        out.push_back(lowerCase ? lower(cp) : cp);
    }
    while (!out.empty() && out.back() == U' ')
        out.pop_back();
    return utf8(out);
}

bool hasDigit(std::string_view text)
{
    return text.find_first_of("0123456789") != std::string_view::npos;
}

// The kind of the difference between what was written and what came back.
std::string differenceKind(const std::string& written, const std::string& result)
{
    if (written == result)
        return "exact";
    if (withoutChars(written, U"", true) == withoutChars(result, U"", true))
        return "letter case only";
    if (withoutChars(written, U",", false) == withoutChars(result, U",", false))
        return "commas only";
    if (withoutChars(written, U",.!?:;…", true) == withoutChars(result, U",.!?:;…", true))
        return "punctuation (and case)";
    const auto hyphensAsSpaces = [](std::string text) {
        for (char& c : text)
            c = c == '-' ? ' ' : c;
        return withoutChars(text, U",.!?:;…", true);
    };
    if (hyphensAsSpaces(written) == hyphensAsSpaces(result))
        return "hyphens";
    if (hasDigit(written) || hasDigit(result))
        return "numbers";
    return "words";
}

std::string argument(int argc, char** argv, std::string_view name, std::string fallback = {})
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (argv[i] == name)
            return argv[i + 1];
    }
    return fallback;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string textPath = argument(argc, argv, "--text");
    const std::string dictionaries = argument(argc, argv, "--dictionaries");
    const std::size_t limit = std::stoul(argument(argc, argv, "--limit", "3000"));
    const std::size_t examples = std::stoul(argument(argc, argv, "--examples", "5"));
    const std::string outPath = argument(argc, argv, "--out");
    std::ifstream in(textPath);
    if (textPath.empty() || dictionaries.empty() || !in) {
        std::cerr << "usage: tolvin_dictation_check --text RU-TEXT.txt --dictionaries DIR "
                     "[--limit N] [--examples K] [--out REPORT.txt]\n";
        return 2;
    }

    // Dictation's options and commands as a fresh settings store gives them.
    QTemporaryDir settingsDir;
    QSettings store(settingsDir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    tolvin::speech::DictationSettings settings = tolvin::speech::readDictationSettings(store);
    settings.text.spellcheck.affPath = dictionaries + "/en_US.aff";
    settings.text.spellcheck.dicPath = dictionaries + "/en_US.dic";
    tolvin::speech::TextPostProcessor processor;
    processor.setOptions(settings.text);
    processor.setVoiceCommands(settings.commands);

    // The English pass writes a line per decision: kept out of the report.
    std::fflush(stderr);
    if (std::freopen(
#ifdef _WIN32
            "NUL",
#else
            "/dev/null",
#endif
            "w", stderr) == nullptr)
        return 1;

    // The dictatable sentences of each paragraph, in order: {written, spoken}.
    using Dictation = std::pair<std::string, std::string>;
    std::vector<std::vector<Dictation>> paragraphs;
    std::size_t seen = 0;
    std::size_t taken = 0;
    std::string paragraph;
    while (std::getline(in, paragraph) && taken < limit) {
        std::vector<Dictation> dictatable;
        for (const std::string& sentence : sentencesOf(paragraph)) {
            ++seen;
            if (auto spoken = spokenForm(sentence); spoken && taken < limit) {
                dictatable.emplace_back(sentence, std::move(*spoken));
                ++taken;
            }
        }
        if (!dictatable.empty())
            paragraphs.push_back(std::move(dictatable));
    }

    // Every dictation with its kind and result, to compare two runs line by line.
    const std::string dumpPath = argument(argc, argv, "--dump");
    std::ofstream dump;
    if (!dumpPath.empty())
        dump.open(dumpPath, std::ios::binary | std::ios::trunc);

    std::ostringstream report;
    report << "Sentences of the Russian documentation that can be dictated: " << taken << " of "
           << seen << " read\n";
    // One measurement: dictations of up to `perDictation` sentences that follow each other in a
    // paragraph, each through one processor as a user would dictate them in a row.
    auto measure = [&](const char* title, std::size_t perDictation) {
        tolvin::speech::TextPostProcessor processor;
        processor.setOptions(settings.text);
        processor.setVoiceCommands(settings.commands);
        std::map<std::string, std::size_t> counts;
        std::map<std::string, std::vector<std::string>> shown;
        std::size_t total = 0;
        for (const auto& sentences : paragraphs) {
            for (std::size_t first = 0; first < sentences.size(); first += perDictation) {
                std::string written;
                std::string spoken;
                for (std::size_t k = first; k < std::min(sentences.size(), first + perDictation);
                     ++k) {
                    written += (written.empty() ? "" : " ") + sentences[k].first;
                    spoken += (spoken.empty() ? "" : " ") + sentences[k].second;
                }
                const std::string result = processor.process(spoken).text;
                const std::string kind = differenceKind(written, result);
                ++total;
                ++counts[kind];
                if (dump.is_open())
                    dump << perDictation << '\t' << kind << '\t' << written << '\t' << result
                         << '\n';
                auto& list = shown[kind];
                if (kind != "exact" && list.size() < examples)
                    list.push_back("  written: " + written + "\n  spoken:  " + spoken +
                                   "\n  result:  " + result + "\n");
            }
        }
        report << "\n" << title << ": " << total << " dictations\n";
        for (const auto& [kind, count] : counts) {
            char line[160];
            std::snprintf(line, sizeof line, "  %-24s %6zu  %5.1f%%\n", kind.c_str(), count,
                          100.0 * static_cast<double>(count) /
                              static_cast<double>(std::max<std::size_t>(total, 1)));
            report << line;
        }
        for (const auto& [kind, list] : shown) {
            if (list.empty())
                continue;
            report << "\nExamples, " << kind << ":\n";
            for (const std::string& example : list)
                report << example;
        }
    };
    measure("One sentence a dictation", 1);
    measure("Up to three sentences of a paragraph a dictation", 3);
    std::cout << report.str();
    if (!outPath.empty()) {
        std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
        out << report.str();
        if (!out)
            return 1;
    }
    return 0;
}
