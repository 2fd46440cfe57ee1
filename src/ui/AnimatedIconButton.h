#pragma once

#include <QColor>
#include <QPushButton>

class QVariantAnimation;

namespace tolvin::ui {

// The delete button: its bin icon fades from grey to red over 200 ms under the pointer.
class AnimatedIconButton : public QPushButton
{
    Q_OBJECT

public:
    explicit AnimatedIconButton(QWidget* parent = nullptr);

    QColor currentColor() const { return m_color; }
    // The bin icon drawn in `color` on a 20 x 20 pixmap; null when the resource is unusable.
    static QIcon iconOfColor(const QColor& color);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void animateTo(const QColor& color);

    QColor m_color{0x8C, 0x97, 0xA2};
    QVariantAnimation* m_animation;
};

} // namespace tolvin::ui
