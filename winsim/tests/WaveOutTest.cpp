// waveOut: buffers that play for their length on the clock, reset, the header rules, and the
// scripted devices.
#include <winsim/desktop.h>
#include <winsim/sound.h>

#include <gtest/gtest.h>

namespace {

// Drives the simulated waveOut calls against a clock that moves only when a test advances it, so
// playing times can be checked to the millisecond. The fixture owns one short buffer and its
// header. A test opens a device, prepares the header, writes it, moves the clock or resets, and
// then reads the header flags and the recorded playbacks.
class WaveOutTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        winsim::resetDesktop();
        winsim::setClockMode(winsim::ClockMode::Manual);
        // 8000 samples a second at 2 bytes each make 16000 bytes a second, so 1600 bytes last 0.1
        // s.
        format = {WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
        samples.assign(1600, 0); // 100 ms
        header = {};
        // The header holds a raw pointer into the vector, so samples must not be resized while a
        // buffer is playing.
        header.lpData = reinterpret_cast<LPSTR>(samples.data());
        header.dwBufferLength = static_cast<DWORD>(samples.size());
    }
    // Runs while header and samples still exist, so a buffer left playing by a failed assertion is
    // ended before its memory goes away.
    void TearDown() override { winsim::resetDesktop(); }

    WAVEFORMATEX format{};
    std::vector<std::uint8_t> samples;
    WAVEHDR header{};
};

TEST_F(WaveOutTest, ABufferIsDoneAfterItsPlayingTimeOnTheClock)
{
    HWAVEOUT device = nullptr;
    ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutWrite(device, &header, sizeof(header)), WAVERR_UNPREPARED);
    ASSERT_EQ(waveOutPrepareHeader(device, &header, sizeof(header)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(device, &header, sizeof(header)), MMSYSERR_NOERROR);
    const std::uint64_t start = winsim::now();
    // Both refusals leave the buffer playing, as its completion on time below shows.
    EXPECT_EQ(waveOutUnprepareHeader(device, &header, sizeof(header)), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutClose(device), WAVERR_STILLPLAYING);
    // Stops one millisecond short of the end, so that finishing early fails as well as finishing
    // late.
    winsim::advanceClock(99);
    EXPECT_FALSE(header.dwFlags & WHDR_DONE);
    winsim::advanceClock(1);
    EXPECT_TRUE(header.dwFlags & WHDR_DONE);
    const auto played = winsim::waveOutPlaybacks();
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].end, winsim::WaveOutPlayback::End::Completed);
    EXPECT_EQ(played[0].endedAt - played[0].startedAt, 100u);
    EXPECT_EQ(played[0].startedAt, start);
    EXPECT_EQ(played[0].data.size(), 1600u);

    // A reset ends a playing buffer at once.
    ASSERT_EQ(waveOutWrite(device, &header, sizeof(header)), MMSYSERR_NOERROR);
    // The header stays prepared after playing, so it can be written again, and that write clears
    // the done flag of the first run. The clock stands still from here, so only the reset can set
    // it again.
    EXPECT_FALSE(header.dwFlags & WHDR_DONE);
    ASSERT_EQ(waveOutReset(device), MMSYSERR_NOERROR);
    EXPECT_TRUE(header.dwFlags & WHDR_DONE);
    // Playbacks are recorded in the order written, so index 1 is the second write.
    EXPECT_EQ(winsim::waveOutPlaybacks()[1].end, winsim::WaveOutPlayback::End::Reset);
    EXPECT_EQ(waveOutUnprepareHeader(device, &header, sizeof(header)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(device), MMSYSERR_INVALHANDLE);
}

TEST_F(WaveOutTest, ScriptedDevicesAndRefusedFormats)
{
    HWAVEOUT device = nullptr;
    WAVEFORMATEX floatFormat = format;
    // Only the tag differs from the accepted format, so the refusal comes from the tag.
    floatFormat.wFormatTag = 3;
    EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &floatFormat, 0, 0, CALLBACK_NULL),
              WAVERR_BADFORMAT);
    EXPECT_EQ(waveOutOpen(&device, 7, &format, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);

    winsim::setWaveOutDevice(winsim::WaveOutDevice::FailsToOpen);
    EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);

    winsim::setWaveOutDevice(winsim::WaveOutDevice::NeverCompletes);
    ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutPrepareHeader(device, &header, sizeof(header)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(device, &header, sizeof(header)), MMSYSERR_NOERROR);
    // 600 times the length of the buffer.
    winsim::advanceClock(60000);
    EXPECT_FALSE(header.dwFlags & WHDR_DONE);
    // The refused opens above are not counted.
    EXPECT_EQ(winsim::openWaveOutDevices(), 1u);
    // resetDesktop ends what still plays; the handle stays valid.
    winsim::resetDesktop();
    EXPECT_TRUE(header.dwFlags & WHDR_DONE);
    EXPECT_TRUE(winsim::waveOutPlaybacks().empty());
    EXPECT_EQ(waveOutUnprepareHeader(device, &header, sizeof(header)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
}

} // namespace
