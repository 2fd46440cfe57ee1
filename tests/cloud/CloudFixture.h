#pragma once

#include "core/ConnectivityMonitor.h"
#include "core/NetworkTaskRunner.h"
#include "core/SoundPlayer.h"
#include "cloud/AuthenticatedHttpClient.h"
#include "cloud/DeviceAuthManager.h"
#include "cloud/HttpClient.h"
#include "cloud/RequestManager.h"
#include "platform/windows/WinSecureStorage.h"
#include "support/FakeSoundBackend.h"
#include "support/TestEnvironment.h"
#include "support/TestService.h"
#include "support/WavBuilder.h"

#include <QDir>
#include <QFile>

#include <winsim/desktop.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace tolvin::test {

// Values handed to callbacks on pool threads, read by the test thread.
template <typename T> class Collector
{
public:
    void add(T value)
    {
        std::lock_guard lock(m_mutex);
        m_values.push_back(std::move(value));
    }
    std::vector<T> values() const
    {
        std::lock_guard lock(m_mutex);
        return m_values;
    }
    std::size_t size() const
    {
        std::lock_guard lock(m_mutex);
        return m_values.size();
    }
    bool waitFor(std::size_t count, int timeoutMs = 20000) const
    {
        return waitUntil([&] { return size() >= count; }, timeoutMs);
    }

private:
    mutable std::mutex m_mutex;
    std::vector<T> m_values;
};

// A sound player over cue files of distinct lengths and a recording backend: `cues()` lists the
// cue numbers played, in order. Its clock moves a second per call, so no cue is dropped as a
// repeat.
class CueRecorder
{
public:
    CueRecorder()
        : m_folder(testFolders().root + QStringLiteral("/cue-sounds/")),
          m_player(m_folder.toStdWString(),
                   [tick = std::make_shared<std::atomic<std::int64_t>>(0)] {
                       return tick->fetch_add(1'000'000'000) + 1'000'000'000;
                   })
    {
        QDir().mkpath(m_folder);
        for (int id = 0; id < 10; ++id) {
            const auto image = wavOfLength(static_cast<std::size_t>(50 + 10 * id), 1000);
            m_sizes[image.size()] = id;
            QFile file(QString::fromStdWString(m_player.soundFilePath(id)));
            if (file.open(QIODevice::WriteOnly))
                file.write(reinterpret_cast<const char*>(image.data()),
                           static_cast<qint64>(image.size()));
        }
        m_player.setBackend(&m_backend);
        m_player.setEnabled(true);
    }
    SoundPlayer* player() { return &m_player; }
    std::vector<int> cues() const
    {
        std::vector<int> out;
        for (const auto& played : m_backend.played()) {
            const auto it = m_sizes.find(played.image.size());
            out.push_back(it == m_sizes.end() ? -1 : it->second);
        }
        return out;
    }

private:
    QString m_folder;
    FakeSoundBackend m_backend;
    SoundPlayer m_player;
    std::map<std::size_t, int> m_sizes;
};

// The cloud stack against the loopback test service: registry, HTTP client on a network pool of
// its own, device authentication with DPAPI (winsim) and the authenticated client. The service
// is declared first, so it outlives the pool's jobs.
class CloudFixture : public ::testing::Test
{
protected:
    CloudFixture()
        : storage(std::make_shared<WinSecureStorage>()), http(&registry, true, &runner),
          auth([this] { return deviceId; }, storage, &http, service.baseUrlUtf8()),
          authed(&auth, &http, &registry)
    {}
    void SetUp() override { winsim::resetDesktop(); }
    void TearDown() override
    {
        registry.cancelAll();
        runner.pool().waitForDone(30000);
    }

    std::string url(std::string_view path) const
    {
        return service.baseUrlUtf8() + std::string(path);
    }

    ScopedSettingsStore settingsStore;
    TestService service;
    std::string deviceId = "6f1c2a9e-0b7d-4e3a-9c55-2d8e1f0a7b31";
    RequestManager registry;
    std::shared_ptr<WinSecureStorage> storage;
    ConnectivityMonitor connectivity;
    NetworkTaskRunner runner;
    HttpClient http;
    DeviceAuthManager auth;
    AuthenticatedHttpClient authed;
};

inline const HttpResponse& responseOf(const HttpResult& result)
{
    static const HttpResponse none{-999, "not an HTTP response", {}};
    const auto* response = std::get_if<HttpResponse>(&result);
    return response ? *response : none;
}

inline NetworkError errorOf(const HttpResult& result)
{
    const auto* error = std::get_if<NetworkError>(&result);
    return error ? *error : NetworkError{0, "not a network error"};
}

} // namespace tolvin::test
