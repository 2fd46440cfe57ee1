/*
 * Keeps the token being typed, each character with its layout and case, and a slot for one action
 * that waits for the user's next key. onKeyDown grows, shortens or resets the token;
 * handleKeyEvent works the slot, which goes from None to Armed and then to Ready or back to None.
 * Token and slot have a mutex each, and the code here never holds both. Slot actions run with the
 * slot's mutex released, because they may call the tracker again. requestReset only leaves a mark,
 * which the next key-down acts on.
 */
#include "input/TokenTracker.h"

#include "core/ITaskRunner.h"
#include "core/TaskRunners.h"
#include "core/Utf8.h"
#include "platform/VirtualKeys.h"

#include <algorithm>

namespace tolvin {

namespace {

bool isChord(const KeyEvent& event)
{
    return event.ctrl || event.alt || event.win;
}

bool sameLayout(KeyboardLayout a, KeyboardLayout b)
{
    return isRussian(a) == isRussian(b);
}

// Code points of a UTF-8 text; a malformed byte counts as one code point 0.
std::vector<char32_t> codePointsOf(std::string_view text, std::vector<std::size_t>* ends = nullptr)
{
    std::vector<char32_t> out;
    std::size_t index = 0;
    while (index < text.size()) {
        const auto [cp, length] = decodeUtf8CodePointChecked(text, index);
        out.push_back(cp);
        index += length;
        // The byte offset just past this code point: "да" gives 2 and 4. applyReplacement cuts the
        // token's text at these offsets.
        if (ends)
            ends->push_back(index);
    }
    return out;
}

} // namespace

TokenTracker::TokenTracker(const LayoutMaps& layoutMaps) : m_layoutMaps(layoutMaps) {}

// Stored without a lock and read while keys are handled, so it has to be set before keys arrive.
void TokenTracker::setTrackingAllowedPredicate(std::function<bool()> predicate)
{
    m_trackingAllowed = std::move(predicate);
}

void TokenTracker::setOnTokenChanged(std::function<void()> callback)
{
    m_onTokenChanged = std::move(callback);
}

bool TokenTracker::isModifierKey(std::uint16_t vk)
{
    return vk == 16 || vk == 17 || vk == 18 || vk == 20 || vk == 91 || vk == 92 ||
           (vk >= 160 && vk <= 165);
}

// These keys can move the caret or leave the field, after which the tracked characters need not
// stand right before the caret; onKeyDown therefore resets the token.
bool TokenTracker::isTokenBreakKey(std::uint16_t vk)
{
    switch (vk) {
    case 27: // Esc
    case 37: // Left
    case 38: // Up
    case 39: // Right
    case 40: // Down
    case 36: // Home
    case 35: // End
    case 33: // Page Up
    case 34: // Page Down
    case 9:  // Tab
    case 13: // Enter
        return true;
    default: return false;
    }
}

// The character the slot may hold or type for this key. Space is excluded although keyToChar
// returns one for it: with a Ready action it runs the action and is not taken.
std::optional<char32_t> TokenTracker::charForKey(const KeyEvent& event, KeyboardLayout layout) const
{
    const std::uint16_t vk = event.virtualKey;
    if (isTokenBreakKey(vk) || vk == vkSpace || vk == vkBack || vk == vkDelete || isChord(event))
        return std::nullopt;
    return m_layoutMaps.keyToChar(vk, layout, event.shift, event.capsLock);
}

// ---- input thread ------------------------------------------------------------------------------

void TokenTracker::applyPendingReset()
{
    // Reading and clearing the mark in one step merges earlier requests into one reset and keeps a
    // request that arrives during it for the next key-down.
    if (m_resetRequested.exchange(false))
        reset();
}

bool TokenTracker::handleKeyEvent(const KeyEvent& event, KeyboardLayout current)
{
    if (!event.keyDown)
        return false;
    // Must come before the lock: reset ends in clearPendingAction, which locks m_pendingMutex
    // itself, and a std::mutex cannot be locked twice by one thread.
    applyPendingReset();
    std::unique_lock<std::mutex> lock(m_pendingMutex);
    switch (m_pendingState) {
    case PendingActionState::None: return false;
    case PendingActionState::Armed:
        if (m_heldChar) {
            if (event.virtualKey != vkBack || isChord(event))
                return false; // only the first character is held
            // The held character has not been typed yet, so Backspace only drops it; passed on,
            // the key would erase an earlier character instead.
            m_heldChar.reset();
            return true;
        }
        if (auto c = charForKey(event, current)) {
            m_heldChar = HeldChar{*c, current, m_pendingLayout};
            return true;
        }
        return false;
    case PendingActionState::Ready: {
        const std::optional<char32_t> c = charForKey(event, current);
        // The slot is emptied before unlocking, so neither the action calling back nor another
        // thread can start the same action twice.
        m_pendingState = PendingActionState::None;
        m_heldChar.reset();
        std::function<void()> action = std::exchange(m_pendingAction, nullptr);
        const KeyboardLayout target = m_pendingLayout;
        lock.unlock();
        if (c)
            typeCharInLayout(*c, current, target);
        if (action)
            action();
        return c.has_value();
    }
    }
    return false;
}

bool TokenTracker::hasReadyAction() const
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    return m_pendingState == PendingActionState::Ready;
}

// Runs a Ready action without waiting for a key, so no character is typed. An action that is still
// Armed stays untouched and the answer is false.
bool TokenTracker::completeReadyAction()
{
    std::unique_lock<std::mutex> lock(m_pendingMutex);
    if (m_pendingState != PendingActionState::Ready)
        return false;
    m_pendingState = PendingActionState::None;
    m_heldChar.reset();
    std::function<void()> action = std::exchange(m_pendingAction, nullptr);
    lock.unlock();
    if (action)
        action();
    return true;
}

void TokenTracker::onKeyDown(const KeyEvent& event, KeyboardLayout current)
{
    if (!event.keyDown || isModifierKey(event.virtualKey))
        return;
    applyPendingReset();
    {
        std::lock_guard<std::mutex> lock(m_tokenMutex);
        m_wasConverted = false;
    }
    const std::uint16_t vk = event.virtualKey;
    if (vk == vkSpace) {
        appendSpace(current);
        return;
    }
    if (vk == vkBack || vk == vkDelete) {
        if (isChord(event)) {
            reset();
            return;
        }
        bool becameEmpty = false;
        {
            std::lock_guard<std::mutex> lock(m_tokenMutex);
            if (m_chars.empty())
                return;
            m_chars.pop_back();
            m_spellChecked = false;
            becameEmpty = m_chars.empty();
        }
        // reset locks m_tokenMutex itself, hence the call outside the block above. A forced
        // conversion erased down to nothing is not reported, because the token is already empty
        // here.
        if (becameEmpty)
            reset();
        else
            notifyTokenChanged();
        return;
    }
    if (isChord(event) || isTokenBreakKey(vk)) {
        reset();
        return;
    }
    appendKeyChar(event, current);
}

// The space stays in the token so that the word before it can still be converted; the next
// character typed starts a new token in appendKeyChar.
void TokenTracker::appendSpace(KeyboardLayout layout)
{
    {
        std::lock_guard<std::mutex> lock(m_tokenMutex);
        if (m_chars.size() >= maxKeyChars)
            return;
        m_spellChecked = false;
        m_chars.push_back({U' ', layout, false});
    }
    notifyTokenChanged();
}

void TokenTracker::appendKeyChar(const KeyEvent& event, KeyboardLayout layout)
{
    // Asked before locking, so the predicate may itself read the token.
    if (m_trackingAllowed && !m_trackingAllowed())
        return;
    bool restarted = false;
    {
        std::lock_guard<std::mutex> lock(m_tokenMutex);
        if (m_chars.size() >= maxKeyChars)
            return;
        const std::optional<char32_t> c =
            m_layoutMaps.keyToChar(event.virtualKey, layout, event.shift, event.capsLock);
        if (!c)
            return;
        if (!m_chars.empty() && m_layoutMaps.isLayoutKeyChar(*c)) {
            const bool hasSpace =
                std::any_of(m_chars.begin(), m_chars.end(),
                            [](const TypedChar& t) { return t.codePoint == U' '; });
            if (hasSpace) {
                restarted = true;
            } else {
                // The last letter decides, and digits or signs after it are skipped: after an
                // English "abc1" a key on the Russian layout starts a new token, after "12" it
                // continues the old one.
                const auto lastLetter =
                    std::find_if(m_chars.rbegin(), m_chars.rend(),
                                 [](const TypedChar& t) { return isLayoutLetter(t.codePoint); });
                restarted = lastLetter != m_chars.rend() && !sameLayout(lastLetter->layout, layout);
            }
        }
        if (restarted)
            resetTokenLocked();
        m_chars.push_back({*c, layout, event.shift != event.capsLock});
    }
    // Left until m_tokenMutex is free, because this runs the pending action, which may read or
    // change the token.
    if (restarted)
        clearPendingAction();
}

void TokenTracker::notifyTokenChanged() const
{
    if (m_onTokenChanged)
        m_onTokenChanged();
}

// ---- reading -----------------------------------------------------------------------------------

std::vector<TypedChar> TokenTracker::snapshotChars() const
{
    std::lock_guard<std::mutex> lock(m_tokenMutex);
    return m_chars;
}

std::string TokenTracker::tokenText() const
{
    std::lock_guard<std::mutex> lock(m_tokenMutex);
    return typedCharsToUtf8(m_chars);
}

bool TokenTracker::isEmpty() const
{
    std::lock_guard<std::mutex> lock(m_tokenMutex);
    return m_chars.empty();
}

std::size_t TokenTracker::length() const
{
    std::lock_guard<std::mutex> lock(m_tokenMutex);
    return m_chars.size();
}

bool TokenTracker::wasConverted() const
{
    std::lock_guard<std::mutex> lock(m_tokenMutex);
    return m_wasConverted;
}

bool TokenTracker::isForcedConversion() const
{
    std::lock_guard<std::mutex> lock(m_tokenMutex);
    return m_forcedConversion;
}

bool TokenTracker::isSpellChecked() const
{
    std::lock_guard<std::mutex> lock(m_tokenMutex);
    return m_spellChecked;
}

void TokenTracker::markSpellChecked()
{
    std::lock_guard<std::mutex> lock(m_tokenMutex);
    m_spellChecked = true;
}

// ---- replacing the token -----------------------------------------------------------------------

std::vector<TypedChar> TokenTracker::charsFromText(std::string_view text,
                                                   KeyboardLayout layout) const
{
    // A text carries no Shift state, so upperCase is taken from the code point and is set for
    // capital letters only.
    std::vector<TypedChar> chars;
    for (char32_t cp : codePointsOf(text))
        if (cp != 0) // a malformed byte is skipped, a NUL dropped
            chars.push_back({cp, layout, isLayoutCapital(cp)});
    return chars;
}

// A token set with forced is handed to the recorder when it is reset, with the characters it has
// by then.
void TokenTracker::setConvertedToken(std::string_view text, KeyboardLayout layout, bool forced)
{
    std::vector<TypedChar> chars = charsFromText(text, layout);
    std::lock_guard<std::mutex> lock(m_tokenMutex);
    m_chars = std::move(chars);
    m_wasConverted = true;
    m_forcedConversion = forced;
}

void TokenTracker::setTokenFromText(std::string_view text, KeyboardLayout layout)
{
    std::vector<TypedChar> chars = charsFromText(text, layout);
    std::lock_guard<std::mutex> lock(m_tokenMutex);
    m_chars = std::move(chars);
    m_wasConverted = false;
}

void TokenTracker::replaceToken(std::vector<TypedChar> chars)
{
    std::lock_guard<std::mutex> lock(m_tokenMutex);
    m_chars = std::move(chars);
    m_wasConverted = false;
}

void TokenTracker::applyReplacement(std::string_view replacement, std::string_view replaced,
                                    KeyboardLayout layout)
{
    const std::string current = tokenText();
    std::vector<std::size_t> ends;
    const std::vector<char32_t> currentCps = codePointsOf(current, &ends);
    const std::vector<char32_t> replacedCps = codePointsOf(replaced);
    std::string text(replacement);
    // Characters typed after the replaced part are kept if the token still begins with that part.
    // The size test must come first: std::equal reads as many elements of currentCps as
    // replacedCps has.
    if (replacedCps.size() < currentCps.size() &&
        std::equal(replacedCps.begin(), replacedCps.end(), currentCps.begin())) {
        // For the token "teh " with "teh" replaced by "the", restStart is ends[2] = 3 and the
        // result is "the ". Three Cyrillic letters of two bytes each would make it 6.
        const std::size_t restStart = replacedCps.empty() ? 0 : ends[replacedCps.size() - 1];
        text.append(current, restStart);
    }
    setConvertedToken(text, layout, false);
}

void TokenTracker::appendChar(char32_t codePoint, KeyboardLayout layout, bool upperCase)
{
    {
        std::lock_guard<std::mutex> lock(m_tokenMutex);
        m_chars.push_back({codePoint, layout, upperCase});
    }
    notifyTokenChanged();
}

// ---- resets ------------------------------------------------------------------------------------

void TokenTracker::requestReset(const char* reason)
{
    // The reason is stored first, so whoever sees the mark also finds a reason for it. Only the
    // pointer is kept, so the text must live on, as a string literal does.
    m_resetReason = reason;
    m_resetRequested = true;
}

const char* TokenTracker::resetReason() const
{
    return m_resetReason.load();
}

void TokenTracker::postLearningReport(std::function<void()> report)
{
    if (ITaskRunner* runner = defaultTaskRunner())
        runner->post("Dispatcher", "recordForcedConversion", std::move(report));
}

void TokenTracker::reset()
{
    {
        std::lock_guard<std::mutex> lock(m_tokenMutex);
        resetTokenLocked();
    }
    clearPendingAction();
}

// Call with m_tokenMutex held. The recorder runs under that lock, so it must not call a tracker
// method that takes it.
void TokenTracker::resetTokenLocked()
{
    if (m_forcedConversion && !m_chars.empty() && m_recordForcedConversion)
        m_recordForcedConversion(typedCharsToUtf8(m_chars));
    m_chars.clear();
    m_wasConverted = false;
    m_spellChecked = false;
    m_forcedConversion = false;
}

// ---- pending action slot -----------------------------------------------------------------------

void TokenTracker::armPendingAction(KeyboardLayout target, std::function<void()> action)
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    m_pendingState = PendingActionState::Armed;
    m_pendingLayout = target;
    m_heldChar.reset();
    m_pendingAction = std::move(action); // a previous action is dropped unrun
    // A mark left over from an earlier held character would make runPendingAction run this action
    // without typing the character held for it.
    m_heldCharTaken = false;
}

void TokenTracker::runPendingAction()
{
    // takeHeldChar sets the state to None but leaves the action stored. The mark leads to
    // clearPendingAction, which runs that action without typing anything; the state test below
    // would return and leave it waiting.
    if (m_heldCharTaken.exchange(false)) {
        clearPendingAction();
        return;
    }
    std::unique_lock<std::mutex> lock(m_pendingMutex);
    if (m_pendingState != PendingActionState::Armed)
        return;
    if (!m_heldChar) {
        // No character is held, so the action now waits for the next key-down or for
        // completeReadyAction.
        m_pendingState = PendingActionState::Ready;
        return;
    }
    const HeldChar held = *m_heldChar;
    m_heldChar.reset();
    m_pendingState = PendingActionState::None;
    std::function<void()> action = std::exchange(m_pendingAction, nullptr);
    lock.unlock();
    typeCharInLayout(held.codePoint, held.typedIn, held.target);
    if (action)
        action();
}

// The caller takes over the character; unless it also calls markHeldCharTaken, runPendingAction
// finds the state None and does not run the stored action.
std::optional<HeldChar> TokenTracker::takeHeldChar()
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    if (m_pendingState != PendingActionState::Armed || !m_heldChar)
        return std::nullopt;
    const HeldChar held = *m_heldChar;
    m_heldChar.reset();
    m_pendingState = PendingActionState::None;
    return held;
}

void TokenTracker::markHeldCharTaken()
{
    m_heldCharTaken = true;
}

// Ends the wait in any state: a held character is dropped untyped, but the stored action still
// runs, after unlocking.
void TokenTracker::clearPendingAction()
{
    std::function<void()> action;
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        m_pendingState = PendingActionState::None;
        m_heldChar.reset();
        action = std::exchange(m_pendingAction, nullptr);
        m_heldCharTaken = false;
    }
    if (action)
        action();
}

PendingActionState TokenTracker::pendingActionState() const
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    return m_pendingState;
}

// Call with neither mutex held, since m_typeText is an outside callable and the token is locked
// below. A ф pressed on the Russian layout with English as target is typed as a.
void TokenTracker::typeCharInLayout(char32_t codePoint, KeyboardLayout typedIn,
                                    KeyboardLayout target)
{
    // The key was pressed in `typedIn`: what it stands for in the target layout is the same
    // key's character there, whatever layout is active by now.
    const char32_t typed =
        m_layoutMaps.mapCharToLayout(codePoint, typedIn, target).value_or(codePoint);
    std::string text;
    appendUtf8CodePoint(text, typed);
    if (!m_typeText || !m_typeText(text))
        return; // the executor is gone: the character is lost; the caller still runs the action
    std::lock_guard<std::mutex> lock(m_tokenMutex);
    m_chars.push_back({typed, target, isLayoutCapital(typed)});
}

// ---- layout-switch hotkey ----------------------------------------------------------------------

void TokenTracker::convertLastTokenToOtherLayout(ITextInjector& injector,
                                                 IInputSourceManager& manager,
                                                 const std::function<void(bool)>& done)
{
    std::string text;
    std::string conversion;
    std::size_t count = 0;
    bool forced = false;
    {
        std::lock_guard<std::mutex> lock(m_tokenMutex);
        if (!m_chars.empty()) {
            text = typedCharsToUtf8(m_chars);
            conversion = m_layoutMaps.convertToOtherLayout(m_chars);
            count = m_chars.size();
            forced = m_forcedConversion;
        }
    }
    // A token such as "123" reads the same on both layouts and needs no conversion.
    if (count == 0 || conversion == text) {
        done(false);
        return;
    }
    std::size_t english = 0;
    std::size_t others = 0;
    {
        std::lock_guard<std::mutex> lock(m_tokenMutex);
        for (const TypedChar& c : m_chars)
            ++(isRussian(c.layout) ? others : english);
    }
    // The majority decides: 3 English and 2 Russian characters give Russian, while a tie gives
    // English.
    const KeyboardLayout target =
        english > others ? KeyboardLayout::Russian : KeyboardLayout::English;
    // The layout is switched before any text is replaced, so a failed switch leaves text and token
    // as they were.
    const bool switched = isRussian(target) ? manager.switchToRussian() : manager.switchToEnglish();
    if (!switched) {
        done(false);
        return;
    }
    const bool retyped = injector.replaceText(count, conversion);
    // forced is inverted: the first conversion marks the word for the recorder, and converting it
    // back removes the mark, so an undone conversion is not reported.
    if (retyped)
        setConvertedToken(conversion, target, !forced);
    done(retyped);
}

} // namespace tolvin
