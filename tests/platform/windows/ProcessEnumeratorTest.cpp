// The running programs the program picker offers, and their icons, from winsim's process list,
// version resources and icons.
#include "platform/windows/WinAppIconProvider.h"
#include "platform/windows/WinProcessEnumerator.h"

#include <winsim/desktop.h>

#include <QIcon>
#include <QImage>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tolvin;

class ProcessEnumeratorTest : public ::testing::Test
{
protected:
    void SetUp() override { winsim::resetDesktop(); }

    static std::vector<std::string> names(const std::vector<ProcessInfo>& processes)
    {
        std::vector<std::string> out;
        for (const ProcessInfo& process : processes)
            out.push_back(process.displayName + " [" + process.name + "]");
        return out;
    }

    WinProcessEnumerator enumerator;
};

TEST_F(ProcessEnumeratorTest, ListsTheUsersProgramsOnceEachByDescription)
{
    const std::u16string chrome = u"C:\\Program Files\\Google\\Chrome\\chrome.exe";
    winsim::setFileVersionInfo(chrome, {{0x0409, 0x04B0, u"Google Chrome"}});
    winsim::startProgram(chrome);
    winsim::startProgram(chrome); // the same program twice
    // Two executables of one file name with different descriptions stay apart.
    winsim::setFileVersionInfo(u"D:\\A\\tool.exe", {{0x0419, 0x04B0, u"Инструмент А"}});
    winsim::setFileVersionInfo(u"D:\\B\\tool.exe", {{0x0409, 0x04E4, u"Builder"}});
    winsim::startProgram(u"D:\\A\\tool.exe");
    winsim::startProgram(u"D:\\B\\tool.exe");
    // No resource: the file name without ".exe", whatever its case.
    winsim::startProgram(u"D:\\Games\\run.EXE");
    // A description only under a language the resource lists itself.
    winsim::setFileVersionInfo(u"D:\\Fr\\editeur.exe", {{0x040C, 0x04B0, u"Éditeur"}},
                               {{0x040C, 0x04B0}});
    winsim::startProgram(u"D:\\Fr\\editeur.exe");
    // A folder called Windows on another drive is not the system's.
    winsim::startProgram(u"D:\\Windows\\portable.exe");

    // Left out: the system folder in any case, services, processes that cannot be opened.
    winsim::startProgram(u"C:\\WINDOWS\\System32\\notepad.exe");
    winsim::startProgram(u"c:\\windows\\explorer.exe");
    winsim::addProcess(u"C:\\Program Files\\Service\\svc.exe", 0);

    const std::vector<ProcessInfo> processes = enumerator.enumerateProcesses();
    EXPECT_EQ(names(processes), (std::vector<std::string>{
                                    "Builder [tool.exe]",
                                    "Google Chrome [chrome.exe]",
                                    "portable [portable.exe]",
                                    "run [run.EXE]",
                                    "Tolvin [Tolvin.exe]", // this program itself
                                    "Éditeur [editeur.exe]",
                                    "Инструмент А [tool.exe]",
                                }));
    for (const ProcessInfo& process : processes) {
        EXPECT_FALSE(process.fullPath.empty());
        EXPECT_NE(process.processId, 0u);
    }
    EXPECT_EQ(winsim::openProcessHandles(), 0u);
}

TEST_F(ProcessEnumeratorTest, ProcessesThatCannotBeOpenedOrNoSnapshotGiveNothing)
{
    winsim::startProgram(u"D:\\App\\app.exe");
    winsim::setApiFailure("OpenProcess", true);
    EXPECT_TRUE(enumerator.enumerateProcesses().empty());
    winsim::setApiFailure("OpenProcess", false);
    winsim::setApiFailure("CreateToolhelp32Snapshot", true);
    EXPECT_TRUE(enumerator.enumerateProcesses().empty());
}

TEST(AppIconProvider, IconsFromTheFileOrTheShellAndNoneWithout)
{
    winsim::resetDesktop();
    auto provider = makeWinAppIconProvider();
    winsim::IconImage icon;
    icon.width = 2;
    icon.height = 2;
    icon.argb = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0x80000000};
    winsim::setFileIcon(u"D:\\App\\app.exe", icon);
    winsim::IconImage opaque = icon;
    opaque.argb = {0x00112233, 0x00112233, 0x00112233, 0x00112233}; // no alpha channel
    winsim::setFileIcon(u"D:\\Old\\old.exe", opaque, /*shellOnly=*/true);

    const QImage image = provider->imageForExecutable(QStringLiteral("D:\\App\\app.exe"));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(2, 2));
    EXPECT_EQ(image.pixel(0, 0), 0xFFFF0000u); // first row first: not upside down
    EXPECT_EQ(image.pixel(1, 0), 0xFF00FF00u);
    EXPECT_EQ(qAlpha(image.pixel(1, 1)), 0x80);
    EXPECT_FALSE(provider->iconForExecutable(QStringLiteral("D:\\App\\app.exe")).isNull());

    const QImage fromShell = provider->imageForExecutable(QStringLiteral("D:\\Old\\old.exe"));
    ASSERT_FALSE(fromShell.isNull());
    EXPECT_EQ(fromShell.pixel(0, 0), 0xFF112233u);

    // An older icon without alpha: its mask says which pixels are transparent; a black pixel
    // outside the mask stays black, not a hole.
    winsim::IconImage masked;
    masked.width = 2;
    masked.height = 2;
    masked.argb = {0x00000000, 0x00FF0000, 0x00000000, 0x0000FF00};
    masked.mask = {true, false, false, false};
    winsim::setFileIcon(u"D:\\Legacy\\legacy.exe", masked);
    const QImage legacy = provider->imageForExecutable(QStringLiteral("D:\\Legacy\\legacy.exe"));
    ASSERT_FALSE(legacy.isNull());
    EXPECT_EQ(qAlpha(legacy.pixel(0, 0)), 0);
    EXPECT_EQ(legacy.pixel(1, 0), 0xFFFF0000u);
    EXPECT_EQ(legacy.pixel(0, 1), 0xFF000000u);
    EXPECT_EQ(legacy.pixel(1, 1), 0xFF00FF00u);

    EXPECT_TRUE(provider->imageForExecutable(QStringLiteral("D:\\None\\none.exe")).isNull());
    EXPECT_TRUE(provider->iconForExecutable(QStringLiteral("D:\\None\\none.exe")).isNull());
    // Every icon and bitmap handed out was given back.
    EXPECT_EQ(winsim::liveIcons(), 0u);
    EXPECT_EQ(winsim::liveBitmaps(), 0u);
}

} // namespace
