#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>

class QLabel;
class QScreen;

namespace tolvin::ui {

class FluentProgressBar;

// The small floating panel that shows what dictation is doing: recording (with the level),
// recognising (with a percentage), done or failed. It never takes the focus, so the keyboard
// stays with the program being dictated into. GUI thread only.
class SpeechRecordingWidget : public QWidget
{
    Q_OBJECT

public:
    // The dictation phases as the speech coordinator numbers them.
    enum Phase : int { Idle = 0, Recording = 1, Processing = 2, Completed = 3, Error = 4 };

    explicit SpeechRecordingWidget(QWidget* parent = nullptr);

    int phase() const { return m_phase; }
    QString title() const;
    QString hint() const;
    QString diagnostic() const { return m_diagnostic; }
    // A message that came outside Error (no speech, the recording limit): shown in the hint
    // while recording or recognising, as the title once the dictation is over.
    bool showsNotice() const { return !m_diagnostic.isEmpty() && m_phase != Error; }
    FluentProgressBar* levelBar() const { return m_levelBar; }
    QLabel* iconLabel() const { return m_iconLabel; }
    bool isHideTimerActive() const { return m_hideTimer.isActive(); }
    int hideTimerInterval() const { return m_hideTimer.interval(); }
    static QColor phaseColor(int phase);

    // Places the panel centred at the top of the work area of the screen under the mouse,
    // 40 px below its top edge (not under Wayland, where the compositor places windows).
    void positionOnScreen();

public Q_SLOTS:
    void setPhase(int phase);
    void setLevel(float level);
    void setProgress(int completed, int total);
    void setDiagnostic(const QString& message);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void updateView();
    void applyMask();
    void followScreen(QScreen* screen);
    void placeIfVisible();

    int m_phase = Idle;
    QString m_diagnostic;
    // The message came outside Error and outlives the next phase change (a notice comes just
    // before the phase it belongs to).
    bool m_noticePending = false;
    int m_completed = 0;
    int m_total = 0;
    QLabel* m_iconLabel;
    QLabel* m_titleLabel;
    QLabel* m_hintLabel;
    FluentProgressBar* m_levelBar;
    QTimer m_hideTimer;
};

// The icon resource drawn in `color`: every "#051D35" becomes the colour and the half
// transparent fill opaque. An empty pixmap when the resource is unusable.
QPixmap recolorOverlayIcon(const QString& path, const QColor& color, int logicalSize);

} // namespace tolvin::ui
