// Handing a downloaded installer over: to the launcher beside the program through a temporary
// copy, or to the installer itself elevated; starts recorded by winsim.
#include "platform/windows/WinUpdateInstaller.h"

#include "support/TestEnvironment.h"

#include <winsim/desktop.h>
#include <windows.h>
#include <winver.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tolvin;

class UpdateInstallerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        winsim::resetDesktop();
        ASSERT_TRUE(programDir.isValid() && downloads.isValid() && temp.isValid());
    }

    // An existing file is truncated, so a test can write the same path again in each round. The
    // file is closed on return, before the installer looks at it.
    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // A file that cannot be opened reads as empty, so comparing with the expected bytes also fails
    // when the file is missing.
    static QByteArray readFile(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Gives a path the form in which winsim records it, with backslashes and in UTF-16. The units
    // are copied, since the pointer belongs to the local string.
    static std::u16string native(const QString& path)
    {
        const QString text = QDir::toNativeSeparators(path);
        return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                              static_cast<std::size_t>(text.size()));
    }
    // An executable begins with "MZ"; Windows refuses to start anything else.
    void addLauncher(const QByteArray& bytes = "MZ launcher")
    {
        writeFile(programDir.filePath("TolvinUpdater.exe"), bytes);
    }

    // Members are constructed in the order of declaration: temp has to exist before the variable
    // that takes its path, and programDir before the installer.
    QTemporaryDir programDir;
    QTemporaryDir downloads;
    QTemporaryDir temp;
    // Makes the temporary folder one that the test can inspect, to see that the launcher's copy
    // was not put there.
    test::ScopedEnv tempFolder{"TMPDIR", temp.path().toUtf8()};
    // Knows just the folder. The launcher is looked for when install() runs, so tests may add it
    // after the construction.
    WinUpdateInstaller installer{programDir.path()};
};

TEST_F(UpdateInstallerTest, TheLauncherCopyGetsTheInstallerThisProcessTheFolderAndTheVersion)
{
    addLauncher();
    const QString download = downloads.filePath("Tolvin-2.2.0.EXE");
    writeFile(download, "installer");
    // The space and the quotes test the quoting of the command line: split again, it has to give
    // this text back as one argument.
    installer.setTargetVersion("2.2.0 \"beta\"");
    ASSERT_TRUE(installer.install(download.toStdString()));

    const auto started = winsim::startedProcesses();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_FALSE(started[0].viaShell);
    EXPECT_TRUE(started[0].application.empty()); // the whole command line names the program
    const QString copy = downloads.filePath("TolvinUpdater.exe");
    EXPECT_EQ(readFile(copy), "MZ launcher");
    EXPECT_FALSE(QFile::exists(temp.filePath("TolvinUpdater.exe"))); // not in the shared folder
    // The first argument is the program itself, followed by four pairs of a name and its value.
    EXPECT_EQ(started[0].args,
              (std::vector<std::u16string>{native(copy), u"--setup", native(download), u"--pid",
                                           winsim::fromUtf8(std::to_string(GetCurrentProcessId())),
                                           u"--install-dir", native(programDir.path()),
                                           u"--version", u"2.2.0 \"beta\""}));
    // Ending in .EXE already: used as it is.
    EXPECT_TRUE(QFile::exists(download));
}

TEST_F(UpdateInstallerTest, WithoutATargetVersionTheRunningVersionIsSent)
{
    addLauncher();
    const QString download = downloads.filePath("setup.exe");
    writeFile(download, "installer");
    ASSERT_TRUE(installer.install(download.toStdString()));
    const auto args = winsim::startedProcesses().at(0).args;
    // The program and four pairs make nine arguments, so index 8 is the value after --version. An
    // empty version would still have to be passed as an argument of its own, or the count would be
    // 8.
    ASSERT_EQ(args.size(), 9u);
    const QString version = QCoreApplication::applicationVersion();
    EXPECT_EQ(args[8], std::u16string(reinterpret_cast<const char16_t*>(version.utf16()),
                                      static_cast<std::size_t>(version.size())));
}

TEST_F(UpdateInstallerTest, WithoutALauncherTheInstallerRunsElevatedAndSilent)
{
    // A download without the extension is given one; an older file of that name is replaced.
    const QString download = downloads.filePath("download.tmp");
    writeFile(download, "new installer");
    writeFile(download + ".exe", "old installer");
    ASSERT_TRUE(installer.install(download.toStdString()));
    EXPECT_FALSE(QFile::exists(download));
    EXPECT_EQ(readFile(download + ".exe"), "new installer");

    const auto started = winsim::startedProcesses();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_TRUE(started[0].viaShell);
    // This verb makes the shell ask for administrator rights, which an ordinary process start
    // cannot do.
    EXPECT_EQ(started[0].verb, u"runas");
    EXPECT_EQ(started[0].commandLine, u"/S");
    // A start through the shell names the file and its parameters separately, unlike the
    // launcher's start, where one command line holds both.
    EXPECT_EQ(started[0].application, native(download + ".exe"));
    EXPECT_FALSE(started[0].hidden);
}

TEST_F(UpdateInstallerTest, AFileAScannerHoldsForAMomentIsStillRenamed)
{
    const QString download = downloads.filePath("download.tmp");
    writeFile(download, "installer");
    // The first attempt to rename meets a file in use, so install() has to try again rather than
    // give up.
    winsim::holdFileForScan(native(download), 2);
    ASSERT_TRUE(installer.install(download.toStdString()));
    // The download was moved, not copied: no second installer stays behind.
    EXPECT_FALSE(QFile::exists(download));
    EXPECT_EQ(readFile(download + ".exe"), "installer");
    EXPECT_EQ(winsim::startedProcesses().at(0).application, native(download + ".exe"));
}

TEST_F(UpdateInstallerTest, ALauncherThatCannotStartFallsBackAndARefusedElevationFails)
{
    addLauncher();
    // The launcher looks like an executable and is copied, but starting the copy fails.
    winsim::scriptProcess(u"TolvinUpdater.exe", {true, false, 0});
    const QString download = downloads.filePath("setup.exe");
    writeFile(download, "installer");
    winsim::setShellExecuteResult(5); // the user declined the elevation prompt
    EXPECT_FALSE(installer.install(download.toStdString()));
    EXPECT_FALSE(QFile::exists(downloads.filePath("TolvinUpdater.exe"))); // the copy is removed
    const auto started = winsim::startedProcesses();
    // Both attempts are on record in their order: the launcher's copy directly, then the installer
    // through the shell. The result is false because the second one failed too.
    ASSERT_EQ(started.size(), 2u);
    EXPECT_FALSE(started[0].viaShell);
    EXPECT_TRUE(started[1].viaShell);
}

TEST_F(UpdateInstallerTest, ALauncherWindowsWillNotStartLeavesTheInstallerToTheElevationPrompt)
{
    // Two reasons for a refusal: Windows does not take the first file for a program, and the
    // second demands rights that a direct start cannot grant.
    const struct
    {
        const char* what;
        QByteArray launcher;
    } cases[] = {
        {"not an executable", "launcher"},
        {"a manifest that asks for administrator rights",
         "MZ...<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>"},
    };
    for (const auto& c : cases) {
        // Clears the starts recorded in the round before and the shell result it left at 2;
        // otherwise the count of two and the first install() below would fail.
        winsim::resetDesktop();
        addLauncher(c.launcher);
        const QString download = downloads.filePath("setup.exe");
        writeFile(download, "installer");
        ASSERT_TRUE(installer.install(download.toStdString())) << c.what;
        // A failed launcher is no error as long as the installer itself could be started.
        EXPECT_TRUE(installer.lastError().empty()) << c.what;
        EXPECT_FALSE(QFile::exists(downloads.filePath("TolvinUpdater.exe"))) << c.what;
        const auto started = winsim::startedProcesses();
        ASSERT_EQ(started.size(), 2u) << c.what;
        EXPECT_FALSE(started[0].viaShell) << c.what; // refused by the system
        EXPECT_TRUE(started[1].viaShell) << c.what;
        EXPECT_EQ(started[1].verb, u"runas") << c.what;
        EXPECT_EQ(started[1].application, native(download)) << c.what;

        // The user declines the prompt: nothing runs, and the reason is given in Russian.
        winsim::setShellExecuteResult(5); // SE_ERR_ACCESSDENIED
        // The same download can be offered again after an earlier attempt; each failure replaces
        // the reason of the one before.
        EXPECT_FALSE(installer.install(download.toStdString())) << c.what;
        EXPECT_EQ(installer.lastError(),
                  "Установка отменена: разрешение администратора не получено.")
            << c.what;
        // A refusal by the user has a message of its own. Other codes share a general one that
        // quotes the number, here 2.
        winsim::setShellExecuteResult(2); // SE_ERR_FNF
        EXPECT_FALSE(installer.install(download.toStdString())) << c.what;
        EXPECT_EQ(installer.lastError(), "Windows не смогла запустить установщик (код 2).")
            << c.what;
    }
}

TEST_F(UpdateInstallerTest, TheElevationPromptHoldsTheHandOverUntilTheUserAnswers)
{
    const QString download = downloads.filePath("setup.exe");
    writeFile(download, "installer");
    winsim::setElevationPromptMs(150);
    // The shell reports success by a value above 32, so 42 stands for consent and 5 for refusal.
    // There is no launcher here, so both rounds go straight to the prompt.
    for (const INT_PTR answer : {INT_PTR(42), INT_PTR(5)}) {
        winsim::setShellExecuteResult(answer);
        QElapsedTimer prompt;
        prompt.start();
        EXPECT_EQ(installer.install(download.toStdString()), answer > 32);
        // Nothing is decided before the answer: the process must not end while it waits.
        EXPECT_GE(prompt.elapsed(), 150);
        EXPECT_EQ(installer.lastError().empty(), answer > 32);
    }
}

TEST_F(UpdateInstallerTest, TheInstallersBuildComesFromItsOwnVersionResource)
{
    // Not a working executable: just "MZ", filler, and a version block at offset 1000. Each
    // replacement has the length of what it replaces, so the size stays 8192.
    QByteArray bytes(8192, 'x');
    bytes.replace(0, 2, "MZ");
    VS_FIXEDFILEINFO info{};
    info.dwSignature = VS_FFI_SIGNATURE;
    // Each field packs two numbers of 16 bits, the first in the high half. Together they read
    // 2.1.9.1276, and the build is the low half of the second field.
    info.dwFileVersionMS = (2u << 16) | 1u;
    info.dwFileVersionLS = (9u << 16) | 1276u;
    bytes.replace(1000, sizeof info, reinterpret_cast<const char*>(&info), sizeof info);
    const QString withVersion = downloads.filePath("with.exe");
    writeFile(withVersion, bytes);
    const QString without = downloads.filePath("without.exe");
    writeFile(without, QByteArray(8192, 'x'));
    EXPECT_EQ(installer.installerBuild(withVersion.toStdString()), 1276);
    // A file without a version block and a missing file give the same answer, -1, which cannot be
    // taken for a build.
    EXPECT_EQ(installer.installerBuild(without.toStdString()), -1);
    EXPECT_EQ(installer.installerBuild(downloads.filePath("absent.exe").toStdString()), -1);
}

TEST_F(UpdateInstallerTest, InstallKindFollowsThePackageIdentity)
{
    EXPECT_EQ(installer.installKind(), 0);
    // The same object answers differently afterwards, so the identity is looked up at each call
    // and not remembered from the first.
    winsim::setPackaged(true);
    EXPECT_EQ(installer.installKind(), 1);
    EXPECT_TRUE(installer.lastError().empty());
}

} // namespace
