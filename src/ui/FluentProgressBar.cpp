/*
 * Paints a rounded grey track and, over its left part, a translucent bar whose length follows the
 * value; both setters store their input and then schedule the repaint that shows it.
 */
#include "ui/FluentProgressBar.h"

#include <QPainter>

#include <algorithm>

namespace tolvin::ui {

FluentProgressBar::FluentProgressBar(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(4);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void FluentProgressBar::setValue(double value)
{
    m_value = std::clamp(value, 0.0, 1.0);
    update();
}

void FluentProgressBar::setColor(const QColor& color)
{
    m_color = color;
    update();
}

void FluentProgressBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const int h = height();
    const int w = width();
    const int radius = h / 2;
    painter.setBrush(QColor(0, 0, 0, 20));
    painter.drawRoundedRect(rect(), radius, radius);
    // At zero just the track shows. At 0.5 a widget 200 px wide gets a bar of 100 px, with
    // fractions of a pixel cut off.
    if (m_value > 0.0) {
        QColor bar = m_color;
        bar.setAlpha(200);
        painter.setBrush(bar);
        painter.drawRoundedRect(QRect(0, 0, static_cast<int>(w * m_value), h), radius, radius);
    }
}

} // namespace tolvin::ui
