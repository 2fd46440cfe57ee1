#pragma once

#include "app/SoundPlayer.h"
#include "support/FakeSoundBackend.h"
#include "support/TestEnvironment.h"
#include "support/WavBuilder.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <memory>
#include <vector>

namespace tolvin::test {

// A sound player whose cue files differ in length, so the cues it played can be told apart;
// its clock moves a second per call, so no repeat is dropped.
class CueRecorder
{
public:
    CueRecorder()
    {
        const QString folder = testFolders().root + QStringLiteral("/CueSounds");
        QDir().mkpath(folder);
        player = std::make_unique<SoundPlayer>(folder.toStdWString() + L"/",
                                               [this] { return m_clock += 1'000'000'000; });
        for (int cue = 0; cue <= SoundPlayer::Processing; ++cue) {
            QFile file(QString::fromStdWString(player->soundFilePath(cue)));
            if (file.open(QIODevice::WriteOnly)) {
                const auto wav = wavOfLength(static_cast<std::size_t>(10 * (cue + 1)), 1000);
                file.write(reinterpret_cast<const char*>(wav.data()),
                           static_cast<qint64>(wav.size()));
            }
        }
        player->setBackend(&m_backend);
    }

    // The cue numbers played so far, in order.
    std::vector<int> cues() const
    {
        std::vector<int> result;
        for (const auto& played : m_backend.played())
            result.push_back(static_cast<int>((played.image.size() - 44) / 20) - 1);
        return result;
    }

    std::unique_ptr<SoundPlayer> player;

private:
    FakeSoundBackend m_backend;
    std::atomic<std::int64_t> m_clock{0};
};

} // namespace tolvin::test
