// Auto-start through the task scheduler tool on winsim, whose simulated "schtasks.exe" keeps
// the tasks it is given; and the argument quoting every started tool relies on.
#include "platform/windows/ArgumentQuoting.h"
#include "platform/windows/WinAutoStartManager.h"

#include <winsim/desktop.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tolvin;

// Runs the auto-start manager and the argument quoting against a simulated desktop, checking the
// state left behind as well as the exact tool arguments. The manager's calls leave traces in three
// places the tests read: the started processes, the scheduled tasks and the user's Run key.
// Auto-start counts as on when either a task or the Run value exists, so a successful enable must
// end with the task alone and a failed one with the old value still in place. The quoting test
// needs no desktop state and splits each quoted line again to compare.
constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class AutoStartTest : public ::testing::Test
{
protected:
    void SetUp() override { winsim::resetDesktop(); }

    // Leaves an older registration behind, under the same value name runValueExists asks for. An
    // ASSERT returns from this helper only: a failed write marks the test as failed, but the
    // caller runs on.
    static void writeRunValue()
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_WRITE, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        const std::wstring value = L"\"C:\\Old\\Tolvin.exe\" --hidden";
        // A REG_SZ size is in bytes and includes the terminating null. The value has 28
        // characters, so with a two-byte wchar_t this passes (28 + 1) * 2 = 58.
        ASSERT_EQ(RegSetValueExW(key, L"Tolvin", 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(value.c_str()),
                                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    static bool runValueExists()
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
            return false;
        // With null for type, data and size, the call only answers whether the value is there. A
        // missing key has already given false above.
        const bool exists =
            RegQueryValueExW(key, L"Tolvin", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
        RegCloseKey(key);
        return exists;
    }
    // The arguments of each tool run, program name left out.
    static std::vector<std::vector<std::u16string>> toolRuns()
    {
        std::vector<std::vector<std::u16string>> runs;
        // Runs are in starting order and pile up until the desktop is reset, so index 0 is the
        // oldest and later checks can count from the end.
        for (const winsim::StartedProcess& started : winsim::startedProcesses())
            runs.emplace_back(started.args.begin() + 1, started.args.end());
        return runs;
    }

    WinAutoStartManager manager;
};

TEST(ArgumentQuoting, TheWindowsParserReadsEveryArgumentBackWhole)
{
    const std::wstring cases[] = {
        L"plain",
        L"C:\\Program Files\\Tolvin\\Tolvin.exe",
        L"C:\\Folder With Spaces\\",  // a trailing backslash before the closing quote
        L"say \"hi\"",                // quotes inside
        L"a\\\"b",                    // a backslash right before a quote
        L"\\\\server\\share\\x.exe",  // leading backslashes stay as they are
        L"",                          // an empty argument is still one argument
        L"2.1.4 \"beta\" \\\\",
    };
    for (const std::wstring& argument : cases) {
        // The argument goes second because Windows parses the program name by simpler rules, in
        // which a backslash does not escape a quote.
        const std::wstring line = L"prog.exe " + platform::windows::quoteArgument(argument);
        const auto args = winsim::splitCommandLine(winsim::fromWide(line));
        // Exactly two catches both an argument broken at a space and an empty one that vanished,
        // and it keeps args[1] in range.
        ASSERT_EQ(args.size(), 2u) << winsim::toUtf8(winsim::fromWide(line));
        EXPECT_EQ(args[1], winsim::fromWide(argument)) << winsim::toUtf8(winsim::fromWide(line));
    }
    EXPECT_EQ(platform::windows::quoteArgument(L"C:\\dir\\"), L"\"C:\\dir\\\\\"");
    EXPECT_EQ(platform::windows::quoteArgument(L"a\"b"), L"\"a\\\"b\"");
}

TEST_F(AutoStartTest, EnablingCreatesTheTaskWithTheExactArgumentsAndRemovesTheRunValue)
{
    // Windows paths hold no quotes; spaces and non-ASCII letters they may.
    winsim::setModuleFileName(u"C:\\Program Files\\Мои программы\\Tolvin.exe");
    writeRunValue();
    EXPECT_TRUE(manager.setEnabled(true));

    const auto started = winsim::startedProcesses();
    // Enabling goes straight to the create, without a query first.
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].application, u"C:\\Windows\\system32\\schtasks.exe");
    EXPECT_TRUE(started[0].hidden);
    EXPECT_EQ(started[0].creationFlags, static_cast<DWORD>(CREATE_NO_WINDOW));
    EXPECT_FALSE(started[0].inheritHandles);
    // The quotes belong to the /TR argument itself, because the task later parses this text as a
    // command line. Without them the path would break at its first space.
    const std::u16string command = u"\"C:\\Program Files\\Мои программы\\Tolvin.exe\" --hidden";
    // /F replaces a task of the same name without a prompt, which nobody could answer in a hidden
    // window.
    EXPECT_EQ(toolRuns()[0], (std::vector<std::u16string>{u"/Create", u"/TN", u"Tolvin", u"/SC",
                                                           u"ONLOGON", u"/TR", command, u"/RL",
                                                           u"HIGHEST", u"/F"}));
    // The task's command reads back as the quoted path and the switch.
    const auto taskArgs = winsim::splitCommandLine(winsim::scheduledTasks().at(u"Tolvin"));
    EXPECT_EQ(taskArgs, (std::vector<std::u16string>{
                            u"C:\\Program Files\\Мои программы\\Tolvin.exe", u"--hidden"}));
    EXPECT_FALSE(runValueExists());
    EXPECT_TRUE(manager.isEnabled());
}

TEST_F(AutoStartTest, StateReadBackFromTaskOrOldRunValue)
{
    EXPECT_FALSE(manager.isEnabled());
    EXPECT_EQ(toolRuns(), (std::vector<std::vector<std::u16string>>{{u"/Query", u"/TN", u"Tolvin"}}));

    writeRunValue(); // only the old value: still on
    EXPECT_TRUE(manager.isEnabled());

    // The next start renews the registration: the task replaces the value.
    ASSERT_TRUE(manager.setEnabled(true));
    EXPECT_FALSE(runValueExists());
    EXPECT_EQ(winsim::scheduledTasks().size(), 1u);
}

TEST_F(AutoStartTest, DisablingRemovesTaskAndRunValue)
{
    ASSERT_TRUE(manager.setEnabled(true));
    // Written after the enable, which would have removed it, so that both registrations exist at
    // once.
    writeRunValue();
    EXPECT_TRUE(manager.setEnabled(false));
    EXPECT_TRUE(winsim::scheduledTasks().empty());
    EXPECT_FALSE(runValueExists());
    EXPECT_FALSE(manager.isEnabled());
    const auto runs = toolRuns();
    // Counted from the end: the last run is the query of isEnabled, before it comes the delete,
    // and before that the query by which setEnabled(false) looks for a task.
    EXPECT_EQ(runs[runs.size() - 3], (std::vector<std::u16string>{u"/Query", u"/TN", u"Tolvin"}));
    EXPECT_EQ(runs[runs.size() - 2],
              (std::vector<std::u16string>{u"/Delete", u"/TN", u"Tolvin", u"/F"}));

    // Neither task nor value: nothing to do, and that is success.
    EXPECT_TRUE(manager.setEnabled(false));
}

TEST_F(AutoStartTest, FailuresOfTheToolLeaveTheOldRegistration)
{
    struct Case
    {
        const char* what;
        winsim::ProcessScript script;
    };
    const Case cases[] = {
        {"the tool cannot start", {true, false, 0}},
        {"the tool ends with an error", {false, false, 1}},
        {"the tool hangs past the wait", {false, true, 0}},
    };
    for (const Case& c : cases) {
        // SetUp runs once for the whole test, so each row clears the script and registrations of
        // the row before.
        winsim::resetDesktop();
        writeRunValue();
        winsim::scriptProcess(u"schtasks.exe", c.script);
        EXPECT_FALSE(manager.setEnabled(true)) << c.what;
        // The value may go only once the task exists; removed earlier, a failing tool would leave
        // the user with no auto-start.
        EXPECT_TRUE(runValueExists()) << c.what;
        EXPECT_TRUE(manager.isEnabled()) << c.what; // the value still counts
    }
}

TEST_F(AutoStartTest, ToolPathFallsBackToTheBareNameAndAnOverlongExecutableIsRefused)
{
    // 300 characters exceed MAX_PATH (260), so the tool's full path cannot be built and the bare
    // name is started instead.
    winsim::setSystemDirectory(std::u16string(300, u'x'));
    EXPECT_FALSE(manager.isEnabled());
    ASSERT_FALSE(winsim::startedProcesses().empty());
    EXPECT_EQ(winsim::startedProcesses().back().application, u"schtasks.exe");

    winsim::resetDesktop();
    // 3 + 280 + 4 = 287 characters, again over 260. The refusal comes before any tool runs, so no
    // task can be made with a cut-off path; the reset above removes the earlier query from the
    // list.
    winsim::setModuleFileName(u"C:\\" + std::u16string(280, u'a') + u".exe");
    EXPECT_FALSE(manager.setEnabled(true));
    EXPECT_TRUE(winsim::startedProcesses().empty());
}

} // namespace
