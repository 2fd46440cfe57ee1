/*
 * Offers each key event to a capture callback first, then looks for a modifier pressed and
 * released alone. A key-down sets or clears the tap candidate, and the release of that same
 * modifier reports it. The mutex guards the two callbacks, while the suppression flag is atomic.
 */
#include "input/HotkeyManager.h"

namespace tolvin {

namespace {

constexpr std::uint16_t kShift = 16;
constexpr std::uint16_t kCtrl = 17;
constexpr std::uint16_t kAlt = 18;
constexpr std::uint16_t kWin = 91;

// Whether a modifier other than `folded` is held, by the event's effective states.
bool otherModifierHeld(std::uint16_t folded, const KeyEvent& event)
{
    return (folded != kShift && event.shift) || (folded != kCtrl && event.ctrl) ||
           (folded != kAlt && event.alt) || (folded != kWin && event.win);
}

} // namespace

HotkeyManager::HotkeyManager(std::function<void()> releaseAltWithoutMenu)
    : m_releaseAltWithoutMenu(std::move(releaseAltWithoutMenu))
{}

HotkeyManager::~HotkeyManager()
{
    m_enabled.store(false);
    std::lock_guard lock(m_mutex);
    m_hotkeyCallback = nullptr;
    m_captureCallback = nullptr;
}

std::uint16_t HotkeyManager::foldModifierKey(std::uint16_t virtualKey)
{
    switch (virtualKey) {
    case 16:
    case 160:
    case 161: return kShift;
    case 17:
    case 162:
    case 163: return kCtrl;
    case 18:
    case 164:
    case 165: return kAlt;
    case 91:
    case 92: return kWin;
    default: return 0;
    }
}

void HotkeyManager::setHotkeyCallback(HotkeyCallback callback)
{
    std::lock_guard lock(m_mutex);
    m_hotkeyCallback = std::move(callback);
}

void HotkeyManager::setCaptureCallback(CaptureCallback callback)
{
    std::lock_guard lock(m_mutex);
    m_captureCallback = std::move(callback);
}

bool HotkeyManager::handleKeyEvent(const KeyEvent& event)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_captureCallback && m_captureCallback(event))
            return true;
    }

    const std::uint16_t folded = foldModifierKey(event.virtualKey);
    // Only a key-down cancels the candidate: releasing Z after Shift went down does not spoil the
    // Shift tap.
    if (folded == 0) {
        if (event.keyDown)
            m_tapCandidate = 0;
        return false;
    }

    if (event.keyDown) {
        // Pressing Ctrl while Shift is held clears the candidate, so neither release counts as a
        // tap.
        if (!m_tapSuppressed.load())
            m_tapCandidate = otherModifierHeld(folded, event) ? 0 : folded;
        return false;
    }

    if (m_tapCandidate == 0 || m_tapCandidate != folded)
        return false;
    // Cleared before the suppression check, so a suppressed release still uses up the candidate.
    m_tapCandidate = 0;
    if (m_tapSuppressed.load())
        return false;
    if (folded == kAlt && m_releaseAltWithoutMenu)
        m_releaseAltWithoutMenu();
    // The callback is copied under the lock and run outside it, so it may replace itself without
    // deadlocking on the non-recursive mutex.
    HotkeyCallback callback;
    {
        std::lock_guard lock(m_mutex);
        callback = m_hotkeyCallback;
    }
    if (callback)
        callback(folded);
    return false;
}

} // namespace tolvin
