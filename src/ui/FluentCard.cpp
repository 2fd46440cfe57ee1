/*
 * Lays out an optional header and a column of rows, and paints the translucent rounded background
 * behind them. Each added row is wrapped in a padded container and followed by its own divider,
 * and the three are kept together in a list. Adding, hiding or suppressing works on that list and
 * then recomputes all dividers, so their state never depends on the order of the calls.
 */
#include "ui/FluentCard.h"

#include "ui/FluentStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tolvin::ui {

namespace {

// A child widget counts as hidden until its parent is first shown, so isHidden() alone would treat
// all rows of a new card as hidden. The second test keeps only those hidden on purpose.
bool explicitlyHidden(const QWidget* widget)
{
    return widget->isHidden() && widget->testAttribute(Qt::WA_WState_ExplicitShowHide);
}

} // namespace

FluentCard::FluentCard(const QString& title, const QString& description, QWidget* parent)
    : QFrame(parent)
{
    setupUi(title, description);
}

FluentCard::FluentCard(const QString& title, QWidget* parent) : FluentCard(title, QString(), parent)
{}

FluentCard::FluentCard(QWidget* parent) : FluentCard(QString(), QString(), parent) {}

void FluentCard::setupUi(const QString& title, const QString& description)
{
    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);

    // The description sits inside the header, so without a title it is not shown at all.
    if (!title.isEmpty()) {
        auto* header = new QWidget(this);
        auto* headerLayout = new QVBoxLayout(header);
        headerLayout->setContentsMargins(16, 10, 16, 4);
        headerLayout->setSpacing(2);
        auto* titleRow = new QHBoxLayout;
        titleRow->setContentsMargins(0, 0, 0, 0);
        titleRow->setSpacing(6);
        m_titleLabel = new QLabel(title, header);
        m_titleLabel->setFont(titleFont());
        setTextColor(m_titleLabel, colors::text);
        titleRow->addWidget(m_titleLabel);
        titleRow->addStretch();
        headerLayout->addLayout(titleRow);
        if (!description.isEmpty()) {
            m_descriptionLabel = new QLabel(description, header);
            m_descriptionLabel->setWordWrap(true);
            m_descriptionLabel->setFont(fluentFont(10, 400));
            setTextColor(m_descriptionLabel, colors::secondaryText);
            headerLayout->addWidget(m_descriptionLabel);
        }
        main->addWidget(header);
    }

    m_contentLayout = new QVBoxLayout;
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    m_contentLayout->setSpacing(0);
    main->addLayout(m_contentLayout);
}

void FluentCard::addRow(QWidget* row)
{
    if (!row)
        return;
    auto* container = new QWidget(this);
    auto* containerLayout = new QVBoxLayout(container);
    containerLayout->setContentsMargins(16, 10, 16, 10);
    containerLayout->setSpacing(0);
    // The row now belongs to the card through its container and is deleted with it.
    row->setParent(container);
    containerLayout->addWidget(row);
    m_contentLayout->addWidget(container);

    auto* divider = new QWidget(this);
    divider->setFixedHeight(1);
    auto* dividerLayout = new QHBoxLayout(divider);
    dividerLayout->setContentsMargins(16, 0, 16, 0);
    auto* line = new QWidget(divider);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background-color: rgba(0,0,0,0.06);"));
    dividerLayout->addWidget(line);
    m_contentLayout->addWidget(divider);

    m_rows.append(Row{row, container, divider, false});
    updateDividers();
}

// Visibility is set on the container, which takes the padding with it. Hiding the row widget
// directly would leave an empty padded strip and the divider unchanged.
void FluentCard::setRowVisible(QWidget* row, bool visible)
{
    for (const Row& r : m_rows) {
        if (r.widget == row)
            r.container->setVisible(visible);
    }
    updateDividers();
}

void FluentCard::suppressDividerAfter(QWidget* row)
{
    // The mark stays for the life of the card; no method takes it back.
    for (Row& r : m_rows) {
        if (r.widget == row)
            r.suppressed = true;
    }
    updateDividers();
}

QWidget* FluentCard::dividerAfter(QWidget* row) const
{
    for (const Row& r : m_rows) {
        if (r.widget == row)
            return r.divider;
    }
    return nullptr;
}

void FluentCard::updateDividers()
{
    // With three rows and the third hidden, last becomes 1 and only the first row's divider shows.
    // With all rows hidden it stays -1 and no divider shows.
    int last = -1;
    for (int i = 0; i < m_rows.size(); ++i) {
        if (!explicitlyHidden(m_rows[i].container))
            last = i;
    }
    for (int i = 0; i < m_rows.size(); ++i) {
        const Row& r = m_rows[i];
        r.divider->setVisible(!explicitlyHidden(r.container) && !r.suppressed && i != last);
    }
}

void FluentCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 1 px pen is centred on the path, so the half-pixel inset makes the border fill whole
    // pixels and keeps it inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 128));
    painter.drawRoundedRect(r, 12, 12);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(0, 0, 0, 15), 1));
    painter.drawRoundedRect(r, 12, 12);
}

} // namespace tolvin::ui
