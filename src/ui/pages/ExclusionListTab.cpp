/*
 * Edits the list of programs whose hotkeys, spelling and other features are blocked, with one
 * toggle button per feature in each row. m_rows is the working copy: the constructor fills it from
 * the file, and every edit changes it first, then passes through saveEntries() and ends with
 * settingsChanged. Adding or removing a program also rebuilds the list in updateUI(), because list
 * row i must stand for m_rows[i] and the button callbacks hold that index. A flag click moves no
 * row, so it skips the rebuild and the button animates itself.
 */
#include "ui/pages/ExclusionListTab.h"

#include "core/ExclusionService.h"
#include "platform/IAppIconProvider.h"
#include "ui/CustomTooltip.h"
#include "ui/FluentCard.h"
#include "ui/FluentStyle.h"
#include "ui/ProgramSelector.h"
#include "ui/SettingRow.h"
#include "ui/pages/PageSupport.h"

#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace tolvin::ui {

namespace {

// The literals passed here hold Cyrillic in UTF-8; decoding them as Latin-1 would turn each letter
// into two wrong characters.
QString u(const char* text)
{
    return QString::fromUtf8(text);
}

// Ties a button to a bool of ProgramRow by pointer to member, so building the buttons and
// presetting a new row loop over one table.
struct FlagKind
{
    // Base name of the resource: "lists" becomes ":/icons/lists.svg".
    const char* icon;
    bool ExclusionListTab::ProgramRow::*flag;
    // Worded in the accusative, since hoverText() puts it straight after a verb.
    const char* feature;
};

using Row = ExclusionListTab::ProgramRow;
// The order here is the left-to-right order of the buttons. A flag added to this table must also
// join the isEnabled expression in toggleFlag(), which lists the fields by hand.
const FlagKind kFlags[] = {
    {"autoreplace", &Row::blockAutoReplacement, "автоподмену слов"},
    {"spellcheck", &Row::blockSpellCheck, "проверку орфографии"},
    {"symbols-replace", &Row::blockSymbolReplacement, "автоподмену символов"},
    {"lists", &Row::blockListContinuation, "продолжение списков"},
    {"hotkeys", &Row::blockHotkeys, "все горячие клавиши"},
    {"sentence-cap", &Row::blockSentencePunctuation, "капитализацию предложений"},
};

// Gives a null pixmap when the resource can't be opened, so callers test isNull() before using it.
QPixmap resourcePixmap(const QString& path, int side)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return renderSvgSquare(file.readAll(), side);
}

QString toQ(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

// Both pixmaps are rendered once here and reused by each repaint. m_blockProgress starts at its
// final value, so a flag that is already blocked shows its overlay at once, without a fade.
ExclusionFlagButton::ExclusionFlagButton(const QString& iconName, bool blocked,
                                         const QString& featureText, QWidget* parent)
    : QWidget(parent), m_blocked(blocked), m_blockProgress(blocked ? 1.0 : 0.0),
      m_featureText(featureText),
      m_icon(resourcePixmap(QStringLiteral(":/icons/") + iconName + QStringLiteral(".svg"), 20)),
      m_overlay(resourcePixmap(QStringLiteral(":/icons/block.svg"), 28)),
      m_hoverAnimation(new QVariantAnimation(this)), m_blockAnimation(new QVariantAnimation(this))
{
    setFixedSize(28, 36);
    setCursor(Qt::PointingHandCursor);
    for (QVariantAnimation* animation : {m_hoverAnimation, m_blockAnimation}) {
        animation->setDuration(150);
        animation->setEasingCurve(QEasingCurve::InOutQuad);
    }
    // The progress lives in a member rather than in the animation: paintEvent() reads it, and an
    // animation that is reversed midway starts from it.
    connect(m_hoverAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_hoverProgress = v.toDouble();
        update();
    });
    connect(m_blockAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_blockProgress = v.toDouble();
        update();
    });
}

// Names what a click would do, not the current state: a blocked spelling flag gives
// "Разблокировать проверку орфографии".
QString ExclusionFlagButton::hoverText() const
{
    return (m_blocked ? u("Разблокировать ") : u("Блокировать ")) + m_featureText;
}

// The event is never ignored, so the press stops here and doesn't reach the list's viewport:
// clicking a flag leaves the current row as it was.
void ExclusionFlagButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_blocked = !m_blocked;
    // Starting from the present progress avoids a jump: a second click while the overlay is at 0.4
    // fades it from 0.4 to 0.0, not from 1.0.
    m_blockAnimation->stop();
    m_blockAnimation->setStartValue(m_blockProgress);
    m_blockAnimation->setEndValue(m_blocked ? 1.0 : 0.0);
    m_blockAnimation->start();
    // The click has just reversed the meaning of the tooltip, so it is replaced at once while the
    // pointer is still over the button.
    if (m_hovered) {
        CustomTooltip* tip = CustomTooltip::instance();
        tip->prepareImmediate(hoverText(), mapToGlobal(QPoint(14, 32)));
        tip->showNow();
    }
    // Runs after m_blocked has flipped, so the listener gets the new state. The callback is
    // optional.
    if (onToggled)
        onToggled(m_blocked);
}

void ExclusionFlagButton::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    m_hoverAnimation->stop();
    m_hoverAnimation->setStartValue(m_hoverProgress);
    m_hoverAnimation->setEndValue(1.0);
    m_hoverAnimation->start();
    // The point (14, 32) is the middle of the button's width at the lower edge of the hover
    // circle, which spans y 4 to 32.
    CustomTooltip::instance()->showText(hoverText(), mapToGlobal(QPoint(14, 32)));
}

void ExclusionFlagButton::leaveEvent(QEvent*)
{
    m_hovered = false;
    m_hoverAnimation->stop();
    m_hoverAnimation->setStartValue(m_hoverProgress);
    m_hoverAnimation->setEndValue(0.0);
    m_hoverAnimation->start();
    CustomTooltip::instance()->hideText();
}

void ExclusionFlagButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(0, 4, 28, 28);
    if (m_hoverProgress > 0) {
        painter.setPen(Qt::NoPen);
        // Alpha peaks at 13 of 255, about 5% black; halfway through the fade it is 6.
        painter.setBrush(QColor(0, 0, 0, static_cast<int>(m_hoverProgress * 13)));
        painter.drawEllipse(circle);
    }
    // Pixmap sizes are in device pixels, so they are divided by the ratio before centring. A
    // 40-pixel pixmap with ratio 2 is 20 units wide and lands at x = 4, y = 4 + 4 = 8.
    const auto drawCentred = [&painter](const QPixmap& pixmap) {
        const qreal ratio = pixmap.devicePixelRatio();
        painter.drawPixmap(
            QPointF((28 - pixmap.width() / ratio) / 2, (28 - pixmap.height() / ratio) / 2 + 4),
            pixmap);
    };
    if (!m_icon.isNull())
        drawCentred(m_icon);
    if (m_blockProgress > 0 && !m_overlay.isNull()) {
        // Opacity applies to everything drawn afterwards, so only the overlay is painted before it
        // is restored; the icon beneath stays fully visible.
        painter.setOpacity(m_blockProgress);
        drawCentred(m_overlay);
        painter.setOpacity(1.0);
    }
}

ExclusionListTab::ExclusionListTab(ExclusionService& exclusions, IProcessEnumerator* processes,
                                   IAppIconProvider* icons, QWidget* parent)
    : QWidget(parent), m_exclusions(exclusions), m_processes(processes), m_icons(icons)
{
    // The order matters: updateUI() fills widgets made by setupUi() with the rows read by
    // loadEntries().
    setupUi();
    loadEntries();
    updateUI();
}

// Builds both the empty card and the list once; updateUI() later shows one and hides the other.
void ExclusionListTab::setupUi()
{
    QVBoxLayout* content = makeScrollPage(this);
    content->addWidget(makeSectionHeader(
        u("Исключения"), u("Добавьте программы, для которых нужно отключить принудительное "
                           "переключение по горячей клавише.")));
    m_error = makeErrorLine();
    content->addWidget(m_error);

    m_body = new QWidget;
    auto* bodyLayout = new QVBoxLayout(m_body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(8);

    m_emptyCard = new FluentCard;
    m_emptyState = new EmptyState(
        u("Нет исключенных программ"),
        u("Добавьте программы, для которых нужно отключить принудительное переключение"));
    const QPixmap box = resourcePixmap(QStringLiteral(":/icons/empty/Box.svg"), 80);
    if (!box.isNull())
        m_emptyState->setIconPixmap(box);
    m_emptyState->setDescriptionMaximumWidth(400);
    m_emptyState->setActionText(u("Добавить программу"));
    connect(m_emptyState, &EmptyState::actionClicked, this, &ExclusionListTab::onAddProgram);
    m_emptyCard->addRow(m_emptyState);
    bodyLayout->addWidget(m_emptyCard);

    m_listContainer = new QWidget;
    auto* listLayout = new QVBoxLayout(m_listContainer);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(8);
    m_list = new QListWidget;
    m_list->setMinimumHeight(300);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Works only because updateUI() fixes the list's height to fit all its rows; with a smaller
    // height the lower rows would have no scroll bar.
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setStyleSheet(QStringLiteral(
        "QListWidget {  border: 1px solid rgba(0,0,0,0.06);  border-radius: 8px;  background: "
        "white;  outline: none;}QListWidget::item {  padding: 4px 8px;  border-radius: "
        "0px;}QListWidget::item:selected {  background: rgba(0,103,192,0.08);  color: "
        "rgb(26,26,26);}QListWidget::item:hover {  background: rgba(0,0,0,0.04);}"));
    // The list and its viewport are separate widgets: the first one's resize drives the rounded
    // mask, the second one's resize and presses drive row widths and deselection.
    m_list->installEventFilter(this);
    m_list->viewport()->installEventFilter(this);
    listLayout->addWidget(m_list);
    auto* buttons = new QHBoxLayout;
    m_addButton = new QPushButton(u("Добавить программу"));
    m_removeButton = new QPushButton(u("Удалить из списка"));
    for (QPushButton* b : {m_addButton, m_removeButton}) {
        b->setCursor(Qt::PointingHandCursor);
        b->setStyleSheet(secondaryButtonStyleSheet());
        buttons->addWidget(b);
    }
    buttons->addStretch();
    m_removeButton->setEnabled(false);
    listLayout->addLayout(buttons);
    connect(m_addButton, &QPushButton::clicked, this, &ExclusionListTab::onAddProgram);
    connect(m_removeButton, &QPushButton::clicked, this, &ExclusionListTab::onRemoveSelected);
    // The row is -1 when nothing is current, which disables removal.
    connect(m_list, &QListWidget::currentRowChanged, this,
            [this](int row) { m_removeButton->setEnabled(row >= 0); });
    bodyLayout->addWidget(m_listContainer);
    content->addWidget(m_body);
    content->addStretch(1);
}

// Fills gaps so that each row has something to show and to look an icon up by: an entry with only
// a name uses it for all three fields. The filled values reach the file with the next save.
void ExclusionListTab::loadEntries()
{
    m_rows.clear();
    for (const ExclusionService::Entry& e :
         ExclusionService::readEntries(ExclusionService::filePath())) {
        ProgramRow row = e;
        if (row.displayName.empty())
            row.displayName = row.name;
        if (row.bundleIdentifier.empty())
            row.bundleIdentifier = row.name;
        m_rows.push_back(std::move(row));
    }
}

void ExclusionListTab::saveEntries()
{
    // Rows are written as loaded: the flag the page has no button for (speech recognition)
    // keeps its value.
    std::vector<ExclusionService::Entry> entries = m_rows;
    // The write must come before the move below, which empties `entries`. The running service gets
    // the new list even when the write fails, which is what the error message promises.
    const bool written = ExclusionService::saveEntries(ExclusionService::filePath(), entries);
    showError(m_error, written ? QString()
                               : u("Не удалось сохранить список исключений. Изменения действуют "
                                   "до перезапуска программы."));
    m_exclusions.replaceEntries(std::move(entries));
}

// Does not call updateUI(): the button already shows its new state, and a rebuild would discard
// the button whose press handler is still running.
void ExclusionListTab::toggleFlag(std::size_t index, bool ProgramRow::*flag, bool blocked)
{
    if (index >= m_rows.size())
        return;
    ProgramRow& row = m_rows[index];
    row.*flag = blocked;
    // isEnabled is derived, true while at least one block is left. Speech recognition counts
    // although it has no button, so a row blocking only that stays enabled; clearing the last
    // block disables the row but keeps it in the list.
    row.isEnabled = row.blockAutoReplacement || row.blockSpellCheck || row.blockSymbolReplacement ||
                    row.blockListContinuation || row.blockHotkeys || row.blockSpeechRecognition ||
                    row.blockSentencePunctuation;
    saveEntries();
    Q_EMIT settingsChanged();
}

// Rows span the list's width, so the flag buttons stay at its right edge.
void ExclusionListTab::fitRowsToWidth()
{
    const int width = m_list->viewport()->width();
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem* item = m_list->item(i);
        // Only the width changes; the height measured in updateUI() is kept.
        item->setSizeHint(QSize(width, item->sizeHint().height()));
    }
}

// A row outside the list gives an empty result, since item() returns null for it.
QList<QWidget*> ExclusionListTab::flagButtons(int row) const
{
    QList<QWidget*> buttons;
    if (QListWidgetItem* item = m_list->item(row)) {
        if (QWidget* widget = m_list->itemWidget(item)) {
            for (ExclusionFlagButton* b : widget->findChildren<ExclusionFlagButton*>())
                buttons.push_back(b);
        }
    }
    return buttons;
}

void ExclusionListTab::updateUI()
{
    const bool empty = m_rows.empty();
    m_emptyCard->setVisible(empty);
    m_listContainer->setVisible(!empty);
    // Drops the old items with their row widgets, so pointers obtained earlier from flagButtons()
    // must not be used after this.
    m_list->clear();
    m_list->setIconSize(QSize(32, 32));
    int height = 0;
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        const ProgramRow& row = m_rows[i];
        // Passing the list as parent appends the item immediately, which keeps list row and m_rows
        // index equal.
        auto* item = new QListWidgetItem(m_list);
        auto* widget = new QWidget;
        auto* layout = new QHBoxLayout(widget);
        layout->setContentsMargins(4, 6, 4, 6);
        layout->setSpacing(10);

        auto* icon = new QLabel;
        icon->setFixedSize(32, 32);
        icon->setAlignment(Qt::AlignCenter);
        QIcon programIcon;
        // The icon provider may be null; then, as with an unknown icon, the gear character stands
        // in.
        if (m_icons)
            programIcon = m_icons->iconForExecutable(toQ(row.bundleIdentifier));
        if (programIcon.isNull())
            icon->setText(u("⚙"));
        else
            icon->setPixmap(programIcon.pixmap(32, 32));
        layout->addWidget(icon, 0, Qt::AlignVCenter);

        auto* texts = new QWidget;
        auto* textLayout = new QVBoxLayout(texts);
        textLayout->setContentsMargins(0, 2, 0, 4);
        textLayout->setSpacing(3);
        auto* display = new QLabel(toQ(row.displayName));
        display->setFont(rowFont(11, 500));
        auto* name = new QLabel(toQ(row.name));
        name->setFont(rowFont(10, 400));
        name->setStyleSheet(QStringLiteral("color: rgb(160,160,160);"));
        for (QLabel* l : {display, name}) {
            // Ignoring the text's preferred width lets a long name be cut short instead of
            // widening the row and pushing the flag buttons out of view.
            l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            textLayout->addWidget(l);
        }
        layout->addWidget(texts, 1);

        auto* flags = new QHBoxLayout;
        flags->setContentsMargins(0, 0, 0, 0);
        flags->setSpacing(4);
        for (const FlagKind& kind : kFlags) {
            auto* button = new ExclusionFlagButton(QString::fromLatin1(kind.icon), row.*(kind.flag),
                                                   u(kind.feature));
            // The index is captured by value and stays right only because adding or removing a row
            // rebuilds all buttons: after row 0 is removed, the former row 1 gets a new button
            // holding 0.
            button->onToggled = [this, i, flag = kind.flag](bool blocked) {
                toggleFlag(i, flag, blocked);
            };
            flags->addWidget(button);
        }
        layout->addLayout(flags);

        widget->adjustSize();
        // The zero width is a placeholder that fitRowsToWidth() replaces below.
        item->setSizeHint(QSize(0, widget->sizeHint().height() + 6));
        m_list->setItemWidget(item, widget);
        height += item->sizeHint().height();
    }
    // The frame is counted at top and bottom. With a frame of 1, four rows of 60 need 242 and get
    // the minimum of 300, while six rows get 362.
    m_list->setFixedHeight(std::max(300, height + 2 * m_list->frameWidth()));
    fitRowsToWidth();
    m_list->setCurrentRow(-1);
    m_removeButton->setEnabled(false);
}

void ExclusionListTab::onAddProgram()
{
    ProgramSelector selector(m_processes, m_icons, this);
    QSet<QString> names;
    // Programs already listed are handed to the selector as excluded, matched by name and not by
    // path.
    for (const ProgramRow& row : m_rows)
        names.insert(toQ(row.name));
    selector.setExcludedPrograms(names);
    if (selector.exec() != QDialog::Accepted)
        return;
    const ProgramInfo program = selector.selectedProgram();
    if (program.name.isEmpty())
        return;
    ProgramRow row;
    row.name = program.name.toStdString();
    row.displayName =
        (program.displayName.isEmpty() ? program.name : program.displayName).toStdString();
    row.bundleIdentifier = (program.path.isEmpty() ? program.name : program.path).toStdString();
    row.isEnabled = true;
    // A new program starts with every flag that has a button blocked, and the user then releases
    // single ones. Speech recognition, which has no button here, starts unblocked.
    for (const FlagKind& kind : kFlags)
        row.*(kind.flag) = true;
    row.blockSpeechRecognition = false;
    m_rows.push_back(row);
    saveEntries();
    updateUI();
    Q_EMIT settingsChanged();
}

void ExclusionListTab::onRemoveSelected()
{
    const int current = m_list->currentRow();
    // Covers the case of no current row, where currentRow() is -1, before the index is used to
    // erase.
    if (current < 0 || current >= static_cast<int>(m_rows.size()))
        return;
    m_rows.erase(m_rows.begin() + current);
    saveEntries();
    updateUI();
    Q_EMIT settingsChanged();
}

bool ExclusionListTab::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list && event->type() == QEvent::Resize) {
        // The style sheet rounds only the list's own background and border; the mask also clips
        // the rows to the same 8-pixel corners. It has to be rebuilt for each new size, and an
        // empty rectangle is skipped.
        if (!m_list->rect().isEmpty()) {
            QPainterPath path;
            path.addRoundedRect(QRectF(m_list->rect()), 8, 8);
            m_list->setMask(QRegion(path.toFillPolygon().toPolygon()));
        }
        // Returning false lets the list still process its own resize.
        return false;
    }
    if (watched == m_list->viewport() && event->type() == QEvent::Resize) {
        fitRowsToWidth();
        return false;
    }
    if (watched == m_list->viewport() && event->type() == QEvent::MouseButtonPress) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // A press on the blank area under the rows clears the selection. It then falls through, so
        // the list still receives the press.
        if (!m_list->itemAt(mouse->position().toPoint())) {
            m_list->setCurrentRow(-1);
            m_removeButton->setEnabled(false);
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tolvin::ui
