#include "core/SingleInstanceGuard.h"
#include "core/SingleInstanceMutex.h"

#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <cstring>

using namespace tolvin;

namespace {

const QString kKey = QStringLiteral("Tolvin_SingleInstance");

// Sends raw bytes to the server named `key` and waits until the server hangs up.
bool sendAndAwaitHangUp(const QString& key, const QByteArray& bytes)
{
    QLocalSocket socket;
    socket.connectToServer(key);
    if (!socket.waitForConnected(2000))
        return false;
    socket.write(bytes);
    socket.flush();
    return test::waitUntil([&] {
        socket.waitForReadyRead(1);
        return socket.state() == QLocalSocket::UnconnectedState;
    });
}

} // namespace

TEST(SingleInstanceMutex, HeldUntilReleased)
{
    auto first = std::make_unique<SingleInstanceMutex>("Tolvin_Test_Mutex");
    ASSERT_TRUE(first->isValid());
    EXPECT_TRUE(first->firstInstance());
    {
        SingleInstanceMutex second("Tolvin_Test_Mutex");
        EXPECT_TRUE(second.isValid());
        EXPECT_FALSE(second.firstInstance());
    }
    SingleInstanceMutex other("Tolvin_Other_Mutex");
    EXPECT_TRUE(other.firstInstance());
    first.reset();
    SingleInstanceMutex again("Tolvin_Test_Mutex");
    EXPECT_TRUE(again.firstInstance());
}

TEST(SingleInstanceGuard, SecondInstanceActivatesTheFirst)
{
    SingleInstanceGuard first(kKey);
    ASSERT_TRUE(first.isPrimary());
    int activations = 0;
    first.setActivationCallback([&activations] { ++activations; });
    EXPECT_FALSE(first.sendActivate()); // the primary instance sends nothing

    SingleInstanceGuard second(kKey);
    EXPECT_FALSE(second.isPrimary());
    EXPECT_TRUE(second.sendActivate());
    EXPECT_TRUE(test::waitUntil([&] { return activations == 1; }));
}

TEST(SingleInstanceGuard, OnlyTheTrimmedWordActivates)
{
    SingleInstanceGuard guard(kKey);
    ASSERT_TRUE(guard.isPrimary());
    int activations = 0;
    guard.setActivationCallback([&activations] { ++activations; });
    struct Case
    {
        QByteArray bytes;
        bool activates;
    };
    const Case cases[] = {
        {"activate\n", true},        {"  activate \r\n\n", true}, {"\tactivate", true},
        {"ACTIVATE\n", false},       {"Activate\n", false},       {"activate now\n", false},
        {"activateactivate", false},
    };
    for (const Case& c : cases) {
        const int before = activations;
        // The server hangs up after every message, whatever it said.
        ASSERT_TRUE(sendAndAwaitHangUp(kKey, c.bytes)) << c.bytes.toStdString();
        if (c.activates) {
            EXPECT_TRUE(test::waitUntil([&] { return activations == before + 1; }));
        }
        EXPECT_EQ(activations, before + (c.activates ? 1 : 0)) << c.bytes.toStdString();
    }
}

#ifndef _WIN32
TEST(SingleInstanceGuard, StaleServerNameIsRecovered)
{
    // A server name left behind by a crashed instance: a socket file nobody listens on.
    const QByteArray path = QFile::encodeName(QDir::temp().absoluteFilePath(kKey));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(QString::fromLocal8Bit(path)));

    SingleInstanceGuard guard(kKey);
    ASSERT_TRUE(guard.isPrimary());
    int activations = 0;
    guard.setActivationCallback([&activations] { ++activations; });
    SingleInstanceGuard second(kKey);
    EXPECT_TRUE(second.sendActivate());
    EXPECT_TRUE(test::waitUntil([&] { return activations == 1; }));
}

TEST(SingleInstanceGuard, MutexFailureLeavesARunningInstancesServerAlone)
{
    // The instance already running (its server), and a mutex that cannot be created: a folder
    // stands where its lock file would be.
    const QString key = QStringLiteral("Tolvin_MutexFailure");
    QLocalServer running;
    ASSERT_TRUE(running.listen(key));
    const QString lockPath = SingleInstanceMutex::lockDirectory() + "/" + key + "_Mutex.lock";
    ASSERT_TRUE(QDir().mkpath(lockPath));

    testing::internal::CaptureStderr();
    SingleInstanceGuard guard(key);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(guard.isPrimary());
    EXPECT_EQ(err,
              "[SingleInstanceGuard] event=mutexFailed name=" + key.toStdString() + "_Mutex\n");

    // The running instance can still be reached, so the failed start can hand over to it.
    EXPECT_TRUE(guard.sendActivate());
    EXPECT_TRUE(test::waitUntil([&] { return running.hasPendingConnections(); }));
    QDir().rmdir(lockPath);
}
#endif

TEST(SingleInstanceGuard, ClosedGuardCanNoLongerBeActivated)
{
    SingleInstanceGuard first(kKey);
    ASSERT_TRUE(first.isPrimary());
    int activations = 0;
    first.setActivationCallback([&activations] { ++activations; });
    first.close();
    EXPECT_FALSE(first.isPrimary());

    // The mutex is still held: a new start is a second instance that cannot reach anyone.
    SingleInstanceGuard second(kKey);
    EXPECT_FALSE(second.isPrimary());
    EXPECT_FALSE(second.sendActivate());
    QCoreApplication::processEvents();
    EXPECT_EQ(activations, 0);
}
