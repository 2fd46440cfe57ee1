/*
 * Shows a small frameless overlay with the phase of a dictation, a hint or message, and a level
 * meter while recording. setPhase() is the main entry: it decides whether an earlier message
 * survives, has updateView() refill the widgets, then shows the window or starts the timer that
 * hides it. setLevel() and setProgress() count only in their own phase, and setDiagnostic() can
 * come before the phase its message belongs to. Each change of size renews the rounded mask, and
 * the window is placed again whenever it is shown or the screens change.
 */
#include "ui/SpeechRecordingWidget.h"

#include "ui/FluentProgressBar.h"
#include "ui/FluentStyle.h"

#include <QApplication>
#include <QBitmap>
#include <QCursor>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace tolvin::ui {

namespace {

QString iconPathFor(int phase, bool notice)
{
    // An idle overlay is on screen only to deliver a message, hence the warning sign in place of
    // the microphone that Idle otherwise gets from the default branch.
    if (notice && phase == SpeechRecordingWidget::Idle)
        return QStringLiteral(":/icons/widget/w-warn.svg");
    switch (phase) {
    case SpeechRecordingWidget::Processing: return QStringLiteral(":/icons/widget/w-process.svg");
    case SpeechRecordingWidget::Completed: return QStringLiteral(":/icons/widget/w-complete.svg");
    case SpeechRecordingWidget::Error: return QStringLiteral(":/icons/widget/w-warn.svg");
    default: return QStringLiteral(":/icons/widget/w-mic.svg");
    }
}

} // namespace

QPixmap recolorOverlayIcon(const QString& path, const QColor& color, int logicalSize)
{
    // An unreadable file gives a null pixmap, which leaves the icon area blank and is no error for
    // the caller.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray data = file.readAll();
    // The colour is swapped in the SVG source before rendering, by exact, case-sensitive text: an
    // icon that writes its fill differently keeps its own colour. color.name() has no alpha part,
    // and the partial opacity is raised to 1 so that the phase colour appears at full strength.
    data.replace(QByteArrayLiteral("#051D35"), color.name().toLatin1());
    data.replace(QByteArrayLiteral("fill-opacity=\"0.46\""),
                 QByteArrayLiteral("fill-opacity=\"1\""));
    return renderSvgSquare(data, logicalSize);
}

SpeechRecordingWidget::SpeechRecordingWidget(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus),
      m_iconLabel(new QLabel(this)), m_titleLabel(new QLabel(this)), m_hintLabel(new QLabel(this)),
      m_levelBar(new FluentProgressBar(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    // Together with the window flags this keeps the keyboard focus in the window the user is
    // working in when the overlay appears.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(QStringLiteral("Tolvin Speech Overlay"));
    setFixedWidth(220);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(10);
    m_iconLabel->setFixedSize(28, 28);
    m_iconLabel->setAlignment(Qt::AlignCenter);
    m_iconLabel->setAttribute(Qt::WA_TranslucentBackground);
    layout->addWidget(m_iconLabel, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(1);
    QFont titleFont = QApplication::font();
    titleFont.setPointSize(9);
    titleFont.setWeight(QFont::Medium);
    m_titleLabel->setFont(titleFont);
    m_titleLabel->setStyleSheet(QStringLiteral("color: white;"));
    QFont hintFont = QApplication::font();
    hintFont.setPointSize(8);
    m_hintLabel->setFont(hintFont);
    // A longer hint (an error's reason) wraps onto further lines; the overlay grows with it.
    m_hintLabel->setWordWrap(true);
    // The hint's own width is left out of the layout's calculation, as the window is fixed at 220
    // and the text has to fit what remains beside the icon.
    m_hintLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_hintLabel->setTextInteractionFlags(Qt::NoTextInteraction);
    m_hintLabel->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 153);"));
    // Any height beyond what the texts need stays above and below them, not between them.
    m_titleLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    texts->addStretch(1);
    texts->addWidget(m_titleLabel);
    texts->addWidget(m_hintLabel);
    layout->addLayout(texts, 1);

    // The level meter sits under the texts and shows only while recording.
    m_levelBar->setValue(0);
    m_levelBar->hide();
    texts->addSpacing(4);
    texts->addWidget(m_levelBar);
    texts->addStretch(1);
    m_hideTimer.setSingleShot(true);
    connect(&m_hideTimer, &QTimer::timeout, this, &QWidget::hide);

    connect(qApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        followScreen(screen);
        // Placement waits for the next turn of the event loop, when the change of screens has been
        // dealt with, and visibility is checked again then.
        if (isVisible())
            QTimer::singleShot(0, this, &SpeechRecordingWidget::placeIfVisible);
    });
    connect(qApp, &QGuiApplication::screenRemoved, this, [this](QScreen*) {
        if (isVisible())
            QTimer::singleShot(0, this, &SpeechRecordingWidget::placeIfVisible);
    });
    // screenAdded reports only later arrivals, so the screens already present are connected here.
    // The connections to a removed screen end with its object.
    for (QScreen* screen : QGuiApplication::screens())
        followScreen(screen);

    updateView();
}

void SpeechRecordingWidget::followScreen(QScreen* screen)
{
    // The available area can change while the full geometry does not, for example when a taskbar
    // moves, so both signals are followed.
    connect(screen, &QScreen::geometryChanged, this, &SpeechRecordingWidget::placeIfVisible);
    connect(screen, &QScreen::availableGeometryChanged, this,
            &SpeechRecordingWidget::placeIfVisible);
}

void SpeechRecordingWidget::placeIfVisible()
{
    if (isVisible())
        positionOnScreen();
}

QString SpeechRecordingWidget::title() const
{
    return m_titleLabel->text();
}
QString SpeechRecordingWidget::hint() const
{
    return m_hintLabel->text();
}

QColor SpeechRecordingWidget::phaseColor(int phase)
{
    switch (phase) {
    case Idle: return {160, 160, 160};
    case Recording: return {248, 113, 113};
    case Processing: return {96, 165, 250};
    case Completed: return {34, 197, 94};
    case Error: return {251, 146, 60};
    default: return {96, 165, 250};
    }
}

void SpeechRecordingWidget::updateView()
{
    const QColor color = phaseColor(m_phase);
    m_levelBar->setColor(color);
    const bool notice = showsNotice();
    m_iconLabel->setPixmap(recolorOverlayIcon(iconPathFor(m_phase, notice), color, 28));
    // Messages are longer than the fixed width: they wrap.
    m_titleLabel->setWordWrap(notice && m_phase == Idle);
    // This replaces the wrapping set in the constructor: the short standard hints stay on one
    // line, and a message may take several.
    m_hintLabel->setWordWrap(!m_diagnostic.isEmpty());
    const QString hint = notice ? m_diagnostic : QStringLiteral("ESC для отмены");
    switch (m_phase) {
    case Idle:
        m_titleLabel->setText(notice ? m_diagnostic : QStringLiteral("Запись..."));
        m_hintLabel->setText(QString());
        break;
    case Recording:
        m_titleLabel->setText(QStringLiteral("Запись..."));
        m_hintLabel->setText(hint);
        break;
    case Processing:
        // Without a total there is no percentage to give and nothing to divide by. With 3 of 8
        // parts done the value is 37.5, which lround() takes away from zero to 38.
        if (m_total < 1) {
            m_titleLabel->setText(QStringLiteral("Распознавание..."));
        } else {
            const long percent = std::lround(100.0 * m_completed / m_total);
            m_titleLabel->setText(QStringLiteral("Распознавание • %1%").arg(percent));
        }
        m_hintLabel->setText(hint);
        break;
    case Completed:
        m_titleLabel->setText(QStringLiteral("Готово"));
        m_hintLabel->setText(QStringLiteral("Текст распознан"));
        break;
    case Error:
        m_titleLabel->setText(QStringLiteral("Ошибка"));
        m_hintLabel->setText(m_diagnostic.isEmpty()
                                 ? QStringLiteral("Проверьте модель, микрофон и права доступа")
                                 : m_diagnostic);
        break;
    default: break;
    }
    if (m_phase >= Idle && m_phase <= Error)
        m_levelBar->setVisible(m_phase == Recording);
    // The size has to follow the new texts before the mask is cut from it; a mask of the old size
    // would clip a message that has grown by a line.
    adjustSize();
    applyMask();
    update();
}

void SpeechRecordingWidget::setPhase(int phase)
{
    m_phase = phase;
    // A message set ahead of its phase survives exactly one change. Set during Recording, it is
    // kept by the switch to Processing, which uses up the flag, and cleared by the switch to
    // Completed; Error keeps whatever message there is.
    if (phase == Error || m_noticePending)
        m_noticePending = false; // the message is this phase's
    else
        m_diagnostic.clear();
    updateView();
    switch (phase) {
    case Idle:
        if (m_diagnostic.isEmpty()) {
            hide();
        } else {
            positionOnScreen();
            show();
            m_hideTimer.start(2000);
        }
        break;
    case Recording:
    case Processing:
        // A hide still pending from an earlier result or message would otherwise take the overlay
        // away in the middle of the new dictation.
        m_hideTimer.stop();
        positionOnScreen();
        show();
        raise();
        break;
    case Completed:
        positionOnScreen();
        show();
        m_hideTimer.start(1500);
        break;
    case Error:
        positionOnScreen();
        show();
        m_hideTimer.start(2000);
        break;
    default: break;
    }
}

void SpeechRecordingWidget::setLevel(float level)
{
    if (m_phase != Recording)
        return;
    m_levelBar->setValue(std::clamp(static_cast<double>(level), 0.0, 1.0));
}

void SpeechRecordingWidget::setProgress(int completed, int total)
{
    if (m_phase != Processing)
        return;
    // The counts are stored so that a later updateView() arrives at the same percentage. Only the
    // title is touched here, which spares the frequent calls a new icon, size and mask.
    m_completed = completed;
    m_total = total;
    if (total > 0) {
        const long percent = std::lround(100.0 * completed / total);
        m_titleLabel->setText(QStringLiteral("Распознавание • %1%").arg(percent));
    }
}

void SpeechRecordingWidget::setDiagnostic(const QString& message)
{
    m_diagnostic = message;
    // In the Error phase the message belongs to what is already on screen, so nothing is pending;
    // in the other phases it is held over for the next setPhase().
    m_noticePending = m_phase != Error && !message.isEmpty();
    if (m_phase == Error || m_phase == Idle) {
        updateView();
        positionOnScreen();
        show();
        m_hideTimer.start(2000);
    } else if (m_phase == Recording || m_phase == Processing) {
        updateView();
    }
}

void SpeechRecordingWidget::positionOnScreen()
{
    // The size must be current before the position is worked out from it. Under Wayland the method
    // ends there, because a client cannot choose the place of its top-level window.
    adjustSize();
    if (QGuiApplication::platformName().startsWith(QStringLiteral("wayland")))
        return;
    // The overlay goes to the screen with the pointer. If the pointer is on none, the window's own
    // screen is used, which needs a native window, and then the primary one.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen && windowHandle())
        screen = windowHandle()->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect g = screen->availableGeometry();
    const int right = g.left() + g.width() - 1;
    const int bottom = g.top() + g.height() - 1;
    const int centreX = (g.left() + right) / 2;
    // The outer max() wins when the window is larger than the screen, so its left and top edges
    // stay visible. On an area of 1920 by 1040 at the origin a 220 wide window gets centreX 959, x
    // 849 and y 40.
    const int x = std::max(g.left(), std::min(centreX - width() / 2, right - width() + 1));
    const int y = std::max(g.top(), std::min(g.top() + 40, bottom - height() + 1));
    move(x, y);
}

void SpeechRecordingWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 204));
    painter.drawRoundedRect(rect().adjusted(0, 0, -1, -1), 12, 12);
}

void SpeechRecordingWidget::applyMask()
{
    if (size().isEmpty())
        return;
    QBitmap mask(size());
    // A new bitmap has undefined contents, so it is cleared first; the pixels then set to color1
    // are the part of the window that remains. The radius has to match the one in paintEvent(), or
    // the corners would be cut off or show outside the panel.
    mask.clear();
    QPainter painter(&mask);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::color1);
    painter.drawRoundedRect(rect(), 12, 12);
    // The painter must let go of the bitmap before it is used as the mask.
    painter.end();
    setMask(mask);
}

void SpeechRecordingWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    applyMask();
}

void SpeechRecordingWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The desktop's blur behind the window is a Windows service; the platform layer has no
    // call for it here, so the panel keeps its own 80% black.
    applyMask();
    // By now the native window exists, so the fallback to its screen works even at the first
    // showing, when a position computed before show() could not use it.
    positionOnScreen();
}

} // namespace tolvin::ui
