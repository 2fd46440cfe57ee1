/*
 * Shows the prompts as a list and edits one at a time in a second page of the same stack. The page
 * works on m_prompts, its own copy of what the PromptManager holds: loadPrompts fills it, the
 * editor changes it on save or delete, and savePrompts brings the manager in line with it. Rows
 * know their prompt by its index in m_prompts, so each change to the vector is followed by
 * rebuildList. m_editingIndex ties the editor to an entry between opening and saving, with -1 for
 * a prompt not yet in the list.
 */
#include "ui/pages/PromptLibraryTab.h"

#include "cloud/PromptManager.h"
#include "ui/FluentCard.h"
#include "ui/FluentComboBox.h"
#include "ui/FluentStyle.h"
#include "ui/HotkeyInputWidget.h"
#include "ui/SettingRow.h"
#include "ui/pages/PageSupport.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QStackedWidget>
#include <QTextEdit>
#include <QVBoxLayout>

namespace tolvin::ui {

namespace {

// The literals hold Cyrillic text in UTF-8; reading them as Latin-1 would garble them.
QString u(const char* text)
{
    return QString::fromUtf8(text);
}

struct ModelChoice
{
    const char* id;
    const char* name;
};
// The order here is the order of the items in m_modelBox, so a combo box index is also an index
// into this table. openEditor and onSavePrompt use the literal count 3, which has to change
// together with the table.
const ModelChoice kModels[] = {
    {"gpt-5.1", "GPT-5.1"}, {"gpt-5-mini", "GPT-5 Mini"}, {"gpt-5-nano", "GPT-5 Nano"}};
// Index 1, "gpt-5-mini": preset for a new prompt and used when a stored model id is not in the
// table.
constexpr int kDefaultModel = 1;
// Marks a widget as a list row and holds its index in m_prompts. Dividers lack it, which is how
// rowWidgets and eventFilter tell the two apart.
const char* const kIndexProperty = "promptIndex";

// Brings stored hotkeys to one spelling: "Control+Shift+P" becomes "Ctrl+Shift+P", and text that
// already says "Ctrl" passes unchanged.
QString normaliseHotkey(QString text)
{
    text.replace(QStringLiteral("Control+"), QStringLiteral("Ctrl+"));
    text.replace(QStringLiteral("Control"), QStringLiteral("Ctrl"));
    return text;
}

// The form in which ids are written to the manager and compared with stored ones. The comparison
// is textual, so a stored id with braces or capital letters does not match and savePrompts
// replaces it with this form.
QString idText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces);
}

QWidget* divider()
{
    auto* line = new QWidget;
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background-color: rgba(0,0,0,0.06);"));
    return line;
}

// A small rounded label for a hotkey; an empty `icon` gives text alone. The style is bound to the
// object name, because a bare QWidget rule would also put the border around the labels inside.
QWidget* badge(const QString& text, const QString& icon)
{
    auto* widget = new QWidget;
    widget->setObjectName(QStringLiteral("badge"));
    widget->setStyleSheet(QStringLiteral("QWidget#badge {  background: rgba(0,0,0,0.04);  border: "
                                         "1px solid rgba(0,0,0,0.08);  border-radius: 4px;}"));
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(6, 2, 8, 2);
    layout->setSpacing(4);
    if (!icon.isEmpty()) {
        auto* iconLabel = new QLabel;
        iconLabel->setFixedSize(12, 12);
        iconLabel->setPixmap(QIcon(icon).pixmap(12, 12));
        layout->addWidget(iconLabel);
    }
    auto* label = new QLabel(text);
    QFont font = smallFont();
    font.setWeight(QFont::Medium);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: rgb(120,120,120);"));
    layout->addWidget(label);
    return widget;
}

} // namespace

// The order matters: the list page is added first and so gets stack index 0, the editor index 1,
// and slideStackTo relies on these numbers. Both pages must exist before rebuildList fills the
// list layout, and loadPrompts must run before the two calls that read m_prompts.
PromptLibraryTab::PromptLibraryTab(PromptManager& prompts, HotkeyManager& hotkeys, QWidget* parent)
    : QWidget(parent), m_manager(prompts), m_hotkeys(hotkeys)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    m_stack->setFrameShape(QFrame::NoFrame);
    outer->addWidget(m_stack);
    setupListPage();
    setupEditorPage();
    m_stack->setCurrentIndex(0);
    loadPrompts();
    rebuildList();
    updateRestoreButton();
}

// Collapses line breaks and runs of spaces, so the preview is one flowing text. Up to 135
// characters stay whole; at 136 the first 134 are kept, trimmed, and an ellipsis is added, which
// never gives more than 135.
QString PromptLibraryTab::previewText(const QString& content)
{
    const QString simple = content.simplified();
    if (simple.isEmpty())
        return u("Пустой промпт");
    if (simple.size() > 135)
        return simple.left(134).trimmed() + QChar(0x2026);
    return simple;
}

void PromptLibraryTab::setupListPage()
{
    m_listView = new QWidget;
    QVBoxLayout* content = makeScrollPage(m_listView);
    content->addWidget(makeSectionHeader(
        u("Доступные промпты"), u("Создавайте и управляйте промптами для AI обработки текста. "
                                  "Каждый промпт может иметь свою горячую клавишу.")));
    m_error = makeErrorLine();
    content->addWidget(m_error);

    auto* listCard = new FluentCard;
    m_listContainer = new QWidget;
    m_listContainer->setMinimumHeight(200);
    m_listLayout = new QVBoxLayout(m_listContainer);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(0);
    // eventFilter renews the rounded mask whenever the container is resized.
    m_listContainer->installEventFilter(this);
    listCard->cardLayout()->addWidget(m_listContainer);
    content->addWidget(listCard);

    m_buttonCard = new FluentCard;
    auto* add = new QPushButton(u("+ Добавить новый промпт"));
    m_restoreButton = new QPushButton(u("Восстановить стандартные промпты"));
    for (QPushButton* b : {add, m_restoreButton}) {
        b->setCursor(Qt::PointingHandCursor);
        b->setStyleSheet(linkButtonStyleSheet());
        m_buttonCard->addRow(b);
    }
    connect(add, &QPushButton::clicked, this, &PromptLibraryTab::onAddPrompt);
    connect(m_restoreButton, &QPushButton::clicked, this, &PromptLibraryTab::onRestoreSeedPrompts);
    content->addWidget(m_buttonCard);
    content->addStretch(1);
    m_stack->addWidget(m_listView);
}

// Builds the editor once; openEditor and onAddPrompt refill the same fields for each prompt. No
// field is connected to m_prompts, so typing changes nothing until onSavePrompt reads the fields.
void PromptLibraryTab::setupEditorPage()
{
    m_editorView = new QWidget;
    auto* viewLayout = new QVBoxLayout(m_editorView);
    viewLayout->setContentsMargins(0, 0, 0, 0);
    viewLayout->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 8, 16, 8);
    auto* back = new QPushButton;
    back->setIcon(
        recolorSvgIcon(QStringLiteral(":/icons/actions/Arrow-back.svg"), QColor(26, 26, 26), 20));
    back->setIconSize(QSize(20, 20));
    back->setFixedSize(32, 32);
    back->setStyleSheet(linkButtonStyleSheet());
    back->setCursor(Qt::PointingHandCursor);
    back->setToolTip(u("Назад"));
    connect(back, &QPushButton::clicked, this, &PromptLibraryTab::onBackToList);
    m_editorTitle = new QLabel;
    m_editorTitle->setObjectName(QStringLiteral("editorTitle"));
    m_editorTitle->setFont(titleFont());
    m_deleteButton = new QPushButton;
    m_deleteButton->setIcon(
        recolorSvgIcon(QStringLiteral(":/icons/actions/Trash.svg"), Qt::white, 20));
    m_deleteButton->setIconSize(QSize(20, 20));
    m_deleteButton->setStyleSheet(dangerButtonStyleSheet());
    m_deleteButton->setCursor(Qt::PointingHandCursor);
    m_deleteButton->setToolTip(u("Удалить"));
    m_deleteButton->setFixedHeight(32);
    connect(m_deleteButton, &QPushButton::clicked, this, &PromptLibraryTab::onDeletePrompt);
    m_saveButton = new QPushButton(u("Сохранить"));
    m_saveButton->setStyleSheet(primaryButtonStyleSheet());
    m_saveButton->setCursor(Qt::PointingHandCursor);
    m_saveButton->setFixedHeight(32);
    connect(m_saveButton, &QPushButton::clicked, this, &PromptLibraryTab::onSavePrompt);
    header->addWidget(back);
    header->addWidget(m_editorTitle, 1);
    header->addWidget(m_deleteButton);
    header->addSpacing(8);
    header->addWidget(m_saveButton);
    viewLayout->addLayout(header);
    viewLayout->addWidget(divider());

    // Set by makeScrollArea through its reference parameter; it must not be used before that call.
    QVBoxLayout* content = nullptr;
    viewLayout->addWidget(makeScrollArea(m_editorView, content), 1);

    auto* basics = new FluentCard(u("Основные настройки"));
    m_titleField = new QLineEdit;
    m_titleField->setPlaceholderText(u("Название"));
    m_titleField->setMinimumWidth(190);
    m_titleField->setAlignment(Qt::AlignLeft);
    m_titleField->setStyleSheet(textFieldStyleSheet());
    basics->addRow(
        new SettingRow(u("Название промпта"), u("Краткое и понятное название"), m_titleField));
    m_hotkeyField = new HotkeyInputWidget(m_hotkeys);
    basics->addRow(new SettingRow(u("Горячая клавиша"), u("Комбинация клавиш для быстрого вызова"),
                                  m_hotkeyField));
    m_speechHotkeyField = new HotkeyInputWidget(m_hotkeys);
    auto* speechRow = new SettingRow(u("Голосовой ввод"), u("Комбинация для голосовой обработки"),
                                     m_speechHotkeyField);
    speechRow->setTitleIcon(QStringLiteral(":/icons/sidebar/mic.svg"), 14);
    basics->addRow(speechRow);
    content->addWidget(basics);

    auto* textCard = new FluentCard(
        u("Текст промпта"), u("Используйте {{copied_text}} для вставки выделенного текста."));
    auto* textBox = new QWidget;
    auto* textLayout = new QVBoxLayout(textBox);
    textLayout->setContentsMargins(0, 0, 0, 6);
    textLayout->setSpacing(0);
    m_textEditor = new QTextEdit;
    // The content is stored as plain text, so formatting pasted here would be lost on save.
    m_textEditor->setAcceptRichText(false);
    m_textEditor->setMinimumHeight(150);
    m_textEditor->setStyleSheet(multiLineTextFieldStyleSheet());
    textLayout->addWidget(m_textEditor);
    textCard->addRow(textBox);
    content->addWidget(textCard);

    auto* aiCard = new FluentCard(u("Параметры AI"));
    m_modelBox = new FluentComboBox;
    m_modelBox->setStyleSheet(FluentComboBox::styleSheetText());
    for (const ModelChoice& m : kModels)
        m_modelBox->addItem(QString::fromLatin1(m.name));
    aiCard->addRow(new SettingRow(u("Модель"), u("Модель OpenAI для обработки"), m_modelBox));
    content->addWidget(aiCard);
    content->addStretch(1);
    m_stack->addWidget(m_editorView);
}

// Replaces m_prompts with a fresh copy of the manager's prompts; changes not yet passed to
// savePrompts are lost.
void PromptLibraryTab::loadPrompts()
{
    m_prompts.clear();
    for (const PromptModel& p : m_manager.prompts()) {
        PromptEntry e;
        e.id = QUuid::fromString(QString::fromStdString(p.id));
        // An id that is not a UUID parses to null, and several such prompts would then share one
        // id. Each gets a new one instead; at the next save the record under the old id is removed
        // and the prompt is stored under the new id.
        if (e.id.isNull())
            e.id = QUuid::createUuid();
        e.title = QString::fromStdString(p.title);
        e.content = QString::fromStdString(p.content);
        e.hotkey = normaliseHotkey(QString::fromStdString(p.hotkey));
        e.speechHotkey = normaliseHotkey(QString::fromStdString(p.speechHotkey));
        e.model = QString::fromStdString(p.model);
        m_prompts.push_back(e);
    }
}

// Makes the manager match m_prompts: stored prompts whose id is no longer in the vector are
// removed, then each remaining entry is upserted, changed or not. A deletion therefore needs no
// record of its own; leaving the entry out of m_prompts is enough.
void PromptLibraryTab::savePrompts()
{
    for (const PromptModel& stored : m_manager.prompts()) {
        const QString id = QString::fromStdString(stored.id);
        const bool kept = std::any_of(m_prompts.begin(), m_prompts.end(),
                                      [&](const PromptEntry& e) { return idText(e.id) == id; });
        if (!kept)
            m_manager.removePrompt(stored.id);
    }
    for (const PromptEntry& e : m_prompts) {
        m_manager.upsertPrompt({idText(e.id).toStdString(), e.title.toStdString(),
                                e.content.toStdString(), e.hotkey.toStdString(),
                                e.speechHotkey.toStdString(), e.model.toStdString()});
    }
    m_manager.savePrompts();
    QSettings settings;
    // An empty message hides the line, so a successful save also clears the error of an earlier
    // one. settingsChanged follows in both cases, since the manager already holds the new prompts.
    showError(m_error, commitSettings(settings) ? QString() : u(kSettingsWriteError));
    Q_EMIT settingsChanged();
}

QList<QWidget*> PromptLibraryTab::rowWidgets() const
{
    return widgetsWithProperty(m_listLayout, kIndexProperty);
}

// Builds the rows anew instead of patching them, because an insertion or deletion shifts the
// indexes stored in the rows behind it. Call it after each change to m_prompts, or a click opens
// the wrong prompt.
void PromptLibraryTab::rebuildList()
{
    clearLayout(m_listLayout);
    // With no prompts the container is hidden, as its minimum height of 200 would otherwise leave
    // an empty block.
    m_listContainer->setVisible(!m_prompts.empty());
    if (m_prompts.empty())
        return;
    for (std::size_t i = 0; i < m_prompts.size(); ++i) {
        const PromptEntry& e = m_prompts[i];
        if (i > 0)
            m_listLayout->addWidget(divider());
        auto* row = new QWidget;
        row->setProperty(kIndexProperty, static_cast<int>(i));
        row->setCursor(Qt::PointingHandCursor);
        row->setMouseTracking(true);
        row->setMinimumHeight(42);
        row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The row paints its own background from the palette, fully transparent at first. Hovering
        // then only has to change the alpha of that colour in eventFilter.
        row->setAutoFillBackground(true);
        QPalette palette = row->palette();
        palette.setColor(QPalette::Window, QColor(0, 0, 0, 0));
        row->setPalette(palette);
        row->installEventFilter(this);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(20, 10, 20, 10);
        layout->setSpacing(8);
        auto* texts = new QVBoxLayout;
        texts->setContentsMargins(0, 0, 0, 0);
        texts->setSpacing(2);
        auto* title = new QLabel(e.title);
        // Titles and contents are user text; with automatic detection, text that looks like markup
        // would be rendered instead of shown as typed.
        title->setTextFormat(Qt::PlainText);
        title->setFont(rowFont(11, 500));
        // Ignored makes the layout disregard the text's own width, so a long title cannot push the
        // row wider than the list.
        title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        auto* preview = new QLabel(previewText(e.content));
        preview->setObjectName(QStringLiteral("preview"));
        preview->setTextFormat(Qt::PlainText);
        preview->setWordWrap(true);
        preview->setFont(rowFont(10, 400));
        preview->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        preview->setStyleSheet(QStringLiteral("color: rgb(96,96,96);"));
        // Room for three lines at most; with line spacing 16, for example, the limit is 3 * 16 + 2
        // = 50 pixels.
        preview->setMaximumHeight(3 * QFontMetrics(preview->font()).lineSpacing() + 2);
        texts->addWidget(title);
        texts->addWidget(preview);
        layout->addLayout(texts, 1);
        layout->addStretch(0);
        const bool hasKey = !e.hotkey.isEmpty();
        const bool hasSpeech = !e.speechHotkey.isEmpty();
        // With both hotkeys the badges are stacked and each gets an icon to tell them apart.
        // Alone, the text hotkey goes without an icon, while the speech hotkey keeps its
        // microphone.
        if (hasKey && hasSpeech) {
            auto* column = new QVBoxLayout;
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(4);
            column->addWidget(badge(e.hotkey, QStringLiteral(":/icons/sidebar/Key.svg")));
            column->addWidget(badge(e.speechHotkey, QStringLiteral(":/icons/sidebar/mic.svg")));
            layout->addLayout(column);
        } else if (hasKey) {
            layout->addWidget(badge(e.hotkey, QString()), 0, Qt::AlignVCenter);
        } else if (hasSpeech) {
            layout->addWidget(badge(e.speechHotkey, QStringLiteral(":/icons/sidebar/mic.svg")), 0,
                              Qt::AlignVCenter);
        }
        auto* chevron = new QLabel(QString(QChar(0x203A)));
        chevron->setFixedSize(20, 20);
        chevron->setAlignment(Qt::AlignCenter);
        QFont chevronFont = captionFont();
        chevronFont.setPointSize(12);
        chevron->setFont(chevronFont);
        chevron->setStyleSheet(QStringLiteral("color: rgb(96,96,96);"));
        layout->addWidget(chevron);
        m_listLayout->addWidget(row);
    }
    // Takes up the spare height, so a few rows stay at the top of the container instead of
    // spreading over it.
    m_listLayout->addStretch(1);
}

// Shows the restore button while at least one seed prompt is absent. Only ids are compared, so a
// seed prompt the user has rewritten still counts as present.
void PromptLibraryTab::updateRestoreButton()
{
    bool missing = false;
    for (const PromptModel& seed : PromptManager::seedPrompts()) {
        const QUuid id = QUuid::fromString(QString::fromStdString(seed.id));
        if (std::none_of(m_prompts.begin(), m_prompts.end(),
                         [&](const PromptEntry& e) { return e.id == id; }))
            missing = true;
    }
    m_buttonCard->setRowVisible(m_restoreButton, missing);
}

// Fills the editor from entry `row` and slides to it; an index outside m_prompts does nothing.
void PromptLibraryTab::openEditor(int row)
{
    if (row < 0 || row >= static_cast<int>(m_prompts.size()))
        return;
    const PromptEntry& e = m_prompts[static_cast<std::size_t>(row)];
    // Tells onSavePrompt and onDeletePrompt which entry the fields belong to.
    m_editingIndex = row;
    m_titleField->setText(e.title);
    m_hotkeyField->setHotkey(e.hotkey);
    m_speechHotkeyField->setHotkey(e.speechHotkey);
    m_textEditor->setPlainText(e.content);
    // A model id that is not in kModels leaves the default selected, so saving such a prompt also
    // changes its model to "gpt-5-mini".
    int model = kDefaultModel;
    for (int i = 0; i < 3; ++i) {
        if (e.model == QLatin1String(kModels[i].id))
            model = i;
    }
    m_modelBox->setCurrentIndex(model);
    m_deleteButton->show();
    m_editorTitle->setText(u("Редактировать промпт"));
    slideStackTo(m_stack, 1);
}

void PromptLibraryTab::onEditPrompt(int row)
{
    openEditor(row);
}

void PromptLibraryTab::onAddPrompt()
{
    // Makes onSavePrompt append instead of overwrite. The fields still hold the prompt edited
    // last, so each one is reset below.
    m_editingIndex = -1;
    m_titleField->clear();
    m_hotkeyField->setHotkey(QString());
    m_speechHotkeyField->setHotkey(QString());
    m_textEditor->setPlainText(u("Выполни следующую задачу с текстом {{copied_text}}:\n\n"));
    m_modelBox->setCurrentIndex(kDefaultModel);
    m_deleteButton->hide();
    m_editorTitle->setText(u("Новый промпт"));
    slideStackTo(m_stack, 1);
}

// The common end of saving and deleting. The list and the restore button are brought up to date
// before the slide, so the page moving in already shows the new state, along with the error line
// if the write failed.
void PromptLibraryTab::finishEdit()
{
    savePrompts();
    rebuildList();
    updateRestoreButton();
    slideStackTo(m_stack, 0);
}

void PromptLibraryTab::onSavePrompt()
{
    const QString title = m_titleField->text().trimmed();
    const QString text = m_textEditor->toPlainText().trimmed();
    // A prompt needs both a title and a text after trimming. Otherwise the editor stays open with
    // the input untouched and nothing is written.
    if (title.isEmpty() || text.isEmpty())
        return;
    const int model = m_modelBox->currentIndex();
    PromptEntry values;
    values.title = title;
    values.content = text;
    values.hotkey = m_hotkeyField->hotkey();
    values.speechHotkey = m_speechHotkeyField->hotkey();
    // A combo box without a selection reports -1, which must not index the table.
    values.model = QString::fromLatin1(model >= 0 && model < 3 ? kModels[model].id
                                                               : kModels[kDefaultModel].id);
    if (m_editingIndex < 0 || m_editingIndex >= static_cast<int>(m_prompts.size())) {
        values.id = QUuid::createUuid();
        m_prompts.push_back(values);
    } else {
        // The entry keeps its id, so the manager updates the same prompt; a new id would make
        // savePrompts remove the old record and add another.
        values.id = m_prompts[static_cast<std::size_t>(m_editingIndex)].id;
        m_prompts[static_cast<std::size_t>(m_editingIndex)] = values;
    }
    finishEdit();
}

void PromptLibraryTab::onDeletePrompt()
{
    // Also covers -1, a new prompt that has no entry to delete.
    if (m_editingIndex < 0 || m_editingIndex >= static_cast<int>(m_prompts.size()))
        return;
    m_prompts.erase(m_prompts.begin() + m_editingIndex);
    finishEdit();
}

// Leaves without reading the fields, so unsaved input is dropped; the next opening overwrites
// them.
void PromptLibraryTab::onBackToList()
{
    slideStackTo(m_stack, 0);
}

// Here the manager changes first and the page follows, the reverse of finishEdit. m_prompts must
// be reloaded before the list and the button are derived from it.
void PromptLibraryTab::onRestoreSeedPrompts()
{
    m_manager.restoreSeedPrompts();
    loadPrompts();
    rebuildList();
    updateRestoreButton();
    Q_EMIT settingsChanged();
}

// Serves two kinds of watched objects: the list container, for its rounded corners, and the rows,
// for clicks and hovering.
bool PromptLibraryTab::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_listContainer && event->type() == QEvent::Resize) {
        // Clips the container to a rounded rectangle of radius 11, so row backgrounds do not paint
        // over the corners of the card. A size of zero is skipped, as it gives no usable shape.
        if (m_listContainer->width() > 0 && m_listContainer->height() > 0) {
            QPainterPath path;
            path.addRoundedRect(QRectF(m_listContainer->rect()), 11, 11);
            m_listContainer->setMask(QRegion(path.toFillPolygon().toPolygon()));
        }
        return false;
    }
    const QVariant index = watched->property(kIndexProperty);
    if (index.isValid()) {
        auto* row = qobject_cast<QWidget*>(watched);
        switch (event->type()) {
        // Any mouse button opens the editor, as the button is not checked. Returning true ends the
        // handling of the release here.
        case QEvent::MouseButtonRelease: openEditor(index.toInt()); return true;
        case QEvent::Enter:
        case QEvent::Leave:
            if (row) {
                QPalette palette = row->palette();
                // Alpha 10 of 255 is about 4 % black while the pointer is over the row; 0 makes it
                // transparent again. The event is still passed on.
                palette.setColor(QPalette::Window,
                                 QColor(0, 0, 0, event->type() == QEvent::Enter ? 10 : 0));
                row->setPalette(palette);
            }
            break;
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tolvin::ui
