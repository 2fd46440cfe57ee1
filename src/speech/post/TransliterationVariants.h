#pragma once

#include "speech/post/SpellChecker.h"
#include "speech/text/SentenceFinishing.h"
#include "speech/text/VoiceCommands.h"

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
void seedBuiltinTerms(TermLookup& lookup);

} // namespace tolvin::speech
