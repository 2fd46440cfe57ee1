/*
 * Builds the frame of the settings window and fills its page stack on demand. The constructor puts
 * a marked placeholder at every stack index; showPage and showEvent go through ensurePageCreated,
 * which asks the virtual createPage for the real page and swaps it in at the same index. Sidebar
 * sections, stack positions, kSections and m_pages share one numbering, so a change of order has
 * to be made in all of them together. The frame knows pages only as QWidget and calls them by
 * method name through Qt's meta-object system.
 */
#include "ui/SettingsWindow.h"

#include "ui/FluentSidebar.h"
#include "ui/FluentStyle.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPixmapCache>
#include <QScreen>
#include <QStackedWidget>

namespace tolvin::ui {

namespace {

// These indices must follow the order of kSections: the dictionary is its fifth entry, hence 4.
constexpr int kVoiceInputPage = 0;
constexpr int kGeneralPage = 1;
constexpr int kDictionaryPage = 4;

// A dynamic property that tells a placeholder from a real page, as both are plain QWidget pointers
// to the stack.
constexpr const char* kPlaceholderProperty = "tv_lazy_placeholder";

struct SectionText
{
    const char* title;
    const char* icon;
};

// The array length is fixed by kPageCount. Too many entries fail to compile, but too few leave
// null titles and icons unnoticed.
constexpr SectionText kSections[SettingsWindow::kPageCount] = {
    {"Голосовой ввод", ":/icons/sidebar/mic.svg"},
    {"Общие", ":/icons/sidebar/Home.svg"},
    {"Исключения", ":/icons/sidebar/Exceptions.svg"},
    {"Промпты", ":/icons/sidebar/Brain.svg"},
    {"Словарь", ":/icons/sidebar/Book.svg"},
    {"Автоподмена", ":/icons/sidebar/Special-characters.svg"},
};

// A real page never had the property set, so property() yields an invalid QVariant, which converts
// to false. Null counts as no placeholder.
bool isPlaceholder(const QWidget* widget)
{
    return widget && widget->property(kPlaceholderProperty).toBool();
}

// Pages offer their reload operations as invokable methods; a page without one is skipped.
void callIfPresent(QWidget* page, const char* method)
{
    if (!page)
        return;
    // indexOfMethod wants a full signature, "reload()", while invokeMethod wants the bare name
    // "reload". Looking the method up first avoids the runtime warning Qt prints for an unknown
    // one.
    const QByteArray signature = QByteArray(method) + QByteArrayLiteral("()");
    if (page->metaObject()->indexOfMethod(signature.constData()) >= 0)
        QMetaObject::invokeMethod(page, method);
}

} // namespace

// Stores the services without taking ownership, so they must outlive the window. The sidebar and
// the stack are created without a parent and get one when the layout of the central widget adopts
// them.
SettingsWindow::SettingsWindow(IProcessEnumerator* processEnumerator, IAutoStartManager* autoStart,
                               IAppIconProvider* iconProvider, PromptManager* prompts,
                               ExclusionService& exclusions, DictionaryManager& dictionary,
                               DictionarySyncService* dictionarySync, HotkeyManager& hotkeys,
                               AppUpdater* updater, speech::SpeechEngineDeliveryManager* delivery,
                               IAudioCapture* audioCapture,
                               speech::SpeechCoordinator* speechCoordinator, QWidget* parent)
    : QMainWindow(parent), m_processEnumerator(processEnumerator), m_autoStart(autoStart),
      m_iconProvider(iconProvider), m_prompts(prompts), m_exclusions(exclusions),
      m_dictionary(dictionary), m_dictionarySync(dictionarySync), m_hotkeys(hotkeys),
      m_updater(updater), m_delivery(delivery), m_audioCapture(audioCapture),
      m_speechCoordinator(speechCoordinator), m_sidebar(new FluentSidebar),
      m_stack(new QStackedWidget)
{
    setWindowTitle(QStringLiteral("Tolvin"));
    // The same width and height are used again in the position below; change them together.
    setFixedSize(750, 480);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        move((available.width() - 750) / 2, (available.height() - 480) / 2);
    }
    applyWindowBackdrop(this);

    auto* central = new QWidget(this);
    auto* layout = new QHBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_sidebar);
    auto* divider = new QWidget(central);
    divider->setFixedWidth(1);
    // A plain QWidget does not paint its palette's window colour unless this is on; without it the
    // line would not show.
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, QColor(225, 229, 234));
    divider->setPalette(dividerPalette);
    layout->addWidget(divider);
    m_stack->setFrameShape(QFrame::NoFrame);
    m_stack->setAutoFillBackground(true);
    QPalette stackPalette = m_stack->palette();
    stackPalette.setColor(QPalette::Active, QPalette::Window, colors::window);
    stackPalette.setColor(QPalette::Disabled, QPalette::Window, colors::window);
    // An inactive window takes the application's own inactive colour, so the page area changes its
    // shade when the window loses activation.
    stackPalette.setColor(QPalette::Inactive, QPalette::Window,
                          QApplication::palette().color(QPalette::Inactive, QPalette::Window));
    m_stack->setPalette(stackPalette);
    layout->addWidget(m_stack, 1);
    setCentralWidget(central);

    for (int i = 0; i < kPageCount; ++i)
        m_sidebar->addSection(QString::fromUtf8(kSections[i].title),
                              QString::fromLatin1(kSections[i].icon), i);
    connect(m_sidebar, &FluentSidebar::sectionChanged, this, &SettingsWindow::showPage);

    for (int i = 0; i < kPageCount; ++i) {
        auto* placeholder = new QWidget(m_stack);
        placeholder->setProperty(kPlaceholderProperty, true);
        m_stack->addWidget(placeholder);
    }
    // No real page is made here: during construction a virtual call reaches this class's
    // createPage, not a subclass's, and would return null. The first page waits for showEvent.
    m_stack->setCurrentIndex(0);
    m_sidebar->setCurrentIndex(0);
}

SettingsWindow::~SettingsWindow() = default;

// Null means either an index out of range or a page that has not been made yet.
QWidget* SettingsWindow::page(int index) const
{
    return index >= 0 && index < kPageCount ? m_pages[index] : nullptr;
}

QWidget* SettingsWindow::createPage(int)
{
    // The frame alone makes no pages (PagedSettingsWindow does): every index stays a placeholder.
    return nullptr;
}

void SettingsWindow::startDictionarySync() {}

// Can be called repeatedly: once the real page is in, the placeholder test fails and the call
// returns early. If createPage gives null, the placeholder stays and the next visit tries again.
void SettingsWindow::ensurePageCreated(int index)
{
    if (index < 0 || index >= m_stack->count())
        return;
    QWidget* current = m_stack->widget(index);
    if (!isPlaceholder(current))
        return;
    QWidget* created = createPage(index);
    if (!created)
        return;
    m_pages[index] = created;
    // The page's class is unknown here, so the signal is found by name and connected with the
    // string-based syntax, which is checked only at run time.
    if (created->metaObject()->indexOfSignal("settingsChanged()") >= 0)
        connect(created, SIGNAL(settingsChanged()), this, SIGNAL(settingsChanged()));
    // The addresses may have been set before this page existed; the stored copies are delivered
    // now. One non-empty address is enough to send both.
    if (index == kGeneralPage && (!m_stableFeedUrl.empty() || !m_betaFeedUrl.empty())) {
        QMetaObject::invokeMethod(created, "setUpdateFeedUrls", Q_ARG(std::string, m_stableFeedUrl),
                                  Q_ARG(std::string, m_betaFeedUrl));
    }
    // Read before the removal, because taking out the current widget makes the stack choose
    // another one. Inserting at the same index keeps the other pages' numbers, and the selection
    // is then put back.
    const int currentIndex = m_stack->currentIndex();
    m_stack->removeWidget(current);
    // removeWidget does not delete the widget. Deletion is left to the event loop, as this can run
    // inside an event handler.
    current->deleteLater();
    m_stack->insertWidget(index, created);
    if (currentIndex == index)
        m_stack->setCurrentIndex(index);
}

// The page is created before the stack turns to it, so the user does not see the placeholder. The
// sidebar is set too, since calls also come from code and not just from a click there.
void SettingsWindow::showPage(int index)
{
    if (index < 0 || index >= kPageCount)
        return;
    ensurePageCreated(index);
    m_stack->setCurrentIndex(index);
    m_sidebar->setCurrentIndex(index);
}

// Showing the page first gives it the chance to be created; if it still does not exist, the last
// call does nothing.
void SettingsWindow::showSpeechHistory()
{
    showPage(kVoiceInputPage);
    m_sidebar->setCurrentIndex(kVoiceInputPage);
    callIfPresent(m_pages[kVoiceInputPage], "showHistorySection");
}

// Pages not made yet are null in m_pages and are skipped; this never creates one.
void SettingsWindow::reloadExistingPages()
{
    callIfPresent(m_pages[kGeneralPage], "reload");
    callIfPresent(m_pages[kDictionaryPage], "reload");
    callIfPresent(m_pages[kVoiceInputPage], "loadSettings");
}

void SettingsWindow::reloadTabs()
{
    reloadExistingPages();
}

// Reloads before showing, so existing pages appear with current values. raise and activateWindow
// matter when the window is already open behind others.
void SettingsWindow::showAndActivate()
{
    reloadExistingPages();
    show();
    raise();
    activateWindow();
    startDictionarySync();
}

// Keeps the addresses even if the general page does not exist yet; ensurePageCreated passes them
// on later.
void SettingsWindow::setUpdateFeedUrls(const std::string& stableFeedUrl,
                                       const std::string& betaFeedUrl)
{
    m_stableFeedUrl = stableFeedUrl;
    m_betaFeedUrl = betaFeedUrl;
    if (QWidget* general = m_pages[kGeneralPage]) {
        QMetaObject::invokeMethod(general, "setUpdateFeedUrls", Q_ARG(std::string, m_stableFeedUrl),
                                  Q_ARG(std::string, m_betaFeedUrl));
    }
}

void SettingsWindow::showEvent(QShowEvent* event)
{
    ensurePageCreated(m_stack->currentIndex());
    QMainWindow::showEvent(event);
}

// Emits settingsChanged on every close, whether or not anything was edited. Clearing the pixmap
// cache affects the whole application: cached images are made again when next needed.
void SettingsWindow::closeEvent(QCloseEvent* event)
{
    Q_EMIT settingsChanged();
    callIfPresent(m_pages[kGeneralPage], "hideUpdateChannelCard");
    QPixmapCache::clear();
    event->accept();
}

} // namespace tolvin::ui
