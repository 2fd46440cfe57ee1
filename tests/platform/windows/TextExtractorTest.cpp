// WinTextExtractor through winsim's UI Automation: the focused field's text and caret, the
// selection, editability, answers on every calling thread, and nothing leaked.
#include "support/InputThread.h"

#include "platform/windows/WinTextExtractor.h"

#include <objbase.h>
#include <winsim/desktop.h>

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace tolvin {
namespace {

// Each test puts one simulated edit control in the foreground, shapes its text, selection or
// accessibility, and compares what WinTextExtractor answers. SetUp builds the program, the window
// and the edit in that order, because each is created from the one before. Tests that need another
// kind of field create a new control in the same window and move the focus to it. TearDown
// destroys the extractor and then requires winsim's counts of live COM objects and BSTRs to be
// zero, so each test also checks for leaks.
class TextExtractorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        winsim::resetDesktop();
        program = winsim::startProgram(u"C:\\Windows\\notepad.exe");
        window = winsim::createWindow(program, u"Notepad", u"Untitled");
        edit = winsim::createEditControl(window);
        winsim::setForegroundWindow(edit);
        extractor.emplace();
    }
    void TearDown() override
    {
        // The extractor keeps its automation object for as long as it lives, so it has to go
        // before the counts are read.
        extractor.reset();
        EXPECT_EQ(winsim::liveComObjects(), 0u);
        EXPECT_EQ(winsim::liveBstrs(), 0u);
    }

    // Puts a child control with the given accessibility under the fixture's window. The
    // accessibility is set before the focus moves, so the control is complete once it can be
    // asked. The fixture's edit stays in place but no longer has the focus.
    HWND focusChild(std::u16string_view className, const winsim::Accessibility& accessibility)
    {
        HWND child = winsim::createChildWindow(window, className);
        winsim::setAccessibility(child, accessibility);
        winsim::setFocus(child);
        return child;
    }

    winsim::Program program;
    HWND window = nullptr;
    HWND edit = nullptr;
    // Optional so that TearDown can destroy it at a chosen moment, before the fixture itself goes.
    std::optional<WinTextExtractor> extractor;
};

TEST_F(TextExtractorTest, FieldTextWithTheCaretInUtf16Units)
{
    struct Case
    {
        const char* name;
        std::u16string text;
        // The two ends of the selection in UTF-16 units. The anchor may lie after the caret;
        // expected is the lower of the two.
        std::size_t anchor;
        std::size_t caret;
        std::size_t expected;
    };
    // With anchor 3 and caret 1 in "abcd" the selection is "bc" and the answer 1. In the last case
    // the emoji takes two units, so the place after it is 1 + 2 = 3, where a count of characters
    // would give 2.
    const Case cases[] = {
        {"caret after the second of three", u"abc", 2, 2, 2},
        {"caret at the start", u"abc", 0, 0, 0},
        {"selection: the caret is its start", u"abcd", 3, 1, 1},
        {"after a surrogate pair", u"a\U0001F600b", 3, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        winsim::setControlText(edit, c.text);
        winsim::setSelection(edit, c.anchor, c.caret);
        const auto field = extractor->focusedFieldText();
        // A fatal check, because the next lines dereference the answer.
        ASSERT_TRUE(field);
        EXPECT_EQ(winsim::fromWide(field->text), c.text);
        EXPECT_EQ(field->caret, c.expected);
    }
}

TEST_F(TextExtractorTest, TextFromEitherPatternAndTheCaretAtTheEndWithoutTextPattern)
{
    winsim::setControlText(edit, u"abc");
    winsim::setSelection(edit, 1, 1);
    winsim::Accessibility valueOnly = winsim::accessibility(edit);
    // Only the value is left to read. It has no caret, so the answer is the text's length, 3,
    // although the selection was set at 1.
    valueOnly.textPattern = valueOnly.textPattern2 = false;
    winsim::setAccessibility(edit, valueOnly);
    auto field = extractor->focusedFieldText();
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text, L"abc");
    EXPECT_EQ(field->caret, 3u);

    // Now the reverse: the text has to come from the Text pattern, which also knows the selection,
    // so the caret is 1 again.
    winsim::Accessibility textOnly;
    textOnly.textPattern = true;
    winsim::setAccessibility(edit, textOnly);
    field = extractor->focusedFieldText();
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text, L"abc");
    EXPECT_EQ(field->caret, 1u);
}

TEST_F(TextExtractorTest, NoTextNoAnswer)
{
    EXPECT_FALSE(extractor->focusedFieldText()); // an empty field
    winsim::EditOptions password;
    password.password = true;
    password.text = u"secret";
    // The password edit is a second control in the window; the focus has to move to it, or the
    // empty first edit would be asked again.
    winsim::setFocus(winsim::createEditControl(window, password));
    EXPECT_FALSE(extractor->focusedFieldText()); // the value is refused
    focusChild(u"Canvas", winsim::Accessibility{});
    EXPECT_FALSE(extractor->focusedFieldText()); // no patterns
    winsim::resetDesktop();
    EXPECT_FALSE(extractor->focusedFieldText()); // nothing focused
}

TEST_F(TextExtractorTest, Selection)
{
    winsim::setControlText(edit, u"hello");
    // False means that the control can be asked and nothing is selected; an empty optional means
    // that it cannot tell.
    EXPECT_EQ(extractor->hasSelection(), std::optional<bool>(false));
    winsim::setSelection(edit, 1, 3);
    EXPECT_EQ(extractor->hasSelection(), std::optional<bool>(true));
    focusChild(u"Canvas", winsim::Accessibility{});
    EXPECT_EQ(extractor->hasSelection(), std::nullopt); // no Text pattern
}

TEST_F(TextExtractorTest, Editability)
{
    struct Case
    {
        const char* name;
        std::optional<winsim::Accessibility> accessibility; // empty: a plain edit control
        // Read only for the cases without an accessibility, where a plain edit control is made.
        bool readOnly;
        bool editable;
    };
    winsim::Accessibility document;
    document.textPattern = document.textPattern2 = true;
    document.controlType = 50030; // UIA_DocumentControlTypeId
    // Each variant differs from the document in one property: this one in its control type, the
    // next in lacking Text2. A refusal therefore points to a single condition.
    winsim::Accessibility textPane = document;
    textPane.controlType = 50033; // UIA_PaneControlTypeId
    winsim::Accessibility plainText = document;
    plainText.textPattern2 = false;
    const Case cases[] = {
        {"edit control", std::nullopt, false, true},
        {"read-only edit control, still an edit with Text2", std::nullopt, true, true},
        {"document with Text2", document, false, true},
        {"pane with Text2", textPane, false, false},
        {"document without Text2", plainText, false, false},
        {"button", winsim::Accessibility{}, false, false},
    };
    // A new control is created and focused for each case, so no state is carried over from the
    // case before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.accessibility) {
            focusChild(u"Custom", *c.accessibility);
        } else {
            winsim::EditOptions options;
            options.readOnly = c.readOnly;
            winsim::setFocus(winsim::createEditControl(window, options));
        }
        EXPECT_EQ(extractor->isEditableFocused(), c.editable);
    }
    winsim::resetDesktop();
    EXPECT_FALSE(extractor->isEditableFocused());
}

TEST_F(TextExtractorTest, AnswersOnEveryCallingThreadWithOneAutomationObject)
{
    winsim::setControlText(edit, u"abc");
    // Runs on whichever thread calls it. A failed ASSERT leaves just this lambda, so the remaining
    // threads are still tried.
    const auto expectAnswer = [&] {
        const auto field = extractor->focusedFieldText();
        ASSERT_TRUE(field);
        EXPECT_EQ(field->text, L"abc");
    };
    expectAnswer(); // the test's own thread
    test::InputThread input;
    input.run(expectAnswer);
    std::thread([&] {
        // A GUI thread in a single-threaded apartment of its own.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        expectAnswer();
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE); // left as it was
        // S_OK and S_FALSE both count as successful initialisations, and each needs its own
        // CoUninitialize.
        CoUninitialize();
        CoUninitialize();
    }).join();
    std::thread([&] {
        // Asked before this thread has initialised COM. Had the extractor joined it to an
        // apartment and left it there, the call below would return S_FALSE or RPC_E_CHANGED_MODE
        // instead of S_OK.
        expectAnswer();
        // The caller's thread was not made to join an apartment.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        CoUninitialize();
    }).join();
    // Four threads have asked by now, yet the object was created once and is shared by them.
    EXPECT_EQ(winsim::apiCallCount("CoCreateInstance"), 1u);
    EXPECT_EQ(winsim::liveComObjects(), 1u); // only the automation object is kept
}

TEST_F(TextExtractorTest, WithoutUiAutomationEveryAnswerIsEmptyAndSetUpIsTriedOnce)
{
    // Set after the extractor was constructed and still effective, because the automation object
    // is created at the first question, not in the constructor.
    winsim::setApiFailure("CoCreateInstance", true);
    winsim::setControlText(edit, u"abc");
    EXPECT_FALSE(extractor->focusedFieldText());
    EXPECT_EQ(extractor->hasSelection(), std::nullopt);
    EXPECT_FALSE(extractor->isEditableFocused());
    // One set-up: the newer automation object, then the older one; never again per call.
    EXPECT_EQ(winsim::apiCallCount("CoCreateInstance"), 2u);
    EXPECT_FALSE(extractor->caretRect());
    EXPECT_FALSE(extractor->selectionIsPlatformPrimary());
}

} // namespace
} // namespace tolvin
