#pragma once

#include "speech/text/StageResult.h"

#include <string>
#include <string_view>

// Last touches of a dictation (spacing, first capital, final full stop) and the small
// code-point helpers that the post-processing stages share. Stateless and thread-safe.
namespace tolvin::speech {

// One space between words, none before closing punctuation or after an opening bracket, at
// most one empty line, no whitespace at the ends.
StageResult normalizeWhitespace(std::string_view text);

// Capitalises the first Russian or Latin letter (quotes, brackets and spaces before it are
// kept); a digit, "-" or a letter of another alphabet first means no change.
StageResult capitalizeFirstLetter(std::string_view text);

// Lower-cases the first Russian or Latin letter; digits and symbols before it are skipped, a
// letter of another alphabet first means no change.
StageResult lowercaseFirstLetter(std::string_view text);

// Makes the text end in ".", "!", "?" or "…": a final ",", ":" or ";" becomes "."; otherwise
// "." goes right after the last character that is not whitespace.
StageResult ensureFinalPeriod(std::string_view text);

// Whether the last character other than whitespace is ".", "!", "?" or "…".
bool endsSentence(std::string_view text);

// A-Z and А-Я to lower case, Ё to ё; everything else unchanged.
constexpr char32_t toLowerCodePoint(char32_t cp)
{
    if ((cp >= U'A' && cp <= U'Z') || (cp >= 0x0410 && cp <= 0x042F))
        return cp + 32;
    if (cp == 0x0401)
        return 0x0451;
    return cp;
}

// Lower case as toLowerCodePoint, and ё (either case) as е: the form in which spoken words are
// looked up.
std::string foldWord(std::string_view text);
std::string foldLowerYo(std::string_view text);

// A letter of an alphabet other than basic Latin and the Cyrillic block (é, ß, Greek, CJK...).
bool isOtherAlphabetLetter(char32_t cp);

// The ten lower-case Russian vowels а е и о у ы э ю я ё.
bool isRussianVowel(char32_t cp);

} // namespace tolvin::speech
