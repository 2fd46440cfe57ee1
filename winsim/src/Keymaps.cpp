// winsim keyboard layouts: the characters the keys give under the US, UK, Russian (ЙЦУКЕН) and
// Ukrainian layouts, with Shift and Caps Lock.
#include "State.h"

namespace winsim::detail {

namespace {

struct KeyChars
{
    WORD vk;
    char16_t plain;
    char16_t shifted;
};

constexpr KeyChars usKeys[] = {
    {'1', u'1', u'!'},           {'2', u'2', u'@'},          {'3', u'3', u'#'},
    {'4', u'4', u'$'},           {'5', u'5', u'%'},          {'6', u'6', u'^'},
    {'7', u'7', u'&'},           {'8', u'8', u'*'},          {'9', u'9', u'('},
    {'0', u'0', u')'},           {VK_SPACE, u' ', u' '},     {VK_OEM_1, u';', u':'},
    {VK_OEM_PLUS, u'=', u'+'},   {VK_OEM_COMMA, u',', u'<'}, {VK_OEM_MINUS, u'-', u'_'},
    {VK_OEM_PERIOD, u'.', u'>'}, {VK_OEM_2, u'/', u'?'},     {VK_OEM_3, u'`', u'~'},
    {VK_OEM_4, u'[', u'{'},      {VK_OEM_5, u'\\', u'|'},    {VK_OEM_6, u']', u'}'},
    {VK_OEM_7, u'\'', u'"'},
};

constexpr KeyChars gbDifferences[] = {
    {'2', u'2', u'"'},
    {'3', u'3', u'\u00A3'},
    {VK_OEM_3, u'\'', u'@'},
    {VK_OEM_7, u'#', u'~'},
};

// Letters of the Russian layout by key; the capital is derived.
constexpr KeyChars ruLetters[] = {
    {'Q', u'й', 0},      {'W', u'ц', 0},      {'E', u'у', 0},          {'R', u'к', 0},
    {'T', u'е', 0},      {'Y', u'н', 0},      {'U', u'г', 0},          {'I', u'ш', 0},
    {'O', u'щ', 0},      {'P', u'з', 0},      {VK_OEM_4, u'х', 0},     {VK_OEM_6, u'ъ', 0},
    {'A', u'ф', 0},      {'S', u'ы', 0},      {'D', u'в', 0},          {'F', u'а', 0},
    {'G', u'п', 0},      {'H', u'р', 0},      {'J', u'о', 0},          {'K', u'л', 0},
    {'L', u'д', 0},      {VK_OEM_1, u'ж', 0}, {VK_OEM_7, u'э', 0},     {'Z', u'я', 0},
    {'X', u'ч', 0},      {'C', u'с', 0},      {'V', u'м', 0},          {'B', u'и', 0},
    {'N', u'т', 0},      {'M', u'ь', 0},      {VK_OEM_COMMA, u'б', 0}, {VK_OEM_PERIOD, u'ю', 0},
    {VK_OEM_3, u'ё', 0},
};

constexpr KeyChars ruOthers[] = {
    {'1', u'1', u'!'},          {'2', u'2', u'"'},      {'3', u'3', u'№'},
    {'4', u'4', u';'},          {'5', u'5', u'%'},      {'6', u'6', u':'},
    {'7', u'7', u'?'},          {'8', u'8', u'*'},      {'9', u'9', u'('},
    {'0', u'0', u')'},          {VK_SPACE, u' ', u' '}, {VK_OEM_PLUS, u'=', u'+'},
    {VK_OEM_MINUS, u'-', u'_'}, {VK_OEM_2, u'.', u','}, {VK_OEM_5, u'\\', u'/'},
};

constexpr KeyChars ukDifferences[] = {
    {'S', u'і', 0},       {VK_OEM_6, u'ї', 0},   {VK_OEM_7, u'є', 0},
    {VK_OEM_3, u'\'', 0}, {VK_OEM_102, u'ґ', 0},
};

char16_t upperCyrillic(char16_t c)
{
    if (c >= u'а' && c <= u'я')
        return static_cast<char16_t>(c - 0x20);
    if (c >= 0x0450 && c <= 0x045F)
        return static_cast<char16_t>(c - 0x50);
    if (c == u'ґ')
        return u'Ґ';
    return c;
}

template <std::size_t N> const KeyChars* find(const KeyChars (&table)[N], WORD vk)
{
    for (const auto& k : table)
        if (k.vk == vk)
            return &k;
    return nullptr;
}

char16_t latin(bool gb, WORD vk, bool shift, bool caps)
{
    if (vk >= 'A' && vk <= 'Z')
        return static_cast<char16_t>((shift != caps) ? vk : vk + 32);
    const KeyChars* k = gb ? find(gbDifferences, vk) : nullptr;
    if (!k)
        k = find(usKeys, vk);
    return k ? (shift ? k->shifted : k->plain) : 0;
}

char16_t cyrillic(bool ukrainian, WORD vk, bool shift, bool caps)
{
    const KeyChars* letter = ukrainian ? find(ukDifferences, vk) : nullptr;
    if (!letter)
        letter = find(ruLetters, vk);
    if (letter) {
        if (letter->plain == u'\'')
            return letter->plain;
        return (shift != caps) ? upperCyrillic(letter->plain) : letter->plain;
    }
    const KeyChars* k = find(ruOthers, vk);
    return k ? (shift ? k->shifted : k->plain) : 0;
}

} // namespace

char16_t translateKey(HKL layout, WORD vk, bool shift, bool capsLock)
{
    switch (handleValue(layout) & 0xFFFF) {
    case 0x0419: return cyrillic(false, vk, shift, capsLock);
    case 0x0422: return cyrillic(true, vk, shift, capsLock);
    case 0x0809: return latin(true, vk, shift, capsLock);
    default: return latin(false, vk, shift, capsLock);
    }
}

} // namespace winsim::detail
