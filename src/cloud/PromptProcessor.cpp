#include "cloud/PromptProcessor.h"

#include "core/ClipboardWorker.h"
#include "core/SoundPlayer.h"
#include "core/Utf8.h"
#include "cloud/OpenAIService.h"
#include "cloud/SelectionCapture.h"
#include "platform/IClipboard.h"
#include "platform/IContextValidator.h"

#include <optional>
#include <variant>

namespace tolvin {

// The data of one started run, travelling with its queued work.
struct PromptProcessor::Run
{
    PromptProcessingCallbacks callbacks;
    std::string model;
    std::string content;
    std::wstring sourceText;
    // The user's clipboard from before the capture (runs on the selection only).
    std::optional<ClipboardBackup> backup;
};

namespace {

PromptProcessingResult failure(std::string message, std::wstring source = {})
{
    PromptProcessingResult result;
    result.status = 1;
    result.errorMessage = std::move(message);
    result.sourceText = std::move(source);
    return result;
}

} // namespace

PromptProcessor::PromptProcessor(std::shared_ptr<IClipboard> clipboard,
                                 IContextValidator* validator, OpenAIService& chat,
                                 SoundPlayer* soundPlayer)
    : m_clipboard(std::move(clipboard)), m_validator(validator), m_chat(chat),
      m_soundPlayer(soundPlayer)
{}

bool PromptProcessor::claim(const PromptProcessingCallbacks& callbacks)
{
    bool idle = false;
    if (m_busy.compare_exchange_strong(idle, true))
        return true;
    if (callbacks.onResult)
        callbacks.onResult(failure("Processing already in progress"));
    return false;
}

void PromptProcessor::processPrompt(const PromptModel& prompt, PromptProcessingCallbacks callbacks)
{
    if (!claim(callbacks))
        return;
    auto run =
        std::make_shared<Run>(Run{std::move(callbacks), prompt.model, prompt.content, {}, {}});
    if (run->callbacks.onStarted)
        run->callbacks.onStarted();
    std::optional<CapturedSelection> captured =
        m_clipboard ? captureSelectedText(*m_clipboard, 100, 0) : std::nullopt;
    if (!captured) {
        finish(*run, failure("Failed to copy selected text"));
        return;
    }
    run->sourceText = captured->text;
    run->backup = std::move(captured->backup);
    // The field is left alone while the service answers.
    if (run->callbacks.onSelectionCaptured)
        run->callbacks.onSelectionCaptured();
    send(run, run->sourceText, true);
}

void PromptProcessor::processPromptWithInput(const PromptModel& prompt, const std::string& input,
                                             PromptProcessingCallbacks callbacks)
{
    if (!claim(callbacks))
        return;
    auto run = std::make_shared<Run>(
        Run{std::move(callbacks), prompt.model, prompt.content, utf8ToUtf16(input), {}});
    if (run->sourceText.empty()) {
        finish(*run, failure("No valid speech input"));
        return;
    }
    send(run, run->sourceText, false);
}

void PromptProcessor::send(std::shared_ptr<Run> run, const std::wstring& text, bool onSelection)
{
    ChatCallbacks chat;
    chat.onResult = [self = shared_from_this(), run, onSelection](const ChatResult& outcome) {
        // Every outcome, the synchronous offline error included, goes through the worker.
        app::runOnClipboardWorker([self, run, onSelection, outcome] {
            if (const auto* error = std::get_if<OpenAIError>(&outcome)) {
                self->finish(*run, failure(error->message, run->sourceText));
                return;
            }
            const std::string& answer = std::get<std::string>(outcome);
            if (onSelection)
                self->deliverPromptResult(run, answer);
            else
                self->deliverInputPromptResult(run, answer);
        });
    };
    m_chat.sendPrompt(text, run->model, run->content, std::move(chat));
}

void PromptProcessor::deliverPromptResult(const std::shared_ptr<Run>& run,
                                          const std::string& answer)
{
    if (run->callbacks.onBeforeDelivery)
        run->callbacks.onBeforeDelivery();
    int cue = CueResultPasted;
    if (m_clipboard)
        cue = deliverAnswerOverSelection(*m_clipboard, m_validator, m_soundPlayer, answer,
                                         run->backup ? &*run->backup : nullptr);
    if (cue == CueResultOnClipboard && m_noticeTarget)
        m_noticeTarget(promptAnswerOnClipboardNotice());
    PromptProcessingResult result;
    result.status = 0;
    result.sourceText = run->sourceText;
    result.resultText = utf8ToUtf16(answer);
    result.model = run->model;
    run->backup.reset(); // delivered: nothing more to restore
    finish(*run, std::move(result));
}

void PromptProcessor::deliverInputPromptResult(const std::shared_ptr<Run>& run,
                                               const std::string& answer)
{
    deliverPromptResult(run, answer); // without a captured backup one is taken at delivery
}

void PromptProcessor::finish(const Run& run, PromptProcessingResult result)
{
    if (result.status != 0) {
        if (run.backup && m_clipboard)
            m_clipboard->restore(*run.backup);
        if (m_soundPlayer)
            m_soundPlayer->play(CueFailure);
    }
    if (run.callbacks.onFinished)
        run.callbacks.onFinished();
    m_busy.store(false);
    if (m_noticeTarget) {
        if (const std::optional<ActionNotice> notice = promptNotice(result))
            m_noticeTarget(*notice);
    }
    if (run.callbacks.onResult)
        run.callbacks.onResult(result);
}

void PromptProcessor::setNoticeTarget(ActionNoticeTarget target)
{
    m_noticeTarget = std::move(target);
}

} // namespace tolvin
