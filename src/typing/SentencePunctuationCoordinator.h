#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tolvin {
class ExclusionService;
class ITextExtractor;
class ITextInjector;
class ReplacementExecutor;
} // namespace tolvin

namespace tolvin::speech {

// What the characters after the caret become after a sentence boundary was made or removed.
struct SentenceContinuation
{
    int kind = 0; // 0 nothing sampled, 1 no change needed, 2 replace the sample
    std::string replacement;
    std::size_t count = 0; // code points of the replacement (kind 2), 1 (kind 1), 0 (kind 0)
};

// mode 1: the text before the sample now ends a sentence; otherwise it does not.
SentenceContinuation prepareSentenceContinuation(std::string_view sample, int mode);

// Keeps the (at most) two characters after the caret consistent with a sentence boundary the
// user just made: a space between the terminator and the next word, and a capital. Reads them
// through UI Automation and retypes them with the text injector, the caret coming back to where
// it was. Blocks its caller while it types: call it off the input thread.
class SentencePunctuationCoordinator
{
public:
    SentencePunctuationCoordinator(ExclusionService& exclusions,
                                   std::shared_ptr<ITextExtractor> selectionSource,
                                   std::shared_ptr<ReplacementExecutor> executor,
                                   std::shared_ptr<ITextInjector> injector);

    // True when the text after the caret was changed.
    bool runProbe(int mode);

    // Owned by the key event dispatcher (values: see there); never changed here.
    std::atomic<int> punctuationState{0};

private:
    bool gate() const;

    ExclusionService& m_exclusions;
    std::shared_ptr<ITextExtractor> m_extractor;
    std::shared_ptr<ReplacementExecutor> m_executor;
    std::shared_ptr<ITextInjector> m_injector;
};

} // namespace tolvin::speech
