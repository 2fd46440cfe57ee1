// WinFocusMonitor with its WinEvent hooks on a GUI-like Qt thread, driven through winsim: the
// secure-field verdict from styles, class names, UI Automation and MSAA, the callback on
// foreground changes and on entering a secure field, bursts of focus events, the foreground
// process path and the start/stop lifecycle.
#include "support/InputThread.h"

#include "platform/windows/ComApartment.h"
#include "platform/windows/UiaClient.h"
#include "platform/windows/WinFocusMonitor.h"
#include "support/TestEnvironment.h"

#include <winsim/desktop.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace tolvin {
namespace {

HWND passwordEdit(HWND parent)
{
    winsim::EditOptions options;
    options.password = true;
    return winsim::createEditControl(parent, options);
}

class FocusMonitorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        winsim::resetDesktop();
        notepad = winsim::startProgram(u"C:\\Windows\\notepad.exe");
        notepadWindow = winsim::createWindow(notepad, u"Notepad", u"Untitled");
        plainEdit = winsim::createEditControl(notepadWindow);
        secretEdit = passwordEdit(notepadWindow);
        winsim::setForegroundWindow(plainEdit);
        gui.run([&] { guiThreadId = GetCurrentThreadId(); });
        monitor.setFocusChangedCallback([this] {
            {
                std::lock_guard<std::mutex> lock(mutex);
                callbackThreads.push_back(std::this_thread::get_id());
            }
            if (gate)
                gate();
        });
    }

    void TearDown() override
    {
        releaseWorker(); // a test that failed while holding the worker must not hang here
        gui.run([&] { monitor.stop(); });
        EXPECT_EQ(winsim::liveComObjects(), 0u); // the worker released everything it took
        EXPECT_EQ(winsim::liveBstrs(), 0u);
    }

    void start()
    {
        bool started = false;
        gui.run([&] { started = monitor.start(); });
        ASSERT_TRUE(started);
        gui.run([&] { guiStdThread = std::this_thread::get_id(); });
    }
    // Waits until the GUI thread has run the WinEvent procedure for everything raised so far.
    void delivered() { ASSERT_TRUE(winsim::syncThread(guiThreadId)); }
    std::size_t callbacks()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return callbackThreads.size();
    }
    std::thread::id lastCallbackThread()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return callbackThreads.back();
    }
    bool waitSecure(bool expected)
    {
        return test::waitUntil([&] { return monitor.isSecureFieldFocused() == expected; });
    }

    test::InputThread gui{QStringLiteral("GuiThread")};
    DWORD guiThreadId = 0;
    std::thread::id guiStdThread;
    WinFocusMonitor monitor;
    std::mutex mutex;
    std::vector<std::thread::id> callbackThreads;
    std::function<void()> gate;

    // Starts the monitor and focuses the password edit; the worker then stays in the callback
    // of that first verdict until releaseWorker(), so further focus events pile up meanwhile.
    bool holdWorkerInFirstCallback()
    {
        gate = [this] {
            if (!m_workerHeld.exchange(true))
                m_workerReleased.wait();
        };
        start();
        winsim::setFocus(secretEdit);
        return test::waitUntil([this] { return m_workerHeld.load(); });
    }
    void releaseWorker()
    {
        if (!m_releaseSent.exchange(true))
            m_release.set_value();
    }

private:
    std::promise<void> m_release;
    std::shared_future<void> m_workerReleased = m_release.get_future().share();
    std::atomic<bool> m_workerHeld{false};
    std::atomic<bool> m_releaseSent{false};

protected:
    winsim::Program notepad;
    HWND notepadWindow = nullptr;
    HWND plainEdit = nullptr;
    HWND secretEdit = nullptr;
};

TEST_F(FocusMonitorTest, PasswordFieldSetsTheFlagAndCallsBackOnceFromTheWorker)
{
    start();
    EXPECT_TRUE(monitor.isRunning());
    EXPECT_EQ(callbacks(), 0u); // not at start
    winsim::setFocus(secretEdit);
    ASSERT_TRUE(
        test::waitUntil([&] { return monitor.isSecureFieldFocused() && callbacks() == 1; }));
    EXPECT_NE(lastCallbackThread(), guiStdThread);
    EXPECT_NE(lastCallbackThread(), std::this_thread::get_id());

    winsim::setFocus(plainEdit); // an ordinary edit clears the flag without a callback
    ASSERT_TRUE(waitSecure(false));
    winsim::setFocus(secretEdit);
    ASSERT_TRUE(
        test::waitUntil([&] { return monitor.isSecureFieldFocused() && callbacks() == 2; }));
}

TEST_F(FocusMonitorTest, ForegroundChangesClearTheFlagAtOnceAndCallBackForAnotherWindow)
{
    start();
    winsim::setFocus(secretEdit);
    ASSERT_TRUE(
        test::waitUntil([&] { return monitor.isSecureFieldFocused() && callbacks() == 1; }));

    // Re-activating the same window only clears the flag.
    winsim::raiseWinEvent(EVENT_SYSTEM_FOREGROUND, notepadWindow, OBJID_WINDOW, CHILDID_SELF);
    delivered();
    EXPECT_FALSE(monitor.isSecureFieldFocused());
    EXPECT_EQ(callbacks(), 1u);

    winsim::setFocus(plainEdit);
    winsim::setFocus(secretEdit);
    ASSERT_TRUE(
        test::waitUntil([&] { return monitor.isSecureFieldFocused() && callbacks() == 2; }));

    // Another program: the flag clears at once and the callback runs on the GUI thread.
    const winsim::Program other = winsim::startProgram(u"C:\\Tools\\calc.exe");
    const HWND calc = winsim::createWindow(other, u"CalcFrame", u"Calculator");
    winsim::setForegroundWindow(calc);
    delivered();
    EXPECT_FALSE(monitor.isSecureFieldFocused());
    ASSERT_TRUE(test::waitUntil([&] { return callbacks() >= 3; }));
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(callbackThreads[2], guiStdThread);
    }
}

TEST_F(FocusMonitorTest, TheProgramsOwnWindowsRaiseNoEvents)
{
    start();
    winsim::setFocus(secretEdit);
    ASSERT_TRUE(
        test::waitUntil([&] { return monitor.isSecureFieldFocused() && callbacks() == 1; }));
    HWND own = nullptr;
    gui.run([&] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = L"TolvinSettingsWindow";
        RegisterClassExW(&wc);
        own = CreateWindowExW(0, L"TolvinSettingsWindow", L"", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0,
                              nullptr, nullptr, nullptr, nullptr);
    });
    winsim::setForegroundWindow(own);
    delivered();
    EXPECT_TRUE(monitor.isSecureFieldFocused());
    EXPECT_EQ(callbacks(), 1u);
    gui.run([&] {
        DestroyWindow(own);
        UnregisterClassW(L"TolvinSettingsWindow", nullptr);
    });
}

TEST_F(FocusMonitorTest, AFocusBurstIsExaminedOnceForItsLastEvent)
{
    // The worker stops in the callback of the first verdict while three more focus events come.
    ASSERT_TRUE(holdWorkerInFirstCallback());

    const HWND credential = winsim::createChildWindow(notepadWindow, u"CredentialField");
    const HWND otherSecret = passwordEdit(notepadWindow);
    winsim::setFocus(otherSecret);
    winsim::setFocus(credential);
    winsim::setFocus(plainEdit);
    delivered();
    const std::size_t examined = winsim::apiCallCount("GetWindowLongW");
    releaseWorker();
    ASSERT_TRUE(waitSecure(false)); // the last one, an ordinary edit
    EXPECT_EQ(winsim::apiCallCount("GetWindowLongW"), examined + 1);
    EXPECT_EQ(callbacks(), 1u);
}

TEST_F(FocusMonitorTest, AFocusEventForAWindowThatWentClearsTheFlagWithoutCallback)
{
    ASSERT_TRUE(holdWorkerInFirstCallback());
    const HWND doomed = passwordEdit(notepadWindow);
    winsim::setFocus(doomed);
    delivered();
    winsim::destroyWindow(doomed);
    releaseWorker();
    ASSERT_TRUE(waitSecure(false));
    EXPECT_EQ(callbacks(), 1u);
}

TEST_F(FocusMonitorTest, SecureTargetRules)
{
    struct Case
    {
        const char* name;
        std::u16string className;
        bool password;
        std::optional<winsim::Accessibility> accessibility;
        bool withAutomation;
        bool secure;
    };
    winsim::Accessibility uiaPassword;
    uiaPassword.isPassword = true;
    winsim::Accessibility msaaProtected;
    msaaProtected.msaaState = 0x20000000; // STATE_SYSTEM_PROTECTED
    const Case cases[] = {
        {"ES_PASSWORD edit", u"Edit", true, std::nullopt, true, true},
        {"ordinary edit", u"Edit", false, std::nullopt, true, false},
        {"Credential inside a longer name", u"UICredentialProviderBox", false, std::nullopt, true,
         true},
        {"credential in lower case", u"credentialbox", false, std::nullopt, true, false},
        {"Password", u"PasswordBox", false, std::nullopt, true, true},
        {"PASSWORD", u"INPUT_PASSWORD", false, std::nullopt, true, true},
        {"UI Automation IsPassword", u"CustomField", false, uiaPassword, true, true},
        {"IsPassword unseen without UI Automation", u"CustomField", false, uiaPassword, false,
         false},
        {"MSAA protected", u"CustomField", false, msaaProtected, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HWND window = nullptr;
        if (c.className == u"Edit") {
            window =
                c.password ? passwordEdit(notepadWindow) : winsim::createEditControl(notepadWindow);
        } else {
            window = winsim::createChildWindow(notepadWindow, c.className);
        }
        if (c.accessibility)
            winsim::setAccessibility(window, *c.accessibility);
        winsim::setFocus(window);
        bool secure = !c.secure;
        std::thread([&] {
            platform::windows::ComApartment apartment(COINIT_MULTITHREADED);
            platform::windows::UiaClient automation;
            ASSERT_TRUE(automation.available());
            secure = platform::windows::isSecureFocusTarget(
                window, OBJID_CLIENT, CHILDID_SELF, c.withAutomation ? &automation : nullptr);
        }).join();
        EXPECT_EQ(secure, c.secure);
    }
}

TEST_F(FocusMonitorTest, WithoutUiAutomationTheOtherRulesStillDecide)
{
    // Fields no style, password character or class name marks, so that the verdict comes from
    // what is asked after UI Automation: a field only UI Automation calls a password stays
    // ordinary, one MSAA calls protected is secure.
    winsim::setApiFailure("CoCreateInstance", true);
    winsim::Accessibility uiaPassword;
    uiaPassword.isPassword = true;
    HWND uiaOnly = winsim::createChildWindow(notepadWindow, u"CustomField");
    winsim::setAccessibility(uiaOnly, uiaPassword);
    winsim::Accessibility msaaProtected;
    msaaProtected.msaaState = 0x20000000; // STATE_SYSTEM_PROTECTED
    HWND msaaOnly = winsim::createChildWindow(notepadWindow, u"CustomField");
    winsim::setAccessibility(msaaOnly, msaaProtected);
    start();
    winsim::setFocus(uiaOnly);
    winsim::setFocus(msaaOnly);
    ASSERT_TRUE(
        test::waitUntil([&] { return monitor.isSecureFieldFocused() && callbacks() == 1; }));
    winsim::setFocus(uiaOnly);
    ASSERT_TRUE(waitSecure(false));
}

TEST_F(FocusMonitorTest, AHungProgramFocusedDoesNotStopTheDetection)
{
    start();
    const winsim::Program frozen = winsim::startProgram(u"C:\\Tools\\frozen.exe");
    HWND frozenEdit = winsim::createEditControl(winsim::createWindow(frozen, u"Frozen", u""));
    winsim::setProgramHung(frozen, true);
    // Woken at the end, so that a worker stuck on it (the fault) can still be stopped.
    struct Wake
    {
        winsim::Program program;
        ~Wake() { winsim::setProgramHung(program, false); }
    } wake{frozen};
    winsim::setForegroundWindow(frozenEdit);
    // The worker has asked the hung program for its password character.
    ASSERT_TRUE(test::waitUntil([] {
        return winsim::apiCallCount("SendMessageW") + winsim::apiCallCount("SendMessageTimeoutW") >
               0;
    }));
    winsim::setForegroundWindow(secretEdit); // a password field in another program
    // UI Automation asks the hung program too: its calls give up after the client's short
    // transaction time-out, not Windows' 20 s; MSAA, which has no time-out of its own, is not
    // asked once the program did not answer; so the password field is known well within the
    // wait.
    EXPECT_TRUE(waitSecure(true));
    EXPECT_GT(winsim::apiCallCount("IUIAutomation::GetFocusedElement"), 0u);
}

TEST_F(FocusMonitorTest, ForegroundProcessPathFollowsTheForegroundWindow)
{
    EXPECT_EQ(monitor.foregroundProcessPath(), "C:\\Windows\\notepad.exe");
    const winsim::Program other = winsim::startProgram(u"C:\\Программы\\Редактор.exe");
    winsim::setForegroundWindow(winsim::createWindow(other, u"Frame", u""));
    EXPECT_EQ(monitor.foregroundProcessPath(), "C:\\Программы\\Редактор.exe");
    winsim::setApiFailure("OpenProcess", true);
    EXPECT_EQ(monitor.foregroundProcessPath(), "");
    winsim::setApiFailure("OpenProcess", false);
    winsim::setApiFailure("QueryFullProcessImageNameW", true);
    EXPECT_EQ(monitor.foregroundProcessPath(), "");
    winsim::setApiFailure("QueryFullProcessImageNameW", false);
    EXPECT_EQ(winsim::openProcessHandles(), 0u); // every handle closed
    winsim::resetDesktop();
    EXPECT_EQ(monitor.foregroundProcessPath(), ""); // no foreground window
}

TEST_F(FocusMonitorTest, AStopFromAnotherThreadRemovesTheHooksOnTheirOwnThread)
{
    start();
    monitor.stop(); // from the test's thread: the hooks belong to the GUI thread
    EXPECT_FALSE(monitor.isRunning());
    // No hook is left to see another window come to the foreground.
    const winsim::Program other = winsim::startProgram(u"C:\\Tools\\other.exe");
    winsim::setForegroundWindow(winsim::createWindow(other, u"Other", u""));
    delivered();
    EXPECT_EQ(callbacks(), 0u);
    start();
    winsim::setForegroundWindow(secretEdit);
    EXPECT_TRUE(waitSecure(true));
}

TEST_F(FocusMonitorTest, StopStartAndFailedStart)
{
    start();
    bool again = false;
    gui.run([&] { again = monitor.start(); });
    EXPECT_TRUE(again);
    EXPECT_EQ(winsim::apiCallCount("SetWinEventHook"), 2u);
    gui.run([&] { monitor.stop(); });
    EXPECT_FALSE(monitor.isRunning());
    winsim::setFocus(secretEdit);
    delivered();
    EXPECT_FALSE(monitor.isSecureFieldFocused());

    start(); // a new worker
    winsim::setFocus(plainEdit);
    winsim::setFocus(secretEdit);
    ASSERT_TRUE(waitSecure(true));
    gui.run([&] { monitor.stop(); });
    EXPECT_TRUE(monitor.isSecureFieldFocused()); // keeps its last verdict

    winsim::setApiFailure("SetWinEventHook", true);
    bool started = true;
    gui.run([&] { started = monitor.start(); });
    EXPECT_FALSE(started);
    EXPECT_FALSE(monitor.isRunning());
    winsim::setApiFailure("SetWinEventHook", false);
    start();
    EXPECT_TRUE(monitor.isRunning());
}

} // namespace
} // namespace tolvin
