/*
 * Draws a push button's icon from an SVG resource and fades its colour when the pointer enters or
 * leaves. Both events start the one animation; each of its steps stores the new colour and renders
 * the icon again.
 */
#include "ui/AnimatedIconButton.h"

#include "ui/FluentStyle.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>
#include <QVariantAnimation>

namespace tolvin::ui {

AnimatedIconButton::AnimatedIconButton(QWidget* parent)
    : QPushButton(parent), m_animation(new QVariantAnimation(this))
{
    m_animation->setDuration(200);
    m_animation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_color = value.value<QColor>();
        setIcon(iconOfColor(m_color));
    });
    setIcon(iconOfColor(m_color));
}

QIcon AnimatedIconButton::iconOfColor(const QColor& color)
{
    QFile file(QStringLiteral(":/icons/actions/Exclude.svg"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString svg = QString::fromUtf8(file.readAll());
    // Recolouring is a plain text replacement, so it works only while the SVG spells the attribute
    // exactly like this; otherwise the icon keeps its own colours.
    svg.replace(QStringLiteral("fill=\"#8C97A2\""),
                QStringLiteral("fill=\"%1\"").arg(color.name()));
    QSvgRenderer renderer(svg.toUtf8());
    if (!renderer.isValid())
        return {};
    QPixmap pixmap(20, 20);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        renderer.render(&painter);
    }
    return QIcon(pixmap);
}

void AnimatedIconButton::animateTo(const QColor& color)
{
    m_animation->stop();
    // Starting from the colour now on show lets a pointer that leaves in mid-fade turn the fade
    // round without a jump.
    m_animation->setStartValue(m_color);
    m_animation->setEndValue(color);
    m_animation->start();
}

void AnimatedIconButton::enterEvent(QEnterEvent* event)
{
    animateTo(colors::deleteHover);
    QPushButton::enterEvent(event);
}

void AnimatedIconButton::leaveEvent(QEvent* event)
{
    animateTo(colors::iconGrey);
    QPushButton::leaveEvent(event);
}

} // namespace tolvin::ui
