#pragma once

#include "cloud/ActionNotices.h"
#include "input/HotkeyCallbacks.h"
#include "platform/ClipboardBackup.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace tolvin {

class DeepLClient;
class IClipboard;
class SoundPlayer;

// How one translation ended.
struct TranslationManagerResult
{
    enum Status : int {
        Pasted = 0,
        Failed = 1,
        LeftOnClipboard = 2,
    };
    int status = Failed;
    std::wstring sourceText;     // the selection (pasted, and the failures after the copy)
    std::wstring translatedText; // pasted and left on the clipboard
    std::string targetLanguage;  // "RU" or "EN" (pasted)
    std::string errorMessage;    // the failure; "Saved to clipboard" when left on the clipboard
};

// Translates the selection of the focused program between Russian and English and pastes the
// translation over it, putting the user's clipboard back 100 ms after the paste. One
// translation at a time; every call ends with exactly one onResult. Runs on the clipboard
// worker. Create with make_shared: queued work keeps the manager alive.
class TranslationManager : public std::enable_shared_from_this<TranslationManager>
{
public:
    static constexpr std::size_t kMaxLength = 5000; // UTF-16 units

    // The translation client must outlive the manager's runs; the sound player may be null.
    TranslationManager(std::shared_ptr<IClipboard> clipboard, DeepLClient& client,
                       SoundPlayer* soundPlayer);

    void performTranslation(TranslationCallbacks callbacks);
    // Where a translation that was not pasted is told to the user (Russian), just before its
    // onResult. Set before the first translation.
    void setNoticeTarget(ActionNoticeTarget target);

    bool isBusy() const { return m_busy.load(); }

private:
    struct Run;

    void deliverTranslation(const std::shared_ptr<Run>& run);
    void completeAfterPaste(const std::shared_ptr<Run>& run);
    // The translation stays on the clipboard for the user (the paste did not happen).
    void leaveOnClipboard(const std::shared_ptr<Run>& run);
    // The finishing order: restore (when asked), onFinished, clear busy, the cue, onResult.
    void finish(const Run& run, bool restore, int cue, TranslationManagerResult result);

    std::shared_ptr<IClipboard> m_clipboard;
    DeepLClient& m_client;
    SoundPlayer* m_soundPlayer;
    std::atomic<bool> m_busy{false};
    ActionNoticeTarget m_noticeTarget;
};

} // namespace tolvin
