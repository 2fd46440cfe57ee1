/*
 * Adapts the stored speech history to the interfaces of the user interface. Texts and recordings
 * are read from the history store; playback goes to the sound backend, and a repeated recognition
 * is handed to the coordinator. A missing backend, file or coordinator leads to an empty result or
 * no action.
 */
#include "app/SpeechHistoryViews.h"

#include "platform/ISoundBackend.h"
#include "speech/dictation/SpeechCoordinator.h"

namespace tolvin::app {

std::vector<ui::DictationTexts> SpeechHistoryView::loadLatestTexts(int count) const
{
    // A negative count must stop here, because the cast to size_t below would turn it into a huge
    // number.
    std::vector<ui::DictationTexts> texts;
    if (count <= 0)
        return texts;
    for (const speech::SpeechHistoryItem& item : m_store.loadLatest(std::size_t(count)))
        texts.push_back({item.rawText, item.processedText, item.aiProcessedText});
    return texts;
}

SpeechHistoryAudio::SpeechHistoryAudio(speech::SpeechHistoryStore store, ISoundBackend* backend,
                                       speech::SpeechCoordinator* coordinator)
    : m_store(std::move(store)), m_backend(backend), m_coordinator(coordinator)
{}

std::optional<int> SpeechHistoryAudio::play(const ui::HistoryRecord& record)
{
    if (!m_backend || !record.originalAudioFilename)
        return std::nullopt;
    const std::vector<std::uint8_t> bytes = m_store.readAudioFile(*record.originalAudioFilename);
    if (bytes.empty())
        return std::nullopt;
    const auto rate = static_cast<std::uint32_t>(record.audioSampleRate.value_or(16000));
    const std::uint16_t channels = record.audioChannels.value_or(1);
    const speech::AudioSampleFormat format = speech::detectHistoryAudioFormat(record, bytes);
    const std::vector<std::uint8_t> wav = speech::makePlaybackWav(bytes, format, rate, channels);
    if (wav.empty() || !m_backend->playFromMemory(wav.data(), wav.size(), 1.0F))
        return std::nullopt;
    // Counts 44 header bytes and two bytes per sample: 32044 bytes, mono, at 16000 Hz give 16000
    // frames, so 1000 ms.
    const double frames = double(wav.size() - 44) / 2.0 / channels;
    return static_cast<int>(frames * 1000.0 / rate);
}

void SpeechHistoryAudio::stop()
{
    if (m_backend)
        m_backend->stop();
}

void SpeechHistoryAudio::reprocess(const ui::HistoryRecord& record)
{
    // The pointer turns null once the coordinator is destroyed. The call is queued and runs after
    // this method returns, so the id is copied out of the record.
    if (speech::SpeechCoordinator* coordinator = m_coordinator.data()) {
        QMetaObject::invokeMethod(
            coordinator, [coordinator, id = record.id] { coordinator->reprocessAudio(id); },
            Qt::QueuedConnection);
    }
}

} // namespace tolvin::app
