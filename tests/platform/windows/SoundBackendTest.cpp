// WinSoundBackend playing through winsim's waveOut device: what reaches the device, the newest
// request cutting off the others, devices that fail or never finish, and files.
#include "platform/windows/WinSoundBackend.h"

#include "support/TestEnvironment.h"
#include "support/WavBuilder.h"

#include <winsim/desktop.h>
#include <winsim/sound.h>

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace tolvin {
namespace {

using Playback = winsim::WaveOutPlayback;
using test::samples16;
using test::waitUntil;
using test::wavOfLength;

// Plays small generated WAV images through WinSoundBackend and inspects what winsim's waveOut
// device recorded. A play call only checks the image and queues it; a worker thread opens the
// device and writes the samples, so the tests poll with waitUntil before looking at results. There
// is one playing sound and one waiting request at most, and a newer request replaces both. Sample
// values double as labels: the first sample of a recorded playback tells which request it came
// from.
class SoundBackendTest : public ::testing::Test
{
protected:
    void SetUp() override { winsim::resetDesktop(); }

    static std::vector<Playback> playbacks() { return winsim::waveOutPlaybacks(); }
    // The count must match exactly, but only the newest playback's end is compared; tests that
    // care about earlier ones look at them separately.
    static bool played(std::size_t count, Playback::End end)
    {
        const auto all = playbacks();
        return all.size() == count && all.back().end == end;
    }
    // Ten seconds of sound: it plays until something cuts it off.
    static std::vector<std::uint8_t> longSound(std::int16_t value)
    {
        // 80000 samples at 8000 per second make the ten seconds; at two bytes each that is 160000
        // bytes.
        return wavOfLength(80000, value);
    }
    // 20 ms.
    static std::vector<std::uint8_t> shortSound(std::int16_t value)
    {
        // 160 samples at 8000 per second, or 320 bytes.
        return wavOfLength(160, value);
    }
    static bool play(WinSoundBackend& backend, const std::vector<std::uint8_t>& image,
                     float volume = 1.0f)
    {
        return backend.playFromMemory(image.data(), image.size(), volume);
    }
};

TEST_F(SoundBackendTest, PlaysTheSamplesAndKeepsTheDeviceOpenForTheSameFormat)
{
    WinSoundBackend backend;
    const auto first = test::wav16({100, -200, 300}, 22050);
    ASSERT_TRUE(play(backend, first));
    ASSERT_TRUE(waitUntil([] { return played(1, Playback::End::Completed); }));
    const Playback p = playbacks()[0];
    EXPECT_EQ(p.format.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(p.format.nChannels, 1);
    EXPECT_EQ(p.format.nSamplesPerSec, 22050u);
    // Mono 16-bit sound takes 2 bytes a sample, so 22050 samples a second make 44100 bytes.
    EXPECT_EQ(p.format.nAvgBytesPerSec, 44100u);
    EXPECT_EQ(p.format.nBlockAlign, 2);
    EXPECT_EQ(p.format.wBitsPerSample, 16);
    EXPECT_EQ(p.format.cbSize, 0);
    EXPECT_EQ(samples16(p.data), (std::vector<std::int16_t>{100, -200, 300}));

    ASSERT_TRUE(play(backend, test::wav16({1, 2}, 22050)));
    ASSERT_TRUE(waitUntil([] { return played(2, Playback::End::Completed); }));
    EXPECT_EQ(playbacks()[1].device, p.device);
    // Two sounds of one format share a single open, so the device stays open between them.
    EXPECT_EQ(winsim::apiCallCount("waveOutOpen"), 1u);

    // Another format closes the device and opens it anew.
    ASSERT_TRUE(play(backend, test::wav8({1, 2, 3})));
    ASSERT_TRUE(waitUntil([] { return played(3, Playback::End::Completed); }));
    EXPECT_NE(playbacks()[2].device, p.device);
    EXPECT_EQ(playbacks()[2].format.wBitsPerSample, 8);
    EXPECT_EQ(winsim::apiCallCount("waveOutClose"), 1u);
    // The old device was closed before the new one was counted, and the new one stays open after
    // its sound has ended.
    EXPECT_EQ(winsim::openWaveOutDevices(), 1u);
}

TEST_F(SoundBackendTest, VolumeBelowOneScalesACopyOfTheSamples)
{
    WinSoundBackend backend;
    const auto image = test::wav16({-3, 3, 1000});
    ASSERT_TRUE(play(backend, image, 0.5f));
    ASSERT_TRUE(waitUntil([] { return played(1, Playback::End::Completed); }));
    // Halving -3 and 3 gives -1.5 and 1.5, and both lose their fraction towards zero.
    EXPECT_EQ(samples16(playbacks()[0].data), (std::vector<std::int16_t>{-1, 1, 500}));
    EXPECT_EQ(image, test::wav16({-3, 3, 1000})); // the caller's bytes are untouched

    // A volume above one does not amplify; the samples go out as they are.
    ASSERT_TRUE(play(backend, image, 1.5f));
    ASSERT_TRUE(waitUntil([] { return played(2, Playback::End::Completed); }));
    EXPECT_EQ(samples16(playbacks()[1].data), (std::vector<std::int16_t>{-3, 3, 1000}));
}

TEST_F(SoundBackendTest, ImagesThatDoNotParseAreRefused)
{
    WinSoundBackend backend;
    // In order: 32-bit samples under format tag 3 instead of PCM, 24-bit PCM, a format chunk with
    // no data chunk, and bytes that are no RIFF file at all.
    const std::vector<std::vector<std::uint8_t>> refused = {
        test::riffWave({test::fmtChunk(3, 1, 8000, 32), {"data", test::pcm16({1, 2})}}),
        test::riffWave({test::fmtChunk(1, 1, 8000, 24), {"data", {1, 2, 3}}}),
        test::riffWave({test::fmtChunk(1, 1, 8000, 16)}),
        {'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v', 'e'},
    };
    for (const auto& image : refused)
        EXPECT_FALSE(play(backend, image));
    // A null pointer is refused even with a size given, and below a valid pointer is refused with
    // size zero.
    EXPECT_FALSE(backend.playFromMemory(nullptr, 10, 1.0f));
    const auto good = shortSound(1);
    EXPECT_FALSE(backend.playFromMemory(good.data(), 0, 1.0f));
    // Nothing was queued: the next good sound is the first to reach the device.
    ASSERT_TRUE(play(backend, good));
    ASSERT_TRUE(waitUntil([] { return played(1, Playback::End::Completed); }));
    EXPECT_EQ(winsim::apiCallCount("waveOutOpen"), 1u);
}

TEST_F(SoundBackendTest, ANewRequestCutsOffThePlayingSound)
{
    WinSoundBackend backend;
    ASSERT_TRUE(play(backend, longSound(1)));
    // Without this wait the second request could replace the first while it was still queued, and
    // nothing would be cut off.
    ASSERT_TRUE(waitUntil([] { return played(1, Playback::End::Playing); }));
    ASSERT_TRUE(play(backend, shortSound(2)));
    ASSERT_TRUE(waitUntil([] { return played(2, Playback::End::Completed); }));
    const auto all = playbacks();
    EXPECT_EQ(all[0].end, Playback::End::Reset);
    EXPECT_LT(all[0].endedAt - all[0].startedAt, 5000u); // well before its ten seconds
    EXPECT_EQ(samples16(all[1].data)[0], 2);
}

TEST_F(SoundBackendTest, RequestsWaitingForTheWorkerAreReplacedByTheNewest)
{
    WinSoundBackend backend;
    // Blocking the open holds the worker at a known point, so the next two requests are sure to
    // arrive while it is busy.
    winsim::holdWaveOutOpen(true);
    ASSERT_TRUE(play(backend, longSound(1)));
    // The worker has taken the first request and waits for the device.
    ASSERT_TRUE(waitUntil([] { return winsim::waveOutOpensWaiting() == 1; }));
    // Accepted, but it only waits: the request after it takes its place before the worker returns.
    ASSERT_TRUE(play(backend, shortSound(2)));
    ASSERT_TRUE(play(backend, shortSound(3)));
    winsim::holdWaveOutOpen(false);
    // Two playbacks, not three: the first request, already in the worker's hands, and the newest.
    ASSERT_TRUE(waitUntil([] { return played(2, Playback::End::Completed); }));
    const auto all = playbacks();
    EXPECT_EQ(samples16(all[0].data)[0], 1);
    EXPECT_EQ(all[0].end, Playback::End::Reset); // interrupted at once
    EXPECT_EQ(samples16(all[1].data)[0], 3);     // the second request never played
}

TEST_F(SoundBackendTest, StopSilencesThePlayingSoundAndLaterRequestsPlay)
{
    WinSoundBackend backend;
    ASSERT_TRUE(play(backend, longSound(1)));
    ASSERT_TRUE(waitUntil([] { return played(1, Playback::End::Playing); }));
    // Stop is followed by polling because the worker may reset the device a little later.
    backend.stop();
    ASSERT_TRUE(waitUntil([] { return played(1, Playback::End::Reset); }));
    ASSERT_TRUE(play(backend, shortSound(2)));
    ASSERT_TRUE(waitUntil([] { return played(2, Playback::End::Completed); }));
}

TEST_F(SoundBackendTest, ADeviceThatNeverCompletesIsGivenUpAfterTheWaitLimit)
{
    // The limit is the sound's length plus 2 s, but at least 5 s. So 320 bytes at 16000 a second
    // need 20 ms, and 2020 ms is raised to 5000.
    EXPECT_EQ(WinSoundBackend::waitLimitMs(320, 16000), 5000u);     // 20 ms
    EXPECT_EQ(WinSoundBackend::waitLimitMs(160000, 16000), 12000u); // 10 s + 2 s
    // A byte rate of zero gives no length to work with, so the minimum applies instead of a
    // division by zero.
    EXPECT_EQ(WinSoundBackend::waitLimitMs(160000, 0), 5000u);

    // The worker's 5 ms sleeps move the manual clock, so the limit passes without real waiting.
    winsim::setClockMode(winsim::ClockMode::Manual);
    winsim::setWaveOutDevice(winsim::WaveOutDevice::NeverCompletes);
    WinSoundBackend backend;
    struct Case
    {
        std::vector<std::uint8_t> image;
        std::uint64_t limit;
    };
    const Case cases[] = {{shortSound(1), 5000}, {longSound(2), 12000}};
    std::size_t count = 0;
    for (const Case& c : cases) {
        ASSERT_TRUE(play(backend, c.image));
        ++count;
        ASSERT_TRUE(waitUntil([&] { return played(count, Playback::End::Reset); }));
        const Playback p = playbacks().back();
        EXPECT_GE(p.endedAt - p.startedAt, c.limit);
        // The worker looks at the clock between 5 ms sleeps, so it can overshoot the limit by one
        // sleep.
        EXPECT_LE(p.endedAt - p.startedAt, c.limit + 5);
    }
    winsim::setWaveOutDevice(winsim::WaveOutDevice::Plays);
    ASSERT_TRUE(play(backend, shortSound(3)));
    ASSERT_TRUE(waitUntil([&] { return played(count + 1, Playback::End::Completed); }));
    // Giving up resets the device but does not close it: all three sounds used the same open.
    EXPECT_EQ(winsim::apiCallCount("waveOutOpen"), 1u);
}

TEST_F(SoundBackendTest, ADeviceFailureDropsOneSoundAndTheNextOnePlays)
{
    struct Failure
    {
        const char* name;
        std::function<void(bool)> set;
    };
    const Failure failures[] = {
        {"device fails to open",
         [](bool on) {
             winsim::setWaveOutDevice(on ? winsim::WaveOutDevice::FailsToOpen
                                         : winsim::WaveOutDevice::Plays);
         }},
        {"header cannot be prepared",
         [](bool on) { winsim::setApiFailure("waveOutPrepareHeader", on); }},
        {"header cannot be written", [](bool on) { winsim::setApiFailure("waveOutWrite", on); }},
    };
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.name);
        // Clears the call counts and playbacks, so each failure starts from zero and the exact
        // counts below hold.
        winsim::resetDesktop();
        WinSoundBackend backend;
        failure.set(true);
        ASSERT_TRUE(play(backend, shortSound(1))); // queued: the failure comes later
        // The open attempt is awaited first, because zero open devices would also be true before
        // the worker had done anything.
        ASSERT_TRUE(waitUntil([] { return winsim::apiCallCount("waveOutOpen") == 1; }));
        ASSERT_TRUE(waitUntil([] { return winsim::openWaveOutDevices() == 0; }));
        failure.set(false);
        ASSERT_TRUE(play(backend, shortSound(2)));
        // The dropped sound leaves no playback behind, so the second request is the first one
        // recorded.
        ASSERT_TRUE(waitUntil([] { return played(1, Playback::End::Completed); }));
        EXPECT_EQ(samples16(playbacks()[0].data)[0], 2);
        // A failure also gives up the device, so the next sound has to open it again.
        EXPECT_EQ(winsim::apiCallCount("waveOutOpen"), 2u);
    }
}

TEST_F(SoundBackendTest, FilesAreReadWhole)
{
    WinSoundBackend backend;
    // Cyrillic folder and file names check that a UTF-8 path from toStdString reaches the right
    // file.
    const QString dir = test::testFolders().root + QStringLiteral("/звуки");
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString path = dir + QStringLiteral("/сигнал.wav");
    const auto image = test::wav16({-8, 8});
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(image.data()), static_cast<qint64>(image.size()));
    // Closing writes out any buffered bytes before the backend opens the file.
    file.close();
    ASSERT_TRUE(backend.playFromFile(path.toStdString(), 0.5f));
    ASSERT_TRUE(waitUntil([] { return played(1, Playback::End::Completed); }));
    // The volume applies to files as well: -8 and 8 at one half become -4 and 4.
    EXPECT_EQ(samples16(playbacks()[0].data), (std::vector<std::int16_t>{-4, 4}));

    QFile empty(dir + QStringLiteral("/empty.wav"));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    EXPECT_FALSE(backend.playFromFile("", 1.0f));
    EXPECT_FALSE(
        backend.playFromFile(QString(dir + QStringLiteral("/missing.wav")).toStdString(), 1.0f));
    EXPECT_FALSE(
        backend.playFromFile(QString(dir + QStringLiteral("/empty.wav")).toStdString(), 1.0f));
    EXPECT_FALSE(backend.playFromFile(dir.toStdString(), 1.0f)); // a folder
}

TEST_F(SoundBackendTest, DestructionCutsOffThePlayingSoundAndClosesTheDevice)
{
    {
        // The inner scope runs the destructor while the long sound is still playing.
        WinSoundBackend backend;
        ASSERT_TRUE(play(backend, longSound(1)));
        ASSERT_TRUE(waitUntil([] { return played(1, Playback::End::Playing); }));
    }
    // There is no waitUntil here: the reset and the close must both be complete when the
    // destructor returns.
    EXPECT_EQ(playbacks()[0].end, Playback::End::Reset);
    EXPECT_EQ(winsim::openWaveOutDevices(), 0u);
}

} // namespace
} // namespace tolvin
