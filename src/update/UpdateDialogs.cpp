/*
 * Builds the windows of an update: the offer of a new version, the download progress and the error
 * with a retry. The functions that show them return at once without waiting for the user; offer
 * and error answer through the dialog's accepted or rejected result, so the caller connects to the
 * dialog it gets back. Those two delete themselves on closing, while the progress window belongs
 * to the shared ProgressState and goes when its last handle is dropped. Until then updateProgress
 * writes into the widgets the handle names.
 */
#include "update/UpdateDialogs.h"

#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>

namespace tolvin::UpdateDialogs {

namespace {

const QString kSecondaryButton = QStringLiteral(
    "QPushButton {  background-color: rgb(251,251,251);  color: rgb(26,26,26);  border: 1px "
    "solid rgba(0,0,0,0.09);  padding: 6px 20px;  border-radius: 4px;  font-family: 'Segoe UI "
    "Variable', 'Segoe UI', sans-serif;}QPushButton:hover {  background-color: "
    "rgb(246,246,246);}QPushButton:pressed {  background-color: rgb(238,238,238);  color: "
    "rgb(96,96,96);}");
const QString kPrimaryButton = QStringLiteral(
    "QPushButton {  background-color: rgb(0,103,192);  color: white;  border: none;  padding: "
    "6px 20px;  border-radius: 4px;  font-family: 'Segoe UI Variable', 'Segoe UI', "
    "sans-serif;}QPushButton:hover {  background-color: rgb(0,91,170);}QPushButton:pressed {  "
    "background-color: rgb(0,79,148);}");
const QString kGrey14 = QStringLiteral("color: rgb(96,96,96);font-family: 'Segoe UI Variable', "
                                       "'Segoe UI', sans-serif;font-size: 14px;");
const QString kGrey13 = QStringLiteral("color: rgb(96,96,96);font-family: 'Segoe UI Variable', "
                                       "'Segoe UI', sans-serif;font-size: 13px;");
const QString kNotesStyle = QStringLiteral(
    "QTextBrowser {  background-color: rgb(249,249,249);  border: 1px solid rgba(0,0,0,0.08);  "
    "border-radius: 8px;  padding: 12px;  font-family: 'Segoe UI Variable', 'Segoe UI', "
    "sans-serif;  font-size: 15px;  color: rgb(26,26,26);}QTextBrowser:focus {  border: 1px "
    "solid rgba(0,0,0,0.08);}");
const QString kProgressStyle = QStringLiteral(
    "QProgressBar {  background-color: rgba(0,0,0,0.06);  border: none;  border-radius: "
    "2px;}QProgressBar::chunk {  background-color: rgb(0,103,192);  border-radius: 2px;}");

// Release notes come from the feed: shown as they are, without fetching anything they name
// (images, style sheets), neither from the network nor from files or network shares. Both the
// browser and its document would otherwise read a local or "file://host/share" name.
class OfflineDocument final : public QTextDocument
{
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

class OfflineTextBrowser final : public QTextBrowser
{
public:
    explicit OfflineTextBrowser(QWidget* parent) : QTextBrowser(parent)
    {
        // Replaces the browser's own document before text is set, so the notes are laid out by one
        // that loads nothing. As a child of the browser it is deleted with it.
        setDocument(new OfflineDocument(this));
    }
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

QPushButton* makeButton(const QString& text, bool primary, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setStyleSheet(primary ? kPrimaryButton : kSecondaryButton);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QString megabytes(qint64 bytes)
{
    // 1048576 bytes count as one megabyte and one decimal is kept: 5767168 bytes give "5.5".
    return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 1);
}

} // namespace

ProgressState::~ProgressState()
{
    if (dialog) {
        dialog->close();
        // The last handle may be dropped from inside the dialog's finished handler, as AppUpdater
        // does on a cancel, so the dialog is deleted later instead of in the middle of its own
        // signal.
        dialog->deleteLater();
    }
}

QFont dialogFont(int pointSize, int weight)
{
    QFont font(QStringLiteral("Segoe UI Variable"), pointSize);
    // The number is cast as it is, so callers pass values of QFont::Weight: 400 is normal text and
    // 600 the demi-bold of the headings.
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

void centerOnScreen(QWidget* widget)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Callers set or adjust the size first, as the current size is what gets measured below.
    // Without a widget or a screen nothing moves.
    if (!widget || !screen)
        return;
    const QRect area = screen->availableGeometry();
    widget->move((area.width() - widget->width()) / 2, (area.height() - widget->height()) / 2);
}

QDialog* showUpdateAvailable(const AppcastItem& item, QWidget* parent)
{
    auto* dialog = new QDialog(parent);
    dialog->setWindowTitle(QStringLiteral("Доступно обновление"));
    // The dialog deletes itself once closed, so a caller that keeps the pointer has to notice
    // this, as AppUpdater does with a QPointer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFixedSize(480, 400);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(12);

    auto* header = new QVBoxLayout;
    header->setContentsMargins(8, 0, 8, 0);
    header->setSpacing(4);
    auto* title = new QLabel(QStringLiteral("Доступна новая версия Tolvin!"), dialog);
    title->setObjectName(QStringLiteral("updateTitle"));
    title->setFont(dialogFont(13, 600));
    header->addWidget(title);
    // The label reads rich text, so the version from the feed is escaped: an angle bracket in it
    // shows as a character and starts no tag.
    auto* version = new QLabel(
        QStringLiteral("Версия <b>%1</b> готова к загрузке.").arg(item.versionText.toHtmlEscaped()),
        dialog);
    version->setObjectName(QStringLiteral("updateVersion"));
    version->setTextFormat(Qt::RichText);
    version->setFont(dialogFont(10, 400));
    header->addWidget(version);
    layout->addLayout(header);

    if (!item.description.isEmpty()) {
        auto* notesTitle = new QLabel(QStringLiteral("Что нового:"), dialog);
        notesTitle->setObjectName(QStringLiteral("updateNotesTitle"));
        notesTitle->setFont(dialogFont(10, 600));
        notesTitle->setContentsMargins(8, 0, 8, 0);
        layout->addWidget(notesTitle);
        auto* notes = new OfflineTextBrowser(dialog);
        notes->setObjectName(QStringLiteral("updateNotes"));
        notes->setReadOnly(true);
        notes->setOpenExternalLinks(true);
        notes->setStyleSheet(kNotesStyle);
        notes->document()->setIndentWidth(20);
        const QString& text = item.description;
        // The feed does not say which format the notes have, so the text is searched for tags: an
        // h2 or html tag makes it HTML, while plain ## headings leave it Markdown. The search
        // minds upper and lower case.
        const bool html = text.contains(QLatin1String("<h")) || text.contains(QLatin1String("<p>")) ||
                          text.contains(QLatin1String("<ul>")) ||
                          text.contains(QLatin1String("<ol>"));
        if (html)
            notes->setHtml(text);
        else
            notes->setMarkdown(text);
        layout->addWidget(notes, 1);
    }

    // A length of 0 means the feed gave no usable one; no size is shown then rather than 0.0.
    if (item.length > 0) {
        auto* size = new QLabel(QStringLiteral("Размер загрузки: %1 МБ").arg(megabytes(item.length)),
                                dialog);
        size->setObjectName(QStringLiteral("updateSize"));
        size->setStyleSheet(kGrey13);
        size->setContentsMargins(8, 0, 8, 0);
        layout->addWidget(size);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    QPushButton* later = makeButton(QStringLiteral("Позже"), false, dialog);
    QPushButton* install = makeButton(QStringLiteral("Установить"), true, dialog);
    install->setDefault(true);
    QObject::connect(later, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(install, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(later);
    buttons->addWidget(install);
    layout->addLayout(buttons);

    centerOnScreen(dialog);
    // open() returns at once, so the caller still has time to connect to finished before the user
    // can answer; exec() would block until then.
    dialog->open();
    return dialog;
}

ProgressHandle showDownloadProgress(QWidget* parent)
{
    auto handle = std::make_shared<ProgressState>();
    auto* dialog = new QDialog(parent);
    dialog->setWindowTitle(QStringLiteral("Загрузка обновления"));
    dialog->setFixedSize(420, 160);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(10);

    auto* title = new QLabel(QStringLiteral("Загрузка обновления"), dialog);
    title->setFont(dialogFont(11, 600));
    layout->addWidget(title);
    auto* status = new QLabel(QStringLiteral("Подготовка к загрузке..."), dialog);
    status->setStyleSheet(kGrey14);
    layout->addWidget(status);
    auto* bar = new QProgressBar(dialog);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    bar->setStyleSheet(kProgressStyle);
    layout->addWidget(bar);
    layout->addStretch();

    auto* row = new QWidget(dialog);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->addStretch();
    QPushButton* cancel = makeButton(QStringLiteral("Отмена"), false, row);
    rowLayout->addWidget(cancel);
    layout->addWidget(row);

    handle->dialog = dialog;
    handle->titleLabel = title;
    handle->statusLabel = status;
    handle->progressBar = bar;
    handle->cancelButton = cancel;
    handle->buttonRow = row;
    // The button's handler lives as long as the dialog, and the dialog until the ProgressState
    // ends. A shared pointer in the handler would keep both alive for good, so it holds a weak
    // one.
    std::weak_ptr<ProgressState> weak = handle;
    QObject::connect(cancel, &QPushButton::clicked, dialog, [weak, dialog] {
        // The mark is set before close(), which ends in finished; in AppUpdater that drops the
        // handle, and the state could be gone afterwards.
        if (const auto state = weak.lock())
            state->cancelled = true;
        dialog->close();
    });

    centerOnScreen(dialog);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return handle;
}

void updateProgress(const ProgressHandle& handle, qint64 received, qint64 total)
{
    if (!handle || !handle->dialog || !handle->progressBar || !handle->statusLabel)
        return;
    // Without a known total the range 0 to 0 turns the bar into a busy indicator; a later call
    // with a total sets 0 to 100 again.
    if (total <= 0) {
        handle->progressBar->setRange(0, 0);
        handle->statusLabel->setText(QStringLiteral("Загрузка обновления..."));
        return;
    }
    handle->progressBar->setRange(0, 100);
    // Multiplied before dividing, in 64 bits, as received / total alone would stay 0 until the
    // end: 3145728 of 12582912 bytes give 25, and the text shows 3.0 / 12.0.
    handle->progressBar->setValue(static_cast<int>(received * 100 / total));
    handle->statusLabel->setText(QStringLiteral("Загрузка обновления... %1 / %2 МБ")
                                     .arg(megabytes(received), megabytes(total)));
}

// Accepted means try again and Rejected means close; what a retry does is up to the caller, which
// connects to accepted.
QDialog* showError(const QString& message, QWidget* parent)
{
    auto* dialog = new QDialog(parent);
    dialog->setWindowTitle(QStringLiteral("Ошибка обновления"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFixedWidth(420);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(12);
    auto* title = new QLabel(QStringLiteral("Ошибка обновления"), dialog);
    title->setFont(dialogFont(11, 600));
    layout->addWidget(title);
    auto* text = new QLabel(QStringLiteral("%1\n\nПовторить попытку?").arg(message), dialog);
    text->setObjectName(QStringLiteral("errorMessage"));
    text->setWordWrap(true);
    // The message can end with the installer's own error text, which must appear as written and
    // not be read as rich text.
    text->setTextFormat(Qt::PlainText);
    text->setStyleSheet(kGrey14);
    layout->addWidget(text);
    layout->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    QPushButton* close = makeButton(QStringLiteral("Закрыть"), false, dialog);
    QPushButton* retry = makeButton(QStringLiteral("Повторить"), true, dialog);
    retry->setDefault(true);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(retry, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(close);
    buttons->addWidget(retry);
    layout->addLayout(buttons);
    // The width is fixed but the height follows the wrapped message, so it is settled here before
    // centering measures it.
    dialog->adjustSize();
    centerOnScreen(dialog);
    dialog->open();
    return dialog;
}

} // namespace tolvin::UpdateDialogs
