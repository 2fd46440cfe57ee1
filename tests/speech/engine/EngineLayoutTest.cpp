#include "speech/engine/EngineLayout.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>

namespace tolvin::speech {
namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class EngineLayoutTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_root = fs::path(m_dir.path().toStdString()) / "engine";
        m_layout = std::make_unique<SpeechEngineLayout>(m_root);
        ASSERT_TRUE(m_layout->ensureDirectories());
    }

    // An installed version folder with one model file holding `marker`.
    void installVersion(const std::string& version, const std::string& marker = "m")
    {
        const auto staging = m_layout->prepareStaging(version);
        ASSERT_TRUE(staging);
        fs::create_directories(*staging / "models");
        std::ofstream(*staging / "models" / "tokens.txt") << marker;
        ASSERT_TRUE(m_layout->promote(version));
    }

    QTemporaryDir m_dir;
    fs::path m_root;
    std::unique_ptr<SpeechEngineLayout> m_layout;
};

TEST_F(EngineLayoutTest, VersionsSideBySideAndTheLinkSwitches)
{
    installVersion("1.0");
    installVersion("2.0");
    EXPECT_FALSE(m_layout->readCurrentVersion());
    ASSERT_TRUE(m_layout->activateVersion("1.0"));
    EXPECT_EQ(m_layout->readCurrentVersion(), "1.0");
    EXPECT_EQ(readText(m_root / "current.version"), "1.0");
    EXPECT_TRUE(fs::is_symlink(m_root / "current"));
    EXPECT_TRUE(fs::exists(currentModelsPath(m_root) / "tokens.txt"));

    ASSERT_TRUE(m_layout->activateVersion("2.0"));
    EXPECT_EQ(m_layout->readCurrentVersion(), "2.0");
    EXPECT_EQ(readText(m_root / "current.version"), "2.0");
    EXPECT_TRUE(fs::is_directory(m_layout->versionPath("1.0"))); // the old one stays
    EXPECT_FALSE(fs::exists(m_root / "current.version.tmp"));
    EXPECT_FALSE(fs::exists(m_root / "current.new"));

    // Re-activating the active version re-creates the same link.
    ASSERT_TRUE(m_layout->activateVersion("2.0"));
    EXPECT_EQ(m_layout->readCurrentVersion(), "2.0");

    // The link, not the text file, names the active version.
    std::ofstream(m_root / "current.version", std::ios::trunc) << "1.0";
    EXPECT_EQ(m_layout->readCurrentVersion(), "2.0");
    fs::remove(m_root / "current.version");
    EXPECT_EQ(m_layout->readCurrentVersion(), "2.0");

    // A link whose target is gone names no version.
    fs::remove_all(m_layout->versionPath("2.0"));
    EXPECT_FALSE(m_layout->readCurrentVersion());
}

TEST_F(EngineLayoutTest, ActivationFailuresKeepThePreviousEngineActive)
{
    installVersion("1.0");
    installVersion("2.0");
    ASSERT_TRUE(m_layout->activateVersion("1.0"));

    // A missing version folder changes nothing.
    EXPECT_FALSE(m_layout->activateVersion("3.0"));
    EXPECT_EQ(m_layout->readCurrentVersion(), "1.0");

    // The version file cannot be written (a folder holds its temporary name): the link that
    // was active comes back.
    fs::create_directories(m_root / "current.version.tmp" / "x");
    EXPECT_FALSE(m_layout->activateVersion("2.0"));
    EXPECT_EQ(m_layout->readCurrentVersion(), "1.0");
    EXPECT_EQ(readText(m_root / "current.version"), "1.0");
    fs::remove_all(m_root / "current.version.tmp");

    // A real folder in place of the link is left alone.
    fs::remove(m_root / "current");
    fs::create_directories(m_root / "current" / "models");
    std::ofstream(m_root / "current" / "models" / "keep") << "k";
    EXPECT_FALSE(m_layout->activateVersion("2.0"));
    EXPECT_TRUE(fs::exists(m_root / "current" / "models" / "keep"));
}

TEST_F(EngineLayoutTest, PromoteReplacesAVersionThroughItsBackup)
{
    installVersion("1.0", "old");
    installVersion("1.0", "new");
    EXPECT_EQ(readText(m_layout->versionPath("1.0") / "models" / "tokens.txt"), "new");
    EXPECT_FALSE(fs::exists(m_layout->backupPath("1.0")));
    EXPECT_FALSE(fs::exists(m_layout->stagingPath("1.0")));

    // No staging folder: nothing to promote.
    EXPECT_FALSE(m_layout->promote("1.0"));

    // A stale staging folder with content is emptied; a stale backup is removed.
    fs::create_directories(m_layout->stagingPath("2.0") / "junk");
    fs::create_directories(m_layout->backupPath("2.0") / "junk");
    const auto staging = m_layout->prepareStaging("2.0");
    ASSERT_TRUE(staging);
    EXPECT_TRUE(fs::is_empty(*staging));
    ASSERT_TRUE(m_layout->promote("2.0"));
    EXPECT_FALSE(fs::exists(m_layout->backupPath("2.0")));
    EXPECT_TRUE(m_layout->removeStaging("2.0"));
}

TEST_F(EngineLayoutTest, PathsAndTheRootFromTheEnvironment)
{
    EXPECT_EQ(m_layout->stagingPath("1.0"), m_root / "versions" / ".1.0.staging");
    EXPECT_EQ(m_layout->backupPath("1.0"), m_root / "versions" / ".1.0.backup");
    EXPECT_EQ(m_layout->downloadsPath(), m_root / "downloads");

    // The existing part is resolved, the rest kept as written.
    const fs::path base = fs::path(m_dir.path().toStdString());
    EXPECT_EQ(canonicalEnginePath(base / "engine" / "not" / "yet"),
              fs::canonical(base / "engine") / "not" / "yet");
    EXPECT_EQ(canonicalEnginePath("no-such-relative/dir"), fs::path("no-such-relative/dir"));
    EXPECT_EQ(canonicalEnginePath({}), fs::path());

    {
        test::ScopedEnv env("TOLVIN_SPEECH_ENGINE_DIR", QByteArray::fromStdString(m_root.string()));
        EXPECT_EQ(app::resolveSpeechEngineRoot(), fs::canonical(m_root));
    }
    for (const QByteArray& ignored : {QByteArray(), QByteArray(1040, 'a')}) {
        test::ScopedEnv env("TOLVIN_SPEECH_ENGINE_DIR", ignored);
        EXPECT_EQ(app::resolveSpeechEngineRoot(), canonicalEnginePath(defaultSpeechEngineRoot()));
        EXPECT_EQ(app::resolveSpeechEngineRoot(base / "cfg"), canonicalEnginePath(base / "cfg"));
    }
}

// Windows hands final paths back as "\\?\C:\..." (and network ones as "\\?\UNC\..."); the
// junction to the previous engine is built from that text, so the prefix must go first.
TEST(EngineLayoutPaths, TheWin32PrefixIsDropped)
{
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"\\\\?\\C:\\Users\\a\\versions\\1.0", L"C:\\Users\\a\\versions\\1.0"},
        {L"\\\\?\\UNC\\srv\\share\\engine", L"\\\\srv\\share\\engine"},
        {L"\\??\\C:\\engine", L"C:\\engine"},
        {L"C:\\engine", L"C:\\engine"},
        {L"\\\\srv\\share", L"\\\\srv\\share"},
        {L"", L""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(withoutWin32Prefix(in), out);
    // The junction's substitute name is "\??\" and the plain path, never "\??\\\?\".
    EXPECT_EQ(L"\\??\\" + withoutWin32Prefix(L"\\\\?\\C:\\x"), L"\\??\\C:\\x");
}

} // namespace
} // namespace tolvin::speech
