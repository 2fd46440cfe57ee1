// The engine folder's link code on a real Win32 (wine). Wine 8 answers FSCTL_SET_REPARSE_POINT
// with ERROR_NOT_SUPPORTED, so a junction cannot be made here: the test checks that such a
// failure leaves no folder behind, and that the final path of a folder comes back without its
// "\\?\" prefix (the form a junction is made from when the previous engine is restored).
#include "speech/engine/EngineLinks.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>

namespace tolvin::speech {
namespace {

namespace fs = std::filesystem;

TEST(EngineLinksOnWine, FinalPathsLoseTheirPrefixAndAFailedJunctionLeavesNothing)
{
    wchar_t temp[MAX_PATH + 1] = {};
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0U);
    const fs::path base = fs::path(temp) / L"tolvin-engine-links";
    std::error_code ec;
    fs::remove_all(base, ec);
    const fs::path version = base / L"versions" / L"1.0";
    fs::create_directories(version);
    std::ofstream(version / L"marker.txt") << "1.0";

    const auto final = finalPathOf(version);
    ASSERT_TRUE(final);
    EXPECT_NE(final->wstring().rfind(L"\\\\?\\", 0), 0U) << final->string();
    EXPECT_TRUE(fs::exists(*final / L"marker.txt")) << final->string();
    EXPECT_TRUE(fs::equivalent(*final, version));
    EXPECT_FALSE(finalPathOf(base / L"missing"));

    const fs::path current = base / L"current";
    if (!createDirectoryJunction(current, *final)) {
        EXPECT_FALSE(fs::exists(current)) << "a failed junction must not leave a folder";
    } else {
        EXPECT_TRUE(fs::exists(current / L"marker.txt"));
        EXPECT_EQ(finalPathOf(current), final);
        RemoveDirectoryW(current.c_str());
    }
    fs::remove_all(base, ec);
}

} // namespace
} // namespace tolvin::speech
