/*
 * Plays short cue files through a backend it doesn't own, with attenuation applied to the bytes
 * instead of at playback. preloadAll fills a cache of attenuated images, and play takes a cue from
 * there or, when it is missing, reads the file on the spot through the same readCue. One mutex
 * guards the cache and the times of the last plays, while the switch and the backend pointer are
 * atomics, so play can leave early without locking. Files are read outside the mutex.
 */
#include "core/SoundPlayer.h"

#include "platform/ISoundBackend.h"
#include "platform/WavImage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <chrono>
#include <cmath>

namespace tolvin {

namespace {

// The comparison in play includes this value: a repeat 99,999,999 ns after the last start is
// dropped, one at 100,000,000 ns plays.
constexpr std::int64_t debounceNs = 99'999'999; // a repeat at most this much later is dropped
constexpr int cueCount = 10;

const char* fileNameOf(int id)
{
    static const char* const names[cueCount] = {
        "swap.wav",         "word_changed.wav", "send.wav",   "error.wav",
        "saved.wav",        "edited.wav",       "revert.wav", "speech-cancel.wav",
        "speech-paste.wav", "processing.wav"};
    // An unknown number gives an empty name, so its path is the bare folder, which readCue turns
    // down because it is not a file.
    return id >= 0 && id < cueCount ? names[id] : "";
}

// Wide strings hold UTF-16 units, whatever the size of wchar_t.
std::wstring toWide(const QString& text)
{
    std::wstring out;
    out.reserve(static_cast<std::size_t>(text.size()));
    for (QChar c : text)
        out.push_back(static_cast<wchar_t>(c.unicode()));
    return out;
}

QString fromWide(const std::wstring& text)
{
    std::u16string units;
    units.reserve(text.size());
    for (wchar_t c : text)
        units.push_back(static_cast<char16_t>(c));
    return QString::fromStdU16String(units);
}

std::wstring withTrailingSeparator(std::wstring folder)
{
    // Either slash counts as a separator on every platform. An empty folder becomes a lone
    // separator.
    if (folder.empty() || (folder.back() != L'/' && folder.back() != L'\\'))
        folder.push_back(static_cast<wchar_t>(QDir::separator().unicode()));
    return folder;
}

std::int64_t steadyNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

float gainFor(int id)
{
    // The fifth root lifts small volumes: 0.15 becomes about 0.68 and 0.3 about 0.79.
    return std::pow(SoundPlayer::volumeFor(id), 0.2f);
}

} // namespace

SoundPlayer::SoundPlayer()
    : SoundPlayer(
          toWide(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Sounds"))),
          steadyNow)
{}

SoundPlayer::SoundPlayer(const std::wstring& soundsFolder, Clock clock)
    : m_soundsFolder(withTrailingSeparator(soundsFolder)), m_clock(std::move(clock))
{}

void SoundPlayer::setBackend(ISoundBackend* backend)
{
    m_backend.store(backend);
}

bool readSoundEnabled(QSettings& settings)
{
    if (settings.contains(QStringLiteral("SoundEnabled")))
        return settings.value(QStringLiteral("SoundEnabled")).toBool();
    if (settings.contains(QStringLiteral("soundEnabled")))
        return settings.value(QStringLiteral("soundEnabled")).toBool();
    return true;
}

void SoundPlayer::loadEnabledSetting()
{
    QSettings settings;
    m_enabled.store(readSoundEnabled(settings));
}

void SoundPlayer::setEnabled(bool enabled)
{
    m_enabled.store(enabled);
}

std::vector<std::uint8_t> SoundPlayer::readCue(int id) const
{
    const QString path = fromWide(soundFilePath(id));
    if (!QFileInfo(path).isFile())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // A size that differs from the file's means a short read; half a cue is treated like a missing
    // one.
    if (bytes.isEmpty() || bytes.size() != file.size())
        return {};
    std::vector<std::uint8_t> image(bytes.begin(), bytes.end());
    scaleWavVolume(image, gainFor(id));
    return image;
}

void SoundPlayer::preloadAll()
{
    for (int id = 0; id < cueCount; ++id) {
        std::vector<std::uint8_t> image = readCue(id);
        if (image.empty())
            continue;
        auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(image));
        // Locked per cue and after the file work, so a play on another thread waits for a map
        // insert at most, not for the disk.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cache[id] = std::move(shared);
    }
}

void SoundPlayer::play(int id)
{
    ISoundBackend* backend = m_backend.load();
    if (!m_enabled.load() || !backend)
        return;
    const std::int64_t now = m_clock();
    Image cached;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto last = m_lastPlayed.find(id);
        // The clock was read before the lock, so a thread that waited may hold an earlier time
        // than the stored one; the negative difference also counts as a repeat.
        if (last != m_lastPlayed.end() && now - last->second <= debounceNs)
            return;
        m_lastPlayed[id] = now; // before playing: a cue that fails still counts
        // Copying the shared pointer keeps the image alive after the lock is released, even if
        // preloadAll replaces the entry meanwhile.
        if (auto it = m_cache.find(id); it != m_cache.end())
            cached = it->second;
    }
    if (cached && !cached->empty()) {
        // The gain is 1.0 because readCue has already scaled the samples; passing volumeFor here
        // would attenuate twice.
        backend->playFromMemory(cached->data(), cached->size(), 1.0f);
        return;
    }
    // Missing at start-up: read it now, without keeping it.
    const std::vector<std::uint8_t> image = readCue(id);
    if (!image.empty())
        backend->playFromMemory(image.data(), image.size(), 1.0f);
}

std::wstring SoundPlayer::soundFilePath(int id) const
{
    std::wstring path = m_soundsFolder;
    // The names are plain ASCII, so widening them char by char gives the right units.
    for (const char* c = fileNameOf(id); *c; ++c)
        path.push_back(static_cast<wchar_t>(*c));
    return path;
}

float SoundPlayer::volumeFor(int id)
{
    return id == SpeechCancel || id == SpeechPaste || id == Processing ? 0.3f : 0.15f;
}

void SoundPlayer::scaleWavVolume(std::vector<std::uint8_t>& bytes, float factor)
{
    // The qualification picks the free function; an unqualified call would find this member and
    // recurse without end.
    tolvin::scaleWavVolume(bytes, factor);
}

} // namespace tolvin
