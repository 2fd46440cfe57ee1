/*
 * Draws a switch from the checked state, the hover flag and a knob position between 0 and 1, and
 * moves that position when the state changes. A click ends in nextCheckState, which flips the
 * state and animates the position from where the knob stands. A setChecked from code ends in
 * checkStateSet, which stops a running animation and snaps the knob. Enter and leave events only
 * set the flag and repaint.
 */
#include "ui/FluentToggle.h"

#include "ui/FluentStyle.h"

#include <QPainter>
#include <QPropertyAnimation>

namespace tolvin::ui {

FluentToggle::FluentToggle(QWidget* parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(40, 20);
    m_knobPosition = isChecked() ? 1.0 : 0.0;
}

void FluentToggle::setKnobPosition(double position)
{
    m_knobPosition = position;
    update();
}

QSize FluentToggle::sizeHint() const
{
    return {40, 20};
}
QSize FluentToggle::minimumSizeHint() const
{
    return {40, 20};
}

void FluentToggle::mouseReleaseEvent(QMouseEvent* event)
{
    QAbstractButton::mouseReleaseEvent(event);
}

void FluentToggle::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void FluentToggle::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void FluentToggle::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int w = width();
    const int h = height();
    const bool checked = isChecked();

    QColor track =
        checked ? (m_hovered ? colors::accentHover : colors::accent) : QColor(0, 0, 0, 38);
    if (!checked && m_hovered)
        track = track.lighter(130);
    // Inset by half a pixel so that most of the 1.5 wide outline falls inside the widget.
    const QRectF trackRect(0.5, 0.5, w - 1, h - 1);
    const int radius = h / 2;
    if (checked) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(track);
        painter.drawRoundedRect(trackRect, radius, radius);
    } else {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(track, 1.5));
        painter.drawRoundedRect(trackRect, radius, radius);
    }

    const int d = checked ? 14 : 12;
    const int m = (h - d) / 2;
    // Position 0 puts the knob m from the left edge, 1 puts it m from the right. At 40 x 20,
    // unchecked gives d = 12, m = 4, x = 4; checked gives d = 14, m = 3, x = 40 - 14 - 3 = 23.
    const double x = m + ((w - d - m) - m) * m_knobPosition;
    const double y = (h - d) / 2.0;
    painter.setPen(Qt::NoPen);
    painter.setBrush(checked ? QColor(Qt::white) : QColor(92, 100, 107));
    painter.drawEllipse(QRectF(x, y, d, d));
}

void FluentToggle::checkStateSet()
{
    QAbstractButton::checkStateSet();
    if (m_userToggle)
        return;
    // A running animation would overwrite the snapped position on its next step.
    if (m_animation)
        m_animation->stop();
    m_knobPosition = isChecked() ? 1.0 : 0.0;
    update();
}

void FluentToggle::nextCheckState()
{
    // Read before the state flips, so a click in mid-glide carries on from the knob's current
    // place without a jump.
    const double from = m_knobPosition;
    if (m_animation)
        m_animation->stop();
    m_userToggle = true;
    setChecked(!isChecked());
    m_userToggle = false;
    // The name must match the Q_PROPERTY; each step goes through setKnobPosition, which repaints.
    auto* animation = new QPropertyAnimation(this, "knobPosition", this);
    m_animation = animation;
    animation->setDuration(120);
    animation->setEasingCurve(QEasingCurve::InOutCubic);
    animation->setStartValue(from);
    animation->setEndValue(isChecked() ? 1.0 : 0.0);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace tolvin::ui
