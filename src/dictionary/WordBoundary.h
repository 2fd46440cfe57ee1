#pragma once

#include "dictionary/CorrectionResult.h"

#include <cstddef>
#include <string>
#include <string_view>

// Word boundaries, code-point counting and the transfer of a typed word's capitalisation to a
// correction. Pure functions on UTF-8 text, safe on any thread.
namespace tolvin {

// True for the characters that end a word: tab, LF, CR, space, ! " ' ( ) , . / : ; ? [ ] { }
// « » and the ellipsis. The hyphen is not one.
bool isWordBoundaryChar(char32_t cp);

// Whether the last code point of the text ends a word; false for an empty text.
bool endsWithWordBoundary(std::string_view text);

struct WordAndBoundary
{
    std::string word;
    std::string boundary;
};

// Splits the boundary characters off the end of the text.
WordAndBoundary splitTrailingBoundary(std::string_view text);

// Number of code points: the bytes that are not continuation bytes 0x80-0xBF.
std::size_t utf8Length(std::string_view text);

// Upper-cases a-z, а-я and ё; other code points and malformed bytes are kept.
std::string toUpperUtf8(std::string_view text);

// The candidate written in the typed word's capitalisation: all capitals when the typed word
// has capitals and no small letters, a leading capital when it starts with one and has small
// letters, otherwise the candidate unchanged.
std::string applyTypedWordCase(std::string_view typed, std::string_view candidate);

// The correction of `typed` into `candidate` (in the typed word's capitalisation).
CorrectionResult adjustCaseToTypedWord(std::string_view typed, std::string_view candidate,
                                       float confidence);

} // namespace tolvin
