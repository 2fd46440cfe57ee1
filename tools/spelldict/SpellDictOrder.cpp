// Writes a Hunspell .dic file with the words counted in running text first, most frequent
// first, then every other entry in its original order; the count line is updated.
// Usage: tolvin_spelldict_order IN.dic OUT.dic [FREQ.tsv]
// FREQ.tsv holds "word<TAB>count[<TAB>small]" lines, lower-case, most frequent first; without
// it (or when it cannot be read) the entries keep their order.
#include "core/Utf8.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <unordered_map>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: tolvin_spelldict_order IN.dic OUT.dic [FREQ.tsv]\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 1;
    }
    std::unordered_map<std::string, std::size_t> rankOf;
    if (argc > 3) {
        std::ifstream freq(argv[3], std::ios::binary);
        std::string line;
        while (std::getline(freq, line)) {
            const std::string word = line.substr(0, line.find('\t'));
            if (!word.empty())
                rankOf.emplace(word, rankOf.size());
        }
    }

    std::string line;
    std::getline(in, line); // the count line
    struct Entry
    {
        std::size_t rank;
        std::string line;
    };
    std::vector<Entry> entries;
    const std::size_t unranked = static_cast<std::size_t>(-1);
    std::size_t ranked = 0;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        const auto found = rankOf.find(tolvin::toLowerUtf8(line.substr(0, line.find('/'))));
        const std::size_t rank = found == rankOf.end() ? unranked : found->second;
        ranked += rank != unranked;
        entries.push_back({rank, std::move(line)});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.rank < b.rank; });

    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << entries.size() << '\n';
    for (const Entry& entry : entries)
        out << entry.line << '\n';
    if (!out.flush()) {
        std::cerr << "cannot write " << argv[2] << "\n";
        return 1;
    }
    std::cout << argv[2] << ": " << entries.size() << " entries, " << ranked
              << " in frequency order first\n";
    return 0;
}
