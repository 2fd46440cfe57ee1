// The speech history file and its audio folder: limits, audio retention, the file formats, and
// the faults a crash or a damaged file must not turn into lost history.
#include "speech/SpeechHistoryStore.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tolvin::speech {
namespace {

namespace fs = std::filesystem;

// Every test has its own temporary directory, removed with the fixture, so history files and audio
// do not pass from one test to another.
class SpeechHistoryStoreTest : public ::testing::Test
{
protected:
    fs::path file() const { return fs::path(m_dir.path().toStdString()) / "speech_history.json"; }

    // Builds a successful one-second entry without an id; addItem() supplies that. The audio
    // fields are filled in even when a test passes no audio bytes.
    static SpeechHistoryItem entry(const std::string& text)
    {
        SpeechHistoryItem item;
        item.rawText = text;
        item.processedText = text;
        item.success = true;
        item.durationMs = 1000;
        item.originalAudioDuration = 1.0;
        item.audioSampleRate = 16000;
        item.audioChannels = 1;
        item.audioFormat = AudioSampleFormat::Int16;
        return item;
    }

    QByteArray rawFile() const
    {
        QFile f(QString::fromStdString(file().string()));
        // A file that cannot be opened reads as empty, so the JSON checks on it fail instead of
        // crashing.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir m_dir;
};

TEST_F(SpeechHistoryStoreTest, TheTwoHundredAndFirstEntryDropsTheOldestWithItsAudio)
{
    SpeechHistoryStore store(file());
    std::vector<std::string> ids;
    for (int i = 0; i < 201; ++i) {
        SpeechHistoryItem item = entry("запись " + std::to_string(i));
        // Audio only for the first entry, so that retention does not take it first.
        const std::vector<std::uint8_t> audio =
            i == 0 ? std::vector<std::uint8_t>(32, 1) : std::vector<std::uint8_t>{};
        // addItem() writes the new id, and the audio file name if there is audio, back into the
        // item, so both can be read from it afterwards.
        ASSERT_TRUE(store.addItem(item, audio, 200));
        ids.push_back(item.id);
        if (i == 0) {
            ASSERT_EQ(item.originalAudioFilename, item.id + "_original.pcm");
        }
    }
    const auto items = store.load();
    ASSERT_EQ(items.size(), 200U);
    // load() returns the newest entry first. With 201 added and 200 kept, the last one is
    // therefore the second ever added.
    EXPECT_EQ(items.front().id, ids.back());
    EXPECT_EQ(items.back().id, ids[1]);
    EXPECT_FALSE(fs::exists(store.audioDirectory() / (ids[0] + "_original.pcm")));
}

TEST_F(SpeechHistoryStoreTest, ThirteenEntriesWithAudioTakeTheAudioOfTheThreeOldest)
{
    SpeechHistoryStore store(file());
    std::vector<std::string> ids;
    for (int i = 0; i < 13; ++i) {
        SpeechHistoryItem item = entry("текст " + std::to_string(i));
        ASSERT_TRUE(store.addItem(item, std::vector<std::uint8_t>(64, std::uint8_t(i)), 200));
        ids.push_back(item.id);
        // An entry without audio in between is not counted.
        SpeechHistoryItem silent = entry("без звука");
        // Cleared because entry() sets a duration, which would otherwise make this item look as if
        // it once had audio.
        silent.originalAudioDuration.reset();
        ASSERT_TRUE(store.addItem(silent, {}, 200));
    }
    const auto items = store.load();
    // All 13 pairs stay, well below the limit of 200. Audio retention strips the sound from an
    // entry but does not remove the entry.
    ASSERT_EQ(items.size(), 26U);
    int withAudio = 0;
    for (const SpeechHistoryItem& item : items) {
        const auto it = std::find(ids.begin(), ids.end(), item.id);
        if (it == ids.end()) {
            EXPECT_FALSE(item.originalAudioFilename);
            continue;
        }
        // Ten recordings are kept, so of the 13 added the indexes 0, 1 and 2 lose theirs.
        const bool old = it - ids.begin() < 3;
        EXPECT_EQ(item.originalAudioFilename.has_value(), !old) << item.rawText;
        EXPECT_EQ(item.originalAudioDuration.has_value(), !old);
        // File name, duration and the file on disk must go together. A name left behind would
        // point to nothing, and a file left behind would belong to no entry.
        EXPECT_EQ(fs::exists(store.audioDirectory() / (item.id + "_original.pcm")), !old);
        // The text and the format fields outlive the audio.
        EXPECT_FALSE(item.rawText.empty());
        EXPECT_EQ(item.audioSampleRate, 16000);
        EXPECT_EQ(item.audioChannels, 1);
        EXPECT_EQ(item.audioFormat, AudioSampleFormat::Int16);
        withAudio += item.originalAudioFilename ? 1 : 0;
    }
    EXPECT_EQ(withAudio, 10);
    const QJsonArray raw = QJsonDocument::fromJson(rawFile()).array();
    // The file is newest first, so its last element is the oldest entry, one of those stripped.
    // Absent values are left out of the JSON altogether.
    EXPECT_FALSE(raw.last().toObject().contains("originalAudioFilename"));
    EXPECT_FALSE(raw.last().toObject().contains("originalAudioDuration"));
}

TEST_F(SpeechHistoryStoreTest, RoundTripKeepsFieldsAndTheMillisecond)
{
    SpeechHistoryStore store(file());
    SpeechHistoryItem item = entry("Привет, мир");
    item.originalText = "привет мир";
    item.aiProcessedText = "Hello, world";
    item.promptId = "p1";
    // The clock's tick differs between platforms, hence the cast. The last 456 microseconds are
    // lost on saving, which keeps whole milliseconds: 1700000000123.
    item.timestamp = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::microseconds(1700000000123456LL)));
    ASSERT_TRUE(store.addItem(item, {}, 200));
    const auto items = store.load();
    ASSERT_EQ(items.size(), 1U);
    EXPECT_EQ(
        std::chrono::duration_cast<std::chrono::milliseconds>(items[0].timestamp.time_since_epoch())
            .count(),
        1700000000123LL);
    EXPECT_EQ(items[0].originalText, item.originalText);
    EXPECT_EQ(items[0].aiProcessedText, item.aiProcessedText);
    EXPECT_EQ(items[0].promptId, item.promptId);
    EXPECT_EQ(items[0].audioFormat, AudioSampleFormat::Int16);
    // Looks at the raw JSON because a round trip alone would not notice a change of the stored
    // format that reading and writing share.
    const QJsonObject o = QJsonDocument::fromJson(rawFile()).array().at(0).toObject();
    EXPECT_EQ(o.value("timestamp").toInteger(), 1700000000123LL);
    EXPECT_EQ(o.value("audioFormat").toString(), "int16");
}

TEST_F(SpeechHistoryStoreTest, ParsingDropsEntriesWithoutIdAndUnsafeAudioNames)
{
    // The first three elements go: an empty id, no id, and a value that is not an object. In the
    // last entry the doubled backslash is JSON escaping for a single one.
    const QByteArray text = R"([
      {"id": "", "rawText": "no id"},
      {"rawText": "missing id"},
      17,
      {"id": "a", "audioFormat": "INT16", "originalAudioFilename": "../../etc/passwd"},
      {"id": "b", "originalAudioFilename": "b_original.pcm", "vadAudioFilename": "C:\\x.pcm"}
    ])";
    bool valid = false;
    const auto items = parseHistoryJson(text, &valid);
    // Dropped elements do not make the document invalid; the flag concerns the file as a whole.
    EXPECT_TRUE(valid);
    ASSERT_EQ(items.size(), 2U);
    EXPECT_EQ(items[0].id, "a");
    // Format names are matched with their case, so "INT16" reads as an unknown format and the
    // field stays empty.
    EXPECT_FALSE(items[0].audioFormat);
    // Only the unusable file name is dropped. The entry and its text survive.
    EXPECT_FALSE(items[0].originalAudioFilename);
    // A missing member reads as enabled.
    EXPECT_TRUE(items[0].autoInsertEnabled);
    EXPECT_EQ(items[1].originalAudioFilename, "b_original.pcm");
    EXPECT_FALSE(items[1].vadAudioFilename);

    SpeechHistoryStore store(file());
    // Names handed directly to the store are checked too, and one that leads out of the audio
    // folder gives an empty path and no bytes.
    EXPECT_TRUE(store.audioFilePath("../x").empty());
    EXPECT_TRUE(store.readAudioFile("../speech_history.json").empty());
}

TEST_F(SpeechHistoryStoreTest, AnUnparseableFileIsMovedAsideNotOverwritten)
{
    // The text breaks off inside a string, as after an interrupted write, so it cannot be parsed
    // as JSON.
    const QByteArray damaged = "[{\"id\": \"a\", \"rawText\": \"оборв";
    {
        // The inner scope closes the file, which writes out Qt's buffer before the store reads it.
        QFile f(QString::fromStdString(file().string()));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(damaged);
    }
    SpeechHistoryStore store(file());
    SpeechHistoryItem item = entry("новая");
    ASSERT_TRUE(store.addItem(item, {}, 200));
    EXPECT_EQ(store.load().size(), 1U);
    // The suffix is added to the full file name, and the damaged bytes are kept exactly, so they
    // can still be recovered by hand.
    QFile aside(QString::fromStdString(file().string()) + ".corrupt");
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), damaged);
}

// Values a damaged or hand-edited file may hold that the fields cannot: each is read as absent
// (a timestamp as the epoch), never converted out of range, and the next save writes what was
// read.
TEST_F(SpeechHistoryStoreTest, OutOfRangeNumbersReadAsAbsent)
{
    using std::chrono::milliseconds;
    // The range of system_clock depends on its tick. With nanoseconds in 64 bits it ends about
    // 9.2e12 ms after 1970, in the year 2262, while coarser ticks reach further.
    const double clockLimitMs = double(
        std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::duration::max())
            .count());
    struct Case
    {
        const char* member;
        const char* json;        // the member's value as file text
        std::optional<double> read; // what the field holds after reading
    };
    const double future = 17001000000000.0; // the year 2508
    // Reading is stricter for some members than for others: a fractional channel count is absent,
    // while a fractional timestamp loses its fraction. 65535 channels fit and 70000 do not;
    // 3000000000 exceeds a signed 32-bit integer. A duration out of range becomes 0, since that
    // field has no empty state.
    const Case cases[] = {
        {"timestamp", "4e77", 0},
        {"timestamp", "-4e77", 0},
        {"timestamp", "1.7976931348623157e308", 0},
        {"timestamp", "17001000000000", future <= clockLimitMs ? future : 0},
        {"timestamp", "-17001000000000", future <= clockLimitMs ? -future : 0},
        {"timestamp", "1700000000123.9", 1700000000123.0},
        {"timestamp", "\"1700000000123\"", 0},
        {"audioChannels", "70000", std::nullopt},
        {"audioChannels", "-1", std::nullopt},
        {"audioChannels", "1.5", std::nullopt},
        {"audioChannels", "65535", 65535},
        {"audioSampleRate", "3000000000", std::nullopt},
        {"audioSampleRate", "-16000", std::nullopt},
        {"audioSampleRate", "1e300", std::nullopt},
        {"audioSampleRate", "48000", 48000},
        {"durationMs", "3e9", 0},
        {"durationMs", "-4e77", 0},
    };
    // Brings the different fields to one type so that a single comparison serves every case. Any
    // name not listed falls through to durationMs, so a new member needs its own branch. The
    // values used here are small enough for a double to hold exactly.
    auto field = [](const SpeechHistoryItem& item, const std::string& member)
        -> std::optional<double> {
        if (member == "timestamp")
            return double(
                std::chrono::duration_cast<milliseconds>(item.timestamp.time_since_epoch())
                    .count());
        if (member == "audioChannels")
            return item.audioChannels ? std::optional<double>(*item.audioChannels) : std::nullopt;
        if (member == "audioSampleRate")
            return item.audioSampleRate ? std::optional<double>(*item.audioSampleRate)
                                        : std::nullopt;
        return double(item.durationMs);
    };
    for (const Case& c : cases) {
        // The JSON is put together as text so that the number reaches the parser just as the case
        // spells it.
        const QByteArray text = QByteArray("[{\"id\":\"a\",\"") + c.member + "\":" + c.json + "}]";
        SCOPED_TRACE(text.toStdString());
        const auto items = parseHistoryJson(text);
        ASSERT_EQ(items.size(), 1U);
        EXPECT_EQ(field(items[0], c.member), c.read);
        // Written back and read again, the value stays what was read.
        const auto again = parseHistoryJson(serializeHistoryJson(items));
        ASSERT_EQ(again.size(), 1U);
        EXPECT_EQ(field(again[0], c.member), c.read);
    }
}

// A history file that exists but cannot be opened (here a socket; on Windows a sharing
// violation does it) is not the empty history: no change is saved over it.
TEST_F(SpeechHistoryStoreTest, AFileThatCannotBeOpenedIsNotOverwritten)
{
    // Binding creates a socket file at the history path. Opening it as a normal file fails even
    // for root, which removing permissions would not achieve.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = file().string();
    // sun_path is a fixed array, and the copy below includes the terminating zero, so the path
    // must be strictly shorter than the array.
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    SpeechHistoryStore store(file());
    // Loading shows an empty history, but the store must still tell this apart from a missing
    // file, because adding to it would replace the real one.
    EXPECT_TRUE(store.load().empty());
    SpeechHistoryItem item = entry("новая");
    EXPECT_FALSE(store.addItem(item, {}, 200));
    EXPECT_FALSE(store.removeItem("a"));
    EXPECT_FALSE(store.updateItem("a", [](SpeechHistoryItem& i) { i.aiProcessedText = "x"; }));
    // Still a socket, so no save has renamed a new file over it.
    EXPECT_TRUE(fs::is_socket(file()));
    ::close(fd);
}

TEST_F(SpeechHistoryStoreTest, UpdateChangesOneEntryInPlace)
{
    SpeechHistoryStore store(file());
    SpeechHistoryItem first = entry("первая");
    SpeechHistoryItem second = entry("вторая");
    ASSERT_TRUE(store.addItem(first, {}, 200));
    ASSERT_TRUE(store.addItem(second, {}, 200));
    // The callback edits the entry found by id, and the store saves the result. An unknown id
    // returns false.
    EXPECT_TRUE(store.updateItem(first.id, [](SpeechHistoryItem& i) { i.aiProcessedText = "ответ"; }));
    EXPECT_FALSE(store.updateItem("missing", [](SpeechHistoryItem& i) { i.rawText = "x"; }));
    const auto items = store.load();
    ASSERT_EQ(items.size(), 2U);
    // An update leaves the order alone: the older entry stays second although it was changed last.
    EXPECT_EQ(items[0].id, second.id);
    EXPECT_FALSE(items[0].aiProcessedText);
    EXPECT_EQ(items[1].aiProcessedText, "ответ");
}

TEST_F(SpeechHistoryStoreTest, TheFileSurvivesAKillDuringASave)
{
    SpeechHistoryStore store(file());
    std::vector<SpeechHistoryItem> items;
    // 150 entries with two 400-character texts each make at least 120,000 bytes, so that a save
    // takes long enough for the kill to fall inside one.
    for (int i = 0; i < 150; ++i) {
        SpeechHistoryItem item = entry(std::string(400, 'x'));
        // save() writes the list as given, so the ids are set here by hand.
        item.id = "id" + std::to_string(i);
        items.push_back(item);
    }
    // A complete file exists before the child starts, so even a kill during its very first save
    // has an intact version to fall back on.
    ASSERT_TRUE(store.save(items));
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // The child saves until it is killed and must not leave this loop, or it would run the
        // rest of the tests as a second process.
        for (;;)
            store.save(items);
    }
    usleep(150 * 1000);
    // SIGKILL cannot be caught, so the child gets no chance to finish or tidy up, much as in a
    // crash.
    kill(child, SIGKILL);
    int status = 0;
    // Waits until the child is gone, so that nothing writes to the file while it is read below.
    waitpid(child, &status, 0);
    // The old and the new file hold the same 150 entries, so any other count means that a partial
    // file was left behind.
    EXPECT_EQ(store.load().size(), 150U);
}

TEST_F(SpeechHistoryStoreTest, RemoveAndClearTakeTheAudioAlong)
{
    SpeechHistoryStore store(file());
    SpeechHistoryItem a = entry("a");
    SpeechHistoryItem b = entry("b");
    ASSERT_TRUE(store.addItem(a, {1, 2, 3, 4}, 200));
    ASSERT_TRUE(store.addItem(b, {5, 6, 7, 8}, 200));
    EXPECT_EQ(store.readAudioFile(*a.originalAudioFilename),
              (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_TRUE(store.removeItem(a.id));
    // Removing the same id again finds nothing and reports false.
    EXPECT_FALSE(store.removeItem(a.id));
    EXPECT_TRUE(store.readAudioFile(*a.originalAudioFilename).empty());
    EXPECT_EQ(store.load().size(), 1U);
    EXPECT_TRUE(store.clearAll());
    EXPECT_TRUE(store.load().empty());
    // Clearing removes the audio folder itself, including the recording of the entry that was
    // still there.
    EXPECT_FALSE(fs::exists(store.audioDirectory()));
}

TEST(SpeechHistoryAudio, FormatDetection)
{
    SpeechHistoryItem item;
    item.audioSampleRate = 16000;
    item.audioChannels = 1;
    item.durationMs = 500;
    // Half a second at 16 kHz mono is 8000 samples, and 16,000 bytes make that two bytes per
    // sample, so size and duration together point to int16.
    const std::vector<std::uint8_t> int16Bytes(16000, 0);
    EXPECT_EQ(detectHistoryAudioFormat(item, int16Bytes), AudioSampleFormat::Int16);
    // Without a duration the size says nothing, and the choice falls to the bytes themselves.
    item.durationMs = 0;
    // Large integers read as floats are implausible: int32. Zero bytes: float32.
    std::vector<std::uint8_t> int32Bytes;
    // Little-endian 00 00 40 7F is 0x7F400000. Read as a float it is about 2.5e38, impossible for
    // a sample, while as int32 it is about 0.99 of full scale.
    for (int i = 0; i < 100; ++i)
        for (std::uint8_t b : {0x00, 0x00, 0x40, 0x7F})
            int32Bytes.push_back(b);
    EXPECT_EQ(detectHistoryAudioFormat(item, int32Bytes), AudioSampleFormat::Int32);
    EXPECT_EQ(detectHistoryAudioFormat(item, int16Bytes), AudioSampleFormat::Float32);
    // A stored format takes precedence over any guess, even though 16,000 bytes do not divide into
    // three-byte samples.
    item.audioFormat = AudioSampleFormat::Int24;
    EXPECT_EQ(detectHistoryAudioFormat(item, int16Bytes), AudioSampleFormat::Int24);
}

TEST(SpeechHistoryAudio, PlaybackWavConversions)
{
    // Playback is 16-bit, so the low byte of each 24-bit sample is dropped: 11 22 33 becomes 22
    // 33. Two samples give 4 data bytes after the 44-byte header, 48 in all.
    const auto wav =
        makePlaybackWav({0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, AudioSampleFormat::Int24, 16000, 1);
    ASSERT_EQ(wav.size(), 48U);
    // Byte 40 begins the size of the data chunk, and byte 4 the RIFF size, which leaves out the
    // first eight bytes: 48 - 8 = 40.
    EXPECT_EQ(wav[40], 4);
    EXPECT_EQ(wav[4], 40);
    EXPECT_EQ((std::vector<std::uint8_t>(wav.begin() + 44, wav.end())),
              (std::vector<std::uint8_t>{0x22, 0x33, 0x55, 0x66}));
    // The scale is 32767 with the fraction cut off, so 0.5 gives 16383. The value -2.0 is limited
    // to -1.0 first, and NaN becomes silence.
    float samples[] = {0.5F, -2.0F, std::numeric_limits<float>::quiet_NaN()};
    std::vector<std::uint8_t> bytes(sizeof samples);
    std::memcpy(bytes.data(), samples, sizeof samples);
    const auto f = makePlaybackWav(bytes, AudioSampleFormat::Float32, 8000, 1);
    ASSERT_EQ(f.size(), 50U);
    // Puts two little-endian bytes after the header together; the cast to 16 bits brings back the
    // sign.
    auto at = [&f](int i) { return std::int16_t(f[44 + 2 * i] | (f[45 + 2 * i] << 8)); };
    EXPECT_EQ(at(0), 16383);
    EXPECT_EQ(at(1), -32767);
    EXPECT_EQ(at(2), 0);
    // Three bytes are not a whole number of 16-bit samples, and a zero rate cannot be played, so
    // both give an empty result and no header.
    EXPECT_TRUE(makePlaybackWav({1, 2, 3}, AudioSampleFormat::Int16, 16000, 1).empty());
    EXPECT_TRUE(makePlaybackWav({1, 2}, AudioSampleFormat::Int16, 0, 1).empty());
}

} // namespace
} // namespace tolvin::speech
