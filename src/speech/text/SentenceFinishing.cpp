/*
 * Tidies spacing, first-letter case and closing punctuation in UTF-8 text, and offers the small
 * character and word tests that go with this. The functions are independent and keep no state
 * between calls. Each text-changing stage scans its input by code point or from the end, then
 * returns a rebuilt string with true, or an empty result when the input can stand as it is. A
 * caller must therefore keep its own text when it gets the empty result.
 */
#include "speech/text/SentenceFinishing.h"

#include "core/Utf8.h"
#include "speech/text/CodePoints.h"
#include "speech/text/FoldedWord.h"

namespace tolvin::speech {

namespace {

// Start holds until something is written and again after a closing mark is dropped behind a line
// break; the other values say how the last written code point treats its neighbours.
enum class SpacingClass { Start, Word, Closing, Opening, Dash, Joiner };

constexpr bool isLetter(char32_t cp)
{
    return isCyrillicCodePoint(cp) || isAsciiLetter(cp);
}

// The next code point from `index` that is not ASCII whitespace; 0 when there is none.
char32_t nextNonWhitespace(std::string_view text, std::size_t index)
{
    while (index < text.size()) {
        const char32_t cp = nextCodePoint(text, index);
        if (!isAsciiWhitespace(cp))
            return cp;
    }
    return 0;
}

// The index is taken by value, so looking ahead leaves the caller's scan position where it was.
char32_t peekCodePoint(std::string_view text, std::size_t index)
{
    return nextCodePoint(text, index);
}

bool isOpeningMark(char32_t cp)
{
    switch (cp) {
    case U'(':
    case U'[':
    case U'{':
    case 0x00AB:
    case 0x201C:
    case 0x2018: return true;
    default: return false;
    }
}

// Index just past the last code point that is not ASCII whitespace (0 when there is none).
std::size_t trimmedEnd(std::string_view text)
{
    std::size_t end = text.size();
    // Stepping back by bytes cannot split a character, because UTF-8 continuation bytes are never
    // ASCII. The cast keeps such bytes from turning negative where char is signed.
    while (end > 0 && isAsciiWhitespace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return end;
}

} // namespace

// Matches lowercase letters only, so an uppercase vowel gives false unless the caller lowercases
// it first.
bool isRussianVowel(char32_t cp)
{
    switch (cp) {
    case U'а':
    case U'е':
    case U'и':
    case U'о':
    case U'у':
    case U'ы':
    case U'э':
    case U'ю':
    case U'я':
    case U'ё': return true;
    default: return false;
    }
}

bool isOtherAlphabetLetter(char32_t cp)
{
    struct Range
    {
        char32_t first, last;
    };
    static constexpr Range kRanges[] = {
        {0x00AA, 0x00AA}, {0x00B5, 0x00B5}, {0x00BA, 0x00BA}, {0x00C0, 0x00D6},
        {0x00D8, 0x00F6}, {0x00F8, 0x02AF}, // Latin-1 letters, Latin Extended-A/B, IPA
        {0x0370, 0x0373}, {0x0376, 0x0377}, {0x037B, 0x037D}, {0x037F, 0x037F},
        {0x0386, 0x0386}, {0x0388, 0x03FF}, // Greek
        {0x0500, 0x052F},                   // Cyrillic Supplement
        {0x0531, 0x0556}, {0x0561, 0x0587}, // Armenian
        {0x05D0, 0x05EA},                   // Hebrew
        {0x0620, 0x064A},                   // Arabic
        {0x10A0, 0x10FF},                   // Georgian
        {0x1E00, 0x1FFF},                   // Latin Extended Additional, Greek Extended
        {0x3041, 0x30FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xAC00, 0xD7A3},
        {0xFF21, 0xFF3A}, {0xFF41, 0xFF5A}, // full-width Latin
    };
    if (cp < 0xAA)
        return false;
    // The early exit relies on the ranges being sorted and not overlapping; a new range must go in
    // its numeric place. For example, 0x00D7 lies past 0x00D6 but before 0x00D8, so it returns
    // false.
    for (const auto& r : kRanges) {
        if (cp < r.first)
            return false;
        if (cp <= r.last)
            return true;
    }
    return false;
}

// Whitespace is never copied directly. It is only remembered, and the next visible code point
// decides whether it becomes a space, line breaks or nothing, so whitespace at the end of the text
// disappears.
StageResult normalizeWhitespace(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    SpacingClass state = SpacingClass::Start;
    bool spacePending = false;
    int lineBreaks = 0;
    // Whitespace does not update this, so in "1 , 5" the comma still sees the digit 1 before it.
    char32_t lastWritten = 0;

    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t at = i;
        const char32_t b = nextCodePoint(text, i);
        if (isAsciiWhitespace(b)) {
            if (b == U'\n') {
                spacePending = true;
                // Longer runs of line breaks shrink to two, which leaves at most one blank line.
                if (lineBreaks < 2)
                    ++lineBreaks;
            } else if (state != SpacingClass::Start) {
                spacePending = true;
            }
            continue;
        }

        const bool touching = !spacePending && lineBreaks == 0;
        SpacingClass cls;
        if (!isPunctuation(b)) {
            cls = SpacingClass::Word;
        } else if (b == 0x2014 || b == 0x2212) {
            // The minus sign of a number spaces like a dash: "улице −10", "20 − 5", "−5".
            cls = SpacingClass::Dash;
        } else if (isOpeningMark(b)) {
            cls = SpacingClass::Opening;
        } else if (b == U'-' || b == 0x2212) {
            cls = SpacingClass::Joiner;
        } else if ((b == U'#' || b == U'$') && isAsciiDigit(nextNonWhitespace(text, i))) {
            // Treated as opening so that the number attaches to it: "$ 5" becomes "$5".
            cls = SpacingClass::Opening;
        } else if ((b == U',' || b == U'.') && isAsciiDigit(lastWritten) &&
                   isAsciiDigit(nextNonWhitespace(text, i))) {
            // Without this case the comma in "1,5" would count as closing and the result would be
            // "1, 5".
            cls = SpacingClass::Joiner;
        } else if ((b == U'\'' || b == 0x2019) && touching && isLetter(lastWritten) &&
                   isLetter(peekCodePoint(text, i))) {
            // An apostrophe inside a word ("it's", "д'Артаньян") belongs to the word.
            cls = SpacingClass::Joiner;
        } else if (b == U'.' && touching && isAsciiLetter(lastWritten) &&
                   isAsciiLetter(peekCodePoint(text, i))) {
            // A full stop inside a domain or file name ("mail.ru", "notes.txt").
            cls = SpacingClass::Joiner;
        } else {
            cls = SpacingClass::Closing;
        }

        // A closing mark that follows a line break is not written, only the breaks are: "a\n.b"
        // becomes "a\nb". Returning to Start keeps a space from being added before the next word.
        if (cls == SpacingClass::Closing && lineBreaks > 0) {
            out.append(static_cast<std::size_t>(lineBreaks), '\n');
            state = SpacingClass::Start;
            spacePending = false;
            lineBreaks = 0;
            continue;
        }

        bool separator = false;
        switch (cls) {
        case SpacingClass::Closing:
        case SpacingClass::Joiner: break;
        case SpacingClass::Opening:
            // After a closing mark a space is added even if the input had none: "a,(b" becomes "a,
            // (b".
            separator =
                (spacePending && state != SpacingClass::Start) || state == SpacingClass::Closing;
            break;
        case SpacingClass::Dash: separator = spacePending; break;
        case SpacingClass::Word:
            // Nothing separates a word from an opening mark, so "( a" becomes "(a", while "a,b"
            // gains a space after the comma.
            separator =
                state != SpacingClass::Opening && (spacePending || state == SpacingClass::Closing);
            break;
        case SpacingClass::Start: break;
        }
        if (separator) {
            if (lineBreaks > 0)
                out.append(static_cast<std::size_t>(lineBreaks), '\n');
            else
                out.push_back(' ');
        }
        out.append(text.substr(at, i - at));
        lastWritten = b;
        state = cls;
        spacePending = false;
        lineBreaks = 0;
    }
    if (out == text)
        return {};
    return {std::move(out), true};
}

// Skips leading spaces, quotes and other marks to reach the first letter: "«привет" becomes
// "«Привет". A digit or hyphen met first stops the search, so "5 домов" is unchanged.
StageResult capitalizeFirstLetter(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t at = i;
        const char32_t cp = nextCodePoint(text, i);
        if (cp == 0 || isAsciiDigit(cp) || cp == U'-' || isOtherAlphabetLetter(cp))
            return {};
        if (!isLetter(cp))
            continue;
        char32_t upper;
        // In both ranges the capital lies 32 below, as with 0x043F and 0x041F. The letter ё is
        // outside them and needs its own mapping.
        if ((cp >= U'a' && cp <= U'z') || (cp >= 0x0430 && cp <= 0x044F))
            upper = cp - 32;
        else if (cp == 0x0451)
            upper = 0x0401;
        else
            return {};
        std::string out;
        out.reserve(text.size() + 1);
        out.append(text.substr(0, at));
        appendUtf8CodePoint(out, upper);
        out.append(text.substr(i));
        return {std::move(out), true};
    }
    return {};
}

// Unlike capitalizeFirstLetter, this passes over digits and hyphens, so "5 Домов" becomes "5
// домов".
StageResult lowercaseFirstLetter(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t at = i;
        const char32_t cp = nextCodePoint(text, i);
        if (cp == 0 || isOtherAlphabetLetter(cp))
            return {};
        if (!isLetter(cp))
            continue;
        const char32_t lower = toLowerCodePoint(cp);
        if (lower == cp)
            return {};
        std::string out;
        out.reserve(text.size() + 1);
        out.append(text.substr(0, at));
        appendUtf8CodePoint(out, lower);
        out.append(text.substr(i));
        return {std::move(out), true};
    }
    return {};
}

// Blank text stays blank, and whitespace at the end is kept after the added period.
StageResult ensureFinalPeriod(std::string_view text)
{
    const std::size_t end = trimmedEnd(text);
    if (end == 0)
        return {};
    const char32_t last = lastCodePoint(text.substr(0, end));
    if (last == U'.' || last == U'!' || last == U'?' || last == 0x2026)
        return {};
    std::string out;
    out.reserve(text.size() + 1);
    // These marks are one byte each, so dropping one byte removes exactly the mark: "да, " becomes
    // "да. ".
    if (last == U',' || last == U':' || last == U';') {
        out.append(text.substr(0, end - 1));
    } else {
        out.append(text.substr(0, end));
    }
    out.push_back('.');
    out.append(text.substr(end));
    return {std::move(out), true};
}

// Compares a single byte, so the one-character ellipsis, which ensureFinalPeriod accepts as an
// ending, gives false here.
bool endsSentence(std::string_view text)
{
    const std::size_t end = trimmedEnd(text);
    if (end == 0)
        return false;
    const char c = text[end - 1];
    return c == '.' || c == '!' || c == '?';
}

// Copies the folded text into an owned string, since the temporary FoldedWord is gone once the
// statement ends.
std::string foldWord(std::string_view text)
{
    return std::string(FoldedWord(text).view());
}

std::string foldLowerYo(std::string_view text)
{
    return foldWord(text);
}

} // namespace tolvin::speech
