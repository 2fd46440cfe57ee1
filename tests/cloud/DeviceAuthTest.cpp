// Device authentication against the loopback test service: first tokens, the sealed refresh
// token, renewal and the single retry of a 401.
#include "CloudFixture.h"

#include <QElapsedTimer>
#include <QSettings>

#include <thread>

#include <nlohmann/json.hpp>

namespace tolvin::test {
namespace {

using Route = TestService::Route;
using Reply = TestService::Reply;
using Clock = std::chrono::system_clock;
using json = nlohmann::json;

// Builds header.payload.signature in unpadded base64url, the form of a JWT. The last part is a
// fixed word, as these tests are only about the exp in the payload.
std::string jwtWith(const std::string& payload)
{
    const auto part = [](const std::string& text) {
        return QByteArray::fromStdString(text)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
            .toStdString();
    };
    return part(R"({"alg":"none"})") + "." + part(payload) + ".sig";
}

// Leaves a field out altogether when it is not given, so the parser's defaults can be tested; an
// empty refresh string means no refresh_token key.
std::string tokenAnswer(const std::string& access, std::optional<int> expiresIn = std::nullopt,
                        const std::string& refresh = "rt-1")
{
    json doc{{"access_token", access}};
    if (!refresh.empty())
        doc["refresh_token"] = refresh;
    if (expiresIn)
        doc["expires_in"] = *expiresIn;
    return doc.dump();
}

TEST(DeviceTokens, ParseAndJwtExpiry)
{
    DeviceTokens tokens;
    tokens.refreshToken = "kept";
    // An empty access token counts as a failed parse just like text that is not JSON, and neither
    // touches the refresh token already held.
    EXPECT_FALSE(parseTokenResponse(R"({"access_token":""})", tokens));
    EXPECT_FALSE(parseTokenResponse("not json", tokens));
    EXPECT_EQ(tokens.refreshToken, "kept");
    // A fractional lifetime is cut, not rounded: 120.7 gives 120.
    ASSERT_TRUE(parseTokenResponse(R"({"access_token":"a","expires_in":120.7})", tokens));
    EXPECT_EQ(tokens.accessToken, "a");
    EXPECT_EQ(tokens.refreshToken, "kept"); // none in the answer
    EXPECT_EQ(tokens.expiresIn, 120);
    ASSERT_TRUE(parseTokenResponse(R"({"access_token":"b","refresh_token":"new"})", tokens));
    // The same object held 120 from the answer before, so 3600 shows that a missing expires_in
    // sets the default and does not leave the old value.
    EXPECT_EQ(tokens.expiresIn, 3600);
    EXPECT_EQ(tokens.refreshToken, "new");

    EXPECT_EQ(decodeJwtExpiry(jwtWith(R"({"exp":1700000000})")),
              Clock::time_point(std::chrono::seconds(1700000000)));
    // Each input from here to the array fails at another step: exp as a string, no dot, two parts
    // in place of three, a payload that is not base64url, and a payload that is not an object.
    EXPECT_EQ(decodeJwtExpiry(jwtWith(R"({"exp":"1700000000"})")), std::nullopt);
    EXPECT_EQ(decodeJwtExpiry("no-dots"), std::nullopt);
    EXPECT_EQ(decodeJwtExpiry("one.dot"), std::nullopt);
    EXPECT_EQ(decodeJwtExpiry("a.!!!.c"), std::nullopt);
    EXPECT_EQ(decodeJwtExpiry(jwtWith("[1]")), std::nullopt);

    // Far from 1970 either way: the clock's range is kept, nothing wraps into the past.
    const auto farFuture = decodeJwtExpiry(jwtWith(R"({"exp":1e10})"));
    ASSERT_TRUE(farFuture.has_value());
    // With a clock of 64-bit nanoseconds 1e10 seconds would be 1e19 ticks, above the limit of
    // about 9.2e18. The exact end depends on the clock, so only 80 years ahead are asked for.
    EXPECT_GT(*farFuture, Clock::now() + std::chrono::hours(24 * 365 * 80));
    // Both values may be held at the same end of the clock's range, and the second taken off lets
    // the strict comparison pass when they are equal.
    EXPECT_GT(*decodeJwtExpiry(jwtWith(R"({"exp":1e300})")), *farFuture - std::chrono::seconds(1));
    EXPECT_EQ(decodeJwtExpiry(jwtWith(R"({"exp":-1e300})")), Clock::time_point());
}

using DeviceAuthTest = CloudFixture;

TEST_F(DeviceAuthTest, FirstTokenWith200Or201AndTheRefreshTokenSealedInTheStore)
{
    for (const int status : {200, 201}) {
        // The managers share one settings store, so clearing through auth makes the fresh manager
        // ask for a device token; a refresh token left from the round before would be renewed
        // instead.
        auth.clearStoredTokens();
        service.setDeviceTokenStatus(status);
        DeviceAuthManager fresh([this] { return deviceId; }, storage, &http, service.baseUrlUtf8());
        fresh.initialize();
        const auto held = fresh.heldTokens();
        ASSERT_TRUE(held) << status;
        EXPECT_EQ(service.deviceOfAccessToken(held->accessToken), deviceId);
        // The last request, because in the second round the list still holds the one from the
        // first.
        const auto sent = service.requests(Route::DeviceToken).back();
        EXPECT_EQ(sent.body, QByteArray::fromStdString(json{{"device_id", deviceId}}.dump()));
        EXPECT_EQ(sent.header("Content-Type"), "application/json");
        EXPECT_EQ(sent.header("User-Agent"), "Tolvin/1.0");

        QSettings settings;
        const QByteArray sealed =
            settings.value(QStringLiteral("deviceAuth/encryptedRefreshToken")).toByteArray();
        ASSERT_FALSE(sealed.isEmpty());
        EXPECT_FALSE(sealed.contains(QByteArray::fromStdString(held->refreshToken)));
        const qint64 expiry = settings.value(QStringLiteral("deviceAuth/tokenExpiry")).toLongLong();
        // The stored expiry is the full lifetime of 3600 seconds. The five-minute margin is not
        // taken off here: 300 seconds less would fall outside the tolerance of 60.
        EXPECT_NEAR(static_cast<double>(expiry),
                    static_cast<double>(QDateTime::currentSecsSinceEpoch() + 3600), 60.0);
        EXPECT_EQ(fresh.loadRefreshToken(), held->refreshToken);
    }
}

TEST_F(DeviceAuthTest, NextStartRenewsWithTheStoredTokenAndAnotherUsersBlobGivesNothing)
{
    auth.initialize();
    // Copied before the next manager runs, as its renewal may replace the token in the store.
    const std::string refresh = auth.heldTokens()->refreshToken;

    DeviceAuthManager nextRun([this] { return deviceId; }, storage, &http, service.baseUrlUtf8());
    nextRun.initialize();
    // The one device token request is that of auth; the second manager needed only the renewal.
    EXPECT_EQ(service.count(Route::TokenRefresh), 1);
    EXPECT_EQ(service.count(Route::DeviceToken), 1);
    EXPECT_EQ(service.requests(Route::TokenRefresh)[0].body,
              QByteArray::fromStdString(json{{"refresh_token", refresh}}.dump()));

    // The same settings read by another Windows user: the blob does not open, every key goes
    // and a new device token is asked for.
    winsim::setCurrentUser(u"another");
    DeviceAuthManager otherUser([this] { return deviceId; }, storage, &http, service.baseUrlUtf8());
    EXPECT_EQ(otherUser.loadRefreshToken(), "");
    QSettings settings;
    EXPECT_FALSE(settings.contains(QStringLiteral("deviceAuth/encryptedRefreshToken")));
    EXPECT_FALSE(settings.contains(QStringLiteral("deviceAuth/tokenExpiry")));
    otherUser.initialize();
    // The second device token request is the other user's, and the renewal count stays at 1
    // because there was no token left to renew with.
    EXPECT_EQ(service.count(Route::DeviceToken), 2);
    EXPECT_EQ(service.count(Route::TokenRefresh), 1);
}

TEST_F(DeviceAuthTest, PlainTokenOfAnEarlierVersionIsSealedAndRemoved)
{
    auth.initialize();
    const std::string refresh = auth.heldTokens()->refreshToken;
    // Removes the sealed copy, so the plain key written next is the only place the token can come
    // from.
    auth.clearStoredTokens();
    QSettings().setValue(QStringLiteral("deviceAuth/refreshToken"),
                         QString::fromStdString(refresh));
    DeviceAuthManager upgraded([this] { return deviceId; }, storage, &http, service.baseUrlUtf8());
    EXPECT_EQ(upgraded.loadRefreshToken(), refresh);
    QSettings settings;
    EXPECT_FALSE(settings.contains(QStringLiteral("deviceAuth/refreshToken")));
    EXPECT_EQ(upgraded.loadRefreshToken(), refresh); // now from the sealed key
}

TEST_F(DeviceAuthTest, RefreshAnswered201IsRefusedAndANewDeviceTokenTaken)
{
    auth.initialize();
    // First tokens are accepted with 200 or 201, but a renewal with 201 is not. forceRefresh()
    // then falls back to a device token and still reports success.
    service.setRefreshStatus(201);
    service.clearRequests();
    EXPECT_TRUE(auth.forceRefresh());
    EXPECT_EQ(service.count(Route::TokenRefresh), 1);
    EXPECT_EQ(service.count(Route::DeviceToken), 1);
    EXPECT_EQ(service.deviceOfAccessToken(*auth.accessToken()), deviceId);
}

TEST_F(DeviceAuthTest, RefreshWithoutNewRefreshTokenKeepsTheOldOne)
{
    auth.initialize();
    const std::string refresh = auth.heldTokens()->refreshToken;
    service.setOmitRefreshToken(true);
    ASSERT_TRUE(auth.forceRefresh());
    EXPECT_EQ(service.count(Route::TokenRefresh), 1);
    // The old token has to survive both in memory and in the store; losing the stored one would
    // cost the next start its renewal.
    EXPECT_EQ(auth.heldTokens()->refreshToken, refresh);
    EXPECT_EQ(auth.loadRefreshToken(), refresh);
}

TEST_F(DeviceAuthTest, ExpiryCountsFiveMinutesEarlyOnBothClocks)
{
    const auto now = QDateTime::currentSecsSinceEpoch();
    // A token counts as expired once either its exp or its lifetime has less than 300 seconds
    // left. An exp in 240 seconds is enough despite a lifetime of 3600, and a lifetime of 60 is
    // enough despite an exp in an hour. An exp that cannot be read leaves the decision to the
    // lifetime.
    const struct
    {
        const char* name;
        std::string access;
        std::optional<int> expiresIn;
        bool expired;
    } cases[] = {
        {"no expires_in, plain token", "plain", std::nullopt, false},
        {"exp in 4 minutes", jwtWith(json{{"exp", now + 240}}.dump()), 3600, true},
        {"exp in an hour, lifetime 60 s", jwtWith(json{{"exp", now + 3600}}.dump()), 60, true},
        {"exp in an hour, lifetime an hour", jwtWith(json{{"exp", now + 3600}}.dump()), 3600,
         false},
        {"exp as text", jwtWith(R"({"exp":"soon"})"), 3600, false},
        {"lifetime 299 s", "plain", 299, true},
    };
    for (const auto& c : cases) {
        // From the second round on the store holds the refresh token of the round before, so a
        // renewal is due first; the queued answer is used only once that has been refused.
        service.queueReply(Route::DeviceToken,
                           Reply::json(200, tokenAnswer(c.access, c.expiresIn)));
        DeviceAuthManager manager([this] { return deviceId; }, storage, &http,
                                  service.baseUrlUtf8());
        manager.initialize();
        ASSERT_TRUE(manager.heldTokens()) << c.name;
        EXPECT_EQ(manager.isAccessTokenExpired(), c.expired) << c.name;
    }
    // Never initialized, so it holds no token, and that counts as expired.
    DeviceAuthManager none([this] { return deviceId; }, storage, &http, service.baseUrlUtf8());
    EXPECT_TRUE(none.isAccessTokenExpired());
}

TEST_F(DeviceAuthTest, AnExpiredTokenIsRenewedBeforeTheRequest)
{
    service.setTokenLifetime(60); // within the five-minute margin: renewed at every use
    auth.initialize();
    service.clearRequests();
    // The renewed token is within the margin too, yet it is returned after a single renewal
    // instead of being renewed over and over.
    const std::string token = *auth.accessToken();
    EXPECT_EQ(service.count(Route::TokenRefresh), 1);
    EXPECT_EQ(service.deviceOfAccessToken(token), deviceId);
}

TEST_F(DeviceAuthTest, A401RenewsOnceAndRepeatsTheRequestOnce)
{
    auth.initialize();
    const std::string first = *auth.accessToken();
    // Only the service treats the token as expired; by the client's clocks it is still valid, so
    // the request goes out with it and meets the 401.
    service.expireAccessTokens();
    service.clearRequests();
    const HttpResult result = authed.post(url("/deepl/v2/translate"),
                                          R"({"text":["a"],"source_lang":"EN","target_lang":"RU"})",
                                          {{"Content-Type", "application/json"}});
    EXPECT_EQ(responseOf(result).statusCode, 200);
    const auto chats = service.requests(Route::Translate);
    ASSERT_EQ(chats.size(), 2u);
    EXPECT_EQ(chats[0].header("Authorization"), QByteArray::fromStdString("Bearer " + first));
    EXPECT_NE(chats[1].header("Authorization"), chats[0].header("Authorization"));
    EXPECT_EQ(service.count(Route::TokenRefresh), 1);

    // Answered 401 twice: exactly two requests, the second 401 is the result.
    service.clearRequests();
    // A fixed reply, not a queued one, because the repeated request has to get the 401 as well.
    service.setReply(Route::Translate, Reply::json(401, R"({"message":"nope"})"));
    const HttpResult twice = authed.post(url("/deepl/v2/translate"), "{}", {});
    EXPECT_EQ(responseOf(twice).statusCode, 401);
    EXPECT_EQ(service.count(Route::Translate), 2);

    // When renewal fails the first 401 is the result, with no retry.
    service.clearRequests();
    service.expireAccessTokens();
    service.revokeRefreshTokens();
    // With the refresh tokens revoked and device tokens answered 500, both ways to a new token are
    // closed. The request below uses another route, since translation still has its fixed 401.
    service.setReply(Route::DeviceToken, Reply::json(500, "{}"));
    const HttpResult unrenewed =
        authed.get(url("/api/dictionary/sync?device_id=" + deviceId + "&schema_version=2"), {});
    EXPECT_EQ(responseOf(unrenewed).statusCode, 401);
    EXPECT_EQ(service.count(Route::DictionaryDownload), 1);
}

TEST_F(DeviceAuthTest, ACancelledRequestIsNotRetried)
{
    auth.initialize();
    service.setDelayMs(Route::Chat, 10000);
    CancellationToken token;
    // post() blocks this thread, so another one cancels, and only after the request has reached
    // the service. The join comes before the token leaves scope.
    std::thread canceller([&] {
        waitUntil([&] { return service.count(Route::Chat) == 1; });
        token.cancel();
    });
    const HttpResult result = authed.post(url("/openai/v1/chat/completions"), "{}", {}, &token);
    canceller.join();
    EXPECT_EQ(errorOf(result).code, -2);
    EXPECT_EQ(service.count(Route::Chat), 1);
    EXPECT_EQ(service.count(Route::TokenRefresh), 0);
}

TEST_F(DeviceAuthTest, AFarFutureExpiryKeepsTheTokenValid)
{
    // An expiry that wrapped into the past would make the token look expired, and the
    // accessToken() call below would then ask for another one.
    service.queueReply(Route::DeviceToken,
                       Reply::json(200, tokenAnswer(jwtWith(R"({"exp":1e10})"), 3600)));
    auth.initialize();
    EXPECT_FALSE(auth.isAccessTokenExpired());
    EXPECT_TRUE(auth.accessToken().has_value());
    EXPECT_EQ(service.count(Route::DeviceToken), 1); // no renewal before each request
}

// Cancelling a request also ends the token renewal it is waiting for, and the start-up
// authentication ends with its cancellation.
TEST_F(DeviceAuthTest, CancellingReachesTheTokenRenewal)
{
    // Nothing has been initialized, so there is no token yet. In round 0 the post has to fetch one
    // first and is cancelled during that wait; in round 1 initialize() is cancelled directly.
    service.setDelayMs(Route::DeviceToken, 30000);
    service.setDelayMs(Route::TokenRefresh, 30000);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        CancellationToken token;
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            token.cancel();
        });
        QElapsedTimer clock;
        clock.start();
        if (round == 0) {
            const HttpResult result =
                authed.post(url("/openai/v1/chat/completions"), "{}", {}, &token);
            EXPECT_EQ(errorOf(result).code, -2);
        } else {
            auth.initialize(&token);
            EXPECT_FALSE(auth.heldTokens().has_value());
        }
        canceller.join();
        // The token routes would answer only after 30 seconds, so ending within 2 shows that the
        // cancellation, sent after 200 ms, broke off the wait.
        EXPECT_LT(clock.elapsed(), 2000);
    }
    EXPECT_EQ(service.count(Route::Chat), 0);
}

TEST_F(DeviceAuthTest, WithoutAnyTokenTheRequestGoesWithoutAuthorization)
{
    // With device tokens refused there is no token to send. The request still goes out, without
    // the header, and its 401 is the result; as no token can be had, it is not repeated.
    service.setReply(Route::DeviceToken, Reply::json(503, "{}"));
    const HttpResult result = authed.post(url("/openai/v1/chat/completions"), "{}", {});
    EXPECT_EQ(responseOf(result).statusCode, 401);
    const auto sent = service.requests(Route::Chat);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].hasHeader("Authorization"));
}

} // namespace
} // namespace tolvin::test
