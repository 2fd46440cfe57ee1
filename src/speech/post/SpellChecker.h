#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class Hunspell;

// The spell-checking interface of dictation and its own English Hunspell checker (the other
// implementation, over the typing assistants' manager, is QtSpellCheckerAdapter).
namespace tolvin::speech {

// Priority of a request: interactive or background work (the transliteration filter).
enum SpellPriority : int { SpellPriorityInteractive = 0, SpellPriorityBackground = 1 };

// A correction chosen for one word; the other fields mean nothing when `found` is false.
struct SpellCorrection
{
    std::string text;
    float confidence = 0.0f;
    int distance = 0;
    bool found = false;
};

// Options of the English pass of dictation, also the argument of the own English checker.
struct SpeechSpellcheckOptions
{
    std::string affPath;
    std::string dicPath;
    std::size_t cacheLimit = 4096;
    std::size_t minLen = 4;
    std::size_t maxDist = 2;
    bool skipAllCaps = true;
};

// Language tags are "ru_RU" and "en_US"; all text is UTF-8.
class ISpellChecker
{
public:
    virtual ~ISpellChecker() = default;
    virtual bool isAvailable(const std::string& language) = 0;
    virtual bool isCorrectFast(const std::string& word, const std::string& language,
                               SpellPriority priority) = 0;
    virtual bool isCorrect(const std::string& word, const std::string& language) = 0;
    virtual std::vector<std::string> suggest(const std::string& word,
                                             const std::string& language) = 0;
    virtual SpellCorrection bestCorrection(const std::string& word, const std::string& language,
                                           int maxDistance) = 0;
    virtual bool prepareLanguage(const std::string& language, int workers) = 0;
    virtual void notifyTypingActivity() = 0;
    virtual void backgroundWorkDone() = 0;
    virtual void reservedOperation() = 0;
    virtual bool shouldPauseBackgroundWork() = 0;
};

// A-Z to a-z; every other byte (also inside multi-byte sequences) unchanged.
std::string toLowerAscii(std::string_view text);

// Edit distance of two byte strings when it is at most `bound`, otherwise bound + 1.
std::size_t boundedLevenshtein(std::string_view a, std::string_view b, std::size_t bound);

// The closest suggestion within maxDistance (ties: the earliest, unless a later one starts with
// the word's first letter and the current best does not). `word` is expected in lower case.
SpellCorrection pickBestSuggestion(const std::string& word,
                                   const std::vector<std::string>& suggestions,
                                   std::size_t maxDistance);

// The .aff and .dic files of the own English checker: the explicit paths, else the first of
// TOLVIN_HUNSPELL_DICT_DIR, the "dictionaries" folder the program ships beside itself, and
// "Resources/Hunspell Dictionary" in the program's folder or one or two folders above it that
// holds both en_US files.
std::optional<std::pair<std::string, std::string>>
findDictionaryDirectory(const SpeechSpellcheckOptions& options);

// Dictation's own en_US Hunspell, loaded on first use; a failed load is never retried.
class LazyEnglishHunspellSpellChecker final : public ISpellChecker
{
public:
    explicit LazyEnglishHunspellSpellChecker(SpeechSpellcheckOptions options);
    ~LazyEnglishHunspellSpellChecker() override;

    bool isAvailable(const std::string& language) override;
    bool isCorrectFast(const std::string& word, const std::string& language,
                       SpellPriority priority) override;
    bool isCorrect(const std::string& word, const std::string& language) override;
    std::vector<std::string> suggest(const std::string& word, const std::string& language) override;
    SpellCorrection bestCorrection(const std::string& word, const std::string& language,
                                   int maxDistance) override;
    bool prepareLanguage(const std::string& language, int workers) override;
    void notifyTypingActivity() override {}
    void backgroundWorkDone() override {}
    void reservedOperation() override {}
    bool shouldPauseBackgroundWork() override { return false; }

    // Callers hold mutex(); true once the dictionary is loaded.
    bool ensureLoaded();
    std::mutex& mutex() { return m_mutex; }

private:
    SpeechSpellcheckOptions m_options;
    std::mutex m_mutex;
    std::unique_ptr<Hunspell> m_hunspell;
    bool m_loadAttempted = false;
    bool m_loaded = false;
};

} // namespace tolvin::speech
