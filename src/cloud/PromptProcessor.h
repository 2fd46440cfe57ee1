#pragma once

#include "cloud/ActionNotices.h"
#include "cloud/PromptModel.h"
#include "input/HotkeyCallbacks.h"
#include "platform/ClipboardBackup.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace tolvin {

class IClipboard;
class IContextValidator;
class OpenAIService;
class SoundPlayer;

// How one prompt run ended.
struct PromptProcessingResult
{
    int status = 1;           // 0 success, 1 failure
    std::wstring sourceText;  // the text the prompt ran on (when known)
    std::wstring resultText;  // the model's answer (success)
    std::string model;        // the prompt's model (success)
    std::string errorMessage; // English (failure)
};

// Runs one prompt of the prompt library on the selected or dictated text and puts the model's
// answer into the focused program: over the selection when there still is one, else on the
// clipboard. One run at a time; every call ends with exactly one onResult. Clipboard steps
// and the end of every started run happen on the clipboard worker. Create with make_shared:
// queued work keeps the processor alive.
class PromptProcessor : public std::enable_shared_from_this<PromptProcessor>
{
public:
    // The validator and the sound player may be null; the chat service must outlive the
    // processor's runs.
    PromptProcessor(std::shared_ptr<IClipboard> clipboard, IContextValidator* validator,
                    OpenAIService& chat, SoundPlayer* soundPlayer);

    // Runs the prompt on the selection of the focused program (call on the clipboard worker).
    void processPrompt(const PromptModel& prompt, PromptProcessingCallbacks callbacks);
    // Runs the prompt on dictated text (UTF-8); onStarted is not called.
    void processPromptWithInput(const PromptModel& prompt, const std::string& input,
                                PromptProcessingCallbacks callbacks);

    // Where a failed run, or an answer left on the clipboard, is told to the user (Russian).
    // Set before the first run.
    void setNoticeTarget(ActionNoticeTarget target);

    bool isBusy() const { return m_busy.load(); }

private:
    struct Run;

    bool claim(const PromptProcessingCallbacks& callbacks);
    void send(std::shared_ptr<Run> run, const std::wstring& text, bool onSelection);
    void deliverPromptResult(const std::shared_ptr<Run>& run, const std::string& answer);
    void deliverInputPromptResult(const std::shared_ptr<Run>& run, const std::string& answer);
    // Ends a run: on failure puts the captured clipboard back (when there is one) and plays the
    // failure cue; then onFinished, clears the busy flag, onResult.
    void finish(const Run& run, PromptProcessingResult result);

    std::shared_ptr<IClipboard> m_clipboard;
    IContextValidator* m_validator;
    OpenAIService& m_chat;
    SoundPlayer* m_soundPlayer;
    std::atomic<bool> m_busy{false};
    ActionNoticeTarget m_noticeTarget;
};

} // namespace tolvin
