// The engine folder's "current" junction on a real Win32 (wine): made, followed, read back as
// a final path and made again from that path, as the activation's restore does.
#include "speech/engine/EngineLinks.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>

namespace tolvin::speech {
namespace {

namespace fs = std::filesystem;

TEST(EngineLinksOnWine, AJunctionMadeAgainFromItsFinalPathLeadsToTheSameFolder)
{
    wchar_t temp[MAX_PATH + 1] = {};
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0U);
    const fs::path base = fs::path(temp) / L"tolvin-engine-links";
    std::error_code ec;
    fs::remove_all(base, ec);
    fs::create_directories(base / L"versions" / L"1.0");
    std::ofstream(base / L"versions" / L"1.0" / L"marker.txt") << "1.0";
    const fs::path current = base / L"current";

    ASSERT_TRUE(createDirectoryJunction(current, base / L"versions" / L"1.0"));
    EXPECT_FALSE(createDirectoryJunction(current, base / L"versions" / L"1.0")); // exists
    EXPECT_TRUE(fs::exists(current / L"marker.txt"));

    const auto final = finalPathOf(current);
    ASSERT_TRUE(final);
    EXPECT_NE(final->wstring().rfind(L"\\\\?\\", 0), 0U) << final->string();
    EXPECT_EQ(final, finalPathOf(base / L"versions" / L"1.0"));

    // The restore: the link is made again from the final path it had.
    ASSERT_NE(RemoveDirectoryW(current.c_str()), 0);
    ASSERT_TRUE(createDirectoryJunction(current, *final));
    std::ifstream marker(current / L"marker.txt");
    std::string text;
    marker >> text;
    EXPECT_EQ(text, "1.0");
    marker.close();
    RemoveDirectoryW(current.c_str());
    fs::remove_all(base, ec);
}

} // namespace
} // namespace tolvin::speech
