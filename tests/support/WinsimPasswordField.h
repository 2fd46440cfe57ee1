#pragma once

#include "core/ExclusionService.h"
#include "platform/windows/WinFocusMonitor.h"
#include "support/InputThread.h"
#include "support/TestEnvironment.h"

#include <winsim/desktop.h>

namespace tolvin::test {

// A password edit control in `window`, focused, with the real focus monitor (its WinEvent hooks
// on a thread of their own) reporting it to the exclusion service's secure-field predicate, as
// the program wires it. For tests that link the Windows layer on winsim.
class FocusedPasswordField
{
public:
    FocusedPasswordField(HWND window, ExclusionService& exclusions) : m_exclusions(exclusions)
    {
        m_exclusions.setSecureFieldPredicate([this] { return m_monitor.isSecureFieldFocused(); });
        m_gui.run([this] { m_started = m_monitor.start(); });
        winsim::EditOptions options;
        options.password = true;
        m_edit = winsim::createEditControl(window, options);
        winsim::setFocus(m_edit);
        m_focused = m_started && waitUntil([this] { return m_monitor.isSecureFieldFocused(); });
    }
    ~FocusedPasswordField()
    {
        m_gui.run([this] { m_monitor.stop(); });
        m_exclusions.setSecureFieldPredicate({});
    }
    FocusedPasswordField(const FocusedPasswordField&) = delete;
    FocusedPasswordField& operator=(const FocusedPasswordField&) = delete;

    // The monitor started and reports the field as focused.
    bool ready() const { return m_focused; }
    HWND edit() const { return m_edit; }

private:
    ExclusionService& m_exclusions;
    InputThread m_gui{QStringLiteral("GuiThread")};
    WinFocusMonitor m_monitor;
    bool m_started = false;
    bool m_focused = false;
    HWND m_edit = nullptr;
};

} // namespace tolvin::test
