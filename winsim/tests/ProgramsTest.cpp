// The simulated command-line parser (it judges the quoting of every started tool) and the
// simulated task scheduler tool.
#include <winsim/desktop.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks two independent pieces of the simulated desktop. The first test is a table that compares
// whole argument vectors, so a wrong split and a wrong argument count both fail. The second starts
// the task tool through the ordinary process calls and reads its answers from exit codes, with
// each step relying on the task state left by the one before.
TEST(Programs, CommandLinesSplitAsTheWindowsRuntimeSplitsThem)
{
    // The documented examples of the runtime's parsing rule, program name first.
    struct Case
    {
        std::u16string line;
        std::vector<std::u16string> args;
    };
    // Backslashes are special only before a quote: three and a quote give one backslash and a
    // literal quote, while four and a quote give two backslashes and open a quoted part. In the
    // fifth case the doubled quote inside quotes yields one quote and quoting goes on, so the
    // later spaces do not split.
    const Case cases[] = {
        {u"p \"abc\" d e", {u"p", u"abc", u"d", u"e"}},
        {u"p a\\\\\\b d\"e f\"g h", {u"p", u"a\\\\\\b", u"de fg", u"h"}},
        {u"p a\\\\\\\"b c d", {u"p", u"a\\\"b", u"c", u"d"}},
        {u"p a\\\\\\\\\"b c\" d e", {u"p", u"a\\\\b c", u"d", u"e"}},
        {u"p a\"b\"\" c d", {u"p", u"ab\" c d"}},
        {u"\"C:\\Program Files\\x.exe\" /S", {u"C:\\Program Files\\x.exe", u"/S"}},
        {u"p \"\"", {u"p", u""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(winsim::splitCommandLine(c.line), c.args) << winsim::toUtf8(c.line);
}

TEST(Programs, TheTaskToolKeepsTasksAndAnswersWithExitCodes)
{
    winsim::resetDesktop();
    const auto run = [](std::u16string line) {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        // CreateProcessW may write to its command line, so it gets a mutable buffer and not a
        // literal.
        std::wstring wide = winsim::toWide(line);
        EXPECT_TRUE(CreateProcessW(L"C:\\Windows\\system32\\schtasks.exe", wide.data(), nullptr,
                                   nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
        EXPECT_EQ(WaitForSingleObject(process.hProcess, 15000), static_cast<DWORD>(WAIT_OBJECT_0));
        // Differs from both exit codes expected below, so a failed query cannot pass for an
        // answer.
        DWORD code = 99;
        EXPECT_TRUE(GetExitCodeProcess(process.hProcess, &code));
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return code;
    };
    EXPECT_EQ(run(u"schtasks.exe /Query /TN T"), 1u);
    EXPECT_EQ(run(u"schtasks.exe /Create /TN T /SC ONLOGON /TR \"x.exe --hidden\" /F"), 0u);
    // The quotes around the /TR value are consumed by the splitting, so the stored command has
    // none.
    EXPECT_EQ(winsim::scheduledTasks().at(u"T"), u"x.exe --hidden");
    EXPECT_EQ(run(u"schtasks.exe /Create /TN T /SC ONLOGON /TR y.exe"), 1u); // exists, no /F
    EXPECT_EQ(run(u"schtasks.exe /Query /TN T"), 0u);
    EXPECT_EQ(run(u"schtasks.exe /Delete /TN T /F"), 0u);
    EXPECT_EQ(run(u"schtasks.exe /Delete /TN T /F"), 1u);
    // Runs that answered 1 count as started processes too.
    EXPECT_EQ(winsim::startedProcesses().size(), 6u);
}

} // namespace
