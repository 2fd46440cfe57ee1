#pragma once

#include "ui/HistoryRecord.h"

#include <QAbstractListModel>
#include <QHash>

#include <vector>

namespace tolvin::ui {

// The speech history as a list: copies of the records, shown 20 rows at a time, the chosen
// text variant of each visible row, and the record whose audio is playing.
class SpeechHistoryModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role : int {
        TextRole = Qt::UserRole + 1,
        TimestampTextRole,
        HasAudioRole,
        AudioFileRole,
        AudioDurationRole,
        HasVariantsRole,
        IdRole,
        IsLastRole,
        VariantLabelsRole,
        SelectedVariantRole,
        CanReprocessRole,
        IsPlayingRole,
    };
    static constexpr int kPageSize = 20;

    explicit SpeechHistoryModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    void setEntries(std::vector<HistoryRecord> entries);
    // Takes a newer copy of the history and keeps what the user chose: at least as many
    // rows as were shown and each record's chosen variant (by its id).
    void refreshEntries(std::vector<HistoryRecord> entries);
    void prependEntry(const HistoryRecord& entry);
    void removeEntry(const QString& id);
    void showMore();
    void setPlayingId(const QString& id);

    const std::vector<HistoryRecord>& entries() const { return m_entries; }
    int totalCount() const { return static_cast<int>(m_entries.size()); }
    int visibleCount() const { return m_visibleCount; }

    // "5 марта 09:07" in local time.
    static QString timestampText(std::chrono::system_clock::time_point time);

private:
    enum class Variant { Ai, Processed, Unprocessed };
    static std::vector<Variant> variantsOf(const HistoryRecord& record);
    QString displayText(int row) const;

    std::vector<HistoryRecord> m_entries;
    QHash<int, int> m_selectedVariants;
    QString m_playingId;
    int m_visibleCount = 0;
};

} // namespace tolvin::ui
