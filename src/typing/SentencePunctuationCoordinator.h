#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolvin {
class ExclusionService;
class ITextExtractor;
class ITextInjector;
class ReplacementExecutor;
} // namespace tolvin

namespace tolvin::speech {

class ISentencePunctuationSelectionProbe;

// What the characters after the caret become after a sentence boundary was made or removed.
struct SentenceContinuation
{
    int kind = 0; // 0 nothing sampled, 1 no change needed, 2 replace the sample
    std::string replacement;
    std::size_t count = 0; // code points of the replacement (kind 2), 1 (kind 1), 0 (kind 0)
};

// The UTF-16 units of the first `count` characters from `at` (a surrogate pair is one
// character; a lone surrogate is one too).
std::size_t unitsOfCharacters(std::wstring_view text, std::size_t at, std::size_t count);

// "!", ".", "?" and "…".
bool isSentenceTerminator(char32_t c);

// mode 1: the text before the sample now ends a sentence; otherwise it does not.
SentenceContinuation prepareSentenceContinuation(std::string_view sample, int mode);

// Keeps the (at most) two characters after the caret consistent with a sentence boundary the
// user just made or removed: a space between the terminator and the next word, and a capital
// (or, once the terminator is deleted, a small letter again). Reads them through UI
// Automation, or where that gives no answer through the clipboard probe, and retypes them, the
// caret coming back to where it was. Blocks its caller while it reads and types: call it off
// the input thread.
class SentencePunctuationCoordinator
{
public:
    // The probe may be null; a non-zero `extractorBypass` never consults the text extractor.
    SentencePunctuationCoordinator(ExclusionService& exclusions,
                                   std::shared_ptr<ITextExtractor> selectionSource,
                                   std::shared_ptr<ReplacementExecutor> executor,
                                   std::shared_ptr<ITextInjector> injector,
                                   std::shared_ptr<ISentencePunctuationSelectionProbe> probe = {},
                                   int extractorBypass = 0);

    // Asked once the field was read and before anything is typed; false: nothing more is done
    // (the caller gave up waiting). Empty: always go on.
    using MayType = std::function<bool()>;

    // mode 1: a sentence end was just made. True when the text after the caret was changed.
    bool runProbe(int mode, const MayType& mayType = {});
    // A plain Backspace. True: the deletion was carried out here (the user's Backspace must be
    // swallowed); false: the Backspace is to reach the program unchanged. Sets the two flags.
    bool handleSentenceStartLetter(const MayType& mayType = {});

    // Owned by the key event dispatcher (values: see there); never changed here.
    std::atomic<int> punctuationState{0};
    // Of the last handleSentenceStartLetter: the text after the caret was changed; the
    // character the Backspace removed was a comma or a sentence terminator.
    std::atomic<bool> lastChangeMade{false};
    std::atomic<bool> lastDeletedPunctuation{false};

private:
    bool gate() const;
    bool extractorConsulted() const;
    bool probeUsable() const;
    // False: the caller stops (a selection, or no answer and no probe to fall back on).
    bool selectionAllows() const;
    bool applyContinuationAtCaret(std::size_t sampled, const SentenceContinuation& continuation);
    bool applyContinuationViaProbe(const SentenceContinuation& continuation);
    std::optional<bool> applyTerminalContinuationViaProbe(const std::string& sample,
                                                          const SentenceContinuation& continuation);
    std::optional<bool> handleBackspaceViaExtractor(const MayType& mayType);
    bool handleBackspaceViaProbe();

    ExclusionService& m_exclusions;
    std::shared_ptr<ITextExtractor> m_extractor;
    std::shared_ptr<ReplacementExecutor> m_executor;
    std::shared_ptr<ITextInjector> m_injector;
    std::shared_ptr<ISentencePunctuationSelectionProbe> m_probe;
    int m_extractorBypass = 0;
};

} // namespace tolvin::speech
