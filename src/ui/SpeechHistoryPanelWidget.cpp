#include "ui/SpeechHistoryPanelWidget.h"

#include "ui/CustomTooltip.h"
#include "ui/FluentCard.h"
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

namespace tolvin::ui {

namespace {

const char* const kClearButtonStyleSheet =
    "QPushButton {  background-color: transparent;  color: rgb(196,43,28);  border: none;  "
    "padding: 4px 8px;  border-radius: 4px;}QPushButton:hover {  background-color: "
    "rgba(196,43,28,0.8);  color: white;}";

} // namespace

SpeechHistoryPanelWidget::SpeechHistoryPanelWidget(IHistoryStore& store, IHistoryAudio* audio,
                                                   QWidget* parent)
    : QWidget(parent), m_store(store), m_audio(audio), m_mainLayout(new QVBoxLayout(this)),
      m_model(new SpeechHistoryModel(this)), m_delegate(new HistoryItemDelegate(this))
{
    m_mainLayout->setContentsMargins(0, 0, 0, 0);
    m_mainLayout->setSpacing(12);
    rebuildList();
    m_mainLayout->addStretch();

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

    reloadHistory();
}

void SpeechHistoryPanelWidget::reloadHistory()
{
    m_model->setEntries(m_store.load());
    if (isVisible()) {
        m_rebuildPending = false;
        rebuildList();
    } else {
        m_rebuildPending = true;
    }
}

void SpeechHistoryPanelWidget::onHistoryItemAdded(const HistoryRecord& item)
{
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
    if (m_rebuildPending) {
        m_rebuildPending = false;
        rebuildList();
    }
}

void SpeechHistoryPanelWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    QTimer::singleShot(0, this, &SpeechHistoryPanelWidget::updateListHeight);
}

void SpeechHistoryPanelWidget::rebuildList()
{
    ++m_rebuilds;
    if (m_content) {
        m_mainLayout->removeWidget(m_content);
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
        m_listView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_listView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        m_listView->setSelectionMode(QAbstractItemView::NoSelection);
        m_listView->setMouseTracking(true);
        m_listView->setFrameShape(QFrame::NoFrame);
        m_listView->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
        m_listView->setResizeMode(QListView::Adjust);
        m_listView->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        const auto deferHeight = [this] {
            QTimer::singleShot(0, this, &SpeechHistoryPanelWidget::updateListHeight);
        };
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
        connect(m_moreButton, &QPushButton::clicked, m_model, &SpeechHistoryModel::showMore);
        contentLayout->addWidget(m_moreButton);
        QTimer::singleShot(0, this, &SpeechHistoryPanelWidget::updateListHeight);
    } else {
        m_emptyState = createEmptyState(m_content);
        contentLayout->addWidget(m_emptyState);
    }

    m_mainLayout->insertWidget(std::max(0, m_mainLayout->count() - 1), m_content);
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

void SpeechHistoryPanelWidget::updateListHeight()
{
    if (!m_listView)
        return;
    if (m_model->visibleCount() > 0) {
        QStyleOptionViewItem option;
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
    for (int row = 0; row < m_model->visibleCount(); ++row) {
        if (QString::fromStdString(m_model->entries()[row].id) == id) {
            pinned = row;
            break;
        }
    }
    m_delegate->setPinnedRow(pinned);
    if (m_listView)
        m_listView->viewport()->update();
    QPointer<SpeechHistoryPanelWidget> self(this);
    ConfirmationPopup* popup = ConfirmationPopup::showAt(
        this, globalPos, QStringLiteral("Удалить запись"),
        [self, id] {
            if (!self)
                return;
            self->m_store.removeItem(id.toStdString());
            self->m_model->removeEntry(id);
            if (self->m_model->totalCount() == 0)
                self->rebuildList();
        },
        QString(), false);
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
    const QPoint anchor =
        m_clearButton->mapToGlobal(QPoint(m_clearButton->width(), m_clearButton->height() + 4));
    QPointer<SpeechHistoryPanelWidget> self(this);
    ConfirmationPopup::showAt(
        this, anchor, QStringLiteral("Очистить"),
        [self] {
            if (!self)
                return;
            self->m_store.clearAll();
            self->reloadHistory();
        },
        QStringLiteral("Очистить всю историю?"), true);
}

const HistoryRecord* SpeechHistoryPanelWidget::findByAudio(const QString& audioFilename) const
{
    const std::string name = audioFilename.toStdString();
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
    m_playbackTimer->start(200 + *lengthMs);
}

void SpeechHistoryPanelWidget::stopPlayback()
{
    if (m_audio)
        m_audio->stop();
    m_model->setPlayingId(QString());
    if (m_playbackTimer)
        m_playbackTimer->stop();
}

} // namespace tolvin::ui
