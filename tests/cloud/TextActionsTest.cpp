// The prompt and translation actions end to end: the selection of a simulated edit control
// captured through the real clipboard, sent to the test service, the answer pasted over it and
// the user's clipboard (every format) back afterwards, with the cues; and each failure (empty
// selection, network error, error answers, busy, too long, cancelled) ending with its notice
// and nothing lost.
#include "core/ClipboardWorker.h"
#include "cloud/CloudFixture.h"
#include "cloud/DeepLClient.h"
#include "cloud/EditorWithSelection.h"
#include "cloud/OpenAIService.h"
#include "cloud/PromptProcessor.h"
#include "cloud/SelectionCapture.h"
#include "cloud/TranslationManager.h"
#include "platform/windows/ClipboardProcessor.h"
#include "platform/windows/WinContextValidator.h"
#include "support/TestEnvironment.h"
#include "support/TestService.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <winsim/desktop.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

namespace tolvin {
namespace {

using test::TestService;
using Route = TestService::Route;

// What one action reported, in order, from whichever thread.
template <typename Result> class Recorder
{
public:
    // Both callback structs share the member names used here, so one template serves prompts and
    // translations; the caller names the struct, since it cannot be deduced. The lambdas keep a
    // bare `this`, so a recorder must outlive its action. The tests ensure that by waiting for the
    // result before the recorder leaves scope.
    template <typename Callbacks> Callbacks callbacks()
    {
        Callbacks c;
        c.onStarted = [this] { add("started"); };
        c.onFinished = [this] { add("finished"); };
        // The event and its result are stored under one lock. A reader that sees the n-th result
        // therefore also finds its "result" entry in the event list, and wait() followed by
        // events() gives a settled order.
        c.onResult = [this](const Result& result) {
            std::lock_guard lock(m_mutex);
            m_events.push_back("result");
            m_results.push_back(result);
        };
        return c;
    }
    std::vector<std::string> events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    std::vector<Result> results() const
    {
        std::lock_guard lock(m_mutex);
        return m_results;
    }
    // Waits for the n-th result and returns it.
    Result wait(std::size_t n = 1) const
    {
        EXPECT_TRUE(test::waitUntil([&] { return results().size() >= n; }));
        const auto all = results();
        return all.size() >= n ? all[n - 1] : Result{};
    }

private:
    void add(const char* event)
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back(event);
    }
    // Mutable because the const readers lock it too; callbacks may write from another thread while
    // the test thread polls.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
    std::vector<Result> m_results;
};

// Wires the whole chain for both actions: a simulated editor with a selection, the clipboard
// worker thread, the two service clients pointed at the local test service, and the two processors
// that use them. Tests start an action through runPrompt() or runTranslation(), then read the
// recorder, the control text, the clipboard and the cues.
class TextActionsTest : public test::CloudFixture
{
protected:
    void SetUp() override
    {
        // The base class comes first because the clients below take its objects and the service
        // address. The processors come last, since they are built from *chat and *translator,
        // which must exist by then.
        CloudFixture::SetUp();
        editor.emplace();
        edit = editor->edit;

        app::startClipboardWorkerThread();
        chat = std::make_unique<OpenAIService>(&authed, &connectivity, cues.player(),
                                               service.baseUrlUtf8());
        translator = std::make_unique<DeepLClient>(&authed, &connectivity, service.baseUrlUtf8());
        prompts = std::make_shared<PromptProcessor>(clipboard, &validator, *chat, cues.player());
        translation = std::make_shared<TranslationManager>(clipboard, *translator, cues.player());
    }
    void TearDown() override
    {
        // The base class is torn down while the clipboard worker is still there, and the worker is
        // stopped after that. The members declared below are destroyed only once this method has
        // returned, so the processors outlast both steps.
        CloudFixture::TearDown();
        app::stopClipboardWorkerThread();
    }

    void select(std::u16string_view text, std::size_t start, std::size_t end)
    {
        editor->select(text, start, end);
    }
    bool userClipboardIsBack() const { return editor->userClipboardIsBack(); }
    std::u16string controlText() const { return editor->text(); }
    void runPrompt(const PromptModel& prompt, Recorder<PromptProcessingResult>& recorder)
    {
        // Runs the action through the clipboard worker instead of calling it directly. The prompt
        // is copied into the task, but the recorder is held by reference and has to stay alive
        // until its result arrives.
        app::runOnClipboardWorker([this, prompt, &recorder] {
            prompts->processPrompt(prompt, recorder.callbacks<PromptProcessingCallbacks>());
        });
    }
    void runTranslation(Recorder<TranslationManagerResult>& recorder)
    {
        app::runOnClipboardWorker([this, &recorder] {
            translation->performTranslation(recorder.callbacks<TranslationCallbacks>());
        });
    }
    std::string lastChatContent() const
    {
        // Looks at the newest chat request and takes the text of its first message. With no
        // request, or a body of another shape, the result is an empty string, so a comparison
        // fails instead of crashing.
        const auto requests = service.requests(Route::Chat);
        if (requests.empty())
            return {};
        const QJsonObject body = QJsonDocument::fromJson(requests.back().body).object();
        return body.value("messages")[0]["content"].toString().toStdString();
    }

    // Held in an optional because the editor may only be built in SetUp(), after the base class is
    // ready, while members are constructed before that.
    std::optional<test::EditorWithSelection> editor;
    HWND edit = nullptr;
    std::shared_ptr<ClipboardProcessor> clipboard = std::make_shared<ClipboardProcessor>();
    WinContextValidator validator{nullptr};
    test::CueRecorder cues;
    std::unique_ptr<OpenAIService> chat;
    std::unique_ptr<DeepLClient> translator;
    // Declared after the clients and the cue recorder, so the processors are destroyed before the
    // objects they were built from.
    std::shared_ptr<PromptProcessor> prompts;
    std::shared_ptr<TranslationManager> translation;
    // The placeholder in the prompt text gives way to the source text: with "Привет" selected, the
    // service receives "Скажи вежливо: Привет".
    const PromptModel prompt{"id-1",       "Вежливо", "Скажи вежливо: {{copied_text}}",
                             "Ctrl+Alt+1", "",        "gpt-5-mini"};
};

// The selection is not set here: the editor starts with "Привет, мир" and its first six characters
// selected, which is why ", мир" survives behind the pasted answer.
TEST_F(TextActionsTest, PromptAnswerReplacesTheSelectionAndTheClipboardComesBack)
{
    // The answer quotes what the service received, so the expected result text proves the request
    // and the reply in one comparison.
    service.setChatAnswer([](const std::string& content) { return "Ответ на «" + content + "»"; });
    Recorder<PromptProcessingResult> recorder;
    runPrompt(prompt, recorder);
    const PromptProcessingResult result = recorder.wait();
    EXPECT_EQ(result.status, 0) << result.errorMessage;
    EXPECT_EQ(result.sourceText, L"Привет");
    EXPECT_EQ(result.resultText, L"Ответ на «Скажи вежливо: Привет»");
    EXPECT_EQ(result.model, "gpt-5-mini");
    // "finished" precedes "result", so the end of the busy phase is reported before the outcome is
    // handed over.
    EXPECT_EQ(recorder.events(), (std::vector<std::string>{"started", "finished", "result"}));
    EXPECT_EQ(lastChatContent(), "Скажи вежливо: Привет");
    EXPECT_EQ(controlText(), u"Ответ на «Скажи вежливо: Привет», мир");
    EXPECT_TRUE(userClipboardIsBack());
    EXPECT_EQ(cues.cues(), (std::vector<int>{CueRequestSent, CueResultPasted}));
    EXPECT_FALSE(prompts->isBusy());
}

TEST_F(TextActionsTest, PromptFailuresEndWithTheirNoticeAndLoseNothing)
{
    struct Case
    {
        const char* name;
        std::function<void()> arrange;
        std::string message; // empty: any "Network error: " message
        bool sent;
    };
    // Each arrange step runs after the common setup of the loop. The first row depends on that: it
    // collapses the selection to 3..3, which a later select() would undo.
    const std::vector<Case> cases = {
        {"empty selection", [&] { winsim::setSelection(edit, 3, 3); },
         "Failed to copy selected text", false},
        {"network error",
         [&] { service.queueReply(Route::Chat, TestService::Reply::dropConnection()); }, "", true},
        {"error answer",
         [&] {
             service.queueReply(Route::Chat, TestService::Reply::json(
                                                 429, R"({"error":{"message":"Slow down"}})"));
         },
         "Slow down", true},
        {"answer without content",
         [&] {
             service.queueReply(Route::Chat, TestService::Reply::json(200, R"({"choices":[]})"));
         },
         "Invalid response from OpenAI API", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Text, selection and clipboard are set afresh for each row, and old requests are dropped,
        // so no check can pass on something left by the row before.
        select(u"Привет, мир", 0, 6);
        editor->copyUserClipboard();
        service.clearRequests();
        // Cues pile up over all rows, so the count so far marks where this row's own cues begin.
        const auto cuesBefore = cues.cues().size();
        c.arrange();
        Recorder<PromptProcessingResult> recorder;
        runPrompt(prompt, recorder);
        const PromptProcessingResult result = recorder.wait();
        EXPECT_EQ(result.status, 1);
        if (c.message.empty()) {
            EXPECT_TRUE(result.errorMessage.starts_with("Network error: ")) << result.errorMessage;
        } else {
            EXPECT_EQ(result.errorMessage, c.message);
        }
        // A failed copy leaves nothing to report as source. Once a request has gone out, the
        // source text is reported even though the action failed.
        EXPECT_EQ(result.sourceText, c.sent ? L"Привет" : L"");
        EXPECT_EQ(service.count(Route::Chat) > 0, c.sent);
        EXPECT_EQ(controlText(), u"Привет, мир");
        EXPECT_TRUE(userClipboardIsBack());
        const auto played = cues.cues();
        // Has to be fatal: it guarantees that back() has an element to read and that the last cue
        // belongs to this row.
        ASSERT_GT(played.size(), cuesBefore);
        EXPECT_EQ(played.back(), CueFailure);
        // Only the tail from cuesBefore on is searched, so a failed row must not have announced a
        // paste at any point, not merely at its end.
        EXPECT_EQ(std::count(played.begin() + static_cast<std::ptrdiff_t>(cuesBefore), played.end(),
                             CueResultPasted),
                  0);
        EXPECT_FALSE(prompts->isBusy());
    }
}

TEST_F(TextActionsTest, SecondPromptWhileOneRunsIsTurnedAway)
{
    // The delay holds the first request open. Waiting until the service has counted it makes the
    // overlap certain before the second prompt starts.
    service.setDelayMs(Route::Chat, 400);
    Recorder<PromptProcessingResult> first;
    Recorder<PromptProcessingResult> second;
    runPrompt(prompt, first);
    ASSERT_TRUE(test::waitUntil([&] { return service.count(Route::Chat) == 1; }));
    runPrompt(prompt, second);
    EXPECT_EQ(second.wait().errorMessage, "Processing already in progress");
    // A refused action reports neither "started" nor "finished", so those two cannot be mistaken
    // for signs of the action that is really running.
    EXPECT_EQ(second.events(), std::vector<std::string>{"result"});
    EXPECT_EQ(first.wait().status, 0);
    // Still one request after both actions have ended, so the refused prompt never reached the
    // service.
    EXPECT_EQ(service.count(Route::Chat), 1);
}

TEST_F(TextActionsTest, PromptOnDictatedTextPastesOverTheSelection)
{
    Recorder<PromptProcessingResult> empty;
    // Called directly from the test thread, without the worker. Input given this way needs no
    // capture of the selection, and neither run reports "started"; even the empty input ends with
    // "finished" and then its error.
    prompts->processPromptWithInput(prompt, "", empty.callbacks<PromptProcessingCallbacks>());
    EXPECT_EQ(empty.wait().errorMessage, "No valid speech input");
    EXPECT_EQ(empty.events(), (std::vector<std::string>{"finished", "result"}));

    Recorder<PromptProcessingResult> recorder;
    prompts->processPromptWithInput(prompt, "надиктовано",
                                    recorder.callbacks<PromptProcessingCallbacks>());
    const PromptProcessingResult result = recorder.wait();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.sourceText, L"надиктовано");
    EXPECT_EQ(lastChatContent(), "Скажи вежливо: надиктовано");
    // The dictated text is the source, yet the selection is still the target: "Привет" is replaced
    // and ", мир" stays. "Answer: " is what the test service puts before the content when no other
    // answer is set.
    EXPECT_EQ(controlText(), u"Answer: Скажи вежливо: надиктовано, мир");
    EXPECT_TRUE(userClipboardIsBack());
    EXPECT_EQ(recorder.events(), (std::vector<std::string>{"finished", "result"}));
}

TEST_F(TextActionsTest, TranslationIsPastedAndTheClipboardComesBack)
{
    Recorder<TranslationManagerResult> recorder;
    runTranslation(recorder);
    const TranslationManagerResult result = recorder.wait();
    EXPECT_EQ(result.status, TranslationManagerResult::Pasted) << result.errorMessage;
    EXPECT_EQ(result.sourceText, L"Привет");
    // The test service answers with the target language in brackets before the text, so the prefix
    // shows that the pasted text came from the reply.
    EXPECT_EQ(result.translatedText, L"[EN] Привет");
    EXPECT_EQ(result.targetLanguage, "EN");
    EXPECT_EQ(controlText(), u"[EN] Привет, мир");
    EXPECT_TRUE(userClipboardIsBack());
    EXPECT_EQ(cues.cues(), (std::vector<int>{CueRequestSent, CueResultPasted}));
    EXPECT_EQ(recorder.events(), (std::vector<std::string>{"started", "finished", "result"}));
    EXPECT_FALSE(translation->isBusy());
}

TEST_F(TextActionsTest, TranslationFailuresEndWithTheirNoticeAndLoseNothing)
{
    struct Case
    {
        const char* name;
        std::u16string text;
        std::size_t start, end;
        std::function<void()> arrange;
        std::string message; // empty: any "Network error: " message
        bool sent;
    };
    // One character over the limit. The letter takes two bytes in UTF-8, so the 5001 in the
    // expected message also shows that characters are counted and not bytes.
    const std::u16string tooLong(5001, u'я');
    // The blank row selects 1..5 of its text, that is space, CR, LF and tab. The copy succeeds
    // there, so the failure differs from that of the empty selection, where nothing is copied at
    // all.
    const std::vector<Case> cases = {
        {"empty selection", u"Привет, мир", 3, 3, {}, "Failed to copy selected text", false},
        {"network error", u"Привет, мир", 0, 6,
         [&] { service.queueReply(Route::Translate, TestService::Reply::dropConnection()); }, "",
         true},
        {"error answer", u"Привет, мир", 0, 6,
         [&] {
             service.queueReply(Route::Translate,
                                TestService::Reply::json(500, R"({"message":"Quota"})"));
         },
         "API error (500): Quota", true},
        {"blank selection", u"a \r\n\t b", 1, 5, {}, "Empty text provided for translation", false},
        {"too long",
         tooLong,
         0,
         tooLong.size(),
         {},
         "Text too long (5001 chars, max: 5000)",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        select(c.text, c.start, c.end);
        editor->copyUserClipboard();
        service.clearRequests();
        // Rows that need no special reply leave this empty, and calling an empty std::function
        // would throw.
        if (c.arrange)
            c.arrange();
        const auto cuesBefore = cues.cues().size();
        Recorder<TranslationManagerResult> recorder;
        runTranslation(recorder);
        const TranslationManagerResult result = recorder.wait();
        EXPECT_EQ(result.status, TranslationManagerResult::Failed);
        if (c.message.empty()) {
            EXPECT_TRUE(result.errorMessage.starts_with("Network error: ")) << result.errorMessage;
        } else {
            EXPECT_EQ(result.errorMessage, c.message);
        }
        // Asks only whether a request got out, not how many did.
        EXPECT_EQ(service.count(Route::Translate) > 0, c.sent);
        EXPECT_EQ(controlText(), c.text);
        EXPECT_TRUE(userClipboardIsBack());
        const auto played = cues.cues();
        ASSERT_GT(played.size(), cuesBefore);
        EXPECT_EQ(played.back(), CueFailure);
        EXPECT_FALSE(translation->isBusy());
    }
}

TEST_F(TextActionsTest, TranslationOfExactlyTheLimitIsSent)
{
    // Together with the 5001-character row above, this pins the limit as inclusive. Counted in
    // UTF-8 bytes, the text would be 10000 long and be refused.
    const std::u16string text(5000, u'я');
    select(text, 0, text.size());
    Recorder<TranslationManagerResult> recorder;
    runTranslation(recorder);
    EXPECT_EQ(recorder.wait().status, TranslationManagerResult::Pasted);
    EXPECT_EQ(controlText(), u"[EN] " + text);
}

TEST_F(TextActionsTest, TranslationLeftOnTheClipboardWhenThePasteCannotBeSent)
{
    service.setDelayMs(Route::Translate, 300);
    Recorder<TranslationManagerResult> recorder;
    runTranslation(recorder);
    // Input may be blocked only once the request has arrived. By then the selection has been
    // captured, so the block hits the paste alone.
    ASSERT_TRUE(test::waitUntil([&] { return service.count(Route::Translate) == 1; }));
    winsim::setSendInputBlocked(true);
    const TranslationManagerResult result = recorder.wait();
    // The block belongs to the simulated desktop, not to this test, so it is lifted before any
    // check and cannot spill into later tests.
    winsim::setSendInputBlocked(false);
    EXPECT_EQ(result.status, TranslationManagerResult::LeftOnClipboard);
    EXPECT_EQ(result.errorMessage, "Saved to clipboard");
    EXPECT_EQ(result.translatedText, L"[EN] Привет");
    // The one outcome here where the user's clipboard is not put back: restoring it would throw
    // away the translation, which did not reach the control.
    EXPECT_EQ(winsim::clipboardText(), std::optional<std::u16string>(u"[EN] Привет"));
    EXPECT_EQ(cues.cues().back(), CueResultOnClipboard);
}

TEST_F(TextActionsTest, CancelledTranslationRestoresTheClipboard)
{
    // Long enough for the refused second action and the cancellation to happen while the first
    // request is still open.
    service.setDelayMs(Route::Translate, 2000);
    Recorder<TranslationManagerResult> first;
    Recorder<TranslationManagerResult> second;
    runTranslation(first);
    ASSERT_TRUE(test::waitUntil([&] { return service.count(Route::Translate) == 1; }));
    runTranslation(second);
    // The refusal must leave the running translation alone; the checks on `first` below would show
    // a disturbed clipboard or a different error.
    EXPECT_EQ(second.wait().errorMessage, "Translation already in progress");
    registry.cancelAll(); // the tray's "Отменить запрос"
    const TranslationManagerResult result = first.wait();
    EXPECT_EQ(result.status, TranslationManagerResult::Failed);
    EXPECT_EQ(result.errorMessage, "Request cancelled");
    EXPECT_EQ(controlText(), u"Привет, мир");
    EXPECT_TRUE(userClipboardIsBack());
    EXPECT_EQ(cues.cues().back(), CueFailure);
}

} // namespace
} // namespace tolvin
