// WinContextValidator through winsim: text-field classes and MSAA roles of the focused control,
// edit-control selections, the foreground window's class, the focus monitor's verdict, and
// calls from threads in any apartment or none.
#include "support/InputThread.h"

#include "platform/windows/WinContextValidator.h"
#include "platform/windows/WinFocusMonitor.h"
#include "support/TestEnvironment.h"

#include <objbase.h>
#include <winsim/desktop.h>

#include <gtest/gtest.h>

#include <atomic>

#include <thread>

namespace tolvin {
namespace {

// Puts a small simulated desktop in a known state, asks the validator about it, then changes
// focus, role, selection or process state and asks again. One validator object serves several
// states within a test, so its answers have to follow the current desktop and not an earlier
// query. Where a program hangs, a helper thread limits how long a blocked query can hold up the
// test. Only the secure-field test attaches a focus monitor, which has to be started and stopped
// on a thread that runs an event loop.
constexpr LONG roleClient = 0x0A;
constexpr LONG roleDocument = 0x0F;
constexpr LONG rolePushButton = 0x2B;

class ContextValidatorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        winsim::resetDesktop();
        program = winsim::startProgram(u"C:\\Windows\\notepad.exe");
        window = winsim::createWindow(program, u"Notepad", u"Untitled");
        edit = winsim::createEditControl(window);
        // The edit is a child window, yet ForegroundWindowClass reads "Notepad" after this call:
        // the top-level window comes to the foreground while the edit takes the focus.
        winsim::setForegroundWindow(edit);
    }
    // A query that kept an MSAA object fails here, in the test that made it.
    void TearDown() override { EXPECT_EQ(winsim::liveComObjects(), 0u); }

    // The role is set before the focus moves, so nothing that reacts to the focus meets the
    // control without it. An empty role stands for a control that offers none.
    HWND focusChild(std::u16string_view className, std::optional<LONG> role)
    {
        HWND child = winsim::createChildWindow(window, className);
        winsim::Accessibility accessibility;
        accessibility.msaaRole = role;
        winsim::setAccessibility(child, accessibility);
        winsim::setFocus(child);
        return child;
    }

    winsim::Program program;
    HWND window = nullptr;
    HWND edit = nullptr;
    // Without a monitor the secure-field query answers false; the other queries do not need one.
    WinContextValidator validator{nullptr};
};

TEST_F(ContextValidatorTest, TextContextFromClassNamesThenMsaa)
{
    struct Case
    {
        const char* name;
        std::u16string className;
        std::optional<LONG> role;
        bool valid;
    };
    // The first three rows carry the push button role, which the "Button" row shows is refused by
    // itself, so their true can only come from the class name. "MyEDITOR" has no "Edit" in that
    // spelling, falls through to its role and is refused. An unknown role counts as text, a known
    // client role does not.
    const Case cases[] = {
        {"RICHEDIT50W by the exact list", u"RICHEDIT50W", rolePushButton, true},
        {"Scintilla", u"Scintilla", rolePushButton, true},
        {"a framework's own edit class", u"WindowsForms10.Edit.app.0", rolePushButton, true},
        {"EDIT in capitals is no substring match", u"MyEDITOR", rolePushButton, false},
        {"push button", u"Button", rolePushButton, false},
        {"custom-drawn control without MSAA", u"CustomCanvas", std::nullopt, true},
        {"document role", u"DocumentView", roleDocument, true},
        {"plain client area", u"Pane", roleClient, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        focusChild(c.className, c.role);
        EXPECT_EQ(validator.checkValidTextContext(), c.valid);
    }
    winsim::setFocus(edit);
    EXPECT_TRUE(validator.checkValidTextContext());
    // No focus at all is refused, unlike a focused control whose role is unknown.
    winsim::resetDesktop();
    EXPECT_FALSE(validator.checkValidTextContext()); // no focus
}

TEST_F(ContextValidatorTest, AHungProgramGivesNoMsaaRoleAtOnce)
{
    const winsim::Program frozen = winsim::startProgram(u"C:\\Tools\\frozen.exe");
    HWND button = winsim::createChildWindow(winsim::createWindow(frozen, u"Frozen", u""),
                                            u"Button");
    winsim::Accessibility pushButton;
    pushButton.msaaRole = rolePushButton;
    winsim::setAccessibility(button, pushButton);
    winsim::setForegroundWindow(button);
    // Shows that the role is read while the program answers; otherwise the true expected below
    // would prove nothing about the hang.
    EXPECT_FALSE(validator.checkValidTextContext());
    winsim::setProgramHung(frozen, true);
    // Woken by the helper only if the call is stuck (the fault), so that the test still ends.
    std::atomic<bool> answered{false};
    // If the query returns in time, this thread does nothing. If it is stuck for 5 s, the program
    // is woken, the push button role becomes readable and the query's false fails the expectation.
    std::thread waker([&] {
        if (!test::waitUntil([&] { return answered.load(); }, 5000))
            winsim::setProgramHung(frozen, false);
    });
    EXPECT_TRUE(validator.checkValidTextContext()); // no role known, as without MSAA
    answered = true;
    waker.join();
    winsim::setProgramHung(frozen, false);
    // The role counts again once the program answers, so the result from the hang was not kept.
    EXPECT_FALSE(validator.checkValidTextContext());
}

TEST_F(ContextValidatorTest, MsaaIsAskedInAValidApartmentOnEveryThread)
{
    focusChild(u"Button", rolePushButton);
    // A thread in no apartment: it joins one for the query and leaves it afterwards.
    std::thread([&] {
        EXPECT_FALSE(validator.checkValidTextContext());
        // S_OK means a first initialisation: an apartment left behind by the query would give
        // S_FALSE or RPC_E_CHANGED_MODE instead.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        CoUninitialize();
    }).join();
    // A GUI thread in its own single-threaded apartment keeps it.
    std::thread([&] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        EXPECT_FALSE(validator.checkValidTextContext());
        // S_FALSE means the thread is still initialised; one CoUninitialize too many in the query
        // would turn it into S_OK.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
        // S_FALSE also counts as a successful initialisation, so two calls have to be balanced.
        CoUninitialize();
        CoUninitialize();
    }).join();
    // One call per thread: both refusals came from a role really asked for, not from a failed COM
    // set-up.
    EXPECT_EQ(winsim::apiCallCount("AccessibleObjectFromWindow"), 2u);
}

TEST_F(ContextValidatorTest, SelectionOfTheFocusedEditControl)
{
    winsim::setControlText(edit, u"hello");
    EXPECT_FALSE(validator.hasTextSelection());
    // The bounds are given backwards; the three characters "ell" between 1 and 4 count as selected
    // all the same.
    winsim::setSelection(edit, 4, 1);
    EXPECT_TRUE(validator.hasTextSelection());
    // A program that stopped answering: no selection, at once, instead of waiting for it
    // (it is woken again before the call would be stuck for good).
    const winsim::Program frozen = winsim::startProgram(u"C:\\Tools\\frozen.exe");
    HWND frozenEdit = winsim::createEditControl(winsim::createWindow(frozen, u"Frozen", u""));
    winsim::setControlText(frozenEdit, u"text");
    // The whole text is selected, so false during the hang can only mean that no answer came, and
    // true after waking confirms the selection was there.
    winsim::setSelection(frozenEdit, 0, 4);
    winsim::setForegroundWindow(frozenEdit);
    winsim::setProgramHung(frozen, true);
    std::atomic<bool> answered{false};
    std::thread waker([&] {
        if (!test::waitUntil([&] { return answered.load(); }, 5000))
            winsim::setProgramHung(frozen, false);
    });
    EXPECT_FALSE(validator.hasTextSelection());
    answered = true;
    waker.join();
    winsim::setProgramHung(frozen, false);
    EXPECT_TRUE(validator.hasTextSelection());
    winsim::setForegroundWindow(edit);
    focusChild(u"Button", rolePushButton);
    EXPECT_FALSE(validator.hasTextSelection()); // not an edit control
    winsim::resetDesktop();
    EXPECT_FALSE(validator.hasTextSelection());
}

TEST_F(ContextValidatorTest, ForegroundWindowClass)
{
    EXPECT_EQ(validator.foregroundWindowClass(), "Notepad");
    const winsim::Program other = winsim::startProgram(u"C:\\Tools\\editor.exe");
    // A Cyrillic name shows that the class name survives the conversion from UTF-16.
    winsim::setForegroundWindow(winsim::createWindow(other, u"Окно_Редактора", u""));
    EXPECT_EQ(validator.foregroundWindowClass(), "Окно_Редактора");
    winsim::resetDesktop();
    EXPECT_EQ(validator.foregroundWindowClass(), "");
}

TEST_F(ContextValidatorTest, SecureFieldFromTheFocusMonitor)
{
    EXPECT_FALSE(validator.isSecureFieldFocused()); // without a monitor
    // Declared before the monitor, so that the thread outlives it.
    test::InputThread gui(QStringLiteral("GuiThread"));
    WinFocusMonitor monitor;
    WinContextValidator withMonitor(&monitor);
    bool started = false;
    gui.run([&] { started = monitor.start(); });
    ASSERT_TRUE(started);
    winsim::EditOptions password;
    password.password = true;
    // Focus moves after the start, so that the running hooks see the event.
    winsim::setFocus(winsim::createEditControl(window, password));
    // The verdict arrives asynchronously, hence the polling.
    EXPECT_TRUE(test::waitUntil([&] { return withMonitor.isSecureFieldFocused(); }));
    gui.run([&] { monitor.stop(); });
}

} // namespace
} // namespace tolvin
