/*
 * Lists the running programs, lets the user narrow the list and pick one, and fetches the data
 * without blocking the GUI thread. There are two background steps: refresh() starts the process
 * listing, onAsyncRefreshFinished() stores it in m_programs and builds the rows, and
 * startIconLoading() then requests the icons not yet cached, which onIconReady() puts into the
 * rows as they arrive. rebuildList() draws from m_programs, m_excluded, the search text and
 * m_iconCache, so a change to any of them needs no new listing. The pick is copied to m_selected
 * before the dialog is accepted.
 */
#include "ui/ProgramSelector.h"

#include "platform/IAppIconProvider.h"
#include "platform/IProcessEnumerator.h"
#include "ui/FluentStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace tolvin::ui {

namespace {

// Each row carries its program's path, by which a pick is looked up in m_programs again, and the
// key under which its icon is cached.
constexpr int kPathRole = Qt::UserRole;
constexpr int kIconKeyRole = Qt::UserRole + 1;

const char* const kListStyleSheet =
    "QListWidget {  background-color: white;  border: 1px solid rgba(0,0,0,0.06);  border-radius: "
    "8px;  padding: 4px;  outline: none;}QListWidget::item {  padding: 4px 8px;  border-radius: "
    "4px;}QListWidget::item:selected {  background-color: rgba(0,103,192,0.08);  color: "
    "rgb(26,26,26);}QListWidget::item:hover {  background-color: rgba(0,0,0,0.04);}";

// The key ties an icon request, its cache entry and its row together, so rebuildList() and
// startIconLoading() must both take it from here.
QString iconKeyOf(const ProgramInfo& program)
{
    return program.path.isEmpty() ? program.name : program.path;
}

// Runs on a pool thread, so it is a free function that takes the service and touches nothing of
// the dialog. A null enumerator gives an empty list, which the dialog shows as no running programs
// found.
QList<ProgramInfo> enumeratePrograms(IProcessEnumerator* enumerator)
{
    QList<ProgramInfo> programs;
    if (!enumerator)
        return programs;
    for (const ProcessInfo& process : enumerator->enumerateProcesses()) {
        // A picked row is traced back to its program by path, so a process without one cannot be
        // offered.
        if (process.fullPath.empty())
            continue;
        ProgramInfo info;
        info.processId = process.processId;
        info.name = QString::fromStdString(process.name);
        info.path = QString::fromStdString(process.fullPath);
        // A process without a display name shows its process name on both lines of the row.
        info.displayName =
            process.displayName.empty() ? info.name : QString::fromStdString(process.displayName);
        programs.append(info);
    }
    return programs;
}

} // namespace

ProgramSelector::ProgramSelector(IProcessEnumerator* enumerator, IAppIconProvider* iconProvider,
                                 QWidget* parent)
    : QDialog(parent), m_enumerator(enumerator), m_iconProvider(iconProvider),
      m_layout(new QVBoxLayout(this)), m_search(new QLineEdit(this)), m_list(new QListWidget(this)),
      m_refresh(new QPushButton(QStringLiteral("Обновить"), this)),
      m_cancel(new QPushButton(QStringLiteral("Отмена"), this)),
      m_choose(new QPushButton(QStringLiteral("Выбрать"), this))
{
    setWindowTitle(QStringLiteral("Выбор программы"));
    setMinimumSize(440, 520);
    setModal(true);

    m_layout->setSpacing(8);
    m_layout->setContentsMargins(16, 16, 16, 16);

    m_search->setPlaceholderText(QStringLiteral("Поиск программы..."));
    m_search->setStyleSheet(textFieldStyleSheet());
    connect(m_search, &QLineEdit::textChanged, this, &ProgramSelector::onFilterChanged);
    m_layout->addWidget(m_search);

    m_list->setIconSize(QSize(32, 32));
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setStyleSheet(QString::fromLatin1(kListStyleSheet));
    connect(m_list, &QListWidget::itemDoubleClicked, this, &ProgramSelector::onItemDoubleClicked);
    connect(m_list, &QListWidget::itemSelectionChanged, this, &ProgramSelector::onSelectionChanged);
    m_layout->addWidget(m_list);

    m_emptyLabel = new QLabel(this);
    m_emptyLabel->setObjectName(QStringLiteral("emptyListLabel"));
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    m_emptyLabel->setWordWrap(true);
    m_emptyLabel->setFont(bodyFont());
    m_emptyLabel->setStyleSheet(QStringLiteral("color: rgb(96,96,96); padding: 20px;"));
    m_emptyLabel->hide();
    m_layout->addWidget(m_emptyLabel, 1);

    auto* buttons = new QHBoxLayout;
    m_refresh->setStyleSheet(linkButtonStyleSheet());
    m_refresh->setCursor(Qt::PointingHandCursor);
    connect(m_refresh, &QPushButton::clicked, this, &ProgramSelector::refresh);
    buttons->addWidget(m_refresh);
    buttons->addStretch();
    m_cancel->setStyleSheet(linkButtonStyleSheet());
    m_cancel->setCursor(Qt::PointingHandCursor);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(m_cancel);
    m_choose->setStyleSheet(primaryButtonStyleSheet());
    m_choose->setCursor(Qt::PointingHandCursor);
    m_choose->setDefault(true);
    // Stays disabled until onSelectionChanged() has copied a program to m_selected, so the button
    // cannot accept an empty choice.
    m_choose->setEnabled(false);
    connect(m_choose, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(m_choose);
    m_layout->addLayout(buttons);

    // Comes last because refresh() uses the search field, the list, the empty label and the choose
    // button.
    refresh();
}

ProgramSelector::~ProgramSelector()
{
    // A background run is not waited for (listing the processes can take seconds, and
    // "Отмена" must close the dialog at once): its result is dropped with its watcher, icon
    // loading stops after the icon being read. The enumerator and the icon provider are the
    // program's own services and outlive the runs (the application pool is drained before
    // they go at shut-down).
    if (m_enumerationWatcher)
        m_enumerationWatcher->disconnect(this);
    if (m_iconWatcher) {
        m_iconWatcher->disconnect(this);
        m_iconWatcher->cancel();
    }
}

// Asks isHidden() and not isVisible(): a child of a dialog that is not on screen yet does not
// count as visible, and the first refresh() already runs in the constructor.
bool ProgramSelector::isLoading() const
{
    return m_loadingLabel && !m_loadingLabel->isHidden();
}

// Replaces the earlier set. The names are stored in lower case and rebuildList() lowers the
// program's name too, so "App.exe" also excludes "APP.EXE".
void ProgramSelector::setExcludedPrograms(const QSet<QString>& names)
{
    m_excluded.clear();
    for (const QString& name : names)
        m_excluded.insert(name.toLower());
    rebuildList();
}

// Puts the loading label in place of the list and starts a new listing; m_programs keeps its old
// content until that listing finishes. The label is created on first use, directly below the
// search field.
void ProgramSelector::refresh()
{
    if (!m_loadingLabel) {
        m_loadingLabel = new QLabel(QStringLiteral("Загрузка списка программ..."), this);
        m_loadingLabel->setAlignment(Qt::AlignCenter);
        m_loadingLabel->setFont(rowTitleFont());
        m_loadingLabel->setStyleSheet(QStringLiteral("color: rgb(96,96,96); padding: 20px;"));
        m_layout->insertWidget(m_layout->indexOf(m_search) + 1, m_loadingLabel);
    }
    m_list->hide();
    m_emptyLabel->hide();
    m_loadingLabel->show();
    m_choose->setEnabled(false);

    if (!m_enumerationWatcher) {
        m_enumerationWatcher = new QFutureWatcher<QList<ProgramInfo>>(this);
        connect(m_enumerationWatcher, &QFutureWatcherBase::finished, this,
                &ProgramSelector::onAsyncRefreshFinished);
    }
    // A run still going is no longer watched; its result is dropped.
    IProcessEnumerator* enumerator = m_enumerator;
    // The lambda holds a copy of the enumerator pointer and not the dialog, since the run may
    // outlast the dialog.
    m_enumerationWatcher->setFuture(
        QtConcurrent::run([enumerator] { return enumeratePrograms(enumerator); }));
}

// The label must be hidden before rebuildList(), which leaves the list hidden while isLoading()
// holds. The rows come before the icons so that cached icons show at once and later ones find a
// row to go to. The future has finished here, so result() does not block.
void ProgramSelector::onAsyncRefreshFinished()
{
    m_programs = m_enumerationWatcher->future().result();
    m_loadingLabel->hide();
    rebuildList();
    startIconLoading();
}

void ProgramSelector::onFilterChanged(const QString&)
{
    rebuildList();
}

// Builds the rows afresh from m_programs. A program is left out when its name is excluded, or when
// a non-empty filter occurs in none of its display name, name and path. Case is ignored: "note"
// keeps a program whose path contains "Notes", whatever it is called. Clearing the list drops the
// selection, so the user has to pick again.
void ProgramSelector::rebuildList()
{
    m_list->clear();
    const QString filter = m_search->text().toLower();
    for (const ProgramInfo& program : std::as_const(m_programs)) {
        if (m_excluded.contains(program.name.toLower()))
            continue;
        if (!filter.isEmpty() && !program.displayName.toLower().contains(filter) &&
            !program.name.toLower().contains(filter) && !program.path.toLower().contains(filter))
            continue;

        auto* row = new QWidget;
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(4, 6, 4, 6);
        rowLayout->setSpacing(10);
        auto* iconLabel = new QLabel(row);
        iconLabel->setObjectName(QStringLiteral("tv_icon_label"));
        iconLabel->setFixedSize(32, 32);
        iconLabel->setAlignment(Qt::AlignCenter);
        const QString key = iconKeyOf(program);
        const QIcon cached = m_iconCache.value(key);
        // A missing or null cache entry leaves the label blank; onIconReady() fills it if an icon
        // arrives later.
        if (!cached.isNull())
            iconLabel->setPixmap(cached.pixmap(32, 32));
        rowLayout->addWidget(iconLabel, 0, Qt::AlignVCenter);

        auto* textColumn = new QVBoxLayout;
        textColumn->setContentsMargins(0, 0, 0, 2);
        textColumn->setSpacing(3);
        auto* displayLabel = new QLabel(program.displayName, row);
        displayLabel->setFont(fluentFont(11, 500));
        // Ignored lets a long name be cut at the row's width instead of widening the row, as the
        // list has no horizontal scroll bar.
        displayLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        auto* nameLabel = new QLabel(program.name, row);
        nameLabel->setFont(fluentFont(10, 400));
        nameLabel->setStyleSheet(QStringLiteral("color: rgb(160,160,160);"));
        nameLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        textColumn->addWidget(displayLabel);
        textColumn->addWidget(nameLabel);
        rowLayout->addLayout(textColumn, 1);

        auto* item = new QListWidgetItem(m_list);
        item->setData(kPathRole, program.path);
        item->setData(kIconKeyRole, key);
        item->setToolTip(program.path);
        // An item does not take its size from its widget, so the height of the finished row is
        // passed on, with 4 pixels added.
        item->setSizeHint(QSize(0, row->sizeHint().height() + 4));
        m_list->setItemWidget(item, row);
    }
    // Typing in the search field during a load rebuilds the rows from the old programs, but they
    // stay hidden until onAsyncRefreshFinished() builds them again.
    if (isLoading())
        return;
    // An empty list says why it is empty.
    const bool empty = m_list->count() == 0;
    m_list->setVisible(!empty);
    m_emptyLabel->setVisible(empty);
    // The filter is tested first, so a search without a match is reported as such whatever the
    // reason the list would otherwise be empty.
    if (empty) {
        m_emptyLabel->setText(
            !filter.isEmpty()     ? QStringLiteral("Ничего не найдено по запросу «%1»")
                                        .arg(m_search->text().trimmed())
            : m_programs.isEmpty() ? QStringLiteral("Запущенные программы не найдены. Откройте "
                                                    "программу и нажмите «Обновить».")
                                   : QStringLiteral("Все запущенные программы уже в списке "
                                                    "исключений."));
    }
}

// Returns the first program with exactly this path, or null. The pointer goes into m_programs and
// holds until that list is replaced, so the callers copy the program at once.
const ProgramInfo* ProgramSelector::findByPath(const QString& path) const
{
    for (const ProgramInfo& program : m_programs) {
        if (program.path == path)
            return &program;
    }
    return nullptr;
}

// Copies the picked program, so that m_selected does not depend on m_programs, which a later
// refresh replaces. When the selection goes away, m_selected keeps its last value and the disabled
// button blocks the choice.
void ProgramSelector::onSelectionChanged()
{
    const QList<QListWidgetItem*> selected = m_list->selectedItems();
    if (selected.isEmpty()) {
        m_choose->setEnabled(false);
        return;
    }
    if (const ProgramInfo* program = findByPath(selected.first()->data(kPathRole).toString())) {
        m_selected = *program;
        m_choose->setEnabled(true);
    } else {
        m_choose->setEnabled(false);
    }
}

// Takes the program from the clicked item itself, so it does not rely on the selection handler
// having run first.
void ProgramSelector::onItemDoubleClicked(QListWidgetItem* item)
{
    if (!item)
        return;
    if (const ProgramInfo* program = findByPath(item->data(kPathRole).toString())) {
        m_selected = *program;
        accept();
    }
}

// Requests each missing icon once. The cache is tested with contains(), so a key whose icon came
// back null counts as done and is not requested again after a refresh. Keys that a cancelled run
// did not reach are absent from the cache and are collected again if their program is still
// listed.
void ProgramSelector::startIconLoading()
{
    if (!m_iconProvider)
        return;
    QStringList keys;
    for (const ProgramInfo& program : std::as_const(m_programs)) {
        const QString key = iconKeyOf(program);
        if (!key.isEmpty() && !m_iconCache.contains(key) && !keys.contains(key))
            keys.append(key);
    }
    if (keys.isEmpty())
        return;
    if (!m_iconWatcher) {
        m_iconWatcher = new QFutureWatcher<IconResult>(this);
        connect(m_iconWatcher, &QFutureWatcherBase::resultReadyAt, this,
                &ProgramSelector::onIconReady);
    } else if (m_iconWatcher->isRunning()) {
        m_iconWatcher->cancel();
    }
    IAppIconProvider* provider = m_iconProvider;
    // The workers return a QImage because QPixmap belongs to the GUI thread; onIconReady()
    // converts it. The key travels with the image, so a result can be matched to its row in
    // whatever order it arrives.
    m_iconWatcher->setFuture(QtConcurrent::mapped(keys, [provider](const QString& key) {
        return IconResult(key, provider->imageForExecutable(key));
    }));
}

// When the worker delivered no image, the provider is asked for an icon here, on the GUI thread.
// The outcome is cached even if it is null or its row is filtered out at the moment; in the latter
// case rebuildList() takes the icon from the cache once the row returns.
void ProgramSelector::onIconReady(int index)
{
    const IconResult result = m_iconWatcher->resultAt(index);
    const QString& key = result.first;
    const QIcon icon = result.second.isNull() ? m_iconProvider->iconForExecutable(key)
                                              : QIcon(QPixmap::fromImage(result.second));
    m_iconCache.insert(key, icon);
    if (icon.isNull())
        return;
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem* item = m_list->item(i);
        if (item->data(kIconKeyRole).toString() != key)
            continue;
        if (QWidget* row = m_list->itemWidget(item)) {
            if (auto* label = row->findChild<QLabel*>(QStringLiteral("tv_icon_label")))
                label->setPixmap(icon.pixmap(32, 32));
        }
        break;
    }
}

} // namespace tolvin::ui
