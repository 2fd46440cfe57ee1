// Draws the user interface offscreen into PNG pictures, one per window, dialog, overlay phase
// and menu, so that its looks can be checked without a desktop. Usage: tolvin_uishots <folder>
#include "core/ExclusionService.h"
#include "cloud/PromptManager.h"
#include "dictionary/DictionaryManager.h"
#include "dictionary/UserDictionaryFile.h"
#include "input/HotkeyManager.h"
#include "platform/IProcessEnumerator.h"
#include "ui/CustomTooltip.h"
#include "ui/DormantDialogs.h"
#include "ui/FluentCard.h"
#include "ui/FluentComboBox.h"
#include "ui/FluentProgressBar.h"
#include "ui/FluentStyle.h"
#include "ui/HistoryItemDelegate.h"
#include "ui/HotkeyInputWidget.h"
#include "ui/ProgramSelector.h"
#include "ui/SettingRow.h"
#include "ui/SettingsWindow.h"
#include "ui/SpeechHistoryModel.h"
#include "ui/SpeechHistoryPanelWidget.h"
#include "ui/SpeechRecordingWidget.h"
#include "ui/TrayIcon.h"
#include "ui/pages/PagedSettingsWindow.h"
#include "ui/pages/SpeechRecognitionTab.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <cstdio>

using namespace tolvin;
using namespace tolvin::ui;

namespace {

// Builds the real widgets on made-up data, lets the event loop run and grabs each one into a PNG.
// main() prepares the environment, the application and the sample settings, then works through
// blocks, so that the widgets of one block are gone before the next begins. Pictures are written
// by save(), which reads g_folder and counts its successes in g_written, so the folder must be set
// before the first call. The small classes below replace the stores and the process list with
// fixed answers. Sample files and settings are written before the widget that shows them is built,
// and that order has to stay.
QString g_folder;
int g_written = 0;

// Runs the event loop for a stretch of real time instead of until it is idle, because timers and
// animations need the clock to advance. The 10 ms limit on each pass keeps a busy queue from
// overrunning the wait by much.
void settle(int ms = 60)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The widget's own picture over a neutral desktop colour, with a margin, so that translucent
// windows (the overlay, the menu, popups) show as they would on a desktop.
void save(QWidget* widget, const QString& name, int margin = 16)
{
    // Pending layout, show and repaint events run first; a grab straight after a state change
    // could catch the old look. The widget must not be null.
    settle();
    const QPixmap picture = widget->grab();
    // The canvas is measured in logical pixels, so a high-density screen does not change the
    // picture's size. With the default margin a widget of 520 by 300 gives 552 by 332.
    QImage canvas(picture.deviceIndependentSize().toSize() + QSize(2 * margin, 2 * margin),
                  QImage::Format_ARGB32);
    canvas.fill(QColor(196, 206, 218));
    {
        // The block ends the painter before the canvas is saved; an image should not be written
        // while a painter is still active on it.
        QPainter painter(&canvas);
        painter.drawPixmap(margin, margin, picture);
    }
    const QString path = QDir(g_folder).filePath(name + QStringLiteral(".png"));
    // A failed write is reported and the run goes on, so one bad path does not cost the remaining
    // pictures. Only successes are counted, which the exit code relies on.
    if (canvas.save(path)) {
        ++g_written;
        std::printf("%s\n", qPrintable(path));
    } else {
        std::fprintf(stderr, "uishots: cannot write %s\n", qPrintable(path));
    }
}

// Reports no running requests, since `active` stays false here, and drops the callback, so the
// tray icon is never told of a change.
class IdleRegistry : public IRequestRegistry
{
public:
    bool active = false;
    bool hasActiveRequests() const override { return active; }
    void setChangedCallback(std::function<void()>) override {}
    void cancelAll() override {}
};

// Ignores the requested number and returns three entries: two with only the second text set, and
// one with both plain texts empty and only the optional one present.
class SampleHistory : public ISpeechHistorySource
{
public:
    std::vector<DictationTexts> loadLatestTexts(int) const override
    {
        return {{"", "Привет, это проверка голосового ввода", std::nullopt},
                {"", "Купить молоко и хлеб", std::nullopt},
                {"", "",
                 std::string("Встреча перенесена на завтра на десять утра, как и договаривались")}};
    }
};

// Returns fixed programs, so the picture does not depend on what runs on the machine. The names
// mix ".exe" and ".EXE" to show how either spelling is displayed.
class SamplePrograms : public IProcessEnumerator
{
public:
    std::vector<ProcessInfo> enumerateProcesses() override
    {
        return {{"chrome.exe", "C:/Program Files/Google/Chrome/Application/chrome.exe",
                 "Google Chrome", 1},
                {"Code.exe", "C:/Users/user/AppData/Local/Programs/Microsoft VS Code/Code.exe",
                 "Visual Studio Code", 2},
                {"TELEGRAM.EXE", "C:/Users/user/AppData/Roaming/Telegram Desktop/Telegram.exe",
                 "Telegram", 3},
                {"WINWORD.EXE", "C:/Program Files/Microsoft Office/root/Office16/WINWORD.EXE",
                 "Microsoft Word", 4}};
    }
};

// load() hands out a copy of `records`, which the caller fills beforehand. Removing and clearing
// report success but leave the records alone, so a later load() returns the same list.
class SampleHistoryStore : public IHistoryStore
{
public:
    std::vector<HistoryRecord> records;
    std::vector<HistoryRecord> load() const override { return records; }
    bool removeItem(const std::string&) override { return true; }
    bool clearAll() override { return true; }
};

// Pictures the panel twice, with three unlike records and with none. Each store is declared before
// its panel and so outlives it.
void shootHistoryPanel()
{
    SampleHistoryStore store;
    const auto now = std::chrono::system_clock::now();
    HistoryRecord first;
    first.id = "a";
    // The records lie 0, 26 and 50 hours back to spread them over several days: at 15:00 today the
    // others fall at 13:00 on the two days before.
    first.timestamp = now;
    first.processedText =
        "Встреча перенесена на завтра, на десять утра. Захватить отчёт за квартал.";
    // Only this record has all three texts, so it shows the fullest row.
    first.originalText = "встреча перенесена на завтра на десять утра захватить отчёт за квартал";
    first.aiProcessedText = "Встреча — завтра в 10:00; взять квартальный отчёт.";
    first.originalAudioFilename = "a_original.pcm";
    first.originalAudioDuration = 5.37;
    HistoryRecord second;
    second.id = "b";
    second.timestamp = now - std::chrono::hours(26);
    second.processedText = "Купить молоко и хлеб.";
    second.originalAudioFilename = "b_original.pcm";
    // Longer than a minute, unlike the 5.37 seconds above, so the duration has to be shown with
    // minutes: 65.4 seconds is 1 minute and 5.4 seconds.
    second.originalAudioDuration = 65.4;
    HistoryRecord third;
    third.id = "c";
    third.timestamp = now - std::chrono::hours(50);
    // A record with an error and neither text nor audio, for the look of a failed dictation.
    third.error = "No speech recognized";
    store.records = {first, second, third};
    SpeechHistoryPanelWidget panel(store, nullptr);
    panel.setFixedWidth(520);
    panel.setAutoFillBackground(true);
    panel.show();
    settle(100);
    panel.delegate()->setPinnedRow(0);
    // Sized again after the row is pinned, in case that changes the height; the width is fixed at
    // 520.
    panel.adjustSize();
    save(&panel, QStringLiteral("history_panel"));

    SampleHistoryStore empty;
    SpeechHistoryPanelWidget emptyPanel(empty, nullptr);
    emptyPanel.setFixedWidth(520);
    emptyPanel.setAutoFillBackground(true);
    emptyPanel.show();
    emptyPanel.adjustSize();
    save(&emptyPanel, QStringLiteral("history_panel_empty"));
}

// Puts the shared controls on one page, then pictures two states that need more than a page: the
// open combo box list and the hotkey field before and during capture. The page owns its widgets
// through the layout, so `combo` stays valid until the function returns.
void shootKitGallery(HotkeyManager& hotkeys)
{
    QWidget page;
    page.setFixedWidth(560);
    page.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&page);
    // Margins of 20 on both sides leave 520 of the 560 pixels for the cards.
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);

    auto* card = new FluentCard(QStringLiteral("Набор текста"),
                                QStringLiteral("Подмена слов, списки и заглавные буквы"), &page);
    card->addRow(SettingRow::createWithToggle(
        QStringLiteral("Автоподмена слов"),
        QStringLiteral("Исправляет слова, набранные в неверной раскладке"), true));
    card->addRow(
        SettingRow::createWithToggle(QStringLiteral("Исправление опечаток"), QString(), false));
    card->addRow(SettingRow::createWithHotkey(QStringLiteral("Смена регистра"), QString(),
                                              QStringLiteral("Ctrl+Shift+Z"), hotkeys));
    card->addRow(SettingRow::createWithButton(QStringLiteral("Резервная копия"),
                                              QStringLiteral("Сохранить словарь в файл"),
                                              QStringLiteral("Экспорт")));
    layout->addWidget(card);

    auto* second = new FluentCard(QStringLiteral("Прочее"), &page);
    auto* segments = new SegmentedControl;
    for (const char* label : {"Нажатие", "Удержание", "Авто"})
        segments->addSegment(QString::fromUtf8(label));
    second->addRow(new SettingRow(QStringLiteral("Режим клавиши"), QString(), segments));
    auto* combo = new FluentComboBox;
    combo->setStyleSheet(FluentComboBox::styleSheetText());
    combo->addItems({QStringLiteral("Микрофон по умолчанию"), QStringLiteral("USB микрофон")});
    second->addRow(new SettingRow(QStringLiteral("Микрофон"), QString(), combo));
    auto* progress = new FluentProgressBar;
    // The bar takes a fraction, while the "60%" beside it is fixed text, so the two have to be
    // changed together.
    progress->setValue(0.6);
    progress->setFixedWidth(200);
    second->addRow(
        new SettingRow(QStringLiteral("Загрузка модели"), QStringLiteral("60%"), progress));
    layout->addWidget(second);

    auto* buttons = new QHBoxLayout;
    int variant = 0;
    for (const char* text : {"Вторичная", "Основная", "Удалить", "Ссылка"}) {
        auto* button = new IconButton;
        button->setText(QString::fromUtf8(text));
        // The label's place in the list chooses the variant: the first button gets 0 and the last
        // gets 3. Reordering the labels would put them on the wrong styles.
        button->setVariant(variant++);
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);
    layout->addWidget(new WarningBanner(QStringLiteral("Модель распознавания не установлена")));
    auto* empty =
        new EmptyState(QStringLiteral("Список пуст"),
                       QStringLiteral("Добавьте программу, чтобы отключить в ней функции"));
    empty->setActionText(QStringLiteral("Добавить программу"));
    layout->addWidget(empty);
    page.show();
    save(&page, QStringLiteral("kit_gallery"));

    // The open list of the combo box with its shadow.
    combo->showPopup();
    // Much longer than the wait inside save(), to let the list finish opening before it is
    // grabbed.
    settle(400);
    // save() cannot take null, so without a container this picture is left out and the rest go on.
    if (QWidget* container = combo->popupContainer())
        save(container, QStringLiteral("combo_popup"));
    combo->hidePopup();
    settle(300);

    // The hotkey field while it records.
    HotkeyInputWidget field(hotkeys);
    field.setHotkey(QStringLiteral("Ctrl+Shift+Z"));
    field.show();
    save(&field, QStringLiteral("hotkey_field_idle"));
    // Capture starts only after the idle picture is taken, as both pictures use the same field.
    field.startCapture();
    save(&field, QStringLiteral("hotkey_field_recording"));
}

} // namespace

int main(int argc, char** argv)
{
    // Qt reads this variable while QApplication is constructed, so it must be set before that. A
    // platform chosen by the caller is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Where Qt follows the XDG variables, settings and data go into this temporary folder instead
    // of the user's own. It is declared before the application, so it is deleted only after the
    // application and all widgets are gone.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    QApplication app(argc, argv);
    // A QSettings built without arguments takes its location from these two names, so they come
    // before the first one.
    QCoreApplication::setOrganizationName(QStringLiteral("Tolvin"));
    QCoreApplication::setApplicationName(QStringLiteral("tolvin-uishots"));
    g_folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    // Creates missing parent folders too and succeeds when the folder already exists. A relative
    // name is taken from the working directory.
    QDir().mkpath(g_folder);
    applyFluentStyle();

    // These three are shared by the blocks below and must outlive the windows that receive them.
    ExclusionService exclusions;
    DictionaryManager dictionary;
    HotkeyManager hotkeys;

    {
        // The words must be in the file before load() runs, or there would be nothing for it to
        // pick up.
        UserDictionaryFile(dictionary.userDictionaryPath())
            .replaceWords({"Tolvin", "кофемашина", "ноутбук", "GitHub", "смартфон", "Kubernetes"});
        dictionary.load();
        {
            ExclusionService::Entry chat;
            chat.name = "telegram.exe";
            chat.bundleIdentifier = "C:/Program Files/Telegram/telegram.exe";
            chat.displayName = "Telegram";
            chat.blockAutoReplacement = chat.blockSpellCheck = chat.blockHotkeys = true;
            // Copied after the three flags are set, so the editor starts with all of them. It then
            // gives up the spell check block and gains the list one, which makes the two rows
            // differ.
            ExclusionService::Entry editor = chat;
            editor.name = "notepad++.exe";
            editor.bundleIdentifier = "C:/Program Files/Notepad++/notepad++.exe";
            editor.displayName = "Notepad++";
            editor.blockSpellCheck = false;
            editor.blockListContinuation = true;
            // The entries go to the file through a static call, not through `exclusions`, and must
            // be there before the window is built.
            ExclusionService::saveEntries(ExclusionService::filePath(), {chat, editor});
        }
        PromptManager prompts;
        prompts.loadPrompts();
        PagedSettingsWindow window(nullptr, nullptr, nullptr, &prompts, exclusions, dictionary,
                                   nullptr, hotkeys, nullptr, nullptr, nullptr, nullptr);
        window.showAndActivate();
        // Taken before any showPage() call, so it shows the page the window opens on.
        save(&window, QStringLiteral("settings_window"));
        const struct
        {
            int page;
            const char* name;
        } pages[] = {{PagedSettingsWindow::GeneralPage, "page_general"},
                     {PagedSettingsWindow::DictionaryPage, "page_dictionary"},
                     {PagedSettingsWindow::ExclusionPage, "page_exclusions"},
                     {PagedSettingsWindow::SymbolReplacementPage, "page_symbol_replacements"},
                     {PagedSettingsWindow::PromptPage, "page_prompts"}};
        // One window serves all the pages; the wait in save() lets each switch take effect.
        for (const auto& p : pages) {
            window.showPage(p.page);
            save(&window, QString::fromLatin1(p.name));
        }
    }

    {
        // The voice input page: one built-in command deleted and one of the user's own, so that
        // the restore button shows; its three sections in the window and the commands in full.
        QSettings().setValue(QStringLiteral("speechDeletedBuiltinCommandIds"),
                             QStringLiteral("[\"cmd_semicolon\"]"));
        // The delimiter j is needed because the symbol ":)" followed by its closing quote contains
        // the sequence that would end a plain raw string too early.
        QSettings().setValue(QStringLiteral("speechCustomCommands"),
                             QString::fromUtf8(R"j([{"trigger":"смайлик","symbol":":)"}])j"));
        SampleHistoryStore history;
        HistoryRecord record;
        record.id = "v";
        record.timestamp = std::chrono::system_clock::now();
        record.processedText = "Проверка голосового ввода: запятая, точка и новая строка.";
        history.records = {record};
        PagedSettingsWindow window(nullptr, nullptr, nullptr, nullptr, exclusions, dictionary,
                                   nullptr, hotkeys, nullptr, nullptr, nullptr, nullptr);
        window.setSpeechHistory(&history, nullptr);
        window.showAndActivate();
        auto* page =
            qobject_cast<SpeechRecognitionTab*>(window.page(PagedSettingsWindow::VoiceInputPage));
        // The order must match the section numbers: 1 is the commands section, which the separate
        // tab below also selects.
        const char* names[] = {"page_voice_history", "page_voice_commands", "page_voice_audio"};
        for (int i = 0; i < 3; ++i) {
            // The cast gives null when the window returns no such tab; the loop then skips the
            // switch but still saves under all three names.
            if (page)
                page->switchSection(i);
            settle();
            save(&window, QString::fromLatin1(names[i]));
        }
        // A tab without a window around it, so its height is not limited by one. It is never
        // shown, as grab() can draw a hidden widget too.
        SpeechRecognitionTab tall(hotkeys, &history, nullptr, nullptr, nullptr);
        tall.switchSection(1);
        tall.resize(560, tall.sizeHint().height());
        tall.resize(560, 1500);
        save(&tall, QStringLiteral("page_voice_commands_full"));
    }

    shootKitGallery(hotkeys);
    shootHistoryPanel();

    {
        // One overlay passes through all the phases, so the order of the table matters: Error
        // comes last and is still set when the diagnostic text is added below.
        SpeechRecordingWidget overlay;
        const struct
        {
            int phase;
            const char* name;
        } phases[] = {{SpeechRecordingWidget::Recording, "overlay_recording"},
                      {SpeechRecordingWidget::Processing, "overlay_processing"},
                      {SpeechRecordingWidget::Completed, "overlay_completed"},
                      {SpeechRecordingWidget::Error, "overlay_error"}};
        for (const auto& p : phases) {
            overlay.setPhase(p.phase);
            if (p.phase == SpeechRecordingWidget::Recording)
                overlay.setLevel(0.55f);
            save(&overlay, QString::fromLatin1(p.name));
            // This phase gives two pictures, the first before any progress is known and the second
            // at 3 of 8.
            if (p.phase == SpeechRecordingWidget::Processing) {
                overlay.setProgress(3, 8);
                save(&overlay, QStringLiteral("overlay_processing_progress"));
            }
        }
        overlay.setDiagnostic(QStringLiteral("Микрофон недоступен"));
        save(&overlay, QStringLiteral("overlay_error_diagnostic"));
    }

    {
        // Set before the tray icon is built, so the value is there whenever the icon reads it.
        QSettings().setValue(QStringLiteral("speechRecognitionEnabled"), true);
        IdleRegistry registry;
        SampleHistory history;
        TrayIcon tray(registry);
        tray.setSpeechHistoryStore(&history);
        tray.setActivityStatus(QStringLiteral("Запись речи..."), true);
        QMenu* menu = tray.menu();
        // popup() returns at once, whereas exec() would block here until the menu was closed and
        // the picture could not be taken.
        menu->popup(QPoint(200, 100));
        save(menu, QStringLiteral("tray_menu"));
        menu->hide();
        tray.setActivityStatus(QString(), false);
    }

    {
        SamplePrograms programs;
        ProgramSelector selector(&programs, nullptr);
        selector.show();
        settle(300);
        save(&selector, QStringLiteral("program_selector"));
    }

    {
        OnboardingDialog onboarding;
        onboarding.show();
        save(&onboarding, QStringLiteral("onboarding_slide1"));
        // Slides count from 0 while the file names count from 1, so slide 1 is saved as "slide2".
        onboarding.goToSlide(1);
        save(&onboarding, QStringLiteral("onboarding_slide2"));
        AppIndicatorSetupDialog indicator;
        indicator.show();
        save(&indicator, QStringLiteral("app_indicator_setup"));
    }

    {
        QWidget anchor;
        anchor.resize(300, 120);
        anchor.show();
        // The point is half of the anchor's 300 by 120 size. The anchor has to stay alive until
        // the popup is closed.
        ConfirmationPopup* popup =
            ConfirmationPopup::showAt(&anchor, QPoint(150, 60), QStringLiteral("Удалить"), {},
                                      QStringLiteral("Удалить запись?"));
        save(popup, QStringLiteral("confirmation_popup"));
        popup->close();
        // The tooltip is a shared instance, so it is hidden after use and not deleted. Its text
        // and place are set before showNow().
        CustomTooltip* tip = CustomTooltip::instance();
        tip->prepareImmediate(QStringLiteral("Скопировано"), QPoint(100, 100));
        tip->showNow();
        save(tip, QStringLiteral("tooltip"));
        tip->hideText();
    }

    std::printf("uishots: %d pictures in %s\n", g_written, qPrintable(g_folder));
    // Success means at least one picture was written, not all of them. A full run reports 29, or
    // 28 when the combo box has no popup container, so compare the printed count to notice failed
    // writes.
    return g_written > 0 ? 0 : 1;
}
