/*
 * A checkable button that paints itself; its knob position is a Qt property so that a property
 * animation can drive it by name.
 */
#pragma once

#include <QAbstractButton>
#include <QPointer>

class QPropertyAnimation;

namespace tolvin::ui {

// The 40 x 20 switch. A click glides the knob over 120 ms; setChecked moves it at once.
class FluentToggle : public QAbstractButton
{
    Q_OBJECT
    Q_PROPERTY(double knobPosition READ knobPosition WRITE setKnobPosition)

public:
    explicit FluentToggle(QWidget* parent = nullptr);

    double knobPosition() const { return m_knobPosition; }
    void setKnobPosition(double position);
    bool isHovered() const { return m_hovered; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void checkStateSet() override;
    void nextCheckState() override;

private:
    double m_knobPosition = 0.0;
    bool m_hovered = false;
    // True only while nextCheckState calls setChecked, so that checkStateSet leaves the knob to
    // the animation.
    bool m_userToggle = false;
    // Becomes null once the animation, which deletes itself on stopping, is gone.
    QPointer<QPropertyAnimation> m_animation;
};

} // namespace tolvin::ui
