#pragma once

#include "speech/SpeechHistoryStore.h"
#include "ui/HistoryRecord.h"
#include "ui/TrayServices.h"

#include <QPointer>

namespace tolvin {
class ISoundBackend;
namespace speech {
class SpeechCoordinator;
}
} // namespace tolvin

namespace tolvin::app {

// The speech history file as the history panel and the tray menu read and change it.
class SpeechHistoryView final : public ui::IHistoryStore, public ui::ISpeechHistorySource
{
public:
    explicit SpeechHistoryView(speech::SpeechHistoryStore store) : m_store(std::move(store)) {}

    std::vector<ui::HistoryRecord> load() const override { return m_store.load(); }
    bool removeItem(const std::string& id) override { return m_store.removeItem(id); }
    bool clearAll() override { return m_store.clearAll(); }
    std::vector<ui::DictationTexts> loadLatestTexts(int count) const override;

private:
    speech::SpeechHistoryStore m_store;
};

// Plays a stored recording through the sound backend and recognises it again through the
// speech coordinator.
class SpeechHistoryAudio final : public ui::IHistoryAudio
{
public:
    SpeechHistoryAudio(speech::SpeechHistoryStore store, ISoundBackend* backend,
                       speech::SpeechCoordinator* coordinator);

    std::optional<int> play(const ui::HistoryRecord& record) override;
    void stop() override;
    void reprocess(const ui::HistoryRecord& record) override;

private:
    speech::SpeechHistoryStore m_store;
    ISoundBackend* m_backend;
    QPointer<speech::SpeechCoordinator> m_coordinator;
};

} // namespace tolvin::app
