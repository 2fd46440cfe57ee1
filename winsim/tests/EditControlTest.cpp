// Edit controls of simulated programs: characters through the thread's layout, Shift and Caps
// Lock, Unicode packets, erasing and caret moves over surrogate pairs, selection and Ctrl keys.
#include <winsim/desktop.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Types into simulated edit controls through key presses, key combinations and injected Unicode
// packets, then compares the text, caret, selection and clipboard that result. SetUp builds a
// fresh desktop with one program, one window and one edit control in the foreground, so a test can
// press keys at once. Tests that need other options create a further control in the same window
// and bring it to the foreground first. Where delays matter, a test switches to the manual clock
// and moves time with advanceClock, so its results do not depend on the speed of the machine.
class EditControlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The reset comes first because the program, window and control made below must belong to
        // the new desktop; each of them needs the one before it.
        winsim::resetDesktop();
        program = winsim::startProgram(u"C:\\Windows\\notepad.exe");
        window = winsim::createWindow(program, u"Notepad", u"Untitled");
        edit = winsim::createEditControl(window);
        winsim::setForegroundWindow(edit);
    }

    // Sends each UTF-16 unit as its own press and release, so a surrogate pair arrives as two
    // separate packets that the control has to join. For "a😀b" that makes 4 units and 8 INPUT
    // records.
    void sendUnicode(std::u16string_view text)
    {
        std::vector<INPUT> inputs;
        for (char16_t unit : text) {
            // Zeroing leaves wVk at 0, which KEYEVENTF_UNICODE requires.
            INPUT input{};
            input.type = INPUT_KEYBOARD;
            input.ki.wScan = unit;
            input.ki.dwFlags = KEYEVENTF_UNICODE;
            inputs.push_back(input);
            // push_back has already stored a copy, so adding the release flag here does not alter
            // the press.
            input.ki.dwFlags |= KEYEVENTF_KEYUP;
            inputs.push_back(input);
        }
        // One call for the whole text keeps other input from getting in between its units.
        SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
        // Without this wait a caller could read the control before the packets have arrived.
        winsim::waitForInputIdle();
    }

    winsim::Program program;
    HWND window = nullptr;
    HWND edit = nullptr;
};

// Runs the same key strings under several layouts, with Shift and Caps Lock as separate inputs.
// The keys are named by their characters on the US layout, so "ghbdtn" stands for six key
// positions that give "привет" in Russian.
TEST_F(EditControlTest, KeysTypeThroughTheThreadsLayout)
{
    struct Case
    {
        std::uintptr_t layout;
        const char* keys;
        bool shift;
        bool caps;
        std::u16string expected;
    };
    // Caps Lock acts on letters only, and what counts as a letter depends on the layout: the keys
    // ",.`" give "БЮЁ" in Russian. Shift and Caps Lock together cancel out for "a" but still shift
    // "1" and "'", hence "a!\"".
    const Case cases[] = {
        {winsim::layoutEnUs, "ghbdtn", false, false, u"ghbdtn"},
        {winsim::layoutRuRu, "ghbdtn", false, false, u"привет"},
        {winsim::layoutRuRu, "ghbdtn", true, false, u"ПРИВЕТ"},
        {winsim::layoutRuRu, "ghbdtn,.`", false, true, u"ПРИВЕТБЮЁ"},
        {
            winsim::layoutRuRu,
            "12/",
            true,
            false,
            u"!\",",
        },
        {winsim::layoutEnUs, "a1'", true, true, u"a!\""},
        {winsim::layoutEnGb, "23", true, false, u"\"\u00A3"},
        {winsim::layoutUkUa, "s]'", false, false, u"іїє"},
    };
    winsim::setInstalledLayouts({winsim::hkl(winsim::layoutEnUs), winsim::hkl(winsim::layoutEnGb),
                                 winsim::hkl(winsim::layoutRuRu), winsim::hkl(winsim::layoutUkUa)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        // The control is shared by all rows, so text left from the row before would show up in
        // this one.
        winsim::setControlText(edit, u"");
        winsim::setThreadLayout(program.threadId, winsim::hkl(c.layout));
        // Set in both directions, because a toggle left on by one row would carry over into the
        // next.
        winsim::setKeyToggled(VK_CAPITAL, c.caps);
        // Shift stays down over the whole string and is released before the next row, which may
        // expect unshifted characters.
        if (c.shift)
            winsim::keyDown(VK_LSHIFT);
        winsim::pressKeys(c.keys);
        if (c.shift)
            winsim::keyUp(VK_LSHIFT);
        EXPECT_EQ(winsim::controlText(edit), c.expected);
    }
}

TEST_F(EditControlTest, SurrogatePairsCombineAndEraseAsOneCharacter)
{
    // The units are a at 0, the emoji at 1 and 2, and b at 3, so the caret ends at 4.
    sendUnicode(u"a😀b");
    EXPECT_EQ(winsim::controlText(edit), u"a😀b");
    // The UTF-8 form matches only if the two surrogates are converted together as one code point.
    EXPECT_EQ(winsim::controlTextUtf8(edit), "a😀b");
    winsim::pressKey(VK_LEFT);
    winsim::pressKey(VK_LEFT); // over both units of the emoji
    // The first press goes from 4 to 3, the second from 3 to 1, never stopping at 2 inside the
    // pair.
    EXPECT_EQ(winsim::caretPosition(edit), 1u);
    winsim::pressKey(VK_DELETE);
    EXPECT_EQ(winsim::controlText(edit), u"ab");
    winsim::pressKey(VK_END);
    sendUnicode(u"😀");
    // Backspace has to remove two units here; removing one would leave a lone surrogate after
    // "ab".
    winsim::pressKey(VK_BACK);
    EXPECT_EQ(winsim::controlText(edit), u"ab");
}

// Follows one text through selecting, cutting, pasting and clearing; each step starts from the
// caret and selection the last one left.
TEST_F(EditControlTest, ShiftSelectsAndCtrlKeysUseTheClipboard)
{
    winsim::setControlText(edit, u"hello world");
    winsim::keyDown(VK_LSHIFT);
    for (int i = 0; i < 5; ++i)
        winsim::pressKey(VK_LEFT);
    winsim::keyUp(VK_LSHIFT);
    // The caret starts behind the 11 characters and moves left five times to 6. The selection is
    // still reported with the smaller position first.
    EXPECT_EQ(winsim::selection(edit).start, 6u);
    EXPECT_EQ(winsim::selection(edit).end, 11u);
    winsim::pressCombination({VK_LCONTROL}, 'X');
    EXPECT_EQ(winsim::controlText(edit), u"hello ");
    EXPECT_EQ(winsim::clipboardText(), std::optional<std::u16string>(u"world"));
    // The caret goes to the front so that the paste lands before "hello " and not where the text
    // was cut.
    winsim::pressKey(VK_HOME);
    winsim::pressCombination({VK_LCONTROL}, 'V');
    EXPECT_EQ(winsim::controlText(edit), u"worldhello ");
    winsim::pressCombination({VK_LCONTROL}, 'A');
    // With everything selected, a single Backspace removes the selection and not just one
    // character.
    winsim::pressKey(VK_BACK);
    EXPECT_EQ(winsim::controlText(edit), u"");
}

TEST_F(EditControlTest, CtrlArrowsMoveByWordsBetweenSpaces)
{
    winsim::setControlText(edit, u"one two  three");
    struct Step
    {
        // An initializer_list does not own its elements. They live as long as the steps array
        // below, so a Step must not be copied to anything that outlives it.
        std::initializer_list<WORD> modifiers;
        WORD key;
        std::size_t start;
        std::size_t end;
    };
    // The steps build on each other and cannot be reordered. In "one two  three" the words start
    // at 0, 4 and 9, and the text ends at 14.
    const Step steps[] = {
        {{VK_LCONTROL}, VK_LEFT, 9, 9},             // the start of the last word
        {{VK_LCONTROL}, VK_LEFT, 4, 4},             // over the two spaces to "two"
        {{VK_LSHIFT, VK_LCONTROL}, VK_LEFT, 0, 4},  // selects "one "
        {{VK_LCONTROL}, VK_RIGHT, 4, 4},            // from the caret at 0, past "one "
        {{VK_LSHIFT, VK_LCONTROL}, VK_RIGHT, 4, 9}, // "two  " up to the next word
        {{VK_LCONTROL}, VK_RIGHT, 14, 14},          // the end of the text
    };
    for (const Step& step : steps) {
        winsim::pressCombination(step.modifiers, step.key);
        EXPECT_EQ(winsim::selection(edit).start, step.start);
        EXPECT_EQ(winsim::selection(edit).end, step.end);
    }
}

TEST_F(EditControlTest, CopyBehavioursAndPasswordFields)
{
    // The late copy below must depend on advanceClock alone and not on real time.
    winsim::setClockMode(winsim::ClockMode::Manual);
    winsim::setControlText(edit, u"secret");
    winsim::setSelection(edit, 0, 6);
    // The sequence number reveals any write to the clipboard, even one that would store the same
    // text.
    const DWORD before = winsim::clipboardSequenceNumber();

    winsim::setCopyBehaviour(edit, winsim::CopyBehaviour::Ignore);
    winsim::pressCombination({VK_LCONTROL}, 'C');
    EXPECT_EQ(winsim::clipboardSequenceNumber(), before);

    winsim::setCopyBehaviour(edit, winsim::CopyBehaviour::Late, 120);
    winsim::pressCombination({VK_LCONTROL}, 'C');
    EXPECT_EQ(winsim::clipboardSequenceNumber(), before);
    // After 119 of the 120 ms nothing has been copied; the one millisecond that follows makes the
    // copy due.
    winsim::advanceClock(119);
    EXPECT_FALSE(winsim::clipboardText());
    winsim::advanceClock(1);
    EXPECT_EQ(winsim::clipboardText(), std::optional<std::u16string>(u"secret"));

    winsim::EditOptions options;
    options.password = true;
    options.text = u"hunter2";
    HWND password = winsim::createEditControl(window, options);
    winsim::setForegroundWindow(password);
    winsim::pressCombination({VK_LCONTROL}, 'A');
    winsim::pressCombination({VK_LCONTROL}, 'C');
    // The text of the earlier copy serves as the marker: a copy out of the password field would
    // have replaced it with "hunter2".
    EXPECT_EQ(winsim::clipboardText(), std::optional<std::u16string>(u"secret"));
}

TEST_F(EditControlTest, EnterBreaksLinesOnlyInMultilineControls)
{
    winsim::pressKeys("a");
    winsim::pressKey(VK_RETURN);
    EXPECT_EQ(winsim::controlText(edit), u"a");
    winsim::EditOptions options;
    options.multiline = true;
    HWND multi = winsim::createEditControl(window, options);
    winsim::setForegroundWindow(multi);
    winsim::pressKeys("a");
    winsim::pressKey(VK_RETURN);
    winsim::pressKeys("b");
    // Enter inserts two units, CR and LF, so the text is four units long.
    EXPECT_EQ(winsim::controlText(multi), u"a\r\nb");
}

TEST_F(EditControlTest, KeysGoToTheFocusedControlOfTheForegroundWindowOnly)
{
    winsim::Program other = winsim::startProgram(u"C:\\other.exe");
    HWND otherWindow = winsim::createWindow(other, u"Other", u"Other");
    HWND otherEdit = winsim::createEditControl(otherWindow);
    // Typed before the switch, so it goes to the control that SetUp brought to the foreground; a
    // key's target is settled by the foreground at that time.
    winsim::pressKeys("x");
    winsim::setForegroundWindow(otherEdit);
    winsim::pressKeys("y");
    EXPECT_EQ(winsim::controlText(edit), u"x");
    EXPECT_EQ(winsim::controlText(otherEdit), u"y");
    // The log names the control itself as the target, not its top-level window.
    EXPECT_EQ(winsim::inputLog().back().target, otherEdit);
}

TEST_F(EditControlTest, AHungProgramAnswersSentMessagesOnlyWhenItWakes)
{
    winsim::setControlText(edit, u"abc");
    winsim::setSelection(edit, 1, 3);
    winsim::setProgramHung(program, true);

    // With SMTO_ABORTIFHUNG the sender gives up at once; without it, after the time-out.
    DWORD start = 7;
    // 7 lies beyond the three characters of the text, so an answer written by mistake would be
    // noticed.
    DWORD end = 7;
    DWORD_PTR result = 0;
    // The time-out of a minute is never meant to run out: a sender that ignored the abort flag
    // would hold up the test for that long.
    EXPECT_EQ(SendMessageTimeoutW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                                  reinterpret_cast<LPARAM>(&end), SMTO_ABORTIFHUNG, 60000, &result),
              0);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_TIMEOUT});
    EXPECT_EQ(start, 7u);
    EXPECT_EQ(SendMessageTimeoutW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                                  reinterpret_cast<LPARAM>(&end), SMTO_NORMAL, 10, &result),
              0);

    // SendMessageW waits for as long as the program does not answer.
    std::atomic<bool> answered{false};
    // The thread writes start and end through references, so this thread must not touch them until
    // the join; only the atomic flag is read in between.
    std::thread sender([&] {
        SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                     reinterpret_cast<LPARAM>(&end));
        answered = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(answered);
    // Has to come before the join, which would otherwise wait for an answer that cannot arrive.
    winsim::setProgramHung(program, false);
    sender.join();
    EXPECT_EQ(start, 1u);
    EXPECT_EQ(end, 3u);
    // EM_GETSEL accepts null for both outputs; a nonzero return means that the program has
    // answered again.
    EXPECT_NE(SendMessageTimeoutW(edit, EM_GETSEL, 0, 0, SMTO_ABORTIFHUNG, 10, &result), 0);
}

} // namespace

namespace {

// The clipboard and the control hold different texts, so either shortcut would leave a trace: a
// copy would turn "kept" into "text", a paste the other way round.
TEST_F(EditControlTest, CtrlShiftCAndCtrlShiftVAreNeitherCopyNorPaste)
{
    ASSERT_TRUE(winsim::setClipboardText(program, u"kept"));
    winsim::setControlText(edit, u"text");
    winsim::setSelection(edit, 0, 4);
    winsim::pressCombination({VK_LCONTROL, VK_LSHIFT}, 'C');
    EXPECT_EQ(winsim::clipboardText(), std::optional<std::u16string>(u"kept"));
    winsim::pressCombination({VK_LCONTROL, VK_LSHIFT}, 'V');
    EXPECT_EQ(winsim::controlText(edit), u"text");
}

TEST_F(EditControlTest, ASlowProgramPastesLateWithTheKeysAfterThePasteBehindIt)
{
    winsim::setClockMode(winsim::ClockMode::Manual);
    winsim::EditOptions options;
    options.pasteDelayMs = 500;
    HWND slow = winsim::createEditControl(window, options);
    winsim::setForegroundWindow(slow);
    ASSERT_TRUE(winsim::setClipboardText(program, u"old"));
    winsim::pressCombination({VK_LCONTROL}, 'V');
    // Replaced between the key press and the handling of the paste, to tell which of the two
    // moments decides what is pasted.
    ASSERT_TRUE(winsim::setClipboardText(program, u"new"));
    sendUnicode(u"!");
    // The "!" must not overtake the paste that is still waiting, so the control stays empty
    // although the key has been sent.
    EXPECT_EQ(winsim::controlText(slow), u"");
    winsim::advanceClock(499);
    EXPECT_EQ(winsim::controlText(slow), u"");
    winsim::advanceClock(1);
    // The clipboard is read when the paste is handled, and the key typed after it comes after.
    EXPECT_EQ(winsim::controlText(slow), u"new!");
}

TEST_F(EditControlTest, InputIntoAProgramOfHigherIntegrityIsDroppedWithASuccessfulAnswer)
{
    winsim::setHigherIntegrity(program, true);
    // Built by hand because the count returned by SendInput is part of what is tested, and
    // sendUnicode does not return it.
    INPUT inputs[2] = {};
    inputs[0].type = inputs[1].type = INPUT_KEYBOARD;
    inputs[0].ki.wScan = inputs[1].ki.wScan = u'x';
    inputs[0].ki.dwFlags = KEYEVENTF_UNICODE;
    inputs[1].ki.dwFlags = KEYEVENTF_UNICODE | KEYEVENTF_KEYUP;
    EXPECT_EQ(SendInput(2, inputs, sizeof(INPUT)), 2u);
    winsim::waitForInputIdle();
    EXPECT_EQ(winsim::controlText(edit), u"");
    winsim::setHigherIntegrity(program, false);
    sendUnicode(u"x");
    // One "x" and not two: the earlier input was dropped for good, not held back until the
    // integrity changed.
    EXPECT_EQ(winsim::controlText(edit), u"x");
}

} // namespace
