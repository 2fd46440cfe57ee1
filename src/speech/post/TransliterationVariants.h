#pragma once

#include "speech/post/SpellChecker.h"
#include "speech/text/SentenceFinishing.h"
#include "speech/text/VoiceCommands.h"

#include <bitset>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// Lookup keys of spoken technical terms: the built-in spoken forms and, for any Latin word, the
// plausible Cyrillic spellings of it that are not ordinary Russian words. Tables are immutable
// after their first use; every function may run on any thread.
namespace tolvin::speech {

// Lookup key (a folded Cyrillic form) -> canonical term; also found by string_view.
using TermLookup = std::unordered_map<std::string, std::string, FoldedKeyHash, std::equal_to<>>;

struct TransliterationRule
{
    const char* key = nullptr;
    std::vector<const char*> renderings; // "" means the key is not pronounced
};

const std::vector<TransliterationRule>& letterGroupRules(bool atWordEnd);
const std::vector<TransliterationRule>& latinLetterRules(bool atWordEnd);
std::vector<char32_t> finalConsonantAlternates(char32_t cp);
const std::vector<std::pair<std::string, std::string>>& builtinTechTerms();

bool isRussianConsonant(char32_t cp);

void generateTransliterationVariants(const std::string& word, std::size_t position,
                                     const std::string& prefix,
                                     std::unordered_set<std::string>& seen,
                                     std::vector<std::string>& out);
std::optional<std::string> normalizeVariant(const std::string& variant);
std::string collapseRepeatedLetters(const std::string& text);
std::string replaceLastCodePoint(const std::string& text, char32_t cp);
void appendWithFinalAlternates(const std::string& variant, std::vector<std::string>& keys);

struct TransliterationKeys
{
    std::size_t variantCount = 0; // after the cap of 256
    std::size_t keysBeforeFilter = 0;
    std::vector<std::string> keys;
};

constexpr std::size_t kMaxTransliterationVariants = 256;

TransliterationKeys transliterationKeys(const std::string& word,
                                        const std::shared_ptr<ISpellChecker>& spellChecker);
std::vector<std::string>
filterVariantsWithSpellChecker(std::vector<std::string> keys,
                               const std::shared_ptr<ISpellChecker>& spellChecker,
                               SpellPriority priority);
// Every lookup key of the built-in terms (spoken forms and their final-consonant alternates)
// with its term, before the Russian words among them are left out.
std::vector<std::pair<std::string, std::string>> builtinTermKeys();
// The built-in keys that the shipped Russian dictionary knows as ordinary words ("гид",
// "редис", "питон"): like the generated keys of registered words, they are never lookup keys.
const std::vector<std::string>& builtinKeysThatAreRussianWords();
// Writes the built-in keys but the Russian words into `lookup`.
void seedBuiltinTerms(TermLookup& lookup);
// The term of an inflected spoken form whose stem is a key ("гитхабе", "джаваскриптом",
// "фигме"); `folded` as foldWord gives it. Null when there is none.
const std::string* lookupInflectedTerm(const TermLookup& lookup, std::string_view folded);
// The first two letters of every key of a lookup: a word can only be an inflected form of a key
// that begins with the same two letters, and most words of a text are passed over with one test.
class StemStarts
{
public:
    explicit StemStarts(const TermLookup& lookup);
    // `folded` as foldWord gives it; false for words of fewer than four letters.
    bool mayStart(std::string_view folded) const;

private:
    // 0-31 for "а"-"я" at byte `at`, -1 for anything else.
    static int letterAt(std::string_view folded, std::size_t at);
    std::bitset<32 * 32> m_pairs;
};

} // namespace tolvin::speech
