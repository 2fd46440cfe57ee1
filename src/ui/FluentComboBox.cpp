/*
 * Gives a combo box its own arrow, a rounded popup and a separate shadow window, and animates the
 * popup's opening and closing. Opening lets Qt show the list first, then moves it, makes it
 * transparent and runs a time line that drives position, opacity and shadow together. Closing runs
 * a second time line and calls Qt's own hide only when that ends. At most one time line is
 * current, and a new animation must stop the old one first.
 */
#include "ui/FluentComboBox.h"

#include "ui/FluentStyle.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFile>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QStylePainter>
#include <QSvgRenderer>
#include <QTimeLine>

#include <cmath>

namespace tolvin::ui {

namespace {

// Shared by all combo boxes and keyed by device pixel ratio, so boxes on the same ratio reuse one
// pixmap.
QHash<qreal, QPixmap>& chevronCache()
{
    static QHash<qreal, QPixmap> cache;
    return cache;
}

int& chevronRenders()
{
    static int count = 0;
    return count;
}

// A failed load returns a null pixmap and is not cached, so the next combo box tries again.
QPixmap chevronFor(qreal ratio)
{
    auto& cache = chevronCache();
    const auto it = cache.constFind(ratio);
    if (it != cache.constEnd())
        return it.value();
    QFile file(QStringLiteral(":/icons/actions/Chevron-down.svg"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QSvgRenderer renderer(file.readAll());
    if (!renderer.isValid())
        return {};
    // The pixmap is sized in device pixels but drawn in logical ones: at ratio 1.5 it is 24 pixels
    // wide, and the painter still fills a 16 x 16 square.
    const int side = static_cast<int>(std::lround(16 * ratio));
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    pixmap.setDevicePixelRatio(ratio);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, 16, 16));
    }
    ++chevronRenders();
    cache.insert(ratio, pixmap);
    return pixmap;
}

// Does nothing when the widget has no opacity effect, as after an animation has been cleaned up.
void setOpacity(QWidget* widget, qreal opacity)
{
    if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect()))
        effect->setOpacity(opacity);
}

} // namespace

// --- PopupShadow -----------------------------------------------------------------------------

PopupShadow::PopupShadow()
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PopupShadow::setShadow(const QPixmap& pixmap, const QSize& contentSize)
{
    m_pixmap = pixmap;
    // showPopup compares this size with the list's to decide whether the shadow must be rendered
    // again.
    m_contentSize = contentSize;
    update();
}

void PopupShadow::paintEvent(QPaintEvent*)
{
    if (m_pixmap.isNull())
        return;
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_pixmap);
}

// Renders only the shadow around a rounded rectangle, with room on each side for the blur, the
// offset and 2 spare pixels. With a blur of 12 and an offset of 4 the inset is 18, so content of
// 200 x 100 gives an image of 236 x 136.
QPixmap renderPopupShadow(const QSize& contentSize, qreal cornerRadius, qreal blurRadius,
                          qreal verticalOffset, const QColor& color)
{
    const int blur = static_cast<int>(std::ceil(blurRadius));
    const int offset = static_cast<int>(std::ceil(std::abs(verticalOffset)));
    const QSize size(contentSize.width() + 2 * blur + 2 * offset + 4,
                     contentSize.height() + 2 * blur + 2 * offset + 4);
    const int inset = blur + offset + 2;
    const QRectF content(inset, inset, contentSize.width(), contentSize.height());

    QGraphicsScene scene(QRectF(0, 0, size.width(), size.height()));
    QPainterPath path;
    path.addRoundedRect(content, cornerRadius, cornerRadius);
    auto* item = scene.addPath(path, Qt::NoPen, Qt::black);
    auto* effect = new QGraphicsDropShadowEffect;
    effect->setBlurRadius(blurRadius);
    effect->setOffset(0, verticalOffset);
    effect->setColor(color);
    item->setGraphicsEffect(effect);

    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        scene.render(&painter, QRectF(0, 0, size.width(), size.height()),
                     QRectF(0, 0, size.width(), size.height()));
        // The black shape was needed only to cast the shadow. Clearing it leaves a hole where the
        // list goes, so nothing dark lies behind the list.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawRoundedRect(content, cornerRadius, cornerRadius);
    }
    return QPixmap::fromImage(image);
}

// --- FluentComboBox --------------------------------------------------------------------------

FluentComboBox::FluentComboBox(QWidget* parent) : QComboBox(parent)
{
    m_chevron = chevronFor(qApp->devicePixelRatio());
    // The container is the combo box's direct child frame; asking for the view makes it.
    view();
    if (QWidget* container = popupContainer()) {
        container->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    }
}

FluentComboBox::~FluentComboBox()
{
    // The time line's slots use the shadow, so it goes first. The shadow window has no parent and
    // must be deleted here.
    if (m_timeLine) {
        m_timeLine->stop();
        delete m_timeLine;
    }
    delete m_shadow;
}

// The style's own arrow is shrunk to nothing because paintEvent draws the chevron, and 28 px on
// the right are kept free for it. In the open state the lower border grows from 1 to 2 px while
// the padding drops from 5 to 4, so the height stays the same.
QString FluentComboBox::styleSheetText()
{
    return QStringLiteral(
        "QComboBox {  background-color: white;  color: rgb(26,26,26);  border: 1px solid "
        "rgba(0,0,0,0.09);  border-bottom: 1px solid rgba(0,0,0,0.25);  border-radius: 4px;  "
        "padding: 5px 10px;  padding-right: 28px;  min-width: 120px;  font-family: 'Segoe UI "
        "Variable';}QComboBox:hover {  background-color: rgb(246,246,246);}QComboBox:on {  "
        "border-bottom: 2px solid rgb(0,103,192);  padding-bottom: 4px;}QComboBox::drop-down {  "
        "subcontrol-origin: border;  subcontrol-position: top right;  width: 28px;  border: none;  "
        "background: transparent;}QComboBox::down-arrow {  width: 0; height: 0;}QComboBox "
        "QAbstractItemView {  background-color: rgb(252,252,252);  border: 1px solid "
        "rgba(0,0,0,0.08);  border-radius: 8px;  padding: 4px;  outline: none;}QComboBox "
        "QAbstractItemView::item {  min-height: 32px;  padding: 4px 8px;  border-radius: 4px;  "
        "color: rgb(26,26,26);}QComboBox QAbstractItemView::item:hover {  background-color: "
        "rgba(0,0,0,0.04);}QComboBox QAbstractItemView::item:selected {  background-color: "
        "rgba(0,103,192,0.08);  color: rgb(26,26,26);}");
}

int FluentComboBox::chevronRenderCount()
{
    return chevronRenders();
}

QWidget* FluentComboBox::popupContainer() const
{
    QAbstractItemView* itemView = view();
    return itemView ? itemView->parentWidget() : nullptr;
}

void FluentComboBox::paintEvent(QPaintEvent* event)
{
    QComboBox::paintEvent(event);
    if (m_chevron.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const qreal ratio = m_chevron.devicePixelRatio();
    // A pixmap's width is in device pixels, hence the division. In a box 160 px wide the 16 px
    // chevron starts at 134, which leaves 10 px to the right edge.
    const qreal x = width() - m_chevron.width() / ratio - 10;
    const qreal y = (height() - m_chevron.height() / ratio) * 0.5;
    painter.drawPixmap(QPointF(x, y), m_chevron);
}

void FluentComboBox::stopAnimation(QWidget* container)
{
    if (!m_timeLine)
        return;
    // Stopping a time line does not emit finished, so the clean-up of that handler has to happen
    // here. Removing the effect also deletes it, which makes the container opaque again.
    QTimeLine* running = m_timeLine;
    m_timeLine = nullptr;
    running->stop();
    running->deleteLater();
    if (container)
        container->setGraphicsEffect(nullptr);
}

void FluentComboBox::placeShadow(QWidget* container)
{
    if (!m_shadow)
        return;
    // Centres the shadow window on the list: with 36 px of difference it starts 18 px further left
    // and up, matching the inset of the rendered image. The shadow must have its final size before
    // this call.
    const QSize difference = m_shadow->size() - container->size();
    m_shadow->move(container->pos() - QPoint(difference.width() / 2, difference.height() / 2));
}

void FluentComboBox::showPopup()
{
    // Qt's own combo animation would compete with this one. The setting applies to the whole
    // application, not just to this box.
    QApplication::setEffectEnabled(Qt::UI_AnimateCombo, false);
    QComboBox::showPopup();

    QWidget* container = popupContainer();
    // Qt shows no list for an empty combo box, and then there is nothing to animate.
    if (!view() || !container || !container->isVisible())
        return;

    if (auto* frame = qobject_cast<QFrame*>(container)) {
        frame->setFrameShape(QFrame::NoFrame);
        QPalette palette = frame->palette();
        palette.setColor(QPalette::Window, QColor(232, 232, 232));
        frame->setPalette(palette);
        frame->setAutoFillBackground(true);
        QPainterPath path;
        path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(frame->size())), 7, 7);
        frame->setMask(QRegion(path.toFillPolygon().toPolygon()));
    }

    // The list may be reopened while it is still fading out. Without this, the old time line would
    // keep moving it and finally hide it.
    stopAnimation(container);

    const int top = mapToGlobal(QPoint(0, 0)).y();
    // For a box at y 300 and 32 px high, the list slides from 316 to 336, ending 4 px below the
    // box.
    const QPoint start(container->x(), top + height() - 16);
    const int endY = top + height() + 4;

    if (!m_shadow)
        m_shadow = new PopupShadow;
    if (m_shadow->contentSize() != container->size()) {
        const QPixmap shadow = renderPopupShadow(container->size(), 8, 12, 4.0, colors::shadow);
        m_shadow->setShadow(shadow, container->size());
        m_shadow->setFixedSize(shadow.deviceIndependentSize().toSize());
    }

    // Painting is held back until the list is at its start position and transparent, so it does
    // not flash at the place Qt gave it.
    container->setUpdatesEnabled(false);
    container->move(start);
    auto* opacity = new QGraphicsOpacityEffect(container);
    opacity->setOpacity(0.0);
    container->setGraphicsEffect(opacity);
    container->setUpdatesEnabled(true);
    placeShadow(container);
    m_shadow->setWindowOpacity(0.0);
    m_shadow->show();
    // The shadow was shown last, so the list has to be lifted above it again.
    container->raise();

    auto* timeLine = new QTimeLine(200, this);
    timeLine->setUpdateInterval(16);
    timeLine->setEasingCurve(QEasingCurve::OutCubic);
    m_timeLine = timeLine;
    connect(timeLine, &QTimeLine::valueChanged, this, [this, container, start, endY](qreal v) {
        const int y = static_cast<int>(std::lround(start.y() + (endY - start.y()) * v));
        container->move(start.x(), y);
        setOpacity(container, v);
        placeShadow(container);
        m_shadow->setWindowOpacity(v);
    });
    connect(timeLine, &QTimeLine::finished, this, [this, container, timeLine] {
        container->setGraphicsEffect(nullptr);
        // The member is cleared only if it still points to this time line, so a newer one is not
        // lost.
        if (m_timeLine == timeLine)
            m_timeLine = nullptr;
        timeLine->deleteLater();
    });
    timeLine->start();
}

void FluentComboBox::hidePopup()
{
    QWidget* container = popupContainer();
    if (view() && container && container->isVisible()) {
        // A list still fading in fades out from the opacity it reached.
        qreal reached = 1.0;
        // Read this before stopAnimation, which deletes the effect that holds the value.
        if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(container->graphicsEffect()))
            reached = effect->opacity();
        stopAnimation(container);
        auto* opacity = new QGraphicsOpacityEffect(container);
        opacity->setOpacity(reached);
        container->setGraphicsEffect(opacity);
        const QPoint from = container->pos();
        auto* timeLine = new QTimeLine(150, this);
        timeLine->setUpdateInterval(16);
        timeLine->setEasingCurve(QEasingCurve::InCubic);
        m_timeLine = timeLine;
        connect(timeLine, &QTimeLine::valueChanged, this,
                [this, container, from, reached](qreal v) {
                    // The list rises 10 px while it fades. From y 336, halfway through, it is at
                    // 331 with half the opacity it started from.
                    container->move(from.x(), static_cast<int>(std::lround(from.y() - 10 * v)));
                    setOpacity(container, reached * (1.0 - v));
                    if (m_shadow) {
                        placeShadow(container);
                        m_shadow->setWindowOpacity(reached * (1.0 - v));
                    }
                });
        connect(timeLine, &QTimeLine::finished, this, [this, container, timeLine] {
            container->setGraphicsEffect(nullptr);
            if (m_shadow)
                m_shadow->hide();
            // Qt's hide waits until here, since calling it earlier would remove the list before
            // the fade could be seen.
            QComboBox::hidePopup();
            if (m_timeLine == timeLine)
                m_timeLine = nullptr;
            timeLine->deleteLater();
        });
        timeLine->start();
        return;
    }
    // No list is visible, so there is nothing to fade: the shadow and any leftover animation are
    // cleared and Qt's hide runs at once.
    if (m_shadow)
        m_shadow->hide();
    stopAnimation(container);
    QComboBox::hidePopup();
}

} // namespace tolvin::ui
