#pragma once

#include <winsim/desktop.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tolvin::test {

// A simulated editor in the foreground with "Привет, мир" and "Привет" selected, and a user
// clipboard of four formats (text, HTML, a picture, a private format) copied by another program.
// A busy editor handles a paste `pasteDelayMs` after the keys. Resets the simulated desktop;
// make it after anything else that does.
struct EditorWithSelection
{
    explicit EditorWithSelection(std::uint64_t pasteDelayMs = 0)
    {
        program = winsim::startProgram(u"C:\\Windows\\notepad.exe");
        other = winsim::startProgram(u"C:\\Program Files\\Paint\\paint.exe");
        winsim::EditOptions options;
        options.pasteDelayMs = pasteDelayMs;
        edit = winsim::createEditControl(winsim::createWindow(program, u"Notepad", u"Notepad"),
                                         options);
        winsim::setForegroundWindow(edit);
        select(u"Привет, мир", 0, 6);
        userClipboard = {{CF_UNICODETEXT, winsim::unicodeTextBytes(u"мой текст")},
                         {winsim::registerClipboardFormat(u"HTML Format"), {'<', 'b', '>', 0}},
                         {CF_DIB, {1, 2, 3, 4}},
                         {winsim::registerClipboardFormat(u"Tolvin Test Format"), {9, 8, 7}}};
        copyUserClipboard();
    }

    void select(std::u16string_view text, std::size_t start, std::size_t end) const
    {
        winsim::setControlText(edit, text);
        winsim::setSelection(edit, start, end);
    }
    void copyUserClipboard() const { winsim::setClipboard(other, userClipboard); }
    // The clipboard holds exactly the user's formats again.
    bool userClipboardIsBack() const
    {
        const auto contents = winsim::clipboardContents();
        return std::equal(contents.begin(), contents.end(), userClipboard.begin(),
                          userClipboard.end(), [](const auto& a, const auto& b) {
                              return a.format == b.format && a.bytes == b.bytes && !a.delayed;
                          });
    }
    // The control's text once every queued input is handled.
    std::u16string text() const
    {
        winsim::waitForInputIdle();
        return winsim::controlText(edit);
    }

    winsim::Program program;
    winsim::Program other;
    HWND edit = nullptr;
    std::vector<winsim::ClipboardItem> userClipboard;
};

} // namespace tolvin::test
