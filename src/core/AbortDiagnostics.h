#pragma once

#include <atomic>
#include <cstdint>

namespace tolvin::app {

// What the abort handler reports besides the crashing thread: where the keyboard hook was last
// seen. The hook callback may record its thread, stage and key here; the handler only reads.
struct AbortDiagnosticRecord
{
    // Points at a constant text (a string literal); never freed.
    std::atomic<const char*> lastHookStage{"never-entered"};
    std::atomic<std::uint32_t> lastVirtualKey{0};
    std::atomic<std::uint32_t> keyDown{0};
    std::atomic<std::uint32_t> hookThreadId{0};
};

// The process-wide record.
AbortDiagnosticRecord& abortDiagnostics();

// The operating system's id of the calling thread, as diagnostics print it.
std::uint32_t currentThreadIdForDiagnostics();

} // namespace tolvin::app
