// The HTTP layer against the loopback test service: bursts of 200 translation requests (each
// ends cancelled or answered, the registry empties, nothing leaks) and the latency our layer
// adds over a bare QNetworkAccessManager round trip to the same service.
#include "BenchSupport.h"
#include "core/ConnectivityMonitor.h"
#include "core/NetworkTaskRunner.h"
#include "cloud/AuthenticatedHttpClient.h"
#include "cloud/DeepLClient.h"
#include "cloud/DeviceAuthManager.h"
#include "cloud/HttpClient.h"
#include "cloud/RequestManager.h"
#include "support/TestService.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

namespace {

using namespace tolvin;

constexpr int kBurst = 200;

long residentKb()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * 4;
}

// The cloud stack over a fresh test service.
struct Stack
{
    test::TestService service;
    RequestManager registry;
    ConnectivityMonitor connectivity;
    NetworkTaskRunner runner;
    HttpClient http{&registry, true, &runner};
    DeviceAuthManager auth{[] { return std::string("bench-device"); }, nullptr, &http,
                           service.baseUrlUtf8()};
    AuthenticatedHttpClient authed{&auth, &http, &registry};
    DeepLClient deepl{&authed, &connectivity, service.baseUrlUtf8()};

    Stack() { auth.initialize(); }
    ~Stack() { runner.pool().waitForDone(); }
};

// Counts callbacks and lets the caller wait for a number of them.
struct Outcomes
{
    std::mutex mutex;
    std::condition_variable changed;
    int answered = 0;
    int cancelled = 0;
    int other = 0;

    void add(int& counter)
    {
        {
            std::lock_guard lock(mutex);
            ++counter;
        }
        changed.notify_all();
    }
    bool waitFor(int total)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60),
                                [&] { return answered + cancelled + other >= total; });
    }
};

// 200 translations issued at once through the translation client. Each new "deepl" request
// cancels the running one through the registry, so most end cancelled and the last ones are
// answered; every one must end in exactly one callback, with the registry empty afterwards.
void BM_TranslationBurst(benchmark::State& state)
{
    Stack stack;
    std::int64_t requests = 0;
    int answered = 0;
    int cancelled = 0;
    long rssBefore = 0;
    for (auto _ : state) {
        Outcomes outcomes;
        for (int i = 0; i < kBurst; ++i) {
            stack.deepl.translateText(L"hello world", [&](TranslationOutcome o) {
                if (std::holds_alternative<TranslationResult>(o))
                    outcomes.add(outcomes.answered);
                else if (std::get<DeepLError>(o).message == "Request cancelled")
                    outcomes.add(outcomes.cancelled);
                else
                    outcomes.add(outcomes.other);
            });
        }
        if (!outcomes.waitFor(kBurst)) {
            state.SkipWithError("not every request ended in a callback");
            return;
        }
        stack.runner.pool().waitForDone();
        if (stack.registry.hasActiveRequests() || outcomes.other != 0 ||
            outcomes.answered + outcomes.cancelled != kBurst) {
            state.SkipWithError("busy flag left set or a request failed");
            return;
        }
        requests += kBurst;
        stack.service.clearRequests();
        answered += outcomes.answered;
        cancelled += outcomes.cancelled;
        if (rssBefore == 0)
            rssBefore = residentKb(); // after the first burst has warmed everything up
    }
    state.counters["requests_per_s"] =
        benchmark::Counter(static_cast<double>(requests), benchmark::Counter::kIsRate);
    state.counters["answered"] = answered;
    state.counters["cancelled"] = cancelled;
    state.counters["rss_growth_kb"] = static_cast<double>(residentKb() - rssBefore);
}
BENCHMARK(BM_TranslationBurst)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// 200 authenticated translation requests at once without a kind (nothing cancels them): all
// are answered, three at a time on the network pool.
void BM_ConcurrentRequestsAnswered(benchmark::State& state)
{
    Stack stack;
    const std::string url = stack.service.baseUrlUtf8() + "/deepl/v2/translate";
    const std::string body = DeepLClient::buildRequest("hello world", "EN", "RU");
    const HttpHeaders headers{{"Content-Type", "application/json"}};
    std::int64_t requests = 0;
    long rssBefore = 0;
    for (auto _ : state) {
        Outcomes outcomes;
        for (int i = 0; i < kBurst; ++i) {
            stack.authed.postAsync(
                url, body, headers,
                [&](HttpResult r) {
                    const auto* response = std::get_if<HttpResponse>(&r);
                    outcomes.add(response && response->statusCode == 200 ? outcomes.answered
                                                                         : outcomes.other);
                },
                "");
        }
        if (!outcomes.waitFor(kBurst) || outcomes.answered != kBurst) {
            state.SkipWithError("a request was not answered");
            return;
        }
        requests += kBurst;
        stack.service.clearRequests(); // the service's own log is not ours to count
        if (rssBefore == 0)
            rssBefore = residentKb();
    }
    stack.runner.pool().waitForDone();
    if (stack.registry.hasActiveRequests() || stack.service.pendingAnswers() != 0)
        state.SkipWithError("registry or service left busy");
    state.counters["requests_per_s"] =
        benchmark::Counter(static_cast<double>(requests), benchmark::Counter::kIsRate);
    state.counters["rss_growth_kb"] = static_cast<double>(residentKb() - rssBefore);
}
BENCHMARK(BM_ConcurrentRequestsAnswered)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// One request at a time on a worker thread: our blocking request against a bare network access
// manager round trip (its own manager per request too, waiting on the reply's finished signal).
// The counters give both means and their ratio.
void BM_AddedLatency(benchmark::State& state)
{
    Stack stack;
    const std::string url = stack.service.baseUrlUtf8() + "/deepl/v2/translate";
    const std::string body = DeepLClient::buildRequest("hello world", "EN", "RU");
    const std::string token = *stack.auth.accessToken();
    const HttpHeaders headers{{"Content-Type", "application/json"},
                              {"Authorization", "Bearer " + token}};
    constexpr int kRounds = 40;
    double oursMs = 0;
    double bareMs = 0;
    int rounds = 0;
    std::vector<double> ourMicros;
    for (auto _ : state) {
        double ours = 0;
        double bare = 0;
        std::vector<double> micros;
        QThread* worker = QThread::create([&] {
            for (int i = 0; i < kRounds; ++i) {
                QElapsedTimer clock;
                clock.start();
                const HttpResult r = stack.http.post(url, body, headers);
                const double ourOne = static_cast<double>(clock.nsecsElapsed()) / 1e6;
                if (!std::holds_alternative<HttpResponse>(r))
                    return;
                ours += ourOne;
                micros.push_back(ourOne * 1000.0);

                clock.restart();
                {
                    QNetworkAccessManager manager;
                    QNetworkRequest request(QUrl(QString::fromStdString(url)));
                    request.setHeader(QNetworkRequest::ContentTypeHeader,
                                      QByteArrayLiteral("application/json"));
                    request.setRawHeader("Authorization",
                                         QByteArray::fromStdString("Bearer " + token));
                    QNetworkReply* reply = manager.post(request, QByteArray::fromStdString(body));
                    QEventLoop loop;
                    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
                    if (!reply->isFinished())
                        loop.exec();
                    reply->readAll();
                    delete reply;
                }
                bare += static_cast<double>(clock.nsecsElapsed()) / 1e6;
            }
        });
        worker->start();
        worker->wait();
        delete worker;
        if (micros.size() != kRounds) {
            state.SkipWithError("a request failed");
            return;
        }
        oursMs += ours;
        bareMs += bare;
        rounds += kRounds;
        ourMicros.insert(ourMicros.end(), micros.begin(), micros.end());
    }
    state.counters["ours_ms"] = oursMs / rounds;
    state.counters["bare_qnam_ms"] = bareMs / rounds;
    state.counters["added_ms"] = (oursMs - bareMs) / rounds;
    state.counters["ratio"] = bareMs > 0 ? oursMs / bareMs : 0;
    tolvin::bench::reportLatencies(state, ourMicros);
}
BENCHMARK(BM_AddedLatency)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
