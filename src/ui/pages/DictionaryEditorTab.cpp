/*
 * Builds the settings page for the user's word list and keeps that list in step with the
 * dictionary file. An edit to m_model reaches onContentChanged, which sets m_dirty and restarts a
 * single-shot timer; save then writes the file, reloads the dictionary and tells the sync service.
 * Hiding the page, quitting and destruction flush pending edits without waiting. Changes from the
 * dictionary are queued to the page, which rereads the file when it is clean and merges new words
 * when it is not. m_loading marks the page's own changes to the model, so they are not taken for
 * edits.
 */
#include "ui/pages/DictionaryEditorTab.h"

#include "cloud/DictionarySyncService.h"
#include "dictionary/DictionaryManager.h"
#include "dictionary/DictionaryWords.h"
#include "dictionary/UserDictionaryFile.h"
#include "ui/FluentCard.h"
#include "ui/FluentStyle.h"
#include "ui/HotkeyInputWidget.h"
#include "ui/SettingRow.h"
#include "ui/pages/PageSupport.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QSignalBlocker>
#include <QSortFilterProxyModel>
#include <QStringListModel>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>

namespace tolvin::ui {

namespace {

QString u(const char* text)
{
    return QString::fromUtf8(text);
}

QStringList toQt(const std::vector<std::string>& words)
{
    QStringList list;
    list.reserve(static_cast<qsizetype>(words.size()));
    for (const std::string& word : words)
        list.push_back(QString::fromStdString(word));
    return list;
}

// Gives the words as they are written to the file: trimmed, with blank rows left out. A row edited
// to nothing is therefore dropped on saving. Duplicates are not removed here.
std::vector<std::string> cleaned(const QStringList& lines)
{
    std::vector<std::string> words;
    words.reserve(static_cast<std::size_t>(lines.size()));
    for (const QString& line : lines) {
        const QString word = line.trimmed();
        if (!word.isEmpty())
            words.push_back(word.toStdString());
    }
    return words;
}

QString greyLabelStyle()
{
    return QStringLiteral("color: rgb(96,96,96);");
}

// The word list: a white rounded field whose rows keep off its border, a light selection.
const char* const kListStyleSheet =
    "QListView {  background-color: white;  color: rgb(26,26,26);  border: 1px solid "
    "rgba(0,0,0,0.09);  border-radius: 6px;  padding: 4px;  outline: none;}"
    "QListView:focus {  border-bottom: 2px solid rgb(0,103,192);}"
    "QListView::item {  padding: 4px 8px;  border-radius: 4px;}"
    "QListView::item:hover {  background: rgba(0,0,0,0.04);}"
    "QListView::item:selected {  background: rgba(0,103,192,0.12);  color: rgb(26,26,26);}"
    "QListView QLineEdit {  border: 1px solid rgba(0,103,192,0.6);  border-radius: 3px;  "
    "padding: 0px 6px;  background: white;}";

// «a», «b», «c»: the words as Russian text quotes them.
QString quoted(const QStringList& words)
{
    QStringList parts;
    for (const QString& word : words)
        parts << QStringLiteral("«%1»").arg(word);
    return parts.join(QStringLiteral(", "));
}

} // namespace

// Lets the dictionary's listeners, which cannot be removed and may run on any thread, reach the
// page only while it exists.
struct DictionaryEditorTab::ListenerGuard
{
    // Held both while a listener checks the pointer and posts its call and while the destructor
    // clears it, so the page cannot go away between the check and the post.
    std::mutex mutex;
    // Null until the constructor sets it and again once the destructor has run.
    DictionaryEditorTab* page = nullptr;
};

// The widgets and the model come first, then the timer that onContentChanged starts, so setupUi
// must not change the model's rows. The list is loaded after the listener is registered: a change
// that arrives during loading is queued and handled afterwards, not missed.
DictionaryEditorTab::DictionaryEditorTab(DictionaryManager& dictionary, DictionarySyncService* sync,
                                         HotkeyManager& hotkeys, QWidget* parent)
    : QWidget(parent), m_dictionary(dictionary), m_sync(sync), m_hotkeys(hotkeys),
      m_guard(std::make_shared<ListenerGuard>())
{
    setupUi();
    m_saveTimer = new QTimer(this);
    m_saveTimer->setSingleShot(true);
    m_saveTimer->setInterval(kSaveDelayMs);
    connect(m_saveTimer, &QTimer::timeout, this, &DictionaryEditorTab::debouncedSave);

    m_guard->page = this;
    // The lambda owns a share of the guard and does not capture the page, so the guard stays valid
    // for as long as the dictionary keeps the listener. The queued call moves the work to the
    // page's thread.
    m_dictionary.addChangeListener([guard = m_guard] {
        const std::lock_guard lock(guard->mutex);
        if (guard->page) {
            QMetaObject::invokeMethod(guard->page, &DictionaryEditorTab::onDictionaryChanged,
                                      Qt::QueuedConnection);
        }
    });
    // Quitting need not hide the page first, so edits still waiting for the timer are written
    // here.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &DictionaryEditorTab::flush);

    loadContent();
    loadSettings();
}

// The flush comes first, while the widgets are alive, and before the lock: saving reloads the
// dictionary, and a listener called from there on this thread would wait for the same
// non-recursive mutex forever.
DictionaryEditorTab::~DictionaryEditorTab()
{
    flush();
    const std::lock_guard lock(m_guard->mutex);
    m_guard->page = nullptr;
}

void DictionaryEditorTab::setupUi()
{
    QVBoxLayout* content = makeScrollPage(this);
    content->setSizeConstraint(QLayout::SetMinAndMaxSize);

    content->addWidget(
        makeSectionHeader(u("Обучение и добавление"),
                          u("Настройки умного пополнения словаря и быстрого добавления слов.")));
    auto* learningCard = new FluentCard;
    m_smartLearningRow = SettingRow::createWithToggle(
        u("Умное обучение"),
        u("Автоматически предлагать добавить слово в словарь при частой отмене автоподмены"), true);
    m_hotkeyRow = SettingRow::createWithHotkey(u("Хоткей добавления"),
                                               u("Быстрое добавление выделенного слова в словарь"),
                                               QString(), m_hotkeys);
    learningCard->addRow(m_smartLearningRow);
    learningCard->addRow(m_hotkeyRow);
    connect(m_smartLearningRow, &SettingRow::toggled, this, &DictionaryEditorTab::onSettingsEdited);
    connect(m_hotkeyRow, &SettingRow::hotkeyChanged, this, &DictionaryEditorTab::onSettingsEdited);
    content->addWidget(learningCard);

    content->addWidget(makeSectionHeader(
        u("Пользовательский словарь"),
        u("Русские и английские слова, которые автоподмена и исправление опечаток считают "
          "верными. Введите слово или вставьте список: каждое слово с новой строки, через "
          "пробел или запятую.")));

    auto* listCard = new FluentCard;
    auto* listBox = new QWidget;
    auto* listLayout = new QVBoxLayout(listBox);
    listLayout->setContentsMargins(0, 0, 0, 6);
    listLayout->setSpacing(10);

    auto* statusLine = new QHBoxLayout;
    statusLine->setContentsMargins(0, 0, 0, 0);
    m_formatLabel = new QLabel(u("Двойной щелчок — изменить слово, Delete — удалить"));
    m_formatLabel->setFont(descriptionFont());
    m_formatLabel->setStyleSheet(greyLabelStyle());
    statusLine->addWidget(m_formatLabel);
    statusLine->addStretch();
    m_statusDot = new QLabel;
    m_statusDot->setFixedSize(8, 8);
    statusLine->addWidget(m_statusDot);
    m_statusLabel = new QLabel;
    m_statusLabel->setFont(descriptionFont());
    statusLine->addWidget(m_statusLabel);
    listLayout->addLayout(statusLine);

    m_error = makeErrorLine();
    listLayout->addWidget(m_error);

    m_search = new QLineEdit;
    m_search->setPlaceholderText(u("Поиск"));
    m_search->setClearButtonEnabled(true);
    m_search->setStyleSheet(textFieldStyleSheet());
    connect(m_search, &QLineEdit::textChanged, this, &DictionaryEditorTab::setFilterText);
    listLayout->addWidget(m_search);

    auto* addLine = new QHBoxLayout;
    addLine->setContentsMargins(0, 0, 0, 0);
    m_addField = new QLineEdit;
    m_addField->setPlaceholderText(u("Слово или список слов"));
    m_addField->setStyleSheet(textFieldStyleSheet());
    m_addButton = new QPushButton(u("Добавить"));
    m_addButton->setStyleSheet(primaryButtonStyleSheet());
    m_removeButton = new QPushButton(u("Удалить"));
    m_removeButton->setStyleSheet(secondaryButtonStyleSheet());
    // Starts disabled because nothing is selected yet; updateRemove below takes over from there.
    m_removeButton->setEnabled(false);
    addLine->addWidget(m_addField, 1);
    addLine->addWidget(m_addButton);
    addLine->addWidget(m_removeButton);
    listLayout->addLayout(addLine);
    m_addNotice = makeErrorLine();
    m_addNotice->setObjectName(QStringLiteral("addNotice"));
    listLayout->addWidget(m_addNotice);
    // The field is cleared even when words were refused, since the notice under it quotes them.
    const auto addFromField = [this] {
        addWord(m_addField->text());
        m_addField->clear();
    };
    connect(m_addButton, &QPushButton::clicked, this, addFromField);
    connect(m_addField, &QLineEdit::returnPressed, this, addFromField);
    // A pasted list keeps its line breaks in the field: its words are added at once.
    connect(m_addField, &QLineEdit::textChanged, this, [this, addFromField](const QString& text) {
        // Clearing the field triggers this handler again, but the empty text holds no line break,
        // so it ends there.
        if (text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')))
            addFromField();
    });
    connect(m_removeButton, &QPushButton::clicked, this, &DictionaryEditorTab::removeSelected);

    // The view works on the filter, and the filter on the model. Row numbers from the view are
    // filter rows and must go through mapToSource before they are used on m_model; saving and
    // counting read m_model, so words hidden by the search are kept.
    m_model = new QStringListModel(this);
    m_filter = new QSortFilterProxyModel(this);
    m_filter->setSourceModel(m_model);
    m_filter->setFilterCaseSensitivity(Qt::CaseInsensitive);
    m_view = new QListView;
    m_view->setModel(m_filter);
    // Lets the view measure one row and use its size for the rest, which matters for long lists.
    m_view->setUniformItemSizes(true);
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    m_view->setMinimumHeight(300);
    m_view->setFont(inputFont());
    m_view->setStyleSheet(QString::fromLatin1(kListStyleSheet));
    // Brings the view's key presses to eventFilter, which handles Delete.
    m_view->installEventFilter(this);
    listLayout->addWidget(m_view);
    // The button follows the selection. A model reset clears the selection without
    // selectionChanged, so the reset and the removal of rows are connected as well.
    const auto updateRemove = [this] {
        m_removeButton->setEnabled(m_view->selectionModel() &&
                                   m_view->selectionModel()->hasSelection());
    };
    // The selection model exists once setModel has been called, and another setModel would replace
    // it and lose this connection.
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this, updateRemove);
    connect(m_filter, &QAbstractItemModel::modelReset, this, updateRemove);
    connect(m_filter, &QAbstractItemModel::rowsRemoved, this, updateRemove);
    // These three signals cover typing into a row, adding and removing. A reset is not connected:
    // the list is replaced as a whole in loadContent, which sets the count and the status itself.
    connect(m_model, &QAbstractItemModel::dataChanged, this,
            &DictionaryEditorTab::onContentChanged);
    connect(m_model, &QAbstractItemModel::rowsInserted, this,
            &DictionaryEditorTab::onContentChanged);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this,
            &DictionaryEditorTab::onContentChanged);

    listCard->addRow(listBox);
    content->addWidget(listCard);

    auto* countCard = new FluentCard;
    auto* countRow = new QWidget;
    auto* countLayout = new QHBoxLayout(countRow);
    countLayout->setContentsMargins(0, 0, 0, 0);
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    auto* countTitle = new QLabel(u("Всего слов"));
    countTitle->setFont(rowTitleFont());
    auto* countDescription = new QLabel(u("Количество слов в пользовательском словаре"));
    countDescription->setFont(descriptionFont());
    countDescription->setStyleSheet(greyLabelStyle());
    texts->addWidget(countTitle);
    texts->addWidget(countDescription);
    countLayout->addLayout(texts, 1);
    m_countLabel = new QLabel(QStringLiteral("0"));
    m_countLabel->setFont(titleFont());
    m_countLabel->setStyleSheet(QStringLiteral("color: rgb(0,103,192);"));
    countLayout->addWidget(m_countLabel);
    countCard->addRow(countRow);
    content->addWidget(countCard);
    content->addStretch(1);
    updateSaveStatus();
}

// A wait that is already running starts again with the new interval.
void DictionaryEditorTab::setSaveDelay(int ms)
{
    m_saveTimer->setInterval(ms);
}

// The list as it stands on the page, with edits that are not saved yet and rows that may be blank
// or untrimmed.
QStringList DictionaryEditorTab::words() const
{
    return m_model->stringList();
}

void DictionaryEditorTab::setFilterText(const QString& text)
{
    // A fixed string is matched literally, so characters such as a dot or a bracket have no
    // special meaning. An empty text shows the whole list.
    m_filter->setFilterFixedString(text.trimmed());
}

void DictionaryEditorTab::addWord(const QString& word)
{
    addWords(word);
}

// Splits the text, sorts the parts into accepted, refused and already known, reports the last two
// in one notice and appends the accepted ones. Returns how many were appended. Text made up of
// separators alone returns 0 and leaves the earlier notice standing.
int DictionaryEditorTab::addWords(const QString& text)
{
    // A list may come one word a line (pasted from a file or a table), or with spaces, tabs,
    // commas or semicolons between the words; a dictionary word holds none of them.
    static const QRegularExpression separators(QStringLiteral("[\\s,;]+"));
    const QStringList candidates = text.split(separators, Qt::SkipEmptyParts);
    if (candidates.isEmpty())
        return 0;
    // Comparison uses the normalised form on both sides, while the list keeps each word as it was
    // typed. The set also grows with each accepted word, which catches repeats inside the same
    // text.
    QSet<QString> present;
    for (const QString& existing : m_model->stringList())
        present.insert(QString::fromStdString(normalizeDictionaryWord(existing.toStdString())));
    QStringList accepted;
    QStringList refused;
    QStringList known;
    for (const QString& candidate : candidates) {
        const std::string utf8 = candidate.toStdString();
        if (!isAcceptableDictionaryWord(utf8)) {
            refused << candidate;
            continue;
        }
        const QString key = QString::fromStdString(normalizeDictionaryWord(utf8));
        if (present.contains(key)) {
            // A repeat of a word accepted a moment ago is passed over in silence. With "red,
            // blue;red" and neither word in the list, red and blue are accepted and the second red
            // is not reported as known.
            if (!accepted.contains(candidate))
                known << candidate;
            continue;
        }
        present.insert(key);
        accepted << candidate;
    }
    QStringList problems;
    if (!refused.isEmpty())
        problems << u("Не добавлено: %1 — слово может состоять только из букв, дефиса и "
                      "апострофа, не длиннее %2 знаков.")
                        .arg(quoted(refused))
                        .arg(kMaxDictionaryWordLength);
    if (!known.isEmpty())
        problems << u("Уже в словаре: %1.").arg(quoted(known));
    // Called with an empty text when there were no problems, so the notice of an earlier attempt
    // is replaced.
    showError(m_addNotice, problems.join(QLatin1Char(' ')));
    if (accepted.isEmpty())
        return 0;

    // The rows are inserted blank at the end and then filled. Three words cause one insertion and
    // three data changes, so onContentChanged runs four times, but each run just restarts the
    // timer and one save follows.
    const int row = m_model->rowCount();
    m_model->insertRows(row, static_cast<int>(accepted.size()));
    for (qsizetype i = 0; i < accepted.size(); ++i)
        m_model->setData(m_model->index(row + static_cast<int>(i)), accepted[i]);
    const QModelIndex last =
        m_filter->mapFromSource(m_model->index(row + static_cast<int>(accepted.size()) - 1));
    // The index is invalid when the current search hides the new word; the view then stays where
    // it is.
    if (last.isValid()) {
        m_view->setCurrentIndex(last);
        m_view->scrollTo(last);
    }
    return static_cast<int>(accepted.size());
}

// Collects source row numbers before removing anything, because removal shifts rows and
// invalidates the view's indexes. With no selection nothing happens.
void DictionaryEditorTab::removeSelected()
{
    QList<int> rows;
    for (const QModelIndex& index : m_view->selectionModel()->selectedIndexes())
        rows.push_back(m_filter->mapToSource(index).row());
    // From the highest row down, so a removal does not shift the rows still to be removed.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    // Relies on the sorted order. A repeated row would break up a run of neighbours and be removed
    // twice, taking another word with it.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // Neighbouring rows go in one call, so deleting a block of thousands stays quick.
    for (qsizetype i = 0; i < rows.size();) {
        // Extends j while the next row is exactly one lower, so rows[j] is the lowest of the
        // block. Rows 7, 5, 4, 3 become removeRows(7, 1) and then removeRows(3, 3).
        qsizetype j = i;
        while (j + 1 < rows.size() && rows[j + 1] == rows[j] - 1)
            ++j;
        m_model->removeRows(rows[j], static_cast<int>(j - i + 1));
        i = j + 1;
    }
}

bool DictionaryEditorTab::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_view && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        removeSelected();
        // Reports the key as handled, so the view does not process it too.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Reads the file into the list and marks the page clean. Pending edits are dropped, so a caller
// checks m_dirty or flushes first. A timer still running does no harm, since save returns when
// nothing is dirty.
void DictionaryEditorTab::loadContent()
{
    m_loading = true;
    const std::filesystem::path path = m_dictionary.userDictionaryPath();
    QStringList list;
    if (!path.empty())
        list = toQt(UserDictionaryFile(path).readWordList());
    // An unchanged list is not set again: that would reset the model and with it the selection and
    // the editor of a row being changed. This is the usual case when the page hears of its own
    // save.
    if (list != m_model->stringList()) {
        // Position and current row are kept by number, not by word, and limited to what is left.
        // If row 9 was current and five rows remain, row 4 becomes current.
        const int scroll = m_view->verticalScrollBar()->value();
        const int current = m_view->currentIndex().row();
        m_model->setStringList(list);
        if (current >= 0 && m_filter->rowCount() > 0)
            m_view->setCurrentIndex(
                m_filter->index(std::min(current, m_filter->rowCount() - 1), 0));
        m_view->verticalScrollBar()->setValue(
            std::min(scroll, m_view->verticalScrollBar()->maximum()));
    }
    // Remembers what the file held at this moment; onDictionaryChanged uses it to tell newly
    // arrived words from those the user deleted.
    m_baseline = QSet<QString>(list.begin(), list.end());
    m_countLabel->setText(QString::number(list.size()));
    m_dirty = false;
    m_loading = false;
    updateSaveStatus();
}

void DictionaryEditorTab::onContentChanged()
{
    // The page is changing the model itself, so there is nothing to save.
    if (m_loading)
        return;
    m_dirty = true;
    updateSaveStatus();
    updateCount();
    // Starting a running timer begins its wait again, so a series of quick edits ends in one save
    // after the last of them.
    m_saveTimer->start();
}

void DictionaryEditorTab::debouncedSave()
{
    save();
}

// Saves at once what the timer would have saved later. The timer is stopped so that it does not
// fire for edits already written.
void DictionaryEditorTab::flush()
{
    if (!m_dirty)
        return;
    m_saveTimer->stop();
    save();
}

// Writes the list, then lets the dictionary reread it, then informs the sync service and the
// page's listeners. The order matters: reloading or syncing before the write would work with the
// old words.
void DictionaryEditorTab::save()
{
    if (!m_dirty)
        return;
    const std::vector<std::string> list = cleaned(m_model->stringList());
    const std::filesystem::path path = m_dictionary.userDictionaryPath();
    if (!path.empty()) {
        const UserDictionaryFile::WriteStatus status = UserDictionaryFile(path).replaceWords(list);
        if (status == UserDictionaryFile::WriteStatus::Failed ||
            status == UserDictionaryFile::WriteStatus::TooManyEntries) {
            // The edits stay in the list and stay pending; the next edit or hide tries again.
            showError(m_error, status == UserDictionaryFile::WriteStatus::TooManyEntries
                                   ? u("Словарь не сохранён: в нём может быть не больше %1 слов.")
                                         .arg(UserDictionaryFile::kMaxEntries)
                                   : u("Не удалось сохранить словарь. Изменения не записаны на "
                                       "диск."));
            updateSaveStatus();
            // Leaves before the reload and the sync, which must not act on a list that was not
            // written. m_dirty stays set, which is what makes a later flush try again.
            return;
        }
    }
    showError(m_error, QString());
    // Cleared before the reload, so a change notice caused by it finds the page clean and compares
    // the file with the list, not merging as it would with edits pending.
    m_dirty = false;
    m_dictionary.reload();
    // The page also works without a sync service.
    if (m_sync)
        m_sync->notifyChanged();
    updateSaveStatus();
    m_countLabel->setText(QString::number(list.size()));
    Q_EMIT settingsChanged();
}

void DictionaryEditorTab::updateSaveStatus()
{
    if (m_dirty) {
        m_statusDot->setStyleSheet(
            QStringLiteral("QLabel { background-color: rgb(157,93,0); border-radius: 4px; }"));
        m_statusLabel->setText(u("Изменения"));
        m_statusLabel->setStyleSheet(QStringLiteral("color: rgb(157,93,0);"));
    } else {
        m_statusDot->setStyleSheet(
            QStringLiteral("QLabel { background-color: rgb(15,123,15); border-radius: 4px; }"));
        m_statusLabel->setText(u("Сохранено"));
        m_statusLabel->setStyleSheet(greyLabelStyle());
    }
}

// Blank rows are left out, as they are on saving, so the number shown matches what will be
// written. Rows just inserted count once they have been filled.
void DictionaryEditorTab::updateCount()
{
    const QStringList& list = m_model->stringList();
    const auto count = std::count_if(list.begin(), list.end(),
                                     [](const QString& w) { return !w.trimmed().isEmpty(); });
    m_countLabel->setText(QString::number(count));
}

void DictionaryEditorTab::onDictionaryChanged()
{
    if (!m_dirty) {
        loadContent();
        return;
    }
    // Edits are pending: add only the words that arrived since the list was loaded, so a word
    // the user deleted and has not saved yet stays deleted.
    const std::vector<std::string> current = m_dictionary.userWords();
    QSet<QString> present;
    // Trimmed, because a row edited by hand may carry spaces that the dictionary's words do not
    // have.
    for (const QString& line : m_model->stringList())
        present.insert(line.trimmed());
    QStringList added;
    QSet<QString> baseline;
    // Say the baseline is a and b, the user has deleted b without saving, and the dictionary now
    // holds a, b and c. b is skipped because the baseline has it, and c alone is added.
    for (const std::string& word : current) {
        const QString text = QString::fromStdString(word);
        baseline.insert(text);
        if (!m_baseline.contains(text) && !present.contains(text))
            added.push_back(text);
    }
    // Moved forward even when nothing is added. Otherwise a word merged now and then deleted by
    // the user would look new at the next change and come back.
    m_baseline = baseline;
    if (added.isEmpty())
        return;
    // The merged rows are not the user's edits, so they must not restart the save timer. The page
    // is dirty already, and the coming save writes them along with the rest.
    m_loading = true;
    const int row = m_model->rowCount();
    m_model->insertRows(row, static_cast<int>(added.size()));
    for (qsizetype i = 0; i < added.size(); ++i)
        m_model->setData(m_model->index(row + static_cast<int>(i)), added[i]);
    m_loading = false;
    updateCount();
}

// Leaving the page writes pending edits at once, so other parts of the program do not wait for the
// timer.
void DictionaryEditorTab::hideEvent(QHideEvent* event)
{
    flush();
    QWidget::hideEvent(event);
}

void DictionaryEditorTab::onSettingsEdited()
{
    saveSettings();
    Q_EMIT settingsChanged();
}

// Writes both settings whichever one was edited, then shows whether storing them succeeded in the
// same error line that save uses.
void DictionaryEditorTab::saveSettings()
{
    QSettings settings;
    settings.setValue(QStringLiteral("smartLearningEnabled"), isOn(m_smartLearningRow));
    settings.setValue(QStringLiteral("addWordHotkey"), hotkeyOf(m_hotkeyRow)->hotkey());
    showError(m_error, commitSettings(settings) ? QString() : u(kSettingsWriteError));
}

// Rereads the settings rows and leaves the word list alone; reloadContent is the counterpart for
// the list.
void DictionaryEditorTab::reload()
{
    loadSettings();
}

void DictionaryEditorTab::reloadContent()
{
    // Must come first, because loadContent replaces the list with what the file holds.
    flush();
    loadContent();
}

// Filling the rows must not look like an edit. Without the blockers the signals would reach
// onSettingsEdited, which would store the values just read and announce a change. The hotkey field
// inside its row sends signals of its own and is blocked separately; the blockers end with this
// method.
void DictionaryEditorTab::loadSettings()
{
    QSettings settings;
    const QSignalBlocker rowBlocker(m_smartLearningRow);
    const QSignalBlocker hotkeyRowBlocker(m_hotkeyRow);
    const QSignalBlocker fieldBlocker(hotkeyOf(m_hotkeyRow));
    setOnQuietly(m_smartLearningRow,
                 settings.value(QStringLiteral("smartLearningEnabled"), true).toBool());
    hotkeyOf(m_hotkeyRow)
        ->setHotkey(
            settings.value(QStringLiteral("addWordHotkey"), QStringLiteral("Ctrl+D")).toString());
}

} // namespace tolvin::ui
