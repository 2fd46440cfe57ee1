// The installer's signature check, the schedule of automatic checks and the update dialogs.
#include "update/UpdateDialogs.h"
#include "update/UpdateScheduler.h"
#include "update/UpdateSignatureVerifier.h"

#include "support/TestEnvironment.h"

#include <QApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>

#include <sodium.h>

#include <gtest/gtest.h>

namespace {

using namespace tolvin;

// A fresh random Ed25519 pair for each instance, so a temporary KeyPair() serves as a foreign key.
// Keys and signatures leave it as Base64 text, the form UpdateSignatureVerifier takes.
struct KeyPair
{
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    KeyPair()
    {
        // sodium_init must come before the other libsodium calls. It returns 1 when the library is
        // already initialised, so any value from 0 up is accepted and several pairs can be made in
        // one process. ASSERT cannot be used in a constructor.
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(publicKey, secretKey);
    }
    QString publicBase64() const
    {
        // The length is passed explicitly because the key is raw bytes: it may contain zeros and
        // has no terminator.
        return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(publicKey), sizeof publicKey).toBase64());
    }
    QString sign(const QByteArray& data) const
    {
        unsigned char signature[crypto_sign_BYTES];
        // The null argument is the optional output for the signature length, which for Ed25519 is
        // fixed at crypto_sign_BYTES, 64.
        crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(data.data()),
                             static_cast<unsigned long long>(data.size()), secretKey);
        return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(signature), sizeof signature).toBase64());
    }
};

// The file is flushed and closed when the QFile goes out of scope, so the returned path names
// complete contents. WriteOnly truncates, so a repeated name replaces the earlier file.
QString writeFile(const QTemporaryDir& dir, const char* name, const QByteArray& bytes)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

TEST(UpdateSignatureVerifier, OnlyTheSignedFileVerifies)
{
    const KeyPair keys;
    QTemporaryDir dir;
    const QByteArray installer(300000, 'x');
    const QString path = writeFile(dir, "setup.exe", installer);
    const QString signature = keys.sign(installer);

    const UpdateSignatureVerifier verifier(keys.publicBase64());
    // The refusals below would prove nothing if the verifier had no usable key, so the test stops
    // here in that case.
    ASSERT_TRUE(verifier.isValid());
    EXPECT_TRUE(verifier.verifyFile(path, signature));

    QByteArray changed = installer;
    // One byte differs and the length stays the same; the next case keeps the bytes and drops only
    // the last one.
    changed[123456] = 'y';
    EXPECT_FALSE(verifier.verifyFile(writeFile(dir, "changed.exe", changed), signature));
    EXPECT_FALSE(verifier.verifyFile(writeFile(dir, "short.exe", installer.left(299999)), signature));
    EXPECT_FALSE(verifier.verifyFile(path, KeyPair().sign(installer))); // another key
    EXPECT_FALSE(verifier.verifyFile(path, QString()));
    // 63 bytes of signature: refused before any check.
    EXPECT_FALSE(verifier.verifyFile(
        path, QString::fromLatin1(QByteArray::fromBase64(signature.toLatin1()).left(63).toBase64())));
    EXPECT_FALSE(verifier.verifyFile(dir.filePath("missing.exe"), signature));
    // An empty file is a message like any other.
    EXPECT_TRUE(verifier.verifyFile(writeFile(dir, "empty.exe", {}), keys.sign({})));
}

TEST(UpdateSignatureVerifier, AgreesWithTheLibrarysOneCallCheck)
{
    // The check reads the file in blocks; its answers must be those of libsodium's own
    // verification over the whole file, for good and damaged signatures alike.
    const KeyPair keys;
    QTemporaryDir dir;
    const UpdateSignatureVerifier verifier(keys.publicBase64());
    // The sizes include exactly 1 MiB, one byte more, and 3 MiB plus 17 (3145745 bytes). For a
    // block size that is a power of two up to 1 MiB, this gives input that ends on a block
    // boundary as well as input with a short last block.
    for (int size : {0, 1, 64, 1 << 20, (1 << 20) + 1, 3 * (1 << 20) + 17}) {
        QByteArray data(size, Qt::Uninitialized);
        randombytes_buf(data.data(), static_cast<std::size_t>(data.size()));
        const QString path = writeFile(dir, "data.bin", data);
        QByteArray signature = QByteArray::fromBase64(keys.sign(data).toLatin1());
        const auto variants = {0, 1, 2, 3};
        for (int variant : variants) {
            // Each variant starts from a copy of the good signature, so damage does not add up.
            // Bytes 0 to 31 are R and bytes 32 to 63 are S, least significant byte first.
            QByteArray tried = signature;
            if (variant == 1)
                tried[3] = static_cast<char>(tried[3] ^ 0x10); // R changed
            if (variant == 2)
                tried[40] = static_cast<char>(tried[40] ^ 0x01); // S changed
            // Byte 63 is the top byte of S. Setting its three high bits makes S at least 2^253,
            // while the group order is just above 2^252. A valid S has these bits clear, so the OR
            // does change the signature.
            if (variant == 3)
                tried[63] = static_cast<char>(tried[63] | 0xE0); // S not below the group order
            const bool library =
                crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(tried.data()),
                                            reinterpret_cast<const unsigned char*>(data.data()),
                                            static_cast<unsigned long long>(data.size()),
                                            keys.publicKey) == 0;
            EXPECT_EQ(verifier.verifyFile(path, QString::fromLatin1(tried.toBase64())), library)
                << "size " << size << " variant " << variant;
            // Agreement alone would also hold if both sides refused everything. This pins the
            // reference answer: the untouched signature is good and the three damaged ones are
            // not.
            EXPECT_EQ(library, variant == 0);
        }
    }
}

TEST(UpdateSignatureVerifier, KeysOfAnyOtherLengthAreUnusable)
{
    const KeyPair keys;
    // 32 is the length of an Ed25519 public key. The checks below decode to 31 and 33 bytes, one
    // to either side of it.
    const QByteArray raw(reinterpret_cast<const char*>(keys.publicKey), 32);
    EXPECT_FALSE(UpdateSignatureVerifier(QString::fromLatin1(raw.left(31).toBase64())).isValid());
    EXPECT_FALSE(UpdateSignatureVerifier(QString::fromLatin1(QByteArray(raw + 'x').toBase64())).isValid());
    EXPECT_FALSE(UpdateSignatureVerifier(QString()).isValid());
    // Characters outside the alphabet are skipped.
    EXPECT_TRUE(UpdateSignatureVerifier(QStringLiteral(" \n") + keys.publicBase64()).isValid());
}

TEST(UpdateScheduler, AnEarlyCheckThenOnePeriodicTimer)
{
    UpdateScheduler scheduler;
    scheduler.setEarlyCheckDelayMs(20);
    // The spy is attached before start() so that no early check can be missed.
    QSignalSpy checks(&scheduler, &UpdateScheduler::checkRequested);
    scheduler.start(3600);
    scheduler.start(3600); // twice: still one periodic timer, one early check per call
    EXPECT_TRUE(scheduler.isRunning());
    EXPECT_EQ(scheduler.intervalSeconds(), 3600);
    ASSERT_TRUE(test::waitUntil([&] { return checks.count() >= 2; }));
    // 50 ms is more than twice the early delay, so a surplus early check would show up here, while
    // the hourly timer is far from due. The count must stay at 2, one for each start() call.
    QTest::qWait(50);
    EXPECT_EQ(checks.count(), 2);

    // A short interval shows the timer firing on its own, once per period.
    checks.clear();
    // An early delay of 100 seconds lies far beyond the 5-second wait below, so the signal seen
    // there can only come from the one-second periodic timer.
    scheduler.setEarlyCheckDelayMs(100000);
    scheduler.start(1);
    ASSERT_TRUE(test::waitUntil([&] { return checks.count() >= 1; }, 5000));
    scheduler.stop();
    EXPECT_FALSE(scheduler.isRunning());
}

TEST(UpdateDialogs, OfferShowsWhatTheItemHas)
{
    AppcastItem item;
    item.versionText = QStringLiteral("2.2.0");
    // 104858 is a tenth of 1048576 rounded up, so the sum of 5347738 bytes prints as 5.1 with one
    // decimal.
    item.length = 5 * 1048576 + 104858; // 5.1 MiB
    item.description = QStringLiteral("<P>Upper-case paragraph</P>\n\n**bold**");
    // The call returns while the dialog is open, so the test drives it from outside. The dialog
    // deletes itself on close, so the test never deletes it, and its labels are read before
    // close().
    QDialog* dialog = UpdateDialogs::showUpdateAvailable(item);
    EXPECT_EQ(dialog->windowTitle(), "Доступно обновление");
    EXPECT_EQ(dialog->size(), QSize(480, 400));
    EXPECT_TRUE(dialog->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_EQ(dialog->findChild<QLabel*>("updateVersion")->text(),
              "Версия <b>2.2.0</b> готова к загрузке.");
    EXPECT_EQ(dialog->findChild<QLabel*>("updateSize")->text(), "Размер загрузки: 5.1 МБ");
    // Only an upper-case paragraph tag: read as Markdown.
    EXPECT_TRUE(dialog->findChild<QTextBrowser*>("updateNotes")->toMarkdown().contains("bold"));
    QSignalSpy finished(dialog, &QDialog::finished);
    dialog->close(); // the title-bar close counts as "Позже"
    ASSERT_EQ(finished.count(), 1);
    // The first argument of the first emission is the dialog's result code.
    EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Rejected);

    // With no length and no description set, the size label and the notes view are not created at
    // all, so code looking them up must expect null.
    AppcastItem bare;
    bare.versionText = QStringLiteral("2.2.1");
    QDialog* plain = UpdateDialogs::showUpdateAvailable(bare);
    EXPECT_EQ(plain->findChild<QTextBrowser*>("updateNotes"), nullptr);
    EXPECT_EQ(plain->findChild<QLabel*>("updateSize"), nullptr);
    QSignalSpy accepted(plain, &QDialog::accepted);
    // The button is found by its caption. If none matched, nothing would be clicked and the count
    // below would be 0, so that check also proves the button exists.
    for (QPushButton* button : plain->findChildren<QPushButton*>()) {
        if (button->text() == "Установить")
            QTest::mouseClick(button, Qt::LeftButton);
    }
    EXPECT_EQ(accepted.count(), 1);
}

TEST(UpdateDialogs, ProgressAndCancel)
{
    UpdateDialogs::ProgressHandle handle = UpdateDialogs::showDownloadProgress();
    ASSERT_TRUE(handle->dialog);
    EXPECT_EQ(handle->statusLabel->text(), "Подготовка к загрузке...");
    // 5 MiB of 20 MiB is a quarter, hence 25 on the bar and 5.0 / 20.0 in the text.
    UpdateDialogs::updateProgress(handle, 5 * 1048576, 20 * 1048576);
    EXPECT_EQ(handle->progressBar->value(), 25);
    EXPECT_EQ(handle->statusLabel->text(), "Загрузка обновления... 5.0 / 20.0 МБ");
    UpdateDialogs::updateProgress(handle, 1000, -1); // size never told: busy form
    // A QProgressBar whose minimum and maximum are both 0 shows a busy indicator instead of a
    // percentage.
    EXPECT_EQ(handle->progressBar->maximum(), 0);
    EXPECT_EQ(handle->statusLabel->text(), "Загрузка обновления...");

    // Cancelling sets the flag and hides the dialog, but the handle still keeps the state alive,
    // so a download in progress can go on reading cancelled.
    QTest::mouseClick(handle->cancelButton, Qt::LeftButton);
    EXPECT_TRUE(handle->cancelled);
    EXPECT_FALSE(handle->dialog->isVisible());
    // Releasing the last owner closes and deletes the dialog.
    QPointer<QDialog> dialog = handle->dialog.data();
    handle.reset();
    // deleteLater takes effect only when its DeferredDelete event is delivered. No event loop is
    // running here, so the event is sent by hand before the guarded pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());
}

TEST(UpdateDialogs, ErrorOffersARetry)
{
    QDialog* dialog = UpdateDialogs::showError(QStringLiteral("HTTP error: server returned non-200 status"));
    EXPECT_EQ(dialog->windowTitle(), "Ошибка обновления");
    EXPECT_EQ(dialog->width(), 420);
    // The message appears unchanged, with the retry question added after a blank line, so callers
    // pass only the error text.
    EXPECT_EQ(dialog->findChild<QLabel*>("errorMessage")->text(),
              "HTTP error: server returned non-200 status\n\nПовторить попытку?");
    // Closes the dialog by the refusing path, without asking for a retry.
    dialog->reject();
}

} // namespace
