#pragma once

#include "platform/IContextValidator.h"
#include "platform/IFocusMonitor.h"

#include <windows.h>

namespace tolvin {

// Answers from window classes, edit-control messages and MSAA about the focused control of the
// foreground program. Holds no state but a borrowed focus monitor (may be null); any thread may
// call it: the MSAA query joins the calling thread to a COM apartment for its duration unless
// the thread is already in one.
class WinContextValidator final : public IContextValidator
{
public:
    explicit WinContextValidator(IFocusMonitor* focusMonitor);

    bool isSecureFieldFocused() override;
    std::string foregroundWindowClass() override;
    bool checkValidTextContext() const override;
    bool hasTextSelection() override;

private:
    // GetFocus, else the focus window of the foreground thread; null without one.
    static HWND focusWindow();

    IFocusMonitor* m_focusMonitor;
};

} // namespace tolvin
