// Counts how often each word occurs in running text of one language, and keeps that text.
//
// Reads plain-text documents and troff manual pages (either may be gzip-compressed), turns
// them into paragraphs of running text and writes
//   - the frequency list: "word<TAB>count<TAB>small" a line, lower-case UTF-8, where small is
//     how many of the occurrences were written in small letters only ("debian" of a package
//     name, not "Debian"), most frequent first and words of one count in byte order; a word is a run of letters of the language's own
//     alphabet (Cyrillic for "ru", Latin for "en"), with inner hyphens and apostrophes kept;
//     runs with digits, underscores or letters of another alphabet are not words;
//   - the running text: the paragraphs that read as prose (sentences of the language, with
//     their punctuation as published), one a line.
// Usage: tolvin_wordcount --lang ru|en --tsv OUT.tsv --text OUT.txt
//                         [--plain FILE]... [--man FILE]...
#include "core/Utf8.h"
#include "common/AtomicFile.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

enum class Script { Latin, Cyrillic };

bool readFile(const std::string& path, std::string& out)
{
    // gzread passes a file that is not compressed through unchanged.
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file)
        return false;
    char buffer[1 << 16];
    int read = 0;
    while ((read = gzread(file, buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(read));
    const bool ok = read == 0;
    gzclose(file);
    return ok;
}

std::vector<std::string_view> splitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

void collapseSpaces(std::string& text)
{
    std::string out;
    out.reserve(text.size());
    bool space = false;
    for (char c : text) {
        if (c == ' ' || c == '\t') {
            space = !out.empty();
            continue;
        }
        if (space)
            out += ' ';
        space = false;
        out += c;
    }
    text = std::move(out);
}

// Paragraphs of a plain-text document: runs of non-blank lines. List markers at the start of a
// paragraph are dropped.
std::vector<std::string> plainParagraphs(std::string_view text)
{
    std::vector<std::string> paragraphs;
    std::string current;
    auto flush = [&] {
        collapseSpaces(current);
        for (std::string_view marker : {"* ", "+ ", "- ", "o ", "• "}) {
            if (current.starts_with(marker))
                current.erase(0, marker.size());
        }
        if (!current.empty())
            paragraphs.push_back(std::move(current));
        current.clear();
    };
    for (std::string_view line : splitLines(text)) {
        if (line.find_first_not_of(" \t") == std::string_view::npos) {
            flush();
            continue;
        }
        if (!current.empty())
            current += ' ';
        current.append(line);
    }
    flush();
    return paragraphs;
}

// The text a troff escape stands for, for the escapes manual pages use in running text;
// anything else stands for nothing.
std::string_view namedCharacter(std::string_view name)
{
    static const std::pair<std::string_view, std::string_view> names[] = {
        {"em", "—"}, {"en", "–"},  {"hy", "-"}, {"aq", "'"}, {"dq", "\""}, {"lq", "“"},
        {"rq", "”"}, {"oq", "‘"},  {"cq", "’"}, {"Fo", "«"}, {"Fc", "»"},  {"bu", "•"},
        {"co", "©"}, {"rg", "®"},  {"tm", "™"}, {"dg", "†"}, {"ga", "`"},  {"ti", "~"},
        {"ha", "^"}, {"rs", "\\"}, {"mi", "-"}, {"pl", "+"}, {"eq", "="},  {"->", "→"},
        {"<-", "←"}, {"de", "°"},  {"ss", "ß"}, {"Do", "$"}, {"at", "@"},  {"sh", "#"},
        {"ba", "|"}, {"sl", "/"},  {"lB", "["}, {"rB", "]"}, {"lC", "{"},  {"rC", "}"},
    };
    for (const auto& [key, value] : names) {
        if (key == name)
            return value;
    }
    return {};
}

// Replaces troff escapes in one line of text by what they print.
std::string unescapeTroff(std::string_view line)
{
    std::string out;
    std::size_t i = 0;
    auto bracketed = [&](std::size_t from) -> std::pair<std::string_view, std::size_t> {
        // \X(ab, \X[name] or \Xa, starting at `from`.
        if (from >= line.size())
            return {{}, from};
        if (line[from] == '(')
            return {line.substr(from + 1, 2), std::min(line.size(), from + 3)};
        if (line[from] == '[') {
            const std::size_t close = line.find(']', from);
            if (close == std::string_view::npos)
                return {line.substr(from + 1), line.size()};
            return {line.substr(from + 1, close - from - 1), close + 1};
        }
        return {line.substr(from, 1), from + 1};
    };
    while (i < line.size()) {
        const char c = line[i];
        if (c != '\\' || i + 1 >= line.size()) {
            out += c;
            ++i;
            continue;
        }
        const char e = line[i + 1];
        i += 2;
        switch (e) {
        case '"': return out; // comment to the end of the line
        case '-': out += '-'; break;
        case 'e':
        case '\\': out += '\\'; break;
        case '~':
        case ' ':
        case '0': out += ' '; break;
        case '&':
        case ',':
        case '/':
        case '|':
        case '^':
        case 'c':
        case ':':
        case '%': break;
        case '.': out += '.'; break;
        case '\'': out += '\''; break;
        case '`': out += '`'; break;
        case '(':
        case '[': {
            const auto [name, next] = bracketed(i - 1);
            out.append(namedCharacter(name));
            i = next;
            break;
        }
        case 'f':
        case '*':
        case 'n':
        case 'F':
        case 'm':
        case 'g':
        case 'k': i = bracketed(i).second; break;
        case 's':
            // \s-1, \s+2, \s0, \s(12, \s[12]
            if (i < line.size() && (line[i] == '-' || line[i] == '+'))
                ++i;
            if (i < line.size() && (line[i] == '(' || line[i] == '['))
                i = bracketed(i).second;
            else
                while (i < line.size() && isdigit(static_cast<unsigned char>(line[i])))
                    ++i;
            break;
        case 'h':
        case 'v':
        case 'w':
        case 'l':
        case 'L':
        case 'o':
        case 'D':
        case 'X':
        case 'Z':
        case 'b':
        case 'x':
        case 'R':
        case 'N':
        case 'C':
        case 'A':
        case 'B': {
            // A quoted argument: \h'1n'
            if (i < line.size()) {
                const char quote = line[i];
                const std::size_t close = line.find(quote, i + 1);
                i = close == std::string_view::npos ? line.size() : close + 1;
            }
            break;
        }
        default: break;
        }
    }
    return out;
}

// Splits a macro's arguments, honouring double quotes.
std::vector<std::string> macroArguments(std::string_view text)
{
    std::vector<std::string> args;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        if (i >= text.size())
            break;
        std::string arg;
        if (text[i] == '"') {
            ++i;
            while (i < text.size()) {
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        arg += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                arg += text[i++];
            }
        } else {
            while (i < text.size() && text[i] != ' ' && text[i] != '\t')
                arg += text[i++];
        }
        args.push_back(std::move(arg));
    }
    return args;
}

// Paragraphs of a manual page in troff source. Running text and the words of font macros are
// kept; headings, tables, examples and unfilled blocks (synopses, code) are left out.
std::vector<std::string> manParagraphs(std::string_view text)
{
    std::vector<std::string> paragraphs;
    std::string current;
    auto flush = [&] {
        collapseSpaces(current);
        if (!current.empty())
            paragraphs.push_back(std::move(current));
        current.clear();
    };
    auto append = [&](std::string_view piece) {
        if (!current.empty())
            current += ' ';
        current.append(piece);
    };
    bool skipping = false;
    std::string_view skipUntil;
    for (std::string_view line : splitLines(text)) {
        const bool request = !line.empty() && (line[0] == '.' || line[0] == '\'');
        std::string_view name;
        std::string_view rest;
        if (request) {
            std::size_t start = 1;
            while (start < line.size() && (line[start] == ' ' || line[start] == '\t'))
                ++start;
            std::size_t end = start;
            while (end < line.size() && line[end] != ' ' && line[end] != '\t')
                ++end;
            name = line.substr(start, end - start);
            rest = end < line.size() ? line.substr(end + 1) : std::string_view{};
        }
        if (skipping) {
            if (request && name == skipUntil)
                skipping = false;
            continue;
        }
        if (!request) {
            if (line.find_first_not_of(" \t") == std::string_view::npos) {
                flush();
                continue;
            }
            append(unescapeTroff(line));
            continue;
        }
        if (name.starts_with("\\\""))
            continue; // comment
        static const std::pair<std::string_view, std::string_view> blocks[] = {
            {"nf", "fi"}, {"EX", "EE"}, {"TS", "TE"}, {"EQ", "EN"}, {"de", ".."}, {"SY", "YS"},
        };
        bool block = false;
        for (const auto& [open, close] : blocks) {
            if (name == open) {
                flush();
                skipping = true;
                skipUntil = close;
                block = true;
            }
        }
        if (block)
            continue;
        static const std::string_view together[] = {"BR", "RB", "IR", "RI", "BI", "IB"};
        static const std::string_view spaced[] = {"B", "I", "SM", "SB"};
        if (std::find(std::begin(together), std::end(together), name) != std::end(together)) {
            std::string joined;
            for (const std::string& arg : macroArguments(rest))
                joined += unescapeTroff(arg);
            append(joined);
        } else if (std::find(std::begin(spaced), std::end(spaced), name) != std::end(spaced)) {
            std::string joined;
            for (const std::string& arg : macroArguments(rest)) {
                if (!joined.empty())
                    joined += ' ';
                joined += unescapeTroff(arg);
            }
            append(joined);
        } else if (name == "UR" || name == "MT" || name == "UE" || name == "ME") {
            // Link targets are addresses, not text; the link's own text follows on its lines.
            if ((name == "UE" || name == "ME") && !rest.empty())
                current.append(unescapeTroff(rest));
        } else {
            // Headings, paragraph and list macros and every other request end a paragraph.
            flush();
        }
    }
    flush();
    return paragraphs;
}

enum class LetterKind { None, Own, Foreign };

LetterKind letterKind(char32_t cp, Script script)
{
    const bool latin = tolvin::isAsciiLetter(cp);
    const bool cyrillic = cp == 0x0401 || cp == 0x0451 || (cp >= 0x0410 && cp <= 0x044F);
    if (latin || cyrillic)
        return (latin == (script == Script::Latin)) ? LetterKind::Own : LetterKind::Foreign;
    // Other letters (accented Latin, other Cyrillic, Greek) make a word foreign.
    if ((cp >= 0x00C0 && cp <= 0x024F && cp != 0x00D7 && cp != 0x00F7) ||
        tolvin::isCyrillicCodePoint(cp) || (cp >= 0x0370 && cp <= 0x03FF))
        return LetterKind::Foreign;
    return LetterKind::None;
}

// Calls `onWord` with every word of the language in `text`, lower-cased, and whether it was
// written in small letters only.
template <typename F> void forEachWord(std::string_view text, Script script, F&& onWord)
{
    std::size_t index = 0;
    while (index < text.size()) {
        // A token: letters, digits, '_' and inner '-' / apostrophes.
        std::string token;
        bool foreign = false;
        bool other = false;
        std::size_t letters = 0;
        while (index < text.size()) {
            std::size_t next = index;
            const char32_t cp = tolvin::decodeUtf8CodePoint(text, next);
            const LetterKind kind = letterKind(cp, script);
            if (kind != LetterKind::None) {
                foreign = foreign || kind == LetterKind::Foreign;
                ++letters;
                token.append(text.substr(index, next - index));
                index = next;
                continue;
            }
            if (tolvin::isAsciiDigit(cp) || cp == U'_') {
                other = true;
                token.append(text.substr(index, next - index));
                index = next;
                continue;
            }
            if ((cp == U'-' || cp == U'\'' || cp == 0x2019) && !token.empty()) {
                // Joins only when a letter follows.
                std::size_t after = next;
                const char32_t following = tolvin::decodeUtf8CodePoint(text, after);
                if (letterKind(following, script) != LetterKind::None) {
                    token += cp == U'-' ? '-' : '\'';
                    index = next;
                    continue;
                }
            }
            if (token.empty()) {
                index = next;
                continue;
            }
            break;
        }
        if (!token.empty() && letters > 0 && !foreign && !other) {
            std::string lower = tolvin::toLowerUtf8(token);
            const bool small = lower == token;
            onWord(std::move(lower), small);
        }
    }
}

// A paragraph reads as prose when it is made of at least five words, nearly all its letters
// are of the language, it carries no markup, paths or code, and it ends like a sentence.
bool isProse(std::string_view paragraph, Script script)
{
    if (paragraph.size() < 20 || paragraph.size() > 4000)
        return false;
    for (std::string_view bad : {"{", "}", "<", ">", "$", "=", "|", "\\", "_", "://", "@",
                                 "/", "#", "[", "]", "~", "*", "+", "^",  "`", "...."}) {
        if (paragraph.find(bad) != std::string_view::npos)
            return false;
    }
    const char last = paragraph.back();
    if (last != '.' && last != '!' && last != '?')
        return false;
    std::size_t own = 0;
    std::size_t foreign = 0;
    std::size_t index = 0;
    while (index < paragraph.size()) {
        const char32_t cp = tolvin::decodeUtf8CodePoint(paragraph, index);
        const LetterKind kind = letterKind(cp, script);
        own += kind == LetterKind::Own;
        foreign += kind == LetterKind::Foreign;
    }
    std::size_t words = 0;
    forEachWord(paragraph, script, [&](const std::string&, bool) { ++words; });
    return words >= 5 && own >= 9 * (own + foreign) / 10;
}

int usage()
{
    std::cerr << "usage: tolvin_wordcount --lang ru|en --tsv OUT.tsv --text OUT.txt "
                 "[--plain FILE]... [--man FILE]...\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string lang;
    std::filesystem::path tsvPath;
    std::filesystem::path textPath;
    std::vector<std::pair<std::string, bool>> inputs; // path, is a manual page
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view option = argv[i];
        if (option == "--lang")
            lang = argv[i + 1];
        else if (option == "--tsv")
            tsvPath = argv[i + 1];
        else if (option == "--text")
            textPath = argv[i + 1];
        else if (option == "--plain")
            inputs.emplace_back(argv[i + 1], false);
        else if (option == "--man")
            inputs.emplace_back(argv[i + 1], true);
        else
            return usage();
    }
    if (argc % 2 == 0 || (lang != "ru" && lang != "en") || tsvPath.empty() || textPath.empty())
        return usage();
    const Script script = lang == "ru" ? Script::Cyrillic : Script::Latin;

    std::unordered_map<std::string, std::size_t> counts;
    std::unordered_map<std::string, std::size_t> smallCounts;
    std::string prose;
    std::size_t total = 0;
    std::size_t proseParagraphs = 0;
    for (const auto& [path, man] : inputs) {
        std::string content;
        if (!readFile(path, content)) {
            std::cerr << "[WordFreq] error=cannot_read path=" << path << '\n';
            return 1;
        }
        for (const std::string& paragraph :
             man ? manParagraphs(content) : plainParagraphs(content)) {
            forEachWord(paragraph, script, [&](const std::string& word, bool small) {
                ++counts[word];
                if (small)
                    ++smallCounts[word];
                ++total;
            });
            if (isProse(paragraph, script)) {
                prose += paragraph;
                prose += '\n';
                ++proseParagraphs;
            }
        }
    }

    std::vector<std::pair<std::string, std::size_t>> sorted(counts.begin(), counts.end());
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    std::string tsv;
    for (const auto& [word, count] : sorted) {
        tsv += word;
        tsv += '\t';
        tsv += std::to_string(count);
        tsv += '\t';
        const auto small = smallCounts.find(word);
        tsv += std::to_string(small == smallCounts.end() ? 0 : small->second);
        tsv += '\n';
    }
    std::error_code ec;
    std::filesystem::create_directories(tsvPath.parent_path(), ec);
    std::filesystem::create_directories(textPath.parent_path(), ec);
    if (!tolvin::tools::writeFileAtomically(tsvPath, tsv) ||
        !tolvin::tools::writeFileAtomically(textPath, prose)) {
        std::cerr << "[WordFreq] error=write_failed\n";
        return 1;
    }
    std::cout << "[WordFreq] lang=" << lang << " files=" << inputs.size() << " words=" << total
              << " distinct=" << sorted.size() << " proseParagraphs=" << proseParagraphs << '\n';
    return 0;
}
