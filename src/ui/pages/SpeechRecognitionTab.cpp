/*
 * Builds a settings page with three sections (dictation history, text replacement with voice
 * commands, audio input), fills it from QSettings and writes it back. The widgets are created
 * first, then loaded, then the device list is filled, because each step uses what the one before
 * made. Edits restart one short timer, and when it fires the whole page is written, the stored
 * microphone goes to the capture and the voice commands go to the coordinator. The audio section
 * also runs a microphone level preview on the capture that dictation uses, so a flag records
 * whether this page started it, and the coordinator's phase decides who may use it.
 */
#include "ui/pages/SpeechRecognitionTab.h"

#include "platform/IAudioCapture.h"
#include "speech/dictation/DictationSettings.h"
#include "ui/AnimatedIconButton.h"
#include "ui/FluentCard.h"
#include "ui/FluentComboBox.h"
#include "ui/FluentStyle.h"
#include "ui/FluentToggle.h"
#include "ui/HotkeyInputWidget.h"
#include "ui/SettingRow.h"
#include "ui/SpeechHistoryPanelWidget.h"
#include "ui/pages/PageSupport.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tolvin::ui {

namespace {

// The Russian texts on this page are narrow literals, so they must be decoded as UTF-8; a Latin-1
// conversion would garble them.
QString u(const char* text)
{
    return QString::fromUtf8(text);
}

using Phase = speech::SpeechCoordinatorPhase;

// The %1 takes the colour of the filled part, which changes with the signal level.
constexpr const char* kLevelStyle =
    "QProgressBar { background: rgba(0,0,0,0.06); border-radius: 3px; border: none; }"
    "QProgressBar::chunk { border-radius: 3px; background: %1; }";

constexpr const char* kSwitcherButtonStyle =
    "QPushButton { background: transparent; color: rgb(26,26,26); border: none; "
    "border-radius: 6px; padding: 0 16px; font-size: 15px; font-weight: 500; "
    "font-family: 'Segoe UI Variable'; }"
    "QPushButton:hover:!checked { background: rgba(0,0,0,0.04); }"
    "QPushButton:checked { background: white; border: 1px solid rgba(0,0,0,0.06); }";

constexpr const char* kSliderStyle =
    "QSlider::groove:horizontal { background: rgba(0,0,0,0.06); height: 4px; border-radius: 2px; }"
    "QSlider::handle:horizontal { background: rgb(0,103,192); width: 16px; height: 16px; "
    "margin: -6px 0; border-radius: 8px; }"
    "QSlider::sub-page:horizontal { background: rgb(0,103,192); border-radius: 2px; }";

// The stored threshold runs from 0 to 0.5 in steps of 0.05, which gives the 10 steps of the
// sensitivity slider. The two run in opposite directions: position 0 means 0.5 and position 10
// means 0, so a change here must be matched in the slider's range.
constexpr double kThresholdTop = 0.5;
constexpr double kThresholdStep = 0.05;

// The stored JSON of `key` when it is there and of the wanted top-level kind.
QJsonDocument storedJson(QSettings& settings, const QString& key, bool wantObject)
{
    // A missing key gives a null document, whose array() and object() are empty, so callers can
    // loop over the result without checking it.
    if (!settings.contains(key))
        return {};
    // Malformed JSON also parses to a null document, fails the kind check below and ends up the
    // same as a missing key.
    const QJsonDocument doc = QJsonDocument::fromJson(settings.value(key).toString().toUtf8());
    if (wantObject ? !doc.isObject() : !doc.isArray())
        return {};
    return doc;
}

// Each built-in command keeps its edited phrase under a key of its own, such as
// speechCmdTrigger_cmd_comma.
QString triggerKey(const QString& id)
{
    return QStringLiteral("speechCmdTrigger_%1").arg(id);
}

QString symbolKey(const QString& id)
{
    return QStringLiteral("speechCmdSymbol_%1").arg(id);
}

QLabel* greyLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(descriptionFont());
    label->setStyleSheet(QStringLiteral("color: rgb(96,96,96);"));
    return label;
}

} // namespace

// The ids become part of settings keys and of the stored states, so renaming one would cut it off
// from what the user has saved. The order here is the order of the rows on the page. The bar
// separates alternative phrases for the same symbol.
const std::vector<BuiltinVoiceCommand>& builtinVoiceCommands()
{
    // The line break entries hold a backslash and the letter n, not a real line break, so that
    // they can be seen and edited in a one-line field.
    static const std::vector<BuiltinVoiceCommand> table = {
        {"cmd_period", "Точка | знак точка", "."},
        {"cmd_comma", "Запятая | знак запятая", ","},
        {"cmd_question", "Вопросительный знак", "?"},
        {"cmd_exclamation", "Восклицательный знак", "!"},
        {"cmd_colon", "Двоеточие", ":"},
        {"cmd_semicolon", "Точка с запятой", ";"},
        {"cmd_dash", "Тире", "\u2014"},
        {"cmd_hyphen", "Дефис", "-"},
        {"cmd_ellipsis", "Многоточие", "\u2026"},
        {"cmd_open_paren", "Открыть скобку | открывающая скобка", "("},
        {"cmd_close_paren", "Закрыть скобку | закрывающая скобка", ")"},
        {"cmd_newline", "Новая строка | перенос строки", "\\n"},
        {"cmd_paragraph", "Новый абзац | на новый абзац", "\\n\\n"},
    };
    return table;
}

// The history store, the coordinator and the capture may be null, and the parts of the page that
// need them are then left out or stay idle. The capture and the coordinator must outlive this tab,
// because the destructor can still call them.
SpeechRecognitionTab::SpeechRecognitionTab(speech::SpeechEngineDeliveryManager* delivery,
                                           HotkeyManager& hotkeyManager,
                                           IHistoryStore* historyStore, IHistoryAudio* historyAudio,
                                           speech::SpeechCoordinator* coordinator,
                                           IAudioCapture* audioCapture, QWidget* parent)
    : QWidget(parent), m_delivery(delivery), m_hotkeyManager(hotkeyManager),
      m_historyStore(historyStore),
      m_historyAudio(historyAudio), m_coordinator(coordinator), m_audioCapture(audioCapture)
{
    setupUi();
    loadSettings();
    refreshDevices();
    if (m_coordinator) {
        connect(m_coordinator, &speech::SpeechCoordinator::phaseChanged, this,
                &SpeechRecognitionTab::onCoordinatorPhaseChanged);
    }
}

// Releases the microphone if the preview still holds it. The level bar that gets reset on the way
// still exists, since child widgets are destroyed later, by the QWidget destructor.
SpeechRecognitionTab::~SpeechRecognitionTab()
{
    stopLevelPreview();
}

// The three sections are all built here but stay hidden and outside the content layout;
// switchSection puts one of them in at a time.
void SpeechRecognitionTab::setupUi()
{
    auto* pageLayout = new QVBoxLayout(this);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background-color: transparent; }"));
    pageLayout->addWidget(scroll);
    auto* content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("pageContent"));
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(24, 4, 24, 20);
    contentLayout->setSpacing(14);

    auto* switcher = new QWidget(content);
    switcher->setObjectName(QStringLiteral("speechSegmented"));
    switcher->setStyleSheet(QStringLiteral(
        "QWidget#speechSegmented { background-color: rgba(0,0,0,0.06); border-radius: 8px; }"));
    auto* switcherLayout = new QHBoxLayout(switcher);
    switcherLayout->setContentsMargins(2, 2, 2, 2);
    switcherLayout->setSpacing(0);
    const char* titles[3] = {"История", "Автозамены", "Аудио"};
    for (int i = 0; i < 3; ++i) {
        auto* button = new QPushButton(u(titles[i]), switcher);
        button->setCheckable(true);
        button->setFixedHeight(32);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(QString::fromLatin1(kSwitcherButtonStyle));
        // The index is captured by value, since the loop variable is gone by the time of a click.
        connect(button, &QPushButton::clicked, this, [this, i] { switchSection(i); });
        switcherLayout->addWidget(button);
        m_sectionButtons[i] = button;
    }
    contentLayout->addWidget(switcher);

    for (int i = 0; i < 3; ++i) {
        auto* section = new QWidget(content);
        auto* layout = new QVBoxLayout(section);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(14);
        if (i == 0) {
            // Without a history store the section stays empty but still exists, so the section
            // indexes do not shift.
            if (m_historyStore) {
                m_historyPanel = new SpeechHistoryPanelWidget(m_delivery, *m_historyStore,
                                                              m_historyAudio, section);
                layout->addWidget(m_historyPanel);
                if (m_coordinator) {
                    connect(m_coordinator, &speech::SpeechCoordinator::historyItemAdded,
                            m_historyPanel, &SpeechHistoryPanelWidget::onHistoryItemAdded);
                    connect(m_coordinator, &speech::SpeechCoordinator::historyChanged,
                            m_historyPanel, &SpeechHistoryPanelWidget::reloadHistory);
                }
            }
        } else if (i == 1) {
            buildPostProcessingSection(layout);
        } else {
            buildAudioSection(layout);
        }
        section->hide();
        // The section may not grow taller than its size hint; the stretch at the end of the page
        // takes the spare height instead.
        section->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
        m_sections[i] = section;
    }

    // A failed write shows here, under the switcher, whatever the section.
    m_errorLine = makeErrorLine();
    m_errorLine->setParent(content);
    contentLayout->addWidget(m_errorLine);

    m_contentLayout = contentLayout;
    // The switcher is item 0 and the error line item 1, so sections go in at 2, above the stretch
    // that is added next. Another fixed widget above the sections must be added before this count
    // is taken.
    m_sectionInsertIndex = contentLayout->count();
    contentLayout->addStretch(1);
    scroll->setWidget(content);
    // This has to come last: switchSection returns at once while m_contentLayout is null, and it
    // uses the buttons and sections made above.
    switchSection(0);
}

void SpeechRecognitionTab::buildPostProcessingSection(QVBoxLayout* layout)
{
    auto* card = new FluentCard(u("Постобработка текста"));
    m_voiceCommandsRow = SettingRow::createWithToggle(
        u("Голосовые команды"), u("Преобразование голосовых команд в знаки препинания и действия"),
        true);
    m_numbersRow = SettingRow::createWithToggle(u("Преобразование чисел"),
                                                u("Преобразует числительные в цифры"), true);
    m_transliterationRow = SettingRow::createWithToggle(
        u("Автотранслитерация"),
        u("Применяет пользовательский словарь для более точной обработки английских слов"), true);
    for (SettingRow* row : {m_voiceCommandsRow, m_numbersRow, m_transliterationRow}) {
        card->addRow(row);
        connect(row, &SettingRow::toggled, this, &SpeechRecognitionTab::saveSettings);
    }
    layout->addWidget(card);
    buildVoiceCommandsSection(layout);
}

void SpeechRecognitionTab::buildVoiceCommandsSection(QVBoxLayout* layout)
{
    auto* card = new FluentCard(
        u("Голосовые команды"),
        u("Голосовые команды позволяют вставлять знаки препинания и выполнять действия голосом. "
          "Триггерная фраза заменяется на указанный символ. Используйте «|» для альтернативных "
          "фраз."));
    // The rows sit in a container of their own so that they can be cleared and rebuilt without
    // touching the card around them.
    m_rowsContainer = new QWidget;
    m_rowsLayout = new QVBoxLayout(m_rowsContainer);
    m_rowsLayout->setContentsMargins(0, 6, 0, 6);
    m_rowsLayout->setSpacing(4);

    m_commandRows.clear();
    m_deletedBuiltinIds.clear();
    QSettings settings;
    // The deleted ids must be known before the rows are made, because addStoredCommandRows leaves
    // out the built-ins found in this set.
    for (const QJsonValue& id :
         storedJson(settings, QStringLiteral("speechDeletedBuiltinCommandIds"), false).array())
        m_deletedBuiltinIds.insert(id.toString());
    addStoredCommandRows({});

    card->addRow(m_rowsContainer);
    layout->addWidget(card);

    // The card with the two buttons is created once and then kept, along with its connections.
    if (!m_actionCard) {
        m_actionCard = new FluentCard;
        m_addButton = new QPushButton(u("+ Добавить команду"));
        m_restoreButton = new QPushButton(u("↻ Восстановить стандартные команды"));
        for (QPushButton* button : {m_addButton, m_restoreButton}) {
            button->setStyleSheet(linkButtonStyleSheet());
            button->setCursor(Qt::PointingHandCursor);
            m_actionCard->addRow(button);
        }
        connect(m_addButton, &QPushButton::clicked, this, &SpeechRecognitionTab::addCustomCommand);
        connect(m_restoreButton, &QPushButton::clicked, this,
                &SpeechRecognitionTab::restoreBuiltinCommands);
        layout->addWidget(m_actionCard);
    }
    updateRestoreRow();
}

// Appends rows for the stored commands, first the built-ins in table order, then the user's own in
// their saved order. It clears nothing, so a caller that rebuilds the list must empty both the
// layout and m_commandRows first. Built-ins named in shownEnabled appear switched on whatever
// their stored state.
void SpeechRecognitionTab::addStoredCommandRows(const QSet<QString>& shownEnabled)
{
    QSettings settings;
    const QJsonArray customs =
        storedJson(settings, QStringLiteral("speechCustomCommands"), false).array();
    const QJsonObject states =
        storedJson(settings, QStringLiteral("speechBuiltinCommandStates"), true).object();
    for (const BuiltinVoiceCommand& command : builtinVoiceCommands()) {
        const QString id = QString::fromLatin1(command.id);
        if (m_deletedBuiltinIds.contains(id))
            continue;
        // The table text is used only when the key is missing, so a phrase the user has emptied
        // stays empty. Deleting a command does not remove these keys, and a restored one comes
        // back with its saved text.
        const QString trigger = settings.value(triggerKey(id), u(command.trigger)).toString();
        const QString symbol = settings.value(symbolKey(id), u(command.symbol)).toString();
        const QJsonValue state = states.value(id);
        // A state that is missing or not a boolean counts as on. With {"cmd_dash": false} stored,
        // cmd_dash is off and cmd_comma, which has no entry, is on; if shownEnabled holds
        // cmd_dash, that one is on as well.
        const bool enabled = shownEnabled.contains(id) || !state.isBool() || state.toBool();
        m_rowsLayout->addWidget(addCommandRow(trigger, symbol, enabled, true, id));
    }
    // Entries that are not objects get no row, and since saving rebuilds the array from the rows,
    // the next save drops them.
    for (const QJsonValue& value : customs) {
        if (!value.isObject())
            continue;
        const QJsonObject o = value.toObject();
        const QJsonValue enabled = o.value(QStringLiteral("enabled"));
        m_rowsLayout->addWidget(addCommandRow(o.value(QStringLiteral("trigger")).toString(),
                                              o.value(QStringLiteral("symbol")).toString(),
                                              !enabled.isBool() || enabled.toBool(), false, {}));
    }
}

// Builds one row and registers it in m_commandRows, which is what saving reads; the caller still
// has to put the returned widget into the layout. The user's own commands pass an empty id, as
// they are stored by position and not by name.
QWidget* SpeechRecognitionTab::addCommandRow(const QString& trigger, const QString& symbol,
                                             bool enabled, bool builtin, const QString& id)
{
    auto* row = new QWidget(m_rowsContainer);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(8);

    auto* toggle = new FluentToggle(row);
    toggle->setChecked(enabled);
    layout->addWidget(toggle);

    auto* triggerEdit = new QLineEdit(trigger, row);
    triggerEdit->setStyleSheet(textFieldStyleSheet());
    triggerEdit->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    triggerEdit->setPlaceholderText(builtin ? u("Триггер") : u("Фраза"));
    layout->addWidget(triggerEdit, 1);

    auto* arrow = new QLabel(u("→"), row);
    arrow->setStyleSheet(QStringLiteral("color: rgb(96,96,96);"));
    arrow->setAlignment(Qt::AlignCenter);
    layout->addWidget(arrow);

    auto* symbolEdit = new QLineEdit(symbol, row);
    symbolEdit->setStyleSheet(textFieldStyleSheet());
    symbolEdit->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    symbolEdit->setPlaceholderText(builtin ? u("Символ") : u("Замена"));
    symbolEdit->setFixedWidth(90);
    layout->addWidget(symbolEdit);
    // A long trigger shows from its start (a field shows its end once the text is set), and
    // whole in its tooltip.
    for (QLineEdit* edit : {triggerEdit, symbolEdit}) {
        edit->setCursorPosition(0);
        edit->setToolTip(edit->text());
        connect(edit, &QLineEdit::textChanged, edit, &QLineEdit::setToolTip);
        connect(edit, &QLineEdit::editingFinished, edit, [edit] { edit->setCursorPosition(0); });
    }

    auto* remove = new AnimatedIconButton(row);
    remove->setIconSize(QSize(20, 20));
    remove->setFixedSize(32, 32);
    remove->setStyleSheet(linkButtonStyleSheet());
    remove->setCursor(Qt::PointingHandCursor);
    remove->setToolTip(u("Удалить команду"));
    // The row is identified by its widget and not by an index, which would go stale once an
    // earlier row is removed.
    connect(remove, &QPushButton::clicked, this, [this, row] { removeCommandRow(row); });
    layout->addWidget(remove);

    m_commandRows.push_back({triggerEdit, symbolEdit, toggle, row, builtin, id});
    // Connected after the initial values are set, so building a row does not schedule a save. The
    // text fields save when editing ends, not at each key press.
    connect(triggerEdit, &QLineEdit::editingFinished, this, &SpeechRecognitionTab::saveSettings);
    connect(symbolEdit, &QLineEdit::editingFinished, this, &SpeechRecognitionTab::saveSettings);
    connect(toggle, &QAbstractButton::toggled, this, &SpeechRecognitionTab::saveSettings);
    return row;
}

// The new row is empty and switched on, and it is stored in that state even if the user has typed
// nothing yet.
void SpeechRecognitionTab::addCustomCommand()
{
    m_rowsLayout->addWidget(addCommandRow({}, {}, true, false, {}));
    saveSettings();
}

// A built-in is remembered as deleted so that it can be restored. A command of the user's own
// needs no such record: once it has left m_commandRows, the next save writes the array without it.
void SpeechRecognitionTab::removeCommandRow(QWidget* row)
{
    const auto it = std::find_if(m_commandRows.begin(), m_commandRows.end(),
                                 [row](const CommandRow& r) { return r.rowWidget == row; });
    // A row that is no longer registered is ignored.
    if (it == m_commandRows.end())
        return;
    // The id has to be copied before the erase below, which invalidates the iterator.
    if (it->builtin)
        m_deletedBuiltinIds.insert(it->id);
    m_rowsLayout->removeWidget(row);
    // Deletion is put off because this runs inside the click signal of a button in that very row,
    // and destroying the sender now would crash. Until then the row must be hidden, or it would
    // stay on screen outside the layout.
    row->hide();
    row->deleteLater();
    // Once the entry is gone, a save that fires later cannot reach the fields of the destroyed
    // row.
    m_commandRows.erase(it);
    updateRestoreRow();
    saveSettings();
}

void SpeechRecognitionTab::restoreBuiltinCommands()
{
    // A deleted built-in was saved as switched off so that dictation stops using it; restored,
    // it comes back switched on.
    const QSet<QString> restored = m_deletedBuiltinIds;
    m_deletedBuiltinIds.clear();
    QSettings().remove(QStringLiteral("speechDeletedBuiltinCommandIds"));
    // Painting is held back until the list is complete, so that the half-built state does not
    // flicker.
    m_rowsContainer->setUpdatesEnabled(false);
    clearLayout(m_rowsLayout);
    // The registered rows go together with the layout's content, since they point to the fields of
    // the rows just cleared.
    m_commandRows.clear();
    addStoredCommandRows(restored);
    updateRestoreRow();
    m_rowsContainer->setUpdatesEnabled(true);
    saveSettings();
}

// Shows the stored commands again in place of what the rows hold now. Unlike a restore it
// schedules no save, and it keeps the set of deleted built-ins that is in memory instead of
// reading it again.
void SpeechRecognitionTab::rebuildVoiceCommandRows()
{
    m_rowsContainer->setUpdatesEnabled(false);
    clearLayout(m_rowsLayout);
    m_commandRows.clear();
    addStoredCommandRows({});
    updateRestoreRow();
    m_rowsContainer->setUpdatesEnabled(true);
}

// The restore button shows only while at least one built-in is deleted, so this must follow each
// change to that set.
void SpeechRecognitionTab::updateRestoreRow()
{
    if (m_actionCard)
        m_actionCard->setRowVisible(m_restoreButton, !m_deletedBuiltinIds.isEmpty());
}

// Starting values are set before the signals are connected at the end, so building the section
// does not schedule a save.
void SpeechRecognitionTab::buildAudioSection(QVBoxLayout* layout)
{
    auto* microphone = new FluentCard(u("Микрофон"));
    m_microphoneCombo = new FluentComboBox;
    m_microphoneCombo->setStyleSheet(FluentComboBox::styleSheetText());
    m_microphoneCombo->setMinimumContentsLength(18);
    // The combo takes its width from the minimum length and not from its longest item, so a long
    // device name cannot stretch the row.
    m_microphoneCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_microphoneCombo->setMaximumWidth(240);
    m_microphoneCombo->setMaxVisibleItems(10);
    microphone->addRow(new SettingRow(
        u("Устройство записи"), u("Выберите микрофон для распознавания речи"), m_microphoneCombo));

    auto* levelRow = new QWidget;
    auto* levelLayout = new QVBoxLayout(levelRow);
    levelLayout->setContentsMargins(0, 12, 0, 12);
    levelLayout->setSpacing(4);
    m_levelBar = new QProgressBar(levelRow);
    m_levelBar->setRange(0, 100);
    m_levelBar->setValue(0);
    m_levelBar->setFixedHeight(6);
    m_levelBar->setTextVisible(false);
    // The bar starts in the colour held by m_levelColour, because onLevelChanged touches the style
    // only when the new colour differs from it.
    m_levelBar->setStyleSheet(QString::fromLatin1(kLevelStyle).arg(m_levelColour));
    levelLayout->addWidget(m_levelBar);
    auto* levelText =
        greyLabel(u("Уровень сигнала микрофона. Говорите, чтобы убедиться, что микрофон работает."),
                  levelRow);
    levelText->setWordWrap(true);
    levelLayout->addWidget(levelText);
    microphone->addRow(levelRow);

    auto* sensitivity = new QWidget;
    auto* sensitivityLayout = new QVBoxLayout(sensitivity);
    sensitivityLayout->setContentsMargins(0, 0, 0, 0);
    sensitivityLayout->setSpacing(2);
    m_sensitivitySlider = new QSlider(Qt::Horizontal, sensitivity);
    // A higher position means a lower threshold. The starting position 8 stands for 0.5 - 8 * 0.05
    // = 0.1, the same default that loadSettings uses.
    m_sensitivitySlider->setRange(0, 10);
    m_sensitivitySlider->setSingleStep(1);
    m_sensitivitySlider->setPageStep(1);
    m_sensitivitySlider->setValue(8);
    m_sensitivitySlider->setFixedWidth(140);
    m_sensitivitySlider->setStyleSheet(QString::fromLatin1(kSliderStyle));
    sensitivityLayout->addWidget(m_sensitivitySlider);
    auto* ends = new QHBoxLayout;
    ends->setContentsMargins(0, 0, 0, 0);
    ends->addWidget(greyLabel(u("Ниже"), sensitivity));
    ends->addStretch(1);
    QLabel* higher = greyLabel(u("Выше"), sensitivity);
    higher->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    ends->addWidget(higher);
    sensitivityLayout->addLayout(ends);
    microphone->addRow(new SettingRow(u("Чувствительность"),
                                      u("Насколько тихую речь слышит детектор голоса.\nУвеличьте, "
                                        "если запись обрезается.\nУменьшите, если ловит фоновый "
                                        "шум."),
                                      sensitivity));
    layout->addWidget(microphone);

    auto* hotkeyCard = new FluentCard(u("Горячая клавиша"));
    m_hotkeyRow = SettingRow::createWithHotkey(u("Комбинация клавиш"),
                                               u("Комбинация для начала/остановки записи"),
                                               QStringLiteral("Ctrl+Space"), m_hotkeyManager);
    hotkeyCard->addRow(m_hotkeyRow);
    auto* backdrop = new QWidget;
    backdrop->setObjectName(QStringLiteral("modeBackdrop"));
    backdrop->setStyleSheet(QStringLiteral(
        "QWidget#modeBackdrop {  background-color: rgba(0,0,0,0.04);  border-radius: 8px;}"));
    auto* backdropLayout = new QHBoxLayout(backdrop);
    backdropLayout->setContentsMargins(1, 1, 1, 1);
    m_modeControl = new SegmentedControl(backdrop);
    m_modeControl->setFontPixelSize(14);
    m_modeControl->setSegmentHeight(28);
    // The order of the segments matters: loading and saving treat index 1 as "toggle" and index 0
    // as "hold".
    m_modeControl->addSegment(u("Удержание"));
    m_modeControl->addSegment(u("Переключение"));
    m_modeControl->setCurrentIndex(1);
    backdropLayout->addWidget(m_modeControl);
    hotkeyCard->addRow(new SettingRow(
        u("Режим записи"), u("Запись только при удержании клавиш или по нажатию"), backdrop));
    layout->addWidget(hotkeyCard);
    layout->addStretch(1);

    // The timer is only prepared here. It starts when the audio section is opened or shown again,
    // and the list then picks up plugged and unplugged microphones within about three seconds.
    m_deviceRefreshTimer = new QTimer(this);
    m_deviceRefreshTimer->setInterval(3000);
    connect(m_deviceRefreshTimer, &QTimer::timeout, this, &SpeechRecognitionTab::refreshDevices);

    // The level bar gets its values from this signal alone; without a coordinator it stays at 0.
    if (m_coordinator) {
        connect(m_coordinator, &speech::SpeechCoordinator::levelChanged, this,
                &SpeechRecognitionTab::onLevelChanged);
    }
    connect(m_hotkeyRow, &SettingRow::hotkeyChanged, this, &SpeechRecognitionTab::saveSettings);
    connect(m_modeControl, &SegmentedControl::currentIndexChanged, this,
            &SpeechRecognitionTab::saveSettings);
    connect(m_sensitivitySlider, &QSlider::valueChanged, this, &SpeechRecognitionTab::saveSettings);
    // Refreshes fill the combo with its signals blocked, so this is the user's choice only.
    connect(m_microphoneCombo, &QComboBox::currentIndexChanged, this, [this] {
        m_deviceChosen = true;
        saveSettings();
    });
}

// Moves the chosen section into the layout in place of the previous one, then starts or stops the
// microphone work when the audio section is entered or left.
void SpeechRecognitionTab::switchSection(int index)
{
    if (!m_contentLayout || index < 0 || index > 2)
        return;
    const int previous = m_currentSection;
    if (previous >= 0 && previous <= 2) {
        // The old section is taken out first, so that the layout holds one section at most and the
        // insert index stays valid.
        m_contentLayout->removeWidget(m_sections[previous]);
        m_sections[previous]->hide();
    }
    m_currentSection = index;
    QWidget* section = m_sections[index];
    m_contentLayout->insertWidget(m_sectionInsertIndex, section, 0, Qt::AlignTop);
    section->show();
    section->updateGeometry();
    m_contentLayout->activate();
    // All three buttons are set, even for a click on the current one: the click has just unchecked
    // that button, and this checks it again.
    for (int i = 0; i < 3; ++i)
        m_sectionButtons[i]->setChecked(i == index);
    // By now m_currentSection is updated and the section is shown; startLevelPreview checks the
    // section index, so it could not run earlier. Choosing the audio section again while it is
    // open changes nothing here.
    if (index == 2 && previous != 2) {
        startLevelPreview();
        m_deviceRefreshTimer->start();
    } else if (previous == 2 && index != 2) {
        stopLevelPreview();
        m_deviceRefreshTimer->stop();
    }
}

void SpeechRecognitionTab::showHistorySection()
{
    switchSection(0);
}

// The page can come back into view with the audio section still chosen, and switchSection is not
// called then.
void SpeechRecognitionTab::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_currentSection == 2) {
        startLevelPreview();
        m_deviceRefreshTimer->start();
    }
}

// The microphone must not stay open for a page nobody sees. Both stops do nothing when there is
// nothing running, so the current section need not be checked.
void SpeechRecognitionTab::hideEvent(QHideEvent* event)
{
    stopLevelPreview();
    m_deviceRefreshTimer->stop();
    QWidget::hideEvent(event);
}

// Starts the capture just to feed the level bar. It can be called at any time: each condition that
// rules a preview out ends it without a change.
void SpeechRecognitionTab::startLevelPreview()
{
    if (!m_audioCapture || m_currentSection != 2 || !isVisible())
        return;
    // Qt still reports a minimised window as visible, so this needs a check of its own.
    if (window()->isMinimized())
        return;
    // During these phases the capture belongs to dictation.
    if (m_coordinator &&
        (m_coordinator->phase() == Phase::Recording || m_coordinator->phase() == Phase::Processing))
        return;
    // A capture that is already running is not restarted, and whoever started it remains
    // responsible for stopping it.
    if (m_audioCapture->isCapturing())
        return;
    m_levelBar->setValue(0);
    // The flag takes the result of start(), so after a failed start stopLevelPreview has nothing
    // to stop.
    if (m_audioCapture->initialize())
        m_previewActive = m_audioCapture->start();
}

// Ends only a capture that this page started. The flag is cleared before the phase check, so the
// page gives up its claim even when dictation has taken the capture over and it must go on
// running.
void SpeechRecognitionTab::stopLevelPreview()
{
    if (!m_audioCapture || !m_previewActive)
        return;
    m_previewActive = false;
    if (m_coordinator &&
        (m_coordinator->phase() == Phase::Recording || m_coordinator->phase() == Phase::Processing))
        return;
    if (m_audioCapture->isCapturing())
        (void)m_audioCapture->stop();
    m_levelBar->setValue(0);
}

// When dictation begins, the page drops its claim without stopping the capture, which would cut
// the recording off. In the other phases it tries to resume the preview, and startLevelPreview
// decides whether the audio section is in view.
void SpeechRecognitionTab::onCoordinatorPhaseChanged(speech::SpeechCoordinatorPhase phase)
{
    if (phase == Phase::Recording || phase == Phase::Processing)
        m_previewActive = false;
    else
        startLevelPreview();
}

void SpeechRecognitionTab::onLevelChanged(float level)
{
    // The fraction is cut down to whole percent, so 0.456 shows as 45. The colour limits below are
    // strict: 0.75 is red, 0.5 is amber and exactly 0.4 is still green.
    m_levelBar->setValue(static_cast<int>(level * 100.0F));
    const QString colour = level > 0.7F   ? QStringLiteral("#ef4444")
                           : level > 0.4F ? QStringLiteral("#f59e0b")
                                          : QStringLiteral("#22c55e");
    // Setting a style sheet makes Qt work out the widget's style again, which is too costly to
    // repeat for each level update.
    if (colour == m_levelColour)
        return;
    m_levelColour = colour;
    m_levelBar->setStyleSheet(QString::fromLatin1(kLevelStyle).arg(colour));
}

// Puts a device name on one line with single spaces between words.
QString SpeechRecognitionTab::normalizeDeviceName(const QString& name)
{
    QString text = name;
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // One pass only halves a long run of spaces, hence the loop: two CR LF pairs become four
    // spaces, then two, then one.
    while (text.contains(QLatin1String("  ")))
        text.replace(QLatin1String("  "), QLatin1String(" "));
    return text.trimmed();
}

// Rebuilds the list from the devices present now and selects the stored one. With nothing stored,
// the first default device is selected.
void SpeechRecognitionTab::refreshDevices()
{
    // Without the blocker, clearing and filling the combo would count as the user's choice and
    // overwrite the stored microphone.
    const QSignalBlocker blocker(m_microphoneCombo);
    m_microphoneCombo->clear();
    const QString saved = QSettings().value("speechMicrophoneDeviceId").toString();
    int selected = -1;
    if (m_audioCapture) {
        // Shortened once, in the middle, to what the combo's text area holds at its full
        // width (at most 190 px), measured with the font its style sheet gives it: the combo
        // then never cuts the end off a second time.
        m_microphoneCombo->ensurePolished();
        const QFontMetrics metrics(m_microphoneCombo->font());
        QStyleOptionComboBox option;
        option.initFrom(m_microphoneCombo);
        option.rect.setWidth(m_microphoneCombo->maximumWidth());
        const int textWidth = std::min(
            190, m_microphoneCombo->style()
                     ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField,
                                      m_microphoneCombo)
                     .width());
        for (const AudioDeviceInfo& device : m_audioCapture->enumerateDevices()) {
            QString label = QString::fromStdString(device.name);
            if (device.isDefault)
                label += u(" (по умолчанию)");
            label = normalizeDeviceName(label);
            const QString id = QString::fromStdString(device.id);
            // The item shows the shortened name but carries the device id as its data, which is
            // what gets saved; the full name stays available as a tooltip.
            m_microphoneCombo->addItem(metrics.elidedText(label, Qt::ElideMiddle, textWidth), id);
            const int index = m_microphoneCombo->count() - 1;
            m_microphoneCombo->setItemData(index, label, Qt::ToolTipRole);
            if (id == saved || (saved.isEmpty() && device.isDefault && selected < 0))
                selected = index;
        }
    }
    // The placeholder carries an empty id, so the combo has an entry to show even with no
    // microphone or no capture.
    if (m_microphoneCombo->count() == 0)
        m_microphoneCombo->addItem(u("Микрофон не найден"), QString());
    // If the stored device is unplugged, the first entry is displayed, but the stored id stays,
    // and the device is selected again once it returns.
    m_microphoneCombo->setCurrentIndex(selected >= 0 ? selected : 0);
}

// Needs the widgets from setupUi. Values that were never stored fall back to the defaults given
// here.
void SpeechRecognitionTab::loadSettings()
{
    QSettings settings;
    setOnQuietly(m_voiceCommandsRow, settings.value("speechEnableVoiceCommands", true).toBool());
    setOnQuietly(m_numbersRow, settings.value("speechConvertNumbers", true).toBool());
    setOnQuietly(m_transliterationRow, settings.value("speechApplyTransliteration", true).toBool());
    {
        const QSignalBlocker blocker(m_sensitivitySlider);
        // A value outside the range is pulled in first: 0.9 becomes 0.5, which is position 0.
        const double v =
            std::clamp(settings.value("speechVadThreshold", 0.1).toDouble(), 0.0, kThresholdTop);
        // The inverse of the formula in saveSettingsNow: 0.1 gives (0.5 - 0.1) / 0.05 = 8.
        // Rounding is needed because the division may come out just below a whole number, and a
        // plain cast would then lose a step. A value between steps goes to the nearest one, so
        // 0.12 gives 7.6 and becomes 8.
        m_sensitivitySlider->setValue(
            static_cast<int>(std::round((kThresholdTop - v) / kThresholdStep)));
    }
    if (HotkeyInputWidget* hotkey = hotkeyOf(m_hotkeyRow)) {
        // The row is blocked because its hotkeyChanged signal is the one that schedules a save.
        const QSignalBlocker blocker(m_hotkeyRow);
        hotkey->setHotkey(settings.value("speechHotkey", QStringLiteral("Ctrl+Space")).toString());
    }
    // Not blocked: every load schedules a save, which hands the stored microphone to the capture.
    m_modeControl->setCurrentIndex(
        settings.value("speechHotkeyMode", QStringLiteral("toggle")).toString() ==
                QLatin1String("toggle")
            ? 1
            : 0);
}

// Schedules a save instead of writing at once. Starting a running timer begins its interval again,
// so changes at 0, 40 and 90 ms lead to a single write at about 190 ms, and dragging the slider
// does not write at each step.
void SpeechRecognitionTab::saveSettings()
{
    if (!m_saveTimer) {
        m_saveTimer = new QTimer(this);
        m_saveTimer->setSingleShot(true);
        m_saveTimer->setInterval(100);
        connect(m_saveTimer, &QTimer::timeout, this, &SpeechRecognitionTab::saveSettingsNow);
    }
    m_saveTimer->start();
}

// Writes the state of the whole page, whichever widget caused the save. The order matters: values
// are set first, then committed, and the coordinator gets its commands after they have been
// stored.
void SpeechRecognitionTab::saveSettingsNow()
{
    QSettings settings;
    settings.setValue("speechEnableVoiceCommands", isOn(m_voiceCommandsRow));
    settings.setValue("speechConvertNumbers", isOn(m_numbersRow));
    settings.setValue("speechApplyTransliteration", isOn(m_transliterationRow));
    // Position 8 is stored as 0.1 and position 10 as 0. The clamp keeps a rounding error at the
    // ends from leaving the range.
    settings.setValue("speechVadThreshold",
                      std::clamp(kThresholdTop - m_sensitivitySlider->value() * kThresholdStep, 0.0,
                                 kThresholdTop));
    if (HotkeyInputWidget* hotkey = hotkeyOf(m_hotkeyRow))
        settings.setValue("speechHotkey", hotkey->property("hotkey").toString());
    settings.setValue("speechHotkeyMode", m_modeControl->currentIndex() == 1
                                              ? QStringLiteral("toggle")
                                              : QStringLiteral("hold"));
    // The stored microphone changes only by the user's choice: a list that is still loading or
    // misses the device must not overwrite it.
    if (m_deviceChosen && m_microphoneCombo->currentIndex() >= 0)
        settings.setValue("speechMicrophoneDeviceId", m_microphoneCombo->currentData().toString());
    // Read after the possible write above, so a new choice is already included. The stored id is
    // used and not the combo's, which may show a mere fallback. An empty id means no stored
    // choice, and a capture that is running is not switched.
    const QString device = settings.value("speechMicrophoneDeviceId").toString();
    if (m_audioCapture && !device.isEmpty() && !m_audioCapture->isCapturing())
        (void)m_audioCapture->selectDevice(device.toStdString());
    saveVoiceCommands(settings);
    // The mark of a user's choice is dropped only after a successful write; after a failure it
    // stays, and the next save stores the device again.
    const bool written = commitSettings(settings);
    if (written)
        m_deviceChosen = false;
    showError(m_errorLine, written ? QString() : u(kSettingsWriteError));
    // The commands are read back through the dictation reader from the same settings object, so a
    // running coordinator uses the new phrases without a restart.
    if (m_coordinator)
        m_coordinator->setVoiceCommands(speech::readDictationSettings(settings).commands);
    Q_EMIT settingsChanged();
}

// Rebuilds the stored commands from the rows on the page and the set of deleted built-ins. It only
// sets values; committing them is left to the caller.
void SpeechRecognitionTab::saveVoiceCommands(QSettings& settings)
{
    QJsonObject states;
    QJsonArray customs;
    for (const CommandRow& row : m_commandRows) {
        const bool enabled = row.enableSwitch->isChecked();
        if (row.builtin) {
            // A built-in is split up: its switch goes into the shared states object, its two texts
            // under keys of their own. A command of the user's own stays whole in one array entry,
            // and the array keeps the order of the rows.
            states.insert(row.id, enabled);
            settings.setValue(triggerKey(row.id), row.triggerEdit->text());
            settings.setValue(symbolKey(row.id), row.symbolEdit->text());
        } else {
            customs.append(QJsonObject{{QStringLiteral("trigger"), row.triggerEdit->text()},
                                       {QStringLiteral("symbol"), row.symbolEdit->text()},
                                       {QStringLiteral("enabled"), enabled}});
        }
    }
    // Dictation reads only the states: a deleted built-in is stored as switched off there, or
    // it would go on working.
    QJsonArray deleted;
    // A set has no fixed order, so the array may be ordered differently from save to save; loading
    // puts the ids back into a set, where that makes no difference.
    for (const QString& id : m_deletedBuiltinIds) {
        states.insert(id, false);
        deleted.append(id);
    }
    // The JSON is stored as compact text, for example {"cmd_dash":false}, because storedJson reads
    // the value as a string and parses it.
    settings.setValue("speechBuiltinCommandStates",
                      QString::fromUtf8(QJsonDocument(states).toJson(QJsonDocument::Compact)));
    settings.setValue("speechCustomCommands",
                      QString::fromUtf8(QJsonDocument(customs).toJson(QJsonDocument::Compact)));
    settings.setValue("speechDeletedBuiltinCommandIds",
                      QString::fromUtf8(QJsonDocument(deleted).toJson(QJsonDocument::Compact)));
}

} // namespace tolvin::ui
