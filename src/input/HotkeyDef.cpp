/*
 * Converts hotkeys between text and a compact value, and tests key events against that value.
 * Parsing splits the text at "+", turns the leading words into modifier bits and looks the last
 * one up as a key name; fromString then marks the result valid. Writing goes the other way from
 * the same bits. The two match tests divide the work, one taking combinations with a main key and
 * the other lone modifiers, so no hotkey can pass both.
 */
#include "input/HotkeyDef.h"

#include "input/HotkeyKeyNames.h"

#include <cctype>
#include <vector>

namespace tolvin {

namespace {

std::optional<std::uint32_t> modifierWord(std::string_view word)
{
    if (word == "control" || word == "ctrl")
        return HotkeyDef::Ctrl;
    if (word == "alt" || word == "option")
        return HotkeyDef::Alt;
    if (word == "shift")
        return HotkeyDef::Shift;
    if (word == "win" || word == "command" || word == "cmd")
        return HotkeyDef::Win;
    return std::nullopt;
}

std::vector<std::string> splitTokens(std::string_view text)
{
    std::vector<std::string> tokens;
    std::string current;
    for (char c : text) {
        if (c == '+') {
            if (!current.empty())
                tokens.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before the next token
            // starts. Empty pieces are dropped: "Ctrl++Z" gives the same two tokens as "Ctrl+Z".
            current.clear();
        } else {
            current.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        }
    }
    if (!current.empty())
        tokens.push_back(std::move(current));
    return tokens;
}

} // namespace

std::optional<ParsedHotkey> parseHotkeyString(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    const std::vector<std::string> tokens = splitTokens(text);
    if (tokens.empty())
        return std::nullopt;
    // A single token that is no modifier word falls through: the loop below then runs zero times,
    // and "F5" becomes key 116 with no modifiers.
    if (tokens.size() == 1) {
        if (auto bit = modifierWord(tokens.front()))
            return ParsedHotkey{*bit, 0, true};
    }
    ParsedHotkey result;
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        const auto bit = modifierWord(tokens[i]);
        if (!bit)
            return std::nullopt;
        result.modifiers |= *bit;
    }
    const auto key = lookupKeyName(tokens.back());
    // Modifiers have no key names, so "Ctrl+Shift" ends here with no hotkey.
    if (!key || *key == 0)
        return std::nullopt;
    result.virtualKey = *key;
    return result;
}

HotkeyDef HotkeyDef::fromString(const std::string& text)
{
    const auto parsed = parseHotkeyString(text);
    if (!parsed)
        return HotkeyDef{};
    return HotkeyDef{parsed->modifiers, parsed->virtualKey, parsed->modifierOnly, true};
}

std::string HotkeyDef::toString() const
{
    if (!valid)
        return {};
    std::string text;
    const auto append = [&text](std::string_view part) {
        if (!text.empty())
            text += '+';
        text += part;
    };
    if (modifiers & Ctrl)
        append("Ctrl");
    if (modifiers & Alt)
        append("Alt");
    if (modifiers & Shift)
        append("Shift");
    if (modifiers & Win)
        append("Win");
    if (!modifierOnly) {
        const auto name = keyNameFor(virtualKey);
        if (!name)
            return {};
        std::string key(*name);
        key.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(key.front())));
        append(key);
    }
    return text;
}

bool HotkeyDef::matches(const KeyEvent& event) const
{
    if (!valid || modifierOnly || virtualKey == 0 || virtualKey != event.virtualKey)
        return false;
    // Comparing both sides as booleans rejects an extra modifier as well as a missing one: Ctrl+Z
    // does not match while Shift is also down.
    return ((modifiers & Ctrl) != 0) == (event.ctrl || event.ctrlRaw) &&
           ((modifiers & Alt) != 0) == (event.alt || event.altRaw) &&
           ((modifiers & Shift) != 0) == (event.shift || event.shiftRaw) &&
           ((modifiers & Win) != 0) == (event.win || event.winRaw);
}

bool HotkeyDef::matchesModifierTap(std::uint16_t foldedModifierKey) const
{
    if (!valid || !modifierOnly)
        return false;
    switch (foldedModifierKey) {
    case 16: return (modifiers & Shift) != 0;
    case 17: return (modifiers & Ctrl) != 0;
    case 18: return (modifiers & Alt) != 0;
    case 91: return (modifiers & Win) != 0;
    default: return false;
    }
}

} // namespace tolvin
