/*
 * Lays out, paints and handles the mouse for the rows of a speech-history view. computeLayout
 * turns a row's rectangle and model data into the rectangles of its parts; sizeHint, paint and
 * editorEvent each call it, so the row's height, what is drawn and what reacts to the mouse agree.
 * editorEvent remembers the row and area under the mouse, which paint reads to highlight a button,
 * and turns a release into a signal or, for a variant chip, a write to the model. The helpers at
 * the top wrap text and build shadows and tinted icons.
 */
#include "ui/HistoryItemDelegate.h"

#include "ui/CustomTooltip.h"
#include "ui/FluentStyle.h"
#include "ui/SpeechHistoryModel.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHash>
#include <QMouseEvent>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tolvin::ui {

namespace {

QFont textFont()
{
    QFont font = captionFont();
    font.setPointSize(font.pointSize() + 2);
    return font;
}

QFont chipFont()
{
    QFont font;
    font.setPixelSize(12);
    return font;
}

// The cache is keyed by width alone, which holds because the one caller passes a fixed height:
// chips are laid out 21 high and trimmed to 20. A second height would get a shadow of the wrong
// size. Use the returned reference before the next call, since an insert may move the cached
// entries.
const QPixmap& chipShadow(int width, int height)
{
    static QHash<int, QPixmap> cache;
    auto it = cache.find(width);
    if (it != cache.end())
        return it.value();
    // The 8 pixel margin on each side holds the blur: two passes of radius 3 spread the shape by 6
    // pixels, and it is drawn 1 pixel low, so it reaches 7 at most.
    QImage image(width + 16, height + 16, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 32));
        painter.drawRoundedRect(QRectF(8, 9, width, height), 5, 5);
    }
    image = boxBlurAlpha(boxBlurAlpha(image, 3), 3);
    return cache.insert(width, QPixmap::fromImage(image)).value();
}

// Null when the option carries no widget or one that is not an item view; the callers check for
// it.
QAbstractItemView* viewOf(const QStyleOptionViewItem& option)
{
    return qobject_cast<QAbstractItemView*>(const_cast<QWidget*>(option.widget));
}

// Without a view the point comes back unchanged, still in viewport coordinates.
QPoint globalOf(const QStyleOptionViewItem& option, const QPoint& viewportPoint)
{
    if (QAbstractItemView* view = viewOf(option))
        return view->viewport()->mapToGlobal(viewportPoint);
    return viewportPoint;
}

constexpr int kMaxTextLines = 5;

// The record's text wrapped at `width` into at most five lines; when more text follows, the
// fifth line ends in an ellipsis. Each line is drawn whole, never cut through its letters.
QStringList wrappedText(const QString& text, const QFont& font, int width)
{
    QStringList lines;
    // No width gives no lines; computeLayout still reserves the height of one.
    if (width <= 0)
        return lines;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (lines.size() == kMaxTextLines - 1) {
            // The last line shown takes the rest, shortened at its end.
            QString rest = text.mid(line.textStart()).simplified();
            lines << QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

} // namespace

QIcon tintedSvgIcon(const QString& path, const QColor& color, int size)
{
    QSvgRenderer renderer(path);
    if (!renderer.isValid())
        return {};
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    // SourceIn keeps the fill only where the SVG left alpha, so the SVG's own colours vanish and
    // its soft edges stay.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    // The painter has to release the pixmap before the icon takes a copy of it.
    painter.end();
    return QIcon(pixmap);
}

// Runs two one-dimensional passes, which together blur over a square. Each keeps a running sum
// over 2 * radius + 1 pixels, so the cost per pixel does not grow with the radius. Beyond the
// border the edge pixel is repeated, so a shape that touches the border does not fade there.
QImage boxBlurAlpha(const QImage& image, int radius)
{
    // Here the colours are kept, whereas a blurred result is black.
    if (radius <= 0)
        return image.copy();
    const QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = source.width();
    const int h = source.height();
    std::vector<int> alpha(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        for (int x = 0; x < w; ++x)
            alpha[static_cast<size_t>(y) * w + x] = static_cast<int>(line[x] >> 24);
    }
    const int span = 2 * radius + 1;
    std::vector<int> pass(alpha.size());
    for (int y = 0; y < h; ++y) {
        const int* row = &alpha[static_cast<size_t>(y) * w];
        int sum = 0;
        // The window around pixel 0. With radius 3, k from -3 to 0 all read pixel 0, so it counts
        // four times.
        for (int k = -radius; k <= radius; ++k)
            sum += row[std::clamp(k, 0, w - 1)];
        for (int x = 0; x < w; ++x) {
            // Integer division rounds down. With radius 3 the span is 7, so a single alpha of 70
            // among zeros becomes 10 on itself and on three pixels to each side.
            pass[static_cast<size_t>(y) * w + x] = sum / span;
            // Slides the window to x + 1: with radius 3, pixel x + 4 enters and x - 3 leaves. The
            // clamps must match those of the first sum, or the sum would drift along the row.
            sum +=
                row[std::clamp(x + radius + 1, 0, w - 1)] - row[std::clamp(x - radius, 0, w - 1)];
        }
    }
    QImage result(w, h, QImage::Format_ARGB32_Premultiplied);
    // The columns read the result of the row pass, not the original alpha.
    for (int x = 0; x < w; ++x) {
        int sum = 0;
        for (int k = -radius; k <= radius; ++k)
            sum += pass[static_cast<size_t>(std::clamp(k, 0, h - 1)) * w + x];
        for (int y = 0; y < h; ++y) {
            const int value = std::clamp(sum / span, 0, 255);
            // Only the alpha byte is set; zero colour is valid premultiplied black at any alpha.
            reinterpret_cast<QRgb*>(result.scanLine(y))[x] = static_cast<QRgb>(value) << 24;
            sum += pass[static_cast<size_t>(std::clamp(y + radius + 1, 0, h - 1)) * w + x] -
                   pass[static_cast<size_t>(std::clamp(y - radius, 0, h - 1)) * w + x];
        }
    }
    return result;
}

// The icons are tinted once, in the sizes paint draws them: 16 is a 28 pixel button less 6 a side,
// 12 is the 20 pixel play button less 4 a side.
HistoryItemDelegate::HistoryItemDelegate(QObject* parent)
    : QStyledItemDelegate(parent),
      m_copyIcon(tintedSvgIcon(QStringLiteral(":/icons/actions/Copy.svg"), colors::text, 16)),
      m_reprocessIcon(
          tintedSvgIcon(QStringLiteral(":/icons/actions/Refresh.svg"), colors::text, 16)),
      m_deleteIcon(tintedSvgIcon(QStringLiteral(":/icons/actions/Trash.svg"), colors::danger, 16)),
      m_playIcon(tintedSvgIcon(QStringLiteral(":/icons/actions/Play.svg"), colors::accent, 12)),
      m_stopIcon(tintedSvgIcon(QStringLiteral(":/icons/actions/Stop.svg"), colors::accent, 12))
{}

// Cuts to tenths instead of rounding: 59.96 reads 59.9s. For 65.4 the minutes are 1, the seconds
// 5, padded to 05, and the tenth is 654 % 10 = 4, which gives 1:05.4. A negative duration gives an
// empty string too.
QString HistoryItemDelegate::durationSuffix(double seconds)
{
    if (seconds <= 0.0)
        return {};
    const int s = static_cast<int>(seconds);
    const int m = s / 60;
    const int sec = s % 60;
    // Tenths counted on the whole value, so that 2.3 s (22.999... tenths in binary) reads 2.3.
    const int tenth = static_cast<int>(std::floor(seconds * 10.0 + 1e-6)) % 10;
    if (m < 1)
        return QStringLiteral("  %1.%2s").arg(sec).arg(tenth);
    return QStringLiteral("  %1:%2.%3").arg(m).arg(sec, 2, 10, QLatin1Char('0')).arg(tenth);
}

// Uses the same font and wrapping as paint, so the result matches the row when `width` is that of
// its textRect.
QStringList HistoryItemDelegate::textLines(const QString& text, int width)
{
    return wrappedText(text, textFont(), width);
}

// Works from the top down, with y as the top of the bottom strip that holds chips, date and
// buttons. With T = 0 and a text height of 20, y is 38 and the row 78 high; an audio line moves y
// to 62 and the height to 102. Rectangles of absent parts stay null, which is how paint and
// hitTest know to skip them. The copy, delete and date rectangles are always set.
HistoryItemDelegate::ItemLayout
HistoryItemDelegate::computeLayout(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const
{
    ItemLayout layout;
    const QRect& r = option.rect;
    const int L = r.left();
    const int T = r.top();
    const int R = r.right();
    const int x0 = L + 16;
    const int xr = R - 16;
    const int W = xr - x0;

    const QFontMetrics metrics(textFont());
    const qsizetype lines =
        wrappedText(index.data(SpeechHistoryModel::TextRole).toString(), textFont(), W).size();
    // At least one line is counted, so a row without lines keeps its height.
    const int h = static_cast<int>(std::max<qsizetype>(lines, 1)) * metrics.lineSpacing();
    layout.textRect = QRect(x0, T + 14, W, h);
    int y = T + h + 18;

    if (index.data(SpeechHistoryModel::HasAudioRole).toBool()) {
        layout.audioRowRect = QRect(x0, y, W, 22);
        layout.playRect = QRect(x0, T + h + 19, 20, 20);
        y = T + h + 42;
    }

    if (index.data(SpeechHistoryModel::HasVariantsRole).toBool()) {
        // Chips stand side by side without gaps, each as wide as its label plus 20 and at least
        // 40. With L = 0, labels 30 and 15 wide give chips 50 and 40 wide at 17 and 67. The stored
        // index is the label's place in the list and later the value written to the model.
        const QFontMetrics chipMetrics(chipFont());
        const QStringList labels = index.data(SpeechHistoryModel::VariantLabelsRole).toStringList();
        int cx = L + 17;
        for (int i = 0; i < labels.size(); ++i) {
            const int w = std::max(chipMetrics.horizontalAdvance(labels[i]) + 20, 40);
            layout.chips.append({QRect(cx, y + 4, w, 21), i});
            cx += w;
        }
        // Encloses the chips with one pixel to spare on each side: in that example it spans 16 to
        // 107 around chips that span 17 to 106.
        layout.chipsRect = QRect(x0, y + 3, cx - x0 + 1, 23);
    }

    const int d = layout.chipsRect.isNull() ? x0 : layout.chipsRect.right() + 8;
    layout.dateRect = QRect(d, y, xr - d, 28);
    // Buttons are placed from the right edge, 28 wide with gaps of 2. Without the reprocess
    // button, copy moves into its place.
    layout.deleteRect = QRect(R - 44, y, 28, 28);
    if (index.data(SpeechHistoryModel::CanReprocessRole).toBool()) {
        layout.reprocessRect = QRect(R - 74, y, 28, 28);
        layout.copyRect = QRect(R - 104, y, 28, 28);
    } else {
        layout.copyRect = QRect(R - 74, y, 28, 28);
    }
    // The strip's 28 pixels plus 12 below it.
    layout.height = (y - T) + 40;
    return layout;
}

QSize HistoryItemDelegate::sizeHint(const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const
{
    // The height depends on the width, since a narrower row may wrap into more lines.
    return {option.rect.width(), computeLayout(option, index).height};
}

// Leaves pen, brush and font changed; paint restores them at its end. When `selected` matches no
// chip, none is highlighted.
void HistoryItemDelegate::paintVariantChips(QPainter* painter, const ItemLayout& layout,
                                            const QStringList& labels, int selected) const
{
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(0, 0, 0, 15));
    painter->drawRoundedRect(layout.chipsRect, 6, 6);
    painter->setFont(chipFont());
    for (const Chip& chip : layout.chips) {
        const QRect c = chip.rect.adjusted(0, 0, 0, -1);
        if (chip.variant == selected) {
            // Moved back by the 8 pixel margin that chipShadow adds. It goes under the white chip,
            // so that only the rim shows.
            painter->drawPixmap(c.topLeft() - QPoint(8, 8), chipShadow(c.width(), c.height()));
            painter->setPen(Qt::NoPen);
            painter->setBrush(Qt::white);
            painter->drawRoundedRect(c, 5, 5);
            painter->setPen(colors::text);
        } else {
            painter->setPen(colors::secondaryText);
        }
        // An index outside the list yields an empty label.
        painter->drawText(c, Qt::AlignCenter, labels.value(chip.variant));
    }
}

void HistoryItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const ItemLayout layout = computeLayout(option, index);
    // The pinned row shows its buttons without the mouse over it. The initial -1 matches no valid
    // row.
    const bool hovered = (option.state & QStyle::State_MouseOver) || index.row() == m_pinnedRow;

    painter->setFont(textFont());
    painter->setPen(colors::text);
    {
        const QFontMetrics metrics(textFont());
        int top = layout.textRect.top();
        // Wrapped again with the font and width computeLayout used, so the lines fill textRect
        // exactly.
        for (const QString& line : wrappedText(index.data(SpeechHistoryModel::TextRole).toString(),
                                               textFont(), layout.textRect.width())) {
            painter->drawText(QRect(layout.textRect.left(), top, layout.textRect.width(),
                                    metrics.lineSpacing()),
                              Qt::AlignLeft | Qt::AlignVCenter, line);
            top += metrics.lineSpacing();
        }
    }

    if (!layout.audioRowRect.isNull()) {
        const bool playing = index.data(SpeechHistoryModel::IsPlayingRole).toBool();
        (playing ? m_stopIcon : m_playIcon).paint(painter, layout.playRect.adjusted(4, 4, -4, -4));
        painter->setFont(smallFont());
        painter->setPen(colors::secondaryText);
        // Starts 7 pixels after the button's right edge; the width is chosen so that the label
        // ends at the audio row's right edge.
        const QRect label(layout.playRect.right() + 7, layout.audioRowRect.top(),
                          layout.audioRowRect.right() - layout.playRect.right() - 6, 22);
        painter->drawText(
            label, Qt::AlignLeft | Qt::AlignVCenter,
            QStringLiteral("Аудиозапись") +
                durationSuffix(index.data(SpeechHistoryModel::AudioDurationRole).toDouble()));
    }

    if (!layout.chips.isEmpty()) {
        paintVariantChips(painter, layout,
                          index.data(SpeechHistoryModel::VariantLabelsRole).toStringList(),
                          index.data(SpeechHistoryModel::SelectedVariantRole).toInt());
    }

    painter->setFont(smallFont());
    painter->setPen(colors::secondaryText);
    painter->drawText(layout.dateRect, Qt::AlignLeft | Qt::AlignVCenter,
                      index.data(SpeechHistoryModel::TimestampTextRole).toString());

    if (hovered) {
        // The rectangles and icons are held by reference, so this table must not outlive the
        // layout.
        const struct
        {
            const QRect& rect;
            const QIcon& icon;
            HitArea area;
            QColor wash;
        } buttons[] = {
            {layout.copyRect, m_copyIcon, HitArea::Copy, QColor(0, 0, 0, 15)},
            {layout.reprocessRect, m_reprocessIcon, HitArea::Reprocess, QColor(0, 0, 0, 15)},
            {layout.deleteRect, m_deleteIcon, HitArea::Delete, QColor(196, 43, 28, 25)}};
        for (const auto& b : buttons) {
            if (b.rect.isNull())
                continue;
            // The row is compared as well, since the remembered area alone would highlight the
            // same button in another hovered or pinned row.
            if (m_hoveredRow == index.row() && m_hoveredArea == b.area) {
                painter->setPen(Qt::NoPen);
                painter->setBrush(b.wash);
                painter->drawRoundedRect(b.rect, 4, 4);
            }
            b.icon.paint(painter, b.rect.adjusted(6, 6, -6, -6));
        }
    }

    if (!index.data(SpeechHistoryModel::IsLastRole).toBool()) {
        // Without antialiasing and with a cosmetic pen the separator stays one sharp pixel. It
        // lies on the last pixel line of the computed height.
        painter->setRenderHint(QPainter::Antialiasing, false);
        QPen line(QColor(0, 0, 0, 15));
        line.setCosmetic(true);
        painter->setPen(line);
        const int y = option.rect.top() + layout.height - 1;
        painter->drawLine(option.rect.left() + 16, y, option.rect.right() - 16, y);
    }
    painter->restore();
}

// The first match wins. chipVariant may be null and is written only when the result is Chip. The
// buttons are found whether or not they are painted at the moment.
HistoryItemDelegate::HitArea
HistoryItemDelegate::hitTest(const ItemLayout& layout, const QPoint& point, int* chipVariant) const
{
    if (layout.copyRect.contains(point))
        return HitArea::Copy;
    if (!layout.reprocessRect.isNull() && layout.reprocessRect.contains(point))
        return HitArea::Reprocess;
    if (layout.deleteRect.contains(point))
        return HitArea::Delete;
    if (!layout.playRect.isNull() && layout.playRect.contains(point))
        return HitArea::Play;
    for (const Chip& chip : layout.chips) {
        if (chip.rect.contains(point)) {
            if (chipVariant)
                *chipVariant = chip.variant;
            return HitArea::Chip;
        }
    }
    return HitArea::None;
}

// Mouse positions and the option's rectangle share viewport coordinates, so they are compared
// directly. Moves without a pressed button arrive only if the viewport has mouse tracking on.
bool HistoryItemDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                      const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (event->type() == QEvent::MouseMove) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const ItemLayout layout = computeLayout(option, index);
        const HitArea area = hitTest(layout, mouse->position().toPoint(), nullptr);
        QAbstractItemView* view = viewOf(option);
        if (view)
            view->viewport()->setCursor(area == HitArea::None ? Qt::ArrowCursor
                                                              : Qt::PointingHandCursor);
        // The tooltip is touched only when the area or the row changes, not on each move. The row
        // counts because the same button one row down needs the tip in another place.
        if (area != m_hoveredArea || index.row() != m_hoveredRow) {
            m_hoveredArea = area;
            m_hoveredRow = index.row();
            const QRect* button = nullptr;
            QString tip;
            switch (area) {
            case HitArea::Copy:
                button = &layout.copyRect;
                tip = QStringLiteral("Копировать");
                break;
            case HitArea::Reprocess:
                button = &layout.reprocessRect;
                tip = QStringLiteral("Повторное распознавание");
                break;
            case HitArea::Delete:
                button = &layout.deleteRect;
                tip = QStringLiteral("Удалить");
                break;
            case HitArea::Play:
                button = &layout.playRect;
                tip = QStringLiteral("Воспроизвести");
                break;
            // Chips and empty space have no tip, so a tip still showing is hidden below.
            default: break;
            }
            if (button) {
                CustomTooltip::instance()->showText(
                    tip, globalOf(option, QPoint(button->center().x(), button->bottom() + 2)));
            } else {
                CustomTooltip::instance()->hideText();
            }
        }
        // Repaints the whole viewport, because the row left behind has to lose its highlight as
        // well.
        if (view)
            view->viewport()->update();
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const ItemLayout layout = computeLayout(option, index);
        // hitTest replaces this for a chip, the only case that uses it.
        int variant = -1;
        switch (hitTest(layout, mouse->position().toPoint(), &variant)) {
        case HitArea::Copy:
            Q_EMIT copyClicked(index.data(SpeechHistoryModel::TextRole).toString(),
                               globalOf(option, QPoint(layout.copyRect.center().x(),
                                                       layout.copyRect.bottom() + 2)));
            return true;
        case HitArea::Reprocess: {
            const QString file = index.data(SpeechHistoryModel::AudioFileRole).toString();
            // A record without a recording sends no signal, yet the click counts as handled.
            if (!file.isEmpty())
                Q_EMIT reprocessClicked(file);
            return true;
        }
        case HitArea::Delete:
            Q_EMIT deleteRequested(index.data(SpeechHistoryModel::IdRole).toString(),
                                   globalOf(option, QPoint(layout.deleteRect.center().x(),
                                                           layout.deleteRect.bottom() + 4)));
            return true;
        case HitArea::Play: {
            // One button serves both ways: the model's playing state decides between stop and
            // play.
            if (index.data(SpeechHistoryModel::IsPlayingRole).toBool()) {
                Q_EMIT stopClicked();
            } else {
                const QString file = index.data(SpeechHistoryModel::AudioFileRole).toString();
                if (!file.isEmpty())
                    Q_EMIT playClicked(file);
            }
            return true;
        }
        case HitArea::Chip:
            // The choice of variant lives in the model, and paint reads it back through the same
            // role.
            model->setData(index, variant, SpeechHistoryModel::SelectedVariantRole);
            return true;
        case HitArea::None: break;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

} // namespace tolvin::ui
