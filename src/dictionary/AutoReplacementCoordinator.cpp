/*
 * Decides when the word being typed is replaced, and carries the replacement through together with
 * the layout switch. Planning methods leave a plan in the auto-replacer; executing it raises the
 * hotkey flag, requests the new layout and starts the executor, whose completion updates the
 * tracker and lowers the flag. That flag also blocks further plans in the meantime. Until the
 * window has taken the new layout, or a deadline passes, incoming keys are typed by the executor
 * in the expected layout. A failure after erasing makes the coordinator type the lost characters
 * back.
 */
#include "dictionary/AutoReplacementCoordinator.h"

#include "core/CachedSettings.h"
#include "core/ExclusionService.h"
#include "core/Utf8.h"
#include "dictionary/AutoReplacer.h"
#include "dictionary/ReplacementExecutor.h"
#include "dictionary/WordBoundary.h"
#include "input/LayoutMaps.h"
#include "input/TokenTracker.h"
#include "platform/IInputSourceManager.h"

#include <algorithm>
#include <cstdio>

namespace tolvin {

namespace {

// The word being typed: the token after its last space.
std::string_view lastWord(std::string_view text)
{
    // Spaces alone separate words here, so a tab stays part of one. A text that ends with a space
    // gives an empty word.
    const std::size_t space = text.rfind(' ');
    return space == std::string_view::npos ? text : text.substr(space + 1);
}

void requestLayout(IInputSourceManager& inputSources, KeyboardLayout layout)
{
    if (isRussian(layout))
        inputSources.switchToRussian();
    else
        inputSources.switchToEnglish();
}

} // namespace

// The tracker, the auto-replacer and the two hotkey-flag callbacks are used later without a null
// test, so they must be set. The executor, the input sources, the exclusions, the settings and the
// other four callbacks may be empty and are tested where they are used.
AutoReplacementCoordinator::AutoReplacementCoordinator(
    std::shared_ptr<TokenTracker> tracker, std::shared_ptr<ReplacementExecutor> executor,
    std::shared_ptr<AutoReplacer> autoReplacer, std::shared_ptr<IInputSourceManager> inputSources,
    std::shared_ptr<ExclusionService> exclusions, std::shared_ptr<const CachedSettings> settings,
    std::function<void(bool)> setHotkeyInProgress, std::function<void(bool)> setLifecycleBusy,
    std::function<bool()> isHotkeyInProgress, std::function<void()> dropPendingCorrection,
    std::function<void()> clearCorrectionNavigation, std::function<void(int)> shiftUndoOffset)
    : m_tracker(std::move(tracker)), m_executor(std::move(executor)),
      m_autoReplacer(std::move(autoReplacer)), m_inputSources(std::move(inputSources)),
      m_exclusions(std::move(exclusions)), m_settings(std::move(settings)),
      m_setHotkeyInProgress(std::move(setHotkeyInProgress)),
      m_setLifecycleBusy(std::move(setLifecycleBusy)),
      m_isHotkeyInProgress(std::move(isHotkeyInProgress)),
      m_dropPendingCorrection(std::move(dropPendingCorrection)),
      m_clearCorrectionNavigation(std::move(clearCorrectionNavigation)),
      m_shiftUndoOffset(std::move(shiftUndoOffset)),
      m_symbolTriggers(std::make_shared<const TriggerMap>()),
      m_clock([] { return std::chrono::steady_clock::now(); })
{
    // Both sides must work with the same executor: its busy state, checked before a switch, and
    // its erased count, read after a failure, have to concern the operation the auto-replacer
    // starts.
    if (m_autoReplacer)
        m_autoReplacer->setReplacementExecutor(m_executor);
}

void AutoReplacementCoordinator::setClock(Clock clock)
{
    // The clock is called under this mutex when the deadline is set and compared, so replacing it
    // takes the same lock.
    std::lock_guard<std::mutex> lock(m_expectationMutex);
    m_clock = std::move(clock);
}

bool AutoReplacementCoordinator::isReplacementAllowed() const
{
    // Without settings nothing is replaced. The hotkey flag is part of the test so that no second
    // plan is made while a replacement is still running.
    return m_settings && m_settings->autoReplacementEnabled.load(std::memory_order_relaxed) &&
           !m_isHotkeyInProgress();
}

bool AutoReplacementCoordinator::autoReplacementBlocked() const
{
    return m_exclusions && m_exclusions->blocksAutoReplacement();
}

void AutoReplacementCoordinator::setSymbolReplacements(const TriggerMap& triggers)
{
    // The map is copied before locking. A planner that already took the old pointer finishes with
    // the old map, which lives until its last user lets go.
    auto copy = std::make_shared<const TriggerMap>(triggers);
    std::lock_guard<std::mutex> lock(m_symbolMutex);
    m_symbolTriggers = std::move(copy);
}

// ---- the space key -----------------------------------------------------------------------------

bool AutoReplacementCoordinator::planReplacement(KeyboardLayout currentLayout)
{
    // The result speaks of the spacing, not of a plan: true also comes back when nothing was
    // planned, and plannedLayout shows whether there is something to execute. For "ab cd " the
    // stripped text is "ab cd" and the word "cd"; with two spaces at the end the answer is false.
    const std::string token = m_tracker->tokenText();
    const std::size_t end = token.find_last_not_of(' ');
    const std::string_view stripped =
        end == std::string::npos ? std::string_view() : std::string_view(token).substr(0, end + 1);
    // Exactly one space after the word; a second one means the word was already left behind.
    if (token.size() != stripped.size() + 1)
        return false;
    const std::string_view word = lastWord(stripped);
    if (word.empty() || !isReplacementAllowed())
        return true;

    std::shared_ptr<const TriggerMap> triggers;
    {
        // Held for the pointer copy alone, so planning doesn't keep setSymbolReplacements waiting.
        std::lock_guard<std::mutex> lock(m_symbolMutex);
        triggers = m_symbolTriggers;
    }
    // Symbol triggers come first and have their own exclusion; a forced conversion or a block on
    // word replacement does not stop them.
    if (!(m_exclusions && m_exclusions->blocksSymbolReplacement()) &&
        m_autoReplacer->planSymbolReplacement(word, *triggers, true, currentLayout))
        return true;
    if (!m_tracker->isForcedConversion()) {
        if (autoReplacementBlocked())
            m_autoReplacer->clearPlannedReplacement();
        else
            m_autoReplacer->planWordReplacement(word);
    }
    return true;
}

bool AutoReplacementCoordinator::executePlannedWithFeedback(bool keyWithheld)
{
    // On success the flag is left to whatever finishes the replacement, which may be long after
    // this call; on failure it is lowered here along with dropping the plan, so that a later call
    // cannot execute it.
    m_setHotkeyInProgress(true);
    if (m_dropPendingCorrection)
        m_dropPendingCorrection(); // spell correction must not act on this word as well
    if (executeReplacementWithLayoutSwitch(keyWithheld)) {
        if (m_clearCorrectionNavigation)
            m_clearCorrectionNavigation();
        return true;
    }
    m_setHotkeyInProgress(false);
    m_autoReplacer->clearPlannedReplacement();
    return false;
}

bool AutoReplacementCoordinator::executeReplacementWithLayoutSwitch(bool keyWithheld)
{
    const std::optional<KeyboardLayout> planned = m_autoReplacer->plannedLayout();
    if (!planned)
        return false;
    const KeyboardLayout layout = *planned;
    // The executor runs one operation at a time and refuses another at once. While one runs,
    // nothing is switched and the key is not withheld.
    if (m_executor && m_executor->isBusy())
        return false;
    // Read before the switch is requested, because afterwards the typing layout could no longer be
    // told for the way back.
    const bool wasRussian = m_inputSources && m_inputSources->isRussianLayoutActive();

    {
        // Armed before the layout is requested, so that a key arriving in between already meets
        // the expectation.
        std::lock_guard<std::mutex> lock(m_expectationMutex);
        m_expectedLayout = layout;
        m_expectationArmed = true;
        m_expectationDeadline = m_clock() + expectationWindow;
    }
    const bool endsWithSpace = m_autoReplacer->plannedOriginalEndsWithSpace();
    m_setHotkeyInProgress(true);
    // At once, so that the window takes the new layout as early as possible; the executor asks
    // for it again before it types.
    if (m_inputSources)
        requestLayout(*m_inputSources, layout);
    // A plan whose original ends with a space lowers the flag directly when done; for the others
    // the tracker holds the action until it is run or cleared. The lambda copies the callback and
    // so does not depend on this object's lifetime.
    if (!endsWithSpace)
        m_tracker->armPendingAction(layout,
                                    [clearFlag = m_setHotkeyInProgress] { clearFlag(false); });

    // A completion that reports a failure before the executor call returns (refused, or the
    // injection failed at once) is handled below, while the key is still undecided.
    struct Start
    {
        std::mutex mutex;
        bool returned = false;
        bool failedAtOnce = false;
        std::size_t erased = 0;
        std::string typedText;
    };
    // Shared ownership lets a late completion use this record after the function has returned. The
    // mutex makes the order of "returned" and "failed" definite, so a failure is handled on one
    // side only.
    auto start = std::make_shared<Start>();
    // Keeps the coordinator alive until the completion has run; it must therefore be owned by a
    // shared_ptr.
    std::shared_ptr<AutoReplacementCoordinator> self = shared_from_this();
    m_autoReplacer->executePlannedReplacement(
        keyWithheld ? -1 : 0,
        [self, start, layout, endsWithSpace, keyWithheld](bool ok, const std::string& typedText,
                                                          const std::string& replacement) {
            const std::size_t erased =
                ok || !self->m_executor ? 0 : self->m_executor->erasedBeforeFailure();
            {
                std::lock_guard<std::mutex> lock(start->mutex);
                // Still inside the starting call: the failure is noted and left to the code below,
                // which can yet decide about the key. Later failures, and successes at either
                // time, are dealt with in this lambda.
                if (!start->returned && !ok) {
                    start->failedAtOnce = true;
                    start->erased = erased;
                    start->typedText = typedText;
                    return;
                }
            }
            if (erased != 0)
                self->retypeErasedWord(typedText, erased, keyWithheld);
            self->onReplacementDone(layout, endsWithSpace, ok, typedText, replacement);
        });
    bool failedAtOnce = false;
    std::size_t erased = 0;
    std::string typedText;
    {
        std::lock_guard<std::mutex> lock(start->mutex);
        // Setting the mark and taking the result under one lock leaves no gap in which a failure
        // could be noted but not seen.
        start->returned = true;
        failedAtOnce = start->failedAtOnce;
        erased = start->erased;
        typedText = std::move(start->typedText);
    }
    if (!failedAtOnce)
        return true;

    // The replacement did not go out: the key is let through as typed, and the layout goes back
    // to the one it was typed in. When the word was already erased it is typed back first, with
    // the key, which then stays swallowed so that it cannot land before the word.
    const bool retyped = erased != 0 && retypeErasedWord(typedText, erased, keyWithheld);
    // Disarmed before the layout goes back; otherwise the window would seem not to have switched
    // yet, and the next keys would be typed in the abandoned layout.
    disarmExpectation();
    // With two layouts, the other one is the typing layout exactly when the plan had changed it;
    // if they were equal there is nothing to restore.
    if (m_inputSources && wasRussian != isRussian(layout))
        requestLayout(*m_inputSources, otherLayout(layout));
    if (m_setLifecycleBusy)
        m_setLifecycleBusy(false);
    if (endsWithSpace)
        m_setHotkeyInProgress(false);
    else
        m_tracker->clearPendingAction(); // runs the armed action, which clears the flag
    // The key stays swallowed only if it was withheld and went out with the retyped word. In the
    // other cases false lets it take its normal way.
    return retyped && keyWithheld;
}

bool AutoReplacementCoordinator::retypeErasedWord(const std::string& typedText, std::size_t erased,
                                                  bool keyWithheld)
{
    // What was erased is the end of the typed text; a withheld key's character, the text's last,
    // never reached the screen and goes out with it. The tracker already holds all of it.
    const std::size_t length = utf8Length(typedText);
    // For "ghbdtn " with three characters erased and the space withheld, four characters go out:
    // three are skipped and "dtn " is typed. The minimum keeps the count within the text.
    const std::size_t count = std::min(length, erased + (keyWithheld ? 1 : 0));
    std::size_t begin = 0;
    // Steps by code point, because a cut at a byte count could split a Cyrillic letter, which
    // takes two bytes.
    for (std::size_t skipped = 0; skipped + count < length; ++skipped)
        decodeUtf8CodePoint(typedText, begin);
    const std::string text = typedText.substr(begin);
    const bool ok = m_executor && m_executor->typeText(text);
    std::fprintf(stderr,
                 "[AutoReplacement] event=failedAfterErase erased=%zu retyped=%zu result=%s\n",
                 erased, count, ok ? "ok" : "failed");
    // The characters are gone from the screen but still in the tracker, so its token no longer
    // matches and a reset is requested.
    if (!ok)
        m_tracker->requestReset("auto_replacement_failed_after_erase");
    return ok;
}

void AutoReplacementCoordinator::onReplacementDone(KeyboardLayout layout, bool endsWithSpace,
                                                   bool ok, const std::string& typedText,
                                                   const std::string& replacement)
{
    // A result that arrives after the flag was lowered is ignored: the tracker, the undo offset
    // and the pending action stay as they are.
    if (!m_isHotkeyInProgress())
        return;
    if (ok) {
        m_tracker->applyReplacement(replacement, typedText, layout);
        // The shift is the change in characters, not bytes: two typed characters replaced by one
        // give -1, and equal lengths give 0.
        if (m_shiftUndoOffset)
            m_shiftUndoOffset(static_cast<int>(utf8Length(replacement)) -
                              static_cast<int>(utf8Length(typedText)));
    } else if (m_setLifecycleBusy) {
        m_setLifecycleBusy(false);
    }
    // Last on purpose: once the flag is down a new plan may read the token, which must already
    // hold the replacement.
    if (endsWithSpace)
        m_setHotkeyInProgress(false);
    else
        m_tracker->runPendingAction();
}

// ---- other keys --------------------------------------------------------------------------------

bool AutoReplacementCoordinator::handleTypedKey(const KeyEvent& event, bool capitalize)
{
    // A word marked as checked was found hopeless earlier, and a forced conversion is the user's
    // own choice of layout; neither is planned again.
    if (m_tracker->isSpellChecked() || m_tracker->isForcedConversion())
        return false;
    const std::string token = m_tracker->tokenText();
    const std::string_view word = lastWord(token);
    if (!isReplacementAllowed())
        return false;

    bool planned = false;
    bool conversionUnknown = false;
    // Words under three characters skip the check of their beginning and can still match with a
    // trailing symbol. The unknown mark then stays false, so a short word is not given up and gets
    // another try with its next key.
    if (utf8Length(word) >= 3) {
        planned = m_autoReplacer->planBoundaryWord(word);
        conversionUnknown = m_autoReplacer->lastConversionUnknown();
    }
    if (!planned && !m_autoReplacer->planWordWithTrailingSymbol(word)) {
        // Neither the word's beginning nor its conversion is known: nothing more to learn
        // from the rest of this word.
        if (conversionUnknown)
            m_tracker->markSpellChecked();
        return false;
    }
    // Tested after planning, so a hopeless word is marked even where replacement is blocked. The
    // plan must be dropped, or it would remain for a later execution.
    if (autoReplacementBlocked()) {
        m_autoReplacer->clearPlannedReplacement();
        return false;
    }
    // The shift fix needs the tracked characters as they were typed, so it runs before the
    // replacement changes them.
    if (m_settings && m_settings->stickyShiftNormalizationEnabled.load(std::memory_order_relaxed))
        m_autoReplacer->applyStickyShiftFixToPlan(m_tracker->snapshotChars());
    // Comes after the shift fix, so the fix cannot take this capital away again.
    if (capitalize)
        m_autoReplacer->capitalizePlannedReplacement();
    // A key from the hook counts as withheld: its character is in the token but not on the screen.
    return executePlannedWithFeedback(event.fromHook);
}

bool AutoReplacementCoordinator::handleOppositeLayoutWord(const KeyEvent& event,
                                                          std::string_view remembered)
{
    if (m_tracker->isForcedConversion() || !isReplacementAllowed())
        return false;
    const std::string token = m_tracker->tokenText();
    // The token must go on from the remembered text by at least one byte: with "gh" remembered,
    // "ghb" qualifies, while "gh" and "gb" do not.
    if (token.size() <= remembered.size() ||
        std::string_view(token).substr(0, remembered.size()) != remembered)
        return false;
    if (autoReplacementBlocked()) {
        m_autoReplacer->clearPlannedReplacement();
        return false;
    }
    // Converts the whole token, not just its last word, and towards Russian only.
    if (!m_autoReplacer->planOppositeLayout(token, KeyboardLayout::Russian))
        return false;
    return executePlannedWithFeedback(event.fromHook);
}

// ---- the retype window -------------------------------------------------------------------------

void AutoReplacementCoordinator::disarmExpectation()
{
    std::lock_guard<std::mutex> lock(m_expectationMutex);
    m_expectationArmed = false;
}

bool AutoReplacementCoordinator::holdKeyBehindPaste(const KeyEvent& event, bool capsLock)
{
    const std::optional<KeyboardLayout> pasting =
        m_executor ? m_executor->pasteUnderWay() : std::nullopt;
    // Key releases and shortcuts with Ctrl, Alt or Win pass through, since they type no character
    // that could land in the wrong place.
    if (!pasting || !event.keyDown || event.ctrl || event.alt || event.win)
        return false;
    // The paste is on the clipboard worker: a key let through now would land before it. It is
    // typed by the executor right after the paste instead, in the paste's layout.
    std::optional<InjectedKey> key;
    switch (event.virtualKey) {
    case 0x08: key = InjectedKey::Backspace; break;  // VK_BACK
    case 0x09: key = InjectedKey::Tab; break;        // VK_TAB
    case 0x0D: key = InjectedKey::Enter; break;      // VK_RETURN
    case 0x25: key = InjectedKey::LeftArrow; break;  // VK_LEFT
    case 0x27: key = InjectedKey::RightArrow; break; // VK_RIGHT
    case 0x2E: key = InjectedKey::Delete; break;     // VK_DELETE
    default: break;
    }
    if (key) {
        // If the executor turns the key down, false lets it go its normal way instead of losing
        // it.
        if (!m_executor->pressKey(*key))
            return false;
        // These keys move the caret or change text in ways not followed here, so the token is
        // given up instead of being edited.
        m_tracker->requestReset("key_behind_paste");
        return true;
    }
    const std::optional<char32_t> c =
        LayoutMaps().keyToChar(event.virtualKey, *pasting, event.shift, capsLock);
    if (!c)
        return false;
    std::string text;
    appendUtf8CodePoint(text, *c);
    if (!m_executor->typeText(text))
        return false;
    // The held key is recorded here, after the executor has accepted it. The capital is judged
    // from the character, because with Caps Lock on the state of Shift alone does not tell it.
    m_tracker->appendChar(*c, *pasting, isLayoutCapital(*c));
    return true;
}

bool AutoReplacementCoordinator::retypeKeyInExpectedLayout(const KeyEvent& event, bool capsLock)
{
    // A running paste goes first: its keys must wait behind it even when no layout is expected or
    // the window has already switched.
    if (holdKeyBehindPaste(event, capsLock))
        return true;
    KeyboardLayout expected = KeyboardLayout::English;
    {
        std::lock_guard<std::mutex> lock(m_expectationMutex);
        if (!m_expectationArmed)
            return false;
        // The deadline itself counts as expired, and disarming here spares later keys the
        // comparison.
        if (m_clock() >= m_expectationDeadline) {
            m_expectationArmed = false;
            return false;
        }
        // Copied so that the layout query and the typing below run without the lock;
        // disarmExpectation takes the same mutex and would deadlock.
        expected = m_expectedLayout;
    }
    // Without an input source manager the current layout counts as English.
    const bool russianNow = m_inputSources && m_inputSources->isRussianLayoutActive();
    if (russianNow == isRussian(expected)) {
        disarmExpectation(); // the window has taken the layout: keys type right by themselves
        return false;
    }
    // With Caps Lock on, keys pass through as they are, which is why the mapping below is given
    // false for it. The expectation stays armed for the keys that follow.
    if (!event.keyDown || event.ctrl || event.alt || event.win || capsLock)
        return false;
    const std::optional<char32_t> c =
        LayoutMaps().keyToChar(event.virtualKey, expected, event.shift, false);
    // A space ends the word and passes through, as does a key without a character in the expected
    // layout.
    if (!c || *c == U' ')
        return false;
    std::string text;
    appendUtf8CodePoint(text, *c);
    if (!m_executor || !m_executor->typeText(text))
        return false;
    // Recorded only after the typing was accepted; a refused key passes through and must not be in
    // the token twice. Caps Lock is ruled out above, so Shift alone tells the capital.
    m_tracker->appendChar(*c, expected, event.shift);
    return true;
}

// ---- forwarded to the auto-replacer ------------------------------------------------------------

std::optional<KeyboardLayout> AutoReplacementCoordinator::plannedLayout() const
{
    return m_autoReplacer->plannedLayout();
}

std::optional<std::string> AutoReplacementCoordinator::plannedReplacementText() const
{
    return m_autoReplacer->plannedReplacementText();
}

bool AutoReplacementCoordinator::checkWordEndingWithBoundary(std::string_view text) const
{
    return m_autoReplacer->checkWordEndingWithBoundary(text);
}

bool AutoReplacementCoordinator::isConvertedWordKnown(std::string_view text) const
{
    return m_autoReplacer->isConvertedWordKnown(text);
}

bool AutoReplacementCoordinator::isConvertedWordRussian(std::string_view text) const
{
    return m_autoReplacer->isConvertedWordRussian(text);
}

} // namespace tolvin
