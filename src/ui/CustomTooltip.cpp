/*
 * Shows one shared tooltip window after a delay and fades it out when it is no longer wanted. A
 * request stores text and anchor as pending, and showNow copies the text to the shown one, sizes
 * the window and makes it opaque. The shown flag drops as soon as hiding begins, while the window
 * stays visible until the fade ends.
 */
#include "ui/CustomTooltip.h"

#include "ui/FluentStyle.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPointer>
#include <QVariantAnimation>

namespace tolvin::ui {

namespace {

QFont tooltipFont()
{
    QFont font = smallFont();
    font.setWeight(QFont::Medium);
    return font;
}

} // namespace

CustomTooltip* CustomTooltip::instance()
{
    // The guarded pointer turns null once the window is deleted, so a later call makes a new one
    // rather than returning a dangling pointer.
    static QPointer<CustomTooltip> tooltip;
    if (!tooltip) {
        tooltip = new CustomTooltip;
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, tooltip.data(),
                         &QObject::deleteLater);
    }
    return tooltip;
}

CustomTooltip::CustomTooltip()
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus),
      m_fade(new QVariantAnimation(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setWindowOpacity(0.0);
    m_fade->setEasingCurve(QEasingCurve::Linear);
    connect(m_fade, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setWindowOpacity(value.toDouble()); });
    connect(m_fade, &QVariantAnimation::finished, this, [this] {
        // A tip shown again in the meantime has set m_shown, and its window must stay.
        if (!m_shown && windowOpacity() <= 0.01)
            hide();
    });
    m_showTimer.setSingleShot(true);
    connect(&m_showTimer, &QTimer::timeout, this, &CustomTooltip::showNow);
}

void CustomTooltip::showText(const QString& text, const QPoint& globalAnchor)
{
    m_pendingText = text;
    m_anchor = globalAnchor;
    // isVisible() also catches a tip that is fading out, when m_shown is already false. The fade
    // must stop first, or its next step would lower the opacity that showNow sets.
    if (m_shown || isVisible()) {
        m_showTimer.stop();
        if (m_fade->state() == QAbstractAnimation::Running)
            m_fade->stop();
        showNow();
        return;
    }
    // Starting a running timer again restarts the full 400 ms.
    m_showTimer.start(400);
}

void CustomTooltip::prepareImmediate(const QString& text, const QPoint& globalAnchor)
{
    m_showTimer.stop();
    if (m_fade->state() == QAbstractAnimation::Running)
        m_fade->stop();
    m_pendingText = text;
    m_anchor = globalAnchor;
}

void CustomTooltip::showNow()
{
    m_shownText = m_pendingText;
    m_shown = true;
    const QFontMetrics metrics(tooltipFont());
    // The text gets 8 px on either side and is centred below the anchor: 60 px of text makes a
    // window 76 px wide, starting 38 px left of the anchor.
    const int w = metrics.horizontalAdvance(m_shownText) + 16;
    const int h = metrics.height() + 8;
    setGeometry(m_anchor.x() - w / 2, m_anchor.y() + 4, w, h);
    setWindowOpacity(1.0);
    show();
    raise();
    update();
}

void CustomTooltip::hideText()
{
    m_showTimer.stop();
    if (!m_shown)
        return;
    m_shown = false;
    if (m_fade->state() == QAbstractAnimation::Running)
        m_fade->stop();
    m_fade->setDuration(120);
    m_fade->setStartValue(windowOpacity());
    m_fade->setEndValue(0.0);
    m_fade->start();
}

void CustomTooltip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 204));
    painter.drawRoundedRect(rect(), 6, 6);
    painter.setPen(Qt::white);
    painter.setFont(tooltipFont());
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, m_shownText);
}

} // namespace tolvin::ui
