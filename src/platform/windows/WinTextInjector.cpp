#include "platform/windows/WinTextInjector.h"

#include "platform/InputMarkers.h"
#include "platform/windows/KeyboardInput.h"
#include "platform/windows/WinKeyboardHook.h"

#include <windows.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

namespace {

struct KeyInfo
{
    WORD virtualKey;
    bool extended;
};

std::optional<KeyInfo> keyInfo(tolvin::InjectedKey key)
{
    switch (key) {
    case tolvin::InjectedKey::Enter: return KeyInfo{VK_RETURN, false};
    case tolvin::InjectedKey::Tab: return KeyInfo{VK_TAB, false};
    case tolvin::InjectedKey::Backspace: return KeyInfo{VK_BACK, false};
    case tolvin::InjectedKey::Delete: return KeyInfo{VK_DELETE, true};
    case tolvin::InjectedKey::LeftArrow: return KeyInfo{VK_LEFT, true};
    case tolvin::InjectedKey::RightArrow: return KeyInfo{VK_RIGHT, true};
    case tolvin::InjectedKey::V: return KeyInfo{0x56, false};
    }
    return std::nullopt;
}

INPUT keyRecord(WORD virtualKey, WORD scanCode, DWORD flags)
{
    return platform::windows::keyboardInput(virtualKey, scanCode, flags, 0);
}

void appendKeyPress(std::vector<INPUT>& inputs, const KeyInfo& key)
{
    const auto scan = static_cast<WORD>(MapVirtualKeyW(key.virtualKey, MAPVK_VK_TO_VSC));
    const DWORD extended = key.extended ? KEYEVENTF_EXTENDEDKEY : 0;
    inputs.push_back(keyRecord(key.virtualKey, scan, extended));
    inputs.push_back(keyRecord(key.virtualKey, scan, KEYEVENTF_KEYUP | extended));
}

INPUT modifierRecord(WORD virtualKey, bool up)
{
    return keyRecord(virtualKey, static_cast<WORD>(MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC)),
                     up ? KEYEVENTF_KEYUP : 0);
}

bool logicallyDown(int virtualKey)
{
    return (GetAsyncKeyState(virtualKey) & 0x8000) != 0;
}

// A release of a modifier the user holds, or (not `up`) its press again afterwards, which the
// keyboard hook drops should the user have let the key go meanwhile.
INPUT ownModifierRecord(WORD virtualKey, bool up)
{
    const bool extended = virtualKey == VK_RCONTROL;
    return platform::windows::keyboardInput(
        virtualKey, static_cast<WORD>(MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC)),
        (up ? KEYEVENTF_KEYUP : 0) | (extended ? KEYEVENTF_EXTENDEDKEY : 0),
        up ? tolvin::ownInputMarker : tolvin::restoreModifierMarker);
}

// Whether a modifier side may be down for the keys about to be sent: down in the key state, or
// held by the user as the keyboard hook knows it (the key state may lag behind keys still
// queued, and the user's own key-up may be held back behind a deferred step).
bool userHolds(WORD virtualKey, const std::optional<std::uint8_t>& physical)
{
    if (logicallyDown(virtualKey))
        return true;
    const int index = platform::windows::modifierIndex(virtualKey);
    return physical && index >= 0 && (*physical & (1u << index)) != 0;
}

// Wraps `keys` so that exactly the modifiers in `wanted` (injectShift, injectCtrl, injectAlt)
// are down while they are handled: Shift and Ctrl that may be down but are not wanted are let
// go first and pressed again after (the keyboard hook drops that press when the user no longer
// holds the key); wanted ones that are not down are pressed and released. A held Alt is left
// alone (letting it go alone would open the window's menu).
std::vector<INPUT> withModifiers(const std::vector<INPUT>& keys, int wanted)
{
    const std::optional<std::uint8_t> physical = platform::windows::heldModifierMask();
    struct Side
    {
        WORD virtualKey;
        int bit;
    };
    static constexpr Side sides[] = {{VK_LSHIFT, tolvin::injectShift},
                                     {VK_RSHIFT, tolvin::injectShift},
                                     {VK_LCONTROL, tolvin::injectCtrl},
                                     {VK_RCONTROL, tolvin::injectCtrl}};
    std::vector<INPUT> before;
    std::vector<INPUT> after;
    int present = 0;
    for (const Side& side : sides) {
        if (!userHolds(side.virtualKey, physical))
            continue;
        if (wanted & side.bit) {
            present |= side.bit;
            continue;
        }
        before.push_back(ownModifierRecord(side.virtualKey, true));
        after.push_back(ownModifierRecord(side.virtualKey, false));
    }
    if ((wanted & tolvin::injectAlt) &&
        (userHolds(VK_LMENU, physical) || userHolds(VK_RMENU, physical)))
        present |= tolvin::injectAlt;
    const struct
    {
        int bit;
        WORD virtualKey;
    } generic[] = {{tolvin::injectShift, VK_SHIFT},
                   {tolvin::injectCtrl, VK_CONTROL},
                   {tolvin::injectAlt, VK_MENU}};
    std::vector<INPUT> release;
    for (const auto& modifier : generic) {
        if (!(wanted & modifier.bit) || (present & modifier.bit))
            continue;
        before.push_back(modifierRecord(modifier.virtualKey, false));
        release.insert(release.begin(), modifierRecord(modifier.virtualKey, true));
    }
    std::vector<INPUT> all = std::move(before);
    all.insert(all.end(), keys.begin(), keys.end());
    all.insert(all.end(), release.begin(), release.end());
    all.insert(all.end(), after.begin(), after.end());
    return all;
}

bool sendAll(std::vector<INPUT>& inputs)
{
    if (inputs.empty())
        return true;
    const auto count = static_cast<UINT>(inputs.size());
    return SendInput(count, inputs.data(), sizeof(INPUT)) == count;
}

} // namespace

namespace tolvin {

bool WinTextInjector::pressKey(InjectedKey key)
{
    return pressKeyWithModifiers(key, 0);
}

bool WinTextInjector::pressKeyWithModifiers(InjectedKey key, int modifiers)
{
    const std::optional<KeyInfo> info = keyInfo(key);
    if (!info)
        return false;
    std::vector<INPUT> keys;
    appendKeyPress(keys, *info);
    std::vector<INPUT> inputs = withModifiers(keys, modifiers);
    return sendAll(inputs);
}

bool WinTextInjector::sendBackspaces(std::size_t count)
{
    if (count == 0)
        return true;
    std::vector<INPUT> keys;
    keys.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        keys.push_back(keyRecord(VK_BACK, 0, 0));
        keys.push_back(keyRecord(VK_BACK, 0, KEYEVENTF_KEYUP));
    }
    std::vector<INPUT> inputs = withModifiers(keys, 0);
    return sendAll(inputs);
}

bool WinTextInjector::replayKey(const KeyEvent& event)
{
    const DWORD flags = (event.keyDown ? 0 : KEYEVENTF_KEYUP) |
                        (event.extended ? KEYEVENTF_EXTENDEDKEY : 0);
    INPUT input =
        platform::windows::keyboardInput(event.virtualKey, event.scanCode, flags, replayMarker);
    return SendInput(1, &input, sizeof(INPUT)) == 1;
}

bool WinTextInjector::sendStepSignal()
{
    INPUT input = platform::windows::keyboardInput(
        VK_F24, static_cast<WORD>(MapVirtualKeyW(VK_F24, MAPVK_VK_TO_VSC)), KEYEVENTF_KEYUP,
        stepSignalMarker);
    return SendInput(1, &input, sizeof(INPUT)) == 1;
}

bool WinTextInjector::typeText(std::string_view text)
{
    if (text.empty())
        return true;
    if (text.size() > static_cast<std::size_t>(INT_MAX))
        return false;
    const int length = static_cast<int>(text.size());
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    if (units <= 0)
        return false;
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    if (MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), units) <= 0)
        return false;
    std::vector<INPUT> inputs;
    inputs.reserve(wide.size() * 2);
    for (wchar_t unit : wide) {
        // Every UTF-16 unit, surrogates included, goes out as one Unicode key press.
        const auto code = static_cast<WORD>(unit);
        inputs.push_back(keyRecord(0, code, KEYEVENTF_UNICODE));
        inputs.push_back(keyRecord(0, code, KEYEVENTF_UNICODE | KEYEVENTF_KEYUP));
    }
    return sendAll(inputs);
}

bool WinTextInjector::replaceText(std::size_t count, std::string_view text)
{
    if (!sendBackspaces(count))
        return false;
    if (count > 0)
        Sleep(0); // let the target process the erasures first
    return typeText(text);
}

} // namespace tolvin
