/*
 * Lays out the dictation history as a column of an optional engine status card, a content block
 * and a stretch, and turns clicks in the rows into work on the store, the audio and the clipboard.
 * Records go from the store into m_model, which outlives the content block; rebuildList() replaces
 * that block when the history turns from empty to filled or back, and in between the model's
 * signals only resize the list. While the panel is hidden, a rebuild is noted in m_rebuildPending
 * and showEvent() carries it out. The status card is made afresh from the delivery manager's state
 * at each of its signals.
 */
#include "ui/SpeechHistoryPanelWidget.h"

#include "speech/engine/SpeechEngineDeliveryManager.h"
#include "ui/CustomTooltip.h"
#include "ui/FluentCard.h"
#include "ui/FluentProgressBar.h"
#include "ui/FluentStyle.h"
#include "ui/HistoryItemDelegate.h"
#include "ui/SettingRow.h"
#include "ui/SpeechHistoryModel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace tolvin::ui {

namespace {

const char* const kClearButtonStyleSheet =
    "QPushButton {  background-color: transparent;  color: rgb(196,43,28);  border: none;  "
    "padding: 4px 8px;  border-radius: 4px;}QPushButton:hover {  background-color: "
    "rgba(196,43,28,0.8);  color: white;}";

const char* const kGreyLabelStyle = "QLabel { color: rgb(96,96,96); }";
const char* const kRedLabelStyle = "QLabel { color: rgb(196,43,28); }";

constexpr double kMegabyte = 1048576.0;

// Gives the bare number with one decimal, so that the caller can put two of them before a single
// unit: 1572864 bytes become "1.5".
QString megabytes(std::int64_t bytes)
{
    return QString::number(static_cast<double>(bytes) / kMegabyte, 'f', 1);
}

// A package's size: whole megabytes from 100 МБ on, one decimal below.
QString packageSizeText(std::uint64_t bytes)
{
    const double mb = static_cast<double>(bytes) / kMegabyte;
    // The unrounded quotient picks the format, and the whole-number branch cuts the fraction off
    // by integer division: 157810688 bytes are 150.5 megabytes and show as "150 МБ".
    if (mb >= 100.0)
        return QStringLiteral("%1 МБ").arg(static_cast<qulonglong>(bytes / 1048576u));
    return QStringLiteral("%1 МБ").arg(QString::number(mb, 'f', 1));
}

// Whether a failure's detail is a text of the downloader or the manifest reader (Latin letters,
// no Cyrillic ones): those are not the user's language.
bool isForeignDetail(const QString& detail)
{
    bool latin = false;
    // One Cyrillic letter anywhere settles the answer, even after Latin ones, so a Russian
    // sentence that quotes a Latin term is not foreign. Digits, spaces and punctuation belong to
    // neither script: "404" alone gives false, as does an empty text, while "HTTP 404" gives true.
    for (const QChar c : detail) {
        if (c.script() == QChar::Script_Cyrillic)
            return false;
        latin = latin || c.script() == QChar::Script_Latin;
    }
    return latin;
}

// The parent owns the returned label. The style must be plain Latin-1 text, since it is read with
// fromLatin1(); null leaves the label with its inherited look.
QLabel* label(const QString& text, const QFont& font, QWidget* parent,
              const char* style = nullptr)
{
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    if (style)
        l->setStyleSheet(QString::fromLatin1(style));
    return l;
}

QPushButton* primaryButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setStyleSheet(primaryButtonStyleSheet());
    button->setFont(bodyFont());
    button->setMinimumHeight(36);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

SpeechHistoryPanelWidget::SpeechHistoryPanelWidget(speech::SpeechEngineDeliveryManager* delivery,
                                                   IHistoryStore& store, IHistoryAudio* audio,
                                                   QWidget* parent)
    : QWidget(parent), m_delivery(delivery), m_store(store), m_audio(audio),
      m_mainLayout(new QVBoxLayout(this)), m_model(new SpeechHistoryModel(this)),
      m_delegate(new HistoryItemDelegate(this))
{
    m_mainLayout->setContentsMargins(0, 0, 0, 0);
    m_mainLayout->setSpacing(12);
    // The order of these steps fixes the column: rebuildList() takes its index from whether
    // m_statusCard exists, and the stretch is added last so that it stays below both and takes up
    // the spare height.
    refreshEngineStatus();
    rebuildList();
    m_mainLayout->addStretch();

    if (m_delivery) {
        // Both signals lead to the same slot, which takes nothing from their arguments and reads
        // the manager's current state again, so a burst of signals cannot leave an outdated card
        // behind.
        connect(m_delivery, &speech::SpeechEngineDeliveryManager::stateChanged, this,
                &SpeechHistoryPanelWidget::refreshEngineStatus);
        connect(m_delivery, &speech::SpeechEngineDeliveryManager::downloadProgress, this,
                &SpeechHistoryPanelWidget::refreshEngineStatus);
    }

    connect(m_delegate, &HistoryItemDelegate::copyClicked, this,
            &SpeechHistoryPanelWidget::copyText);
    connect(m_delegate, &HistoryItemDelegate::deleteRequested, this,
            &SpeechHistoryPanelWidget::showItemDeletePopup);
    connect(m_delegate, &HistoryItemDelegate::reprocessClicked, this,
            &SpeechHistoryPanelWidget::reprocess);
    connect(m_delegate, &HistoryItemDelegate::playClicked, this,
            &SpeechHistoryPanelWidget::playAudio);
    connect(m_delegate, &HistoryItemDelegate::stopClicked, this,
            &SpeechHistoryPanelWidget::stopPlayback);

    // The panel is not visible yet, so this call fills the model and leaves m_rebuildPending set;
    // the first showEvent() then builds the content from the loaded records.
    reloadHistory();
}

void SpeechHistoryPanelWidget::reloadHistory()
{
    // The rows already on screen, "Показать ещё" and the chosen variants stay as they are;
    // only a change between an empty and a filled history needs new content.
    m_model->refreshEntries(m_store.load());
    // A list view exists exactly when the last rebuild found records, so comparing the two tells
    // whether the content is of the wrong kind. With records before and after, the list stays and
    // only its rows change.
    const bool hasRecords = m_model->totalCount() > 0;
    if (!isVisible()) {
        m_rebuildPending = true;
    } else if (m_rebuildPending || hasRecords != (m_listView != nullptr)) {
        m_rebuildPending = false;
        rebuildList();
    }
}

void SpeechHistoryPanelWidget::onHistoryItemAdded(const HistoryRecord& item)
{
    // The model takes the record even while the panel is hidden; only the widgets wait. When a
    // list is already on screen nothing more is done here, because the connections made in
    // rebuildList() adjust its height.
    m_model->prependEntry(item);
    if (isVisible()) {
        if (!m_listView) {
            m_rebuildPending = false;
            rebuildList();
        }
    } else {
        m_rebuildPending = true;
    }
}

void SpeechHistoryPanelWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The flag folds any number of changes made while hidden into a single rebuild.
    if (m_rebuildPending) {
        m_rebuildPending = false;
        rebuildList();
    }
}

void SpeechHistoryPanelWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A new width can wrap the row texts differently and so change their heights. Measuring waits
    // for the next turn of the event loop, when the layouts have had their chance to give the list
    // its new width; the timer dies with the panel.
    QTimer::singleShot(0, this, &SpeechHistoryPanelWidget::updateListHeight);
}

// Replaces everything below the status card: the header with its clear button, then either the
// list with "Показать ещё" or the empty state. The model and the delegate belong to the panel, not
// to the content, so rows and their state carry over to the new list view.
void SpeechHistoryPanelWidget::rebuildList()
{
    ++m_rebuilds;
    if (m_content) {
        m_mainLayout->removeWidget(m_content);
        // Deletion is deferred because a rebuild can start from a confirmation whose widgets are
        // still handling a click. Until it happens the old widgets live on, so the pointers to
        // them are reset at once and nothing reaches them through the panel.
        m_content->deleteLater();
    }
    m_listView = nullptr;
    m_moreButton = nullptr;
    m_clearButton = nullptr;
    m_emptyState = nullptr;

    m_content = new QWidget(this);
    auto* contentLayout = new QVBoxLayout(m_content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(8);

    auto* header = new QWidget(m_content);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(8, 4, 0, 2);
    auto* title = new QLabel(QStringLiteral("История распознаваний"), header);
    title->setFont(titleFont());
    title->setStyleSheet(QStringLiteral("color: %1;").arg(colors::text.name()));
    headerLayout->addWidget(title);
    headerLayout->addStretch();
    const bool hasRecords = m_model->totalCount() > 0;
    // The clear button exists only with records to clear; clearAllHistory() and the accessor
    // therefore have to accept null.
    if (hasRecords) {
        m_clearButton = new QPushButton(QStringLiteral("Очистить"), header);
        m_clearButton->setFont(secondaryFont());
        m_clearButton->setCursor(Qt::PointingHandCursor);
        m_clearButton->setStyleSheet(QString::fromLatin1(kClearButtonStyleSheet));
        connect(m_clearButton, &QPushButton::clicked, this,
                &SpeechHistoryPanelWidget::clearAllHistory);
        headerLayout->addWidget(m_clearButton);
    }
    contentLayout->addWidget(header);

    if (hasRecords) {
        auto* card = new FluentCard(m_content);
        card->cardLayout()->setContentsMargins(4, 4, 4, 4);
        m_listView = new QListView(card);
        m_listView->setModel(m_model);
        m_listView->setItemDelegate(m_delegate);
        m_listView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // updateListHeight() gives the list the full height of its rows, so it has nothing of its
        // own to scroll.
        m_listView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_listView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        m_listView->setSelectionMode(QAbstractItemView::NoSelection);
        // Without tracking, mouse moves reach the view only while a button is held, and rows could
        // not react to the pointer passing over them.
        m_listView->setMouseTracking(true);
        m_listView->setFrameShape(QFrame::NoFrame);
        m_listView->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
        m_listView->setResizeMode(QListView::Adjust);
        m_listView->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        // The height is recomputed after the model's signal has been fully handled, so the view
        // and the other receivers have caught up by then. Several signals in a row simply measure
        // several times with the same result.
        const auto deferHeight = [this] {
            QTimer::singleShot(0, this, &SpeechHistoryPanelWidget::updateListHeight);
        };
        // The list view is the context of these connections, not the panel: they end with the old
        // view. With the panel as context, each rebuild would add another set on the same
        // long-lived model.
        connect(m_model, &QAbstractItemModel::rowsInserted, m_listView, deferHeight);
        connect(m_model, &QAbstractItemModel::rowsRemoved, m_listView, deferHeight);
        connect(m_model, &QAbstractItemModel::modelReset, m_listView, deferHeight);
        connect(m_model, &QAbstractItemModel::dataChanged, m_listView, deferHeight);
        card->cardLayout()->addWidget(m_listView);
        contentLayout->addWidget(card);

        m_moreButton = new QPushButton(QStringLiteral("Показать ещё"), m_content);
        m_moreButton->setFont(bodyFont());
        m_moreButton->setCursor(Qt::PointingHandCursor);
        m_moreButton->setStyleSheet(linkButtonStyleSheet());
        m_moreButton->setVisible(m_model->visibleCount() < m_model->totalCount());
        // The button changes only the model; the rows it adds come back through the signals above
        // to updateListHeight(), which also hides the button once all records are visible.
        connect(m_moreButton, &QPushButton::clicked, m_model, &SpeechHistoryModel::showMore);
        contentLayout->addWidget(m_moreButton);
        QTimer::singleShot(0, this, &SpeechHistoryPanelWidget::updateListHeight);
    } else {
        m_emptyState = createEmptyState(m_content);
        contentLayout->addWidget(m_emptyState);
    }

    // Status card (when there is one), content, stretch.
    m_mainLayout->insertWidget(m_statusCard ? 1 : 0, m_content);
}

void SpeechHistoryPanelWidget::refreshEngineStatus()
{
    if (!m_delivery) {
        if (m_statusCard) {
            m_mainLayout->removeWidget(m_statusCard);
            m_statusCard->deleteLater();
            m_statusCard = nullptr;
        }
        return;
    }
    // An installed version means that any download now running replaces it, which is what selects
    // the "update" wording on the card.
    showEngineStatus(m_delivery->state(), m_delivery->installedVersion().has_value());
}

void SpeechHistoryPanelWidget::showEngineStatus(const speech::InstallStateInfo& state,
                                                bool updating)
{
    // The old card is hidden at once because deleteLater() alone would leave it on screen beside
    // its successor for a moment. It is not deleted directly, since one of its own buttons may
    // still be inside the click that led here.
    if (m_statusCard) {
        m_mainLayout->removeWidget(m_statusCard);
        m_statusCard->hide();
        m_statusCard->deleteLater();
        m_statusCard = nullptr;
    }
    // With an installed engine m_statusCard stays null, and rebuildList() relies on that to put
    // the content at index 0 instead of 1.
    if (state.state == speech::InstallState::Installed)
        return;
    m_statusCard = createEngineStatusCard(state, updating);
    m_mainLayout->insertWidget(0, m_statusCard);
}

// Builds the card for one state and leaves placing it in the column to the caller. The card is a
// snapshot: nothing in it is updated later, a new state gets a new card.
QWidget* SpeechHistoryPanelWidget::createEngineStatusCard(const speech::InstallStateInfo& state,
                                                          bool updating)
{
    using speech::InstallState;
    auto* card = new FluentCard(this);
    card->setObjectName(QStringLiteral("engineStatusCard"));
    auto* row = new QWidget(card);
    switch (state.state) {
    case InstallState::NotInstalled:
    case InstallState::Checking:
    case InstallState::Verifying:
    case InstallState::Installing:
    // Listed to keep the switch complete; showEngineStatus() returns before asking for a card in
    // this state. It would share the last wording with NotInstalled.
    case InstallState::Installed: {
        auto* layout = new QHBoxLayout(row);
        layout->setSpacing(8);
        const QString text = state.state == InstallState::Checking ? QStringLiteral("Проверка обновлений...")
                             : state.state == InstallState::Verifying
                                 ? QStringLiteral("Проверка целостности...")
                             : state.state == InstallState::Installing
                                 ? QStringLiteral("Установка...")
                                 : QStringLiteral("Подготовка к загрузке...");
        layout->addWidget(label(text, captionFont(), row));
        layout->addStretch();
        layout->addWidget(label(QStringLiteral("⏳"), captionFont(), row));
        break;
    }
    case InstallState::Downloading: {
        auto* layout = new QVBoxLayout(row);
        layout->setSpacing(8);
        layout->addWidget(label(updating ? QStringLiteral("Загрузка обновления...")
                                         : QStringLiteral("Загрузка речевой модели..."),
                                rowTitleFont(), row));
        auto* bar = new FluentProgressBar(row);
        bar->setObjectName(QStringLiteral("engineProgress"));
        // While the total is unknown, the figures are left out and the bar keeps its initial
        // value, which also avoids a division by zero. With 52428800 of 209715200 bytes the label
        // reads "50.0 / 200.0 МБ" and the bar is set to 0.25.
        if (state.progress.bytesTotal > 0) {
            layout->addWidget(label(QStringLiteral("%1 / %2 МБ")
                                        .arg(megabytes(state.progress.bytesReceived),
                                             megabytes(state.progress.bytesTotal)),
                                    smallFont(), row, kGreyLabelStyle));
            bar->setValue(static_cast<double>(state.progress.bytesReceived) /
                          static_cast<double>(state.progress.bytesTotal));
        }
        layout->addWidget(bar);
        break;
    }
    case InstallState::UpdateAvailable: {
        auto* layout = new QVBoxLayout(row);
        layout->setSpacing(12);
        layout->addWidget(
            label(QStringLiteral("Доступно обновление для речевой модели"), rowTitleFont(), row));
        layout->addWidget(label(QStringLiteral("Версия %1 · %2")
                                    .arg(QString::fromStdString(state.version),
                                         packageSizeText(state.packageSize)),
                                smallFont(), row, kGreyLabelStyle));
        QPushButton* download = primaryButton(QStringLiteral("Загрузить обновление"), row);
        connect(download, &QPushButton::clicked, this, [this] {
            // The manager is checked at the click because showEngineStatus() is public and can
            // bring up this card in a panel that was built without one.
            if (m_delivery)
                m_delivery->install();
        });
        layout->addWidget(download, 0, Qt::AlignLeft);
        break;
    }
    case InstallState::Failed: {
        auto* layout = new QVBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        auto* titleLine = new QHBoxLayout;
        titleLine->setSpacing(8);
        auto* sign = label(QStringLiteral("⚠️"), captionFont(), row);
        sign->setFixedSize(16, 16);
        titleLine->addWidget(sign, 0, Qt::AlignTop);
        titleLine->addWidget(label(QStringLiteral("Ошибка"), rowTitleFont(), row, kRedLabelStyle),
                             1, Qt::AlignTop);
        layout->addLayout(titleLine);
        QLabel* message =
            label(engineFailureText(state.message), captionFont(), row, kRedLabelStyle);
        message->setObjectName(QStringLiteral("engineError"));
        message->setWordWrap(true);
        message->setMinimumWidth(0);
        // This limit and the width passed to heightForWidth() below are the same number and have
        // to change together, or the reserved height no longer fits the wrapped lines.
        message->setMaximumWidth(420);
        message->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        // The card's rows do not pass a wrapped text's height for its width on: the label
        // asks for the height of its lines at its widest, so the reason is never cut.
        message->setMinimumHeight(message->heightForWidth(420));
        layout->addWidget(message);
        // Without the button a failure that cannot be retried still shows its reason, and the card
        // stays until the manager reports another state.
        if (state.canRetry) {
            QPushButton* retry = primaryButton(QStringLiteral("Повторить"), row);
            connect(retry, &QPushButton::clicked, this, [this] {
                if (m_delivery)
                    m_delivery->retry();
            });
            layout->addWidget(retry, 0, Qt::AlignLeft);
        }
        break;
    }
    }
    card->addRow(row);
    return card;
}

QString SpeechHistoryPanelWidget::engineFailureText(const std::string& message)
{
    // "Ошибка загрузки: " and the like followed by the network's or the reader's own text: the
    // card keeps the Russian lead and the whole text goes to the log, once per failure.
    const QString text = QString::fromStdString(message);
    // Only the first ": " splits the text, so later colons stay in the detail. For "Ошибка
    // загрузки: Connection refused" the colon is at 15, the detail starts at 17 and is foreign,
    // and the card shows "Ошибка загрузки."; with no separator, an empty lead or a Russian detail
    // the text is shown whole.
    const qsizetype colon = text.indexOf(QStringLiteral(": "));
    if (colon <= 0 || !isForeignDetail(text.mid(colon + 2)))
        return text;
    // Cards are rebuilt with the same message on repeated refreshes, and this comparison keeps
    // them from logging it again. Only the latest message is remembered, so a failure that returns
    // after a different one is logged once more.
    if (text != m_loggedEngineFailure) {
        m_loggedEngineFailure = text;
        std::fprintf(stderr, "[SpeechHistory] event=engineFailed message=%s\n", message.c_str());
    }
    return text.left(colon) + QLatin1Char('.');
}

QWidget* SpeechHistoryPanelWidget::createEmptyState(QWidget* parent)
{
    auto* card = new FluentCard(parent);
    card->cardLayout()->setContentsMargins(4, 4, 4, 4);
    auto* inner = new QWidget(card);
    auto* layout = new QVBoxLayout(inner);
    layout->setAlignment(Qt::AlignCenter);
    auto* label = new QLabel(QStringLiteral("История распознаваний пуста"), inner);
    label->setFont(captionFont());
    label->setStyleSheet(QStringLiteral("QLabel { color: rgb(96,96,96); }"));
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    inner->setMinimumHeight(inner->sizeHint().height());
    card->cardLayout()->addWidget(inner);
    return card;
}

// Sets the list's fixed height to the sum of its visible rows, each measured by the delegate
// itself so that the sum agrees with the layout it computes. It runs deferred and may find no list
// after a rebuild to the empty state.
void SpeechHistoryPanelWidget::updateListHeight()
{
    if (!m_listView)
        return;
    if (m_model->visibleCount() > 0) {
        QStyleOptionViewItem option;
        // initFrom() brings the list's font and palette into the measurement; the rectangle it
        // also sets is replaced, because only the viewport's width matters and the height is the
        // result.
        option.initFrom(m_listView);
        option.rect = QRect(0, 0, m_listView->viewport()->width(), 0);
        int height = 0;
        for (int row = 0; row < m_model->visibleCount(); ++row)
            height += m_delegate->computeLayout(option, m_model->index(row)).height;
        m_listView->setFixedHeight(height);
    } else {
        m_listView->setFixedHeight(1);
    }
    if (m_moreButton)
        m_moreButton->setVisible(m_model->visibleCount() < m_model->totalCount());
}

void SpeechHistoryPanelWidget::copyText(const QString& text, const QPoint& globalPos)
{
    QGuiApplication::clipboard()->setText(text);
    CustomTooltip* tip = CustomTooltip::instance();
    tip->prepareImmediate(QStringLiteral("Скопировано"), globalPos);
    tip->showNow();
}

void SpeechHistoryPanelWidget::showItemDeletePopup(const QString& id, const QPoint& globalPos)
{
    int pinned = -1;
    // The row is found by walking the model's entries, whose first visibleCount() elements stand
    // for the rows on screen. If the id is not among them the pinned row is -1, the same value
    // that unpins below.
    for (int row = 0; row < m_model->visibleCount(); ++row) {
        if (QString::fromStdString(m_model->entries()[row].id) == id) {
            pinned = row;
            break;
        }
    }
    m_delegate->setPinnedRow(pinned);
    if (m_listView)
        m_listView->viewport()->update();
    // The callback belongs to the popup and may run at a time the panel does not control, so it
    // holds a guarded pointer, and a copy of the id instead of the reference passed in.
    QPointer<SpeechHistoryPanelWidget> self(this);
    ConfirmationPopup* popup = ConfirmationPopup::showAt(
        this, globalPos, QStringLiteral("Удалить запись"),
        [self, id] {
            if (!self)
                return;
            // The store goes first, so a later reload cannot bring the record back. Removing the
            // last record needs a rebuild, since shrinking the list would not bring up the empty
            // state.
            self->m_store.removeItem(id.toStdString());
            self->m_model->removeEntry(id);
            if (self->m_model->totalCount() == 0)
                self->rebuildList();
        },
        QString(), false);
    // Unpinning hangs on the popup's destruction and so covers both a confirmed and a dismissed
    // deletion.
    connect(popup, &QObject::destroyed, this, [this] {
        m_delegate->setPinnedRow(-1);
        if (m_listView)
            m_listView->viewport()->update();
    });
}

void SpeechHistoryPanelWidget::clearAllHistory()
{
    if (!m_clearButton)
        return;
    // The popup is anchored at the button's right edge, 4 pixels below it. The point is taken now
    // because the button itself disappears in the rebuild that follows a confirmed clearing.
    const QPoint anchor =
        m_clearButton->mapToGlobal(QPoint(m_clearButton->width(), m_clearButton->height() + 4));
    QPointer<SpeechHistoryPanelWidget> self(this);
    ConfirmationPopup::showAt(
        this, anchor, QStringLiteral("Очистить"),
        [self] {
            if (!self)
                return;
            self->m_store.clearAll();
            // Reloading from the emptied store leaves the model without records while the list
            // still exists, and that mismatch makes reloadHistory() switch to the empty state.
            self->reloadHistory();
        },
        QStringLiteral("Очистить всю историю?"), true);
}

const HistoryRecord* SpeechHistoryPanelWidget::findByAudio(const QString& audioFilename) const
{
    const std::string name = audioFilename.toStdString();
    // Records without a recording are skipped, and with equal file names the first one wins. The
    // callers use the returned pointer right away and do not keep it, as a change to the model may
    // end its life.
    for (const HistoryRecord& record : m_model->entries()) {
        if (record.originalAudioFilename && *record.originalAudioFilename == name)
            return &record;
    }
    return nullptr;
}

void SpeechHistoryPanelWidget::reprocess(const QString& audioFilename)
{
    if (!m_audio)
        return;
    if (const HistoryRecord* record = findByAudio(audioFilename))
        m_audio->reprocess(*record);
}

void SpeechHistoryPanelWidget::playAudio(const QString& audioFilename)
{
    if (!m_audio)
        return;
    const HistoryRecord* record = findByAudio(audioFilename);
    if (!record)
        return;
    // No length means that playback did not start, and the playing mark stays as it was. The
    // record is read again after this call, so play() must not lead to a change of the model's
    // entries.
    const std::optional<int> lengthMs = m_audio->play(*record);
    if (!lengthMs)
        return;
    m_model->setPlayingId(QString::fromStdString(record->id));
    if (!m_playbackTimer) {
        m_playbackTimer = new QTimer(this);
        m_playbackTimer->setSingleShot(true);
        connect(m_playbackTimer, &QTimer::timeout, this,
                [this] { m_model->setPlayingId(QString()); });
    }
    // The mark is cleared by time, not by a signal from the player: a 3000 ms recording keeps it
    // for 3200 ms. Starting another recording restarts the same timer, so the earlier one's
    // timeout cannot clear the new mark.
    m_playbackTimer->start(200 + *lengthMs);
}

void SpeechHistoryPanelWidget::stopPlayback()
{
    if (m_audio)
        m_audio->stop();
    // The mark is cleared whether or not there is an audio object, and the timer is stopped so
    // that no timeout remains from the interrupted playback.
    m_model->setPlayingId(QString());
    if (m_playbackTimer)
        m_playbackTimer->stop();
}

} // namespace tolvin::ui
