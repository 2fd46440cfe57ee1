// Starts the built program as real processes: single instance, the event loop, shut-down and
// the start-up failure path.
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <list>

#ifndef _WIN32

namespace {

using tolvin::test::waitUntil;

// One started program with everything it wrote to its standard error stream so far.
struct Instance
{
    QProcess process;
    QByteArray err;

    const QByteArray& readErr()
    {
        err += process.readAllStandardError();
        return err;
    }
    bool waitForErr(const QByteArray& text)
    {
        return waitUntil([&] { return readErr().contains(text); }, 20000);
    }
    bool waitForExit()
    {
        return waitUntil([&] { return process.state() == QProcess::NotRunning; }, 20000) &&
               (readErr(), true);
    }
};

class TolvinProcess : public testing::Test
{
protected:
    void SetUp() override
    {
        // A copy of the program in a folder of its own, so what lies beside it (".env", the
        // self-update leftover) belongs to the test.
        ASSERT_TRUE(m_root.isValid());
        QDir().mkpath(m_root.filePath("bin"));
        m_program = m_root.filePath("bin/tolvin");
        ASSERT_TRUE(QFile::copy(tolvin::test::programBinDir() + "/tolvin", m_program));
    }

    void TearDown() override
    {
        for (Instance& instance : m_instances) {
            if (instance.process.state() != QProcess::NotRunning) {
                instance.process.kill();
                instance.process.waitForFinished(10000);
            }
        }
    }

    Instance& start(const QStringList& args, const QProcessEnvironment& extra = {})
    {
        Instance& instance = m_instances.emplace_back();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert(extra);
        instance.process.setProcessEnvironment(env);
        instance.process.setWorkingDirectory(m_root.path());
        instance.process.start(m_program, args);
        EXPECT_TRUE(instance.process.waitForStarted(10000));
        return instance;
    }

    Instance& startPrimary(const QStringList& args = {"--hidden"})
    {
        Instance& instance = start(args);
        EXPECT_TRUE(instance.waitForErr("[App] event=started")) << instance.err.toStdString();
        return instance;
    }

    static void expectCleanExit(Instance& instance, int code)
    {
        ASSERT_TRUE(instance.waitForExit()) << instance.err.toStdString();
        EXPECT_EQ(instance.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(instance.process.exitCode(), code) << instance.err.toStdString();
    }

    QTemporaryDir m_root;
    QString m_program;
    std::list<Instance> m_instances;
};

} // namespace

TEST_F(TolvinProcess, HiddenStartRunsTheEventLoopAndQuitsCleanly)
{
    QFile leftover(m_root.filePath("bin/Tolvin.exe.old"));
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.close();

    Instance& tolvin = startPrimary({"--console", "--hidden"});
    EXPECT_TRUE(tolvin.err.contains("[App] event=started version=\"2.1.3 (1275)\" hidden=1"))
        << tolvin.err.toStdString();
    EXPECT_FALSE(QFile::exists(leftover.fileName()));

    // The event loop answers: an activation request is received and handled.
    QLocalSocket socket;
    socket.connectToServer("Tolvin_SingleInstance");
    ASSERT_TRUE(socket.waitForConnected(5000));
    socket.write("activate\n");
    socket.flush();
    EXPECT_TRUE(tolvin.waitForErr("[SingleInstanceGuard] event=activate"));
    EXPECT_EQ(tolvin.process.state(), QProcess::Running);

    tolvin.process.terminate(); // the system's request to end: SIGTERM
    expectCleanExit(tolvin, 0);
    EXPECT_TRUE(tolvin.err.contains("[App] event=stopped exitCode=0"));
    EXPECT_FALSE(tolvin.err.contains("Fatal error"));
}

TEST_F(TolvinProcess, WithoutHiddenTheStartSaysSo)
{
    Instance& tolvin = startPrimary({"--HIDDEN"});
    EXPECT_TRUE(tolvin.err.contains("hidden=0")) << tolvin.err.toStdString();
    tolvin.process.terminate();
    expectCleanExit(tolvin, 0);
}

TEST_F(TolvinProcess, SecondStartActivatesTheFirstAndEnds)
{
    Instance& first = startPrimary();
    Instance& second = start({});
    expectCleanExit(second, 0);
    EXPECT_TRUE(second.err.contains("[App] event=secondInstance activateDelivered=1"))
        << second.err.toStdString();
    EXPECT_FALSE(second.err.contains("event=started")); // no services were created
    EXPECT_TRUE(first.waitForErr("[SingleInstanceGuard] event=activate"));

    // Also when the second start is hidden (auto-start while the user already runs it).
    Instance& third = start({"--hidden"});
    expectCleanExit(third, 0);
    // The first handles the message on its own time (it may still be building its window).
    EXPECT_TRUE(waitUntil(
        [&] { return first.readErr().count("[SingleInstanceGuard] event=activate") == 1 + 1; },
        20000))
        << first.err.toStdString();

    first.process.terminate();
    expectCleanExit(first, 0);
}

TEST_F(TolvinProcess, InstanceThatCrashedIsReplaced)
{
    Instance& crashed = startPrimary();
    crashed.process.kill(); // SIGKILL: no clean-up, the server name stays behind
    ASSERT_TRUE(crashed.waitForExit());

    Instance& next = startPrimary();
    Instance& second = start({});
    expectCleanExit(second, 0);
    EXPECT_TRUE(second.err.contains("activateDelivered=1")) << second.err.toStdString();
    EXPECT_TRUE(next.waitForErr("[SingleInstanceGuard] event=activate"));
    next.process.terminate();
    expectCleanExit(next, 0);
}

TEST_F(TolvinProcess, ExceptionDuringStartPrintsOneFatalLineAndExits1)
{
    struct Case
    {
        const char* mode;
        QByteArray line;
    };
    const Case cases[] = {
        {"1", "Fatal error: start-up failure requested by TOLVIN_DIAG_FAIL_STARTUP\n"},
        {"unknown", "Fatal error: unknown exception\n"},
    };
    for (const Case& c : cases) {
        QProcessEnvironment env;
        env.insert("TOLVIN_DIAG_FAIL_STARTUP", c.mode);
        Instance& failed = start({"--hidden"}, env);
        expectCleanExit(failed, 1);
        EXPECT_EQ(failed.err.count("Fatal error"), 1) << failed.err.toStdString();
        EXPECT_TRUE(failed.err.contains(c.line)) << failed.err.toStdString();
        EXPECT_FALSE(failed.err.contains("event=started"));
    }
    // What the failed starts created was released: the next start is the one instance.
    Instance& next = startPrimary();
    next.process.terminate();
    expectCleanExit(next, 0);
}

#endif
