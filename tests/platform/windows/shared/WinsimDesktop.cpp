// The shared tests' desktop on winsim: simulated programs, edit controls and physical keys.
#include "platform/windows/shared/TestDesktop.h"

#include <winsim/desktop.h>

namespace tolvin::test::desktop {

namespace {

// The program standing in for every other program that uses the clipboard.
winsim::Program g_other;

// The program is started by reset(), so reset() must have run before any clipboard helper below is
// used.
winsim::Program otherProgram()
{
    return g_other;
}

} // namespace

void reset()
{
    winsim::resetDesktop();
    // Started after the desktop reset, so that it belongs to the new desktop and not to the one
    // just discarded.
    g_other = winsim::startProgram(u"C:\\Windows\\mspaint.exe");
}

HWND openEditor()
{
    const winsim::Program program = winsim::startProgram(u"C:\\Windows\\notepad.exe");
    winsim::EditOptions options;
    options.multiline = true;
    HWND edit =
        winsim::createEditControl(winsim::createWindow(program, u"Notepad", u"Notepad"), options);
    // Keyboard input goes to the focused control of the foreground window, so both are set before
    // a test types anything.
    winsim::setForegroundWindow(edit);
    winsim::setFocus(edit);
    return edit;
}

// Puts a plain and a password control into the same window and process. Only the plain one is
// brought forward here; tests switch between them with focus().
OtherProgramEditor openOtherProgramEditor()
{
    const winsim::Program program =
        winsim::startProgram(u"C:\\Program Files\\Tolvin Tests\\editor.exe");
    HWND window = winsim::createWindow(program, u"TolvinOtherProgramEditor", u"Editor");
    OtherProgramEditor editor;
    editor.plain = winsim::createEditControl(window);
    winsim::EditOptions options;
    options.password = true;
    editor.password = winsim::createEditControl(window, options);
    editor.processId = program.processId;
    winsim::setForegroundWindow(editor.plain);
    return editor;
}

void focus(const OtherProgramEditor&, HWND edit)
{
    winsim::setFocus(edit);
}

std::u16string text(HWND edit)
{
    // Injected keys are handled asynchronously. Without this wait the control could be read before
    // the last of them has taken effect.
    winsim::waitForInputIdle();
    return winsim::controlText(edit);
}

void setText(HWND edit, std::u16string_view text)
{
    winsim::setControlText(edit, text);
}

void select(HWND edit, std::size_t start, std::size_t end)
{
    winsim::setSelection(edit, start, end);
}

void settle()
{
    winsim::waitForInputIdle();
}

void userKeyDown(WORD virtualKey)
{
    winsim::keyDown(virtualKey);
}

void userKeyUp(WORD virtualKey)
{
    winsim::keyUp(virtualKey);
}

void userKeyPress(WORD virtualKey)
{
    winsim::pressKey(virtualKey);
}

void userClick()
{
    winsim::mouseClick(winsim::MouseButton::Left);
}

std::vector<std::uint8_t> unicodeTextBytes(std::u16string_view text)
{
    return winsim::unicodeTextBytes(text);
}

bool otherProgramSetsClipboard(const std::vector<ClipboardItem>& items)
{
    std::vector<winsim::ClipboardItem> simulated;
    // The shared tests have their own item type, so format and bytes are copied into the type that
    // winsim takes.
    for (const ClipboardItem& item : items)
        simulated.push_back({item.format, item.bytes});
    return winsim::setClipboard(otherProgram(), simulated);
}

void otherProgramHoldsClipboard()
{
    // The hold belongs to the other program, which makes the clipboard busy for the code under
    // test until the release below.
    winsim::holdClipboard(otherProgram(), 60'000);
}

void otherProgramReleasesClipboard()
{
    winsim::releaseClipboard();
}

std::vector<std::uint8_t> clipboardData(UINT format)
{
    // A format that is not on the clipboard gives an empty vector, so callers cannot tell it from
    // a format present with no bytes.
    return winsim::readClipboard(otherProgram(), format).value_or(std::vector<std::uint8_t>());
}

std::string machineGuid()
{
    const std::u16string guid = u"3f2504e0-4f89-11d3-9a0c-0305e82c3301";
    // The value returned is the one just written to the simulated registry, so a test can compare
    // it with what the program reads there.
    winsim::setRegistryString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Cryptography",
                              u"MachineGuid", guid);
    return winsim::toUtf8(guid);
}

void withoutUiAutomation()
{
    // UI Automation clients obtain their root object through CoCreateInstance, so making that call
    // fail takes the interface away.
    winsim::setApiFailure("CoCreateInstance", true);
}

} // namespace tolvin::test::desktop
