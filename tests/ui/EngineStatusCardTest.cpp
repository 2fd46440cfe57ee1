// The history panel's engine status card, driven by a real speech-engine delivery manager that
// fetches its manifest and package from the loopback test service.
#include "ui/UiTestSupport.h"

#include "EnginePackageFixture.h"
#include "speech/engine/SpeechEngineDeliveryManager.h"
#include "support/TestEnvironment.h"
#include "support/TestService.h"
#include "ui/FluentProgressBar.h"
#include "ui/SpeechHistoryPanelWidget.h"

#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace tolvin::ui {
namespace {

namespace fs = std::filesystem;
using speech::InstallState;
using speech::SpeechEngineDeliveryManager;
using test::TestService;

// An empty store, so the panel has no records to show and the tests deal with the status card
// alone. Removing and clearing report success without doing anything.
class NoHistory : public IHistoryStore
{
public:
    std::vector<HistoryRecord> load() const override { return {}; }
    bool removeItem(const std::string&) override { return true; }
    bool clearAll() override { return true; }
};

// The texts the card shows, in layout order, and its buttons.
QStringList cardTexts(const SpeechHistoryPanelWidget& panel)
{
    // Labels without text are skipped, and buttons follow all labels in brackets, so a button
    // cannot be mistaken for a label with the same words. Without a card the list is empty.
    QStringList texts;
    if (QWidget* card = panel.engineStatusCard()) {
        for (const QLabel* label : card->findChildren<QLabel*>()) {
            if (!label->text().isEmpty())
                texts << label->text();
        }
        for (const QPushButton* button : card->findChildren<QPushButton*>())
            texts << QStringLiteral("[%1]").arg(button->text());
    }
    return texts;
}

// Matches the whole button text. Null means either that there is no card or that the card has no
// such button.
QPushButton* cardButton(const SpeechHistoryPanelWidget& panel, const QString& text)
{
    if (QWidget* card = panel.engineStatusCard()) {
        for (QPushButton* button : card->findChildren<QPushButton*>()) {
            if (button->text() == text)
                return button;
        }
    }
    return nullptr;
}

// Connects a real delivery manager to the panel and to a local service that plays the release
// channel. Every state or progress signal records what the card shows at that moment, because the
// short states between two waits would otherwise go unseen.
class EngineStatusCardTest : public test::FluentUiTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::speechEngineAvailable())
            << "the synthetic speech model (tolvin_speech_model) was not built";
        ASSERT_TRUE(m_dir.isValid());
        // canonical() throws for a path that does not exist, so the temporary directory is checked
        // first.
        m_work = fs::canonical(fs::path(m_dir.path().toStdString()));
        // Set before the manager is created, so the manager finds the temporary folder at whatever
        // point it reads the variable.
        m_env.emplace("TOLVIN_SPEECH_ENGINE_DIR",
                      QByteArray::fromStdString((m_work / "engine").string()));
        m_manager = std::make_unique<SpeechEngineDeliveryManager>();
        // The public half of m_key, the key publish() builds its packages with; a package made
        // with another key would not belong to this channel.
        m_manager->configure(m_service.baseUrlUtf8() + "/speech-engine", m_key.publicBase64());
        m_manager->setAppBuild(1275);
        // A base of 10 ms keeps the automatic retries short, so a test that expects a failure
        // reaches it quickly.
        m_manager->setRetryBaseMs(10);
        m_panel = std::make_unique<SpeechHistoryPanelWidget>(m_manager.get(), m_history, nullptr);
        m_panel->resize(520, 400);
        m_panel->show();
        // Everything the card showed, one entry per change of the delivery.
        const auto record = [this] {
            m_seen.push_back(cardTexts(*m_panel));
            if (QWidget* card = m_panel->engineStatusCard()) {
                if (auto* bar = card->findChild<FluentProgressBar*>())
                    m_bars.push_back(bar->value());
            }
        };
        // Qt runs slots in the order they were connected. The recorder is connected after the
        // panel was built, so it runs after any connection the panel made in its constructor and
        // sees the updated card.
        QObject::connect(m_manager.get(), &SpeechEngineDeliveryManager::stateChanged,
                         m_panel.get(), record);
        QObject::connect(m_manager.get(), &SpeechEngineDeliveryManager::downloadProgress,
                         m_panel.get(), record);
    }

    // Puts a package and its manifest on the service. The manifest path is the same for every
    // version, so publishing again replaces the offer, and m_archiveSize then belongs to the
    // latest package.
    void publish(const std::string& version)
    {
        const std::string url =
            m_service.baseUrlUtf8() + "/speech-engine/packages/engine-" + version + ".tar";
        const test::EnginePackage package =
            test::buildEnginePackage(m_work, version, url, m_key);
        ASSERT_FALSE(package.archive.isEmpty());
        m_archiveSize = package.archive.size();
        m_service.serveFile("/speech-engine/manifests/windows-x86_64.json",
                            QByteArray::fromStdString(package.manifestText()), "application/json");
        // The archive is served under the path of the very URL the manifest names, so the two
        // cannot drift apart.
        m_service.serveFile(QUrl(QString::fromStdString(url)).path().toUtf8(), package.archive);
    }

    bool waitFor(InstallState state)
    {
        // Polls the current state only. A state the manager merely passes through may be missed
        // here and has to be looked up in m_seen.
        return test::waitUntil([&] { return m_manager->state().state == state; }, 60000);
    }

    // The first recorded card that starts with `title`.
    QStringList seenCard(const QString& title, bool withProgress = false) const
    {
        for (const QStringList& texts : m_seen) {
            if (!texts.isEmpty() && texts.front() == title &&
                (!withProgress || (texts.size() > 1 && !texts[1].startsWith(QStringLiteral("0.0")))))
                return texts;
        }
        // An empty list stands for "never shown", which callers test with isEmpty().
        return {};
    }

    test::ScopedSettingsStore m_settings;
    QTemporaryDir m_dir;
    fs::path m_work;
    std::optional<test::ScopedEnv> m_env;
    TestService m_service;
    test::SigningKey m_key;
    NoHistory m_history;
    // Members are destroyed in reverse order: the panel goes before the manager it points to, and
    // both go before the service, the key and the environment variable they depend on.
    std::unique_ptr<SpeechEngineDeliveryManager> m_manager;
    std::unique_ptr<SpeechHistoryPanelWidget> m_panel;
    std::vector<QStringList> m_seen;
    std::vector<double> m_bars;
    qsizetype m_archiveSize = 0;
};

TEST_F(EngineStatusCardTest, FirstInstallationShowsItsProgressThenTheCardGoes)
{
    // Nothing installed and nothing asked yet.
    EXPECT_EQ(cardTexts(*m_panel),
              (QStringList{QStringLiteral("Подготовка к загрузке..."), QStringLiteral("⏳")}));
    // The card sits above the history.
    ASSERT_NE(m_panel->engineStatusCard(), nullptr);
    EXPECT_EQ(m_panel->layout()->indexOf(m_panel->engineStatusCard()), 0);

    publish("1.0");
    m_manager->refresh();
    ASSERT_TRUE(waitFor(InstallState::Installed)) << m_manager->state().message;
    // Once the engine is installed the card is gone altogether, not just hidden: the accessor
    // returns null.
    EXPECT_EQ(m_panel->engineStatusCard(), nullptr);

    EXPECT_EQ(seenCard(QStringLiteral("Проверка обновлений...")).size(), 2);
    // Bytes are divided by 1024 * 1024 and shown with one decimal, so an archive of 2621440 bytes
    // would read "2.5".
    const QString total = QString::number(static_cast<double>(m_archiveSize) / 1048576.0, 'f', 1);
    // arg() replaces both %1 places, giving the text of the last progress report, where the
    // received size equals the total.
    const QStringList downloading{QStringLiteral("Загрузка речевой модели..."),
                                  QStringLiteral("%1 / %1 МБ").arg(total)};
    EXPECT_NE(std::find(m_seen.begin(), m_seen.end(), downloading), m_seen.end());
    // The bar starts empty and ends full with the package received.
    ASSERT_FALSE(m_bars.empty());
    EXPECT_DOUBLE_EQ(m_bars.front(), 0.0);
    EXPECT_DOUBLE_EQ(m_bars.back(), 1.0);
    EXPECT_FALSE(seenCard(QStringLiteral("Проверка целостности...")).isEmpty());
    EXPECT_FALSE(seenCard(QStringLiteral("Установка...")).isEmpty());
}

TEST_F(EngineStatusCardTest, AnUpdateIsOfferedAndDownloadedFromTheCard)
{
    publish("1.0");
    m_manager->refresh();
    ASSERT_TRUE(waitFor(InstallState::Installed)) << m_manager->state().message;

    publish("2.0");
    // The check stops at the offer. The new package is fetched only after the button on the card
    // is clicked.
    m_manager->checkForUpdates();
    ASSERT_TRUE(waitFor(InstallState::UpdateAvailable)) << m_manager->state().message;
    const QString size = QString::number(static_cast<double>(m_archiveSize) / 1048576.0, 'f', 1);
    EXPECT_EQ(cardTexts(*m_panel),
              (QStringList{QStringLiteral("Доступно обновление для речевой модели"),
                           QStringLiteral("Версия 2.0 · %1 МБ").arg(size),
                           QStringLiteral("[Загрузить обновление]")}));

    // The first installation recorded its own download title. Without clearing, the check below
    // that this title is absent would find the old entry.
    m_seen.clear();
    QPushButton* download = cardButton(*m_panel, QStringLiteral("Загрузить обновление"));
    ASSERT_NE(download, nullptr);
    QTest::mouseClick(download, Qt::LeftButton);
    // The state before the click was UpdateAvailable, so this wait cannot be satisfied by the
    // earlier installation.
    ASSERT_TRUE(waitFor(InstallState::Installed)) << m_manager->state().message;
    EXPECT_EQ(m_manager->installedVersion(), "2.0");
    // A version was already there: the download is an update.
    EXPECT_FALSE(seenCard(QStringLiteral("Загрузка обновления...")).isEmpty());
    EXPECT_TRUE(seenCard(QStringLiteral("Загрузка речевой модели...")).isEmpty());
    EXPECT_EQ(m_panel->engineStatusCard(), nullptr);
}

TEST_F(EngineStatusCardTest, AFailureShowsItsReasonAndRetryStartsAgain)
{
    // The channel has no manifest: after its own retries the delivery gives up.
    m_manager->refresh();
    ASSERT_TRUE(waitFor(InstallState::Failed));
    const QStringList failed = cardTexts(*m_panel);
    // The four texts are the icon, the title, the reason and the retry button.
    ASSERT_EQ(failed.size(), 4) << failed.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(failed[1], QStringLiteral("Ошибка"));
    // The network's own English text stays in the delivery's message and the log.
    EXPECT_EQ(failed[2], QStringLiteral("Не удалось загрузить манифест."));
    // The message must be longer than its prefix, which shows that the detail after the colon is
    // kept there while the card ends the sentence before it.
    EXPECT_GT(m_manager->state().message.size(),
              std::string("Не удалось загрузить манифест: ").size());
    EXPECT_EQ(failed[3], QStringLiteral("[Повторить]"));
    // A long reason wraps inside the card instead of widening it.
    auto* reason = m_panel->engineStatusCard()->findChild<QLabel*>(QStringLiteral("engineError"));
    ASSERT_NE(reason, nullptr);
    EXPECT_TRUE(reason->wordWrap());

    // Once the package is there, "Повторить" installs it.
    publish("1.0");
    QTest::mouseClick(cardButton(*m_panel, QStringLiteral("Повторить")), Qt::LeftButton);
    // The click must leave Failed at once, before any event processing, so the user sees that the
    // retry has begun.
    EXPECT_NE(m_manager->state().state, InstallState::Failed);
    ASSERT_TRUE(waitFor(InstallState::Installed)) << m_manager->state().message;
    EXPECT_EQ(m_panel->engineStatusCard(), nullptr);
}

TEST_F(EngineStatusCardTest, APackageTheServerDoesNotHaveIsARussianReasonWithoutRetry)
{
    // The manifest names a package the service does not serve: 404, not worth retrying.
    const std::string url = m_service.baseUrlUtf8() + "/speech-engine/packages/missing.tar";
    const test::EnginePackage package = test::buildEnginePackage(m_work, "1.0", url, m_key);
    m_service.serveFile("/speech-engine/manifests/windows-x86_64.json",
                        QByteArray::fromStdString(package.manifestText()), "application/json");
    m_manager->refresh();
    ASSERT_TRUE(waitFor(InstallState::Failed));
    EXPECT_TRUE(m_manager->state().message.starts_with("Ошибка загрузки: "))
        << m_manager->state().message;
    // Three texts and no bracketed one: the card offers no retry button for this failure.
    EXPECT_EQ(cardTexts(*m_panel), (QStringList{QStringLiteral("⚠️"), QStringLiteral("Ошибка"),
                                                QStringLiteral("Ошибка загрузки.")}));
}

TEST_F(EngineStatusCardTest, ProgressBarFollowsTheReportedBytes)
{
    // States are handed to the panel directly, without the manager, so exact byte counts can be
    // chosen. The second argument selects the wording: false for a first installation, true for an
    // update.
    speech::InstallStateInfo state;
    state.state = InstallState::Downloading;
    // 26214400 of 104857600 bytes is a quarter, so the bar stands at 0.25 and the text reads 25.0
    // of 100.0 MB.
    state.progress = {26214400, 104857600};
    m_panel->showEngineStatus(state, false);
    auto* bar = m_panel->engineStatusCard()->findChild<FluentProgressBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_DOUBLE_EQ(bar->value(), 0.25);
    EXPECT_EQ(cardTexts(*m_panel), (QStringList{QStringLiteral("Загрузка речевой модели..."),
                                                QStringLiteral("25.0 / 100.0 МБ")}));
    // Without a known total: the title and an empty bar only.
    state.progress = {5000, 0};
    // With a total of 0 there is no fraction to compute: the bar stays at 0.0 and the size line is
    // left out, although 5000 bytes have arrived.
    m_panel->showEngineStatus(state, true);
    EXPECT_EQ(cardTexts(*m_panel), QStringList{QStringLiteral("Загрузка обновления...")});
    EXPECT_DOUBLE_EQ(m_panel->engineStatusCard()->findChild<FluentProgressBar*>()->value(), 0.0);

    // Package sizes: whole megabytes from 100 on, one decimal below; no button without retry.
    state.state = InstallState::UpdateAvailable;
    state.version = "3.1";
    // 104857600 / 1048576 is exactly 100, the first size shown without a decimal; 52428800 gives
    // 50.0.
    for (const auto& [bytes, text] :
         std::vector<std::pair<std::uint64_t, const char*>>{{104857600, "Версия 3.1 · 100 МБ"},
                                                            {52428800, "Версия 3.1 · 50.0 МБ"}}) {
        state.packageSize = bytes;
        m_panel->showEngineStatus(state, true);
        // value(1) yields an empty string when the second text is missing, so the comparison fails
        // instead of reading past the list.
        EXPECT_EQ(cardTexts(*m_panel).value(1), QString::fromUtf8(text));
    }
    state.state = InstallState::Failed;
    state.message = "Неверная подпись артефакта";
    state.canRetry = false;
    m_panel->showEngineStatus(state, false);
    // The failed state alone does not bring the button; canRetry decides.
    EXPECT_EQ(cardButton(*m_panel, QStringLiteral("Повторить")), nullptr);
}

} // namespace
} // namespace tolvin::ui
