#pragma once

#include "input/HotkeyCallbacks.h"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvin {

class IClipboard;
class SoundPlayer;

struct CaseSwitchResult
{
    bool success = false;
    std::string message; // empty on success
};

// Latin and Russian letters only; every other code point keeps its case.
std::vector<char32_t> utf16ToCodePoints(std::wstring_view text);
std::wstring codePointsToUtf16(const std::vector<char32_t>& codePoints);
// Text in capitals only (at least one capital, no small letter) is lower-cased; any other text
// is upper-cased.
std::vector<char32_t> switchCase(const std::vector<char32_t>& codePoints);

// Replaces the focused program's selection with the same text in the other letter case,
// through the clipboard, and gives the clipboard back. Runs on the clipboard worker.
class CaseSwitchProcessor
{
public:
    CaseSwitchProcessor(std::shared_ptr<IClipboard> clipboard, SoundPlayer* soundPlayer);

    void performCaseSwitch(CaseSwitchCallbacks callbacks);

    static constexpr int copyTimeoutMs = 100;
    static constexpr int pasteWaitMs = 200;
    static constexpr std::size_t maxSelectionUnits = 10000;

private:
    std::atomic<bool> m_busy{false};
    std::shared_ptr<IClipboard> m_clipboard;
    SoundPlayer* m_soundPlayer;
};

} // namespace tolvin
