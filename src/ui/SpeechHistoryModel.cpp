/*
 * Serves speech history records to a Qt view, a limited number of rows at a time. Only the first
 * m_visibleCount items of m_entries are rows; the rest wait until showMore reveals them.
 * setEntries and refreshEntries swap the whole list under a model reset, while the smaller changes
 * announce exact row ranges. Chosen variants are stored by row number, so every operation that
 * shifts rows must also renumber m_selectedVariants. Texts are worked out from the record on each
 * data() call, not cached.
 */
#include "ui/SpeechHistoryModel.h"

#include <QDateTime>

#include <algorithm>

namespace tolvin::ui {

namespace {

// An absent text and an empty one are treated alike throughout the model.
bool hasText(const std::optional<std::string>& text)
{
    return text && !text->empty();
}

QString fromUtf8(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

SpeechHistoryModel::SpeechHistoryModel(QObject* parent) : QAbstractListModel(parent) {}

// A flat list: a valid parent is a row, and rows have no children.
int SpeechHistoryModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_visibleCount;
}

// The position in this list is the number stored as the chosen variant, so the order matters. With
// an AI text and an original that differs from the processed text, the result is Ai, Processed,
// Unprocessed, numbered 0, 1, 2. Without an AI text and with equal texts it is empty, meaning
// there is nothing to choose.
std::vector<SpeechHistoryModel::Variant> SpeechHistoryModel::variantsOf(const HistoryRecord& record)
{
    std::vector<Variant> variants;
    const bool ai = hasText(record.aiProcessedText);
    const bool processed =
        hasText(record.originalText) && *record.originalText != record.processedText;
    if (ai)
        variants.push_back(Variant::Ai);
    if (processed)
        variants.push_back(Variant::Processed);
    if (ai || processed)
        variants.push_back(Variant::Unprocessed);
    return variants;
}

// Expects a row inside m_entries, which data() has checked. With no stored choice the number is 0,
// the first variant, so an AI text wins when there is one. A choice outside the list falls through
// to the first non-empty text below.
QString SpeechHistoryModel::displayText(int row) const
{
    const HistoryRecord& record = m_entries[row];
    const std::vector<Variant> variants = variantsOf(record);
    const int selected = m_selectedVariants.value(row, 0);
    if (selected >= 0 && selected < static_cast<int>(variants.size())) {
        switch (variants[selected]) {
        case Variant::Ai:
            if (hasText(record.aiProcessedText))
                return fromUtf8(*record.aiProcessedText);
            break;
        case Variant::Unprocessed:
            // An AI text alone is enough to offer this variant, so the original may be missing;
            // the processed text then stands in for it.
            return hasText(record.originalText) ? fromUtf8(*record.originalText)
                                                : fromUtf8(record.processedText);
        // Leaves the switch for the fallbacks below, which begin with the processed text.
        case Variant::Processed: break;
        }
    }
    if (!record.processedText.empty())
        return fromUtf8(record.processedText);
    if (hasText(record.aiProcessedText))
        return fromUtf8(*record.aiProcessedText);
    if (hasText(record.originalText))
        return fromUtf8(*record.originalText);
    // The error is compared word for word: only an empty error or exactly this message counts as
    // silent audio, and any other text is shown as a recognition failure.
    if (record.error.empty() || record.error == "No speech recognized")
        return QStringLiteral("Пустое аудио");
    return QStringLiteral("Ошибка распознавания речи");
}

// QDate counts months from 1, so March, month 3, reads kMonths[2]. Hours and minutes are padded to
// two digits: 9 becomes "09".
QString SpeechHistoryModel::timestampText(std::chrono::system_clock::time_point time)
{
    static const char* const kMonths[12] = {"января",   "февраля", "марта",  "апреля",
                                            "мая",      "июня",    "июля",   "августа",
                                            "сентября", "октября", "ноября", "декабря"};
    const qint64 ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
    return QStringLiteral("%1 %2 %3:%4")
        .arg(local.date().day())
        .arg(QString::fromUtf8(kMonths[local.date().month() - 1]))
        .arg(local.time().hour(), 2, 10, QLatin1Char('0'))
        .arg(local.time().minute(), 2, 10, QLatin1Char('0'));
}

QVariant SpeechHistoryModel::data(const QModelIndex& index, int role) const
{
    // Checks against the shown rows, not the size of m_entries, so records still held back cannot
    // be read through the model.
    if (!index.isValid() || index.row() < 0 || index.row() >= m_visibleCount)
        return {};
    const int row = index.row();
    const HistoryRecord& record = m_entries[row];
    const bool hasAudio = record.originalAudioFilename.has_value();
    switch (role) {
    case Qt::DisplayRole:
    case TextRole: return displayText(row);
    case TimestampTextRole: return timestampText(record.timestamp);
    case HasAudioRole:
    case CanReprocessRole: return hasAudio;
    case AudioFileRole: return hasAudio ? fromUtf8(*record.originalAudioFilename) : QString();
    case AudioDurationRole: return record.originalAudioDuration.value_or(0.0);
    case HasVariantsRole: return !variantsOf(record).empty();
    case IdRole: return fromUtf8(record.id);
    // Last among the shown rows: with 45 records and 20 shown, row 19 is the last one.
    case IsLastRole: return row == m_visibleCount - 1;
    case VariantLabelsRole: {
        QStringList labels;
        // Labels keep the order of variantsOf, so a label's position is the value to pass back
        // through SelectedVariantRole.
        for (Variant v : variantsOf(record)) {
            labels.append(v == Variant::Ai          ? QStringLiteral("AI")
                          : v == Variant::Processed ? QStringLiteral("Обработанный")
                                                    : QStringLiteral("Оригинал"));
        }
        return labels;
    }
    case SelectedVariantRole: return m_selectedVariants.value(row, 0);
    case IsPlayingRole: return !m_playingId.isEmpty() && m_playingId == fromUtf8(record.id);
    default: return {};
    }
}

// Changes nothing but the variant choice. The value is not checked against the record's variants;
// displayText copes with a number that is out of range.
bool SpeechHistoryModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != SelectedVariantRole || !index.isValid() || index.row() >= m_visibleCount)
        return false;
    m_selectedVariants.insert(index.row(), value.toInt());
    Q_EMIT dataChanged(index, index, {TextRole, SelectedVariantRole});
    return true;
}

// Old choices are dropped because their row numbers refer to the previous list. Of 45 records 20
// are shown, of 7 all 7.
void SpeechHistoryModel::setEntries(std::vector<HistoryRecord> entries)
{
    beginResetModel();
    m_entries = std::move(entries);
    m_visibleCount = std::min(static_cast<int>(m_entries.size()), kPageSize);
    m_selectedVariants.clear();
    endResetModel();
}

void SpeechHistoryModel::refreshEntries(std::vector<HistoryRecord> entries)
{
    // Choices are turned from row numbers into ids while the old list is still in place; after the
    // move below, those rows would point at other records.
    QHash<QString, int> chosen;
    for (auto it = m_selectedVariants.cbegin(); it != m_selectedVariants.cend(); ++it) {
        if (it.key() >= 0 && it.key() < static_cast<int>(m_entries.size()))
            chosen.insert(fromUtf8(m_entries[it.key()].id), it.value());
    }
    // Never less than one page: if 5 rows were shown and 12 records arrive, all 12 appear; if 40
    // were shown and 41 arrive, 40 stay.
    const int shown = std::max(m_visibleCount, kPageSize);
    beginResetModel();
    m_entries = std::move(entries);
    m_visibleCount = std::min(static_cast<int>(m_entries.size()), shown);
    m_selectedVariants.clear();
    // Goes over the hidden records too, so a restored choice is already there when showMore
    // reveals its row.
    for (int row = 0; row < static_cast<int>(m_entries.size()); ++row) {
        const auto found = chosen.constFind(fromUtf8(m_entries[row].id));
        if (found != chosen.cend())
            m_selectedVariants.insert(row, *found);
    }
    endResetModel();
}

// The visible count grows with the list, so the bottom row stays shown: 20 rows become 21. Each
// choice moves down with its record, from row 0 to row 1 and so on.
void SpeechHistoryModel::prependEntry(const HistoryRecord& entry)
{
    beginInsertRows(QModelIndex(), 0, 0);
    m_entries.insert(m_entries.begin(), entry);
    ++m_visibleCount;
    QHash<int, int> moved;
    for (auto it = m_selectedVariants.cbegin(); it != m_selectedVariants.cend(); ++it)
        moved.insert(it.key() + 1, it.value());
    m_selectedVariants = moved;
    endInsertRows();
}

// Searches the shown rows only and stops at the first match; an id not found among them changes
// nothing.
void SpeechHistoryModel::removeEntry(const QString& id)
{
    int row = -1;
    for (int i = 0; i < m_visibleCount; ++i) {
        if (fromUtf8(m_entries[i].id) == id) {
            row = i;
            break;
        }
    }
    if (row < 0)
        return;
    beginRemoveRows(QModelIndex(), row, row);
    m_entries.erase(m_entries.begin() + row);
    --m_visibleCount;
    // Removing row 2 drops its own choice, keeps the one at row 1 and moves the one at row 5 to
    // row 4. Without this, choices would pass to neighbouring records.
    QHash<int, int> moved;
    for (auto it = m_selectedVariants.cbegin(); it != m_selectedVariants.cend(); ++it) {
        if (it.key() < row)
            moved.insert(it.key(), it.value());
        else if (it.key() > row)
            moved.insert(it.key() - 1, it.value());
    }
    m_selectedVariants = moved;
    endRemoveRows();
}

// With 45 records the count goes 20, 40, 45 and then stays. The early return matters because
// beginInsertRows must not get an empty range; its last row is inclusive, so the first step
// announces 20 to 39.
void SpeechHistoryModel::showMore()
{
    const int n = std::min(static_cast<int>(m_entries.size()), m_visibleCount + kPageSize);
    if (n <= m_visibleCount)
        return;
    beginInsertRows(QModelIndex(), m_visibleCount, n - 1);
    m_visibleCount = n;
    endInsertRows();
}

// An empty id means nothing is playing. The new id is stored before the signals go out, because a
// view may call data() while handling them. Only the rows that stop or start playing are
// announced.
void SpeechHistoryModel::setPlayingId(const QString& id)
{
    const QString previous = m_playingId;
    m_playingId = id;
    for (int row = 0; row < m_visibleCount; ++row) {
        const QString rowId = fromUtf8(m_entries[row].id);
        if ((!previous.isEmpty() && rowId == previous) || (!id.isEmpty() && rowId == id)) {
            const QModelIndex changed = index(row);
            Q_EMIT dataChanged(changed, changed, {IsPlayingRole});
        }
    }
}

} // namespace tolvin::ui
