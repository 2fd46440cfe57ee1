#pragma once

#include <QPoint>
#include <QString>
#include <QTimer>
#include <QWidget>

class QVariantAnimation;

namespace tolvin::ui {

// The dark rounded hint under small icon buttons: shown after 400 ms, moved at once from one
// button to the next, faded out over 120 ms. One window for the whole process; it never takes
// the focus.
class CustomTooltip : public QWidget
{
    Q_OBJECT

public:
    static CustomTooltip* instance();

    void showText(const QString& text, const QPoint& globalAnchor);
    void hideText();
    void showNow();

    // For a caller that shows a tip at once (stops the timer and a running fade, stores the
    // text and anchor); it then calls showNow.
    void prepareImmediate(const QString& text, const QPoint& globalAnchor);

    QString shownText() const { return m_shownText; }
    bool isShown() const { return m_shown; }
    bool isWaiting() const { return m_showTimer.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CustomTooltip();

    QString m_shownText;
    QString m_pendingText;
    QPoint m_anchor;
    QVariantAnimation* m_fade;
    QTimer m_showTimer;
    bool m_shown = false;
};

} // namespace tolvin::ui
