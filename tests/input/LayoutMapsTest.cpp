#include "input/LayoutMaps.h"

#include "core/Utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace tolvin;

namespace {

constexpr auto En = KeyboardLayout::English;
constexpr auto Ru = KeyboardLayout::Russian;

std::string utf8(char32_t cp)
{
    std::string out;
    appendUtf8CodePoint(out, cp);
    return out;
}

std::string describe(std::optional<char32_t> cp)
{
    return cp ? "U+" + std::to_string(static_cast<unsigned>(*cp)) + " '" + utf8(*cp) + "'"
              : "nothing";
}

// Every key that types a character on both layouts: letters, the digit row, the eleven
// punctuation keys.
std::vector<std::uint16_t> characterKeys()
{
    std::vector<std::uint16_t> keys;
    for (std::uint16_t vk = 'A'; vk <= 'Z'; ++vk)
        keys.push_back(vk);
    for (std::uint16_t vk = '0'; vk <= '9'; ++vk)
        keys.push_back(vk);
    for (std::uint16_t vk : {186, 187, 188, 189, 190, 191, 192, 219, 220, 221, 222})
        keys.push_back(vk);
    return keys;
}

// What typing every character key, without and with Shift, gives on a layout.
std::string everyKeyTyped(KeyboardLayout layout)
{
    const LayoutMaps maps;
    std::string text;
    for (bool shift : {false, true}) {
        for (std::uint16_t vk : characterKeys())
            appendUtf8CodePoint(text, maps.keyToChar(vk, layout, shift, false).value());
    }
    return text;
}

} // namespace

TEST(LayoutMaps, KeyToCharFollowsLayoutShiftAndCapsLock)
{
    struct Case
    {
        std::uint16_t vk;
        KeyboardLayout layout;
        bool shift;
        bool capsLock;
        std::optional<char32_t> expected;
    };
    const Case cases[] = {
        // Letters: case from Shift XOR Caps Lock.
        {'Q', Ru, false, false, U'й'},
        {'Q', Ru, true, false, U'Й'},
        {'Q', Ru, true, true, U'й'},
        {'Q', Ru, false, true, U'Й'},
        {'Q', En, false, false, U'q'},
        {'Q', En, false, true, U'Q'},
        {'M', Ru, false, false, U'ь'},
        // Digit row: Shift gives the layout's symbol, Caps Lock does nothing.
        {'3', Ru, true, false, U'№'},
        {'3', En, true, false, U'#'},
        {'3', Ru, false, true, U'3'},
        {'3', En, false, true, U'3'},
        {'2', Ru, true, false, U'"'},
        {'2', En, true, false, U'@'},
        {'6', Ru, true, false, U':'},
        {'0', En, true, false, U')'},
        {' ', Ru, true, true, U' '},
        // Punctuation keys that stay punctuation on both layouts.
        {191, Ru, false, false, U'.'},
        {191, Ru, true, false, U','},
        {191, Ru, false, true, U'.'},
        {191, En, true, false, U'?'},
        {220, Ru, true, false, U'/'},
        {220, En, true, false, U'|'},
        {220, En, false, false, U'\\'},
        {189, Ru, true, false, U'_'},
        {187, En, true, false, U'+'},
        {186, En, false, true, U';'},
        {192, En, false, true, U'`'},
        {192, En, true, false, U'~'},
        // Punctuation keys that type letters on the Russian layout: Caps Lock capitalises
        // them like any letter.
        {186, Ru, false, false, U'ж'},
        {186, Ru, true, false, U'Ж'},
        {186, Ru, false, true, U'Ж'},
        {186, Ru, true, true, U'ж'},
        {192, Ru, false, true, U'Ё'},
        {219, Ru, false, true, U'Х'},
        {221, Ru, true, false, U'Ъ'},
        {222, Ru, false, true, U'Э'},
        {188, Ru, false, true, U'Б'},
        {190, Ru, true, true, U'ю'},
        // Keys that type no character.
        {96, En, false, false, std::nullopt},  // numpad 0
        {105, Ru, true, false, std::nullopt},  // numpad 9
        {110, En, false, false, std::nullopt}, // numpad decimal
        {112, En, false, false, std::nullopt}, // F1
        {123, Ru, false, false, std::nullopt}, // F12
        {13, En, false, false, std::nullopt},  // Enter
        {9, En, false, false, std::nullopt},   // Tab
        {8, En, false, false, std::nullopt},   // Backspace
        {37, En, false, false, std::nullopt},  // Left
        {160, En, false, false, std::nullopt}, // left Shift
        {20, Ru, false, false, std::nullopt},  // Caps Lock
    };
    const LayoutMaps maps;
    for (const auto& c : cases) {
        const auto got = maps.keyToChar(c.vk, c.layout, c.shift, c.capsLock);
        EXPECT_EQ(got, c.expected) << "vk=" << c.vk << " layout=" << static_cast<int>(c.layout)
                                   << " shift=" << c.shift << " caps=" << c.capsLock << " got "
                                   << describe(got) << ", expected " << describe(c.expected);
    }
}

TEST(LayoutMaps, ConvertTextLayoutTable)
{
    struct Case
    {
        std::string text;
        KeyboardLayout from;
        KeyboardLayout to;
        std::string expected;
    };
    const Case cases[] = {
        {"ghbdtn", En, Ru, "привет"},
        {"Ghbdtn", En, Ru, "Привет"},
        {"GHBDTN", En, Ru, "ПРИВЕТ"},
        {"руддщ", Ru, En, "hello"},
        {"Руддщ", Ru, En, "Hello"},
        {"Ж", Ru, En, ":"},
        {"ё", Ru, En, "`"},
        {"Ё", Ru, En, "~"},
        {"Б", Ru, En, "<"},
        {"ХЪ", Ru, En, "{}"},
        {"№", Ru, En, "#"},
        {"{Ghbdtn}", En, Ru, "ХПриветЪ"},
        {"@#$^&", En, Ru, "\"№;:?"},
        {"Hello, World!", En, Ru, "Руддщб Цщкдв!"},
        {"j,tl? 'nj nfr", En, Ru, "обед, это так"},
        // Characters no key types pass unchanged.
        {"a — b\n\t😀 «c»", En, Ru, "ф — и\n\t😀 «с»"},
        {"", En, Ru, ""},
        // Same layout: untouched, even malformed text.
        {"ghbdtn", En, En, "ghbdtn"},
        {"a\xFF\xC3", Ru, Ru, "a\xFF\xC3"},
        // A malformed byte becomes a NUL byte and decoding goes on at the next byte.
        {"a\xFF"
         "b",
         En, Ru, std::string("ф\0и", sizeof("ф\0и") - 1)},
        {"q\xD0", En, Ru, std::string("й\0", sizeof("й\0") - 1)},
    };
    const LayoutMaps maps;
    for (const auto& c : cases)
        EXPECT_EQ(maps.convertTextLayout(c.text, c.from, c.to), c.expected) << c.text;
}

TEST(LayoutMaps, EveryKeyConvertsToTheSameKeyOnTheOtherLayoutAndBack)
{
    const LayoutMaps maps;
    const std::string english = everyKeyTyped(En);
    const std::string russian = everyKeyTyped(Ru);

    // Typing every key on one layout and converting gives what the same keys type on the
    // other, so the key tables and the conversion tables agree.
    EXPECT_EQ(maps.convertTextLayout(english, En, Ru), russian);
    EXPECT_EQ(maps.convertTextLayout(russian, Ru, En), english);
    EXPECT_EQ(maps.convertTextLayout(maps.convertTextLayout(english, En, Ru), Ru, En), english);
    EXPECT_EQ(maps.convertTextLayout(maps.convertTextLayout(russian, Ru, En), En, Ru), russian);

    // Each layout types 94 distinct characters, every one of them a layout key character
    // that maps one-to-one to the other layout.
    for (KeyboardLayout layout : {En, Ru}) {
        std::set<char32_t> seen;
        const std::string text = everyKeyTyped(layout);
        for (std::size_t i = 0; i < text.size();) {
            const char32_t c = decodeUtf8CodePoint(text, i);
            seen.insert(c);
            EXPECT_TRUE(maps.isLayoutKeyChar(c)) << utf8(c);
            const auto mapped = maps.mapCharToLayout(c, layout, otherLayout(layout));
            ASSERT_TRUE(mapped.has_value()) << utf8(c);
            EXPECT_EQ(maps.mapCharToLayout(*mapped, otherLayout(layout), layout), c) << utf8(c);
        }
        EXPECT_EQ(seen.size(), 94u);
    }
}

TEST(LayoutMaps, MapCharAndShiftedSymbol)
{
    const LayoutMaps maps;
    const auto Other = static_cast<KeyboardLayout>(7); // anything but 1 is English

    EXPECT_EQ(maps.mapCharToLayout(U'q', En, Ru), U'й');
    EXPECT_EQ(maps.mapCharToLayout(U'Q', En, Ru), U'Й');
    EXPECT_EQ(maps.mapCharToLayout(U'й', Ru, En), U'q');
    EXPECT_EQ(maps.mapCharToLayout(U'q', Other, Ru), U'й');
    EXPECT_EQ(maps.mapCharToLayout(U'й', Ru, Other), U'q');
    EXPECT_EQ(maps.mapCharToLayout(U'й', Other, En), U'й'); // same layout
    EXPECT_EQ(maps.mapCharToLayout(U'😀', Ru, Ru), U'😀');
    EXPECT_EQ(maps.mapCharToLayout(U' ', En, Ru), std::nullopt);
    EXPECT_EQ(maps.mapCharToLayout(U'й', En, Ru), std::nullopt); // not an English key
    EXPECT_FALSE(maps.isLayoutKeyChar(U' '));
    EXPECT_FALSE(maps.isLayoutKeyChar(U'—'));
    EXPECT_TRUE(maps.isLayoutKeyChar(U'№'));

    struct ShiftCase
    {
        char32_t c;
        KeyboardLayout layout;
        char32_t expected;
    };
    const ShiftCase cases[] = {
        {U'a', En, U'A'},  {U'ё', Ru, U'Ё'}, {U'Я', Ru, U'Я'}, {U'3', Ru, U'№'},
        {U'3', En, U'#'},  {U'.', Ru, U','}, {U'.', En, U'>'}, {U'\\', Ru, U'/'},
        {U'\\', En, U'|'}, {U'%', En, U'%'}, {U'😀', Ru, U'😀'},
    };
    for (const auto& c : cases)
        EXPECT_EQ(maps.shiftedSymbolFor(c.c, c.layout), c.expected) << utf8(c.c);
}

TEST(LayoutMaps, ConvertToOtherLayoutUsesEachCharactersOwnLayoutAndCase)
{
    struct Case
    {
        std::vector<TypedChar> chars;
        std::string expected;
    };
    const Case cases[] = {
        {{{U'h', En, false}, {U'B', En, true}}, "рИ"},
        {{}, ""},
        // Mixed layouts: each character goes to the other layout from its own.
        {{{U'п', Ru, false}, {U'r', En, false}, {U'Ш', Ru, true}}, "gкI"},
        // Symbols typed with Shift (or Caps Lock) come out shifted on the other layout.
        {{{U'@', En, true}}, "\""},
        {{{U'Б', Ru, true}}, "<"},
        {{{U'1', En, true}}, "!"},
        {{{U'3', Ru, false}}, "3"},
        // Unknown characters are kept.
        {{{U' ', En, false}, {U'—', Ru, false}}, " —"},
    };
    const LayoutMaps maps;
    for (const auto& c : cases)
        EXPECT_EQ(maps.convertToOtherLayout(c.chars), c.expected) << c.expected;
}

TEST(LayoutMaps, RussianLetterRatio)
{
    struct Case
    {
        std::string text;
        bool expected;
    };
    const Case cases[] = {
        {"ghbdtn", false}, {"руддщ", true},  {"123", false},          {"   ", true},
        {"", false},       {"ab вг", true},  {"ПРИВЕТ", true},        {"Hello мир", false},
        {"№1", true},      {"мир, 1", true}, {"мир, 1, 2, 3", false}, {"😀 — 😀", true},
    };
    const LayoutMaps maps;
    for (const auto& c : cases)
        EXPECT_EQ(maps.russianLetterRatio(c.text), c.expected) << c.text;
}
