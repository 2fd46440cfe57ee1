#include "platform/windows/WinTextInjector.h"

#include "platform/windows/KeyboardInput.h"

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
    const std::optional<KeyInfo> info = keyInfo(key);
    if (!info)
        return false;
    std::vector<INPUT> inputs;
    appendKeyPress(inputs, *info);
    return sendAll(inputs);
}

bool WinTextInjector::pressKeyWithModifiers(InjectedKey key, int modifiers)
{
    const std::optional<KeyInfo> info = keyInfo(key);
    if (!info)
        return false;
    std::vector<INPUT> inputs;
    if (modifiers & injectShift)
        inputs.push_back(modifierRecord(VK_SHIFT, false));
    if (modifiers & injectCtrl)
        inputs.push_back(modifierRecord(VK_CONTROL, false));
    if (modifiers & injectAlt)
        inputs.push_back(modifierRecord(VK_MENU, false));
    appendKeyPress(inputs, *info);
    if (modifiers & injectAlt)
        inputs.push_back(modifierRecord(VK_MENU, true));
    if (modifiers & injectCtrl)
        inputs.push_back(modifierRecord(VK_CONTROL, true));
    if (modifiers & injectShift)
        inputs.push_back(modifierRecord(VK_SHIFT, true));
    return sendAll(inputs);
}

bool WinTextInjector::sendBackspaces(std::size_t count)
{
    if (count == 0)
        return true;
    std::vector<INPUT> inputs;
    inputs.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        inputs.push_back(keyRecord(VK_BACK, 0, 0));
        inputs.push_back(keyRecord(VK_BACK, 0, KEYEVENTF_KEYUP));
    }
    return sendAll(inputs);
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
