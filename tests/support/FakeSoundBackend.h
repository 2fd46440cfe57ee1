#pragma once

#include "platform/ISoundBackend.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tolvin::test {

// Records every sound it is asked to play; for the services above the platform layer.
class FakeSoundBackend final : public ISoundBackend
{
public:
    struct Played
    {
        std::vector<std::uint8_t> image; // the bytes handed over (a file's path for files)
        float volume = 0;
    };

    bool playFromMemory(const void* data, std::size_t size, float volume) override
    {
        if (!data || size == 0)
            return false;
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_played.push_back({std::vector<std::uint8_t>(bytes, bytes + size), volume});
        return true;
    }
    bool playFromFile(const std::string& path, float volume) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_played.push_back({std::vector<std::uint8_t>(path.begin(), path.end()), volume});
        return true;
    }
    void stop() override {}

    std::vector<Played> played() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_played;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Played> m_played;
};

} // namespace tolvin::test
