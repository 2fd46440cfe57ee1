/*
 * Runs a function on the thread that owns a window and reports whether it ran. runOnWindowThread
 * passes the address of the caller's std::function in lParam; the window procedure there gives it
 * to runSentWork, which calls it, and the reply 1 travels back as proof. createMessageWindow makes
 * the invisible windows that receive such messages.
 */
#include "platform/windows/OwnerThread.h"

namespace platform::windows {

namespace {

constexpr wchar_t workWindowClass[] = L"TolvinOwnerThreadWindow";

LRESULT CALLBACK workWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The reply must be 1, since runOnWindowThread takes another value for work that did not run.
    if (runSentWork(message, lParam))
        return 1;
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

} // namespace

bool runSentWork(UINT message, LPARAM lParam)
{
    if (message != runWorkMessage || !lParam)
        return false;
    const auto* work = reinterpret_cast<const std::function<void()>*>(lParam);
    // An empty function counts as done; calling it would throw std::bad_function_call.
    if (*work)
        (*work)();
    return true;
}

bool runOnWindowThread(HWND window, const std::function<void()>& work, UINT timeoutMs)
{
    if (!window || !IsWindow(window))
        return false;
    // The direct call needs no message, so it works even when the window's procedure does not
    // handle runWorkMessage.
    if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) {
        if (work)
            work();
        return true;
    }
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(window, runWorkMessage, 0, reinterpret_cast<LPARAM>(&work),
                               SMTO_BLOCK | SMTO_ABORTIFHUNG, timeoutMs, &result) != 0 &&
           result == 1;
}

HWND createMessageWindow(const wchar_t* className, WNDPROC procedure, const wchar_t* title)
{
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = className;
    RegisterClassExW(&windowClass); // a second registration fails harmlessly
    return CreateWindowExW(0, className, title, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance,
                           nullptr);
}

HWND createWorkWindow()
{
    return createMessageWindow(workWindowClass, workWindowProc);
}

} // namespace platform::windows
