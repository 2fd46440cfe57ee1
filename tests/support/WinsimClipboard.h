#pragma once

// The user's clipboard of the paste tests on winsim: what a user may have copied (text, HTML, a
// private format of an editor and a picture), and a comparison that shows it came back byte for
// byte after a paste.
#include <winsim/desktop.h>

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace tolvin::test {

// Has `program` copy the rich clipboard with `text` as its Unicode text; returns the clipboard's
// contents as they are then.
inline std::vector<winsim::ClipboardItem> copyRichClipboard(const winsim::Program& program,
                                                            std::u16string_view text)
{
    const std::vector<winsim::ClipboardItem> items = {
        {CF_UNICODETEXT, winsim::unicodeTextBytes(text)},
        {winsim::registerClipboardFormat(u"HTML Format"), {'<', 'b', '>', 'm', 0}},
        {winsim::registerClipboardFormat(u"Private Editor Format"), {1, 2, 3}},
        {CF_DIB, {40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0}}};
    EXPECT_TRUE(winsim::setClipboard(program, items));
    return winsim::clipboardContents();
}

// Whether the clipboard holds exactly `expected`: the same formats in the same order with the same
// bytes, each rendered.
inline ::testing::AssertionResult clipboardIs(const std::vector<winsim::ClipboardItem>& expected)
{
    const std::vector<winsim::ClipboardItem> actual = winsim::clipboardContents();
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure()
               << actual.size() << " formats instead of " << expected.size();
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (actual[i].format != expected[i].format || actual[i].bytes != expected[i].bytes ||
            actual[i].delayed)
            return ::testing::AssertionFailure() << "format " << actual[i].format << " at " << i
                                                 << " differs";
    return ::testing::AssertionSuccess();
}

} // namespace tolvin::test
