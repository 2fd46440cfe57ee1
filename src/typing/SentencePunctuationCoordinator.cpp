/*
 * Both entry points first check whether the program and any selection allow the work, then sample
 * up to two characters after the caret, from the focused field's text or else by the probe.
 * prepareSentenceContinuation turns the sample into a replacement or finds that none is needed. A
 * field sample leaves nothing selected, so Delete keys remove it, while a probe sample stays
 * selected and must be typed over or collapsed. Each probe path opens a transaction before its
 * read and closes it before returning.
 */
#include "typing/SentencePunctuationCoordinator.h"

#include "core/ExclusionService.h"
#include "core/Utf8.h"
#include "dictionary/ReplacementExecutor.h"
#include "input/ISentencePunctuationSelectionProbe.h"
#include "platform/ITextExtractor.h"
#include "platform/ITextInjector.h"
#include "speech/text/ProcessedText.h"
#include "spell/CodePoints.h"
#include "spell/SentenceCapitalization.h"

namespace tolvin::speech {

// Mode 1 asks for a sentence start, any other mode for its undoing. The count is in code points
// because callers press one arrow key for each: a replacement of " A" gives 2 and so two Left
// keys.
SentenceContinuation prepareSentenceContinuation(std::string_view sample, int mode)
{
    if (sample.empty())
        return {};
    const std::optional<std::string> result = capitalizeSentenceStart(sample, mode == 1);
    if (!result)
        return {1, {}, 1};
    return {2, *result, utf8ToUtf32(*result).size()};
}

namespace {

bool isLatinOrCyrillicLetter(char32_t c)
{
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= 0x410 && c <= 0x44F) ||
           c == 0x401 || c == 0x451;
}

} // namespace

std::size_t unitsOfCharacters(std::wstring_view text, std::size_t at, std::size_t count)
{
    std::size_t end = std::min(at, text.size());
    for (std::size_t taken = 0; taken < count && end < text.size(); ++taken) {
        // A high surrogate followed by a low one is taken whole: D83D DE00 0061 with a count of 2
        // gives three units. At the end of the text a high surrogate counts alone.
        const auto unit = static_cast<std::uint32_t>(text[end]) & 0xFFFF;
        const bool pair = unit >= 0xD800 && unit <= 0xDBFF && end + 1 < text.size() &&
                          (static_cast<std::uint32_t>(text[end + 1]) & 0xFC00) == 0xDC00;
        end += pair ? 2 : 1;
    }
    return end - std::min(at, text.size());
}

bool isSentenceTerminator(char32_t c)
{
    return c == U'!' || c == U'.' || c == U'?' || c == 0x2026;
}

SentencePunctuationCoordinator::SentencePunctuationCoordinator(
    ExclusionService& exclusions, std::shared_ptr<ITextExtractor> selectionSource,
    std::shared_ptr<ReplacementExecutor> executor, std::shared_ptr<ITextInjector> injector,
    std::shared_ptr<ISentencePunctuationSelectionProbe> probe, int extractorBypass)
    : m_exclusions(exclusions), m_extractor(std::move(selectionSource)),
      m_executor(std::move(executor)), m_injector(std::move(injector)), m_probe(std::move(probe)),
      m_extractorBypass(extractorBypass)
{}

bool SentencePunctuationCoordinator::gate() const
{
    // Refused: the program hangs on synthetic input or blocks the feature (a secure field
    // included), or nothing could type the result.
    if (m_exclusions.hangsOnLayoutSwitch() || m_exclusions.blocksSentencePunctuation() ||
        m_exclusions.blocksHotkeys())
        return false;
    return m_executor != nullptr;
}

bool SentencePunctuationCoordinator::extractorConsulted() const
{
    return m_extractor && m_extractorBypass == 0;
}

bool SentencePunctuationCoordinator::probeUsable() const
{
    // The probe's copy keystroke would interrupt a terminal.
    return m_probe && !m_exclusions.isTerminalProgram();
}

bool SentencePunctuationCoordinator::selectionAllows() const
{
    if (!extractorConsulted())
        return true;
    const std::optional<bool> selected = m_extractor->hasSelection();
    if (!selected)
        return probeUsable();
    return !*selected; // a selection belongs to the user
}

bool SentencePunctuationCoordinator::applyContinuationAtCaret(
    std::size_t sampled, const SentenceContinuation& continuation)
{
    if (!m_injector) {
        ProcessedText text;
        text.text = continuation.replacement;
        m_executor->pasteText(text, [](bool) {});
        return true;
    }
    // Delete and Left work on characters, not UTF-16 units. With "ab" after the caret and " Ab" as
    // the replacement: two Deletes, three characters typed, three Lefts, and the caret stands
    // before the space.
    for (std::size_t i = 0; i < sampled; ++i)
        m_injector->pressKey(InjectedKey::Delete);
    m_injector->typeText(continuation.replacement);
    for (std::size_t i = 0; i < continuation.count; ++i)
        m_injector->pressKey(InjectedKey::LeftArrow);
    return true;
}

bool SentencePunctuationCoordinator::applyContinuationViaProbe(
    const SentenceContinuation& continuation)
{
    // The text goes over the selection the read left. If that fails, the selection is collapsed so
    // that the user's next key does not replace it.
    if (!m_probe->typeText(continuation.replacement)) {
        m_probe->collapseSelectionLeft();
        return false;
    }
    m_probe->moveCaretLeft(static_cast<int>(continuation.count));
    return true;
}

// Retypes only the first letter, adding a space where needed, instead of typing over the whole
// selection. No value means that the sample fits neither pattern; no key has been pressed then, so
// the caller can still use applyContinuationViaProbe.
std::optional<bool> SentencePunctuationCoordinator::applyTerminalContinuationViaProbe(
    const std::string& sample, const SentenceContinuation& continuation)
{
    const std::u32string points = utf8ToUtf32(sample);
    const std::u32string replacement = utf8ToUtf32(continuation.replacement);
    if (points.size() != 2 || replacement.size() < 2 || replacement[0] != U' ' ||
        !isLatinOrCyrillicLetter(replacement[1]))
        return std::nullopt;
    const std::string letter = utf32ToUtf8(replacement.substr(1, 1));
    // With "ab" selected and " Ab" wanted: "A" replaces "a", one Left puts the caret before it,
    // the space is typed there and a second Left returns to the start.
    if (isLatinOrCyrillicLetter(points[0]) && isLatinOrCyrillicLetter(points[1])) {
        // The caret sits right before a word: the selection shrinks to its first letter.
        m_probe->selectCharLeft();
        if (!m_probe->typeText(letter)) {
            m_probe->collapseSelectionLeft();
            return false;
        }
        m_probe->moveCaretLeft(1);
        if (!m_probe->typeText(" "))
            return false;
        m_probe->moveCaretLeft(1);
        return true;
    }
    // With " a" selected and a count of 2: Shift+Left leaves the space selected, Right drops the
    // selection behind it, Shift+Right takes "a", and after "A" is typed two Lefts return to the
    // start.
    if (points[0] == U' ' && isLatinOrCyrillicLetter(points[1]) && continuation.count > 0) {
        // Only the letter after the space is selected and retyped.
        m_probe->selectCharLeft();
        m_probe->moveCaretRight(1);
        m_probe->extendSelectionRight(1);
        if (!m_probe->typeText(letter)) {
            m_probe->collapseSelectionLeft();
            return false;
        }
        m_probe->moveCaretLeft(static_cast<int>(continuation.count));
        return true;
    }
    return std::nullopt;
}

bool SentencePunctuationCoordinator::runProbe(int mode, const MayType& mayType)
{
    if (!gate() || !selectionAllows())
        return false;
    std::optional<std::string> sample;
    std::size_t sampled = 0;
    bool fromProbe = false;
    if (extractorConsulted()) {
        if (const std::optional<FocusedFieldText> field = m_extractor->focusedFieldText()) {
            const std::size_t caret = std::min(field->caret, field->text.size());
            // Two characters, never half of a surrogate pair; the caret keys count characters.
            const std::size_t units = unitsOfCharacters(field->text, caret, 2);
            sample = utf16ToUtf8(std::wstring_view(field->text).substr(caret, units));
            sampled = utf8ToUtf32(*sample).size();
        }
    }
    // Asked before the probe is used, since even its reading presses keys in the user's program.
    if (mayType && !mayType())
        return false;
    const bool usable = probeUsable();
    // A field that answered keeps the probe out even if its sample is empty, as at the end of the
    // text.
    if (!sample && usable) {
        // Opened before the read so that one backup covers reading and typing, and because the
        // clipboard probe's typeText can paste only in an open transaction.
        m_probe->beginTransaction();
        const ProbeRead read = m_probe->readTextAfterCaret(2, true);
        if (read.status == 0 && !read.text.empty()) {
            sample = read.text;
            sampled = utf8ToUtf32(read.text).size();
            fromProbe = true;
        } else {
            // These statuses may leave characters selected. Status 2 gets no Left key: after a
            // refused pre-check nothing was selected, and the key would move the caret.
            if (read.status == 1 || read.status == 3 || read.status == 4)
                m_probe->collapseSelectionLeft();
            m_probe->endTransaction();
        }
    }
    if (!sample) {
        if (usable)
            return false;
        sample = " "; // needs no change
    }
    bool changed = false;
    const SentenceContinuation continuation = prepareSentenceContinuation(*sample, mode);
    if (continuation.kind == 2) {
        if (!fromProbe) {
            changed = applyContinuationAtCaret(sampled, continuation);
        } else {
            std::optional<bool> terminal;
            if (mode == 1)
                terminal = applyTerminalContinuationViaProbe(*sample, continuation);
            changed = terminal ? *terminal : applyContinuationViaProbe(continuation);
        }
    } else if (continuation.kind == 1 && fromProbe) {
        // There is nothing to type, but the sample is still selected; one Left collapses it to its
        // start.
        m_probe->moveCaretLeft(1);
    }
    if (fromProbe)
        m_probe->endTransaction();
    return changed;
}

// No value sends the caller on to the probe, false lets the user's own Backspace through, and true
// means that it was pressed here.
std::optional<bool> SentencePunctuationCoordinator::handleBackspaceViaExtractor(const MayType& mayType)
{
    if (!extractorConsulted())
        return std::nullopt;
    const std::optional<FocusedFieldText> field = m_extractor->focusedFieldText();
    if (!field)
        return std::nullopt;
    const std::size_t caret = std::min(field->caret, field->text.size());
    if (caret == 0)
        return false;
    const wchar_t before = field->text[caret - 1];
    if (before == L',') {
        lastDeletedPunctuation = true;
        return false;
    }
    if (!isSentenceTerminator(static_cast<char32_t>(before)))
        return false;
    lastDeletedPunctuation = true;
    if (caret == field->text.size())
        return false;
    const std::string sample = utf16ToUtf8(
        std::wstring_view(field->text).substr(caret, unitsOfCharacters(field->text, caret, 2)));
    const std::size_t sampled = utf8ToUtf32(sample).size();
    const SentenceContinuation continuation = prepareSentenceContinuation(sample, 0);
    if (continuation.kind == 0 || !m_injector)
        return false;
    if (mayType && !mayType())
        return false;
    // Backspace removes the terminator. In "One.| Two", with " t" as the replacement, two Deletes,
    // the typing and two Lefts then give "One| two".
    m_injector->pressKey(InjectedKey::Backspace);
    if (continuation.kind == 2) {
        applyContinuationAtCaret(sampled, continuation);
        lastChangeMade = true;
    }
    return true;
}

bool SentencePunctuationCoordinator::handleBackspaceViaProbe()
{
    m_probe->beginTransaction();
    const CharBeforeCaret read = m_probe->readCharBeforeCaret();
    // Removes the character the read selected, or the user's own selection.
    m_probe->deleteBackward();
    if (read.ok && read.codePoint == U',') {
        lastDeletedPunctuation = true;
    } else if (read.ok && isSentenceTerminator(read.codePoint)) {
        lastDeletedPunctuation = true;
        const ProbeRead after = m_probe->readTextAfterCaret(2, false);
        // The clipboard probe turns status 3 of this read into 4, so 1 and 4 are the failures that
        // can leave a selection.
        if (after.status == 1 || after.status == 4) {
            m_probe->collapseSelectionLeft();
        } else if (after.status == 0 && !after.text.empty()) {
            const SentenceContinuation continuation = prepareSentenceContinuation(after.text, 0);
            if (continuation.kind == 1)
                m_probe->moveCaretLeft(1);
            else if (continuation.kind == 2)
                lastChangeMade = applyContinuationViaProbe(continuation);
        }
    }
    m_probe->endTransaction();
    return true;
}

bool SentencePunctuationCoordinator::handleSentenceStartLetter(const MayType& mayType)
{
    // Cleared before any early return, so the flags never carry over from an earlier call.
    lastChangeMade = false;
    lastDeletedPunctuation = false;
    if (!gate() || !selectionAllows())
        return false;
    if (const std::optional<bool> handled = handleBackspaceViaExtractor(mayType))
        return *handled;
    if (!probeUsable())
        return false;
    if (mayType && !mayType())
        return false;
    return handleBackspaceViaProbe();
}

} // namespace tolvin::speech
