// The chat service and the translation client against the loopback test service: request
// bodies byte for byte, every reply shape, and cancellation through the registry.
#include "CloudFixture.h"

#include "cloud/DeepLClient.h"
#include "cloud/OpenAIService.h"

namespace tolvin::test {
namespace {

using Route = TestService::Route;
using Reply = TestService::Reply;

// One chat request's callbacks, in the order they came.
struct ChatRecord
{
    // Guards events and result, because the callbacks can run on another thread while the test
    // thread polls done().
    std::mutex mutex;
    std::vector<std::string> events;
    std::optional<ChatResult> result;

    // The lambdas hold a bare this, so the record has to stay alive until its result has come; the
    // tests wait for that before the record leaves scope. The result lambda takes the lock itself
    // and does not go through note(), which would lock the same non-recursive mutex again.
    ChatCallbacks callbacks()
    {
        return ChatCallbacks{[this] { note("started"); }, [this] { note("finished"); },
                             [this](ChatResult r) {
                                 std::lock_guard lock(mutex);
                                 events.push_back("result");
                                 result = std::move(r);
                             }};
    }
    void note(const char* what)
    {
        std::lock_guard lock(mutex);
        events.push_back(what);
    }
    bool done()
    {
        std::lock_guard lock(mutex);
        return result.has_value();
    }
    // Polls for up to 20 seconds. The tests read events without the lock afterwards, which relies
    // on the result being the last callback of a request.
    bool wait()
    {
        return waitUntil([this] { return done(); }, 20000);
    }
    // Gives an empty string both before the result and after an error, so a match with a non-empty
    // text also proves success.
    std::string answer()
    {
        std::lock_guard lock(mutex);
        const auto* text = result ? std::get_if<std::string>(&*result) : nullptr;
        return text ? *text : std::string();
    }
    // Code 0 stands for a success or for no result yet; the failures expected below have codes 2
    // to 4, so they cannot match it by accident.
    OpenAIError error()
    {
        std::lock_guard lock(mutex);
        const auto* e = result ? std::get_if<OpenAIError>(&*result) : nullptr;
        return e ? *e : OpenAIError{0, ""};
    }
};

class ChatTest : public CloudFixture
{
protected:
    ChatTest() : chat(&authed, &connectivity, cues.player(), service.baseUrlUtf8()) {}
    // The base resets the simulated desktop first. The token taken after that is the one whose
    // Authorization header the tests compare.
    void SetUp() override
    {
        CloudFixture::SetUp();
        auth.initialize();
    }
    // Declared before chat, so the player exists when chat is constructed with its pointer and is
    // destroyed only after chat.
    CueRecorder cues;
    OpenAIService chat;
};

TEST_F(ChatTest, RequestBodyAndHeadersByteForByte)
{
    ChatRecord record;
    // The line break and the tab at the end are part of the check: the chat service sends the
    // copied text untrimmed, while the translation client strips such edges.
    chat.sendPrompt(L"Привет \"мир\"\n\t", "gpt-4o-mini", "Исправь: {{copied_text}}",
                    record.callbacks());
    ASSERT_TRUE(record.wait());
    EXPECT_EQ(record.answer(), "Answer: Исправь: Привет \"мир\"\n\t");
    const auto sent = service.requests(Route::Chat);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].path, "/openai/v1/chat/completions");
    // The backslashes in the raw literals are real characters, the JSON escapes for the quotes,
    // the line break and the tab. Comparing bytes also fixes the key order, the lack of spaces and
    // Cyrillic going out as plain UTF-8.
    EXPECT_EQ(sent[0].body, QByteArray(R"({"model":"gpt-4o-mini","messages":[{"role":"user",)"
                                       R"("content":"Исправь: Привет \"мир\"\n\t"}]})"));
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].header("User-Agent"), "Tolvin/1.0");
    EXPECT_EQ(sent[0].header("Authorization"),
              QByteArray::fromStdString("Bearer " + *auth.accessToken()));
    EXPECT_EQ(record.events, (std::vector<std::string>{"started", "finished", "result"}));
    EXPECT_EQ(cues.cues(), std::vector<int>{2}); // the success cue is the caller's
}

TEST_F(ChatTest, TemplateFilling)
{
    EXPECT_EQ(OpenAIService::fillTemplate("{{copied_text}} и {{copied_text}}", "x"), "x и x");
    // The inserted text is not searched again: copied text that itself contains the placeholder
    // appears as it is. Filling from the start after each replacement would never end here.
    EXPECT_EQ(OpenAIService::fillTemplate("A {{copied_text}} B", "{{copied_text}}"),
              "A {{copied_text}} B");
    EXPECT_EQ(OpenAIService::fillTemplate("Без текста", "x"), "Без текста");
    EXPECT_EQ(OpenAIService::buildChatRequest("p", ""),
              R"({"model":"","messages":[{"role":"user","content":"p"}]})");
}

TEST_F(ChatTest, EveryReplyShape)
{
    // Code 3 is a 200 whose body gives no usable answer, code 4 any other status in the table,
    // code 2 a connection without a reply. For code 4 the message is error.message, else error
    // itself if it is a string, else "HTTP" and the status.
    const struct
    {
        const char* name;
        Reply reply;
        int code; // 0: success
        // The whole answer for a success, but only the beginning of the message for a failure, so
        // "Network error: " matches whatever detail follows it.
        std::string text;
    } cases[] = {
        {"answer", Reply::json(200, R"({"choices":[{"message":{"content":"ok"}}]})"), 0, "ok"},
        {"empty content", Reply::json(200, R"({"choices":[{"message":{"content":""}}]})"), 3,
         "Invalid response from OpenAI API"},
        {"content not a string", Reply::json(200, R"({"choices":[{"message":{"content":7}}]})"), 3,
         "Invalid response from OpenAI API"},
        {"no choices", Reply::json(200, R"({"choices":[]})"), 3,
         "Invalid response from OpenAI API"},
        {"broken JSON", Reply::brokenJson(200), 3, "Invalid response from OpenAI API"},
        {"201 counts as failure", Reply::json(201, R"({"choices":[{"message":{"content":"ok"}}]})"),
         4, "HTTP 201"},
        {"error object", Reply::json(429, R"({"error":{"message":"Slow down"}})"), 4, "Slow down"},
        {"error text", Reply::json(500, R"({"error":"Upstream failed"})"), 4, "Upstream failed"},
        {"error object without message", Reply::json(502, R"({"error":{"code":1}})"), 4,
         "HTTP 502"},
        {"plain text", Reply::json(429, "Too many"), 4, "HTTP 429"},
        {"dropped connection", Reply::dropConnection(), 2, "Network error: "},
    };
    for (const auto& c : cases) {
        // One reply is queued for one request, and its result is awaited before the next round,
        // since a new request would cancel one that is still running.
        service.queueReply(Route::Chat, c.reply);
        ChatRecord record;
        chat.sendPrompt(L"text", "m", "{{copied_text}}", record.callbacks());
        ASSERT_TRUE(record.wait()) << c.name;
        if (c.code == 0) {
            EXPECT_EQ(record.answer(), c.text) << c.name;
        } else {
            EXPECT_EQ(record.error().code, c.code) << c.name;
            EXPECT_EQ(record.error().message.substr(0, c.text.size()), c.text) << c.name;
            // A failure ends in the same order as a success: "finished" comes before the result is
            // handed over.
            EXPECT_EQ(record.events, (std::vector<std::string>{"started", "finished", "result"}))
                << c.name;
        }
    }
    // Cue 2 for each request, cue 3 for each failure.
    const auto played = cues.cues();
    // The table has 11 rows, of which 10 fail, giving 11 cues of number 2 and 10 of number 3. A
    // new row changes the first number, and a new failing row changes both.
    EXPECT_EQ(std::count(played.begin(), played.end(), 2), 11);
    EXPECT_EQ(std::count(played.begin(), played.end(), 3), 10);
}

TEST_F(ChatTest, ANewRequestCancelsTheRunningOneAndShutDownCancelsAll)
{
    service.setDelayMs(Route::Chat, 10000);
    ChatRecord first;
    chat.sendPrompt(L"one", "m", "{{copied_text}}", first.callbacks());
    // The first request must have reached the service before the delay is taken away; otherwise it
    // could be answered at once and there would be nothing left to cancel.
    ASSERT_TRUE(waitUntil([&] { return service.count(Route::Chat) == 1; }));
    service.setDelayMs(Route::Chat, 0);
    ChatRecord second;
    chat.sendPrompt(L"two", "m", "{{copied_text}}", second.callbacks());
    // The wait allows 20 seconds and the delay is 10, so it is the code and message below, not the
    // timing, that prove the cancellation.
    ASSERT_TRUE(first.wait());
    ASSERT_TRUE(second.wait());
    EXPECT_EQ(first.error().code, 2);
    EXPECT_EQ(first.error().message, "Request cancelled");
    EXPECT_EQ(second.answer(), "Answer: two");

    service.setDelayMs(Route::Chat, 10000);
    ChatRecord third;
    chat.sendPrompt(L"three", "m", "{{copied_text}}", third.callbacks());
    // The count includes the two earlier requests, so 3 means the third is now held by the
    // service.
    ASSERT_TRUE(waitUntil([&] { return service.count(Route::Chat) == 3; }));
    registry.cancelAll();
    ASSERT_TRUE(third.wait());
    EXPECT_EQ(third.error().code, 2);
    EXPECT_EQ(third.error().message, "Request cancelled");
    // Polled, because the result callback may come before the request has left the registry.
    EXPECT_TRUE(waitUntil([&] { return !registry.hasActiveRequests(); }));
}

// ---- translation ---------------------------------------------------------------------------

class TranslationTest : public CloudFixture
{
protected:
    TranslationTest() : deepl(&authed, &connectivity, service.baseUrlUtf8()) {}
    void SetUp() override
    {
        CloudFixture::SetUp();
        auth.initialize();
    }
    // Makes the callback interface blocking by waiting for one outcome. The code -99 marks that
    // none came in time and equals no code the tests expect, so a timeout cannot pass for a real
    // error.
    TranslationOutcome translate(std::wstring_view text)
    {
        Collector<TranslationOutcome> outcomes;
        deepl.translateText(text, [&](TranslationOutcome o) { outcomes.add(std::move(o)); });
        EXPECT_TRUE(outcomes.waitFor(1));
        return outcomes.size() ? outcomes.values()[0] : TranslationOutcome(DeepLError{-99, ""});
    }
    // Code 0 means the outcome was a translation. Inside these tests this member hides the fixture
    // header's free errorOf, which takes an HttpResult.
    static DeepLError errorOf(const TranslationOutcome& o)
    {
        const auto* e = std::get_if<DeepLError>(&o);
        return e ? *e : DeepLError{0, "no error", 0};
    }
    DeepLClient deepl;
};

TEST_F(TranslationTest, SourceLanguageByMajorityOfScripts)
{
    const struct
    {
        const wchar_t* text;
        std::optional<std::string> source;
    } cases[] = {
        {L"привет hello", "RU"}, // six Cyrillic letters against five Latin
        {L"абв abc", "EN"},      // a tie is English
        {L"12345 !?", std::nullopt},
        {L"é", "EN"}, // Latin with a diacritic counts
        {L"Ёё", "RU"},
        {L"\t\n  ", std::nullopt},
        {L"αβγ", std::nullopt}, // other scripts do not count
    };
    // Without a Cyrillic or Latin letter there is no majority and no source: digits, blanks and
    // Greek all end there, while "абв abc" with three against three does have one.
    for (const auto& c : cases)
        EXPECT_EQ(DeepLClient::detectSourceLanguage(c.text), c.source);
    // English goes to Russian, and the other sources tried here go to English, including "DE",
    // which detection does not return for any text above.
    EXPECT_EQ(DeepLClient::targetLanguageFor("EN"), "RU");
    EXPECT_EQ(DeepLClient::targetLanguageFor("RU"), "EN");
    EXPECT_EQ(DeepLClient::targetLanguageFor("DE"), "EN");
}

TEST_F(TranslationTest, RequestBodyAndHeadersByteForByte)
{
    // Blanks are stripped at both ends, but the tab inside stays. Six Cyrillic letters against the
    // five of "world" make the source RU and therefore the target EN.
    const TranslationOutcome outcome = translate(L"\r\n\t Привет,\tworld \"1\"\n \t");
    const auto* result = std::get_if<TranslationResult>(&outcome);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->translatedText, L"[EN] Привет,\tworld \"1\"");
    EXPECT_EQ(result->detectedSourceLanguage, "RU");
    EXPECT_EQ(result->targetLanguage, "EN");
    const auto sent = service.requests(Route::Translate);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(
        sent[0].body,
        QByteArray(R"({"text":["Привет,\tworld \"1\""],"source_lang":"RU","target_lang":"EN"})"));
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].header("User-Agent"), "Tolvin/1.0");
    EXPECT_TRUE(sent[0].header("Authorization").startsWith("Bearer "));
}

TEST_F(TranslationTest, TextWithoutLettersFailsAtOnceWithoutARequest)
{
    // A plain vector without a lock is enough because the callback runs before translateText
    // returns; a later callback would leave the list empty at the comparison. Blank text gives 4,
    // text without countable letters gives 5.
    std::vector<int> codes;
    for (const wchar_t* text : {L" \t\r\n", L"12345"})
        deepl.translateText(text, [&](TranslationOutcome o) { codes.push_back(errorOf(o).code); });
    EXPECT_EQ(codes, (std::vector<int>{4, 5})); // synchronously, on this thread
    EXPECT_EQ(service.count(Route::Translate), 0);
}

TEST_F(TranslationTest, EveryReplyShape)
{
    // Both message and formatted are compared as prefixes. The status is kept only for code 3,
    // where formatting puts it in front, as in "API error (500): oops" becoming "API error (500):
    // HTTP 500" for a body that is not JSON; the other codes have status 0 and show the bare
    // message.
    const struct
    {
        const char* name;
        Reply reply;
        int code;
        std::string message;
        int status;
        std::string formatted;
    } cases[] = {
        {"no detected language", Reply::json(200, R"({"translations":[{"text":"привет"}]})"), 0, "",
         0, ""},
        {"empty text", Reply::json(200, R"({"translations":[{"text":""}]})"), 1,
         "Invalid response from DeepL API", 0, "Invalid response from DeepL API"},
        {"no translations", Reply::json(200, R"({"translations":[]})"), 1,
         "Invalid response from DeepL API", 0, "Invalid response from DeepL API"},
        {"broken JSON", Reply::brokenJson(200), 1, "Invalid response from DeepL API", 0,
         "Invalid response from DeepL API"},
        {"500 with message", Reply::json(500, R"({"message":"Quota exceeded"})"), 3,
         "Quota exceeded", 500, "API error (500): Quota exceeded"},
        {"500 plain text", Reply::json(500, "oops"), 3, "HTTP 500", 500,
         "API error (500): HTTP 500"},
        {"201 counts as failure", Reply::json(201, R"({"translations":[{"text":"привет"}]})"), 3,
         "HTTP 201", 201, "API error (201): HTTP 201"},
        {"dropped connection", Reply::dropConnection(), 2, "Network error: ", 0, "Network error: "},
    };
    for (const auto& c : cases) {
        service.queueReply(Route::Translate, c.reply);
        const TranslationOutcome outcome = translate(L"hello");
        if (c.code == 0) {
            const auto* result = std::get_if<TranslationResult>(&outcome);
            ASSERT_TRUE(result) << c.name;
            EXPECT_EQ(result->translatedText, L"привет");
            // The reply names no source language, so EN comes from the client's own detection on
            // "hello".
            EXPECT_EQ(result->detectedSourceLanguage, "EN");
            EXPECT_EQ(result->targetLanguage, "RU");
            continue;
        }
        const DeepLError error = errorOf(outcome);
        EXPECT_EQ(error.code, c.code) << c.name;
        EXPECT_EQ(error.message.substr(0, c.message.size()), c.message) << c.name;
        EXPECT_EQ(error.httpStatus, c.status) << c.name;
        EXPECT_EQ(DeepLClient::formatApiError(error).substr(0, c.formatted.size()), c.formatted)
            << c.name;
    }
}

TEST_F(TranslationTest, ANewRequestCancelsTheRunningOneAndShutDownCancelsAll)
{
    service.setDelayMs(Route::Translate, 10000);
    Collector<TranslationOutcome> first;
    deepl.translateText(L"one", [&](TranslationOutcome o) { first.add(std::move(o)); });
    ASSERT_TRUE(waitUntil([&] { return service.count(Route::Translate) == 1; }));
    service.setDelayMs(Route::Translate, 0);
    // Blocks until the second translation is answered. Starting it is what cancels the first,
    // whose reply is still held back.
    const TranslationOutcome second = translate(L"two");
    ASSERT_TRUE(first.waitFor(1));
    EXPECT_EQ(errorOf(first.values()[0]).code, 2);
    EXPECT_EQ(errorOf(first.values()[0]).message, "Request cancelled");
    ASSERT_TRUE(std::holds_alternative<TranslationResult>(second));

    service.setDelayMs(Route::Translate, 10000);
    Collector<TranslationOutcome> third;
    deepl.translateText(L"three", [&](TranslationOutcome o) { third.add(std::move(o)); });
    ASSERT_TRUE(waitUntil([&] { return service.count(Route::Translate) == 3; }));
    // Cancels through the shared registry, as the fixture's TearDown does, and the waiting caller
    // still gets its callback.
    registry.cancelAll();
    ASSERT_TRUE(third.waitFor(1));
    EXPECT_EQ(errorOf(third.values()[0]).message, "Request cancelled");
}

} // namespace
} // namespace tolvin::test
