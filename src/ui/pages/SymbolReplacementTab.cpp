/*
 * The page keeps the replacement table in m_entries and shows it twice: as searchable rows built
 * by rebuildRows, and as one entry in a detailed editor. Handlers carry an entry's id, look the
 * entry up with find, change it and call saveReplacements, which turns the whole vector into a
 * store, saves it and emits settingsChanged. Edits to text leave the widgets in place, while
 * adding, deleting, restoring, importing and leaving the editor rebuild the rows. Backup files are
 * read and written on a task runner, and the results are queued back to the application object's
 * thread before the page is touched.
 */
#include "ui/pages/SymbolReplacementTab.h"

#include "core/TaskRunners.h"
#include "dictionary/SymbolReplacementStore.h"
#include "ui/AnimatedIconButton.h"
#include "ui/FluentCard.h"
#include "ui/FluentStyle.h"
#include "ui/SettingRow.h"
#include "ui/pages/PageSupport.h"
#include "ui/pages/ReplacementTextFields.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QSettings>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTransform>
#include <QVBoxLayout>

#include <cmath>

namespace tolvin::ui {

namespace {

// Converts UTF-8 literals, which the Cyrillic texts of this page need; the returned string owns
// its data.
QString u(const char* text)
{
    return QString::fromUtf8(text);
}

// Dynamic property that ties a row widget to its entry. rowWidgets passes the name to
// widgetsWithProperty and eventFilter reads the id back from it, so a row without this property
// can't open the editor by a double click.
const char* const kIdProperty = "replacementId";

// The button has no parent yet; the caller must put it into a card or layout that takes it over.
QPushButton* linkButton(const QString& text)
{
    auto* button = new QPushButton(text);
    button->setStyleSheet(linkButtonStyleSheet());
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

SymbolReplacementTab::SymbolReplacementTab(QWidget* parent) : QWidget(parent)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack);
    // The order of these two calls fixes the stack indexes used by slideToPage: 0 is the list, 1
    // the editor. Both must run before rebuildRows and updateRestoreButton, which use the widgets
    // created here.
    setupListPage();
    setupEditorPage();

    SymbolReplacementStore store;
    store.load();
    // Loading only fills m_entries and writes nothing back. An id created here for an entry
    // without a usable one is therefore stored with the next save.
    for (const SymbolReplacement& entry : store.entries())
        m_entries.push_back(entryFromStore(entry));
    rebuildRows();
    updateRestoreButton();
}

SymbolReplacementTab::~SymbolReplacementTab() = default;

// Turns a stored entry into the page's form. Text that doesn't parse as a UUID gives a null id,
// and a null id is what find treats as "no entry", so such an entry gets a new one; otherwise its
// row could be neither edited nor opened.
SymbolReplacementTab::ReplacementEntry
SymbolReplacementTab::entryFromStore(const SymbolReplacement& entry)
{
    ReplacementEntry result;
    result.trigger = QString::fromStdString(entry.symbol);
    result.replacement = QString::fromStdString(entry.replacement);
    result.id = QUuid::fromString(QString::fromStdString(entry.id));
    if (result.id.isNull())
        result.id = QUuid::createUuid();
    return result;
}

// Gives the store the full list in the page's order, replacing what it held. Saving, exporting and
// importing all start from this, so they see the edits now in memory and not an earlier saved
// table.
void SymbolReplacementTab::fillStore(SymbolReplacementStore& store) const
{
    std::vector<SymbolReplacement> list;
    list.reserve(m_entries.size());
    for (const ReplacementEntry& e : m_entries) {
        SymbolReplacement r;
        r.symbol = e.trigger.toStdString();
        r.replacement = e.replacement.toStdString();
        // ReplacementEntry has no enabled flag, so each entry is written as enabled.
        r.enabled = true;
        // The text is written without braces; QUuid::fromString in entryFromStore reads this form
        // as well.
        r.id = e.id.toString(QUuid::WithoutBraces).toStdString();
        list.push_back(std::move(r));
    }
    store.setEntries(std::move(list));
}

void SymbolReplacementTab::setupListPage()
{
    m_listView = new QWidget;
    QVBoxLayout* content = makeScrollPage(m_listView);

    content->addWidget(makeSectionHeader(
        u("Автозамена символов"),
        u("Перечислите через пробел в первом столбце комбинации символов, которые будут "
          "автоматически заменены на текст во втором столбце. Используйте \"|\" для итогового "
          "положения курсора, если необходимо.")));
    m_error = makeErrorLine();
    content->addWidget(m_error);

    m_searchCard = new FluentCard;
    m_search = new QLineEdit;
    m_search->setPlaceholderText(u("Поиск по автозаменам"));
    m_search->setStyleSheet(textFieldStyleSheet());
    m_search->addAction(QIcon(QStringLiteral(":/icons/actions/search.svg")),
                        QLineEdit::LeadingPosition);
    QAction* clear = m_search->addAction(QIcon(QStringLiteral(":/icons/actions/Clean.svg")),
                                         QLineEdit::TrailingPosition);
    // The clear action starts hidden because the field starts empty; the textChanged handler below
    // shows it as soon as there is text.
    clear->setVisible(false);
    connect(clear, &QAction::triggered, m_search, &QLineEdit::clear);
    connect(m_search, &QLineEdit::textChanged, this, [this, clear](const QString& text) {
        clear->setVisible(!text.isEmpty());
        onSearchTextChanged();
    });
    // Only the contents of m_rows are replaced by rebuildRows. The search field is a separate card
    // row, so it keeps its focus and cursor while typing filters the list.
    m_rows = new QWidget;
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->setContentsMargins(0, 6, 0, 6);
    m_rowsLayout->setSpacing(4);
    m_searchCard->addRow(m_search);
    m_searchCard->addRow(m_rows);
    content->addWidget(m_searchCard);

    m_actionCard = new FluentCard;
    QPushButton* add = linkButton(u("+ Добавить новую замену"));
    connect(add, &QPushButton::clicked, this, &SymbolReplacementTab::onAddReplacement);
    m_restoreButton = linkButton(u("↻ Восстановить стандартные замены"));
    connect(m_restoreButton, &QPushButton::clicked, this, &SymbolReplacementTab::onRestoreDefaults);
    auto* bar = new QWidget;
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(0, 0, 0, 0);
    barLayout->setSpacing(24);
    QPushButton* saveBackup = linkButton(u("Сохранить бэкап"));
    saveBackup->setIcon(QIcon(QStringLiteral(":/icons/actions/box_checkmark.svg")));
    saveBackup->setIconSize(QSize(20, 20));
    QPushButton* loadBackup = linkButton(u("Загрузить бэкап"));
    loadBackup->setIcon(QIcon(QStringLiteral(":/icons/actions/box_arrow_up.svg")));
    loadBackup->setIconSize(QSize(20, 20));
    connect(saveBackup, &QPushButton::clicked, this, &SymbolReplacementTab::onSaveBackup);
    connect(loadBackup, &QPushButton::clicked, this, &SymbolReplacementTab::onLoadBackup);
    barLayout->addStretch();
    barLayout->addWidget(saveBackup, 0, Qt::AlignVCenter);
    barLayout->addWidget(loadBackup, 0, Qt::AlignVCenter);
    barLayout->addStretch();
    m_actionCard->addRow(add);
    m_actionCard->addRow(m_restoreButton);
    m_actionCard->addRow(bar);
    content->addWidget(m_actionCard);
    content->addStretch(1);
    m_stack->addWidget(m_listView);
}

void SymbolReplacementTab::setupEditorPage()
{
    m_editorView = new QWidget;
    auto* viewLayout = new QVBoxLayout(m_editorView);
    viewLayout->setContentsMargins(0, 0, 0, 0);
    viewLayout->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 8, 16, 8);
    header->setSpacing(12);
    auto* back = new IconButton(QIcon(QStringLiteral(":/icons/actions/Arrow-back.svg")));
    back->setVariant(3);
    setSquareIconSize(back, 18);
    back->setFixedSize(32, 32);
    back->setToolTip(u("Назад"));
    // Clearing the id first detaches the editor fields, as their handlers then find no entry. The
    // rows are rebuilt because edits made in the editor don't reach the row fields by themselves.
    connect(back, &QPushButton::clicked, this, [this] {
        m_editingId = QUuid();
        rebuildRows();
        slideToPage(0);
    });
    auto* title = new QLabel(u("Редактировать замену"));
    title->setFont(titleFont());
    auto* remove = new AnimatedIconButton;
    remove->setIconSize(QSize(20, 20));
    remove->setFixedSize(32, 32);
    remove->setStyleSheet(linkButtonStyleSheet());
    remove->setCursor(Qt::PointingHandCursor);
    remove->setToolTip(u("Удалить замену"));
    // One button serves whichever entry is open, so the id is read at the click and not captured
    // when the page is built. The anchor is centred 4 pixels under the button: for its 32 by 32
    // size that is the local point (16, 36).
    connect(remove, &QPushButton::clicked, this, [this, remove] {
        if (!m_editingId.isNull())
            showDeletePopup(m_editingId,
                            remove->mapToGlobal(QPoint(remove->width() / 2, remove->height() + 4)));
    });
    header->addWidget(back);
    header->addWidget(title, 1);
    header->addWidget(remove);
    viewLayout->addLayout(header);

    // makeScrollArea hands back the layout for the cards through this pointer, so it is usable
    // only after the next call.
    QVBoxLayout* content = nullptr;
    viewLayout->addWidget(makeScrollArea(m_editorView, content), 1);
    auto* triggerCard = new FluentCard(
        u("Триггер"), u("Комбинация символов, которая будет заменена. Несколько вариантов можно "
                        "перечислить через пробел."));
    m_triggerField = new QLineEdit;
    m_triggerField->setPlaceholderText(u("Например: >>"));
    m_triggerField->setStyleSheet(textFieldStyleSheet());
    triggerCard->addRow(m_triggerField);
    content->addWidget(triggerCard);
    auto* textCard = new FluentCard(
        u("Текст замены"), u("Можно вставлять большой многострочный текст. Используйте \"|\" для "
                             "итогового положения курсора, если необходимо."));
    m_replacementEditor = new MarkdownPasteTextEdit;
    // Only plain text is kept, since the change handler stores toPlainText and formatting would be
    // lost anyway.
    m_replacementEditor->setAcceptRichText(false);
    m_replacementEditor->setMinimumHeight(180);
    m_replacementEditor->setStyleSheet(multiLineTextFieldStyleSheet());
    textCard->addRow(m_replacementEditor);
    content->addWidget(textCard);
    content->addStretch(1);

    // Both field handlers write straight into the entry being edited. With a null m_editingId,
    // find returns null and they do nothing, so no text is saved while no entry is open.
    connect(m_triggerField, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (ReplacementEntry* e = find(m_editingId)) {
            e->trigger = text;
            saveReplacements();
            // Changing a trigger can make a default go missing or come back, so the restore button
            // is checked again. The replacement text has no part in that check, and its handler
            // below leaves it out.
            updateRestoreButton();
        }
    });
    connect(m_replacementEditor, &QTextEdit::textChanged, this, [this] {
        if (ReplacementEntry* e = find(m_editingId)) {
            e->replacement = m_replacementEditor->toPlainText();
            saveReplacements();
        }
    });
    // The editor grows with its text, so the page scrolls as a whole. A document 200.3 high gives
    // 201 + 28 = 229; one 100 high gives 128, and the lower limit of 180 wins.
    connect(m_replacementEditor->document()->documentLayout(),
            &QAbstractTextDocumentLayout::documentSizeChanged, this, [this](const QSizeF& size) {
                m_replacementEditor->setMinimumHeight(
                    std::max(180, static_cast<int>(std::ceil(size.height())) + 28));
            });
    m_stack->addWidget(m_editorView);
}

// Compares the whole trigger text exactly, case and spaces included. An entry with the trigger ">>
// ->" doesn't count as having ">>", though it lists that variant.
bool SymbolReplacementTab::hasTrigger(const QString& trigger) const
{
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [&](const ReplacementEntry& e) { return e.trigger == trigger; });
}

// The pointer goes into m_entries and is valid only until an entry is added or removed, so callers
// use it at once and keep the id instead. A null id gives null, which is how the editor's handlers
// know that nothing is open.
SymbolReplacementTab::ReplacementEntry* SymbolReplacementTab::find(const QUuid& id)
{
    if (id.isNull())
        return nullptr;
    for (ReplacementEntry& e : m_entries) {
        if (e.id == id)
            return &e;
    }
    return nullptr;
}

QList<QWidget*> SymbolReplacementTab::rowWidgets() const
{
    return widgetsWithProperty(m_rowsLayout, kIdProperty);
}

// Drops the present rows and builds one for each entry that matches the search, in the order of
// m_entries. Row handlers for typing must not call this, as it would replace the very field the
// user is typing in. An entry edited so that it no longer matches therefore stays visible until
// the next rebuild.
void SymbolReplacementTab::rebuildRows()
{
    clearLayout(m_rowsLayout);
    // With an empty table there is nothing to search, so the field's row is hidden.
    m_searchCard->setRowVisible(m_search, !m_entries.empty());
    const QString query = m_search->text().trimmed();
    int shown = 0;
    for (const ReplacementEntry& entry : m_entries) {
        // An entry stays if the trimmed query occurs in either its trigger or its replacement,
        // ignoring case. The full replacement is searched, not the shortened preview. A query of
        // spaces only trims to nothing and shows all entries.
        if (!query.isEmpty() && !entry.trigger.contains(query, Qt::CaseInsensitive) &&
            !entry.replacement.contains(query, Qt::CaseInsensitive))
            continue;
        ++shown;
        // The lambdas below capture this copy and not the entry, because changes to m_entries can
        // move or destroy the entry while the row still exists.
        const QUuid id = entry.id;
        auto* row = new QWidget;
        row->setProperty(kIdProperty, QVariant::fromValue(id));
        row->installEventFilter(this);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 2, 0, 2);
        layout->setSpacing(8);

        auto* trigger = new QLineEdit(entry.trigger);
        trigger->setStyleSheet(textFieldStyleSheet());
        trigger->setAlignment(Qt::AlignLeft);
        // A line edit made with text has its cursor at the end, which would scroll a long trigger
        // to its tail; moving it to 0 shows the beginning.
        trigger->setCursorPosition(0);
        connect(trigger, &QLineEdit::textChanged, this, [this, id](const QString& text) {
            if (ReplacementEntry* e = find(id)) {
                e->trigger = text;
                saveReplacements();
                updateRestoreButton();
            }
        });
        layout->addWidget(trigger, 1);

        auto* arrow = new QLabel(QString(QChar(0x2192)));
        arrow->setFont(rowFont(9, 400));
        arrow->setStyleSheet(QStringLiteral("color: rgb(96,96,96);"));
        layout->addWidget(arrow);

        // The edit is given the full replacement, while the text set on it below is the form made
        // by replacementPreviewText. What the callback receives is stored as the entry's whole
        // replacement.
        auto* preview =
            new ReplacementPreviewEdit(entry.replacement, [this, id](const QString& text) {
                if (ReplacementEntry* e = find(id)) {
                    e->replacement = text;
                    saveReplacements();
                }
            });
        preview->setAlignment(Qt::AlignLeft);
        preview->setText(replacementPreviewText(entry.replacement));
        preview->setCursorPosition(0);
        preview->setStyleSheet(textFieldStyleSheet());
        layout->addWidget(preview, 1);

        // The back arrow turned by 180 degrees serves as the forward arrow that opens the editor.
        QPixmap arrowBack = QIcon(QStringLiteral(":/icons/actions/Arrow-back.svg")).pixmap(16, 16);
        arrowBack = arrowBack.transformed(QTransform().rotate(180), Qt::SmoothTransformation);
        auto* open = new IconButton(QIcon(arrowBack));
        open->setVariant(3);
        setSquareIconSize(open, 20);
        open->setFixedSize(32, 32);
        open->setToolTip(u("Открыть подробный редактор"));
        connect(open, &QPushButton::clicked, this, [this, id] { openEditor(id); });
        layout->addWidget(open);

        auto* remove = new AnimatedIconButton;
        remove->setIconSize(QSize(20, 20));
        remove->setFixedSize(32, 32);
        remove->setStyleSheet(linkButtonStyleSheet());
        remove->setCursor(Qt::PointingHandCursor);
        remove->setToolTip(u("Удалить замену"));
        connect(remove, &QPushButton::clicked, this, [this, id, remove] {
            showDeletePopup(id,
                            remove->mapToGlobal(QPoint(remove->width() / 2, remove->height() + 4)));
        });
        layout->addWidget(remove);
        m_rowsLayout->addWidget(row);
    }
    // Two different empty states. If three entries exist and none matches the query, the text says
    // nothing was found; if the table itself is empty, it says there are no replacements, even
    // when a query is still set.
    if (shown == 0) {
        EmptyState* empty = !query.isEmpty() && !m_entries.empty()
                                ? new EmptyState(QString(QChar(0x2315)), u("Ничего не найдено"),
                                                 u("Очистите поиск, чтобы снова увидеть все "
                                                   "автоподмены"))
                                : new EmptyState(QString(QChar(0x2194)), u("Нет автоподмен"),
                                                 u("Добавьте пары символов для автоматической "
                                                   "замены при вводе"));
        m_rowsLayout->addWidget(empty);
    }
}

// Writes the whole table and then reports the outcome on the list page: an empty text on success,
// the write error otherwise. settingsChanged is emitted in both cases, so a receiver can't take it
// as proof that the write succeeded. The rows are left alone, which lets the typing handlers call
// this for each change.
void SymbolReplacementTab::saveReplacements()
{
    {
        SymbolReplacementStore store;
        fillStore(store);
        store.save();
    }
    QSettings settings;
    showError(m_error, commitSettings(settings) ? QString() : u(kSettingsWriteError));
    Q_EMIT settingsChanged();
}

// Offers the restore button only while at least one default trigger is absent from the table. The
// defaults are loaded into a temporary store that is never saved, and the first missing one
// settles the answer.
void SymbolReplacementTab::updateRestoreButton()
{
    SymbolReplacementStore store;
    store.defaultReplacements();
    bool missing = false;
    for (const SymbolReplacement& builtIn : store.entries()) {
        const QString trigger = QString::fromStdString(builtIn.symbol);
        const bool present = hasTrigger(trigger);
        if (!present) {
            missing = true;
            break;
        }
    }
    m_actionCard->setRowVisible(m_restoreButton, missing);
}

// Shows one entry in the editor page; an unknown or null id leaves the page as it is.
void SymbolReplacementTab::openEditor(const QUuid& id)
{
    const ReplacementEntry* entry = find(id);
    if (!entry)
        return;
    m_editingId = id;
    // Filling the fields would otherwise run their change handlers and save the table just for
    // opening an entry. Only the signals of the two widgets are blocked; those of the document
    // layout still arrive, so the editor's height follows the new text.
    const QSignalBlocker triggerBlocker(m_triggerField);
    const QSignalBlocker editorBlocker(m_replacementEditor);
    m_triggerField->setText(entry->trigger);
    m_replacementEditor->setPlainText(entry->replacement);
    slideToPage(1);
}

// Appends a blank entry and saves it at once, before the user types anything. Its fresh id lets
// the new row's handlers find it, even when several blank entries exist.
void SymbolReplacementTab::onAddReplacement()
{
    m_entries.push_back({QUuid::createUuid(), QString(), QString()});
    saveReplacements();
    rebuildRows();
}

// The id is captured by value because the callback runs later, when the row that asked for the
// deletion may be gone.
void SymbolReplacementTab::showDeletePopup(const QUuid& id, const QPoint& anchor)
{
    ConfirmationPopup::showAt(this, anchor, u("Удалить замену"),
                              [this, id] { removeReplacement(id); });
}

// The id is taken by value: a reference to an id inside m_entries would change under the
// comparison as remove_if moves entries. An id that matches nothing removes nothing, but the table
// is still saved.
void SymbolReplacementTab::removeReplacement(QUuid id)
{
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [&](const ReplacementEntry& e) { return e.id == id; }),
                    m_entries.end());
    saveReplacements();
    updateRestoreButton();
    // Deleting the open entry also leaves the editor. The id is cleared first, so the fields no
    // longer point at an entry, and the rows are rebuilt before the list slides in. A deletion
    // from the list takes the other branch, as no entry is open there.
    if (id == m_editingId) {
        m_editingId = QUuid();
        rebuildRows();
        slideToPage(0);
    } else {
        rebuildRows();
    }
}

// Adds only the defaults whose exact trigger is absent and leaves existing entries untouched. If a
// default ">>" was edited to ">> ->", the edited entry stays and ">>" is appended beside it.
// Nothing is saved when no default was missing.
void SymbolReplacementTab::onRestoreDefaults()
{
    SymbolReplacementStore defaults;
    defaults.defaultReplacements();
    bool added = false;
    for (const SymbolReplacement& builtIn : defaults.entries()) {
        const QString trigger = QString::fromStdString(builtIn.symbol);
        const bool present = hasTrigger(trigger);
        if (present)
            continue;
        ReplacementEntry entry = entryFromStore(builtIn);
        // An edited built-in entry may still carry the fixed id; a second entry with the same
        // id would make one delete remove both.
        if (find(entry.id))
            entry.id = QUuid::createUuid();
        m_entries.push_back(entry);
        added = true;
    }
    if (added) {
        saveReplacements();
        rebuildRows();
    }
    updateRestoreButton();
}

// Asks for a path and writes the exported table there on a task runner.
void SymbolReplacementTab::onSaveBackup()
{
    // The export is made before the dialog opens, so the task gets a finished byte array by value
    // and never reads m_entries from another thread.
    SymbolReplacementStore store;
    fillStore(store);
    const QByteArray bytes = QByteArray::fromStdString(store.exportBackup());
    const QString path = QFileDialog::getSaveFileName(
        this, u("Сохранить бэкап автоподмен"),
        QDir::home().filePath(QStringLiteral("Tolvin-autoreplacement-backup.json")),
        QStringLiteral("JSON (*.json)"));
    if (path.isEmpty())
        return;
    // The page may be destroyed while the task runs. The pointer is only carried through the task
    // and is tested in the queued callback, just before use.
    QPointer<SymbolReplacementTab> self(this);
    defaultTaskRunner()->post("SymbolReplacementTab", "saveBackup", [self, path, bytes] {
        QString error;
        // QSaveFile writes to a temporary file and puts it in place only on commit. A short write
        // cancels it, so an existing backup at that path survives a failure.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            error = file.errorString();
        } else if (file.write(bytes) != bytes.size()) {
            error = file.errorString();
            file.cancelWriting();
        } else if (!file.commit()) {
            error = file.errorString();
        }
        // The application object is the context, so the callback runs in its thread, where a
        // message box may be shown, and is delivered even if the page is gone. A successful save
        // gives no message.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, error] {
                if (self && !error.isEmpty())
                    QMessageBox::warning(self, u("Не удалось сохранить бэкап"), error,
                                         QMessageBox::Ok);
            },
            Qt::QueuedConnection);
    });
}

// Reads the chosen file on a task runner; the bytes are parsed later, by applyBackup in the
// application's thread.
void SymbolReplacementTab::onLoadBackup()
{
    const QString path = QFileDialog::getOpenFileName(
        this, u("Загрузить бэкап автоподмен"), QDir::homePath(), QStringLiteral("JSON (*.json)"));
    if (path.isEmpty())
        return;
    QPointer<SymbolReplacementTab> self(this);
    defaultTaskRunner()->post("SymbolReplacementTab", "loadBackup", [self, path] {
        QString error;
        QByteArray bytes;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            error = file.errorString();
        } else {
            bytes = file.readAll();
            // readAll can't signal failure by its return value, as an empty result may also be an
            // empty file. The file's error state tells them apart, and an empty file goes on to
            // applyBackup like any other content.
            if (file.error() != QFileDevice::NoError)
                error = file.errorString();
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, error, bytes] {
                if (!self)
                    return;
                if (!error.isEmpty())
                    QMessageBox::warning(self, u("Не удалось загрузить бэкап"), error,
                                         QMessageBox::Ok);
                else
                    self->applyBackup(bytes);
            },
            Qt::QueuedConnection);
    });
}

// Imports into a temporary store filled with the current entries, so m_entries stays as it was
// when the backup is rejected. Each of the two rejections shows a message and returns before
// anything is saved or redrawn.
void SymbolReplacementTab::applyBackup(const QByteArray& bytes)
{
    SymbolReplacementStore store;
    fillStore(store);
    const SymbolBackupImportResult result = store.importBackup(bytes.toStdString());
    if (result.status == SymbolBackupImportStatus::InvalidBackup) {
        QMessageBox::warning(this, u("Не удалось обработать бэкап"),
                             u("Файл не является корректным бэкапом автоподмен Tolvin."),
                             QMessageBox::Ok);
        return;
    }
    if (result.status == SymbolBackupImportStatus::UnsupportedVersion) {
        QMessageBox::warning(
            this, u("Не удалось обработать бэкап"),
            u("Версия бэкапа (%1) не поддерживается этой версией Tolvin.").arg(result.version),
            QMessageBox::Ok);
        return;
    }
    // If entries were added, the store's result replaces the list as a whole and is saved. With
    // added at 0 there is no write, but the search is still cleared and the list redrawn.
    if (result.added > 0) {
        m_entries.clear();
        for (const SymbolReplacement& entry : store.entries())
            m_entries.push_back(entryFromStore(entry));
        saveReplacements();
    }
    // A query left in place could hide the imported rows. Clearing a field that is already empty
    // emits no textChanged, hence the explicit rebuild after it.
    m_search->clear();
    rebuildRows();
    updateRestoreButton();
}

// Takes no text, because rebuildRows reads the query from the search field itself.
void SymbolReplacementTab::onSearchTextChanged()
{
    rebuildRows();
}

void SymbolReplacementTab::slideToPage(int index)
{
    slideStackTo(m_stack, index);
}

// Opens the editor on a double click that reaches the row widget, for example on the gaps between
// its controls; a text field handles its own double clicks. Objects without the id property give a
// null id and keep their normal handling. openEditor doesn't rebuild the rows, so the watched row
// still exists when this returns.
bool SymbolReplacementTab::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonDblClick) {
        const QUuid id = watched->property(kIdProperty).toUuid();
        if (!id.isNull()) {
            openEditor(id);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tolvin::ui
