/*
 * Feeds sequences of key events to the manager and compares the ordered log of what it reports. A
 * modifier pressed alone becomes a candidate, and its release reports a tap under the folded key
 * code, with an Alt release requested first when the key is Alt. Another key press drops the
 * candidate, and suppression or a capture callback that takes the event keeps the tap from being
 * reported. The manager remembers state between events, so each test starts from a new fixture.
 */
#include "input/HotkeyManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tolvin;

namespace {

// Effective modifier states carried by an event.
struct Held
{
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool win = false;
    // Set alone, this describes a Ctrl that is down only in the raw state; the other modifiers
    // have no such split here.
    bool ctrlRaw = false;
};

struct Step
{
    std::uint16_t vk;
    bool down;
    Held held = {};
};

KeyEvent toEvent(const Step& s)
{
    KeyEvent e{};
    e.virtualKey = s.vk;
    e.keyDown = s.down;
    e.ctrl = s.held.ctrl;
    e.alt = s.held.alt;
    e.shift = s.held.shift;
    e.win = s.held.win;
    // An effective Ctrl implies a raw one, so a step needs to name ctrlRaw only when the two
    // differ.
    e.ctrlRaw = s.held.ctrlRaw || s.held.ctrl;
    e.altRaw = s.held.alt;
    e.shiftRaw = s.held.shift;
    e.winRaw = s.held.win;
    e.fromHook = true;
    return e;
}

// A manager whose taps and Alt releases are written to one log, in order.
struct Fixture
{
    std::vector<std::string> log;
    // The callbacks capture this and write to log, so log is declared first to outlive the
    // manager, and a fixture must not be copied or moved.
    HotkeyManager manager{[this] { log.push_back("releaseAlt"); }};

    Fixture()
    {
        manager.setHotkeyCallback(
            [this](std::uint16_t key) { log.push_back("tap " + std::to_string(key)); });
    }

    // Whether the manager answered that a capture took each event.
    std::vector<bool> feed(const std::vector<Step>& steps)
    {
        std::vector<bool> taken;
        for (const Step& s : steps)
            taken.push_back(manager.handleKeyEvent(toEvent(s)));
        return taken;
    }
};

using Log = std::vector<std::string>;

} // namespace

TEST(HotkeyManager, RecognisesLoneModifierTaps)
{
    struct Case
    {
        const char* what;
        std::vector<Step> steps;
        Log expected;
    };
    // With Ctrl held, pressing Alt drops the Ctrl candidate and does not become one itself, so
    // neither release reports a tap. Auto-repeat of the same key keeps the candidate, and so do
    // releases of other keys. Left and right keys count as one modifier: pressing 160 and
    // releasing 161 gives tap 16. Only the effective state blocks a tap; a Ctrl held in the raw
    // state alone does not.
    const Case cases[] = {
        {"left Alt alone", {{164, true}, {164, false}}, {"releaseAlt", "tap 18"}},
        {"right Alt alone", {{165, true}, {165, false}}, {"releaseAlt", "tap 18"}},
        {"generic Alt", {{18, true}, {18, false}}, {"releaseAlt", "tap 18"}},
        {"left Shift down, right Shift up", {{160, true}, {161, false}}, {"tap 16"}},
        {"right Ctrl with auto-repeat",
         {{163, true}, {163, true}, {163, true}, {163, false}},
         {"tap 17"}},
        {"right Win", {{92, true}, {92, false}}, {"tap 91"}},
        {"Ctrl held, Alt tapped",
         {{162, true}, {164, true, {.ctrl = true}}, {164, false, {.ctrl = true}}, {162, false}},
         {}},
        {"Alt, Z, Alt up", {{164, true}, {'Z', true}, {'Z', false}, {164, false}}, {}},
        {"Shift then Ctrl while Shift held",
         {{160, true}, {162, true, {.shift = true}}, {162, false, {.shift = true}}, {160, false}},
         {}},
        {"Caps Lock while Shift is the candidate",
         {{160, true}, {20, true, {.shift = true}}, {20, false, {.shift = true}}, {160, false}},
         {}},
        {"another key's release keeps the candidate",
         {{160, true}, {'A', false, {.shift = true}}, {160, false}},
         {"tap 16"}},
        {"release of a different modifier", {{162, true}, {164, false}, {162, false}}, {"tap 17"}},
        {"release without press", {{164, false}}, {}},
        {"only raw Ctrl held counts as free",
         {{164, true, {.ctrlRaw = true}}, {164, false, {.ctrlRaw = true}}},
         {"releaseAlt", "tap 18"}},
        {"two taps in a row",
         {{164, true}, {164, false}, {91, true}, {91, false}},
         {"releaseAlt", "tap 18", "tap 91"}},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.feed(c.steps);
        EXPECT_EQ(f.log, c.expected) << c.what;
    }
}

TEST(HotkeyManager, SuppressedTapsAreNotReportedAndLeaveNoCandidate)
{
    Fixture f;
    f.manager.suppressNextTap();
    EXPECT_TRUE(f.manager.isTapSuppressed());
    // Neither the tap nor the Alt release that goes with it may appear. The flag also outlasts
    // this tap: if it ended here, the next press would become a candidate and its release would be
    // logged.
    f.feed({{164, true}, {164, false}});
    EXPECT_TRUE(f.log.empty());

    // Pressed while suppressed, released after the flag was cleared: still no tap.
    f.feed({{164, true}});
    f.manager.clearTapSuppression();
    EXPECT_FALSE(f.manager.isTapSuppressed());
    f.feed({{164, false}});
    EXPECT_TRUE(f.log.empty());

    // A candidate whose release comes while suppressed is dropped, not kept for later.
    f.feed({{162, true}});
    f.manager.suppressNextTap();
    f.feed({{162, false}});
    f.manager.clearTapSuppression();
    // A second release with no press in between: had the candidate survived the suppressed one,
    // this would log "tap 17".
    f.feed({{162, false}});
    EXPECT_TRUE(f.log.empty());

    f.feed({{164, true}, {164, false}});
    EXPECT_EQ(f.log, (Log{"releaseAlt", "tap 18"}));
}

TEST(HotkeyManager, CaptureCallbackTakesEventsBeforeTapDetection)
{
    Fixture f;
    std::vector<std::uint16_t> captured;
    bool take = true;
    // The lambda reads take by reference, so changing the variable later switches the editor's
    // answer without setting a new callback.
    f.manager.setCaptureCallback([&](const KeyEvent& e) {
        captured.push_back(e.virtualKey);
        return take;
    });

    // Each event the editor takes is reported as taken, for the hook to keep it to itself.
    EXPECT_EQ(f.feed({{164, true}, {164, false}, {160, true}, {160, false}}),
              std::vector<bool>(4, true));
    EXPECT_EQ(captured, (std::vector<std::uint16_t>{164, 164, 160, 160}));
    EXPECT_TRUE(f.log.empty());

    // An editor that lets an event through leaves tap detection working.
    take = false;
    EXPECT_EQ(f.feed({{160, true}, {160, false}}), std::vector<bool>(2, false));
    EXPECT_EQ(f.log, (Log{"tap 16"}));

    // An empty callback ends the capture. Events are then no longer offered to the editor, and the
    // log goes on from the earlier tap because the fixture is the same.
    f.manager.setCaptureCallback({});
    captured.clear();
    EXPECT_EQ(f.feed({{91, true}, {91, false}}), std::vector<bool>(2, false));
    EXPECT_TRUE(captured.empty());
    EXPECT_EQ(f.log, (Log{"tap 16", "tap 91"}));
}

TEST(HotkeyManager, RemovedHotkeyCallbackIsNotCalled)
{
    Fixture f;
    f.manager.setHotkeyCallback({});
    f.feed({{160, true}, {160, false}});
    EXPECT_TRUE(f.log.empty());
    // Starting succeeds even with no hotkey callback set.
    EXPECT_TRUE(f.manager.start());
}

TEST(HotkeyManager, FoldsLeftAndRightModifiers)
{
    struct Case
    {
        std::uint16_t vk;
        std::uint16_t folded;
    };
    // The result 0 means that the key is not a foldable modifier. Ctrl, Alt and Shift fold to
    // their generic codes, while both Win keys fold to 91, the code used for a Win tap.
    const Case cases[] = {
        {16, 16},  {160, 16}, {161, 16}, {17, 17}, {162, 17}, {163, 17}, {18, 18},
        {164, 18}, {165, 18}, {91, 91},  {92, 91}, {20, 0},   {'A', 0},  {93, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HotkeyManager::foldModifierKey(c.vk), c.folded) << c.vk;
}
