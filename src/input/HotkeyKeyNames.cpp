/*
 * Maps key names to virtual-key codes and back through two hash tables built from one list. The
 * first lookup builds both tables and later ones only read them, so lookups from several threads
 * need no lock. Aliases go into the name side alone, which leaves one written name per key.
 */
#include "input/HotkeyKeyNames.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tolvin {

namespace {

struct KeyNameTables
{
    std::unordered_map<std::string, std::uint16_t> byName;
    std::unordered_map<std::uint16_t, std::string> byKey;
};

std::vector<std::pair<std::string, std::uint16_t>> baseTable()
{
    std::vector<std::pair<std::string, std::uint16_t>> table;
    // Letter keys use the upper-case character codes: 'c' gives 99 - 97 + 65 = 67.
    for (char c = 'a'; c <= 'z'; ++c)
        table.emplace_back(std::string(1, c), static_cast<std::uint16_t>(c - 'a' + 65));
    // The digit characters already equal their key codes, 48 to 57, so no offset is needed.
    for (char c = '0'; c <= '9'; ++c)
        table.emplace_back(std::string(1, c), static_cast<std::uint16_t>(c));
    for (int i = 1; i <= 12; ++i)
        table.emplace_back("f" + std::to_string(i), static_cast<std::uint16_t>(111 + i));
    for (int i = 0; i <= 9; ++i)
        table.emplace_back("numpad" + std::to_string(i), static_cast<std::uint16_t>(96 + i));
    const std::pair<const char*, std::uint16_t> others[] = {
        {"`", 192},       {"-", 189},      {"=", 187},        {"[", 219},       {"]", 221},
        {"\\", 220},      {";", 186},      {"'", 222},        {",", 188},       {".", 190},
        {"/", 191},       {"space", 32},   {"return", 13},    {"tab", 9},       {"escape", 27},
        {"backspace", 8}, {"left", 37},    {"right", 39},     {"up", 38},       {"down", 40},
        {"home", 36},     {"end", 35},     {"pageup", 33},    {"pagedown", 34}, {"insert", 45},
        {"delete", 46},   {"pause", 19},   {"multiply", 106}, {"add", 107},     {"subtract", 109},
        {"decimal", 110}, {"divide", 111},
    };
    for (const auto& [name, key] : others)
        table.emplace_back(name, key);
    return table;
}

const KeyNameTables& tables()
{
    static const KeyNameTables instance = [] {
        KeyNameTables t;
        for (const auto& [name, key] : baseTable()) {
            // emplace keeps an entry that already exists, so if a code were listed twice, the
            // earlier name would stay the one written back.
            t.byName.emplace(name, key);
            t.byKey.emplace(key, name);
        }
        const std::pair<const char*, std::uint16_t> aliases[] = {
            {"enter", 13}, {"esc", 27}, {"ins", 45}, {"del", 46}, {"pgup", 33}, {"pgdn", 34},
        };
        for (const auto& [name, key] : aliases)
            t.byName.emplace(name, key);
        return t;
    }();
    return instance;
}

} // namespace

std::optional<std::uint16_t> lookupKeyName(std::string_view name)
{
    const auto& byName = tables().byName;
    std::string key(name);
    auto it = byName.find(key);
    if (it == byName.end()) {
        // Only A-Z are folded, whatever the locale: "PageUp" misses the first search and is found
        // as "pageup" by the second.
        for (char& c : key) {
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        }
        it = byName.find(key);
    }
    if (it == byName.end())
        return std::nullopt;
    return it->second;
}

std::optional<std::string_view> keyNameFor(std::uint16_t virtualKey)
{
    const auto& byKey = tables().byKey;
    const auto it = byKey.find(virtualKey);
    if (it == byKey.end())
        return std::nullopt;
    // The view points into the static table, which is not changed once built, so it outlives this
    // call.
    return std::string_view(it->second);
}

} // namespace tolvin
