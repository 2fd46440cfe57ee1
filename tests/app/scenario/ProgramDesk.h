#pragma once

// The whole program in this process on a scripted winsim desktop: the loopback stand-in for
// the maker's service, a simulated editor in front (Notepad's multi-line edit control), a
// microphone that plays espeak-ng speech, the synthetic speech model as the installed engine,
// and app::Program over them, as `main` creates it after the single-instance check. Used by the
// scenario tests and the soak benchmark; the process must have its own settings and data
// folders (tests/support's main, or the benchmark's).
#include "app/Program.h"
#include "input/KeyboardLayout.h"
#include "support/TestEnvironment.h"
#include "support/TestService.h"

#include <winsim/desktop.h>

#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace tolvin {
class SingleInstanceGuard;
}

namespace tolvin::test {

class ProgramDesk
{
public:
    static constexpr std::u16string_view kEditor = u"C:\\Windows\\notepad.exe";
    // What the user had on the clipboard before the program did anything.
    static constexpr std::u16string_view kUserClipboard = u"мой текст";

    // Prepares the desktop, the service and the engine folder, and switches dictation on in the
    // settings store when the synthetic model and espeak-ng are there (the rest of the store is
    // left as the caller made it); the program is not started yet.
    ProgramDesk();
    // Shuts the program down when it runs and puts the working folder back.
    ~ProgramDesk();
    ProgramDesk(const ProgramDesk&) = delete;
    ProgramDesk& operator=(const ProgramDesk&) = delete;

    // Creates the program (hidden start) over this desk and brings the editor to the front.
    void start();
    app::Program& program() { return *m_program; }
    bool running() const { return m_program != nullptr; }
    // program().shutdown(); returns how long it took.
    std::chrono::milliseconds shutdown();
    // Releases the program's objects after shutdown().
    void release();
    // The tray menu's quit, as the user chooses it: runs the event loop until the quit ends it
    // (a watchdog ends it with 7 after a minute, so no test hangs) and returns its exit code.
    // The shut-down is left to the caller.
    int quitFromTray();
    const QString& instanceKey() const { return m_instanceKey; }
    bool dictationAvailable() const { return m_dictation; }

    // --- the editor
    // The layout the user has on in the editor.
    void setLayout(KeyboardLayout layout);
    // Until every key is handled, no action, replacement or deferred step is running and the
    // editor has taken every layout the program asked for.
    bool settle(int timeoutMs = 30000);
    // The editor's text once settled.
    std::u16string screen();
    std::string screenUtf8();
    // A new document with `text`, caret at its end, and a click into it (the typing services
    // start a fresh word).
    void newDocument(std::u16string_view text = u"");
    bool userClipboardBack() const;

    // Stores a prompt on Ctrl+Shift+Y, "Скажи вежливо: {{copied_text}}", which the service
    // answers with "Answer: " and the prompt (call before start()).
    static void addPromptOnHotkey();

    // --- dictation
    // Plays `seconds` of espeak-ng speech into the microphone, starts and stops the dictation
    // (with the speech hotkey, Ctrl+Space, or as the tray's and the window's controls do, on the
    // GUI thread) and waits until the text is inserted and the user's clipboard is back; false
    // when something did not happen within the time-outs.
    bool dictate(double seconds = 2.5, bool viaHotkey = false);
    // Starts a dictation of `seconds` of speech and returns once it records.
    bool startDictation(double seconds, bool viaHotkey = false);
    // What the synthetic model's words become in the editor.
    static std::u16string dictatedText();

    TestService service;
    winsim::Program editorProgram;
    winsim::Program otherProgram;
    HWND editorWindow = nullptr;
    HWND edit = nullptr;
    app::ProgramOptions options;

private:
    QString m_previousDir;
    QTemporaryDir m_engineRoot;
    std::optional<ScopedEnv> m_engineDirEnv;
    std::optional<ScopedEnv> m_serviceAddressEnv;
    QString m_instanceKey;
    bool m_dictation = false;
    int m_textInsertions = 0;
    std::unique_ptr<SingleInstanceGuard> m_guard;
    std::unique_ptr<app::Program> m_program;
};

} // namespace tolvin::test
