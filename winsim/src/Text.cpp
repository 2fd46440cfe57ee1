// winsim code-page conversions and the control surface's text helpers. CP_UTF8 (and, on this
// desktop, CP_ACP) convert between UTF-8 and UTF-16 units; malformed input becomes U+FFFD.
#include "State.h"

namespace winsim::detail {

namespace {

// Decodes UTF-8 into code points; an invalid sequence yields U+FFFD and resumes at the next byte.
std::u32string decodeUtf8(std::string_view text)
{
    std::u32string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        }
        int length = 0;
        char32_t cp = 0;
        // The smallest code point that needs a sequence of this length, used below to refuse
        // overlong forms. C0 80 would decode to 0, which is under 0x80, so it yields two U+FFFD
        // instead of a zero.
        char32_t minimum = 0;
        if ((b0 & 0xE0) == 0xC0) {
            length = 2;
            cp = b0 & 0x1F;
            minimum = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            length = 3;
            cp = b0 & 0x0F;
            minimum = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            length = 4;
            cp = b0 & 0x07;
            minimum = 0x10000;
        }
        // A stray continuation byte or a lead byte of F8 and above leaves length at 0, and a
        // sequence cut off by the end of the text fails the size test. Either way the loop is
        // skipped, so it can't read past the end.
        bool valid = length > 0 && i + static_cast<std::size_t>(length) <= text.size();
        for (int k = 1; valid && k < length; ++k) {
            const auto b = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((b & 0xC0) != 0x80)
                valid = false;
            else
                cp = (cp << 6) | (b & 0x3F);
        }
        // Surrogate values are refused here because toUtf16 would copy them through as lone units.
        if (valid && (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            valid = false;
        if (!valid) {
            out.push_back(0xFFFD);
            // Skipping one byte, not the whole claimed length, keeps what follows a broken lead
            // byte: E2 41 gives U+FFFD and then "A".
            ++i;
            continue;
        }
        out.push_back(cp);
        i += static_cast<std::size_t>(length);
    }
    return out;
}

// Code points from 0x10000 up become a surrogate pair. U+1F600 less 0x10000 is 0xF600, whose upper
// bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
std::u16string toUtf16(std::u32string_view cps)
{
    std::u16string out;
    for (char32_t cp : cps) {
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// A high surrogate followed by a low one is joined into one code point. A surrogate without its
// partner is written as U+FFFD, so the result is well-formed UTF-8 for any input.
std::string utf16ToUtf8(std::u16string_view units)
{
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t cp = units[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            // The low surrogate has been used up with the high one; without this step it would
            // come round again as a lone surrogate.
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            // U+20AC takes this branch and comes out as E2 82 AC.
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

} // namespace

} // namespace winsim::detail

using namespace winsim::detail;

// The whole text is converted into a temporary string first, so the size reported to a query and
// the size written later agree. The flags argument has no effect, and malformed input is replaced,
// not reported as an error.
int WINAPI MultiByteToWideChar(UINT CodePage, DWORD, LPCCH lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar)
{
    if (!lpMultiByteStr || cbMultiByte == 0 || cchWideChar < 0 ||
        (CodePage != CP_UTF8 && CodePage != CP_ACP)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A negative count means zero-terminated text, and the terminator is converted and counted
    // too: "hi" with -1 returns 3, while "hi" with 2 returns 2 and writes no terminator.
    const std::size_t length = cbMultiByte < 0 ? std::char_traits<char>::length(lpMultiByteStr) + 1
                                               : static_cast<std::size_t>(cbMultiByte);
    const std::u16string units = toUtf16(decodeUtf8(std::string_view(lpMultiByteStr, length)));
    const int needed = static_cast<int>(units.size());
    if (cchWideChar == 0)
        return needed;
    // A buffer that is too small is left untouched; no partial text is written.
    if (!lpWideCharStr || cchWideChar < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    for (std::size_t i = 0; i < units.size(); ++i)
        lpWideCharStr[i] = static_cast<WCHAR>(units[i]);
    return needed;
}

int WINAPI WideCharToMultiByte(UINT CodePage, DWORD, LPCWCH lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCCH,
                               LPBOOL lpUsedDefaultChar)
{
    if (!lpWideCharStr || cchWideChar == 0 || cbMultiByte < 0 ||
        (CodePage != CP_UTF8 && CodePage != CP_ACP)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Cleared for a size query as well, since this comes before the length is examined.
    if (lpUsedDefaultChar)
        *lpUsedDefaultChar = FALSE;
    std::u16string units;
    if (cchWideChar < 0) {
        for (const WCHAR* p = lpWideCharStr;; ++p) {
            // Pushed before the test for zero, so the terminator becomes part of the output and of
            // the returned size.
            units.push_back(static_cast<char16_t>(*p));
            if (*p == 0)
                break;
        }
    } else {
        for (int i = 0; i < cchWideChar; ++i)
            units.push_back(static_cast<char16_t>(lpWideCharStr[i]));
    }
    const std::string bytes = utf16ToUtf8(units);
    const int needed = static_cast<int>(bytes.size());
    if (cbMultiByte == 0)
        return needed;
    if (!lpMultiByteStr || cbMultiByte < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    bytes.copy(lpMultiByteStr, bytes.size());
    return needed;
}

namespace winsim {

// Copies unit by unit, so a surrogate pair stays two elements even where wchar_t is wide enough
// for a whole code point. fromWide relies on the same layout to restore the text.
std::wstring toWide(std::u16string_view text)
{
    std::wstring out;
    out.reserve(text.size());
    for (char16_t c : text)
        out.push_back(static_cast<wchar_t>(c));
    return out;
}

std::u16string fromWide(std::wstring_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (wchar_t c : text)
        out.push_back(static_cast<char16_t>(c));
    return out;
}

std::string toUtf8(std::u16string_view text)
{
    return detail::utf16ToUtf8(text);
}

// Malformed bytes turn into U+FFFD here, so converting back with toUtf8 restores the input only if
// it was well-formed.
std::u16string fromUtf8(std::string_view text)
{
    return detail::toUtf16(detail::decodeUtf8(text));
}

} // namespace winsim
