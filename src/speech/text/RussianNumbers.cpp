/*
 * Turns numbers spoken in Russian words into digits, with their signs, fractions, currency
 * symbols, ordinal endings and dates. normalizeNumbersAndDates tokenises the text and tries at
 * each Cyrillic token to read a phrase: parseNumberWords adds up the whole number,
 * parseFractionPart and parseCurrencySuffix extend it, each moving phrase.next past the words it
 * used. The neighbouring words then decide whether the phrase is written in digits, and
 * formatNumberPhrase renders it. A word that starts no phrase may still be a compound such as
 * "двухтысячный". Lookups within one text share a NumberWords cache, and changes are gathered as
 * token replacements and applied together at the end.
 */
#include "speech/text/RussianNumbers.h"

#include "core/Utf8.h"
#include "speech/text/FoldedWord.h"
#include "speech/text/SentenceFinishing.h"
#include "speech/text/WordSet.h"

#include <limits>
#include <unordered_map>

namespace tolvin::speech {

namespace {

// One spelling of a number word. The key is in folded form, with е for ё, because lookups are made
// with a FoldedWord. The canonical name identifies the word whatever form was spoken, which is how
// the signs, "целых" and the decimal marks are recognised. All the views point at string literals.
struct NumberRow
{
    std::string_view key;
    std::string_view canonical;
    std::int64_t value;
    bool isMultiplier;
    bool isOrdinal;
};

class NumberTable
{
public:
    NumberTable()
    {
        auto add = [this](std::string_view canonical, std::int64_t value, bool multiplier,
                          bool ordinal, std::initializer_list<std::string_view> keys) {
            for (std::string_view key : keys)
                m_rows.push_back({key, canonical, value, multiplier, ordinal});
        };
        constexpr bool no = false;
        constexpr bool yes = true;
        add("ноль", 0, no, no, {"ноль"});
        add("один", 1, no, no,
            {"один", "одна", "одну", "одной", "одно", "одного", "одному", "одним", "одном"});
        add("два", 2, no, no, {"два", "двух", "двум", "двумя"});
        // "двух", "двум" and "двумя" already belong to the row of "два", so of these keys only
        // "две" leads here. Both rows have the value 2, so the number comes out the same.
        add("две", 2, no, no, {"две", "двух", "двум", "двумя"});
        add("три", 3, no, no, {"три", "трех", "трех", "трем", "тремя"});
        add("четыре", 4, no, no, {"четыре", "четырех", "четырех", "четырем", "четырьмя"});
        add("пять", 5, no, no, {"пять", "пяти", "пятью"});
        add("шесть", 6, no, no, {"шесть", "шести", "шестью"});
        add("семь", 7, no, no, {"семь", "семи", "семью"});
        add("восемь", 8, no, no, {"восемь", "восьми", "восемью", "восьмью"});
        add("девять", 9, no, no, {"девять", "девяти", "девятью"});
        add("десять", 10, no, no, {"десять", "десяти", "десятью"});
        add("одиннадцать", 11, no, no, {"одиннадцать", "одиннадцати"});
        add("двенадцать", 12, no, no, {"двенадцать", "двенадцати"});
        add("тринадцать", 13, no, no, {"тринадцать", "тринадцати"});
        add("четырнадцать", 14, no, no, {"четырнадцать", "четырнадцати"});
        add("пятнадцать", 15, no, no, {"пятнадцать", "пятнадцати"});
        add("шестнадцать", 16, no, no, {"шестнадцать", "шестнадцати"});
        add("семнадцать", 17, no, no, {"семнадцать", "семнадцати"});
        add("восемнадцать", 18, no, no, {"восемнадцать", "восемнадцати"});
        add("девятнадцать", 19, no, no, {"девятнадцать", "девятнадцати"});
        add("двадцать", 20, no, no, {"двадцать", "двадцати"});
        add("тридцать", 30, no, no, {"тридцать", "тридцати"});
        add("сорок", 40, no, no, {"сорок", "сорока"});
        add("пятьдесят", 50, no, no, {"пятьдесят", "пятидесяти"});
        add("шестьдесят", 60, no, no, {"шестьдесят", "шестидесяти"});
        add("семьдесят", 70, no, no, {"семьдесят", "семидесяти"});
        add("восемьдесят", 80, no, no, {"восемьдесят", "восьмидесяти"});
        add("девяносто", 90, no, no, {"девяносто", "девяноста"});
        add("сто", 100, no, no, {"сто", "ста"});
        add("двести", 200, no, no, {"двести", "двухсот"});
        add("триста", 300, no, no, {"триста", "трехсот", "трехсот"});
        add("четыреста", 400, no, no, {"четыреста", "четырехсот", "четырехсот"});
        add("пятьсот", 500, no, no, {"пятьсот", "пятисот"});
        add("шестьсот", 600, no, no, {"шестьсот", "шестисот"});
        add("семьсот", 700, no, no, {"семьсот", "семисот"});
        add("восемьсот", 800, no, no, {"восемьсот", "восьмисот"});
        add("девятьсот", 900, no, no, {"девятьсот", "девятисот"});
        add("тысяча", 1000, yes, no, {"тысяча", "тысячи", "тысяче", "тысячей", "тысячью"});
        add("миллион", 1000000, yes, no, {"миллион"});
        add("миллиард", 1000000000, yes, no, {"миллиард"});
        // Ordinals are listed by their nominative and their bare stem. Other forms reach the stem
        // through the ending trie: "первого" is split into "перв" and "ого", and "перв" is a key
        // here.
        add("первый", 1, no, yes, {"первый", "перв"});
        add("второй", 2, no, yes, {"второй", "втор"});
        add("третий", 3, no, yes, {"третий", "трет", "треть", "трети", "третьих"});
        add("четвертый", 4, no, yes, {"четвертый", "четверт", "четверть", "четверти", "четвертых"});
        add("пятый", 5, no, yes, {"пятый", "пят"});
        add("шестой", 6, no, yes, {"шестой", "шест"});
        add("седьмой", 7, no, yes, {"седьмой", "седьм"});
        add("восьмой", 8, no, yes, {"восьмой", "восьм"});
        add("девятый", 9, no, yes, {"девятый", "девят"});
        add("десятый", 10, no, yes, {"десятый", "десят"});
        add("одиннадцатый", 11, no, yes, {"одиннадцатый", "одиннадцат"});
        add("двенадцатый", 12, no, yes, {"двенадцатый", "двенадцат"});
        add("тринадцатый", 13, no, yes, {"тринадцатый", "тринадцат"});
        add("четырнадцатый", 14, no, yes, {"четырнадцатый", "четырнадцат"});
        add("пятнадцатый", 15, no, yes, {"пятнадцатый", "пятнадцат"});
        add("шестнадцатый", 16, no, yes, {"шестнадцатый", "шестнадцат"});
        add("семнадцатый", 17, no, yes, {"семнадцатый", "семнадцат"});
        add("восемнадцатый", 18, no, yes, {"восемнадцатый", "восемнадцат"});
        add("девятнадцатый", 19, no, yes, {"девятнадцатый", "девятнадцат"});
        add("двадцатый", 20, no, yes, {"двадцатый", "двадцат"});
        add("тридцатый", 30, no, yes, {"тридцатый", "тридцат"});
        add("сороковой", 40, no, yes, {"сороковой", "сороков"});
        add("пятидесятый", 50, no, yes, {"пятидесятый", "пятидесят"});
        add("шестидесятый", 60, no, yes, {"шестидесятый", "шестидесят"});
        add("семидесятый", 70, no, yes, {"семидесятый", "семидесят"});
        add("восьмидесятый", 80, no, yes, {"восьмидесятый", "восьмидесят"});
        add("девяностый", 90, no, yes, {"девяностый", "девяност"});
        add("сотый", 100, no, yes, {"сотый", "сот"});
        add("двухсотый", 200, no, yes, {"двухсотый", "двухсот"});
        add("трехсотый", 300, no, yes, {"трехсотый", "трехсот"});
        add("четырехсотый", 400, no, yes, {"четырехсотый", "четырехсот"});
        add("пятисотый", 500, no, yes, {"пятисотый", "пятисот"});
        add("шестисотый", 600, no, yes, {"шестисотый", "шестисот"});
        add("семисотый", 700, no, yes, {"семисотый", "семисот"});
        add("восьмисотый", 800, no, yes, {"восьмисотый", "восьмисот"});
        add("девятисотый", 900, no, yes, {"девятисотый", "девятисот"});
        // As a multiplier this ordinal scales the number before it: "две тысячный" gives 2 * 1000.
        add("тысячный", 1000, yes, yes, {"тысячный", "тысячн"});
        add("миллионный", 1000000, yes, yes, {"миллионный", "миллионн"});
        add("миллиардный", 1000000000, yes, yes, {"миллиардный", "миллиардн"});
        add("десятых", 10, no, yes, {"десятых", "десятая", "десятые"});
        add("сотых", 100, no, yes, {"сотых", "сотая", "сотые"});
        // Unlike "тысячный", these forms are not multipliers. In "пять тысячных" the word must end
        // the whole number 5 and be left for parseFractionPart as the denominator 1000, rather
        // than turn 5 into 5000.
        add("тысячных", 1000, no, yes, {"тысячных", "тысячная", "тысячные"});
        // The value 0 of this row and the four below is never added to a number. These words are
        // told apart by their canonical names in isControlWord.
        add("минус", 0, no, no, {"минус"});
        add("плюс", 0, no, no, {"плюс"});
        add("точка", 0, no, no, {"точка"});
        add("запятая", 0, no, no, {"запятая"});
        add("целых", 0, no, no, {"целых", "целая", "целое", "целые"});

        // The first row with a key wins, as a search from the top would find it.
        m_index.reserve(m_rows.size());
        for (std::size_t r = 0; r < m_rows.size(); ++r)
            m_index.emplace(m_rows[r].key, r);
    }

    const NumberRow* find(std::string_view key) const
    {
        const auto it = m_index.find(key);
        return it == m_index.end() ? nullptr : &m_rows[it->second];
    }

private:
    // Filled only by the constructor, so the row pointers handed out by find stay valid as long as
    // the table lives.
    std::vector<NumberRow> m_rows;
    std::unordered_map<std::string_view, std::size_t> m_index;
};

const NumberTable& numberTable()
{
    // Built on the first call and kept until the program ends, which is why callers may hold on to
    // row pointers.
    static const NumberTable table;
    return table;
}

// The decimal place a word fills. parseNumberWords uses it to decide whether the word continues
// the current number or begins another one.
enum class WordClass { Multiplier, Hundreds, Tens, Units, Irregular };
// The lowest place already filled in the current group, that is, the up to three digits in front
// of a multiplier or at the end of the number.
enum class GroupState { Empty, Hundreds, Tens, Units };

WordClass classOf(const NumberWordInfo& info)
{
    if (info.isMultiplier)
        return WordClass::Multiplier;
    if (info.value >= 100 && info.value <= 900 && info.value % 100 == 0)
        return WordClass::Hundreds;
    if (info.value >= 20 && info.value <= 90 && info.value % 10 == 0)
        return WordClass::Tens;
    // Ten to nineteen count as units because they fill the last two places in one word. The
    // control words have the value 0 and would land here too, so parseNumberWords stops at them
    // before asking for a class.
    if (info.value < 20)
        return WordClass::Units;
    // Reached by "тысячных", for example: 1000 without the multiplier flag. No group accepts this
    // class, so such a word ends the number.
    return WordClass::Irregular;
}

// Whether a non-multiplier word of this class may join the current group.
bool fitsGroup(WordClass cls, GroupState group)
{
    // Places may be skipped but must go down. "сто двадцать пять" passes through hundreds, tens
    // and units to 125, while in "пять двадцать" the tens come after the units and start a new
    // number.
    switch (cls) {
    case WordClass::Hundreds: return group == GroupState::Empty;
    case WordClass::Tens: return group == GroupState::Empty || group == GroupState::Hundreds;
    case WordClass::Units: return group != GroupState::Units;
    default: return false;
    }
}

GroupState stateAfter(WordClass cls)
{
    switch (cls) {
    case WordClass::Hundreds: return GroupState::Hundreds;
    case WordClass::Tens: return GroupState::Tens;
    default: return GroupState::Units;
    }
}

bool isControlWord(const NumberWordInfo& info)
{
    // Comparing canonical names covers each listed form at once: "целая" and "целое" both carry
    // "целых".
    return info.canonical == "целых" || info.canonical == "точка" || info.canonical == "запятая" ||
           info.canonical == "минус" || info.canonical == "плюс";
}

const WordSet& fractionWords()
{
    // "треть" and "четверть" are also ordinals in the number table, where they serve as
    // denominators: "одна треть" is 1/3. This set only keeps them from opening a phrase of their
    // own.
    static const WordSet set{"половина", "половину", "половиной", "половины",
                             "полтора",  "полторы",  "треть",     "трети",
                             "третью",   "четверть", "четверти",  "четвертью"};
    return set;
}

// Percent is handled like a currency whose sign follows the number. `before` puts the symbol in
// front of the digits, as in "$20".
struct CurrencyRow
{
    std::string_view key;
    std::string_view canonical;
    std::string_view symbol;
    bool before;
};

const CurrencyRow* findCurrencyWord(std::string_view folded)
{
    static constexpr CurrencyRow kRows[] = {
        {"рубль", "рубль", "₽", false},    {"рублей", "рубль", "₽", false},
        {"рубля", "рубль", "₽", false},    {"доллар", "доллар", "$", true},
        {"долларов", "доллар", "$", true},   {"доллара", "доллар", "$", true},
        {"бакс", "доллар", "$", true},       {"баксов", "доллар", "$", true},
        {"бакса", "доллар", "$", true},      {"евро", "евро", "€", true},
        {"процент", "процент", "%", false},  {"процентов", "процент", "%", false},
        {"процента", "процент", "%", false},
    };
    // The match is on the whole folded word, with no splitting of endings, so a form that is not
    // listed leaves the number without a symbol and the word in the text.
    for (const auto& row : kRows) {
        if (row.key.size() == folded.size() && row.key == folded)
            return &row;
    }
    return nullptr;
}

const WordSet& unitWords()
{
    // A unit after a number makes even a small one appear in digits: "пять метров" becomes "5
    // метров". The unit itself stays a word.
    static const WordSet set{
        "метр",        "метра",       "метру",       "метров",     "метре",       "метром",
        "метры",       "километр",    "километра",   "километру",  "километров",  "километре",
        "километром",  "километры",   "миллиметр",   "миллиметра", "миллиметру",  "миллиметров",
        "миллиметре",  "миллиметром", "миллиметры",  "сантиметр",  "сантиметра",  "сантиметру",
        "сантиметров", "сантиметре",  "сантиметром", "сантиметры", "грамм",       "грамма",
        "грамму",      "граммов",     "грамме",      "граммом",    "граммы",      "килограмм",
        "килограмма",  "килограмму",  "килограммов", "килограмме", "килограммом", "килограммы",
        "литр",        "литра",       "литру",       "литров",     "литре",       "литром",
        "литры",       "секунда",     "секунды",     "секунду",    "секунд",      "секунде",
        "секундой",    "минута",      "минуты",      "минуту",     "минут",       "минуте",
        "минутой",     "час",         "часа",        "часу",       "часов",       "часе",
        "часом",       "часы",        "ватт",        "ватта",      "ватту",       "ваттов",
        "ватте",       "ваттом",      "байт",        "байта",      "байту",       "байтов",
        "байте",       "байтом",      "байты"};
    return set;
}

const WordSet& monthWords()
{
    // A month right after a number makes it a day; a month shortly before a number followed by a
    // year word makes it the year of a date.
    static const WordSet set{"январь",   "января",   "январе",   "февраль", "февраля", "феврале",
                             "март",     "марта",    "марте",    "апрель",  "апреля",  "апреле",
                             "май",      "мая",      "мае",      "июнь",    "июня",    "июне",
                             "июль",     "июля",     "июле",     "август",  "августа", "августе",
                             "сентябрь", "сентября", "сентябре", "октябрь", "октября", "октябре",
                             "ноябрь",   "ноября",   "ноябре",   "декабрь", "декабря", "декабре"};
    return set;
}

const WordSet& yearWords()
{
    static const WordSet set{"год", "года", "году", "годы", "годов", "годах", "г", "гг"};
    return set;
}

std::string_view fractionGlyph(std::int64_t numerator, std::int64_t denominator)
{
    struct Glyph
    {
        std::int64_t n, d;
        std::string_view glyph;
    };
    // The pairs are compared as spoken, without reducing: 2/4 is not found and is later written
    // with a slash.
    static constexpr Glyph kGlyphs[] = {
        {1, 2, "½"}, {1, 3, "⅓"}, {2, 3, "⅔"}, {1, 4, "¼"}, {3, 4, "¾"},
        {1, 5, "⅕"}, {2, 5, "⅖"}, {3, 5, "⅗"}, {4, 5, "⅘"}, {1, 6, "⅙"},
        {5, 6, "⅚"}, {1, 8, "⅛"}, {3, 8, "⅜"}, {5, 8, "⅝"}, {7, 8, "⅞"},
    };
    for (const auto& g : kGlyphs) {
        if (g.n == numerator && g.d == denominator)
            return g.glyph;
    }
    // An empty view means that no single character exists in the list for this fraction.
    return {};
}

// Power of ten exponent of `value` (10 -> 1, 100 -> 2), or -1 when it is not one.
int powerOfTen(std::int64_t value)
{
    // Values under ten, 1 included, are rejected at once, so the loop below always ends with an
    // exponent of at least 1 or with -1. For 20 it divides once, meets 2 and returns -1.
    if (value < 10)
        return -1;
    int exponent = 0;
    while (value > 1) {
        if (value % 10 != 0)
            return -1;
        value /= 10;
        ++exponent;
    }
    return exponent;
}

NumberWordInfo infoOf(const NumberRow* row)
{
    if (!row)
        return {};
    return {row->canonical, row->value, row->isMultiplier, row->isOrdinal, true};
}

// The table row of a folded word, or of its stem once an adjective ending is split off.
const NumberRow* lookupFolded(const EndingTrie& endings, std::string_view folded)
{
    // Plural forms of the multipliers that the table leaves out.
    static constexpr NumberRow kThousands{"тысяч", "тысяча", 1000, true, false};
    static constexpr NumberRow kMillions{"миллионов", "миллион", 1000000, true, false};
    static constexpr NumberRow kBillions{"миллиардов", "миллиард", 1000000000, true, false};

    const NumberTable& table = numberTable();
    // The whole word goes first, so that "пяти" is found as the cardinal 5 before any ending is
    // considered.
    if (const NumberRow* row = table.find(folded))
        return row;
    if (folded == "тысяч")
        return &kThousands;
    if (folded == "миллиона" || folded == "миллионов")
        return &kMillions;
    if (folded == "миллиарда" || folded == "миллиардов")
        return &kBillions;
    // "двадцатого" is split into "двадцат" and "ого", and the stem leads to the ordinal 20. A stem
    // that is not in the table gives null, like a word without a known ending.
    if (const auto split = endings.splitEnding(folded))
        return table.find(split->stem);
    return nullptr;
}

// Number-word look-ups of the tokens of one text, each made at most once.
class NumberWords
{
public:
    NumberWords(const EndingTrie& endings, const std::vector<WordToken>& tokens)
        : m_endings(endings), m_tokens(tokens), m_rows(tokens.size(), &kNotLookedUp)
    {}

    const std::vector<WordToken>& tokens() const { return m_tokens; }

    NumberWordInfo info(std::size_t index) { return infoOf(row(index)); }

    // Fraction words ("треть", "половина") never start a number; only number words are asked.
    bool isFractionWord(std::size_t index) const
    {
        return fractionWords().contains(FoldedWord(m_tokens[index].text));
    }

private:
    // Marks a token whose row has not been looked up yet.
    static constexpr NumberRow kNotLookedUp{"", "", 0, false, false};

    const NumberRow* row(std::size_t index)
    {
        // A reference into the cache, so the assignment below stores the answer. Null means looked
        // up and no number word; that is why a token not yet looked up needs the address of a row
        // of its own.
        const NumberRow*& row = m_rows[index];
        if (row == &kNotLookedUp) {
            row = m_tokens[index].kind == WordTokenKind::Cyrillic
                      ? lookupFolded(m_endings, FoldedWord(m_tokens[index].text))
                      : nullptr;
        }
        return row;
    }

    // Both references must outlive this object. The number of tokens must not change either, since
    // m_rows has one slot per token, set up in the constructor.
    const EndingTrie& m_endings;
    const std::vector<WordToken>& m_tokens;
    std::vector<const NumberRow*> m_rows;
};

bool isCyrillicToken(const std::vector<WordToken>& tokens, std::size_t index)
{
    // The bounds check comes first because nextNonSpaceToken returns tokens.size() when only
    // spaces are left, and callers pass that index straight in.
    return index < tokens.size() && tokens[index].kind == WordTokenKind::Cyrillic;
}

// The two Cyrillic words nearest before `index` (other tokens are passed over); whether one of
// them names a month.
bool monthBefore(const std::vector<WordToken>& tokens, std::size_t index)
{
    int seen = 0;
    for (std::size_t k = index; k-- > 0 && seen < 2;) {
        if (tokens[k].kind != WordTokenKind::Cyrillic)
            continue;
        ++seen;
        if (monthWords().contains(FoldedWord(tokens[k].text)))
            return true;
    }
    return false;
}

std::string plainDigits(std::int64_t value)
{
    return std::to_string(value);
}

} // namespace

std::size_t nextNonSpaceToken(const std::vector<WordToken>& tokens, std::size_t index)
{
    // The token at `index` itself is returned when it is no space, so callers that want the one
    // after a word pass index + 1.
    while (index < tokens.size() && tokens[index].kind == WordTokenKind::Space)
        ++index;
    return index;
}

NumberWordInfo lookupNumberWord(const EndingTrie& endings, const WordToken& token)
{
    if (token.kind != WordTokenKind::Cyrillic)
        return {};
    // A single lookup without the cache that NumberWords keeps.
    return infoOf(lookupFolded(endings, FoldedWord(token.text)));
}

std::string ordinalSuffix(std::string_view word)
{
    // Byte offsets of the last two code points.
    std::size_t previousStart = std::string_view::npos;
    std::size_t lastStart = std::string_view::npos;
    char32_t previous = 0;
    std::size_t i = 0;
    while (i < word.size()) {
        // Each round shifts the window by one code point. `previous` is set only while something
        // follows, so it ends up as the letter before the last.
        previousStart = lastStart;
        lastStart = i;
        const char32_t cp = decodeUtf8CodePoint(word, i);
        if (i < word.size())
            previous = cp;
    }
    if (lastStart == std::string_view::npos)
        return {};
    if (previousStart == std::string_view::npos)
        return std::string(word);
    // One letter is enough after a vowel, otherwise two are taken: "пятый" has ы before й and
    // gives "й" (5-й), "пятого" has г before о and gives "го" (5-го). The suffix is cut from the
    // word as given, without folding.
    if (isRussianVowel(toLowerCodePoint(previous)))
        return std::string(word.substr(lastStart));
    return std::string(word.substr(previousStart));
}

void parseCurrencySuffix(const std::vector<WordToken>& tokens, NumberPhrase& phrase)
{
    // Called after the number and any fraction are read, so phrase.next points past them. If the
    // next word is no currency the phrase is left untouched.
    const std::size_t t = nextNonSpaceToken(tokens, phrase.next);
    if (!isCyrillicToken(tokens, t))
        return;
    const CurrencyRow* row = findCurrencyWord(FoldedWord(tokens[t].text));
    if (!row)
        return;
    phrase.symbol = std::string(row->symbol);
    phrase.symbolBefore = row->before;
    // Only the rouble sign is set off by a space: "100 ₽" but "50%".
    phrase.spaceBeforeSymbol = row->canonical == "рубль";
    // Moving past the word makes it part of the phrase, so it is replaced along with the number
    // words and not left behind the symbol.
    phrase.next = t + 1;
}

namespace {

ParsedNumber parseNumberWords(NumberWords& words, std::size_t start)
{
    const std::vector<WordToken>& tokens = words.tokens();
    ParsedNumber result;
    result.next = start;
    // `sum` holds the group being read and `total` the groups already closed by a multiplier. For
    // "две тысячи двадцать пять" sum becomes 2, the multiplier moves 2 * 1000 into total and
    // clears sum, then 20 and 5 make 25, and the result is 2025.
    std::int64_t total = 0;
    std::int64_t sum = 0;
    // Multipliers must get smaller from left to right. Starting at the largest value lets the
    // first one be anything; after "тысяча" a "миллион" is refused and begins a new number.
    std::int64_t lastMultiplier = std::numeric_limits<std::int64_t>::max();
    GroupState group = GroupState::Empty;
    bool taken = false;

    std::size_t a = start;
    while (a < tokens.size()) {
        const NumberWordInfo info = words.info(a);
        if (!info.found || isControlWord(info))
            break;
        const WordClass cls = classOf(info);
        if (cls == WordClass::Multiplier ? info.value >= lastMultiplier : !fitsGroup(cls, group))
            break;
        // An ordinal always closes the number: in "двадцать пятого" the word "пятого" adds 5,
        // supplies the suffix "го", and nothing after it is read.
        if (info.isOrdinal) {
            if (cls == WordClass::Multiplier) {
                total += (sum == 0 ? 1 : sum) * info.value;
                sum = 0;
            } else {
                sum += info.value;
            }
            result.value = total + sum;
            result.found = true;
            result.ordinal = true;
            result.next = a + 1;
            result.ordinalSuffix = ordinalSuffix(tokens[a].text);
            return result;
        }
        if (cls == WordClass::Multiplier) {
            // A multiplier with no count before it stands for one of itself, so a bare "тысяча" is
            // 1000 rather than 0.
            total += (sum == 0 ? 1 : sum) * info.value;
            sum = 0;
            group = GroupState::Empty;
            lastMultiplier = info.value;
        } else {
            group = stateAfter(cls);
            sum += info.value;
        }
        taken = true;
        // next stays directly behind the last word taken, while `a` runs ahead over the spaces. A
        // refused word therefore leaves the space in front of it in the text.
        result.next = a + 1;
        a = nextNonSpaceToken(tokens, a + 1);
    }
    result.value = total + sum;
    // False when not even the first word fitted; next is then still `start`.
    result.found = taken;
    return result;
}

void parseFractionPart(NumberWords& words, NumberPhrase& phrase)
{
    const std::vector<WordToken>& tokens = words.tokens();
    const std::size_t t = nextNonSpaceToken(tokens, phrase.next);
    if (!isCyrillicToken(tokens, t))
        return;
    const NumberWordInfo word = words.info(t);
    if (!word.found)
        return;

    // "две целых пять десятых" keeps the value 2 and adds 5/10. Each early return comes before the
    // phrase is changed, so without a proper numerator and denominator the number ends before
    // "целых" and the rest remains as words.
    if (word.canonical == "целых") {
        const ParsedNumber part = parseNumberWords(words, nextNonSpaceToken(tokens, t + 1));
        if (!part.found)
            return;
        const std::size_t d = nextNonSpaceToken(tokens, part.next);
        if (d >= tokens.size())
            return;
        const NumberWordInfo denominator = words.info(d);
        if (!denominator.found || !denominator.isOrdinal || denominator.value < 2)
            return;
        phrase.numerator = part.value;
        phrase.denominator = denominator.value;
        phrase.hasFraction = true;
        phrase.next = d + 1;
        return;
    }
    // An ordinal that could not join the number before it is read as its denominator. In "две
    // седьмых" both words are units, so the number stops at 2; that 2 moves to the numerator, the
    // whole part becomes 0 and the fraction is 2/7. If the number itself was an ordinal, it cannot
    // be a numerator.
    if (word.isOrdinal && !phrase.ordinal) {
        // An ordinal of value one after a cardinal ("два первых") is no fraction.
        if (word.value < 2)
            return;
        phrase.numerator = phrase.value;
        phrase.value = 0;
        phrase.denominator = word.value;
        phrase.hasFraction = true;
        phrase.next = t + 1;
        return;
    }
    if (word.canonical == "точка" || word.canonical == "запятая") {
        const ParsedNumber part = parseNumberWords(words, nextNonSpaceToken(tokens, t + 1));
        if (!part.found)
            return;
        // The denominator follows from how many digits the part has. For "три точка четырнадцать"
        // the part is 14: one division leaves 1, the denominator becomes 100, and the result is 3
        // and 14/100. A one-digit part keeps 10.
        std::int64_t denominator = 10;
        for (std::int64_t v = part.value; v >= 10; v /= 10)
            denominator *= 10;
        phrase.numerator = part.value;
        phrase.denominator = denominator;
        phrase.hasFraction = true;
        // The mark that was spoken is remembered and later wins over the separator of the format.
        phrase.spokenDecimalMark = word.canonical == "точка" ? '.' : ',';
        phrase.next = part.next;
    }
}

// Reads one complete phrase starting exactly at `index`: an optional sign, a number, a fraction
// and a currency. Failures return a phrase whose `found` was never set, and callers must look at
// that flag before the other fields.
NumberPhrase parseNumberPhrase(NumberWords& words, std::size_t index)
{
    const std::vector<WordToken>& tokens = words.tokens();
    NumberPhrase phrase;
    if (!isCyrillicToken(tokens, index))
        return phrase;
    NumberWordInfo info = words.info(index);
    if (!info.found || words.isFractionWord(index))
        return phrase;

    phrase.first = index;
    std::size_t at = index;
    if (info.canonical == "минус" || info.canonical == "плюс") {
        phrase.negative = info.canonical == "минус";
        // `at` moves to the word after the sign while phrase.first stays on the sign, so the sign
        // is replaced together with the number. A sign with no number word after it is no phrase
        // and stays a word.
        at = nextNonSpaceToken(tokens, index + 1);
        if (at >= tokens.size())
            return NumberPhrase{};
        info = words.info(at);
        if (!info.found)
            return NumberPhrase{};
    }
    // Refuses a phrase that opens with "точка", "запятая" or "целых", and also a second sign after
    // the first.
    if (isControlWord(info))
        return NumberPhrase{};

    const ParsedNumber number = parseNumberWords(words, at);
    if (!number.found)
        return NumberPhrase{};
    phrase.value = number.value;
    phrase.next = number.next;
    phrase.ordinal = number.ordinal;
    phrase.ordinalSuffix = number.ordinalSuffix;
    // The order matters: the fraction is looked for at the end of the whole number, the currency
    // at the end of the fraction. Both are optional and leave phrase.next alone when absent.
    parseFractionPart(words, phrase);
    parseCurrencySuffix(tokens, phrase);
    phrase.found = true;
    return phrase;
}

} // namespace

ParsedNumber parseNumberWords(const EndingTrie& endings, const std::vector<WordToken>& tokens,
                              std::size_t start)
{
    // The overloads that take an EndingTrie build a fresh cache for each call. Code that reads
    // many phrases from one text uses the NumberWords versions above instead.
    NumberWords words(endings, tokens);
    return parseNumberWords(words, start);
}

void parseFractionPart(const EndingTrie& endings, const std::vector<WordToken>& tokens,
                       NumberPhrase& phrase)
{
    NumberWords words(endings, tokens);
    parseFractionPart(words, phrase);
}

NumberPhrase parseNumberPhrase(const EndingTrie& endings, const std::vector<WordToken>& tokens,
                               std::size_t index)
{
    NumberWords words(endings, tokens);
    return parseNumberPhrase(words, index);
}

std::string groupDigits(std::int64_t value, std::string_view separator)
{
    const std::string digits = plainDigits(value < 0 ? -value : value);
    std::string out = value < 0 ? "-" : "";
    if (digits.size() <= 3)
        return out + digits;
    // The first group takes the digits left over from groups of three: "1234567" has 7 digits, so
    // the head is "1", followed by "234" and "567". With 6 digits the remainder is 0 and the head
    // is a full group of three.
    std::size_t head = digits.size() % 3;
    if (head == 0)
        head = 3;
    out.append(digits, 0, head);
    for (std::size_t p = head; p < digits.size(); p += 3) {
        out.append(separator);
        out.append(digits, p, 3);
    }
    return out;
}

std::string formatNumberPhrase(const NumberPhrase& phrase, const NumberFormat& format)
{
    std::int64_t whole = phrase.value;
    std::int64_t numerator = phrase.numerator;
    const std::int64_t denominator = phrase.denominator;
    // The number of decimal places when the denominator is a power of ten (100 gives 2), otherwise
    // -1. That value chooses between decimal and slash notation below and sets the padding of the
    // decimals.
    const int decimals = phrase.hasFraction ? powerOfTen(denominator) : -1;
    if (phrase.hasFraction && !phrase.spokenDecimalMark && decimals > 0 &&
        numerator >= denominator) {
        // "двадцать пять десятых" is 2,5: carry the whole tenths into the whole part.
        whole += numerator / denominator;
        numerator %= denominator;
    }
    auto wholePart = [&] {
        // Grouping starts at 1000 and skips years, so a year such as 2025 stays in one piece
        // whatever the format asks for.
        if (format.groupThousands && !phrase.year && whole >= 1000)
            return groupDigits(whole, format.groupSeparator);
        return plainDigits(whole);
    };

    std::string out;
    if (phrase.negative)
        out += "−";
    if (!phrase.symbol.empty() && phrase.symbolBefore)
        out += phrase.symbol;

    // A fraction dictated with "точка" or "запятая" always stays a decimal, so no glyph is sought
    // for it.
    const std::string_view glyph = phrase.hasFraction && !phrase.spokenDecimalMark
                                       ? fractionGlyph(numerator, denominator)
                                       : std::string_view();
    if (!glyph.empty()) {
        // A zero whole part is left out before a glyph: "одна треть" becomes "⅓", not "0⅓".
        if (whole != 0)
            out += wholePart();
        out += glyph;
    } else if (phrase.hasFraction && !phrase.spokenDecimalMark && decimals < 0) {
        // Other fractions ("две седьмых") are written with a slash after the whole part.
        if (whole != 0) {
            out += wholePart();
            out += ' ';
        }
        out += plainDigits(numerator);
        out += '/';
        out += plainDigits(denominator);
    } else {
        // Reached by numbers without a fraction, by tenths, hundredths and so on, and by fractions
        // with a spoken mark. Here a zero whole part is written, as decimals need it.
        out += wholePart();
        if (phrase.hasFraction) {
            if (phrase.spokenDecimalMark == '.')
                out += '.';
            else if (phrase.spokenDecimalMark == ',')
                out += ',';
            else
                out += format.decimalSeparator;
            const std::string digits = plainDigits(numerator);
            const std::size_t width = decimals > 0 ? static_cast<std::size_t>(decimals) : 0;
            // Leading zeros restore the place value. "пять сотых" has numerator 5 and two
            // decimals, so "05" is written after the separator; without the padding it would read
            // as five tenths.
            if (digits.size() < width)
                out.append(width - digits.size(), '0');
            out += digits;
        }
    }
    if (!phrase.symbol.empty() && !phrase.symbolBefore) {
        if (phrase.spaceBeforeSymbol)
            out += ' ';
        out += phrase.symbol;
    }
    // phrase.ordinal is cleared by the caller for dates, which then get no suffix.
    if (phrase.ordinal && !phrase.ordinalSuffix.empty()) {
        out += '-';
        out += phrase.ordinalSuffix;
    }
    return out;
}

std::optional<std::string> convertCompoundNumberWord(const EndingTrie& endings,
                                                     const WordToken& token,
                                                     const NumberFormat& /*format*/)
{
    // The shortest compound has eleven letters (a three-letter prefix such as "сто", "тысячн"
    // and a two-letter ending); every letter of a Cyrillic token takes two bytes.
    constexpr std::size_t kShortestCompoundBytes = 2 * (3 + 6 + 2);
    if (token.kind != WordTokenKind::Cyrillic || token.text.size() < kShortestCompoundBytes)
        return std::nullopt;
    // Must stay a named object: the split, the stem and `rest` below are all views into its
    // buffer.
    const FoldedWord folded(token.text);
    const auto split = endings.splitEnding(folded);
    if (!split)
        return std::nullopt;

    struct Suffix
    {
        std::string_view text;
        std::int64_t multiplier; // 0 for the percent sign
    };
    static constexpr Suffix kSuffixes[] = {
        {"процентн", 0}, {"тысячн", 1000}, {"миллионн", 1000000}, {"миллиардн", 1000000000}};
    const std::string_view stem = split->stem;
    const Suffix* suffix = nullptr;
    // The stem is read from both ends: first the suffix that tells what is counted, then the count
    // in front of it. "двадцатипятипроцентный" loses "ый" and "процентн", leaving "двадцатипяти".
    for (const auto& s : kSuffixes) {
        if (stem.ends_with(s.text)) {
            suffix = &s;
            break;
        }
    }
    // A stem that is nothing but the suffix, as in "процентный", has no count and is not a
    // compound.
    if (!suffix || stem.size() == suffix->text.size())
        return std::nullopt;

    struct Prefix
    {
        std::string_view text;
        std::int64_t value;
    };
    // The first match wins, so "пятисот" and "пятидесяти" have to stand before "пяти". Otherwise
    // "пятидесяти" would be read as "пяти" and "десяти", giving 15 instead of 50.
    static constexpr Prefix kPrefixes[] = {
        {"девятисот", 900}, {"восьмисот", 800},  {"семисот", 700},     {"шестисот", 600},
        {"пятисот", 500},   {"четырехсот", 400}, {"трехсот", 300},     {"двухсот", 200},
        {"ста", 100},       {"сто", 100},        {"девяносто", 90},    {"восьмидесяти", 80},
        {"семидесяти", 70}, {"шестидесяти", 60}, {"пятидесяти", 50},   {"сорока", 40},
        {"тридцати", 30},   {"двадцати", 20},    {"девятнадцати", 19}, {"восемнадцати", 18},
        {"семнадцати", 17}, {"шестнадцати", 16}, {"пятнадцати", 15},   {"четырнадцати", 14},
        {"тринадцати", 13}, {"двенадцати", 12},  {"одиннадцати", 11},  {"десяти", 10},
        {"девяти", 9},      {"восьми", 8},       {"семи", 7},          {"шести", 6},
        {"пяти", 5},        {"четырех", 4},      {"трех", 3},          {"двух", 2},
        {"одно", 1},        {"одной", 1},
    };
    std::string_view rest = stem.substr(0, stem.size() - suffix->text.size());
    std::int64_t sum = 0;
    while (!rest.empty()) {
        const Prefix* match = nullptr;
        for (const auto& p : kPrefixes) {
            if (rest.starts_with(p.text)) {
                match = &p;
                break;
            }
        }
        // The count must be used up entirely. In "многотысячный" the rest is "много", which no
        // prefix matches, so the word is left as it is.
        if (!match)
            return std::nullopt;
        sum += match->value;
        rest.remove_prefix(match->text.size());
    }
    // "двадцатипяти" adds up to 20 + 5, which gives "25%-й" for the percent word; "двухтысячный"
    // gives 2 * 1000 and "2000-й".
    std::string out =
        suffix->multiplier == 0 ? plainDigits(sum) + "%" : plainDigits(sum * suffix->multiplier);
    out += '-';
    out += ordinalSuffix(token.text);
    return out;
}

StageResult normalizeNumbersAndDates(const EndingTrie& endings, std::string_view text,
                                     const NumberFormat& format)
{
    if (text.empty())
        return {};
    const std::vector<WordToken> tokens = tokenizeWords(text);
    NumberWords words(endings, tokens);
    std::vector<TokenReplacement> replacements;

    // Puts the written number in the first token of the phrase and empties the others up to, but
    // not including, phrase.next. The spaces between the words go with them, while the one after
    // the phrase stays.
    auto record = [&](const NumberPhrase& phrase, std::string written) {
        replacements.push_back({phrase.first, std::move(written)});
        for (std::size_t t = phrase.first + 1; t < phrase.next; ++t)
            replacements.push_back({t, std::string()});
    };

    // The last phrase found, written or not: a spoken sign right after it stands between two
    // numbers.
    NumberPhrase last;
    // Tells whether `last` is already among the replacements, so that the arithmetic case below
    // does not record it twice.
    bool lastWritten = false;

    std::size_t i = 0;
    while (i < tokens.size()) {
        if (tokens[i].kind != WordTokenKind::Cyrillic) {
            ++i;
            continue;
        }
        NumberPhrase phrase = parseNumberPhrase(words, i);
        if (!phrase.found) {
            // Tried only for a word that opens no phrase, so the number table always takes
            // precedence over compounds.
            if (auto compound = convertCompoundNumberWord(endings, tokens[i], format))
                replacements.push_back({i, std::move(*compound)});
            ++i;
            continue;
        }

        // The first token after the phrase that is no space decides between a date, a year, a unit
        // and a plain number.
        const std::size_t j = nextNonSpaceToken(tokens, phrase.next);
        bool monthAfter = false;
        bool yearAfter = false;
        if (isCyrillicToken(tokens, j)) {
            const FoldedWord folded(tokens[j].text);
            monthAfter = monthWords().contains(folded);
            yearAfter = !monthAfter && yearWords().contains(folded);
        }
        // A year is never grouped: before "год" in any form, or spoken as an ordinal (ordinals
        // of a thousand and more name years, like the compound "двухтысячный").
        phrase.year = yearAfter || phrase.ordinal;
        bool write;
        // In dates the ordinal ending is dropped: "пятого мая" becomes "5 мая", and "в мае тысяча
        // девятьсот пятого года" becomes "в мае 1905 года". Without a month nearby the ending
        // stays, so "две тысячи пятого года" becomes "2005-го года".
        if (monthAfter || (yearAfter && monthBefore(tokens, phrase.first))) {
            phrase.ordinal = false;
            phrase.ordinalSuffix.clear();
            write = true;
        } else {
            bool unitAfter =
                isCyrillicToken(tokens, j) && unitWords().contains(FoldedWord(tokens[j].text));
            // Plain whole numbers from 1 to 10 stay words, so "пять домов" is not changed. Zero,
            // anything above ten, a fraction, a symbol, a minus or a unit after the number brings
            // digits.
            write = unitAfter || phrase.value < 1 || phrase.value > 10 || phrase.hasFraction ||
                    !phrase.symbol.empty() || phrase.negative;
        }

        // A spoken "плюс" or "минус" right after a number is an arithmetic sign between two
        // numbers: both are written in digits with the sign between them.
        std::string sign;
        if (phrase.first < tokens.size()) {
            const NumberWordInfo head = words.info(phrase.first);
            if (head.canonical == "плюс" || head.canonical == "минус") {
                // Walks back over the spaces to the end of whatever stands before the sign.
                // last.next must equal this index exactly, since any word between the earlier
                // number and the sign means that they do not belong together.
                std::size_t k = phrase.first;
                while (k > 0 && tokens[k - 1].kind == WordTokenKind::Space)
                    --k;
                const bool afterDigits = k > 0 && tokens[k - 1].kind == WordTokenKind::Number;
                const bool afterPhrase = last.found && last.next == k && k > 0;
                if (afterDigits || afterPhrase) {
                    sign = head.canonical == "плюс" ? "+ " : "− ";
                    // The sign is now supplied by `sign`; leaving the flag set would print a
                    // second minus in front of the digits.
                    phrase.negative = false;
                    write = true;
                    // The earlier number may have been left as a word for being small and is
                    // written now. In "пять плюс три" the 5 was passed over at first; here it is
                    // recorded as "5", and the phrase follows as "+ 3", giving "5 + 3".
                    if (afterPhrase && !lastWritten)
                        record(last, formatNumberPhrase(last, format));
                }
            }
        }

        if (write) {
            record(phrase, sign + formatNumberPhrase(phrase, format));
            i = phrase.next;
        } else {
            // Goes on by one token rather than by the whole phrase, so after an unwritten "плюс
            // пять" the word "пять" is read again on its own. The cached lookups are reused for
            // this.
            ++i;
        }
        last = phrase;
        lastWritten = write;
    }
    if (replacements.empty())
        return {};
    return {applyTokenReplacements(text, tokens, replacements), true};
}

} // namespace tolvin::speech
