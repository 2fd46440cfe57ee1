// Turns a UTF-8 word list (one word form a line, as expanded from a Hunspell dictionary) into
// the files the program reads from its "Dictionaries" folder:
//   - the main dictionary image (a double-array trie of every lower-cased form), and
//   - the short-word list: the lower-cased forms of one to three letters, one a line, that the
//     wrong-layout detector preloads.
// Usage: tolvin_dictbuild --words LIST --dat OUT.dat --short OUT-short.txt
#include "app/Utf8.h"
#include "dictionary/DoubleArrayBuilder.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool isShortLetterWord(std::string_view word)
{
    std::size_t index = 0;
    std::size_t count = 0;
    while (index < word.size()) {
        const auto [cp, length] = tolvin::decodeUtf8CodePointChecked(word, index);
        if (length == 0 || cp == 0)
            return false;
        const bool letter = tolvin::isAsciiLetter(cp) || cp == 0x0401 ||
                            (cp >= 0x0410 && cp <= 0x044F) || cp == 0x0451;
        if (!letter || ++count > 3)
            return false;
        index += length;
    }
    return count > 0;
}

bool writeLines(const std::vector<std::string>& lines, const std::filesystem::path& path)
{
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        for (const std::string& line : lines)
            out << line << '\n';
        out.close();
        if (!out)
            return false;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    return !ec;
}

int usage()
{
    std::cerr << "usage: tolvin_dictbuild --words LIST --dat OUT.dat --short OUT-short.txt\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::filesystem::path wordsPath;
    std::filesystem::path datPath;
    std::filesystem::path shortPath;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view option = argv[i];
        if (option == "--words")
            wordsPath = argv[i + 1];
        else if (option == "--dat")
            datPath = argv[i + 1];
        else if (option == "--short")
            shortPath = argv[i + 1];
        else
            return usage();
    }
    if (argc % 2 == 0 || wordsPath.empty() || datPath.empty() || shortPath.empty())
        return usage();

    std::ifstream in(wordsPath, std::ios::binary);
    if (!in) {
        std::cerr << "[DictBuild] error=cannot_open path=" << wordsPath.string() << '\n';
        return 1;
    }
    std::vector<std::string> words;
    std::size_t skipped = 0;
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        if (line.empty())
            continue;
        std::string lower = tolvin::toLowerUtf8(line);
        // A malformed sequence comes back as a NUL byte, which no key may hold.
        if (lower.find('\0') != std::string::npos) {
            ++skipped;
            continue;
        }
        words.push_back(std::move(lower));
    }
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());

    const std::vector<std::string_view> keys(words.begin(), words.end());
    std::string error;
    const auto units = tolvin::DoubleArrayBuilder::build(keys, nullptr, error);
    if (!units) {
        std::cerr << "[DictBuild] error=build_failed reason=\"" << error << "\"\n";
        return 1;
    }
    if (!tolvin::DoubleArrayBuilder::writeFile(*units, datPath, error)) {
        std::cerr << "[DictBuild] error=write_failed reason=\"" << error << "\"\n";
        return 1;
    }

    std::vector<std::string> shortWords;
    for (const std::string& word : words) {
        if (isShortLetterWord(word))
            shortWords.push_back(word);
    }
    if (!writeLines(shortWords, shortPath)) {
        std::cerr << "[DictBuild] error=write_failed path=" << shortPath.string() << '\n';
        return 1;
    }
    std::cout << "[DictBuild] out=" << datPath.filename().string() << " words=" << words.size()
              << " units=" << units->size() << " shortWords=" << shortWords.size()
              << " skipped=" << skipped << '\n';
    return 0;
}
