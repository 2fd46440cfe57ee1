#pragma once

#include <QComboBox>
#include <QPixmap>
#include <QPointer>

#include <QTimeLine>

namespace tolvin::ui {

// The soft shadow under an open combo-box list, painted by a transparent window of its own
// because the native popup shadow is off.
class PopupShadow : public QWidget
{
    Q_OBJECT

public:
    PopupShadow();

    void setShadow(const QPixmap& pixmap, const QSize& contentSize);
    QSize contentSize() const { return m_contentSize; }
    QPixmap pixmap() const { return m_pixmap; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_pixmap;
    QSize m_contentSize;
};

// The settings pages' drop-down list: its own chevron, a list that slides and fades in and
// out, and a soft shadow under the open list. Pages give it the combo box style sheet.
class FluentComboBox : public QComboBox
{
    Q_OBJECT

public:
    explicit FluentComboBox(QWidget* parent = nullptr);
    ~FluentComboBox() override;

    void showPopup() override;
    void hidePopup() override;

    static QString styleSheetText();
    // How many times a chevron was rendered in this process (one per device pixel ratio).
    static int chevronRenderCount();

    QPixmap chevron() const { return m_chevron; }
    PopupShadow* shadowWindow() const { return m_shadow; }
    bool isAnimating() const { return m_timeLine != nullptr; }
    QWidget* popupContainer() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void stopAnimation(QWidget* container);
    void placeShadow(QWidget* container);

    QPixmap m_chevron;
    PopupShadow* m_shadow = nullptr;
    QPointer<QTimeLine> m_timeLine;
};

// The shadow of a rounded rectangle of `contentSize`, with a transparent hole where the
// content goes; the pixmap is larger than the content by 2 x (blur + offset + 2) each way.
QPixmap renderPopupShadow(const QSize& contentSize, qreal cornerRadius, qreal blurRadius,
                          qreal verticalOffset, const QColor& color);

} // namespace tolvin::ui
