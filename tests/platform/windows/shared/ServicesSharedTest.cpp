// Services of the Windows layer that stand on their own: DPAPI sealing, the device identifier
// from the registry, the list of the user's programs, the context validator's answers about
// another program's edit controls, and the text extractor without UI Automation. Runs on winsim
// and on wine.
#include "platform/windows/WinContextValidator.h"
#include "platform/windows/WinDeviceIdentifier.h"
#include "platform/windows/WinProcessEnumerator.h"
#include "platform/windows/WinSecureStorage.h"
#include "platform/windows/WinTextExtractor.h"
#include "platform/windows/shared/TestDesktop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvin {
namespace {

namespace desktop = test::desktop;
using Bytes = std::vector<std::uint8_t>;

class ServicesSharedTest : public ::testing::Test
{
protected:
    void SetUp() override { desktop::reset(); }
    void TearDown() override { desktop::reset(); }
};

TEST_F(ServicesSharedTest, SealedBytesOpenAgainAndNothingElseDoes)
{
    WinSecureStorage storage;
    const std::string secret = "refresh-token-0123456789";
    const Bytes plain(secret.begin(), secret.end());
    const Bytes sealed = storage.protect(plain);
    ASSERT_FALSE(sealed.empty());
    EXPECT_EQ(std::search(sealed.begin(), sealed.end(), plain.begin(), plain.end()), sealed.end());
    EXPECT_EQ(storage.unprotect(sealed), plain);
    EXPECT_EQ(storage.unprotect(storage.protect({0x7F})), Bytes{0x7F});
    EXPECT_TRUE(storage.protect({}).empty());
    EXPECT_TRUE(storage.unprotect({}).empty());
    EXPECT_TRUE(storage.unprotect(Bytes(10, 0xAB)).empty());
    EXPECT_TRUE(storage.unprotect(Bytes(sealed.begin(), sealed.end() - 8)).empty());
}

TEST_F(ServicesSharedTest, TheMachineGuidIsTheDeviceIdentifier)
{
    const std::string guid = desktop::machineGuid();
    ASSERT_FALSE(guid.empty()) << "no MachineGuid in the registry";
    EXPECT_EQ(WinDeviceIdentifier::computeDeviceId(), guid);
}

// The file name of a process's image, as another program reads it.
std::string imageFileName(DWORD processId)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (!process)
        return {};
    wchar_t path[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    const BOOL ok = QueryFullProcessImageNameW(process, 0, path, &size);
    CloseHandle(process);
    if (!ok)
        return {};
    std::wstring_view name(path, size);
    name = name.substr(name.find_last_of(L'\\') + 1);
    return std::string(name.begin(), name.end()); // the test programs' names are ASCII
}

TEST_F(ServicesSharedTest, TheProgramListHoldsAnotherProgramOnceWithItsPath)
{
    const desktop::OtherProgramEditor editor = desktop::openOtherProgramEditor();
    const std::string name = imageFileName(editor.processId);
    ASSERT_FALSE(name.empty());
    const std::vector<ProcessInfo> processes = WinProcessEnumerator().enumerateProcesses();
    // Once, also where it runs twice (on wine the other program is this test program again).
    ASSERT_EQ(std::count_if(processes.begin(), processes.end(),
                            [&](const ProcessInfo& p) { return p.name == name; }),
              1);
    const auto found = std::find_if(processes.begin(), processes.end(),
                                    [&](const ProcessInfo& p) { return p.name == name; });
    EXPECT_GE(found->fullPath.size(), name.size());
    EXPECT_EQ(found->fullPath.substr(found->fullPath.size() - name.size()), name);
    EXPECT_FALSE(found->displayName.empty());
}

TEST_F(ServicesSharedTest, TheContextValidatorReadsAnotherProgramsEditControl)
{
    const desktop::OtherProgramEditor editor = desktop::openOtherProgramEditor();
    WinContextValidator validator(nullptr);
    EXPECT_EQ(validator.foregroundWindowClass(), "TolvinOtherProgramEditor");
    EXPECT_TRUE(validator.checkValidTextContext());
    desktop::setText(editor.plain, u"hello");
    desktop::select(editor.plain, 1, 4);
    EXPECT_TRUE(validator.hasTextSelection());
    desktop::select(editor.plain, 2, 2);
    EXPECT_FALSE(validator.hasTextSelection());
}

TEST_F(ServicesSharedTest, WithoutUiAutomationTheTextExtractorAnswersNothing)
{
    desktop::withoutUiAutomation();
    const desktop::OtherProgramEditor editor = desktop::openOtherProgramEditor();
    desktop::setText(editor.plain, u"abc");
    WinTextExtractor extractor;
    EXPECT_FALSE(extractor.focusedFieldText());
    EXPECT_EQ(extractor.hasSelection(), std::nullopt);
    EXPECT_FALSE(extractor.isEditableFocused());
    EXPECT_FALSE(extractor.selectionIsPlatformPrimary());
}

} // namespace
} // namespace tolvin
