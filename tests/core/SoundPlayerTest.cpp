// SoundPlayer: cue files attenuated once, the per-cue 100 ms debounce, the on/off settings and
// the shipped cues.
#include "core/SoundPlayer.h"

#include "platform/WavImage.h"
#include "support/FakeSoundBackend.h"
#include "support/TestEnvironment.h"
#include "support/WavBuilder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

namespace tolvin {
namespace {

// Copies UTF-16 code units one by one, so a character outside the basic plane stays a surrogate
// pair even where wchar_t has 32 bits; narrow() reverses exactly this.
std::wstring wide(const QString& text)
{
    std::wstring out;
    for (QChar c : text)
        out.push_back(static_cast<wchar_t>(c.unicode()));
    return out;
}

QString narrow(const std::wstring& text)
{
    QString out;
    for (wchar_t c : text)
        out.append(QChar(static_cast<char16_t>(c)));
    return out;
}

// Gives each test an empty cue folder, a clock that moves only when the test adds to clockNs, and
// a backend that records what it is asked to play. The player is declared last, so it is built
// from a finished folder path and destroyed while its backend and clock value still exist.
class SoundPlayerTest : public ::testing::Test
{
protected:
    SoundPlayerTest()
        : folder(test::testFolders().root + QStringLiteral("/Звуки")),
          player(wide(folder), [this] { return clockNs; })
    {
        // Cue files left by an earlier test would otherwise be found by a test that expects them
        // to be missing.
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        player.setBackend(&backend);
    }

    // WriteOnly truncates, so a second call for the same id replaces the cue. A failed ASSERT
    // leaves only this helper, not the calling test.
    void writeCue(int id, const std::vector<std::uint8_t>& bytes)
    {
        QFile file(narrow(player.soundFilePath(id)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    }
    // Takes everything from the start of the sample data to the end of the image, so it relies on
    // the data chunk being last. An image that does not parse gives an empty vector.
    std::vector<std::int16_t> playedSamples(std::size_t index)
    {
        const auto image = backend.played().at(index).image;
        const auto parsed = parseWav(image.data(), image.size());
        if (!parsed)
            return {};
        return test::samples16(
            {image.begin() + static_cast<std::ptrdiff_t>(parsed->dataOffset), image.end()});
    }

    test::ScopedSettingsStore settings;
    QString folder;
    std::int64_t clockNs = 1'000'000'000;
    test::FakeSoundBackend backend;
    SoundPlayer player;
};

// Samples are scaled by the fifth root of the cue's volume and the fraction is cut off: 10000 ×
// 0.68426 = 6842.6 becomes 6842. A second pass would give about 4681. The gain is already in the
// samples, so the backend is told 1.0.
TEST_F(SoundPlayerTest, CuesAreAttenuatedOnceWhenLoadedAndPlayedAtFullVolume)
{
    for (int id = 0; id < 10; ++id)
        writeCue(id, test::wav16({10000, -10000}));
    player.preloadAll();
    player.play(SoundPlayer::Swap);
    player.play(SoundPlayer::SpeechPaste);
    ASSERT_EQ(backend.played().size(), 2u);
    // 0.15^0.2 ≈ 0.6843 for ids 0-6, 0.3^0.2 ≈ 0.7860 for ids 7-9.
    EXPECT_EQ(playedSamples(0), (std::vector<std::int16_t>{6842, -6842}));
    EXPECT_EQ(playedSamples(1), (std::vector<std::int16_t>{7860, -7860}));
    for (const auto& played : backend.played())
        EXPECT_EQ(played.volume, 1.0f);

    // The cache is what plays: changing the file afterwards changes nothing.
    writeCue(SoundPlayer::Swap, test::wav16({20000}));
    // One second clears the debounce; without it this Swap would be dropped and there would be no
    // third entry to read.
    clockNs += 1'000'000'000;
    player.play(SoundPlayer::Swap);
    EXPECT_EQ(playedSamples(2), (std::vector<std::int16_t>{6842, -6842}));

    EXPECT_FLOAT_EQ(SoundPlayer::volumeFor(6), 0.15f);
    EXPECT_FLOAT_EQ(SoundPlayer::volumeFor(7), 0.3f);
    EXPECT_FLOAT_EQ(SoundPlayer::volumeFor(42), 0.15f);
}

// Edited starts at 1,000,000,000 ns. The call 99,999,999 ns later is dropped; one more nanosecond
// makes exactly 100 ms, which plays. Had the dropped call counted as a start, the last one would
// come 1 ns after it and be dropped too.
TEST_F(SoundPlayerTest, TheSameCueWithin100MillisecondsPlaysOnce)
{
    for (int id = 0; id < 10; ++id)
        writeCue(id, test::wav16({100}));
    player.preloadAll();
    player.play(SoundPlayer::Edited);
    player.play(SoundPlayer::Send); // another cue at the same moment plays too
    clockNs += 99'999'999;
    player.play(SoundPlayer::Edited); // dropped, and it does not move the last start
    EXPECT_EQ(backend.played().size(), 2u);
    clockNs += 1;
    player.play(SoundPlayer::Edited); // 100 ms after the first start
    EXPECT_EQ(backend.played().size(), 3u);
}

TEST_F(SoundPlayerTest, SettingsAndTheBackendDecideWhetherAnythingPlays)
{
    writeCue(SoundPlayer::Error, test::wav16({100}));
    player.preloadAll();
    struct Case
    {
        const char* name;
        std::optional<bool> current;
        std::optional<bool> older;
        bool plays;
    };
    // The two keys differ only in the case of their first letter, so the last row needs a store
    // that tells them apart; otherwise the older value, written second, would replace the current
    // one.
    const Case cases[] = {
        {"no setting", std::nullopt, std::nullopt, true},
        {"SoundEnabled off", false, std::nullopt, false},
        {"only the older key, off", std::nullopt, false, false},
        {"only the older key, on", std::nullopt, true, true},
        {"the current key wins", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The block ends the QSettings object, which writes its values out before the player
            // loads them. clear() keeps one row's keys out of the next.
            QSettings store;
            store.clear();
            if (c.current)
                store.setValue(QStringLiteral("SoundEnabled"), *c.current);
            if (c.older)
                store.setValue(QStringLiteral("soundEnabled"), *c.older);
        }
        player.setEnabled(!c.plays); // loading must overwrite it
        player.loadEnabledSetting();
        const std::size_t before = backend.played().size();
        clockNs += 200'000'000;
        player.play(SoundPlayer::Error);
        EXPECT_EQ(backend.played().size(), before + (c.plays ? 1 : 0));
    }

    player.setEnabled(false);
    clockNs += 200'000'000;
    player.play(SoundPlayer::Error);
    player.setEnabled(true);
    player.setBackend(nullptr);
    player.play(SoundPlayer::Error);
    player.setBackend(&backend);
    EXPECT_EQ(backend.played().size(), 3u); // only the three cases that play
}

TEST_F(SoundPlayerTest, CuesMissingAtStartUpAreReadWhenPlayed)
{
    player.preloadAll(); // nothing there yet
    player.play(SoundPlayer::Revert);
    EXPECT_TRUE(backend.played().empty());

    writeCue(SoundPlayer::Revert, test::wav16({10000}));
    // Moving the clock past 100 ms keeps the result independent of whether the silent attempt
    // counted as a start.
    clockNs += 200'000'000;
    player.play(SoundPlayer::Revert);
    ASSERT_EQ(backend.played().size(), 1u);
    EXPECT_EQ(playedSamples(0), (std::vector<std::int16_t>{6842}));
    // Not cached: the next play reads the file again.
    writeCue(SoundPlayer::Revert, test::wav16({-10000}));
    clockNs += 200'000'000;
    player.play(SoundPlayer::Revert);
    EXPECT_EQ(playedSamples(1), (std::vector<std::int16_t>{-6842}));

    // An empty file and an unknown cue play nothing.
    writeCue(SoundPlayer::Saved, {});
    player.play(SoundPlayer::Saved);
    player.play(10);
    player.play(-1);
    EXPECT_EQ(backend.played().size(), 2u);
}

// A separator is added only when the folder does not already end in one, and both kinds of slash
// count. An unknown id such as 10 gives the folder and separator with no file name.
TEST_F(SoundPlayerTest, FilePathsEndWithTheCueName)
{
    EXPECT_EQ(narrow(player.soundFilePath(1)), folder + QDir::separator() + "word_changed.wav");
    EXPECT_EQ(narrow(player.soundFilePath(7)), folder + QDir::separator() + "speech-cancel.wav");
    EXPECT_EQ(narrow(player.soundFilePath(10)), folder + QDir::separator());
    for (const QString& withSeparator : {QStringLiteral("C:/Sounds/"), QStringLiteral("C:\\S\\")})
        EXPECT_EQ(narrow(SoundPlayer(wide(withSeparator), [] { return 0; }).soundFilePath(0)),
                  withSeparator + "swap.wav");

    const SoundPlayer beside;
    EXPECT_EQ(narrow(beside.soundFilePath(9)),
              QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Sounds")) +
                  QDir::separator() + "processing.wav");
}

// The clock stands at 0 throughout, yet ten cues play: the debounce is kept per cue, and a first
// play at time 0 is not taken for a repeat.
TEST(ShippedSoundCuesTest, TenShortPcmCuesLieBesideTheProgram)
{
    const QString sounds = QDir(test::programBinDir()).filePath(QStringLiteral("Sounds"));
    test::FakeSoundBackend backend;
    SoundPlayer player(wide(sounds), [] { return 0; });
    player.setBackend(&backend);
    player.preloadAll();
    for (int id = 0; id < 10; ++id)
        player.play(id);
    const auto played = backend.played();
    ASSERT_EQ(played.size(), 10u);
    for (const auto& cue : played) {
        const auto wav = parseWav(cue.image.data(), cue.image.size());
        ASSERT_TRUE(wav);
        EXPECT_EQ(wav->format.bitsPerSample, 16);
        EXPECT_EQ(wav->format.channels, 1);
        const double seconds =
            static_cast<double>(wav->dataSize) / wav->format.averageBytesPerSecond;
        EXPECT_GT(seconds, 0.03);
        EXPECT_LT(seconds, 0.5);
    }
}

} // namespace
} // namespace tolvin
