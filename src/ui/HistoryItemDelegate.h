#pragma once

#include <QIcon>
#include <QImage>
#include <QList>
#include <QRect>
#include <QStringList>
#include <QStyledItemDelegate>

namespace tolvin::ui {

// Paints one speech-history row as a card: the text (at most five lines), the audio line with
// its play/stop button, the selector between text variants, the date, and the copy, process
// again and delete buttons while the row is hovered. Clicks become signals for the panel.
class HistoryItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    enum class HitArea { None, Copy, Reprocess, Delete, Play, Chip };

    struct Chip
    {
        QRect rect;
        int variant;
    };

    struct ItemLayout
    {
        QRect textRect;
        QRect audioRowRect;
        QRect playRect;
        QRect chipsRect;
        QList<Chip> chips;
        QRect dateRect;
        QRect copyRect;
        QRect reprocessRect;
        QRect deleteRect;
        int height = 0;
    };

    explicit HistoryItemDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    ItemLayout computeLayout(const QStyleOptionViewItem& option, const QModelIndex& index) const;
    // The lines a record's text is drawn in at `width`: at most five, the fifth ending in "…"
    // when the text goes on.
    static QStringList textLines(const QString& text, int width);
    void setPinnedRow(int row) { m_pinnedRow = row; }
    int pinnedRow() const { return m_pinnedRow; }
    HitArea hoveredArea() const { return m_hoveredArea; }

    // "  5.3s" / "  1:05.4" after "Аудиозапись"; empty for a duration of 0.
    static QString durationSuffix(double seconds);

Q_SIGNALS:
    void copyClicked(QString text, QPoint globalPos) const;
    void deleteRequested(QString id, QPoint globalPos) const;
    void reprocessClicked(QString audioFilename) const;
    void playClicked(QString audioFilename) const;
    void stopClicked() const;

private:
    HitArea hitTest(const ItemLayout& layout, const QPoint& point, int* chipVariant) const;
    void paintVariantChips(QPainter* painter, const ItemLayout& layout, const QStringList& labels,
                           int selected) const;

    QIcon m_copyIcon;
    QIcon m_reprocessIcon;
    QIcon m_deleteIcon;
    QIcon m_playIcon;
    QIcon m_stopIcon;
    int m_pinnedRow = -1;
    HitArea m_hoveredArea = HitArea::None;
    int m_hoveredRow = -1;
};

// The SVG drawn into a transparent square of `size` pixels and filled with `color` wherever it
// paints (the colour takes the shape's alpha); an empty icon when the SVG does not load.
QIcon tintedSvgIcon(const QString& path, const QColor& color, int size);

// Every pixel black with the alpha box-blurred by `radius` across rows, then columns.
QImage boxBlurAlpha(const QImage& image, int radius);

} // namespace tolvin::ui
