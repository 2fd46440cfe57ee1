// The installer download and the updater end to end against the loopback test service: a feed
// with a newer build, the offer, the download, the signature check and the hand-over to the
// real installer on winsim.
#include "update/AppUpdater.h"

#include "platform/windows/WinUpdateInstaller.h"
#include "support/TestEnvironment.h"
#include "support/TestService.h"

#include <winsim/desktop.h>
#include <windows.h>
#include <winver.h>

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QImage>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QTextDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sodium.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace {

using namespace tolvin;
using test::TestService;

// A new Ed25519 key pair for each instance, so a signature made by a second Signer does not verify
// under the first one's public key.
struct Signer
{
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    Signer()
    {
        // sodium_init() returns 0 the first time, 1 when the library is already set up and -1 on
        // failure. Each test builds its own Signer, so 1 is as good as 0. It has to come before
        // the key pair is made.
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(publicKey, secretKey);
    }
    std::string publicBase64() const
    {
        // The length is passed explicitly because a raw key may contain zero bytes, which would
        // cut a plain C string short.
        return QByteArray(reinterpret_cast<const char*>(publicKey), sizeof publicKey)
            .toBase64()
            .toStdString();
    }
    // Makes a detached signature over all of the data and returns it in base64, ready for the
    // feed's signature attribute. The data itself is not changed or prefixed.
    QByteArray sign(const QByteArray& data) const
    {
        unsigned char signature[crypto_sign_BYTES];
        // The null argument skips the length output: a detached signature has the fixed size
        // crypto_sign_BYTES.
        crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(data.data()),
                             static_cast<unsigned long long>(data.size()), secretKey);
        return QByteArray(reinterpret_cast<const char*>(signature), sizeof signature).toBase64();
    }
};

// An installer made for the test: a few hundred KB of bytes that differ everywhere, with the
// fixed part of a version resource "2.1.9.<build>" inside (none when build is below 0).
QByteArray makeInstaller(int size = 300000, int build = 1276)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // i * 131 alone would repeat every 256 bytes; the slowly growing i / 251 breaks that. Byte 0
    // is 0, while byte 256 is 0 + 256 / 251 = 1. The loop writes each byte, so the uninitialized
    // buffer is filled completely.
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    if (build >= 0) {
        VS_FIXEDFILEINFO info{};
        info.dwSignature = VS_FFI_SIGNATURE;
        info.dwStrucVersion = 0x00010000;
        // Each DWORD packs two 16-bit parts, the higher one first: 2.1 becomes 0x00020001 and
        // 9.1276 becomes 0x000904FC. A build above 65535 would spill into the 9.
        info.dwFileVersionMS = (2u << 16) | 1u;
        info.dwFileVersionLS = (9u << 16) | static_cast<DWORD>(build);
        info.dwProductVersionMS = info.dwFileVersionMS;
        info.dwProductVersionLS = info.dwFileVersionLS;
        // Overwrites as many bytes as it inserts, so the total size stays as asked. The size must
        // leave room for the structure after offset 4096.
        bytes.replace(4096, sizeof info, reinterpret_cast<const char*>(&info), sizeof info);
    } else {
        // No chance signature by accident.
        const DWORD signature = VS_FFI_SIGNATURE;
        const QByteArray needle(reinterpret_cast<const char*>(&signature), sizeof signature);
        EXPECT_EQ(bytes.indexOf(needle), -1);
    }
    return bytes;
}

// Builds a feed with one item. Length and signature are written as given, so a caller can make
// them disagree with the served file, pass 0 as the length or leave the signature empty.
QByteArray feedWith(int build, const QString& url, qint64 length, const QByteArray& signature)
{
    // Each arg() call fills the lowest marker still left, so the calls have to stay in the order
    // of %1 to %4.
    return QStringLiteral(
               "<?xml version=\"1.0\"?><rss version=\"2.0\" "
               "xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel>"
               "<item><title>2.1.9</title><sparkle:version>%1</sparkle:version>"
               "<description><![CDATA[<p>Notes</p>]]></description>"
               "<enclosure url=\"%2\" length=\"%3\" sparkle:edSignature=\"%4\"/></item>"
               "</channel></rss>")
        .arg(build)
        .arg(url)
        .arg(length)
        .arg(QString::fromLatin1(signature))
        .toUtf8();
}

// Finds a button by its exact visible text and returns the first match, or nullptr when there is
// none. The texts are UTF-8 literals, hence fromUtf8().
QPushButton* button(QDialog* dialog, const char* text)
{
    for (QPushButton* candidate : dialog->findChildren<QPushButton*>()) {
        if (candidate->text() == QString::fromUtf8(text))
            return candidate;
    }
    return nullptr;
}

// The top-level dialog of that title now shown, if any.
QDialog* shownDialog(const char* title)
{
    // A closed dialog can stay among the top-level widgets until its deletion has run, so
    // visibility is checked as well as the title.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog && dialog->isVisible() && dialog->windowTitle() == QString::fromUtf8(title))
            return dialog;
    }
    return nullptr;
}

class AppUpdaterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        winsim::resetDesktop();
        ASSERT_TRUE(programDir.isValid() && temp.isValid() && ownData.isValid());
        // The installer comes before the feed, because the feed carries its length and its
        // signature. Tests that serve other bytes have to replace both files or script a reply.
        installer = makeInstaller();
        service.serveFile("/downloads/Tolvin-2.1.9.exe", installer);
        service.serveFile("/appcast.xml", feedWith(1276, installerUrl(), installer.size(),
                                                   signer.sign(installer)),
                          "application/xml");
    }
    // Closes what a test left open, then runs the pending deleteLater() requests, so that
    // shownDialog() in the next test cannot find a dialog of this one.
    void TearDown() override
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            widget->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QString installerUrl() const { return service.baseUrl() + "/downloads/Tolvin-2.1.9.exe"; }
    QString installerFolder() const { return ownData.filePath("updates"); }
    // A folder that does not exist gives an empty list too, so this also works before the updater
    // has created it.
    QStringList keptInstallers() const
    {
        return QDir(installerFolder()).entryList({"tolvin-update-*"}, QDir::Files);
    }
    // An empty key stands for the fixture's own public key, the one matching the signatures in the
    // default feed. A test passes another key to make verification fail.
    std::unique_ptr<AppUpdater> makeUpdater(std::string key = {})
    {
        AppUpdaterConfig config;
        config.appcastUrl = service.baseUrlUtf8() + "/appcast.xml";
        config.publicKey = key.empty() ? signer.publicBase64() : key;
        // One below the 1276 in the default feed, so that feed counts as newer.
        config.currentBuild = 1275;
        config.installerFolder = installerFolder().toStdString();
        auto updater = std::make_unique<AppUpdater>(
            config, std::make_unique<WinUpdateInstaller>(programDir.path()));
        // Records the exit code in place of ending the test process. A value in exitCode therefore
        // tells a test that the updater got as far as asking the program to quit.
        updater->setProcessExit([this](int code) { exitCode = code; });
        // Keeps the pause between attempts short, so a test that runs through the retries stays
        // quick.
        updater->downloader().setRetryDelayMs(20);
        return updater;
    }

    Signer signer;
    QByteArray installer;
    TestService service;
    QTemporaryDir programDir;
    QTemporaryDir temp;
    QTemporaryDir ownData; // the program's own data folder
    // Has to be declared after temp, whose path it uses. Members are destroyed in reverse, so the
    // variable is restored before the folder goes. With a temp folder of its own, a test can treat
    // any file found there as left by its updater.
    test::ScopedEnv tempFolder{"TMPDIR", temp.path().toUtf8()};
    std::optional<int> exitCode;
};

TEST_F(AppUpdaterTest, ANewerBuildIsOfferedDownloadedVerifiedAndHandedToTheLauncher)
{
    // With this file in the program folder the hand-over goes through the launcher. Tests that do
    // not create it see the installer started directly.
    QFile launcher(programDir.filePath("TolvinUpdater.exe"));
    ASSERT_TRUE(launcher.open(QIODevice::WriteOnly));
    launcher.write("MZ launcher"); // an executable: Windows starts nothing else
    launcher.close();

    auto updater = makeUpdater();
    // The spies are attached before the check starts, so the counts cover the whole run.
    QSignalSpy available(updater.get(), &AppUpdater::updateAvailable);
    QSignalSpy downloaded(updater.get(), &AppUpdater::updateDownloaded);
    QSignalSpy aboutToInstall(updater.get(), &AppUpdater::aboutToInstallUpdate);

    updater->checkForUpdates(true);
    ASSERT_TRUE(test::waitUntil([&] { return updater->updateDialog() != nullptr; }));
    ASSERT_EQ(available.count(), 1);
    EXPECT_EQ(available.at(0).at(0).value<AppcastItem>().build, 1276);

    // A second check while the offer is open opens nothing more.
    updater->checkForUpdates(true);
    // Leaves time for a second offer to turn up; without the wait, the count would be 1 whatever
    // the second check did.
    QTest::qWait(200);
    EXPECT_EQ(available.count(), 1);

    QTest::mouseClick(button(updater->updateDialog(), "Установить"), Qt::LeftButton);
    // The exit request follows the download, the signature check and the start, so this one wait
    // covers them all.
    ASSERT_TRUE(test::waitUntil([&] { return exitCode.has_value(); }));
    EXPECT_EQ(*exitCode, 0);
    ASSERT_EQ(downloaded.count(), 1);
    EXPECT_EQ(aboutToInstall.count(), 1);
    const QString file = downloaded.at(0).at(0).toString();
    EXPECT_TRUE(QFileInfo(file).fileName().startsWith("tolvin-update-"));

    // The launcher copy got the installer (renamed to .exe), this process, the folder and the
    // version of the item.
    const auto started = winsim::startedProcesses();
    // The counts are asserted, not just expected, because the indexing below would otherwise read
    // past the end.
    ASSERT_EQ(started.size(), 1u);
    const auto& args = started[0].args;
    ASSERT_EQ(args.size(), 9u);
    EXPECT_EQ(args[1], u"--setup");
    EXPECT_TRUE(winsim::toUtf8(args[2]).ends_with(".tmp.exe"));
    // Reads the very path that was handed over and compares all the bytes, so a renamed but
    // damaged or incomplete copy would fail.
    QFile handed(QString::fromStdString(winsim::toUtf8(args[2])));
    ASSERT_TRUE(handed.open(QIODevice::ReadOnly));
    EXPECT_EQ(handed.readAll(), installer);
    EXPECT_EQ(args[8], u"2.1.9");
}

TEST_F(AppUpdaterTest, WhatTheUserIsToldAfterACheck)
{
    // Without a feedReply the feed is served as an empty file. The error field has three meanings:
    // nullptr for no error, an empty text for an error whose wording is not compared, and any
    // other text for an exact match.
    struct Case
    {
        const char* what;
        std::optional<TestService::Reply> feedReply;
        bool noUpdates;
        const char* error; // nullptr: no error expected
    };
    // The first case offers build 1275, which equals the running build, so the answer is "no
    // updates". Its placeholder address and signature do not matter, since nothing is downloaded.
    const Case cases[] = {
        {"the same build", TestService::Reply{200, feedWith(1275, "u", 0, "s"), {}, "application/xml"},
         true, nullptr},
        {"no feed at all (404)", TestService::Reply{404, "not found", {}, "text/plain"}, false, ""},
        {"server error", TestService::Reply{500, "oops", {}, "text/plain"}, false, ""},
        {"empty body", std::nullopt, false, "Пустой ответ сервера"},
        {"not a feed", TestService::Reply{200, "<html>", {}, "text/html"}, false,
         "Некорректный ответ сервера"},
    };
    for (const Case& c : cases) {
        service.setReply(TestService::Route::File, c.feedReply);
        // A scripted reply with an empty body keeps the file's bytes: an empty feed is a file.
        service.serveFile("/appcast.xml", c.feedReply ? QByteArray("unused") : QByteArray(),
                          "application/xml");
        auto updater = makeUpdater();
        QSignalSpy none(updater.get(), &AppUpdater::noUpdatesAvailable);
        QSignalSpy errors(updater.get(), &AppUpdater::updateError);
        updater->checkForUpdates(true);
        // Waits for either signal, so a wrong outcome shows up at once in the counts below and not
        // as a timeout.
        ASSERT_TRUE(test::waitUntil([&] { return none.count() + errors.count() > 0; })) << c.what;
        EXPECT_EQ(none.count(), c.noUpdates ? 1 : 0) << c.what;
        EXPECT_EQ(errors.count(), c.error ? 1 : 0) << c.what;
        // The second condition looks at the first character, so an empty text skips the
        // comparison.
        if (c.error && *c.error) {
            EXPECT_EQ(errors.at(0).at(0).toString().toStdString(), c.error) << c.what;
        }
        EXPECT_EQ(updater->updateDialog(), nullptr) << c.what;
    }
    // Takes the scripted reply away and puts the good feed back, as the loop left an unusable one
    // behind.
    service.setReply(TestService::Route::File, std::nullopt);
    service.serveFile("/appcast.xml",
                      feedWith(1276, installerUrl(), installer.size(), signer.sign(installer)),
                      "application/xml");

    // An automatic check that finds an update only says so: no dialog, nothing else.
    auto updater = makeUpdater();
    QSignalSpy available(updater.get(), &AppUpdater::updateAvailable);
    QSignalSpy errors(updater.get(), &AppUpdater::updateError);
    // Set before the checks are started, so that the first automatic check comes without the usual
    // delay.
    updater->scheduler().setEarlyCheckDelayMs(0);
    updater->startAutomaticChecks();
    ASSERT_TRUE(test::waitUntil([&] { return available.count() == 1; }));
    QTest::qWait(100);
    EXPECT_EQ(updater->updateDialog(), nullptr);
    EXPECT_EQ(errors.count(), 0);
    updater->shutdown();
    EXPECT_FALSE(updater->scheduler().isRunning());
}

TEST_F(AppUpdaterTest, AnInstallerThatDoesNotVerifyIsNeverInstalled)
{
    // served is what the download returns, signature is what the feed claims for it, and an empty
    // key means the matching one.
    struct Case
    {
        const char* what;
        QByteArray served;
        QByteArray signature;
        std::string key;
    };
    QByteArray changed = installer;
    // Flips the lowest bit of one byte. The length stays the same and offset 1000 lies before the
    // version resource at 4096, so size and version still fit and only the signature can tell.
    changed[1000] = static_cast<char>(changed[1000] ^ 1);
    const Case cases[] = {
        {"a changed byte", changed, signer.sign(installer), {}},
        {"another key's signature", installer, Signer().sign(installer), {}},
        {"no signature", installer, {}, {}},
        {"an unusable key", installer, signer.sign(installer), "c2hvcnQ="},
    };
    for (const Case& c : cases) {
        service.serveFile("/downloads/Tolvin-2.1.9.exe", c.served);
        // The length is taken from the bytes really served, so the size check passes and the
        // refusal comes from the signature.
        service.serveFile("/appcast.xml",
                          feedWith(1276, installerUrl(), c.served.size(), c.signature),
                          "application/xml");
        auto updater = makeUpdater(c.key);
        QSignalSpy errors(updater.get(), &AppUpdater::updateError);
        updater->checkForUpdates(true);
        // The offer appears even in these cases: the signature covers the installer, so it can be
        // checked only after the download.
        ASSERT_TRUE(test::waitUntil([&] { return updater->updateDialog() != nullptr; })) << c.what;
        QTest::mouseClick(button(updater->updateDialog(), "Установить"), Qt::LeftButton);
        ASSERT_TRUE(test::waitUntil([&] { return errors.count() == 1; })) << c.what;
        EXPECT_EQ(errors.at(0).at(0).toString(),
                  "Ошибка проверки подписи обновления. Загруженный файл может быть повреждён.")
            << c.what;
        EXPECT_TRUE(winsim::startedProcesses().empty()) << c.what;
        EXPECT_FALSE(exitCode.has_value()) << c.what;
        // The refused file is gone at once, from both folders.
        EXPECT_TRUE(QDir(temp.path()).entryList({"tolvin-update-*"}, QDir::Files).isEmpty())
            << c.what;
        EXPECT_TRUE(keptInstallers().isEmpty()) << c.what;
        // The error dialog is closed in each round. Left open, it would satisfy the search in the
        // next round even if that round showed none.
        QDialog* error = shownDialog("Ошибка обновления");
        ASSERT_NE(error, nullptr) << c.what;
        error->reject();
    }
}

TEST_F(AppUpdaterTest, DownloadFailuresAreReportedAndTheFileRemoved)
{
    // Without a reply the real installer is served. The error is compared as a prefix, and nullptr
    // means that the number of attempts is checked in its place.
    struct Case
    {
        const char* what;
        std::optional<TestService::Reply> reply;
        qint64 expectedLength;
        const char* error;
    };
    // The first case expects 299999 bytes of a 300000-byte file, so a difference of a single byte
    // must already be refused.
    const Case cases[] = {
        {"a wrong length", std::nullopt, 299999, "Size mismatch: expected 299999, got "},
        {"a 206 answer", TestService::Reply{206, "partial", {}, "application/octet-stream", 0, false, 1000},
         0, "HTTP error: server returned non-200 status"},
        {"the connection dropped every time",
         TestService::Reply{200, {}, {}, "application/octet-stream", 0, true, 1000}, 0, nullptr},
    };
    for (const Case& c : cases) {
        // The downloader runs on its own here, without an updater, so no signature or version
        // check can be the cause of a failure.
        UpdateDownloader downloader;
        downloader.setRetryDelayMs(20);
        QSignalSpy finished(&downloader, &UpdateDownloader::downloadFinished);
        QSignalSpy failed(&downloader, &UpdateDownloader::downloadFailed);
        service.setReply(TestService::Route::File, c.reply);
        // The target is set and the attempt count cleared before start(), the same order as in the
        // retry part below.
        downloader.setTarget(QUrl(installerUrl()), c.expectedLength);
        downloader.resetAttempts();
        downloader.start();
        ASSERT_TRUE(test::waitUntil([&] { return failed.count() == 1; })) << c.what;
        EXPECT_EQ(finished.count(), 0) << c.what;
        if (c.error) {
            EXPECT_TRUE(failed.at(0).at(0).toString().startsWith(c.error))
                << c.what << failed.at(0).at(0).toString().toStdString();
        } else {
            EXPECT_EQ(downloader.attempts(), 3) << c.what; // tried three times in all
        }
        EXPECT_TRUE(QDir(temp.path()).entryList({"tolvin-update-*"}, QDir::Files).isEmpty())
            << c.what;
    }
    // A reply given to setReply() answers every request until it is cleared, and would otherwise
    // hide the file in the part that follows. A queued reply serves one request, after which the
    // file is sent again.
    service.setReply(TestService::Route::File, std::nullopt);

    // A dropped connection, then the file: finished once, after a retry.
    service.queueReply(TestService::Route::File, TestService::Reply::dropConnection());
    UpdateDownloader downloader;
    downloader.setRetryDelayMs(20);
    QSignalSpy finished(&downloader, &UpdateDownloader::downloadFinished);
    QSignalSpy failed(&downloader, &UpdateDownloader::downloadFailed);
    downloader.setTarget(QUrl(installerUrl()), installer.size());
    downloader.resetAttempts();
    downloader.start();
    // Ends on success or failure, whichever comes first, so a failure is reported by the next line
    // without waiting for the timeout.
    ASSERT_TRUE(test::waitUntil([&] { return finished.count() + failed.count() == 1; }));
    ASSERT_EQ(finished.count(), 1);
    // The dropped connection counts as an attempt as well, so success cannot come with fewer than
    // two.
    EXPECT_GE(downloader.attempts(), 2);
    QFile file(finished.at(0).at(0).toString());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), installer);
}

TEST_F(AppUpdaterTest, ClosingTheProgressWindowAnyWayCancelsTheDownload)
{
    // Each way is a function on the progress handle, so the same checks run after the button, the
    // window's close and the Esc key.
    const struct
    {
        const char* what;
        std::function<void(const UpdateDialogs::ProgressHandle&)> close;
    } ways[] = {
        {"«Отмена»",
         [](const UpdateDialogs::ProgressHandle& progress) {
             QTest::mouseClick(progress->cancelButton, Qt::LeftButton);
         }},
        {"the title bar's close button",
         [](const UpdateDialogs::ProgressHandle& progress) { progress->dialog->close(); }},
        {"Esc", [](const UpdateDialogs::ProgressHandle& progress) {
             QTest::keyClick(progress->dialog, Qt::Key_Escape);
         }}};
    for (const auto& way : ways) {
        auto updater = makeUpdater();
        updater->checkForUpdates(true);
        ASSERT_TRUE(test::waitUntil([&] { return updater->updateDialog() != nullptr; }))
            << way.what;
        // The installer comes a byte every 5 ms: the download is still running at the close.
        service.queueReply(TestService::Route::File,
                           TestService::Reply{200, installer, {}, "application/octet-stream", 0,
                                              false, 1, 5});
        // The order matters: feed and installer share one route. The slow reply is queued only
        // once the offer is open, or the feed request would take it, and before this click, or the
        // download would get the fast file.
        QTest::mouseClick(button(updater->updateDialog(), "Установить"), Qt::LeftButton);
        ASSERT_TRUE(test::waitUntil([&] { return updater->progressHandle() != nullptr; }))
            << way.what;
        QSignalSpy progress(&updater->downloader(), &UpdateDownloader::downloadProgress);
        // Waits for the first received bytes, so that the close meets a running transfer and not
        // one that has yet to begin.
        ASSERT_TRUE(test::waitUntil([&] {
            return !progress.isEmpty() && progress.last().at(0).toLongLong() > 0;
        })) << way.what;
        way.close(updater->progressHandle());
        QTest::qWait(200);
        EXPECT_EQ(updater->progressHandle(), nullptr) << way.what;
        // Counts the reports, waits and counts again. At a byte every 5 ms, a transfer still
        // running would bring about 20 more bytes in those 100 ms.
        const int reports = progress.count();
        QTest::qWait(100);
        EXPECT_EQ(progress.count(), reports) << way.what; // nothing arrives any more
        EXPECT_TRUE(QDir(temp.path()).entryList({"tolvin-update-*"}, QDir::Files).isEmpty())
            << way.what;
        EXPECT_TRUE(winsim::startedProcesses().empty()) << way.what;
        EXPECT_FALSE(exitCode.has_value()) << way.what;
    }
}

TEST_F(AppUpdaterTest, AFailedInstallerStartIsRetriedWithTheOneVerifiedCopy)
{
    // No launcher: the installer itself is started elevated, and the user declines the prompt.
    winsim::setShellExecuteResult(5); // SE_ERR_ACCESSDENIED
    // ShellExecute reports success with a value above 32, so 5 makes the start fail and the 42 set
    // later lets it succeed.
    auto updater = makeUpdater();
    QSignalSpy errors(updater.get(), &AppUpdater::updateError);
    updater->checkForUpdates(true);
    ASSERT_TRUE(test::waitUntil([&] { return updater->updateDialog() != nullptr; }));
    QTest::mouseClick(button(updater->updateDialog(), "Установить"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return shownDialog("Ошибка обновления") != nullptr; }));
    QDialog* error = shownDialog("Ошибка обновления");
    const QLabel* text = error->findChild<QLabel*>("errorMessage");
    ASSERT_NE(text, nullptr);
    // The reason, in the user's words.
    EXPECT_TRUE(text->text().startsWith("Не удалось запустить установщик.\n\nУстановка отменена"))
        << text->text().toStdString();
    EXPECT_FALSE(exitCode.has_value());
    // The refused start is recorded too, which is why the list holds two entries after the retry.
    ASSERT_EQ(winsim::startedProcesses().size(), 1u);
    const QStringList kept = keptInstallers();
    ASSERT_EQ(kept.size(), 1) << kept.join(' ').toStdString();
    EXPECT_TRUE(kept[0].endsWith(".tmp.exe"));
    // The copy kept for a retry lies in the program's own folder, and the temp folder must be
    // empty by now.
    EXPECT_TRUE(QDir(temp.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());

    // «Повторить» hands the same file over again, without a new download.
    winsim::setShellExecuteResult(42);
    // Counted after the first download. An equal count after the retry shows that neither the feed
    // nor the installer was requested again.
    const int downloads = service.count(TestService::Route::File);
    QTest::mouseClick(button(error, "Повторить"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return exitCode.has_value(); }));
    EXPECT_EQ(service.count(TestService::Route::File), downloads);
    const auto started = winsim::startedProcesses();
    ASSERT_EQ(started.size(), 2u);
    // The same path both times, and the same single file in the folder: the retry does not make a
    // second copy.
    EXPECT_EQ(started[1].application, started[0].application);
    EXPECT_EQ(keptInstallers(), kept);

    // A new offer after a failed start also reuses the verified file.
    exitCode.reset();
    winsim::setShellExecuteResult(5);
    // The first updater is destroyed before another one starts to use the same folder. The exit
    // code was cleared as well, since the successful retry had set it.
    updater.reset();
    auto again = makeUpdater();
    again->checkForUpdates(true);
    ASSERT_TRUE(test::waitUntil([&] { return again->updateDialog() != nullptr; }));
    QTest::mouseClick(button(again->updateDialog(), "Установить"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return shownDialog("Ошибка обновления") != nullptr; }));
    // Closes the error without a retry, so the next offer comes from a new check while the same
    // updater still holds its verified copy.
    shownDialog("Ошибка обновления")->reject();
    again->checkForUpdates(true);
    ASSERT_TRUE(test::waitUntil([&] { return again->updateDialog() != nullptr; }));
    // Taken only after the offer is open: the feed goes through the same route, and its request
    // would otherwise be counted as a download.
    const int before = service.count(TestService::Route::File);
    QTest::mouseClick(button(again->updateDialog(), "Установить"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return shownDialog("Ошибка обновления") != nullptr; }));
    EXPECT_EQ(service.count(TestService::Route::File), before);
    EXPECT_EQ(keptInstallers().size(), 1);
    shownDialog("Ошибка обновления")->reject();
    // The program's end removes the copy kept for a retry.
    again->shutdown();
    EXPECT_TRUE(keptInstallers().isEmpty());
}

TEST_F(AppUpdaterTest, AHostileFeedOrServerStartsNothingAndLeavesNothingBehind)
{
    // A validly signed installer outside the service: only a refused address could bring it.
    QTemporaryDir elsewhere;
    // This folder is separate from temp and ownData, so the files put here do not disturb the
    // checks for leftovers.
    ASSERT_TRUE(elsewhere.isValid());
    const QString localInstaller = elsewhere.filePath("Tolvin-2.1.9.exe");
    {
        QFile file(localInstaller);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(installer);
    }
    const QString localFeed = elsewhere.filePath("appcast.xml");
    {
        QFile file(localFeed);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(feedWith(1276, QUrl::fromLocalFile(localInstaller).toString(),
                            installer.size(), signer.sign(installer)));
    }
    // Builds a redirect to the given address, used both in place of the feed and in place of the
    // installer.
    const auto redirect = [](const QString& to) {
        return TestService::Reply{302, {}, {{"Location", to.toUtf8()}}, "text/plain"};
    };
    // The signature is the right one for the real installer, so in these cases the refusal has to
    // come from the address or the length.
    const auto feedFor = [&](const QString& url, qint64 length) {
        return TestService::Reply{200, feedWith(1276, url, length, signer.sign(installer)), {},
                                  "application/xml"};
    };
    // About 17.8 million bytes of filler behind an opening that looks like the start of a feed;
    // the elements are left unclosed.
    QByteArray huge(17 * 1024 * 1024, 'x');
    huge.prepend("<?xml version=\"1.0\"?><rss><channel><item><description>");

    // Validly signed installers that are not newer than the running build 1275, offered by the
    // feed as build 1276.
    const auto signedOffer = [&](int build) {
        // Each old installer is signed with the right key and its length is true, so signature and
        // size both fit. Only the version inside the file can show that it is not newer. A build
        // of -1 leaves out the version resource.
        const QByteArray old = makeInstaller(300000, build);
        return std::pair{TestService::Reply{200, feedWith(1276, installerUrl(), old.size(),
                                                          signer.sign(old)),
                                            {}, "application/xml"},
                         TestService::Reply{200, old, {}, "application/octet-stream"}};
    };
    const auto [olderFeed, olderInstaller] = signedOffer(1270);
    const auto [sameFeed, sameInstaller] = signedOffer(1275);
    const auto [bareFeed, bareInstaller] = signedOffer(-1);

    // Fields left out at the end of a case take their defaults. A limit of 0 means that the loop
    // does not set one.
    const struct
    {
        const char* what;
        std::optional<TestService::Reply> feed;      // in place of the good feed
        std::optional<TestService::Reply> download;  // in place of the installer
        qint64 feedLimit = 0;                        // 0: the updater's own
        qint64 sizeLimit = 0;                        // 0: the downloader's own
    } cases[] = {
        {"a downgrade: an older signed installer offered as newer", olderFeed, olderInstaller},
        {"the running build again", sameFeed, sameInstaller},
        {"an installer without a version resource", bareFeed, bareInstaller},
        {"a feed that trickles past its limit",
         TestService::Reply{200, QByteArray(5000, 'x'), {}, "application/xml", 0, false, 1, 1},
         std::nullopt, 400},
        {"a huge feed", TestService::Reply{200, huge, {}, "application/xml"}, std::nullopt},
        {"a feed redirected to http elsewhere",
         redirect("http://updates.example.invalid/appcast.xml"), std::nullopt},
        {"a feed redirected to a file", redirect(QUrl::fromLocalFile(localFeed).toString()),
         std::nullopt},
        {"an installer at an http address elsewhere",
         feedFor("http://updates.example.invalid/Tolvin-2.1.9.exe", installer.size()),
         std::nullopt},
        {"an installer at a file address",
         feedFor(QUrl::fromLocalFile(localInstaller).toString(), installer.size()), std::nullopt},
        {"an installer on a network share",
         feedFor("file://fileserver.invalid/share/Tolvin-2.1.9.exe", installer.size()),
         std::nullopt},
        {"an installer redirected to http elsewhere", std::nullopt,
         redirect("http://updates.example.invalid/Tolvin-2.1.9.exe")},
        {"an installer redirected to a file", std::nullopt,
         redirect(QUrl::fromLocalFile(localInstaller).toString())},
        {"an installer longer than the feed says", feedFor(installerUrl(), 1000), std::nullopt},
        {"an installer without a length past the size limit", feedFor(installerUrl(), 0),
         std::nullopt, 0, 100000},
    };
    for (const auto& c : cases) {
        // Queued for one request only, so the download that follows gets the installer or the
        // reply set for it further down.
        if (c.feed)
            service.queueReply(TestService::Route::File, *c.feed);
        auto updater = makeUpdater();
        // The trickling feed has 5000 bytes against a limit of 400. In the last case the feed
        // gives 0 as the length, so only the limit of 100000 can stop the 300000-byte installer.
        if (c.feedLimit > 0)
            updater->setFeedSizeLimit(c.feedLimit);
        if (c.sizeLimit > 0)
            updater->downloader().setSizeLimit(c.sizeLimit);
        QSignalSpy errors(updater.get(), &AppUpdater::updateError);
        updater->checkForUpdates(true);
        // A refused feed ends in an error with no offer, while a bad installer is noticed only
        // after an offer. Either one ends this wait.
        ASSERT_TRUE(test::waitUntil(
            [&] { return updater->updateDialog() != nullptr || errors.count() > 0; }))
            << c.what;
        if (updater->updateDialog()) {
            if (c.download) // every attempt, retries included
                service.setReply(TestService::Route::File, *c.download);
            // The download reply is set only after the offer is open, because the feed request
            // uses the same route and would have received it.
            QTest::mouseClick(button(updater->updateDialog(), "Установить"), Qt::LeftButton);
            ASSERT_TRUE(test::waitUntil([&] { return errors.count() > 0; })) << c.what;
            ASSERT_NE(shownDialog("Ошибка обновления"), nullptr) << c.what;
            shownDialog("Ошибка обновления")->reject();
        }
        QTest::qWait(50);
        // Checked after a short wait, so an error reported twice would be caught as well.
        EXPECT_EQ(errors.count(), 1) << c.what;
        // Said in Russian, whatever the network layer said.
        const QString message = errors.value(0).value(0).toString();
        // Three lower-case Latin letters in a row are taken as a sign of untranslated text. A
        // message with "HTTP 404" passes, as its letters are capitals.
        EXPECT_FALSE(message.contains(QRegularExpression("[a-z]{3,}")))
            << c.what << ": " << message.toStdString();
        EXPECT_TRUE(winsim::startedProcesses().empty()) << c.what;
        EXPECT_FALSE(exitCode.has_value()) << c.what;
        EXPECT_TRUE(QDir(temp.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty())
            << c.what << ": "
            << QDir(temp.path()).entryList(QDir::Files).join(' ').toStdString();
        EXPECT_TRUE(keptInstallers().isEmpty()) << c.what;
        service.setReply(TestService::Route::File, std::nullopt);
        // Destroys the updater and then runs the pending deletions, so no dialog or transfer of
        // this case reaches into the next.
        updater.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(AppUpdaterTest, AFileSwappedInTheTempFolderAfterTheCheckIsNotWhatStarts)
{
    // Another process of the session writes to the temp folder the moment the download has
    // passed its checks: its own program over every update file there, the one about to start
    // included when it lies there.
    winsim::setShellExecuteResult(42); // no launcher: the installer itself is started
    auto updater = makeUpdater();
    const QByteArray swapped = "MZ not the signed installer";
    // With a direct connection the function runs inside the signal, so the files are overwritten
    // before the updater goes on to start anything.
    QObject::connect(
        updater.get(), &AppUpdater::updateDownloaded, updater.get(),
        [&](const QString& checked) {
            QStringList targets;
            for (const QString& name :
                 QDir(temp.path()).entryList({"tolvin-update-*"}, QDir::Files))
                targets << temp.filePath(name);
            // The pattern search above covers files in the temp folder by name; this adds the
            // checked file itself when it lies there, whatever it is called.
            if (QFileInfo(checked).absolutePath() == QFileInfo(temp.path()).absoluteFilePath())
                targets << checked;
            targets << temp.filePath("tolvin-update-planted.tmp.exe");
            for (const QString& path : targets) {
                QFile file(path);
                // The assertion returns from the function on failure, which is possible because
                // the lambda returns nothing.
                ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                file.write(swapped);
            }
        },
        Qt::DirectConnection);

    updater->checkForUpdates(true);
    ASSERT_TRUE(test::waitUntil([&] { return updater->updateDialog() != nullptr; }));
    QTest::mouseClick(button(updater->updateDialog(), "Установить"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return exitCode.has_value(); }));

    // What started is the checked copy in the program's own folder, with the signed bytes.
    const auto started = winsim::startedProcesses();
    ASSERT_EQ(started.size(), 1u);
    // The path comes from the recorded start and not from the signal, so the checks below concern
    // the file that really ran.
    const QFileInfo startedFile(QString::fromStdString(winsim::toUtf8(started[0].application)));
    EXPECT_EQ(startedFile.absolutePath().toStdString(),
              QFileInfo(installerFolder()).absoluteFilePath().toStdString());
    QFile handed(startedFile.absoluteFilePath());
    ASSERT_TRUE(handed.open(QIODevice::ReadOnly));
    // Compared inside EXPECT_TRUE, so a mismatch prints the short message and not two installers
    // of 300000 bytes.
    EXPECT_TRUE(handed.readAll() == installer) << "the swapped file started";
}

TEST_F(AppUpdaterTest, AFeedAtAnUnsafeAddressIsNeverFetched)
{
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString localFeed = elsewhere.filePath("appcast.xml");
    QFile file(localFeed);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A complete offer of a newer build with a valid signature: if this file were read,
    // updateAvailable would follow.
    file.write(feedWith(1276, installerUrl(), installer.size(), signer.sign(installer)));
    file.close();
    for (const QString& address :
         {QStringLiteral("http://updates.example.invalid/appcast.xml"),
          QUrl::fromLocalFile(localFeed).toString(),
          QStringLiteral("file://fileserver.invalid/share/appcast.xml"),
          QStringLiteral("ftp://updates.example.invalid/appcast.xml")}) {
        auto updater = makeUpdater();
        updater->setFeedUrl(address.toStdString());
        QSignalSpy errors(updater.get(), &AppUpdater::updateError);
        QSignalSpy available(updater.get(), &AppUpdater::updateAvailable);
        updater->checkForUpdates(true);
        // There is no wait before this line, so the error has to be emitted within
        // checkForUpdates() itself.
        ASSERT_EQ(errors.count(), 1) << address.toStdString(); // refused before any request
        EXPECT_TRUE(errors.at(0).at(0).toString().startsWith("Адрес сервера обновлений небезопасен"));
        QTest::qWait(50);
        EXPECT_EQ(available.count(), 0) << address.toStdString();
    }
}

TEST_F(AppUpdaterTest, AFeedThatIsNotFoundIsLeftAloneUntilItsAddressChanges)
{
    service.setReply(TestService::Route::File, TestService::Reply{404, "gone", {}, "text/plain"});
    auto updater = makeUpdater();
    QSignalSpy errors(updater.get(), &AppUpdater::updateError);
    updater->checkForUpdates(false);
    // An automatic check emits no error to wait for, so the service's request count shows when the
    // feed was asked for.
    ASSERT_TRUE(test::waitUntil([&] { return service.count(TestService::Route::File) == 1; }));
    QTest::qWait(100);
    EXPECT_EQ(errors.count(), 0); // automatic checks report only in the log

    // The next hourly check asks nothing; a check the user starts still does.
    updater->onCheckRequested();
    QTest::qWait(200);
    // Still 1: after the 404 the automatic check is skipped without a request. The wait before it
    // gives a request time to arrive.
    EXPECT_EQ(service.count(TestService::Route::File), 1);
    updater->checkForUpdates(true);
    ASSERT_TRUE(test::waitUntil([&] { return errors.count() == 1; }));
    // The check started by the user does reach the service, and its failure is reported, unlike
    // that of the automatic one.
    EXPECT_EQ(service.count(TestService::Route::File), 2);
    EXPECT_EQ(errors.at(0).at(0).toString(),
              "Сведения об обновлениях не найдены на сервере (HTTP 404).");

    // Another address (the other channel) is checked again, automatically too.
    service.setReply(TestService::Route::File, std::nullopt);
    updater->setFeedUrl(service.baseUrlUtf8() + "/appcast.xml");
    QSignalSpy available(updater.get(), &AppUpdater::updateAvailable);
    updater->onCheckRequested();
    ASSERT_TRUE(test::waitUntil([&] { return available.count() == 1; }));
}

TEST(UpdateDialogs, ReleaseNotesFetchNothingTheyName)
{
    // An image in the notes, on this machine: the dialog must not read it (on Windows a
    // "file://host/share" name would open a connection to that host).
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString image = dir.filePath("probe.png");
    // A real image that can be decoded, so a load attempt would succeed. An invalid result below
    // therefore means that it was refused and not that the file was bad.
    QImage pixel(1, 1, QImage::Format_RGB32);
    pixel.fill(Qt::red);
    ASSERT_TRUE(pixel.save(image));
    AppcastItem item;
    item.versionText = "2.1.9";
    item.description = QStringLiteral("<p>Новое</p><img src=\"%1\"><img src=\"%2\">")
                           .arg(QUrl::fromLocalFile(image).toString(),
                                "file://fileserver.invalid/share/x.png");
    // Calls the dialog function directly, with no updater and no parent, so the test needs neither
    // the service nor the fixture.
    QDialog* dialog = UpdateDialogs::showUpdateAvailable(item, nullptr);
    auto* notes = dialog->findChild<QTextBrowser*>("updateNotes");
    ASSERT_NE(notes, nullptr);
    EXPECT_TRUE(notes->toPlainText().contains("Новое"));
    EXPECT_FALSE(notes->loadResource(QTextDocument::ImageResource, QUrl::fromLocalFile(image))
                     .isValid());
    // The document is asked as well as the browser, because laying out the notes fetches images
    // through the document.
    EXPECT_FALSE(notes->document()
                     ->resource(QTextDocument::ImageResource, QUrl::fromLocalFile(image))
                     .isValid());
    dialog->close();
}

TEST_F(AppUpdaterTest, AShutDownUpdaterStaysDown)
{
    auto updater = makeUpdater();
    updater->checkForUpdates(true);
    ASSERT_TRUE(test::waitUntil([&] { return updater->updateDialog() != nullptr; }));
    // The program's shut-down stops the updater, and so does its owner when it goes.
    updater->shutdown();
    updater->shutdown();
    // The open offer has to go with the shut-down. The wait allows for a dialog that is removed
    // only when events are processed.
    EXPECT_TRUE(test::waitUntil([&] { return updater->updateDialog() == nullptr; }));

    QSignalSpy available(updater.get(), &AppUpdater::updateAvailable);
    updater->startAutomaticChecks();
    // Starting the automatic checks after a shut-down must have no effect, and the same holds for
    // the check by hand below.
    EXPECT_FALSE(updater->scheduler().isRunning());
    updater->checkForUpdates(true);
    QTest::qWait(200);
    EXPECT_EQ(available.count(), 0);
    EXPECT_EQ(updater->updateDialog(), nullptr);

    // A feed that arrives after the shut-down offers nothing either.
    auto late = makeUpdater();
    QSignalSpy lateAvailable(late.get(), &AppUpdater::updateAvailable);
    late->checkForUpdates(true);
    // No events are processed between the check and the shut-down, so the feed's answer is still
    // outstanding. The wait that follows gives it time to arrive.
    late->shutdown();
    QTest::qWait(300);
    EXPECT_EQ(lateAvailable.count(), 0);
    EXPECT_EQ(late->updateDialog(), nullptr);
}


} // namespace
