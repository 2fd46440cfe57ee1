/*
 * Judges whether the focused control takes text, whether part of it is selected and which class
 * the foreground window has. The text check goes from cheap to costly: the class name first, then
 * a short test that the program answers, then its MSAA role. Doubt is settled differently by
 * question: an unknown role allows text, while a selection request without a reply means no
 * selection.
 */
#include "platform/windows/WinContextValidator.h"

#include "platform/windows/ComApartment.h"
#include "platform/windows/ComPtr.h"
#include "platform/windows/WideText.h"

#include <oleacc.h>

#include <string_view>

namespace {

constexpr int classNameCapacity = 256;
constexpr UINT selectionTimeoutMs = 100;

std::wstring classNameOf(HWND window)
{
    WCHAR name[classNameCapacity] = {};
    const int length = GetClassNameW(window, name, classNameCapacity);
    return length > 0 ? std::wstring(name, static_cast<std::size_t>(length)) : std::wstring();
}

bool isTextFieldClass(std::wstring_view name)
{
    for (std::wstring_view known :
         {L"Edit", L"RichEdit20W", L"RichEdit20A", L"RICHEDIT50W", L"Scintilla"})
        if (name == known)
            return true;
    // The comparison is case-sensitive: "TEdit" passes here, while "RICHEDIT50W" passes only
    // through the list above.
    return name.find(L"Edit") != std::wstring_view::npos;
}

// MSAA's role of the window's client object: true for text and document, false for any other
// known role, and true when MSAA gives no role at all or the program does not answer.
bool msaaRoleAllowsText(HWND window)
{
    // MSAA has no time-out of its own: a program that does not answer gives no role, at once.
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK,
                             selectionTimeoutMs, &answer))
        return true;
    // Declared before the interface pointer and so destroyed after it: the pointer is released
    // while the thread is still in its apartment.
    platform::windows::ComApartment apartment(COINIT_MULTITHREADED);
    if (!apartment.valid())
        return true;
    platform::windows::ComPtr<IAccessible> accessible;
    if (FAILED(AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                                          accessible.putVoid())) ||
        !accessible)
        return true;
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    VARIANT role;
    VariantInit(&role);
    bool allowed = true;
    // MSAA may also give a role as a string; that is not judged and leaves the answer true.
    if (SUCCEEDED(accessible->get_accRole(self, &role)) && role.vt == VT_I4)
        allowed = role.lVal == ROLE_SYSTEM_TEXT || role.lVal == ROLE_SYSTEM_DOCUMENT;
    VariantClear(&role);
    VariantClear(&self);
    return allowed;
}

} // namespace

namespace tolvin {

WinContextValidator::WinContextValidator(IFocusMonitor* focusMonitor) : m_focusMonitor(focusMonitor)
{}

bool WinContextValidator::isSecureFieldFocused()
{
    return m_focusMonitor && m_focusMonitor->isSecureFieldFocused();
}

std::string WinContextValidator::foregroundWindowClass()
{
    HWND window = GetForegroundWindow();
    if (!window)
        return {};
    return platform::windows::wideToUtf8(classNameOf(window));
}

HWND WinContextValidator::focusWindow()
{
    // GetFocus sees only windows of the calling thread's own message queue, so focus in another
    // program has to be read from the foreground thread's state below.
    if (HWND focus = GetFocus())
        return focus;
    HWND foreground = GetForegroundWindow();
    if (!foreground)
        return nullptr;
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(foreground, nullptr), &info))
        return nullptr;
    return info.hwndFocus;
}

bool WinContextValidator::checkValidTextContext() const
{
    HWND focus = focusWindow();
    if (!focus)
        return false;
    const std::wstring name = classNameOf(focus);
    // A window whose class name cannot be read, or is not a known text class, is not refused yet;
    // its role decides.
    if (!name.empty() && isTextFieldClass(name))
        return true;
    return msaaRoleAllowsText(focus);
}

bool WinContextValidator::hasTextSelection()
{
    HWND focus = focusWindow();
    if (!focus)
        return false;
    DWORD start = 0;
    DWORD end = 0;
    // A hung program gives no answer: no selection, at once.
    DWORD_PTR result = 0;
    // Windows carries both out-values across the process boundary for this standard message. A
    // window that does not handle it leaves them at 0.
    if (!SendMessageTimeoutW(focus, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                             reinterpret_cast<LPARAM>(&end), SMTO_ABORTIFHUNG | SMTO_BLOCK,
                             selectionTimeoutMs, &result))
        return false;
    // A bare caret has equal ends: 5 and 5 is no selection, 5 and 9 is one of four characters.
    return start != end;
}

} // namespace tolvin
