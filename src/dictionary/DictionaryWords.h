#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The word rules shared by every part of the dictionaries.
namespace tolvin {

// Longest word, in code points, that the user dictionary takes.
constexpr std::size_t kMaxDictionaryWordLength = 50;

// Drops leading and trailing spaces, tabs, CRs and LFs and brings the rest into Unicode
// normalisation form C.
std::string trimWhitespace(std::string_view text);

// trimWhitespace, then lower-cased (A-Z, А-Я, Ё): the key under which words are compared.
std::string normalizeDictionaryWord(std::string_view word);

// A non-empty word of at most 50 code points made of ASCII letters, non-ASCII characters,
// hyphens and apostrophes, where a hyphen or apostrophe is neither first, last nor doubled.
bool isAcceptableDictionaryWord(std::string_view word);

// Whether the word's capitalisation matters: abbreviations (NASA, ООО) and mixed spellings
// (iPhone, McDonald, IT-отдел) do; plain and capitalised words (hello, Москва, Нью-Йорк) do not.
bool hasDistinctiveCase(std::string_view word);

} // namespace tolvin
