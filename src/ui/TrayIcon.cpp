/*
 * Fills the tray menu from QSettings, turns clicks into stored values and Qt signals, and swaps
 * the tray picture between an idle icon and thirty prepared frames. The constructor draws the
 * pictures first, then hooks the registry, then builds the menu, which is rebuilt at each opening.
 * Registry changes are queued to this object's thread before they start or stop the animation,
 * while setActivityStatus reaches the same two methods directly. m_busy is the state those methods
 * share with the menu and the tooltip. A balloon leaves at most one click target behind, which
 * onMessageClicked consumes.
 */
#include "ui/TrayIcon.h"

#include "core/SoundPlayer.h"
#include "platform/IClipboard.h"
#include "ui/FluentStyle.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QImageReader>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QSettings>

#include <algorithm>
#include <cmath>

namespace tolvin::ui {

namespace {

constexpr int kBalloonMs = 10000;
// Twenty records are loaded although three are shown, so up to 17 records without text can be
// skipped and the history section is still full.
constexpr int kRecentCount = 20;
constexpr int kRecentShown = 3;
constexpr int kLabelWords = 5;

// The indicator is sized to zero because a switch that is on is marked by an icon on its action;
// none of the actions is made checkable.
const char* const kMenuStyleSheet =
    "QMenu {  background-color: rgba(255,255,255,0.96);  border: 1px solid rgba(0,0,0,0.08);  "
    "border-radius: 8px;  padding: 4px;}QMenu::item {  padding: 6px 32px 6px 12px;  margin: 0px "
    "0px;  border-radius: 4px;  color: rgb(26,26,26);  font-family: 'Segoe UI Variable';  "
    "font-size: 15px;}QMenu::item:selected {  background-color: rgba(0,0,0,0.04);}QMenu::item:"
    "disabled {  color: rgba(0,0,0,0.36);}QMenu::separator {  height: 1px;  background-color: "
    "rgba(0,0,0,0.06);  margin: 4px 12px;}QMenu::icon {  padding-left: 14px;}QMenu::indicator {  "
    "width: 0px;  height: 0px;  margin: 0px;  padding: 0px;}";

const char* const kSupportEmail = "support@tolvin.app";
const char* const kWebsite = "https://tolvin.app";

// The default counts while the key is absent, so each reader of a key has to pass the same one.
// With different defaults the menu and the toggle would disagree until the first click stores a
// value.
bool readSwitch(QSettings& settings, const char* key, bool defaultValue)
{
    return settings.value(QLatin1String(key), defaultValue).toBool();
}

QIcon drawCheckIcon()
{
    // 32 pixels at ratio 2 give a canvas of 16 by 16 logical units, which is the range the
    // coordinates below are written for.
    QPixmap pixmap(32, 32);
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colors::accent, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawLine(QPointF(3.5, 8.5), QPointF(6.5, 11.5));
    painter.drawLine(QPointF(6.5, 11.5), QPointF(12.5, 5.0));
    return QIcon(pixmap);
}

// Draws one spinner frame as an icon of six sizes: a faint full ring with a brighter arc over it.
// The bitmaps follow the primary screen's ratio, or 1.0 without a screen; at 1.5 the size 16
// becomes a 24 pixel bitmap.
QIcon drawBusyFrame(int frame)
{
    QIcon icon;
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
    for (int size : {16, 20, 24, 32, 40, 48}) {
        const int pixels = static_cast<int>(size * ratio);
        QPixmap pixmap(pixels, pixels);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal w = std::max(size * 0.12, 1.5);
        // Half of the pen falls outside the ring's outline, so the rectangle is inset by that half
        // plus 0.5 to keep the stroke off the bitmap's edge. For size 16, w is 1.92, e is 1.46 and
        // the ring is 13.08 wide.
        const qreal e = w * 0.5 + 0.5;
        const QRectF ring(e, e, size - 2 * e, size - 2 * e);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor(255, 255, 255, 50), w, Qt::SolidLine, Qt::RoundCap));
        painter.drawEllipse(ring);
        painter.setPen(QPen(QColor(255, 255, 255, 220), w, Qt::SolidLine, Qt::RoundCap));
        // Angles are in sixteenths of a degree and positive ones run anticlockwise. 1920 is an arc
        // of 120 degrees, and each frame turns it 12 degrees clockwise, so 30 frames make a full
        // turn and frame 0 follows frame 29 without a jump.
        painter.drawArc(ring, -192 * frame, 1920);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// The menu text of a dictation: two spaces, then the text when it has at most five words,
// else its first five words and "...".
QString dictationLabel(const QString& text)
{
    // Runs of spaces do not count as words. A short text still keeps its own spacing, because it
    // is returned as it came and not joined again.
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.size() <= kLabelWords)
        return QStringLiteral("  ") + text;
    return QStringLiteral("  ") + words.mid(0, kLabelWords).join(QLatin1Char(' ')) +
           QStringLiteral("...");
}

} // namespace

// The menu is created without a parent, so the destructor has to delete it, while the tray icon is
// a child and goes with this object. The registry is held by reference and must outlive the tray
// icon, whose destructor still calls it.
TrayIcon::TrayIcon(IRequestRegistry& requests, QObject* parent)
    : QObject(parent), m_fallbackPixmap(64, 64), m_tray(new QSystemTrayIcon(this)),
      m_menu(new QMenu), m_requests(requests)
{
    // makeIcon falls back on this pixmap, so it is filled before the first call at the end of the
    // constructor.
    m_fallbackPixmap.fill(colors::accent);
    for (int i = 0; i < 30; ++i)
        m_frames[i] = drawBusyFrame(i);
    m_checkIcon = drawCheckIcon();

    connect(m_tray, &QSystemTrayIcon::activated, this, &TrayIcon::onActivated);
    connect(m_tray, &QSystemTrayIcon::messageClicked, this, &TrayIcon::onMessageClicked);
    // Thirty ticks of 33 ms make one turn of the spinner last about a second.
    m_animationTimer.setInterval(33);
    connect(&m_animationTimer, &QTimer::timeout, this, &TrayIcon::onAnimationTick);

    // The registry may call from any thread, and the icon and menu belong to the GUI thread. The
    // queued call moves the work there and also lets the registry return at once.
    m_requests.setChangedCallback([this] {
        QMetaObject::invokeMethod(this, &TrayIcon::onRequestsChanged, Qt::QueuedConnection);
    });

    // Without a translucent, frameless window the rounded corners of the style sheet would sit on
    // an opaque rectangle.
    m_menu->setAttribute(Qt::WA_TranslucentBackground);
    m_menu->setWindowFlags(m_menu->windowFlags() | Qt::FramelessWindowHint |
                           Qt::NoDropShadowWindowHint);
    m_menu->setStyleSheet(QString::fromLatin1(kMenuStyleSheet));
    buildMenu();
    m_tray->setContextMenu(m_menu);
    connect(m_menu, &QMenu::aboutToShow, this, &TrayIcon::buildMenu);

    m_tray->setIcon(makeIcon());
    updateToolTip();
}

// Takes the menu away from the tray before deleting it, so the tray does not keep a pointer to a
// dead menu. The registry callback captures this object and is removed here as well; calls already
// queued are dropped by Qt when the QObject is destroyed.
TrayIcon::~TrayIcon()
{
    m_animationTimer.stop();
    m_tray->setIcon(QIcon());
    m_tray->setContextMenu(nullptr);
    m_tray->hide();
    m_menu->clear(); // deletes the menu's own actions
    m_requests.setChangedCallback({});
    delete m_menu;
}

void TrayIcon::show()
{
    m_tray->show();
}

QString TrayIcon::toolTip() const
{
    return m_tray->toolTip();
}

QString TrayIcon::aboutText()
{
    return QStringLiteral("Переключение раскладки выделенного текста и AI обработка.\n\n"
                          "Поддержка: %1\nВебсайт: %2")
        .arg(QLatin1String(kSupportEmail), QLatin1String(kWebsite));
}

// A switch shows its state through its icon alone: an empty icon means off.
void TrayIcon::setChecked(QAction* entry, bool on)
{
    entry->setIcon(on ? m_checkIcon : QIcon());
}

QAction* TrayIcon::addSwitch(const QString& text, bool on, void (TrayIcon::*slot)())
{
    QAction* action = m_menu->addAction(text);
    connect(action, &QAction::triggered, this, slot);
    setChecked(action, on);
    return action;
}

// Clearing the menu deletes the actions, so the m_...Action pointers are stale until they are
// assigned again below. A new action that is kept in a member must be reassigned here too. The
// defaults passed for each key match those in refreshMenuState and in the toggle handlers.
void TrayIcon::buildMenu()
{
    m_menu->clear(); // deletes the menu's own actions
    QSettings settings;

    QAction* about = m_menu->addAction(QStringLiteral("О программе"));
    connect(about, &QAction::triggered, this, &TrayIcon::onShowAbout);
    m_menu->addSeparator();
    m_soundsAction = addSwitch(QStringLiteral("Звуковые сигналы"), readSoundEnabled(settings),
                               &TrayIcon::onToggleSounds);
    m_menu->addSeparator();
    m_autoReplacementAction = addSwitch(QStringLiteral("Автоподмена слов"),
                                        readSwitch(settings, "autoReplacementEnabled", true),
                                        &TrayIcon::onToggleAutoReplacement);
    m_listContinuationAction = addSwitch(QStringLiteral("Автопродолжение списков"),
                                         readSwitch(settings, "listContinuationEnabled", true),
                                         &TrayIcon::onToggleListContinuation);
    m_smartLearningAction = addSwitch(QStringLiteral("Умное обучение"),
                                      readSwitch(settings, "smartLearningEnabled", true),
                                      &TrayIcon::onToggleSmartLearning);
    m_spellCheckAction =
        addSwitch(QStringLiteral("Исправление опечаток"),
                  readSwitch(settings, "spellCheckEnabled", false), &TrayIcon::onToggleSpellCheck);
    // This switch and the voice input one are connected to lambdas that call toggleSwitch, so they
    // are set up by hand; addSwitch takes a member slot.
    m_sentencePunctuationAction = m_menu->addAction(QStringLiteral("Капитализация предложений"));
    setChecked(m_sentencePunctuationAction,
               readSwitch(settings, "sentencePunctuationEnabled", false));
    connect(m_sentencePunctuationAction, &QAction::triggered, this, [this] {
        toggleSwitch(m_sentencePunctuationAction, "sentencePunctuationEnabled", false,
                     &TrayIcon::sentencePunctuationToggled);
    });
    m_speechRecognitionAction = m_menu->addAction(QStringLiteral("Голосовой ввод"));
    const bool speechOn = readSwitch(settings, "speechRecognitionEnabled", false);
    setChecked(m_speechRecognitionAction, speechOn);
    connect(m_speechRecognitionAction, &QAction::triggered, this, [this] {
        toggleSwitch(m_speechRecognitionAction, "speechRecognitionEnabled", false,
                     &TrayIcon::speechRecognitionToggled);
    });

    // The dictations appear just when voice input is on and a store has been set. Both are looked
    // at on each build, so a change shows at the next opening.
    if (speechOn && m_historyStore)
        addHistorySection();

    m_menu->addSeparator();
    m_cancelAction = m_menu->addAction(QStringLiteral("Отменить запрос"));
    connect(m_cancelAction, &QAction::triggered, this, &TrayIcon::onCancelRequest);
    // The menu can be rebuilt in the middle of a request, so the new action takes its visibility
    // from m_busy. Later changes come from startBusyAnimation and stopBusyAnimation.
    m_cancelAction->setVisible(m_busy);
    m_settingsAction = m_menu->addAction(QStringLiteral("Настройки..."));
    connect(m_settingsAction, &QAction::triggered, this, &TrayIcon::onOpenSettings);
    m_menu->addSeparator();
    m_quitAction = m_menu->addAction(QStringLiteral("Выйти"));
    connect(m_quitAction, &QAction::triggered, this, &TrayIcon::onQuit);
}

// Takes one text per record, preferring the AI version, then the processed one, then the raw one,
// and skips a record in which all three are empty. When nothing is left, neither the separator nor
// the heading is added.
void TrayIcon::addHistorySection()
{
    QStringList texts;
    for (const DictationTexts& item : m_historyStore->loadLatestTexts(kRecentCount)) {
        std::string text;
        if (item.aiProcessedText && !item.aiProcessedText->empty())
            text = *item.aiProcessedText;
        else if (!item.processedText.empty())
            text = item.processedText;
        else
            text = item.rawText;
        if (text.empty())
            continue;
        texts.append(QString::fromStdString(text));
        if (texts.size() == kRecentShown)
            break;
    }
    if (texts.isEmpty())
        return;
    m_menu->addSeparator();
    m_menu->addAction(QStringLiteral("История распознаваний"))->setEnabled(false);
    // The menu text may be cut to five words, so the full text goes into the tooltip and, by
    // value, into the lambda, which runs long after this list is gone.
    for (const QString& text : std::as_const(texts)) {
        QAction* entry = m_menu->addAction(dictationLabel(text));
        entry->setToolTip(text);
        connect(entry, &QAction::triggered, this, [this, text] { copyDictation(text); });
    }
}

// Qt's clipboard is the fallback both when no clipboard was set and when the set one reports
// failure. The sound follows on either path.
void TrayIcon::copyDictation(const QString& text)
{
    if (!m_clipboard || !m_clipboard->setText(text.toStdWString()))
        QGuiApplication::clipboard()->setText(text);
    if (m_soundPlayer)
        m_soundPlayer->play(SoundPlayer::Saved);
}

// Updates the marks in place from the stored settings, for changes made outside the menu. It emits
// no signals and leaves the history section and the cancel entry as they are.
void TrayIcon::refreshMenuState()
{
    QSettings settings;
    const struct
    {
        QAction* entry;
        bool on;
    } entries[] = {
        {m_soundsAction, readSoundEnabled(settings)},
        {m_autoReplacementAction, readSwitch(settings, "autoReplacementEnabled", true)},
        {m_listContinuationAction, readSwitch(settings, "listContinuationEnabled", true)},
        {m_smartLearningAction, readSwitch(settings, "smartLearningEnabled", true)},
        {m_spellCheckAction, readSwitch(settings, "spellCheckEnabled", false)},
        {m_sentencePunctuationAction, readSwitch(settings, "sentencePunctuationEnabled", false)},
        {m_speechRecognitionAction, readSwitch(settings, "speechRecognitionEnabled", false)},
    };
    for (const auto& e : entries) {
        if (e.entry)
            setChecked(e.entry, e.on);
    }
}

// Flips the stored value, not the shown mark, so a change made elsewhere since the menu was built
// is respected. With the key absent and a default of true, the first click stores false. The value
// is stored before the signal goes out, so a listener that reads the settings finds the new state.
void TrayIcon::toggleSwitch(QAction* entry, const char* key, bool defaultValue,
                            void (TrayIcon::*signal)(bool))
{
    if (!entry)
        return;
    QSettings settings;
    const bool value = !readSwitch(settings, key, defaultValue);
    settings.setValue(QLatin1String(key), value);
    setChecked(entry, value);
    Q_EMIT(this->*signal)(value);
}

void TrayIcon::onToggleAutoReplacement()
{
    toggleSwitch(m_autoReplacementAction, "autoReplacementEnabled", true,
                 &TrayIcon::autoReplacementToggled);
}

void TrayIcon::onToggleListContinuation()
{
    toggleSwitch(m_listContinuationAction, "listContinuationEnabled", true,
                 &TrayIcon::listContinuationToggled);
}

void TrayIcon::onToggleSmartLearning()
{
    toggleSwitch(m_smartLearningAction, "smartLearningEnabled", true,
                 &TrayIcon::smartLearningToggled);
}

void TrayIcon::onToggleSpellCheck()
{
    toggleSwitch(m_spellCheckAction, "spellCheckEnabled", false, &TrayIcon::spellCheckToggled);
}

// Kept apart from toggleSwitch because the value is read through readSoundEnabled and the player,
// when there is one, must be switched before listeners hear of the change.
void TrayIcon::onToggleSounds()
{
    if (!m_soundsAction)
        return;
    QSettings settings;
    const bool value = !readSoundEnabled(settings);
    settings.setValue(QStringLiteral("SoundEnabled"), value);
    setChecked(m_soundsAction, value);
    if (m_soundPlayer)
        m_soundPlayer->setEnabled(value);
    Q_EMIT soundsToggled(value);
}

void TrayIcon::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        Q_EMIT settingsRequested();
}

void TrayIcon::onOpenSettings()
{
    Q_EMIT settingsRequested();
}
void TrayIcon::onQuit()
{
    Q_EMIT quitRequested();
}
// Leaves the icon alone: the animation stops when the registry reports the change and
// onRequestsChanged finds nothing running.
void TrayIcon::onCancelRequest()
{
    m_requests.cancelAll();
}

void TrayIcon::onShowAbout()
{
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("Tolvin"));
    QPixmap pixmap(QStringLiteral(":/icons/windows/app.png"));
    // Shows the picture 64 logical pixels wide whatever its real size: a width of 256 gives a
    // ratio of 4. The null check keeps a missing picture, with width 0, from setting a ratio of 0.
    if (!pixmap.isNull())
        pixmap.setDevicePixelRatio(pixmap.width() / 64.0);
    box.setIconPixmap(pixmap);
    box.setText(QStringLiteral("<h3>Tolvin</h3>"));
    box.setInformativeText(aboutText());
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

void TrayIcon::setActivityStatus(const QString& text, bool active)
{
    m_activityText = text;
    m_activityActive = active;
    // Ending an activity does not stop the spinner while the registry still has requests running;
    // their end stops it later.
    if (active)
        startBusyAnimation();
    else if (!m_requests.hasActiveRequests())
        stopBusyAnimation();
    // Needed even after the calls above, because they return early when m_busy does not change,
    // and the text may be new.
    updateToolTip();
}

void TrayIcon::startBusyAnimation()
{
    // A second start while busy must not throw the spinner back to frame 0.
    if (m_busy)
        return;
    m_busy = true;
    m_frameIndex = 0;
    m_tray->setIcon(m_frames[0]);
    updateToolTip();
    m_animationTimer.start();
    if (m_cancelAction)
        m_cancelAction->setVisible(true);
}

void TrayIcon::stopBusyAnimation()
{
    if (!m_busy)
        return;
    // Cleared before updateToolTip, which reads it to choose the text.
    m_busy = false;
    m_animationTimer.stop();
    m_frameIndex = 0;
    // makeIcon looks at the system theme again, so a theme switched during the animation takes
    // effect here.
    m_tray->setIcon(makeIcon());
    updateToolTip();
    if (m_cancelAction)
        m_cancelAction->setVisible(false);
}

void TrayIcon::onAnimationTick()
{
    m_frameIndex = (m_frameIndex + 1) % 30;
    m_tray->setIcon(m_frames[m_frameIndex]);
}

// Asks for the present state and does not count calls, so several queued notifications arriving
// together do no harm.
void TrayIcon::onRequestsChanged()
{
    if (m_requests.hasActiveRequests())
        startBusyAnimation();
    else
        stopBusyAnimation();
}

void TrayIcon::updateToolTip()
{
    QString tip = QStringLiteral("Tolvin");
    // The text of a running activity wins over the general busy text, which wins over the idle
    // description.
    if (m_activityActive && !m_activityText.isEmpty())
        tip += QStringLiteral(" — ") + m_activityText;
    else if (m_busy)
        tip += QStringLiteral(" — Обработка запроса...");
    else
        tip += QStringLiteral(" — Переключение раскладки и AI обработка");
    m_tray->setToolTip(tip);
}

// Reads each image of the icon file that suits the theme into one QIcon, so the system can pick a
// size. If not a single image can be read, the accent-coloured square is scaled to five sizes, so
// the tray does not end up with an empty icon.
QIcon TrayIcon::makeIcon() const
{
    const QString file =
        QCoreApplication::applicationDirPath() +
        (isSystemDarkTheme() ? QStringLiteral("/tray.ico") : QStringLiteral("/tray_dark.ico"));
    QIcon icon;
    QImageReader reader(file);
    bool any = false;
    for (int i = 0; reader.canRead(); ++i) {
        const QImage image = reader.read();
        if (image.isNull())
            break;
        icon.addPixmap(QPixmap::fromImage(image));
        any = true;
        if (!reader.jumpToNextImage())
            break;
    }
    if (any)
        return icon;
    for (int size : {16, 22, 24, 32, 48})
        icon.addPixmap(
            m_fallbackPixmap.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    return icon;
}

void TrayIcon::showBalloon(const QString& title, const QString& text,
                           QSystemTrayIcon::MessageIcon icon)
{
    m_lastBalloon = Balloon{title, text, icon, kBalloonMs};
    m_tray->showMessage(title, text, icon, kBalloonMs);
}

// Drops the click target of an earlier balloon, so clicking this one does nothing. The three
// public message methods each set both targets, which keeps at most one active.
void TrayIcon::showMessage(const QString& title, const QString& text,
                           QSystemTrayIcon::MessageIcon icon)
{
    m_openHistoryOnClick = false;
    m_pendingPromptAction = nullptr;
    showBalloon(title, text, icon);
}

void TrayIcon::showSpeechHistoryMessage(const QString& title, const QString& text)
{
    m_openHistoryOnClick = true;
    m_pendingPromptAction = nullptr;
    showBalloon(title, text, QSystemTrayIcon::Information);
}

void TrayIcon::showDictionaryPrompt(const QString& word, std::function<void()> onClick)
{
    m_openHistoryOnClick = false;
    m_pendingPromptAction = std::move(onClick);
    showBalloon(
        QStringLiteral("Tolvin • Обучение словаря"),
        QStringLiteral(
            "Вы часто заменяете на слово «%1». Нажмите здесь, чтобы добавить его в словарь.")
            .arg(word),
        QSystemTrayIcon::Information);
}

// Each target works once. It is cleared before the signal or the action runs, so that code may
// show a new balloon with its own target without losing it afterwards.
void TrayIcon::onMessageClicked()
{
    if (m_openHistoryOnClick) {
        m_openHistoryOnClick = false;
        Q_EMIT openSpeechHistorySettingsRequested();
        return;
    }
    if (m_pendingPromptAction) {
        auto action = std::move(m_pendingPromptAction);
        // A moved-from std::function is left in an unspecified state, so it is emptied explicitly.
        m_pendingPromptAction = nullptr;
        action();
    }
}

} // namespace tolvin::ui
