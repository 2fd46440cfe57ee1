#include "typing/SentencePunctuationCoordinator.h"

#include "app/ExclusionService.h"
#include "app/Utf8.h"
#include "dictionary/ReplacementExecutor.h"
#include "platform/ITextExtractor.h"
#include "platform/ITextInjector.h"
#include "speech/text/ProcessedText.h"
#include "spell/CodePoints.h"
#include "spell/SentenceCapitalization.h"

namespace tolvin::speech {

SentenceContinuation prepareSentenceContinuation(std::string_view sample, int mode)
{
    if (sample.empty())
        return {};
    const std::optional<std::string> result = capitalizeSentenceStart(sample, mode == 1);
    if (!result)
        return {1, {}, 1};
    return {2, *result, utf8ToUtf32(*result).size()};
}

SentencePunctuationCoordinator::SentencePunctuationCoordinator(
    ExclusionService& exclusions, std::shared_ptr<ITextExtractor> selectionSource,
    std::shared_ptr<ReplacementExecutor> executor, std::shared_ptr<ITextInjector> injector)
    : m_exclusions(exclusions), m_extractor(std::move(selectionSource)),
      m_executor(std::move(executor)), m_injector(std::move(injector))
{}

bool SentencePunctuationCoordinator::gate() const
{
    if (m_exclusions.hangsOnLayoutSwitch() || m_exclusions.blocksSentencePunctuation() ||
        m_exclusions.blocksHotkeys())
        return false;
    return m_executor != nullptr;
}

bool SentencePunctuationCoordinator::runProbe(int mode)
{
    if (!gate() || !m_extractor)
        return false;
    // A selection belongs to the user; without an answer there is nothing to read.
    const std::optional<bool> selected = m_extractor->hasSelection();
    if (!selected || *selected)
        return false;
    const std::optional<FocusedFieldText> field = m_extractor->focusedFieldText();
    if (!field)
        return false;
    const std::size_t count = std::min<std::size_t>(2, field->text.size() - field->caret);
    const std::string sample =
        utf16ToUtf8(std::wstring_view(field->text).substr(field->caret, count));
    const SentenceContinuation continuation = prepareSentenceContinuation(sample, mode);
    if (continuation.kind != 2)
        return false;
    if (!m_injector) {
        ProcessedText text;
        text.text = continuation.replacement;
        m_executor->pasteText(text, [](bool) {});
        return true;
    }
    for (std::size_t i = 0; i < count; ++i)
        m_injector->pressKey(InjectedKey::Delete);
    m_injector->typeText(continuation.replacement);
    for (std::size_t i = 0; i < continuation.count; ++i)
        m_injector->pressKey(InjectedKey::LeftArrow);
    return true;
}

} // namespace tolvin::speech
