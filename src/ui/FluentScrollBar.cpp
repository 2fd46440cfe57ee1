/*
 * Draws a scroll bar as a single rounded thumb and swaps such bars into scroll areas through an
 * application-wide event filter. Entering or leaving the bar starts an animation that writes the
 * thumbWidth property, and each changed width triggers a repaint. The style sheet serves for
 * geometry, since paintEvent asks the style for the slider rectangle and then paints the thumb
 * itself.
 */
#include "ui/FluentScrollBar.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QStyleOptionSlider>

#include <cmath>

namespace tolvin::ui {

namespace {

// The zero-sized line buttons give the thumb the whole length of the bar; the 20 px minimum keeps
// it large enough to grab in very long content. The placeholder takes the bar's thickness.
const char* const kVerticalSheet =
    "QScrollBar:vertical { background: transparent; width: %1px; margin: 0; "
    "}QScrollBar::handle:vertical "
    "{ min-height: 20px; }QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: "
    "0; "
    "}QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }";
const char* const kHorizontalSheet =
    "QScrollBar:horizontal { background: transparent; height: %1px; margin: 0; "
    "}QScrollBar::handle:horizontal { min-width: 20px; }QScrollBar::add-line:horizontal, "
    "QScrollBar::sub-line:horizontal { width: 0; }QScrollBar::add-page:horizontal, "
    "QScrollBar::sub-page:horizontal { background: none; }";

// Gives scroll areas the kit's bars when they are polished.
class ScrollBarInstaller : public QObject
{
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Polish) {
            if (auto* area = qobject_cast<QAbstractScrollArea*>(watched)) {
                // A widget can be polished more than once, so an area that already has the kit's
                // bar is left alone. Both bars are set together, so testing the vertical one is
                // enough.
                if (!qobject_cast<FluentScrollBar*>(area->verticalScrollBar())) {
                    area->setVerticalScrollBar(new FluentScrollBar(Qt::Vertical, area));
                    area->setHorizontalScrollBar(new FluentScrollBar(Qt::Horizontal, area));
                }
            }
        }
        // The event is only observed; the area still needs it for its own polishing.
        return false;
    }
};

} // namespace

FluentScrollBar::FluentScrollBar(Qt::Orientation orientation, QWidget* parent)
    : QScrollBar(orientation, parent), m_animation(new QPropertyAnimation(this, "thumbWidth", this))
{
    m_animation->setDuration(150);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    const char* sheet = orientation == Qt::Vertical ? kVerticalSheet : kHorizontalSheet;
    setStyleSheet(QString::fromLatin1(sheet).arg(14));
}

void FluentScrollBar::setThumbWidth(double width)
{
    if (qFuzzyCompare(width, m_thumbWidth))
        return;
    m_thumbWidth = width;
    update();
}

QSize FluentScrollBar::sizeHint() const
{
    const QSize base = QScrollBar::sizeHint();
    return orientation() == Qt::Vertical ? QSize(14, base.height()) : QSize(base.width(), 14);
}

void FluentScrollBar::animateTo(double width)
{
    // Starting from the present width keeps the thumb from jumping when the pointer leaves halfway
    // through the widening.
    m_animation->stop();
    m_animation->setStartValue(m_thumbWidth);
    m_animation->setEndValue(width);
    m_animation->start();
}

void FluentScrollBar::enterEvent(QEnterEvent* event)
{
    animateTo(8.0);
    QScrollBar::enterEvent(event);
}

void FluentScrollBar::leaveEvent(QEvent* event)
{
    animateTo(3.0);
    QScrollBar::leaveEvent(event);
}

void FluentScrollBar::paintEvent(QPaintEvent*)
{
    // With an empty range there is nothing to scroll, so the bar stays blank.
    if (minimum() == maximum())
        return;
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect thumb =
        style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
    if (thumb.isEmpty())
        return;
    const double w = m_thumbWidth;
    // The thumb darkens as it widens: width 3 gives alpha 51, width 5.5 gives 70 (-19.5 is cut to
    // -19) and width 8 gives 90.
    const int alpha = 51 - static_cast<int>(std::trunc(((w - 3.0) / 5.0) * -39.0));
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, alpha));
    QRectF r;
    // The thumb keeps 2 px from the outer edge and grows inwards: in a bar 14 px wide its left
    // side moves from x = 9 to x = 4.
    if (orientation() == Qt::Vertical)
        r = QRectF(width() - w - 2, thumb.y() + 0.5, w, thumb.height() - 1);
    else
        r = QRectF(thumb.x() + 0.5, height() - w - 2, thumb.width() - 1, w);
    painter.drawRoundedRect(r, w / 2, w / 2);
}

void FluentScrollBar::installGlobally()
{
    static ScrollBarInstaller* installer = nullptr;
    // One filter is kept for the whole process, so calling this again does not stack a second one.
    if (!installer)
        installer = new ScrollBarInstaller;
    if (qApp)
        qApp->installEventFilter(installer);
}

} // namespace tolvin::ui
