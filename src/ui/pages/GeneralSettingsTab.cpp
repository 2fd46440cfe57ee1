/*
 * Builds the page's cards and keeps their controls in step with QSettings and the system's
 * autostart state. The constructor builds the controls, connects them, and only then loads the
 * stored values with signals blocked, so opening the page writes nothing. After that a user's
 * change to a typing, spelling, hotkey or autostart control runs saveAndAnnounce(), which writes
 * the whole group of keys and then emits settingsChanged(). The update channel takes a separate
 * path with its own key and also redirects the updater. An application-wide event filter watches
 * for Ctrl+Shift, which shows or hides the channel card.
 */
#include "ui/pages/GeneralSettingsTab.h"

#include "core/SoundPlayer.h"
#include "platform/IAutoStartManager.h"
#include "ui/FluentCard.h"
#include "ui/FluentToggle.h"
#include "ui/HotkeyInputWidget.h"
#include "ui/SettingRow.h"
#include "ui/pages/PageSupport.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

namespace tolvin::ui {

namespace {

// Interface texts here are UTF-8 literals with Cyrillic letters, which fromLatin1 would turn into
// garbage; ASCII keys and labels can go through the cheaper conversions.
QString u(const char* text)
{
    return QString::fromUtf8(text);
}

// Indexed by the button ids of m_sensitivity, so the order must match both the buttons made in
// setupUi() and the id mapping in loadSettings(): id 2 is the button "1-3" and is stored as
// "high".
const char* const kSensitivityValues[] = {"low", "medium", "high"};

QString spinBoxStyleSheet()
{
    // The focused box has a bottom border of 2px and bottom padding of 4px in place of 1px and
    // 5px. Both add up to 6px, so the number doesn't jump when the box gains focus; change the two
    // together.
    return QStringLiteral(
        "QSpinBox { background-color: white; color: rgb(26,26,26); border: 1px solid "
        "rgba(0,0,0,0.09); border-bottom: 1px solid rgba(0,0,0,0.25); border-radius: 4px; "
        "padding: 5px 10px; font-family: 'Segoe UI Variable'; selection-background-color: "
        "rgba(0,103,192,0.3); }"
        "QSpinBox:focus { border-bottom: 2px solid rgb(0,103,192); padding-bottom: 4px; }"
        "QSpinBox:disabled { background-color: rgb(243,243,243); color: rgb(160,160,160); "
        "border-color: rgba(0,0,0,0.04); }"
        "QSpinBox::up-button, QSpinBox::down-button { subcontrol-origin: border; width: 24px; "
        "background: transparent; border: none; border-left: 1px solid rgba(0,0,0,0.05); }"
        "QSpinBox::up-button { subcontrol-position: top right; margin-top: 1px; margin-right: "
        "1px; border-bottom: 1px solid rgba(0,0,0,0.05); }"
        "QSpinBox::down-button { subcontrol-position: bottom right; margin-bottom: 1px; "
        "margin-right: 1px; }"
        "QSpinBox::up-button:hover, QSpinBox::down-button:hover { background: rgba(0,0,0,0.04); }"
        "QSpinBox::up-button:pressed, QSpinBox::down-button:pressed { background: "
        "rgba(0,0,0,0.08); }"
        "QSpinBox::up-arrow { image: url(:/icons/actions/Chevron-up.svg); width: 12px; height: "
        "12px; }"
        "QSpinBox::down-arrow { image: url(:/icons/actions/Chevron-down.svg); width: 12px; "
        "height: 12px; }");
}

QString selectorButtonStyleSheet()
{
    return QStringLiteral(
        "QPushButton { background-color: transparent; color: rgb(26,26,26); border: none; "
        "border-radius: 4px; padding: 4px 4px; min-width: 40px; text-align: center; "
        "font-family: 'Segoe UI Variable'; }"
        "QPushButton:hover { background-color: rgba(0,0,0,0.04); }"
        "QPushButton:checked { background-color: white; border: 1px solid rgba(0,0,0,0.06); "
        "border-bottom: 1px solid rgba(0,0,0,0.12); }");
}

} // namespace

// The page keeps the pointers and the reference without taking ownership, so these objects must
// outlive it. The updater and the autostart manager may be null: the update button then does
// nothing, and the autostart switch is only a stored value.
GeneralSettingsTab::GeneralSettingsTab(IAutoStartManager* autoStart, HotkeyManager& hotkeys,
                                       IUpdateControl* updater, QWidget* parent)
    : QWidget(parent), m_autoStart(autoStart), m_hotkeys(hotkeys), m_updater(updater)
{
    // Has to run first, since loadSettings() dereferences the controls made here and the event
    // filter acts on the channel card.
    setupUi();
    loadSettings();
    // Filtering the application object shows this page key events meant for other widgets too, so
    // the Ctrl+Shift shortcut doesn't depend on which control has the focus.
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

// Child widgets are deleted through their Qt parents, and Qt drops a destroyed object from the
// event filters by itself, so nothing has to be undone here.
GeneralSettingsTab::~GeneralSettingsTab() = default;

// Looks a row up by its settings key, case included; "checkUpdates" is the exception, naming the
// button row, which stores nothing. The spelling limits aren't in the table and have their own
// getters. An unknown key gives nullptr, so callers must test the result.
SettingRow* GeneralSettingsTab::row(const char* key) const
{
    const struct
    {
        const char* key;
        SettingRow* row;
    } rows[] = {{"autoReplacementEnabled", m_autoReplacement},
                {"stickyShiftNormalizationEnabled", m_stickyShift},
                {"launchAtLogin", m_launchAtLogin},
                {"SoundEnabled", m_sounds},
                {"listContinuationEnabled", m_listContinuation},
                {"translationEnabled", m_translation},
                {"sentencePunctuationEnabled", m_sentenceCaps},
                {"speechRecognitionEnabled", m_voiceInput},
                {"spellCheckEnabled", m_autoCorrection},
                {"caseSwitchHotkey", m_caseHotkey},
                {"layoutSwitchHotkey", m_layoutHotkey},
                {"translationHotkey", m_translationHotkey},
                {"betaChannelEnabled", m_betaRow},
                {"checkUpdates", m_updateCheck}};
    for (const auto& entry : rows) {
        if (qstrcmp(entry.key, key) == 0)
            return entry.row;
    }
    return nullptr;
}

// Creates the rows with fallback values, fills the cards and connects the signals last. The values
// shown here are provisional, as loadSettings() replaces them; a changed default must be changed
// there as well.
void GeneralSettingsTab::setupUi()
{
    QVBoxLayout* content = makeScrollPage(this);
    m_error = makeErrorLine();
    content->addWidget(m_error);

    m_generalCard = new FluentCard(u("Общие"));
    m_autoReplacement = SettingRow::createWithToggle(
        u("Автоподмена слов"),
        u("Автоматически подменяет слова в тексте во время ввода на основе словарей"), true);
    m_launchAtLogin = SettingRow::createWithToggle(
        u("Запускать при старте системы"),
        u("Автоматически запускает приложение при старте системы"), false);
    m_sounds = SettingRow::createWithToggle(
        u("Звуковые сигналы"), u("Воспроизводит звуки при операциях и уведомлениях"), true);
    m_stickyShift = SettingRow::createWithToggle(
        u("Нормализация «залипшего» Shift"),
        u("Автоматически исправляет регистр второй буквы, если вы набрали первую и вторую букву "
          "заглавными (например, СЛово → Слово)"),
        true);
    m_listContinuation = SettingRow::createWithToggle(
        u("Автопродолжение списков"),
        u("Автоматически продолжает нумерованные и маркированные списки при нажатии Enter"), true);
    // The banner qualifies the list row directly above it, so it must follow that row in the list
    // below, and the divider between the two is suppressed to make them read as one entry.
    m_listBanner = new WarningBanner(
        u("В некоторых приложениях функция может не работать (например, в Notepad++)."));
    m_translation = SettingRow::createWithToggle(
        u("Перевод выделенного текста"), u("Переводит выделенный текст через DeepL API"), true);
    m_sentenceCaps = SettingRow::createWithToggle(
        u("Капитализация предложений"),
        u("Корректирует регистр первой буквы следующего предложения при постановке, удалении "
          "завершающего знака и непрерывном вводе после него"),
        false);
    m_voiceInput = SettingRow::createWithToggle(u("Голосовой ввод"),
                                                u("Распознавание речи и голосовые команды"), false);
    for (QWidget* w :
         {static_cast<QWidget*>(m_autoReplacement), static_cast<QWidget*>(m_launchAtLogin),
          static_cast<QWidget*>(m_sounds), static_cast<QWidget*>(m_stickyShift),
          static_cast<QWidget*>(m_listContinuation), static_cast<QWidget*>(m_listBanner),
          static_cast<QWidget*>(m_translation), static_cast<QWidget*>(m_sentenceCaps),
          static_cast<QWidget*>(m_voiceInput)})
        m_generalCard->addRow(w);
    m_generalCard->suppressDividerAfter(m_listContinuation);
    content->addWidget(m_generalCard);

    m_spellCard = new FluentCard(u("Исправление опечаток"));
    m_autoCorrection = SettingRow::createWithToggle(
        u("Автоматическое исправление"),
        u("Автоматически исправлять опечатки и орфографию при вводе текста."), false);
    m_minLength = new QSpinBox;
    // The spin box clamps whatever it is given, so a stored 20 is shown as 10 and a stored 1 as 2.
    m_minLength->setRange(2, 10);
    m_minLength->setValue(5);
    m_minLength->setStyleSheet(spinBoxStyleSheet());
    m_minLengthRow =
        new SettingRow(u("Минимальная длина слова"),
                       u("Слова короче указанной длины не будут проверяться"), m_minLength);
    auto* selector = new QWidget;
    auto* selectorLayout = new QHBoxLayout(selector);
    selectorLayout->setContentsMargins(1, 1, 1, 1);
    selectorLayout->setSpacing(0);
    selector->setStyleSheet(
        QStringLiteral("QWidget {  background-color: rgba(0,0,0,0.03);  border-radius: 6px;}"));
    m_sensitivity = new QButtonGroup(this);
    // An exclusive group keeps one button checked once the first has been set, and clicking the
    // checked button can't clear it. saveSettings() therefore normally finds a valid id.
    m_sensitivity->setExclusive(true);
    const char* const labels[] = {"1", "1-2", "1-3"};
    for (int i = 0; i < 3; ++i) {
        auto* button = new QPushButton(QString::fromLatin1(labels[i]), selector);
        button->setCheckable(true);
        button->setFixedWidth(40);
        button->setStyleSheet(selectorButtonStyleSheet());
        // The loop index becomes the button's id, which is what ties a button to its entry in
        // kSensitivityValues.
        m_sensitivity->addButton(button, i);
        selectorLayout->addWidget(button);
    }
    m_sensitivityRow = new SettingRow(
        u("Чувствительность"), u("Количество ошибок на слово, которые будут исправлены"), selector);
    m_spellCard->addRow(m_autoCorrection);
    m_spellCard->addRow(m_minLengthRow);
    m_spellCard->addRow(m_sensitivityRow);
    content->addWidget(m_spellCard);

    auto* hotkeyCard = new FluentCard(u("Горячие клавиши"));
    m_caseHotkey = SettingRow::createWithHotkey(
        u("Переключение регистра"),
        u("Переключает регистр выделенного текста между ЗАГЛАВНЫЕ, прописные"),
        QStringLiteral("Shift+Ctrl+Z"), m_hotkeys);
    m_layoutHotkey = SettingRow::createWithHotkey(
        u("Смена раскладки"),
        u("Сменяет раскладку последнего введенного слова или выделенного текста"),
        QStringLiteral("Alt"), m_hotkeys);
    m_translationHotkey = SettingRow::createWithHotkey(
        u("Перевод текста"), u("Переводит выделенный текст через DeepL API"),
        QStringLiteral("Shift+Ctrl+T"), m_hotkeys);
    hotkeyCard->addRow(m_caseHotkey);
    hotkeyCard->addRow(m_layoutHotkey);
    hotkeyCard->addRow(m_translationHotkey);
    content->addWidget(hotkeyCard);

    auto* aboutCard = new FluentCard(u("О программе"));
    // The version is read once, while the row is built, so the application version must be set
    // before this page is constructed.
    m_updateCheck = SettingRow::createWithButton(
        u("Проверить наличие обновлений"),
        u("Текущая версия: ") + QCoreApplication::applicationVersion(), u("Проверить"));
    aboutCard->addRow(m_updateCheck);
    content->addWidget(aboutCard);

    m_channelCard = new FluentCard(u("Канал обновлений"));
    m_betaRow = SettingRow::createWithToggle(
        u("Получать Beta-версии"), u("Получать предварительные обновления до официального релиза"),
        false);
    m_channelCard->addRow(m_betaRow);
    // Starts hidden and is revealed by toggleUpdateChannelCard(). The stretch added after it takes
    // up spare height, so the cards stay packed at the top whether or not this one shows.
    m_channelCard->hide();
    content->addWidget(m_channelCard);
    content->addStretch();

    // Connected only after the controls have their initial values, so setting those up can't
    // trigger a save. The spell-correction and beta switches are left out of this loop because
    // each needs a handler of its own.
    for (SettingRow* r : {m_autoReplacement, m_stickyShift, m_launchAtLogin, m_sounds,
                          m_listContinuation, m_translation, m_sentenceCaps, m_voiceInput})
        connect(r, &SettingRow::toggled, this, [this] { saveAndAnnounce(); });
    connect(m_minLength, &QSpinBox::valueChanged, this, [this] { saveAndAnnounce(); });
    // idClicked reports clicks by the user and not setChecked(), so selecting a button from code
    // doesn't save.
    connect(m_sensitivity, &QButtonGroup::idClicked, this, [this] { saveAndAnnounce(); });
    for (SettingRow* r : {m_caseHotkey, m_layoutHotkey, m_translationHotkey})
        connect(r, &SettingRow::hotkeyChanged, this, [this] { saveAndAnnounce(); });
    // The two limits matter only while correction is on, so their rows follow the switch. Hiding
    // them leaves their values alone, and saveSettings() still writes them, so they return when
    // correction is switched on again.
    connect(m_autoCorrection, &SettingRow::toggled, this, [this](bool checked) {
        m_spellCard->setRowVisible(m_minLengthRow, checked);
        m_spellCard->setRowVisible(m_sensitivityRow, checked);
        saveAndAnnounce();
    });
    connect(m_updateCheck, &SettingRow::buttonClicked, this,
            &GeneralSettingsTab::onCheckUpdatesClicked);
    connect(m_betaRow, &SettingRow::toggled, this, &GeneralSettingsTab::onBetaChannelToggled);
}

// Shows values changed elsewhere. As loading is quiet, this neither writes the settings nor emits
// settingsChanged(), so it can be called in response to such a change without starting a loop.
void GeneralSettingsTab::reload()
{
    loadSettings();
}

// Only stores the addresses; the updater isn't told until the beta switch is next toggled. If
// either one is empty, toggling saves the choice but leaves the updater's feed as it is.
void GeneralSettingsTab::setUpdateFeedUrls(std::string stableFeedUrl, std::string betaFeedUrl)
{
    m_stableFeedUrl = std::move(stableFeedUrl);
    m_betaFeedUrl = std::move(betaFeedUrl);
}

// Clearing the latch along with the card means the next key event with Ctrl+Shift down shows the
// card again, with no release needed in between.
void GeneralSettingsTab::hideUpdateChannelCard()
{
    m_channelCard->hide();
    m_ctrlShiftLatch = false;
}

// Copies the stored values into the controls, falling back to a default for each missing key. It
// changes nothing in the store.
void GeneralSettingsTab::loadSettings()
{
    QSettings settings;
    // Without blocking, setting the first changed control would run saveSettings() halfway through
    // the load and overwrite stored values with those of controls not yet filled. For example,
    // moving the length from 5 to 7 would also save the old sensitivity. The hotkey rows are
    // blocked as well as their inputs, because the page listens to the rows.
    const QList<QObject*> controls = {toggleOf(m_autoReplacement),
                                      toggleOf(m_stickyShift),
                                      toggleOf(m_launchAtLogin),
                                      toggleOf(m_sounds),
                                      toggleOf(m_listContinuation),
                                      toggleOf(m_translation),
                                      toggleOf(m_sentenceCaps),
                                      toggleOf(m_voiceInput),
                                      toggleOf(m_autoCorrection),
                                      toggleOf(m_betaRow),
                                      m_minLength,
                                      m_sensitivity,
                                      hotkeyOf(m_caseHotkey),
                                      hotkeyOf(m_layoutHotkey),
                                      hotkeyOf(m_translationHotkey),
                                      m_caseHotkey,
                                      m_layoutHotkey,
                                      m_translationHotkey};
    // The blockers must live until the function returns; their destructors then restore each
    // object's earlier blocking state, on an early exit too.
    std::vector<std::unique_ptr<QSignalBlocker>> blockers;
    for (QObject* control : controls)
        blockers.push_back(std::make_unique<QSignalBlocker>(control));

    const auto readBool = [&settings](const char* key, bool fallback) {
        return settings.value(QString::fromLatin1(key), fallback).toBool();
    };
    setOnQuietly(m_autoReplacement, readBool("autoReplacementEnabled", true));
    setOnQuietly(m_stickyShift, readBool("stickyShiftNormalizationEnabled", true));
    setOnQuietly(m_sounds, readSoundEnabled(settings));
    setOnQuietly(m_listContinuation, readBool("listContinuationEnabled", true));
    setOnQuietly(m_translation, readBool("translationEnabled", true));
    setOnQuietly(m_sentenceCaps, readBool("sentencePunctuationEnabled", false));
    setOnQuietly(m_voiceInput, readBool("speechRecognitionEnabled", false));

    const bool spell = readBool("spellCheckEnabled", false);
    setOnQuietly(m_autoCorrection, spell);
    // The handler that normally shows and hides these rows can't run while the toggle is blocked,
    // so their visibility is set by hand.
    m_spellCard->setRowVisible(m_minLengthRow, spell);
    m_spellCard->setRowVisible(m_sensitivityRow, spell);

    bool ok = false;
    // A missing key or text that isn't a number leaves ok false and gives 5. A parsed number is
    // used even if it is out of range, and the spin box clamps it.
    const int minLength = settings.value(QStringLiteral("spellCheckMinWordLength")).toInt(&ok);
    m_minLength->setValue(ok ? minLength : 5);

    const QString sensitivity = settings.value(QStringLiteral("spellCheckSensitivity")).toString();
    // Anything but "low" or "high", a missing value included, selects the middle button, which is
    // saved as "medium".
    const int id = sensitivity == QLatin1String("low")    ? 0
                   : sensitivity == QLatin1String("high") ? 2
                                                          : 1;
    m_sensitivity->button(id)->setChecked(true);

    // The system's actual state wins over the stored flag, since autostart can be changed outside
    // this page. The stored flag counts only when there is no manager.
    const bool launch = m_autoStart ? m_autoStart->isEnabled() : readBool("launchAtLogin", false);
    setOnQuietly(m_launchAtLogin, launch);
    // Remembers what the system has, so that saving some other control doesn't set autostart
    // again.
    m_appliedLaunchAtLogin = launch;

    setOnQuietly(m_betaRow, readBool("betaChannelEnabled", false));

    hotkeyOf(m_caseHotkey)
        ->setHotkey(
            settings.value(QStringLiteral("caseSwitchHotkey"), QStringLiteral("Shift+Ctrl+Z"))
                .toString());
    hotkeyOf(m_layoutHotkey)
        ->setHotkey(
            settings.value(QStringLiteral("layoutSwitchHotkey"), QStringLiteral("Alt")).toString());
    hotkeyOf(m_translationHotkey)
        ->setHotkey(
            settings.value(QStringLiteral("translationHotkey"), QStringLiteral("Shift+Ctrl+T"))
                .toString());
}

// Writes every control this page owns except the beta switch, whatever control was changed. A
// stale control would therefore overwrite a newer stored value, which is why reload() is needed
// after changes made elsewhere.
void GeneralSettingsTab::saveSettings()
{
    QSettings settings;
    const auto write = [&settings](const char* key, const QVariant& value) {
        settings.setValue(QString::fromLatin1(key), value);
    };
    write("autoReplacementEnabled", isOn(m_autoReplacement));
    write("stickyShiftNormalizationEnabled", isOn(m_stickyShift));
    write("SoundEnabled", isOn(m_sounds));
    write("listContinuationEnabled", isOn(m_listContinuation));
    write("translationEnabled", isOn(m_translation));
    write("sentencePunctuationEnabled", isOn(m_sentenceCaps));
    // One switch feeds two keys; loadSettings() reads back only the first.
    write("speechSentencePunctuationEnabled", isOn(m_sentenceCaps));
    write("speechRecognitionEnabled", isOn(m_voiceInput));
    write("spellCheckEnabled", isOn(m_autoCorrection));
    write("spellCheckMinWordLength", m_minLength->value());
    // checkedId() is -1 when no button is checked. The bound turns that into 0, which saves "low"
    // and keeps the array index valid.
    const int checked = qBound(0, m_sensitivity->checkedId(), 2);
    write("spellCheckSensitivity", QString::fromLatin1(kSensitivityValues[checked]));

    bool launch = isOn(m_launchAtLogin);
    // The system is asked only when the switch differs from the last known state. Say that state
    // is off and the user turns the switch on: success records on, while failure puts both launch
    // and the switch back to off, so the key written below matches the system.
    if (m_autoStart && launch != m_appliedLaunchAtLogin) {
        if (m_autoStart->setEnabled(launch)) {
            m_appliedLaunchAtLogin = launch;
        } else {
            launch = !launch;
            // Has to be quiet, or putting the switch back would enter saveAndAnnounce() again from
            // inside this save.
            setOnQuietly(m_launchAtLogin, launch);
            QMessageBox::warning(this, QStringLiteral("Tolvin"),
                                 u("Не удалось изменить автозапуск. Запустите Tolvin от имени "
                                   "администратора и повторите попытку."),
                                 QMessageBox::Ok);
        }
    }
    write("launchAtLogin", launch);
    write("caseSwitchHotkey", hotkeyOf(m_caseHotkey)->hotkey());
    write("layoutSwitchHotkey", hotkeyOf(m_layoutHotkey)->hotkey());
    write("translationHotkey", hotkeyOf(m_translationHotkey)->hotkey());
    // A successful write passes an empty text, which also clears an error left by an earlier
    // attempt.
    showError(m_error, commitSettings(settings) ? QString() : u(kSettingsWriteError));
}

// Saves before emitting, so a listener that reads the settings again finds the new values. The
// signal is sent even if the write failed, and the error line then tells the user.
void GeneralSettingsTab::saveAndAnnounce()
{
    saveSettings();
    Q_EMIT settingsChanged();
}

// Kept apart from saveSettings() because the choice must also reach the updater. The feed is
// switched even when the write fails, in which case it applies to the running updater although the
// setting may not be kept.
void GeneralSettingsTab::onBetaChannelToggled(bool checked)
{
    QSettings settings;
    settings.setValue(QStringLiteral("betaChannelEnabled"), checked);
    showError(m_error, commitSettings(settings) ? QString() : u(kSettingsWriteError));
    if (m_updater && !m_stableFeedUrl.empty() && !m_betaFeedUrl.empty())
        m_updater->setFeedUrl(checked ? m_betaFeedUrl : m_stableFeedUrl);
    Q_EMIT settingsChanged();
}

void GeneralSettingsTab::onCheckUpdatesClicked()
{
    if (m_updater)
        m_updater->checkForUpdates();
}

// Only observes: the base class returns false, so the key still reaches its target. The check is
// put off to the next pass of the event loop, after the current event has been handled, and is
// dropped if the page is destroyed first.
bool GeneralSettingsTab::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)
        QTimer::singleShot(0, this, &GeneralSettingsTab::toggleUpdateChannelCard);
    return QWidget::eventFilter(watched, event);
}

// Toggles the card once per press of Ctrl+Shift. One keystroke can pass the application filter
// several times and held keys repeat, so the latch blocks further toggles until either modifier is
// up. Ctrl down does nothing, Shift down toggles, a third key does nothing, and releasing Shift
// arms it again.
void GeneralSettingsTab::toggleUpdateChannelCard()
{
    if (!m_channelCard || !window()->isVisible())
        return;
    // Asks for the modifiers held at this moment instead of relying on the event, which is already
    // over when this runs.
    const Qt::KeyboardModifiers modifiers = QGuiApplication::queryKeyboardModifiers();
    const bool both =
        modifiers.testFlag(Qt::ControlModifier) && modifiers.testFlag(Qt::ShiftModifier);
    if (both && !m_ctrlShiftLatch) {
        m_channelCard->setVisible(!m_channelCard->isVisible());
        m_ctrlShiftLatch = true;
    } else if (!both) {
        m_ctrlShiftLatch = false;
    }
}

} // namespace tolvin::ui
