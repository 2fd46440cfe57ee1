// The HTTP layer against the loopback test service: blocking requests, their outcomes and
// headers, time-outs and cancellation, the request registry and the asynchronous form.
#include "CloudFixture.h"
#include "cloud/JsonBody.h"

#include <QElapsedTimer>

#include <thread>

namespace tolvin::test {
namespace {

using Route = TestService::Route;
using Reply = TestService::Reply;

TEST(HttpTimeout, ReadsTheEnvironmentAtEveryCall)
{
    const struct
    {
        std::optional<QByteArray> value;
        int seconds;
    } cases[] = {{std::nullopt, 60}, {"", 60}, {"0", 60}, {"-5", 60},
                 {"word", 60},       {"5", 5}, {"1", 1},  {"12abc", 12}};
    for (const auto& c : cases) {
        ScopedEnv env("CI_HTTP_TIMEOUT_SECONDS", c.value);
        EXPECT_EQ(HttpClient::httpTimeoutSeconds(), c.seconds)
            << c.value.value_or("(unset)").data();
    }
    EXPECT_EQ(HttpClient::waitDeadlineMs(60), 65000);
    EXPECT_EQ(HttpClient::waitDeadlineMs(5), 10000);
}

TEST(JsonBody, ReadersTakeOneMemberOfTheRightType)
{
    const std::string body = R"({"n":3600.9,"t":"3600","b":true,"o":{"x":[1, 2]},"neg":-7})";
    EXPECT_EQ(readJsonInt(body, "n"), 3600);
    EXPECT_EQ(readJsonInt(body, "neg"), -7);
    EXPECT_EQ(readJsonInt(body, "t"), std::nullopt);
    EXPECT_EQ(readJsonString(body, "t"), "3600");
    EXPECT_EQ(readJsonBool(body, "b"), true);
    EXPECT_EQ(readJsonBool(body, "n"), std::nullopt);
    EXPECT_EQ(readJsonObject(body, "o"), R"({"x":[1,2]})");
    EXPECT_EQ(readJsonObject(body, "missing"), std::nullopt);
    EXPECT_EQ(readJsonString("not json", "t"), std::nullopt);
    EXPECT_EQ(readJsonString("[\"t\"]", "t"), std::nullopt);
    EXPECT_EQ(readJsonInt("{}", "n"), std::nullopt);
    EXPECT_EQ(readJsonInt(R"({"n":null})", "n"), std::nullopt);
}

TEST(RequestManager, RegistersOnePerKindAndCancels)
{
    RequestManager registry;
    int changes = 0;
    registry.setChangedCallback([&] { ++changes; });
    auto first = std::make_shared<CancellationToken>();
    auto second = std::make_shared<CancellationToken>();
    auto other = std::make_shared<CancellationToken>();
    EXPECT_EQ(registry.registerRequest("deepl", first), "deepl_1");
    EXPECT_EQ(registry.registerRequest("openai", other), "openai_2");
    EXPECT_EQ(registry.registerRequest("deepl", second), "deepl_3");
    EXPECT_TRUE(first->isCancelled());
    EXPECT_FALSE(second->isCancelled());
    EXPECT_EQ(changes, 3);

    registry.completeRequest("nothing");
    EXPECT_EQ(changes, 3);
    registry.completeRequest("openai");
    EXPECT_EQ(changes, 4);
    EXPECT_FALSE(other->isCancelled());
    EXPECT_TRUE(registry.hasActiveRequests());

    auto third = std::make_shared<CancellationToken>();
    registry.registerRequest("openai", third);
    changes = 0;
    registry.cancelAll();
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(second->isCancelled());
    EXPECT_TRUE(third->isCancelled());
    EXPECT_FALSE(registry.hasActiveRequests());
    registry.cancelAll();
    EXPECT_EQ(changes, 1); // nothing registered: no callback

    registry.setChangedCallback({});
    registry.registerRequest("deepl", std::make_shared<CancellationToken>());
    EXPECT_EQ(changes, 1);
}

using HttpClientTest = CloudFixture;

TEST_F(HttpClientTest, SendsUserAgentAndContentTypeOnlyWhereDue)
{
    const struct
    {
        const char* name;
        std::string body;
        HttpHeaders headers;
        QByteArray contentType; // empty: none sent
    } cases[] = {
        {"json body", R"({"a":1})", {}, "application/json"},
        {"empty body", "", {}, ""},
        {"own type", "a=1", {{"Content-Type", "text/plain"}}, "text/plain"},
        // Another spelling is not "Content-Type": the JSON type is set (and Qt, whose header
        // names ignore case, sends that one).
        {"other case", "x", {{"content-type", "text/x"}}, "application/json"},
    };
    for (const auto& c : cases) {
        service.clearRequests();
        const HttpResult result = http.post(url("/nowhere"), c.body, c.headers);
        EXPECT_EQ(responseOf(result).statusCode, 404) << c.name;
        const auto sent = service.requests();
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(sent[0].header("User-Agent"), "Tolvin/1.0") << c.name;
        EXPECT_EQ(sent[0].header("Content-Type"), c.contentType) << c.name;
        EXPECT_EQ(sent[0].body, QByteArray::fromStdString(c.body)) << c.name;
    }
}

TEST_F(HttpClientTest, AnswersAndFailuresBecomeOneValueEach)
{
    Reply error = Reply::json(500, R"({"message":"down"})");
    error.headers = {{"X-Twice", "first"}, {"X-Once", "only"}};
    service.queueReply(Route::Translate, error);
    const HttpResult answered = http.post(url("/deepl/v2/translate"), "{}", {});
    EXPECT_EQ(responseOf(answered).statusCode, 500);
    EXPECT_EQ(responseOf(answered).body, R"({"message":"down"})");
    EXPECT_EQ(responseOf(answered).headers.at("X-Once"), "only");
    EXPECT_EQ(responseOf(answered).headers.at("Content-Type"), "application/json");

    EXPECT_EQ(responseOf(http.get(url("/missing"), {})).statusCode, 404);

    service.queueReply(Route::Translate, Reply::dropConnection());
    const NetworkError dropped = errorOf(http.post(url("/deepl/v2/translate"), "{}", {}));
    EXPECT_GT(dropped.code, 0);
    EXPECT_EQ(dropped.message.rfind("Network error: ", 0), 0u) << dropped.message;

    const int before = service.totalCount();
    const NetworkError put = errorOf(http.request("PUT", url("/x"), "{}", {}, 5));
    EXPECT_EQ(put.code, -1);
    EXPECT_EQ(put.message, "Unsupported HTTP method: PUT");
    CancellationToken token;
    token.cancel();
    const NetworkError early = errorOf(http.post(url("/x"), "{}", {}, &token));
    EXPECT_EQ(early.code, -2);
    EXPECT_EQ(early.message, "Request cancelled");
    EXPECT_EQ(service.totalCount(), before); // neither went out

    // A port nobody listens on.
    const NetworkError refused = errorOf(http.get("http://127.0.0.1:1/", {}));
    EXPECT_EQ(refused.code, 1); // QNetworkReply::ConnectionRefusedError
}

TEST_F(HttpClientTest, RepeatedHeaderKeepsTheFirstValue)
{
    Reply twice = Reply::json(200, "{}");
    twice.headers = {{"X-Twice", "first"}, {"X-Twice", "second"}};
    service.queueReply(Route::Chat, twice);
    const HttpResponse response =
        responseOf(http.post(url("/openai/v1/chat/completions"), "{}", {}));
    ASSERT_EQ(response.statusCode, 200);
    // Qt joins repeated fields into one value; the map holds one entry per name.
    EXPECT_EQ(response.headers.count("X-Twice"), 1u);
    EXPECT_EQ(response.headers.at("X-Twice").rfind("first", 0), 0u);
}

TEST_F(HttpClientTest, TransferTimeOutComesFromTheEnvironment)
{
    ScopedEnv env("CI_HTTP_TIMEOUT_SECONDS", QByteArray("1"));
    service.setDelayMs(Route::Chat, 8000);
    QElapsedTimer clock;
    clock.start();
    const NetworkError error = errorOf(http.post(url("/openai/v1/chat/completions"), "{}", {}));
    EXPECT_EQ(error.code, 5); // QNetworkReply::OperationCanceledError: the transfer time-out
    EXPECT_GE(clock.elapsed(), 900);
    EXPECT_LT(clock.elapsed(), 6000); // well before the wait deadline of 6 s and the answer
}

TEST_F(HttpClientTest, CancellingWhileWaitingEndsTheRequest)
{
    service.setDelayMs(Route::Chat, 10000);
    CancellationToken token;
    std::thread canceller([&] {
        waitUntil([&] { return service.count(Route::Chat) == 1; });
        token.cancel();
    });
    QElapsedTimer clock;
    clock.start();
    const NetworkError error =
        errorOf(http.post(url("/openai/v1/chat/completions"), "{}", {}, &token));
    canceller.join();
    EXPECT_EQ(error.code, -2);
    EXPECT_LT(clock.elapsed(), 8000);
}

TEST_F(HttpClientTest, EveryAsynchronousRequestEndsInOneCallback)
{
    std::vector<bool> busy;
    std::mutex busyMutex;
    registry.setChangedCallback([&] {
        std::lock_guard lock(busyMutex);
        busy.push_back(registry.hasActiveRequests());
    });
    Collector<HttpResult> outcomes;
    service.setDelayMs(Route::Chat, 5000);
    http.postAsync(
        url("/openai/v1/chat/completions"), "{}", {},
        [&](HttpResult r) { outcomes.add(std::move(r)); }, "openai");
    ASSERT_TRUE(waitUntil([&] { return service.count(Route::Chat) == 1; }));
    service.setDelayMs(Route::Chat, 0);
    // A second request of the kind cancels the first.
    http.postAsync(
        url("/openai/v1/chat/completions"), "{}", {},
        [&](HttpResult r) { outcomes.add(std::move(r)); }, "openai");
    ASSERT_TRUE(outcomes.waitFor(2));
    ASSERT_TRUE(waitUntil([&] { return !registry.hasActiveRequests(); }));
    const auto results = outcomes.values();
    int cancelledCount = 0;
    int answered = 0;
    for (const auto& r : results) {
        cancelledCount += errorOf(r).code == -2 ? 1 : 0;
        answered += responseOf(r).statusCode == 401 ? 1 : 0; // no bearer on the plain client
    }
    EXPECT_EQ(cancelledCount, 1);
    EXPECT_EQ(answered, 1);

    // Shut-down cancels everything that runs.
    service.setDelayMs(Route::Chat, 10000);
    service.setDelayMs(Route::Translate, 10000);
    http.postAsync(
        url("/openai/v1/chat/completions"), "{}", {},
        [&](HttpResult r) { outcomes.add(std::move(r)); }, "openai");
    http.postAsync(
        url("/deepl/v2/translate"), "{}", {}, [&](HttpResult r) { outcomes.add(std::move(r)); },
        "deepl");
    ASSERT_TRUE(waitUntil([&] { return service.totalCount() == 4; }));
    registry.cancelAll();
    ASSERT_TRUE(outcomes.waitFor(4, 5000));
    const auto all = outcomes.values();
    EXPECT_EQ(errorOf(all[2]).code, -2);
    EXPECT_EQ(errorOf(all[3]).code, -2);
    EXPECT_FALSE(registry.hasActiveRequests());
    std::lock_guard lock(busyMutex);
    EXPECT_FALSE(busy.back());
}

TEST_F(HttpClientTest, ARequestThatThrowsStillEndsInACallbackAndClearsTheRegistry)
{
    // The device-id provider is outside code; here it throws inside the authenticated request.
    DeviceAuthManager throwing([]() -> std::string { throw std::runtime_error("no identity"); },
                               storage, &http, service.baseUrlUtf8());
    AuthenticatedHttpClient client(&throwing, &http, &registry);
    Collector<HttpResult> outcomes;
    client.postAsync(
        url("/deepl/v2/translate"), "{}", {}, [&](HttpResult r) { outcomes.add(std::move(r)); },
        "deepl");
    ASSERT_TRUE(outcomes.waitFor(1));
    const NetworkError error = errorOf(outcomes.values()[0]);
    EXPECT_EQ(error.code, -1);
    EXPECT_EQ(error.message, "Request failed: no identity");
    EXPECT_TRUE(waitUntil([&] { return !registry.hasActiveRequests(); }));
    EXPECT_EQ(outcomes.size(), 1u);
}

} // namespace
} // namespace tolvin::test

namespace tolvin::test {
namespace {

// The composition root passes false for a service on "localhost" (app::isRemoteApiBaseUrl):
// its self-signed certificate is then accepted, while a verifying client refuses it.
TEST(HttpClientTls, PeerCheckIsOffOnlyWhenAsked)
{
    TestService tls(TestService::Transport::Https);
    ASSERT_NE(tls.port(), 0) << "the openssl tool made no certificate";
    const std::string base = tls.baseUrlUtf8();
    ASSERT_EQ(base.rfind("https://localhost:", 0), 0u);

    const HttpClient local(nullptr, false);
    EXPECT_EQ(responseOf(local.get(base + "/missing", {})).statusCode, 404);

    const HttpClient verifying(nullptr, true);
    const NetworkError refused = errorOf(verifying.get(base + "/missing", {}));
    EXPECT_EQ(refused.code, 6) << refused.message; // QNetworkReply::SslHandshakeFailedError
}

} // namespace
} // namespace tolvin::test

namespace tolvin::test {
namespace {

// A transfer that keeps moving never hits the transfer time-out; the wait ends at its deadline,
// the time-out plus 5 s, and the reply is aborted. Its status had already arrived, so the
// outcome is that answer with the part of the body received (callers find it unreadable).
TEST_F(HttpClientTest, WaitEndsAtTheDeadlineWhenTheTransferNeverStalls)
{
    ScopedEnv env("CI_HTTP_TIMEOUT_SECONDS", QByteArray("1"));
    Reply slow = Reply::json(200, std::string(200, 'x'));
    slow.trickleMs = 200; // 40 s for the whole body
    service.queueReply(Route::Chat, slow);
    QElapsedTimer clock;
    clock.start();
    const HttpResponse cut = responseOf(http.post(url("/openai/v1/chat/completions"), "{}", {}));
    EXPECT_EQ(cut.statusCode, 200);
    EXPECT_LT(cut.body.size(), 200u);
    EXPECT_GE(clock.elapsed(), 5900);
    EXPECT_LT(clock.elapsed(), 20000);
}

} // namespace
} // namespace tolvin::test

namespace tolvin::test {
namespace {

// A redirect to another origin is not followed: neither the bearer header nor a body holding
// a refresh token reaches the other server; the 3xx is the answer. One to the same origin is.
TEST_F(HttpClientTest, RedirectsAreFollowedOnlyWithinTheOrigin)
{
    TestService elsewhere;
    for (const int status : {301, 302, 307, 308}) {
        SCOPED_TRACE(status);
        Reply redirect = Reply::json(status, "{}");
        redirect.headers.append({"Location", elsewhere.baseUrl().toUtf8() +
                                                 "/api/auth/device/refresh"});
        service.queueReply(Route::TokenRefresh, redirect);
        const HttpResult result =
            http.post(url("/api/auth/device/refresh"), R"({"refresh_token":"secret"})",
                      {{"Authorization", "Bearer secret"}});
        EXPECT_EQ(responseOf(result).statusCode, status);
    }
    EXPECT_EQ(elsewhere.totalCount(), 0);

    Reply sameOrigin = Reply::json(307, "{}");
    sameOrigin.headers.append({"Location", service.baseUrl().toUtf8() + "/api/auth/device/token"});
    service.queueReply(Route::TokenRefresh, sameOrigin);
    const HttpResult followed =
        http.post(url("/api/auth/device/refresh"), R"({"device_id":"dev-1"})", {});
    EXPECT_EQ(responseOf(followed).statusCode, 200);
    EXPECT_EQ(service.count(Route::DeviceToken), 1);
}

// A body longer than the client takes ends the request as soon as it passes the limit, so an
// endless answer never fills the memory; one within the limit arrives whole.
TEST_F(HttpClientTest, BodiesAreTakenUpToALimit)
{
    http.setMaxResponseBytes(1 << 20);
    service.queueReply(Route::Chat, Reply::json(200, std::string(1 << 20, 'x')));
    EXPECT_EQ(responseOf(http.post(url("/openai/v1/chat/completions"), "{}", {})).body.size(),
              std::size_t(1) << 20);
    service.queueReply(Route::Chat, Reply::json(200, std::string(64 << 20, 'x')));
    const NetworkError error = errorOf(http.post(url("/openai/v1/chat/completions"), "{}", {}));
    EXPECT_EQ(error.code, -4);
    EXPECT_EQ(error.message.rfind("Response too large", 0), 0u) << error.message;
}

} // namespace
} // namespace tolvin::test
