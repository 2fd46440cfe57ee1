#pragma once

#include "input/ISentencePunctuationSelectionProbe.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace tolvin {
class IClipboard;
class ITextInjector;
} // namespace tolvin

namespace tolvin::speech {

// Delays and limits of the probe, in milliseconds unless told; a sleep of 0 or less is skipped.
struct ProbeTiming
{
    std::int32_t stepDelayMs = 10;          // after each Shift+arrow step of a selection
    std::int32_t readTimeoutMs = 300;       // a read that expects a number of characters
    std::int32_t quickReadTimeoutMs = 50;   // a read of the existing selection, extra retries
    std::int32_t pollIntervalMs = 4;        // polling of the clipboard's sequence number
    std::int32_t readAttempts = 1;          // attempts per read
    std::int32_t retryDelayMs = 15;         // between attempts and extra retries
    std::int32_t extraRetries = 0;          // extra copies when a counted read gets nothing
    std::int32_t caretMoveDelayMs = 0;      // before caret moves, after deleteBackward
    std::int32_t pasteSettleDelayMs = 0;    // between setting the clipboard and the paste
    std::int32_t afterPasteDelayMs = 0;     // after a successful paste
    std::int32_t endTransactionDelayMs = 0; // before endTransaction restores the clipboard
    std::int32_t insertionMode = 0;         // 1: typeText pastes; else it types, pasting on failure
};

// The sentence-punctuation probe: reads the characters around the caret of a program without
// UI Automation text through synthetic keystrokes and the clipboard. Everything it does to the
// clipboard happens inside a ProbeTransaction, which gives the user's clipboard back, and the
// ClipboardRestoreGuard watches for copies that the target program delivers late.
// Keystrokes go through the text injector; without one the key operations do nothing.
class SentencePunctuationClipboardProbe : public ISentencePunctuationSelectionProbe
{
public:
    class ClipboardRestoreGuard;
    class ProbeTransaction;

    // Answers true when there may be something to read; its arguments: false for the
    // character before the caret (is anything selected?), true for the text after it.
    using PreCheck = std::function<bool(bool afterCaret)>;

    SentencePunctuationClipboardProbe(ITextInjector* injector,
                                      std::shared_ptr<IClipboard> clipboard, ProbeTiming timing,
                                      PreCheck preCheck = {});
    ~SentencePunctuationClipboardProbe() override;
    SentencePunctuationClipboardProbe(const SentencePunctuationClipboardProbe&) = delete;
    SentencePunctuationClipboardProbe& operator=(const SentencePunctuationClipboardProbe&) = delete;

    CharBeforeCaret readCharBeforeCaret() override;
    void selectCharLeft() override;
    void extendSelectionRight(int count) override;
    void selectCharsAfterCaret(int count) override;
    ProbeRead readSelection(ProbeReadRequest request) override;
    ProbeRead readTextAfterCaret(int count, bool allowPreCheck) override;
    void beginTransaction() override;
    void endTransaction() override;
    void deleteBackward() override;
    void moveCaretLeft(int count) override;
    void moveCaretRight(int count) override;
    void collapseSelectionLeft() override;
    bool typeText(std::string_view text) override;

private:
    ProbeRead copySelectionText(ProbeReadRequest request, ProbeTransaction& transaction,
                                std::int32_t timeoutMs);
    // Runs `read` in the open transaction, or in a temporary one; `keepRestore` decides from
    // the result whether the temporary transaction's restore waits for the next endTransaction.
    template <typename Read, typename Keep> auto withTransaction(Read read, Keep keepRestore);

    ITextInjector* m_injector;
    std::shared_ptr<IClipboard> m_clipboard;
    ProbeTiming m_timing;
    PreCheck m_preCheck;
    std::shared_ptr<ClipboardRestoreGuard> m_guard;
    std::unique_ptr<ProbeTransaction> m_transaction;
    std::function<void()> m_deferredRestore;
};

} // namespace tolvin::speech
