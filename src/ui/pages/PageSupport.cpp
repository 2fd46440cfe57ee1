/*
 * Shared building blocks for the settings pages: the scrolling page frame, layout helpers, the
 * error line, access to the control inside a SettingRow, and a sliding page change. The functions
 * keep no state of their own. Widgets returned without a parent belong to the caller until a
 * layout adopts them. A page usually saves by passing the result of commitSettings() on to
 * showError(), and fills its toggles with setOnQuietly() so that loading doesn't look like a
 * user's change.
 */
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

// Returns the scroll area and hands back, through content, the layout that takes the page's
// widgets. The caller must still place the returned widget.
QWidget* makeScrollArea(QWidget* parent, QVBoxLayout*& content)
{
    auto* scroll = new QScrollArea(parent);
    // The inner widget follows the viewport's width, so wrapped texts reflow; with the horizontal
    // bar off, nothing wider could be scrolled to.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background-color: transparent; }"));
    auto* inner = new QWidget(scroll);
    inner->setObjectName(QStringLiteral("pageContent"));
    content = new QVBoxLayout(inner);
    content->setContentsMargins(24, 10, 24, 20);
    content->setSpacing(12);
    // The layout must already be installed when the widget is handed over, as QScrollArea
    // requires; from here on the scroll area owns it.
    scroll->setWidget(inner);
    return scroll;
}

QVBoxLayout* makeScrollPage(QWidget* page)
{
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout* content = nullptr;
    pageLayout->addWidget(makeScrollArea(page, content));
    return content;
}

void clearLayout(QLayout* layout)
{
    // takeAt() passes ownership of the item to this loop but not of its widget, so both need
    // disposing of. The widget is hidden at once because deleteLater() acts only later, and the
    // delay lets a widget's own signal handler rebuild the layout.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

QList<QWidget*> widgetsWithProperty(const QLayout* layout, const char* name)
{
    QList<QWidget*> widgets;
    for (int i = 0; i < layout->count(); ++i) {
        QWidget* w = layout->itemAt(i)->widget();
        // Spacers and nested layouts have no widget and are skipped. The property only has to
        // exist, so one set to false still counts.
        if (w && w->property(name).isValid())
            widgets.push_back(w);
    }
    return widgets;
}

QFont rowFont(int pointSize, int weight)
{
    QFont font(QString::fromLatin1(kFontFamily), pointSize, weight);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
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
    // Hidden until showError() gives it a text, so an empty red box never appears on a fresh page.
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

// sync() forces the write now; left to itself QSettings writes later, when a failure could no
// longer be reported to the user.
bool commitSettings(QSettings& settings)
{
    settings.sync();
    return settings.status() == QSettings::NoError;
}

// A null row, or one holding another kind of control such as a spin box, gives nullptr. isOn()
// then reads false and setOnQuietly() does nothing.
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

// Slides both pages for 200 ms. With a width of 800, going from index 0 to 2 starts the target at
// x = 800 and moves the old page to -800; going back mirrors this. currentIndex() keeps its old
// value until the slide ends.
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
    // The target isn't current yet, so it is sized, shown and raised by hand. The animations have
    // no start value and begin from the present position, so the move must come before they start.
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
    // The real switch comes last, since it hides the old page. That page is then moved back to the
    // origin, ready to be shown again.
    QObject::connect(out, &QPropertyAnimation::finished, stack, [stack, index, current] {
        stack->setCurrentIndex(index);
        current->move(0, 0);
    });
    out->start(QAbstractAnimation::DeleteWhenStopped);
    in->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace tolvin::ui
