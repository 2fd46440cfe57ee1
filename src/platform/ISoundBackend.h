#pragma once

#include <cstddef>
#include <string>

namespace tolvin {

// Plays one short WAV sound at a time without blocking the caller; a newer sound cuts off the
// one that is playing. True means the sound was queued, not that it was heard.
class ISoundBackend
{
public:
    virtual ~ISoundBackend() = default;
    // The bytes of a whole WAV file; they are copied before the call returns.
    virtual bool playFromMemory(const void* data, std::size_t size, float volume) = 0;
    // A WAV file, its path in UTF-8.
    virtual bool playFromFile(const std::string& path, float volume) = 0;
    // Silences the sound that is playing and drops the one waiting.
    virtual void stop() = 0;
};

} // namespace tolvin
