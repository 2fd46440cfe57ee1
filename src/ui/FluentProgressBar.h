/*
 * Holds a fraction and a colour, from which the widget paints itself; a change is shown at once,
 * without animation or signal.
 */
#pragma once

#include <QColor>
#include <QWidget>

namespace tolvin::ui {

// A 4 px high bar; the value is kept within 0..1.
class FluentProgressBar : public QWidget
{
    Q_OBJECT

public:
    explicit FluentProgressBar(QWidget* parent = nullptr);

    double value() const { return m_value; }
    void setValue(double value);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);

    // The width is just a preference: the expanding policy lets a layout stretch the bar.
    QSize sizeHint() const override { return {200, 4}; }
    QSize minimumSizeHint() const override { return {40, 4}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_value = 0.0;
    QColor m_color{0, 103, 192};
};

} // namespace tolvin::ui
