#include "ui/pages/PageSupport.h"

#include "ui/FluentStyle.h"
#include "ui/FluentToggle.h"
#include "ui/HotkeyInputWidget.h"
#include "ui/SettingRow.h"

#include <QLabel>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QSettings>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tolvin::ui {

QVBoxLayout* makeScrollPage(QWidget* page)
{
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(page);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background-color: transparent; }"));
    auto* content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("pageContent"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(24, 10, 24, 20);
    layout->setSpacing(12);
    scroll->setWidget(content);
    pageLayout->addWidget(scroll);
    return layout;
}

QWidget* makeSectionHeader(const QString& title, const QString& description)
{
    auto* header = new QWidget;
    auto* layout = new QVBoxLayout(header);
    layout->setContentsMargins(12, 0, 12, 0);
    layout->setSpacing(2);
    auto* titleLabel = new QLabel(title, header);
    titleLabel->setFont(titleFont());
    layout->addWidget(titleLabel);
    if (!description.isEmpty()) {
        auto* descriptionLabel = new QLabel(description, header);
        descriptionLabel->setFont(descriptionFont());
        descriptionLabel->setWordWrap(true);
        descriptionLabel->setStyleSheet(QStringLiteral("color: rgb(96,96,96);"));
        layout->addWidget(descriptionLabel);
    }
    return header;
}

QLabel* makeErrorLine()
{
    auto* label = new QLabel;
    label->setObjectName(QStringLiteral("pageError"));
    label->setWordWrap(true);
    label->setFont(descriptionFont());
    label->setStyleSheet(
        QStringLiteral("QLabel { color: rgb(196,43,28); background-color: "
                       "rgb(253,231,233); border-radius: 4px; padding: 6px 10px; }"));
    label->hide();
    return label;
}

void showError(QLabel* errorLine, const QString& message)
{
    if (!errorLine)
        return;
    errorLine->setText(message);
    errorLine->setVisible(!message.isEmpty());
}

bool commitSettings(QSettings& settings)
{
    settings.sync();
    return settings.status() == QSettings::NoError;
}

FluentToggle* toggleOf(const SettingRow* row)
{
    return row ? qobject_cast<FluentToggle*>(row->control()) : nullptr;
}

HotkeyInputWidget* hotkeyOf(const SettingRow* row)
{
    return row ? qobject_cast<HotkeyInputWidget*>(row->control()) : nullptr;
}

bool isOn(const SettingRow* row)
{
    const FluentToggle* toggle = toggleOf(row);
    return toggle && toggle->isChecked();
}

void setOnQuietly(SettingRow* row, bool on)
{
    if (FluentToggle* toggle = toggleOf(row)) {
        const QSignalBlocker blocker(toggle);
        toggle->setChecked(on);
    }
}

void slideStackTo(QStackedWidget* stack, int index)
{
    if (stack->currentIndex() == index)
        return;
    QWidget* current = stack->currentWidget();
    QWidget* target = stack->widget(index);
    if (!current || !target) {
        stack->setCurrentIndex(index);
        return;
    }
    const int width = stack->width();
    const bool forward = index > stack->currentIndex();
    target->setGeometry(0, 0, width, stack->height());
    target->move(forward ? width : -width, 0);
    target->show();
    target->raise();
    auto* out = new QPropertyAnimation(current, "pos");
    out->setDuration(200);
    out->setEasingCurve(QEasingCurve::InOutQuad);
    out->setEndValue(QPoint(forward ? -width : width, 0));
    auto* in = new QPropertyAnimation(target, "pos");
    in->setDuration(200);
    in->setEasingCurve(QEasingCurve::InOutQuad);
    in->setEndValue(QPoint(0, 0));
    QObject::connect(out, &QPropertyAnimation::finished, stack, [stack, index, current] {
        stack->setCurrentIndex(index);
        current->move(0, 0);
    });
    out->start(QAbstractAnimation::DeleteWhenStopped);
    in->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace tolvin::ui
