#pragma once

#include "speech/post/SpellChecker.h"
#include "speech/text/WordTokens.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolvin::speech {

// The answer for one word: whether and by what it is replaced, with the correction's
// confidence and edit distance.
struct SpeechWordCheck
{
    bool hasReplacement = false;
    std::string replacement;
    float score = 0.0f;
    int distance = 0;
};

// The English pass of dictation: corrects misspelled English words, joins a word split in two
// when the joined form corrects a recognition error, and gives English words the case of their
// place in the sentence. One "[SpeechSpellcheck] ..." line per decision on stderr.
class SpeechSpellcheckPass
{
public:
    SpeechSpellcheckPass();

    // A checker error propagates (the mutex is released on the way out).
    std::string run(const std::string& text);

    void setOptions(const SpeechSpellcheckOptions& options);
    void setInjectedChecker(std::shared_ptr<ISpellChecker> checker);
    SpeechSpellcheckOptions options();

    SpeechWordCheck checkWord(std::string_view word, bool sentenceStart);
    std::optional<SpeechWordCheck> findCompound(const std::vector<WordToken>& tokens,
                                                std::size_t index);

    static std::string matchWordCase(const std::string& text, bool sentenceStart);
    static bool isSentenceStart(const std::vector<WordToken>& tokens, std::size_t index);
    static bool isEligibleWord(const WordToken& token, const SpeechSpellcheckOptions& options);

private:
    // Called with m_mutex held.
    std::shared_ptr<ISpellChecker> englishChecker();
    void storeLocked(const std::string& key, const SpeechWordCheck& answer);

    std::mutex m_mutex;
    SpeechSpellcheckOptions m_options;
    std::shared_ptr<ISpellChecker> m_injectedChecker;
    std::shared_ptr<LazyEnglishHunspellSpellChecker> m_ownChecker;
    std::unordered_map<std::string, SpeechWordCheck> m_wordCache;
};

} // namespace tolvin::speech
