#pragma once

// A fresh simulated desktop on the manual clock with Notepad's edit control in front, for tests
// that type physical keys into a program through the real Windows layer.
#include "input/KeyboardLayout.h"
#include "support/WinsimInputLog.h"

#include <winsim/desktop.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvin::test {

inline constexpr KeyboardLayout en = KeyboardLayout::English;
inline constexpr KeyboardLayout ru = KeyboardLayout::Russian;

class WinsimNotepad
{
public:
    static constexpr std::u16string_view kNotepad = u"C:\\Windows\\notepad.exe";

    // The options of a multi-line edit control (Enter starts a new line).
    static winsim::EditOptions multilineEdit()
    {
        winsim::EditOptions options;
        options.multiline = true;
        return options;
    }

    // Resets the desktop, sets the manual clock and opens Notepad with its edit control (made
    // with `options`) focused.
    void openNotepad(const winsim::EditOptions& options = {})
    {
        winsim::resetDesktop();
        winsim::setClockMode(winsim::ClockMode::Manual);
        program = winsim::startProgram(kNotepad);
        window = winsim::createWindow(program, u"Notepad", u"Untitled");
        edit = winsim::createEditControl(window, options);
        winsim::setForegroundWindow(edit);
    }

    // The edit control's text once the input queued so far is handled.
    std::u16string screen()
    {
        winsim::waitForInputIdle();
        return winsim::controlText(edit);
    }
    static std::size_t injected(WORD vk) { return injectedKeyDowns(vk); }
    static std::size_t injectedTotal() { return injectedEvents(); }

    winsim::Program program;
    HWND window = nullptr;
    HWND edit = nullptr;
};

} // namespace tolvin::test
