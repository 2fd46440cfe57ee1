#pragma once

#include "ui/HistoryRecord.h"

#include <QWidget>

#include <optional>
#include <string>

class QListView;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace tolvin::speech {
class SpeechEngineDeliveryManager;
struct InstallStateInfo;
} // namespace tolvin::speech

namespace tolvin::ui {

class HistoryItemDelegate;
class SpeechHistoryModel;

// The "История распознаваний" section: the past dictations with their texts and recordings,
// copy, play or stop, process again, delete one record or clear everything (both confirmed).
// Above the list, while the speech engine is not installed and ready, a card tells how its
// delivery goes (waiting, download progress, an update on offer, a failure with a retry).
// The list is as tall as its rows; the page that holds the panel scrolls. GUI thread only.
class SpeechHistoryPanelWidget : public QWidget
{
    Q_OBJECT

public:
    // `delivery` may be null: then there is no engine status card. `audio` may be null: then
    // nothing plays and nothing is processed again.
    SpeechHistoryPanelWidget(speech::SpeechEngineDeliveryManager* delivery, IHistoryStore& store,
                             IHistoryAudio* audio, QWidget* parent = nullptr);

    SpeechHistoryModel* model() const { return m_model; }
    HistoryItemDelegate* delegate() const { return m_delegate; }
    QListView* listView() const { return m_listView; }
    QPushButton* moreButton() const { return m_moreButton; }
    QPushButton* clearButton() const { return m_clearButton; }
    QWidget* emptyState() const { return m_emptyState; }
    int rebuildCount() const { return m_rebuilds; }
    // The engine status card, null while there is none.
    QWidget* engineStatusCard() const { return m_statusCard; }

    // Shows the card of `state` (no card for an installed engine); `updating` tells a download
    // of a newer version from a first one. The delivery manager's changes call it.
    void showEngineStatus(const speech::InstallStateInfo& state, bool updating);

public Q_SLOTS:
    void reloadHistory();
    void onHistoryItemAdded(const tolvin::ui::HistoryRecord& item);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refreshEngineStatus();
    QWidget* createEngineStatusCard(const speech::InstallStateInfo& state, bool updating);
    // The delivery's failure reason as the card shows it.
    QString engineFailureText(const std::string& message);
    void rebuildList();
    QWidget* createEmptyState(QWidget* parent);
    void updateListHeight();
    void clearAllHistory();
    void showItemDeletePopup(const QString& id, const QPoint& globalPos);
    void copyText(const QString& text, const QPoint& globalPos);
    void reprocess(const QString& audioFilename);
    void playAudio(const QString& audioFilename);
    void stopPlayback();
    const HistoryRecord* findByAudio(const QString& audioFilename) const;

    speech::SpeechEngineDeliveryManager* m_delivery;
    IHistoryStore& m_store;
    IHistoryAudio* m_audio;
    QVBoxLayout* m_mainLayout;
    QWidget* m_statusCard = nullptr;
    QString m_loggedEngineFailure;
    QWidget* m_content = nullptr;
    QListView* m_listView = nullptr;
    SpeechHistoryModel* m_model;
    HistoryItemDelegate* m_delegate;
    QPushButton* m_moreButton = nullptr;
    QPushButton* m_clearButton = nullptr;
    QWidget* m_emptyState = nullptr;
    QTimer* m_playbackTimer = nullptr;
    bool m_rebuildPending = false;
    int m_rebuilds = 0;
};

} // namespace tolvin::ui
