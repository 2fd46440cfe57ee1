#pragma once

#include "input/HeldChar.h"
#include "input/KeyboardLayout.h"
#include "input/LayoutMaps.h"
#include "input/TypedChar.h"
#include "platform/IInputSourceManager.h"
#include "platform/ITextInjector.h"
#include "platform/KeyEvent.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvin {

enum class PendingActionState : std::int32_t {
    None = 0,
    Armed = 1, // a replacement with a layout switch is being typed
    Ready = 2, // it is done; the action waits for the next key-down
};

// Remembers what the user is typing in the focused program: the current token, each character
// with the layout it was typed in and whether it was typed as a capital. Fed key by key from the
// input thread; other threads read it, replace it after the program typed something, and ask
// for a reset, which is honoured at the next key event. It also holds one pending-action slot
// that lets an automatic replacement with a layout switch hold back the first key typed while
// the replacement is still being typed, and type it itself, in the new layout, when done.
//
// Two locks, never held together: the token lock (the characters and their flags) and the
// pending lock (the slot). Callables (tracking predicate, token-changed notice, pending action)
// run outside both. The references and callables are wiring: set them before key events flow.
class TokenTracker
{
public:
    // Characters appended by key events; the token never grows past this by typing.
    static constexpr std::size_t maxKeyChars = 100;

    explicit TokenTracker(const LayoutMaps& layoutMaps);
    TokenTracker(const TokenTracker&) = delete;
    TokenTracker& operator=(const TokenTracker&) = delete;

    // ---- wiring
    // The replacement executor (any type with bool typeText(std::string_view)), which types the
    // held character; kept as a weak reference.
    template <typename Executor>
    void setReplacementExecutor(const std::shared_ptr<Executor>& executor)
    {
        std::weak_ptr<Executor> weak = executor;
        m_typeText = [weak](std::string_view text) {
            const std::shared_ptr<Executor> live = weak.lock();
            if (live)
                live->typeText(text);
            return live != nullptr;
        };
    }
    // The learning service (any type with recordForcedConversion(const std::string&)), told of
    // a forced conversion when its token is reset; kept as a shared reference. The report
    // counts in the settings store: it runs on the default task runner, never on the thread
    // that reset the token (the keyboard hook's).
    template <typename Service> void setSmartDictionaryService(std::shared_ptr<Service> service)
    {
        std::function<void(const std::string&)> record;
        if (service)
            record = [service = std::move(service)](const std::string& word) {
                postLearningReport([service, word] { service->recordForcedConversion(word); });
            };
        std::lock_guard<std::mutex> lock(m_tokenMutex);
        m_recordForcedConversion = std::move(record);
    }
    // Hands a learning report to the default task runner.
    static void postLearningReport(std::function<void()> report);
    // Asked before a character key is appended; false (a password field) stops appending.
    void setTrackingAllowedPredicate(std::function<bool()> predicate);
    // Run after appendChar, appendSpace and a removal by Backspace or Delete.
    void setOnTokenChanged(std::function<void()> callback);

    // ---- input thread, per key event
    // Honours a requested reset (every event).
    void applyPendingReset();
    // The pending-action step (key-downs); true: swallow the key.
    bool handleKeyEvent(const KeyEvent& event, KeyboardLayout current);
    bool hasReadyAction() const;
    // Runs the action of a Ready slot; false when the slot is not Ready.
    bool completeReadyAction();
    // The token step for a key-down no hotkey took.
    void onKeyDown(const KeyEvent& event, KeyboardLayout current);

    // ---- reading (any thread)
    std::vector<TypedChar> snapshotChars() const;
    std::string tokenText() const;
    bool isEmpty() const;
    std::size_t length() const;
    bool wasConverted() const;
    bool isForcedConversion() const;
    bool isSpellChecked() const;
    void markSpellChecked();

    // ---- replacing the token (any thread; no notice, the pending slot untouched)
    // The token becomes the text's characters in `layout`, set by the program (a conversion or
    // replacement it typed).
    void setConvertedToken(std::string_view text, KeyboardLayout layout, bool forced);
    void setTokenFromText(std::string_view text, KeyboardLayout layout);
    void replaceToken(std::vector<TypedChar> chars);
    // After the program erased `replaced` and typed `replacement`: the token becomes the
    // replacement, followed by what the user typed after the replaced word meanwhile.
    void applyReplacement(std::string_view replacement, std::string_view replaced,
                          KeyboardLayout layout);
    // Appends one character typed by the program, then runs the token-changed notice.
    void appendChar(char32_t codePoint, KeyboardLayout layout, bool upperCase);

    // ---- resets
    // Any thread: the token is reset at the next key event. `reason` must be a static text.
    void requestReset(const char* reason);
    const char* resetReason() const;
    void reset();

    // ---- pending action slot
    void armPendingAction(KeyboardLayout target, std::function<void()> action);
    // The replacement that armed the slot has finished.
    void runPendingAction();
    // The held character, for the replacement executor to type as part of the replacement;
    // the slot becomes None with the action kept. The executor then calls markHeldCharTaken.
    std::optional<HeldChar> takeHeldChar();
    void markHeldCharTaken();
    void clearPendingAction();
    PendingActionState pendingActionState() const;

    // ---- layout-switch hotkey
    // Retypes the token in the other layout and switches the layout; `done` is called once,
    // with true only when the token was erased and retyped.
    void convertLastTokenToOtherLayout(ITextInjector& injector, IInputSourceManager& manager,
                                       const std::function<void(bool)>& done);

    static bool isModifierKey(std::uint16_t virtualKey);
    static bool isTokenBreakKey(std::uint16_t virtualKey);

private:
    std::optional<char32_t> charForKey(const KeyEvent& event, KeyboardLayout layout) const;
    void appendSpace(KeyboardLayout layout);
    void appendKeyChar(const KeyEvent& event, KeyboardLayout layout);
    void resetTokenLocked();
    void typeCharInLayout(char32_t codePoint, KeyboardLayout typedIn, KeyboardLayout target);
    void notifyTokenChanged() const;
    std::vector<TypedChar> charsFromText(std::string_view text, KeyboardLayout layout) const;

    std::atomic<bool> m_heldCharTaken{false};
    const LayoutMaps& m_layoutMaps;
    std::vector<TypedChar> m_chars;
    std::function<bool()> m_trackingAllowed;
    mutable std::mutex m_tokenMutex;
    mutable std::mutex m_pendingMutex;
    PendingActionState m_pendingState = PendingActionState::None;
    KeyboardLayout m_pendingLayout = KeyboardLayout::English;
    std::optional<HeldChar> m_heldChar;
    std::function<void()> m_pendingAction;
    std::atomic<bool> m_resetRequested{false};
    std::atomic<const char*> m_resetReason{"unknown"};
    bool m_wasConverted = false;
    bool m_spellChecked = false;
    bool m_forcedConversion = false;
    // Types through the replacement executor; false when the executor is gone.
    std::function<bool(std::string_view)> m_typeText;
    std::function<void(const std::string&)> m_recordForcedConversion;
    std::function<void()> m_onTokenChanged;
};

} // namespace tolvin
