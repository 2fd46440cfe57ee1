#pragma once

#include "typing/SentencePunctuationClipboardProbe.h"
#include "platform/ClipboardBackup.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

namespace tolvin {
class IClipboard;
}

namespace tolvin::speech {

// Gives the user's clipboard back after a probe transaction and checks that it took effect.
// A target program may answer the probe's Ctrl+C late, after that restore, and overwrite the
// user's clipboard with a text the probe copied: for two seconds the guard watches the
// clipboard (every 25 ms, on the GUI thread) and restores the user's content again when that
// happens. It also repairs such a late copy before the next transaction backs up the clipboard.
// Create with std::make_shared: pending checks hold it.
class SentencePunctuationClipboardProbe::ClipboardRestoreGuard
    : public std::enable_shared_from_this<ClipboardRestoreGuard>
{
public:
    // Steady-clock time in nanoseconds.
    using Clock = std::function<std::int64_t()>;
    using TextSet = std::unordered_set<std::wstring>;

    static constexpr std::int64_t watchDurationNs = 2'000'000'000;
    static constexpr int checkIntervalMs = 25;

    // Without a clock, the steady clock.
    explicit ClipboardRestoreGuard(std::shared_ptr<IClipboard> clipboard, Clock clock = {});

    // Restores the backup and reads the clipboard back: true when it holds the backup's text
    // (or, for a backup without text, no text or an empty one).
    bool restoreAndVerify(const ClipboardBackup& backup);
    // The end of a transaction that changed the clipboard: restores the backup and, when the
    // probe copied texts other than the user's own, watches for a late copy of one of them.
    void completeTransaction(const ClipboardBackup& backup, TextSet copiedTexts);
    // The start of a transaction: ends the watch, first undoing a late copy that is on the
    // clipboard now.
    void restoreBeforeNextProbe();
    // One look at the clipboard for the watch of this generation (GUI thread).
    void checkLateCopy(std::uint64_t generation);

    // Whether the clipboard now holds a text the probe copied, within the watch.
    static bool isProbeArtifact(const std::optional<std::wstring>& current,
                                const ClipboardBackup& backup, const TextSet& copiedTexts,
                                std::int64_t now, std::int64_t deadline);

private:
    struct LateCopyWatch
    {
        std::uint64_t generation = 0;
        ClipboardBackup backup;
        TextSet copiedTexts;
        std::int64_t deadline = 0;
        std::uint32_t sequenceNumber = 0; // the sequence number last seen as harmless
    };

    void scheduleLateCopyCheck(std::uint64_t generation);
    // Stores the sequence number in the watch when it still has this generation.
    void recordSequence(std::uint64_t generation, std::uint32_t sequenceNumber);
    void dropWatch(std::optional<std::uint64_t> generation = std::nullopt);

    std::shared_ptr<IClipboard> m_clipboard;
    std::mutex m_mutex;
    std::optional<LateCopyWatch> m_lateCopyWatch;
    std::uint64_t m_nextGeneration = 1;
    Clock m_clock;
};

} // namespace tolvin::speech
