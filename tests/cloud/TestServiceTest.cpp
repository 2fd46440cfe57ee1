// The loopback test service itself, spoken to with a bare network access manager, so that the
// cloud tests can trust what it answers.
#include "support/TestService.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tolvin::test {
namespace {

using json = nlohmann::json;
using Route = TestService::Route;

struct Answer
{
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    json doc() const { return json::parse(body.toStdString(), nullptr, false); }
};

Answer call(const TestService& service, const QByteArray& method, const QString& path,
            const std::string& body = {}, const QByteArray& bearer = {})
{
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(service.baseUrl() + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (!bearer.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + bearer);
    QNetworkReply* reply = method == "GET" ? manager.get(request)
                                           : manager.post(request, QByteArray::fromStdString(body));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    Answer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.error = reply->error();
    answer.body = reply->readAll();
    delete reply;
    return answer;
}

QByteArray tokenFor(const TestService& service, const std::string& device)
{
    const Answer a =
        call(service, "POST", "/api/auth/device/token", json{{"device_id", device}}.dump());
    return QByteArray::fromStdString(a.doc().value("access_token", std::string()));
}

TEST(TestService, IssuesDeviceTokensBoundToTheDeviceAndRefreshesThem)
{
    TestService service;
    const Answer first =
        call(service, "POST", "/api/auth/device/token", json{{"device_id", "dev-a"}}.dump());
    ASSERT_EQ(first.status, 200);
    const json doc = first.doc();
    const std::string access = doc["access_token"];
    EXPECT_EQ(service.deviceOfAccessToken(access), "dev-a");
    EXPECT_EQ(doc["expires_in"], 3600);

    const Answer renewed = call(service, "POST", "/api/auth/device/refresh",
                                json{{"refresh_token", doc["refresh_token"]}}.dump());
    ASSERT_EQ(renewed.status, 200);
    EXPECT_EQ(service.deviceOfAccessToken(renewed.doc()["access_token"]), "dev-a");

    EXPECT_EQ(
        call(service, "POST", "/api/auth/device/refresh", json{{"refresh_token", "made-up"}}.dump())
            .status,
        401);
    EXPECT_EQ(call(service, "POST", "/api/auth/device/token", "{}").status, 400);
    service.setDeviceTokenStatus(201);
    EXPECT_EQ(
        call(service, "POST", "/api/auth/device/token", json{{"device_id", "b"}}.dump()).status,
        201);
}

TEST(TestService, BearerRoutesRefuseMissingExpiredAndForeignTokens)
{
    TestService service;
    const QByteArray token = tokenFor(service, "dev-a");
    const std::string chat =
        json{{"model", "m"}, {"messages", {{{"role", "user"}, {"content", "hi"}}}}}.dump();
    EXPECT_EQ(call(service, "POST", "/openai/v1/chat/completions", chat).status, 401);
    const Answer ok = call(service, "POST", "/openai/v1/chat/completions", chat, token);
    ASSERT_EQ(ok.status, 200);
    EXPECT_EQ(ok.doc()["choices"][0]["message"]["content"], "Answer: hi");

    // The dictionary names the device: another device's token is refused.
    EXPECT_EQ(
        call(service, "GET", "/api/dictionary/sync?device_id=dev-b&schema_version=2", {}, token)
            .status,
        403);
    EXPECT_EQ(
        call(service, "GET", "/api/dictionary/sync?device_id=dev-a&schema_version=2", {}, token)
            .status,
        404);

    service.expireAccessTokens();
    EXPECT_EQ(call(service, "POST", "/openai/v1/chat/completions", chat, token).status, 401);
    EXPECT_EQ(service.count(Route::Chat), 3);
}

TEST(TestService, DictionaryKeepsRevisionsAndReportsConflicts)
{
    TestService service;
    const QByteArray token = tokenFor(service, "dev-a");
    auto upload = [&](std::optional<int> base, const std::string& word) {
        json body{{"entries", {{{"value", word}, {"case_sensitive", false}}}},
                  {"device_id", "dev-a"}};
        if (base)
            body["base_revision"] = *base;
        return call(service, "POST", "/api/dictionary/sync", body.dump(), token);
    };
    EXPECT_EQ(upload(std::nullopt, "cat").status, 201);
    const Answer second = upload(1, "dog");
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(second.doc()["revision"], 2);

    const Answer stale = upload(1, "emu");
    EXPECT_EQ(stale.status, 200);
    EXPECT_EQ(stale.doc()["conflict"], true);
    EXPECT_EQ(stale.doc()["entries"][0]["value"], "dog");
    EXPECT_EQ(service.dictionaryRevision(), 2);

    const Answer download =
        call(service, "GET", "/api/dictionary/sync?device_id=dev-a&schema_version=2", {}, token);
    EXPECT_EQ(download.status, 200);
    EXPECT_EQ(download.doc()["revision"], 2);
    EXPECT_EQ(download.doc()["schemaVersion"], 2);
}

TEST(TestService, ScriptedRepliesDelaysBrokenJsonAndDroppedConnections)
{
    TestService service;
    service.queueReply(Route::Translate, TestService::Reply::brokenJson(200));
    service.queueReply(Route::Translate, TestService::Reply::dropConnection());
    TestService::Reply repeated = TestService::Reply::json(500, "oops");
    repeated.contentType = "text/plain";
    repeated.headers = {{"X-Twice", "first"}, {"X-Twice", "second"}};
    service.queueReply(Route::Translate, repeated);

    const Answer broken = call(service, "POST", "/deepl/v2/translate", "{}");
    EXPECT_EQ(broken.status, 200);
    EXPECT_TRUE(broken.doc().is_discarded());

    const Answer dropped = call(service, "POST", "/deepl/v2/translate", "{}");
    EXPECT_EQ(dropped.status, 0);
    EXPECT_NE(dropped.error, QNetworkReply::NoError);

    const Answer plain = call(service, "POST", "/deepl/v2/translate", "{}");
    EXPECT_EQ(plain.status, 500);
    EXPECT_EQ(plain.body, "oops");

    service.setDelayMs(Route::Unknown, 300);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(call(service, "GET", "/nowhere").status, 404);
    EXPECT_GE(clock.elapsed(), 290);
    EXPECT_EQ(service.pendingAnswers(), 0);
}

} // namespace
} // namespace tolvin::test
