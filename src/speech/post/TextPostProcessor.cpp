/*
 * Turns one piece of dictated text into finished text by passing a working copy through a fixed
 * chain of stages: numbers, voice commands, English spelling, transliteration, whitespace,
 * particles, commas, then sentence case and the final mark. A stage that changes something
 * replaces the working copy, so the next one sees its result. Whether a sentence is starting and
 * whether a quote is open carry over from one call to the next, so pieces must be processed in the
 * order they were spoken. Settings may change from other threads meanwhile, because a run works on
 * a snapshot of its options and command table.
 */
#include "speech/post/TextPostProcessor.h"

#include "speech/post/SpeechSpellcheckPass.h"
#include "speech/post/TransliterationMapper.h"
#include "speech/text/CommaPlacement.h"
#include "speech/text/EndingTrie.h"
#include "speech/text/ParticleHyphenation.h"
#include "speech/text/PunctuationRuns.h"
#include "speech/text/RussianNumbers.h"
#include "speech/text/SentenceFinishing.h"
#include "speech/text/WordTokens.h"

#include <cstdio>
#include <exception>
#include <mutex>

namespace tolvin::speech {

namespace {

// An empty text does not count, so it is not mistaken for a dictated line break.
bool onlyLineBreaks(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("\r\n") == std::string::npos;
}

bool isAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The last byte that is not ASCII whitespace; 0 for a blank text.
char lastVisibleByte(const std::string& text)
{
    std::size_t end = text.size();
    while (end > 0 && isAsciiSpace(text[end - 1]))
        --end;
    return end > 0 ? text[end - 1] : '\0';
}

} // namespace

// Where both mutexes are needed, processMutex is taken first and held for the whole run, while
// settingsMutex is held briefly at its start and end. Setters take only settingsMutex here, so
// they need not wait for a run to finish.
class TextPostProcessor::Impl
{
public:
    Impl()
    {
        auto commands = std::make_shared<VoiceCommandSet>();
        commands->commands = defaultVoiceCommands();
        buildVoiceCommandIndex(*commands);
        voiceCommands = std::move(commands);
    }

    ProcessedText process(const std::string& input);
    CommaPlacementResult placeCommas(std::string_view text, bool atSentenceStart,
                                     bool spokenMarks) const
    {
        // The qualification is needed: an unqualified call would find this member first and
        // recurse without end.
        return speech::placeCommas(text, atSentenceStart, spokenMarks);
    }

    // The command table; replaced as a whole by setVoiceCommands, used by one process at a
    // time (processMutex), which alone writes its pendingQuote field.
    std::shared_ptr<VoiceCommandSet> voiceCommands;
    EndingTrie endings = russianEndingTrie();
    TransliterationMapper transliteration;
    SpeechSpellcheckPass spellcheckPass;
    TextPostProcessorOptions options;
    bool sentenceStart = true;
    bool pendingQuote = false;

    // Guards voiceCommands, options, sentenceStart and pendingQuote.
    mutable std::mutex settingsMutex;
    // Serialises process calls.
    std::mutex processMutex;
};

ProcessedText TextPostProcessor::Impl::process(const std::string& input)
{
    // An empty input leaves the carried sentence and quote state as it was.
    if (input.empty())
        return {};
    std::lock_guard<std::mutex> serial(processMutex);

    std::shared_ptr<VoiceCommandSet> commands;
    TextPostProcessorOptions opts;
    bool atSentenceStart = true;
    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        // The shared pointer keeps this table alive for the whole run even if setVoiceCommands()
        // installs another one meanwhile.
        commands = voiceCommands;
        opts = options;
        atSentenceStart = sentenceStart;
        // The open-quote state is copied into the table on each run, so a quote opened under an
        // old table can still be closed under a new one.
        commands->pendingQuote = pendingQuote;
    }
    // Writes the state carried to the next call.
    const auto finish = [&](bool nextSentenceStart) {
        std::lock_guard<std::mutex> lock(settingsMutex);
        sentenceStart = nextSentenceStart;
        // Read from the table this run used, not from voiceCommands, which may have been replaced
        // since the run began.
        pendingQuote = commands->pendingQuote;
    };

    std::string working = input;
    bool modified = false;
    const auto replace = [&](std::string text) {
        working = std::move(text);
        modified = true;
    };
    // Tested on the raw input. Such a text, for example "ну...", skips comma placement, so it is
    // never judged a fragment and keeps its sentence form.
    const bool hasDoubleStop = input.find("..") != std::string::npos;

    if (opts.convertNumbers) {
        const NumberFormat format{opts.groupThousands, opts.groupSeparator, opts.decimalSeparator};
        if (auto r = normalizeNumbersAndDates(endings, working, format); r.changed)
            replace(std::move(r.text));
    }

    // The user dictated sentence marks: they stay as spoken. The text ends in a spoken mark: it
    // is never trimmed away.
    bool spokenMarks = false;
    bool spokenFinalMark = false;
    if (opts.enableVoiceCommands) {
        VoiceCommandResult r = applyVoiceCommands(*commands, working);
        bool producedBreak = false;
        if (r.changed) {
            for (const auto& marker : r.markers) {
                if (marker.kind == VoiceCommandKind::LineBreak ||
                    marker.kind == VoiceCommandKind::Paragraph)
                    producedBreak = true;
            }
            // Only the text and the markers are moved out of r; the flags read next are separate
            // fields and remain valid.
            replace(formatLineBreaks(std::move(r.text), std::move(r.markers)));
            spokenMarks = r.spokenSentenceMark;
            spokenFinalMark = r.endsWithSpokenMark;
        }
        // Returns before the later stages can treat the breaks as whitespace or add a period to
        // them. A break from a command starts a new sentence; otherwise endsSentence() decides.
        if (onlyLineBreaks(working)) {
            finish(producedBreak ? true : endsSentence(working));
            return {working, {}, true};
        }
    }

    if (opts.spellcheckEnglish) {
        // The pipeline never fails: a checker error leaves the text as the stage before it.
        try {
            std::string checked = spellcheckPass.run(working);
            if (checked != working)
                replace(std::move(checked));
        } catch (const std::exception& error) {
            std::fprintf(stderr, "[SpeechSpellcheck] error what='%s' result=unchanged\n",
                         error.what());
        } catch (...) {
            std::fprintf(stderr, "[SpeechSpellcheck] error what='unknown' result=unchanged\n");
        }
    }

    if (opts.applyTransliteration) {
        if (auto r = transliteration.apply(working))
            replace(std::move(*r));
    }

    if (opts.cleanWhitespace) {
        if (auto r = normalizeWhitespace(working); r.changed)
            replace(std::move(r.text));
    }

    {
        // Tokenized afresh because the stages above may have changed the text, and the tokens must
        // describe the very string passed with them.
        const auto tokens = tokenizeWords(working);
        if (auto r = hyphenateParticles(working, tokens); r.changed)
            replace(std::move(r.text));
    }

    bool isFragment = false;
    if (!hasDoubleStop) {
        CommaPlacementResult r = placeCommas(working, atSentenceStart, spokenMarks);
        if (r.text)
            replace(std::move(*r.text));
        isFragment = r.isFragment;
    }

    // A fragment goes into the middle of a sentence without its mark; a question, an
    // exclamation or a mark the user spoke is meant and keeps the text a sentence of its own.
    const char lastMark = lastVisibleByte(working);
    // A period the user dictated keeps even a fragment whole: its mark is not cut and its first
    // letter is not lowered.
    const bool spokenSentenceEnd = spokenFinalMark && lastMark == '.';
    const bool fragmentPath = opts.trimFragments && isFragment && !spokenSentenceEnd &&
                              lastMark != '?' && lastMark != '!';
    if (fragmentPath) {
        std::size_t end = working.size();
        while (end > 0 && isAsciiSpace(working[end - 1]))
            --end;
        // Cuts the mark with the spaces before it and any whitespace after it: "в доме . " becomes
        // "в доме". The condition above has ruled out '?' and '!', so the mark found here is a
        // period. A blank text leaves end at 0 and nothing is cut.
        if (end > 0 &&
            (working[end - 1] == '.' || working[end - 1] == '!' || working[end - 1] == '?')) {
            std::size_t cut = end - 1;
            while (cut > 0 && working[cut - 1] == ' ')
                --cut;
            replace(working.substr(0, cut));
        }
        // Runs even when there was no mark to cut, since the fragment continues a sentence either
        // way.
        if (auto r = lowercaseFirstLetter(working); r.changed)
            replace(std::move(r.text));
    }

    // Applies to fragments and sentences alike, and comes before the final period is considered,
    // so that step sees the runs already collapsed.
    if (auto r = collapsePunctuationRuns(working); r.changed)
        replace(std::move(r.text));

    if (!fragmentPath) {
        // Uses the state from the start of the run; in the middle of a sentence the first letter
        // is left as it is.
        if (atSentenceStart && !working.empty()) {
            if (auto r = capitalizeFirstLetter(working); r.changed)
                replace(std::move(r.text));
        }
        // A mark the user spoke at the end stays as spoken ("я думаю двоеточие" → "Я думаю:").
        if (!spokenFinalMark) {
            if (auto r = ensureFinalPeriod(working); r.changed)
                replace(std::move(r.text));
        }
        // Judged after the final period was added, so a text completed here makes the next one
        // start a sentence.
        finish(endsSentence(working));
    } else {
        // A fragment does not move the sentence on: the next text starts from the same state this
        // one did.
        finish(atSentenceStart);
    }

    // The flag records that some stage replaced the text, not a comparison with the input.
    if (!modified)
        return {input, {}, false};
    return {std::move(working), {}, true};
}

TextPostProcessor::TextPostProcessor() : m_impl(std::make_unique<Impl>()) {}

TextPostProcessor::~TextPostProcessor() = default;

ProcessedText TextPostProcessor::process(const std::string& text)
{
    return m_impl->process(text);
}

std::string TextPostProcessor::name() const
{
    return "TextPostProcessor";
}

void TextPostProcessor::scheduleDictionaryUpdate(const std::vector<std::string>& words)
{
    m_impl->transliteration.scheduleUpdate(words);
}

void TextPostProcessor::setDictionaryCachePath(std::string path)
{
    m_impl->transliteration.setCachePath(std::move(path));
}

void TextPostProcessor::setOptions(const TextPostProcessorOptions& options)
{
    {
        std::lock_guard<std::mutex> lock(m_impl->settingsMutex);
        m_impl->options = options;
    }
    // Called after settingsMutex is released, because the pass guards its own copy of the options
    // with its own mutex; the two locks are never nested here.
    m_impl->spellcheckPass.setOptions(options.spellcheck);
}

void TextPostProcessor::setSpellChecker(std::shared_ptr<ISpellChecker> checker)
{
    // The order matters: the pass gets a copy and the move comes last. Moving first would leave a
    // null pointer for the second call.
    m_impl->spellcheckPass.setInjectedChecker(checker);
    m_impl->transliteration.setSpellChecker(std::move(checker));
}

void TextPostProcessor::setVoiceCommands(std::vector<VoiceCommand> commands)
{
    auto set = std::make_shared<VoiceCommandSet>();
    set->commands = std::move(commands);
    buildVoiceCommandIndex(*set);
    // The index is built before locking, so the lock covers just the pointer exchange and no run
    // can pick up a half-built table.
    std::lock_guard<std::mutex> lock(m_impl->settingsMutex);
    m_impl->voiceCommands = std::move(set);
}

bool TextPostProcessor::sentenceStart() const
{
    // While a run is in progress this still gives the state left by the previous one, as the new
    // value is stored at the end.
    std::lock_guard<std::mutex> lock(m_impl->settingsMutex);
    return m_impl->sentenceStart;
}

} // namespace tolvin::speech
