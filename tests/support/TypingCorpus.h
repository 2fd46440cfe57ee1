#pragma once

// Running text of the Debian documentation (the word-frequency tool's "ru-text.txt" and
// "en-text.txt") cut into words that the two keyboard layouts can type, and a driver that types
// them with physical keys through winsim: on the right layout, or on the other one, as a user
// who forgot to switch does. Tests that use it link tolvin_input and winsim.
#include "core/Utf8.h"
#include "input/KeyboardLayout.h"
#include "input/LayoutMaps.h"

#include <winsim/desktop.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvin::test {

// Typographic characters the keyboard has no key for, written as people type them.
inline std::string asTyped(std::string_view text)
{
    static const std::pair<std::string_view, std::string_view> replacements[] = {
        {"—", "-"},  {"–", "-"}, {"«", "\""}, {"»", "\""},  {"“", "\""},       {"”", "\""},
        {"„", "\""}, {"’", "'"}, {"‘", "'"},  {"…", "..."}, {"\xC2\xA0", " "},
    };
    std::string out(text);
    for (const auto& [from, to] : replacements) {
        for (std::size_t at = out.find(from); at != std::string::npos; at = out.find(from, at))
            out.replace(at, from.size(), to);
    }
    return out;
}

inline std::vector<std::string> splitSpaces(std::string_view text)
{
    std::vector<std::string> out;
    std::istringstream in{std::string(text)};
    std::string word;
    while (in >> word)
        out.push_back(word);
    return out;
}

// One word of the text, the layout its letters belong to and the keys that type it there (US
// key characters, shifted ones included).
struct CorpusWord
{
    std::string text;
    KeyboardLayout layout = KeyboardLayout::English;
    std::string keys;
};

// A word of running text as the keyboard types it: the layout its letters belong to (a word
// without letters takes `language`) and its keys there; nothing when it mixes both alphabets
// or has a character without a key on that layout.
inline std::optional<CorpusWord> typeableWord(const std::string& token, KeyboardLayout language,
                                              const LayoutMaps& maps)
{
    bool cyrillic = false;
    bool latin = false;
    for (std::size_t i = 0; i < token.size();) {
        const char32_t cp = decodeUtf8CodePoint(token, i);
        cyrillic = cyrillic || isCyrillicCodePoint(cp);
        latin = latin || isAsciiLetter(cp);
    }
    if (cyrillic && latin)
        return std::nullopt;
    CorpusWord word;
    word.text = token;
    word.layout = cyrillic ? KeyboardLayout::Russian
                  : latin  ? KeyboardLayout::English
                           : language;
    word.keys = maps.convertTextLayout(token, word.layout, KeyboardLayout::English);
    if (maps.convertTextLayout(word.keys, KeyboardLayout::English, word.layout) != token ||
        !std::all_of(word.keys.begin(), word.keys.end(),
                     [](char c) { return c > ' ' && c < 0x7F; }))
        return std::nullopt;
    return word;
}

// The paragraphs of a running text (one paragraph a line) whose every word one layout can type,
// in file order, until about `maxWords` words are taken; words mixing both alphabets leave
// their paragraph out. Empty when the file is missing.
inline std::vector<std::vector<CorpusWord>> readTypeableParagraphs(const std::string& path,
                                                                   KeyboardLayout language,
                                                                   std::size_t maxWords)
{
    const LayoutMaps maps;
    std::vector<std::vector<CorpusWord>> paragraphs;
    std::size_t taken = 0;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (taken < maxWords && std::getline(in, line)) {
        std::vector<CorpusWord> paragraph;
        bool typeable = true;
        for (const std::string& token : splitSpaces(asTyped(line))) {
            std::optional<CorpusWord> word = typeableWord(token, language, maps);
            if (!word) {
                typeable = false;
                break;
            }
            paragraph.push_back(std::move(*word));
        }
        if (!typeable || paragraph.empty())
            continue;
        taken += paragraph.size();
        paragraphs.push_back(std::move(paragraph));
    }
    return paragraphs;
}

// Presses the keys at the positions of US key characters, with Shift for capitals and shifted
// symbols; returns how many keys were pressed (Shift included).
inline std::size_t typeUsKeys(std::string_view usKeys)
{
    static constexpr std::string_view shifted = "~!@#$%^&*()_+{}|:\"<>?";
    static constexpr std::string_view unshifted = "`1234567890-=[]\\;',./";
    std::size_t pressed = 0;
    for (const char c : usKeys) {
        const std::size_t symbol = shifted.find(c);
        const bool shift = (c >= 'A' && c <= 'Z') || symbol != std::string_view::npos;
        const char key = symbol != std::string_view::npos ? unshifted[symbol] : c;
        if (shift)
            winsim::keyDown(VK_LSHIFT);
        winsim::pressKeys(std::string_view(&key, 1));
        if (shift)
            winsim::keyUp(VK_LSHIFT);
        pressed += shift ? 2 : 1;
    }
    return pressed;
}

} // namespace tolvin::test
