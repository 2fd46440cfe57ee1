/*
 * Copies the selection, decodes it to code points, flips the letter case and pastes the result
 * over the selection. A busy flag admits one switch at a time, and once a selection has been
 * captured, each way out restores its backup before reporting. The conversion functions keep no
 * state and map one code point to one code point, so text without letters comes back equal, which
 * is how the processor knows that no paste is needed.
 */
#include "typing/CaseSwitchProcessor.h"

#include "core/SoundPlayer.h"
#include "core/Utf8.h"
#include "cloud/SelectionCapture.h"
#include "platform/IClipboard.h"

namespace tolvin {

namespace {

bool isCapital(char32_t c)
{
    // Ё (0x401) lies outside the А-Я block and needs its own test, as ё (0x451) does in isSmall.
    return (c >= U'A' && c <= U'Z') || (c >= 0x410 && c <= 0x42F) || c == 0x401;
}

bool isSmall(char32_t c)
{
    return (c >= U'a' && c <= U'z') || (c >= 0x430 && c <= 0x44F) || c == 0x451;
}

char32_t toUpper(char32_t c)
{
    if (c >= U'a' && c <= U'z')
        return c - 0x20;
    // Both alphabets keep their cases 0x20 apart, as in а 0x430 and А 0x410. The pair ё and Ё is
    // 0x50 apart, hence the separate case below.
    if (c >= 0x430 && c <= 0x44F)
        return c - 0x20;
    if (c == 0x451)
        return 0x401;
    return c;
}

char32_t toLower(char32_t c)
{
    if (c >= U'A' && c <= U'Z')
        return c + 0x20;
    if (c >= 0x410 && c <= 0x42F)
        return c + 0x20;
    if (c == 0x401)
        return 0x451;
    return c;
}

void call(const std::function<void()>& fn)
{
    if (fn)
        fn();
}

} // namespace

std::vector<char32_t> utf16ToCodePoints(std::wstring_view text)
{
    std::vector<char32_t> codePoints;
    codePoints.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t unit = static_cast<char16_t>(text[i]);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size()) {
            const char32_t low = static_cast<char16_t>(text[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                codePoints.push_back(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        // A lone surrogate is kept as it is: it has no case, and the text around it stays.
        codePoints.push_back(unit);
        ++i;
    }
    return codePoints;
}

std::wstring codePointsToUtf16(const std::vector<char32_t>& codePoints)
{
    std::wstring text;
    text.reserve(codePoints.size());
    for (const char32_t c : codePoints) {
        if (c > 0xFFFF) {
            // 0xD7C0 is 0xD800 less 0x40, which takes off the 0x10000 offset after the shift:
            // 0x1F600 >> 10 is 0x7D, giving D83D, and the low bits 0x200 give DE00.
            text.push_back(static_cast<wchar_t>((c >> 10) + 0xD7C0));
            text.push_back(static_cast<wchar_t>(0xDC00 | (c & 0x3FF)));
        } else {
            text.push_back(static_cast<wchar_t>(c));
        }
    }
    return text;
}

std::vector<char32_t> switchCase(const std::vector<char32_t>& codePoints)
{
    bool capital = false;
    bool small = false;
    for (const char32_t c : codePoints) {
        capital = capital || isCapital(c);
        small = small || isSmall(c);
    }
    // "ПРИВЕТ" becomes "привет", while "Привет" becomes "ПРИВЕТ", so repeated switches alternate
    // between all small and all capitals and do not bring mixed case back.
    const bool lower = capital && !small;
    std::vector<char32_t> result;
    result.reserve(codePoints.size());
    for (const char32_t c : codePoints)
        result.push_back(lower ? toLower(c) : toUpper(c));
    return result;
}

CaseSwitchProcessor::CaseSwitchProcessor(std::shared_ptr<IClipboard> clipboard,
                                         SoundPlayer* soundPlayer)
    : m_clipboard(std::move(clipboard)), m_soundPlayer(soundPlayer)
{}

void CaseSwitchProcessor::performCaseSwitch(CaseSwitchCallbacks callbacks)
{
    const auto report = [&callbacks](bool success, const char* message) {
        if (callbacks.onResult)
            callbacks.onResult(CaseSwitchResult{success, message});
    };
    bool expected = false;
    // The exchange tests and claims the flag in one step, so two simultaneous calls cannot both
    // enter. The refused caller gets onResult alone, without onStarted or onFinished.
    if (!m_busy.compare_exchange_strong(expected, true)) {
        report(false, "Operation in progress");
        return;
    }
    call(callbacks.onStarted);
    // The flag is released between the two callbacks: a new switch requested from onResult is
    // accepted, one requested from onFinished is still refused.
    const auto end = [&](bool success, const char* message) {
        call(callbacks.onFinished);
        m_busy.store(false, std::memory_order_release);
        report(success, message);
    };

    // A missing clipboard counts as no selection. In that case no backup is returned here, so
    // there is nothing to restore.
    std::optional<CapturedSelection> selection =
        m_clipboard ? captureSelectedText(*m_clipboard, copyTimeoutMs, 0) : std::nullopt;
    if (!selection) {
        end(false, "No selection detected");
        return;
    }
    // The limit counts UTF-16 units, so a character outside the basic plane counts twice; exactly
    // 10000 units still pass.
    if (selection->text.size() > maxSelectionUnits) {
        m_clipboard->restore(selection->backup);
        end(false, "Invalid text selection");
        return;
    }
    const std::vector<char32_t> text = utf16ToCodePoints(selection->text);
    const std::vector<char32_t> result = switchCase(text);
    // A selection such as "123" ends here as a success, with no paste and no sound.
    if (result == text) {
        m_clipboard->restore(selection->backup);
        end(true, "");
        return;
    }
    const std::wstring pasted = codePointsToUtf16(result);
    if (m_clipboard->setTemporaryText(pasted, false) && m_clipboard->sendPaste()) {
        // The target program reads the clipboard while it handles the paste, so restoring without
        // this wait could make it insert the user's old content.
        m_clipboard->waitForPaste(pasteWaitMs);
        m_clipboard->restore(selection->backup);
        // The steps of end are spelled out here so that the sound falls between releasing the flag
        // and reporting the result.
        call(callbacks.onFinished);
        m_busy.store(false, std::memory_order_release);
        if (m_soundPlayer)
            m_soundPlayer->play(SoundPlayer::Swap);
        report(true, "");
        return;
    }
    // Also needed when only the paste failed, because the converted text is on the clipboard by
    // then.
    m_clipboard->restore(selection->backup);
    end(false, "Paste failed");
}

} // namespace tolvin
