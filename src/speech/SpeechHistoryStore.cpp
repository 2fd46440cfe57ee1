/*
 * Keeps the dictation history as one JSON array on disk, newest entry first, with the audio in
 * separate files in an "audio" folder beside it. Changes to single entries take the lock of the
 * history file, load the whole list, alter it in memory and write it back whole; the helpers
 * ending in Unlocked expect that lock to be held already. Reading tolerates damaged entries, but
 * an unreadable file is kept apart from an empty one so that it is not overwritten. The functions
 * at the end work on bytes in memory: they infer the sample format of stored audio and convert it
 * to a 16-bit WAV for playback.
 */
#include "speech/SpeechHistoryStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>

namespace tolvin::speech {

namespace fs = std::filesystem;

namespace {

// One lock per history file, shared by every store value on that path.
std::mutex& lockFor(const fs::path& path)
{
    // The registry mutex guards only the map and is released on return, before the caller locks
    // the file's own mutex. Entries are not removed, so the returned reference stays valid. Paths
    // are compared as normalised text: "a/./h.json" and "a/h.json" share a lock, a relative and an
    // absolute spelling do not. Other processes are not held back.
    static std::mutex registryMutex;
    static std::map<fs::path, std::unique_ptr<std::mutex>> locks;
    std::lock_guard guard(registryMutex);
    std::unique_ptr<std::mutex>& slot = locks[path.lexically_normal()];
    if (!slot)
        slot = std::make_unique<std::mutex>();
    return *slot;
}

QString toQString(const fs::path& path)
{
    // Going through UTF-16 keeps non-ASCII folder names intact whatever the narrow encoding of the
    // system is.
    return QString::fromStdU16String(path.u16string());
}

QString utf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::string utf8(const QString& text)
{
    return text.toStdString();
}

// Used on names read from JSON. A name with a path in it becomes absent, so the entry survives
// without its audio.
std::optional<std::string> bareName(const std::optional<std::string>& name)
{
    if (name && isBareFileName(*name))
        return name;
    return std::nullopt;
}

// A stored time in milliseconds since 1970 as the clock's duration; a value that is not a
// number or that the clock cannot hold reads as a missing time (the epoch).
std::chrono::system_clock::duration timestampFromJson(const QJsonValue& value)
{
    using Clock = std::chrono::system_clock;
    // A value that is not a number reads as 0, and fractions are dropped: 1500.7 becomes 1500 ms.
    const double ms = std::trunc(value.toDouble(0));
    // Whole milliseconds the clock's duration can hold.
    constexpr double kLimit = double(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::duration::max()).count());
    // Has to come before the cast below, because converting a double outside the integer's range
    // is undefined and a larger count would overflow the clock's duration.
    if (!std::isfinite(ms) || std::fabs(ms) > kLimit) {
        std::cerr << "[SpeechHistory] timestamp out of range ignored\n";
        return {};
    }
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::milliseconds(static_cast<std::int64_t>(ms)));
}

// An integer member within [low, high]; absent when missing, not an integral number or out
// of range.
template <typename T>
std::optional<T> integerIn(const QJsonObject& o, const char* key, double low, double high)
{
    const QJsonValue value = o.value(QLatin1String(key));
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // Written as a negated range test so that NaN fails as well. For a range of 0 to 65535, 2 is
    // accepted, while 70000 and 2.5 read as absent. The limits must fit T, or the cast would be
    // undefined.
    if (!(number >= low && number <= high) || std::trunc(number) != number)
        return std::nullopt;
    return static_cast<T>(number);
}

// Moves an unparseable history file aside so that the next save does not destroy it.
void moveAside(const fs::path& path)
{
    // Looks for a free name, first ".corrupt", then ".corrupt.1", ".corrupt.2" and so on, since
    // QFile::rename refuses to replace an existing file and earlier copies are to be kept.
    QString target = toQString(path) + QStringLiteral(".corrupt");
    for (int n = 1; QFile::exists(target); ++n)
        target = toQString(path) + QStringLiteral(".corrupt.%1").arg(n);
    if (QFile::rename(toQString(path), target))
        std::cerr << "[SpeechHistory] unreadable history file moved to " << target.toStdString()
                  << '\n';
    else
        std::cerr << "[SpeechHistory] unreadable history file could not be moved aside\n";
}

} // namespace

// Accepts a name that stays a direct child when joined to a folder. "a/b.pcm", "..", "c:x" and the
// empty name are refused, while "a..pcm" passes. audioFilePath depends on this for names that come
// from the history file.
bool isBareFileName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    return name.find_first_of("/\\:") == std::string::npos && name.find('\0') == std::string::npos;
}

SpeechHistoryStore::SpeechHistoryStore(fs::path path) : m_path(std::move(path)) {}

fs::path SpeechHistoryStore::defaultPath()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Without a data location the history goes to a relative path, that is, into the current
    // working directory.
    if (base.isEmpty())
        return fs::path("speech_history.json");
    return fs::path(base.toStdU16String()) / "Tolvin" / "speech_history.json";
}

// An unreadable file looks like an empty history here. Code that writes the list back must use
// loadUnlocked, which keeps the two apart.
std::vector<SpeechHistoryItem> SpeechHistoryStore::load() const
{
    std::lock_guard guard(lockFor(m_path));
    return loadUnlocked().value_or(std::vector<SpeechHistoryItem>{});
}

// An absent result means that the file exists but could not be read, and callers must then not
// save. A missing, blank or unparseable file gives an empty list, from which a new history can
// start. The caller holds the file's lock.
std::optional<std::vector<SpeechHistoryItem>> SpeechHistoryStore::loadUnlocked() const
{
    QFile file(toQString(m_path));
    if (!file.exists())
        return std::vector<SpeechHistoryItem>{};
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::cerr << "[SpeechHistory] history file cannot be opened: "
                  << file.errorString().toStdString() << '\n';
        return std::nullopt;
    }
    const QByteArray text = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        std::cerr << "[SpeechHistory] history file cannot be read: "
                  << file.errorString().toStdString() << '\n';
        return std::nullopt;
    }
    // Closed before a possible moveAside, since Windows does not rename a file that is open in
    // this way.
    file.close();
    bool valid = false;
    std::vector<SpeechHistoryItem> items = parseHistoryJson(text, &valid);
    // A blank file counts as an empty history and stays in place; only content that is not a JSON
    // array is set aside.
    if (!valid && !text.trimmed().isEmpty())
        moveAside(m_path);
    return items;
}

bool SpeechHistoryStore::save(const std::vector<SpeechHistoryItem>& items) const
{
    std::lock_guard guard(lockFor(m_path));
    return saveUnlocked(items);
}

// QSaveFile writes to a temporary file and replaces the target on commit, so a failed write leaves
// the earlier history in place. Exceptions, such as those from creating the folder, become false.
// The caller holds the lock.
bool SpeechHistoryStore::saveUnlocked(const std::vector<SpeechHistoryItem>& items) const
{
    try {
        if (m_path.has_parent_path())
            fs::create_directories(m_path.parent_path());
        QSaveFile file(toQString(m_path));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
            return false;
        const QByteArray text = serializeHistoryJson(items);
        if (file.write(text) != text.size()) {
            file.cancelWriting();
            return false;
        }
        return file.commit();
    } catch (...) {
        return false;
    }
}

// Stores the audio first, then puts the entry at the front and trims the list. `item` is also an
// output: the caller gets back the generated id and the audio file name.
bool SpeechHistoryStore::addItem(SpeechHistoryItem& item, const std::vector<std::uint8_t>& audio,
                                 std::size_t maxItems) const
{
    std::lock_guard guard(lockFor(m_path));
    std::optional<std::vector<SpeechHistoryItem>> loaded = loadUnlocked();
    // Stops before an audio file is written, and keeps a history that could not be read from being
    // replaced by a list of one.
    if (!loaded)
        return false;
    std::vector<SpeechHistoryItem>& items = *loaded;
    if (item.id.empty())
        item.id = utf8(QUuid::createUuid().toString(QUuid::WithoutBraces));
    if (!audio.empty()) {
        fs::create_directories(audioDirectory());
        const std::string name = item.id + "_original.pcm";
        const fs::path target = audioFilePath(name);
        // The name contains the id, which the caller may have supplied. An id with a separator in
        // it yields an empty path, and the entry is then added without audio.
        if (!target.empty()) {
            QFile file(toQString(target));
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                file.write(reinterpret_cast<const char*>(audio.data()), qint64(audio.size()));
                item.originalAudioFilename = name;
            }
        }
    }
    items.insert(items.begin(), item);
    // Entries past the limit are the oldest. Their audio has to be deleted before the resize,
    // which discards the file names: with a limit of 100 and 101 entries, index 100 goes.
    if (items.size() > maxItems) {
        for (std::size_t i = maxItems; i < items.size(); ++i) {
            if (items[i].originalAudioFilename)
                removeAudioFile(*items[i].originalAudioFilename);
            if (items[i].vadAudioFilename)
                removeAudioFile(*items[i].vadAudioFilename);
        }
        items.resize(maxItems);
    }
    // Audio is kept for fewer entries than text. The count runs from the newest and covers
    // entries, not files, so one with both recordings counts once. Entries beyond kAudioRetention
    // lose their files, names and durations but keep their texts.
    int withAudio = 0;
    for (SpeechHistoryItem& entry : items) {
        if (!entry.originalAudioFilename && !entry.vadAudioFilename)
            continue;
        if (++withAudio <= kAudioRetention)
            continue;
        if (entry.originalAudioFilename)
            removeAudioFile(*entry.originalAudioFilename);
        if (entry.vadAudioFilename)
            removeAudioFile(*entry.vadAudioFilename);
        entry.originalAudioFilename.reset();
        entry.vadAudioFilename.reset();
        entry.originalAudioDuration.reset();
        entry.vadAudioDuration.reset();
    }
    return saveUnlocked(items);
}

// False covers an unknown id as well as a failed load or save. Only the first entry with the id is
// removed.
bool SpeechHistoryStore::removeItem(const std::string& id) const
{
    std::lock_guard guard(lockFor(m_path));
    std::optional<std::vector<SpeechHistoryItem>> loaded = loadUnlocked();
    if (!loaded)
        return false;
    std::vector<SpeechHistoryItem>& items = *loaded;
    for (auto it = items.begin(); it != items.end(); ++it) {
        if (it->id != id)
            continue;
        if (it->originalAudioFilename)
            removeAudioFile(*it->originalAudioFilename);
        if (it->vadAudioFilename)
            removeAudioFile(*it->vadAudioFilename);
        // Erasing invalidates the iterator, so the function has to return without continuing the
        // loop.
        items.erase(it);
        return saveUnlocked(items);
    }
    return false;
}

// `change` runs while the file's lock is held, so it must not call a store method that locks the
// same path, or it would deadlock. It works on the loaded copy, which reaches the disk only
// through the save that follows.
bool SpeechHistoryStore::updateItem(const std::string& id,
                                    const std::function<void(SpeechHistoryItem&)>& change) const
{
    std::lock_guard guard(lockFor(m_path));
    std::optional<std::vector<SpeechHistoryItem>> loaded = loadUnlocked();
    if (!loaded)
        return false;
    auto it = std::find_if(loaded->begin(), loaded->end(),
                           [&id](const SpeechHistoryItem& item) { return item.id == id; });
    if (it == loaded->end())
        return false;
    change(*it);
    return saveUnlocked(*loaded);
}

// Removes the whole audio folder, including files that no entry names. Trouble in doing so is
// ignored; the result tells only whether the empty list was saved. The old list is not read, so
// this also works on an unreadable history.
bool SpeechHistoryStore::clearAll() const
{
    std::lock_guard guard(lockFor(m_path));
    try {
        std::error_code ec;
        if (fs::exists(audioDirectory(), ec))
            fs::remove_all(audioDirectory(), ec);
    } catch (...) {
    }
    return saveUnlocked({});
}

// Takes the first entries of the file, which are the latest because addItem inserts at the front.
std::vector<SpeechHistoryItem> SpeechHistoryStore::loadLatest(std::size_t limit) const
{
    std::vector<SpeechHistoryItem> items = load();
    if (items.size() > limit)
        items.resize(limit);
    return items;
}

fs::path SpeechHistoryStore::audioDirectory() const
{
    return m_path.parent_path() / "audio";
}

// An empty path means that the name was refused; callers test for it before touching the disk.
fs::path SpeechHistoryStore::audioFilePath(const std::string& fileName) const
{
    if (!isBareFileName(fileName))
        return {};
    return audioDirectory() / fs::path(fileName);
}

// A refused name, a missing or unreadable file and an empty recording all give an empty vector.
// The history lock is not taken.
std::vector<std::uint8_t> SpeechHistoryStore::readAudioFile(const std::string& fileName) const
{
    const fs::path path = audioFilePath(fileName);
    if (path.empty())
        return {};
    QFile file(toQString(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    return {bytes.begin(), bytes.end()};
}

void SpeechHistoryStore::removeAudioFile(const std::string& fileName) const
{
    const fs::path path = audioFilePath(fileName);
    if (path.empty())
        return;
    // The error-code form does not throw, so a file that is already gone or cannot be deleted does
    // not stop the change to the history.
    std::error_code ec;
    fs::remove(path, ec);
}

// On false, `format` keeps its previous value.
bool parseAudioFormatName(const QString& name, AudioSampleFormat& format)
{
    const std::optional<AudioSampleFormat> parsed = sampleFormatFromName(name.toStdString());
    if (!parsed)
        return false;
    format = *parsed;
    return true;
}

// `valid` may be null and speaks only of the top level: it is false unless the text parses to an
// array. A bad element is passed over without affecting it, so one damaged entry does not cause
// the whole file to be moved aside.
std::vector<SpeechHistoryItem> parseHistoryJson(const QByteArray& text, bool* valid)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    const bool isArray = error.error == QJsonParseError::NoError && doc.isArray();
    if (valid)
        *valid = isArray;
    std::vector<SpeechHistoryItem> items;
    if (!isArray)
        return items;
    for (const QJsonValue& value : doc.array()) {
        if (!value.isObject())
            continue;
        const QJsonObject o = value.toObject();
        SpeechHistoryItem item;
        item.id = utf8(o.value("id").toString());
        // removeItem and updateItem find entries by id, so one without it could not be addressed.
        if (item.id.empty())
            continue;
        item.timestamp = std::chrono::system_clock::time_point(
            timestampFromJson(o.value("timestamp")));
        item.rawText = utf8(o.value("rawText").toString());
        item.processedText = utf8(o.value("processedText").toString());
        item.error = utf8(o.value("error").toString());
        item.durationMs = o.value("durationMs").toInt(0);
        item.modelId = utf8(o.value("modelId").toString());
        item.success = o.value("success").toBool(false);
        item.inserted = o.value("inserted").toBool(false);
        item.autoInsertEnabled = o.value("autoInsertEnabled").toBool(true);
        // Presence of the key decides, not its type: a key holding null gives an empty string
        // rather than an absent value, and `number` below gives 0 in the same way.
        auto text = [&o](const char* key) -> std::optional<std::string> {
            if (!o.contains(key))
                return std::nullopt;
            return utf8(o.value(key).toString());
        };
        auto number = [&o](const char* key) -> std::optional<double> {
            if (!o.contains(key))
                return std::nullopt;
            return o.value(key).toDouble();
        };
        item.originalText = text("originalText");
        item.aiProcessedText = text("aiProcessedText");
        item.promptId = text("promptId");
        item.originalAudioFilename = bareName(text("originalAudioFilename"));
        item.vadAudioFilename = bareName(text("vadAudioFilename"));
        item.originalAudioDuration = number("originalAudioDuration");
        item.vadAudioDuration = number("vadAudioDuration");
        item.audioSampleRate = integerIn<std::int32_t>(o, "audioSampleRate", 0, INT32_MAX);
        item.audioChannels = integerIn<std::uint16_t>(o, "audioChannels", 0, UINT16_MAX);
        // A missing or unknown format name leaves the member unset, and detectHistoryAudioFormat
        // then judges by the data.
        AudioSampleFormat format{};
        if (o.contains("audioFormat") &&
            parseAudioFormatName(o.value("audioFormat").toString(), format))
            item.audioFormat = format;
        items.push_back(std::move(item));
    }
    return items;
}

QByteArray serializeHistoryJson(const std::vector<SpeechHistoryItem>& items)
{
    QJsonArray array;
    for (const SpeechHistoryItem& item : items) {
        QJsonObject o;
        o["id"] = utf8(item.id);
        // Stored as whole milliseconds since 1970, so finer parts of the time are lost when the
        // entry is read back.
        o["timestamp"] = qint64(
            std::chrono::duration_cast<std::chrono::milliseconds>(item.timestamp.time_since_epoch())
                .count());
        o["rawText"] = utf8(item.rawText);
        o["processedText"] = utf8(item.processedText);
        o["error"] = utf8(item.error);
        o["durationMs"] = item.durationMs;
        o["modelId"] = utf8(item.modelId);
        o["success"] = item.success;
        o["inserted"] = item.inserted;
        o["autoInsertEnabled"] = item.autoInsertEnabled;
        // Optional members are written only when set, so an absent value is still absent after
        // reading and does not turn into an empty string or zero.
        if (item.originalText)
            o["originalText"] = utf8(*item.originalText);
        if (item.aiProcessedText)
            o["aiProcessedText"] = utf8(*item.aiProcessedText);
        if (item.promptId)
            o["promptId"] = utf8(*item.promptId);
        if (item.originalAudioFilename)
            o["originalAudioFilename"] = utf8(*item.originalAudioFilename);
        if (item.vadAudioFilename)
            o["vadAudioFilename"] = utf8(*item.vadAudioFilename);
        if (item.originalAudioDuration)
            o["originalAudioDuration"] = *item.originalAudioDuration;
        if (item.vadAudioDuration)
            o["vadAudioDuration"] = *item.vadAudioDuration;
        if (item.audioSampleRate)
            o["audioSampleRate"] = *item.audioSampleRate;
        if (item.audioChannels)
            o["audioChannels"] = int(*item.audioChannels);
        if (item.audioFormat) {
            const std::string_view name = sampleFormatName(*item.audioFormat);
            o["audioFormat"] = QString::fromUtf8(name.data(), qsizetype(name.size()));
        }
        array.append(o);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

// Reads the bytes as floats and asks whether they look like audio. Small integers make absurd
// floats: 1000 read this way is about 1.4e-42, far below the 1e-6 limit. At most the first 48000
// samples are examined.
bool looksLikeInt32Samples(const std::vector<std::uint8_t>& audio)
{
    if (audio.empty() || audio.size() % 4 != 0)
        return false;
    const std::size_t count = std::min<std::size_t>(audio.size() / 4, 48000);
    std::size_t nonZero = 0;
    std::size_t plausible = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Assembled from little-endian bytes, so the result does not depend on the alignment of
        // the data.
        const std::uint32_t bits =
            std::uint32_t(audio[i * 4]) | (std::uint32_t(audio[i * 4 + 1]) << 8) |
            (std::uint32_t(audio[i * 4 + 2]) << 16) | (std::uint32_t(audio[i * 4 + 3]) << 24);
        float value = 0;
        std::memcpy(&value, &bits, sizeof value);
        if (std::isnan(value) || value != 0.0F)
            ++nonZero;
        const float magnitude = std::fabs(value);
        if (magnitude > 1e-6F && magnitude < 2.0F)
            ++plausible;
    }
    // Zeros say nothing and are left out of the comparison; pure silence gives false. Of 10
    // non-zero values, 4 plausible ones mean integers (8 < 10), while 5 do not.
    return nonZero > 0 && plausible * 2 < nonZero;
}

// A stored format wins. Otherwise the sample width is inferred by checking which one reproduces
// the stored duration. For 96000 bytes, mono at 48000 Hz and 1000 ms, widths 2, 3 and 4 give 1000,
// 666 and 500 ms, so the answer is Int16.
AudioSampleFormat detectHistoryAudioFormat(const SpeechHistoryItem& item,
                                           const std::vector<std::uint8_t>& audio)
{
    if (item.audioFormat)
        return *item.audioFormat;
    if (item.audioSampleRate.value_or(0) != 0 && item.audioChannels.value_or(0) != 0 &&
        item.durationMs != 0) {
        const std::uint64_t rate = std::uint64_t(*item.audioSampleRate);
        const std::uint64_t channels = *item.audioChannels;
        std::vector<int> candidates;
        for (int bytes : {2, 3, 4}) {
            const std::uint64_t frame = channels * std::uint64_t(bytes);
            if (audio.size() % frame != 0)
                continue;
            // The division truncates, and the stored duration has to match it exactly; one
            // millisecond off rules the width out.
            if (std::uint64_t(item.durationMs) == (audio.size() / frame * 1000) / rate)
                candidates.push_back(bytes);
        }
        // Just one match is conclusive. Very short audio can fit two: 192 bytes, mono at 48000 Hz,
        // give 1 ms for both 3 and 4. A width of 4 alone cannot tell Int32 from Float32, so these
        // cases fall through to the look at the samples.
        if (candidates.size() == 1 && candidates[0] == 2)
            return AudioSampleFormat::Int16;
        if (candidates.size() == 1 && candidates[0] == 3)
            return AudioSampleFormat::Int24;
    }
    return looksLikeInt32Samples(audio) ? AudioSampleFormat::Int32 : AudioSampleFormat::Float32;
}

// Builds a complete WAV in memory, a 44-byte header followed by 16-bit PCM, whatever the input
// width. Rate and channel count are kept. An empty result means that the input cannot be expressed
// this way.
std::vector<std::uint8_t> makePlaybackWav(const std::vector<std::uint8_t>& audio,
                                          AudioSampleFormat format, std::uint32_t sampleRate,
                                          std::uint16_t channels)
{
    const std::size_t size = bytesPerSample(format);
    // The channel limit keeps channels * 2 within the header's 16-bit field: 32767 channels give
    // 65534.
    if (size == 0 || audio.empty() || sampleRate == 0 || channels == 0 || channels >= 32768 ||
        audio.size() % size != 0)
        return {};
    const std::uint64_t samples = audio.size() / size;
    const std::uint64_t byteRate = std::uint64_t(channels) * sampleRate * 2;
    // Keeps the 32-bit sizes from wrapping: 2147483625 samples take 4294967250 bytes, and adding
    // the 44 of the header still fits.
    if (samples > 2147483625ULL || byteRate >= 4294967295ULL)
        return {};
    const auto dataSize = static_cast<std::uint32_t>(samples * 2);
    std::vector<std::uint8_t> wav;
    wav.reserve(44 + dataSize);
    auto text = [&wav](const char* four) { wav.insert(wav.end(), four, four + 4); };
    // WAV fields are little-endian: 1000 is written as E8 03 00 00.
    auto u32 = [&wav](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            wav.push_back(std::uint8_t(v >> (8 * i)));
    };
    auto u16 = [&wav](std::uint32_t v) {
        wav.push_back(std::uint8_t(v));
        wav.push_back(std::uint8_t(v >> 8));
    };
    text("RIFF");
    // The RIFF size leaves out its own first 8 bytes, so 36 of the 44 header bytes are counted.
    u32(dataSize + 36);
    text("WAVE");
    text("fmt ");
    u32(16);
    u16(1);
    u16(channels);
    u32(sampleRate);
    // Bytes per second of the output, not of the input: stereo at 48000 Hz gives 192000, with 4
    // bytes per frame in the next field.
    u32(static_cast<std::uint32_t>(byteRate));
    u16(std::uint32_t(channels) * 2);
    u16(16);
    text("data");
    u32(dataSize);
    for (std::uint64_t i = 0; i < samples; ++i) {
        const std::uint8_t* s = audio.data() + i * size;
        switch (format) {
        case AudioSampleFormat::Int16:
            wav.push_back(s[0]);
            wav.push_back(s[1]);
            break;
        case AudioSampleFormat::Int24:
            // Keeps the upper two of three little-endian bytes: 0x123456, stored as 56 34 12,
            // becomes 34 12. Int32 below drops its lower two bytes in the same way.
            wav.push_back(s[1]);
            wav.push_back(s[2]);
            break;
        case AudioSampleFormat::Int32:
            wav.push_back(s[2]);
            wav.push_back(s[3]);
            break;
        case AudioSampleFormat::Float32: {
            float value = 0;
            std::memcpy(&value, s, sizeof value);
            // NaN would pass through the clamp unchanged, and converting it to an integer is
            // undefined, so it is silenced first.
            if (!std::isfinite(value))
                value = 0;
            value = std::clamp(value, -1.0F, 1.0F);
            // Scaling by 32767 keeps both ends in range: 1.0 gives 32767, -1.0 gives -32767, and
            // 0.5 is cut to 16383.
            const auto sample = static_cast<std::int16_t>(value * 32767.0F);
            u16(static_cast<std::uint16_t>(sample));
            break;
        }
        }
    }
    return wav;
}

} // namespace tolvin::speech
