#pragma once

#include "speech/post/SpellChecker.h"
#include "speech/text/ITextProcessor.h"
#include "speech/text/VoiceCommands.h"

#include <memory>
#include <string>
#include <vector>

namespace tolvin::speech {

struct TextPostProcessorOptions
{
    bool enableVoiceCommands = true;
    bool convertNumbers = true;
    bool applyTransliteration = true;
    bool spellcheckEnglish = false;
    bool cleanWhitespace = true;
    bool trimFragments = true;
    bool groupThousands = true;
    std::string groupSeparator = " ";
    std::string decimalSeparator = ",";
    SpeechSpellcheckOptions spellcheck;
};

// The dictation text stage: numbers and dates, spoken commands, English spelling, technical
// terms, spacing, particles, commas, fragments, punctuation runs, the first capital and the
// final full stop, in that order. Keeps between calls whether the last text ended a sentence
// and whether a quote-next-word command still waits for its word. The setters may run on
// another thread while a text is processed: each call works on one consistent copy of the
// settings, and a change applies from the next call.
class TextPostProcessor final : public ITextProcessor
{
public:
    TextPostProcessor();
    ~TextPostProcessor() override;
    TextPostProcessor(const TextPostProcessor&) = delete;
    TextPostProcessor& operator=(const TextPostProcessor&) = delete;

    ProcessedText process(const std::string& text) override;
    std::string name() const override;
    void scheduleDictionaryUpdate(const std::vector<std::string>& words) override;
    void setDictionaryCachePath(std::string path) override;

    void setOptions(const TextPostProcessorOptions& options);
    void setSpellChecker(std::shared_ptr<ISpellChecker> checker);
    void setVoiceCommands(std::vector<VoiceCommand> commands);

    // Whether the next text starts a sentence.
    bool sentenceStart() const;

    class Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace tolvin::speech
