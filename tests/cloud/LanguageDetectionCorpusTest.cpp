// The translation direction on real running text: the help texts GnuPG ships in many languages
// (Debian's gnupg-l10n), one entry at a time, as a user would select a paragraph.
#include "core/Utf8.h"
#include "cloud/DeepLClient.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace tolvin {
namespace {

const std::filesystem::path kHelpDir = "/usr/share/gnupg";

// The entries of a help file: the text lines between a ".key" line and the closing "." line,
// without comment lines.
std::vector<std::wstring> helpEntries(const std::string& name)
{
    std::ifstream in(kHelpDir / name);
    std::vector<std::wstring> entries;
    std::string text;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == '#')
            continue;
        if (line == ".") {
            if (inside && !text.empty())
                entries.push_back(utf8ToUtf16(text));
            inside = false;
            text.clear();
        } else if (!line.empty() && line[0] == '.') {
            inside = true;
            text.clear();
        } else if (inside) {
            text += line + "\n";
        }
    }
    return entries;
}

TEST(LanguageDetectionCorpus, HelpTextsOfGnuPG)
{
    if (!std::filesystem::exists(kHelpDir / "help.ru.txt"))
        GTEST_FAIL() << "no " << kHelpDir << " (scripts/setup.sh installs gnupg-l10n)";
    // Share of entries (at least) detected as Russian, as English, and (at most) as Russian.
    const struct
    {
        const char* file;
        double russian;
        double english;
        double maxRussian;
    } cases[] = {
        {"help.ru.txt", 0.95, 0.0, 1.0}, // GnuPG's name and option names are Latin
        {"help.txt", 0.0, 1.0, 0.0},
        {"help.de.txt", 0.0, 1.0, 0.0}, // Latin with umlauts: translated into Russian
        {"help.fr.txt", 0.0, 1.0, 0.0},
        {"help.pl.txt", 0.0, 1.0, 0.0},
        {"help.ja.txt", 0.0, 0.0, 0.0}, // no letters counted, or only Latin names
        {"help.zh_CN.txt", 0.0, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        const auto entries = helpEntries(c.file);
        ASSERT_GT(entries.size(), 10u) << c.file;
        std::size_t russian = 0;
        std::size_t english = 0;
        std::size_t none = 0;
        for (const auto& entry : entries) {
            const auto source = DeepLClient::detectSourceLanguage(entry);
            (!source ? none : *source == "RU" ? russian : english) += 1;
        }
        const auto n = static_cast<double>(entries.size());
        std::cout << c.file << ": " << entries.size() << " entries, RU " << russian << ", EN "
                  << english << ", none " << none << "\n";
        EXPECT_GE(static_cast<double>(russian) / n, c.russian) << c.file;
        EXPECT_GE(static_cast<double>(english) / n, c.english) << c.file;
        EXPECT_LE(static_cast<double>(russian) / n, c.maxRussian) << c.file;
    }
}

} // namespace
} // namespace tolvin
