/*
 * Pairs the characters that one key types on the English and the Russian layout and converts keys,
 * characters and texts through those pairs. The constant tables at the top are the only data.
 * Strings of the same group are matched by position and become lookup maps on first use, the
 * Russian-to-English map by inverting the other. Conversions lower a character, map it and then
 * apply Shift again by the rules of the target layout.
 */
#include "input/LayoutMaps.h"

#include "core/Utf8.h"

#include <array>
#include <unordered_map>

namespace tolvin {

namespace {

using CharMap = std::unordered_map<char32_t, char32_t>;

// The keys of the letter rows in QWERTY order and what the same keys type in ЙЦУКЕН.
constexpr std::u32string_view kEnglishLetters = U"qwertyuiopasdfghjklzxcvbnm";
constexpr std::u32string_view kRussianLetters = U"йцукенгшщзфывапролдячсмить";

// Every other character either layout types, paired by key (and by Shift state).
constexpr std::u32string_view kEnglishOthers = U"`[];',.~{}:\"<>1234567890!@#$%^&*()-_=+/?\\|";
// Seven Russian letters sit on punctuation keys and are paired here, [ with х and { with Х. One
// character can belong to different keys on the two sides: the English full stop pairs with ю, the
// Russian one with the English slash.
constexpr std::u32string_view kRussianOthers = U"ёхъжэбюЁХЪЖЭБЮ1234567890!\"№;%:?*()-_=+.,\\/";

// The maps are filled by indexing the second string up to the length of the first, so a shorter
// partner would be read past its end.
static_assert(kEnglishLetters.size() == 26 && kRussianLetters.size() == 26);
static_assert(kEnglishOthers.size() == 42 && kRussianOthers.size() == 42);

// Unshifted → shifted character of the punctuation keys and of the digit row.
constexpr std::u32string_view kEnglishPunctuation = U"`-=[]\\;',./";
constexpr std::u32string_view kEnglishPunctuationShifted = U"~_+{}|:\"<>?";
constexpr std::u32string_view kRussianPunctuation = U"ё-=хъ\\жэбю.";
constexpr std::u32string_view kRussianPunctuationShifted = U"Ё_+ХЪ/ЖЭБЮ,";
constexpr std::u32string_view kDigits = U"1234567890";
constexpr std::u32string_view kEnglishDigitsShifted = U"!@#$%^&*()";
constexpr std::u32string_view kRussianDigitsShifted = U"!\"№;%:?*()";

static_assert(kEnglishPunctuation.size() == 11 && kEnglishPunctuationShifted.size() == 11);
static_assert(kRussianPunctuation.size() == 11 && kRussianPunctuationShifted.size() == 11);
static_assert(kEnglishDigitsShifted.size() == 10 && kRussianDigitsShifted.size() == 10);

// The eleven punctuation keys (VK_OEM_*) with the character each types on the English layout.
struct PunctuationKey
{
    std::uint16_t virtualKey;
    char32_t english;
};
// keyToChar passes these characters to enToRu().at(), which throws for a missing entry, so each of
// them must also be in kEnglishOthers.
constexpr std::array<PunctuationKey, 11> kPunctuationKeys = {{
    {186, U';'},
    {187, U'='},
    {188, U','},
    {189, U'-'},
    {190, U'.'},
    {191, U'/'},
    {192, U'`'},
    {219, U'['},
    {220, U'\\'},
    {221, U']'},
    {222, U'\''},
}};

CharMap zipMap(std::u32string_view from, std::u32string_view to)
{
    CharMap map;
    for (std::size_t i = 0; i < from.size(); ++i)
        map.emplace(from[i], to[i]);
    return map;
}

CharMap buildEnToRu()
{
    CharMap map = zipMap(kEnglishOthers, kRussianOthers);
    for (std::size_t i = 0; i < kEnglishLetters.size(); ++i) {
        map.emplace(kEnglishLetters[i], kRussianLetters[i]);
        map.emplace(layoutToUpper(kEnglishLetters[i]), layoutToUpper(kRussianLetters[i]));
    }
    return map;
}

// Nothing is lost by inverting, because each Russian character occurs in one pair only; of two
// pairs sharing one, emplace would keep whichever the map happened to yield first.
CharMap buildRuToEn()
{
    CharMap map;
    for (const auto& [en, ru] : buildEnToRu())
        map.emplace(ru, en);
    return map;
}

const CharMap& enToRu()
{
    static const CharMap map = buildEnToRu();
    return map;
}

const CharMap& ruToEn()
{
    static const CharMap map = buildRuToEn();
    return map;
}

const CharMap& shiftTable(KeyboardLayout layout)
{
    static const CharMap english = zipMap(kEnglishPunctuation, kEnglishPunctuationShifted);
    static const CharMap russian = zipMap(kRussianPunctuation, kRussianPunctuationShifted);
    return isRussian(layout) ? russian : english;
}

const CharMap& digitShiftTable(KeyboardLayout layout)
{
    static const CharMap english = zipMap(kDigits, kEnglishDigitsShifted);
    static const CharMap russian = zipMap(kDigits, kRussianDigitsShifted);
    return isRussian(layout) ? russian : english;
}

std::optional<char32_t> lookup(const CharMap& map, char32_t c)
{
    const auto it = map.find(c);
    if (it == map.end())
        return std::nullopt;
    return it->second;
}

} // namespace

std::optional<char32_t> LayoutMaps::keyToChar(std::uint16_t virtualKey, KeyboardLayout layout,
                                              bool shift, bool capsLock) const
{
    if (virtualKey >= 'A' && virtualKey <= 'Z') {
        // Shift and Caps Lock cancel each other. Letter key codes equal the Latin capitals: with
        // neither active, key 65 gives 65 + 32 = 97, an a, which becomes ф on the Russian layout.
        const char32_t latin = shift != capsLock ? char32_t{virtualKey} : char32_t{virtualKey} + 32;
        return isRussian(layout) ? lookup(enToRu(), latin) : latin;
    }
    if (virtualKey >= '0' && virtualKey <= '9') {
        const char32_t digit = virtualKey;
        // Caps Lock does not matter for digits. Shift with 2 gives @ on the English layout and a
        // double quote on the Russian one.
        return shift ? lookup(digitShiftTable(layout), digit) : digit;
    }
    if (virtualKey == ' ')
        return U' ';
    for (const auto& key : kPunctuationKeys) {
        if (key.virtualKey != virtualKey)
            continue;
        char32_t c = key.english;
        if (isRussian(layout)) {
            c = enToRu().at(c);
            // On the Russian layout seven of these keys type letters, and Caps Lock
            // capitalises them like any other letter key.
            if (isLayoutLetter(c))
                return shift != capsLock ? layoutToUpper(c) : c;
        }
        if (!shift)
            return c;
        // Symbols follow Shift alone: key 191 with Shift gives ? on the English layout and a comma
        // on the Russian one.
        return lookup(shiftTable(layout), c).value_or(layoutToUpper(c));
    }
    return std::nullopt;
}

std::optional<char32_t> LayoutMaps::mapCharToLayout(char32_t c, KeyboardLayout from,
                                                    KeyboardLayout to) const
{
    // Within one layout c comes back even if no key types it; between layouts such a character, a
    // space for example, gives nothing.
    if (isRussian(from) == isRussian(to))
        return c;
    return lookup(isRussian(to) ? enToRu() : ruToEn(), c);
}

bool LayoutMaps::isLayoutKeyChar(char32_t c) const
{
    return enToRu().contains(c) || ruToEn().contains(c);
}

char32_t LayoutMaps::shiftedSymbolFor(char32_t c, KeyboardLayout layout) const
{
    if (isLayoutLetter(c))
        return layoutToUpper(c);
    if (auto shifted = lookup(digitShiftTable(layout), c))
        return *shifted;
    return lookup(shiftTable(layout), c).value_or(c);
}

std::string LayoutMaps::convertToOtherLayout(std::span<const TypedChar> chars) const
{
    std::string out;
    for (const TypedChar& typed : chars) {
        const KeyboardLayout target = otherLayout(typed.layout);
        const char32_t lower = layoutToLower(typed.codePoint);
        char32_t mapped = mapCharToLayout(lower, typed.layout, target).value_or(lower);
        // The shifted form depends on the target layout and need not be a letter: a Russian Б is
        // lowered to б, maps to a comma and becomes <.
        if (typed.upperCase)
            mapped = shiftedSymbolFor(mapped, target);
        appendUtf8CodePoint(out, mapped);
    }
    return out;
}

std::string LayoutMaps::convertTextLayout(std::string_view text, KeyboardLayout from,
                                          KeyboardLayout to) const
{
    if (text.empty() || isRussian(from) == isRussian(to))
        return std::string(text);
    const CharMap& table = isRussian(to) ? enToRu() : ruToEn();
    std::string out;
    // Only a starting size: "ghbdtn" takes 6 bytes but its result "привет" takes 12, so the string
    // may still grow.
    out.reserve(text.size());
    std::size_t index = 0;
    while (index < text.size()) {
        const auto [c, length] = decodeUtf8CodePointChecked(text, index);
        if (c > 0x10FFFF) {
            // A four-byte sequence beyond Unicode: no key types it, keep its bytes.
            out.append(text.substr(index, length));
        } else if (auto entry = lookup(table, layoutToLower(c))) {
            appendUtf8CodePoint(out, isLayoutCapital(c) ? shiftedSymbolFor(*entry, to) : *entry);
        } else {
            appendUtf8CodePoint(out, lookup(table, c).value_or(c));
        }
        index += length;
    }
    return out;
}

bool LayoutMaps::russianLetterRatio(std::string_view text) const
{
    if (text.empty())
        return false;
    std::size_t english = 0;
    std::size_t russian = 0;
    std::size_t index = 0;
    while (index < text.size()) {
        const auto [c, length] = decodeUtf8CodePointChecked(text, index);
        index += length;
        const char32_t lower = layoutToLower(c);
        // Characters in both maps, such as digits and the comma, count as English because that map
        // is asked first. "да," gives 1 against 2 and so true; "да, 12" gives 3 against 2 and so
        // false.
        if (enToRu().contains(lower))
            ++english;
        else if (ruToEn().contains(lower))
            ++russian;
    }
    return english <= russian;
}

} // namespace tolvin
