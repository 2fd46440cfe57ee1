#pragma once

#include <QScrollBar>

class QPropertyAnimation;

namespace tolvin::ui {

// A thin scroll bar without arrows whose thumb widens from 3 to 8 px under the pointer.
// installGlobally gives every scroll area polished afterwards a pair of them.
class FluentScrollBar : public QScrollBar
{
    Q_OBJECT
    Q_PROPERTY(double thumbWidth READ thumbWidth WRITE setThumbWidth)

public:
    FluentScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

    double thumbWidth() const { return m_thumbWidth; }
    void setThumbWidth(double width);

    static void installGlobally();

    QSize sizeHint() const override;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void animateTo(double width);

    double m_thumbWidth = 3.0;
    QPropertyAnimation* m_animation;
};

} // namespace tolvin::ui
