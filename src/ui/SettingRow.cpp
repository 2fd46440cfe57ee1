/*
 * Builds the widgets of the settings interface: a titled row with a control at its right, a
 * segmented choice, a styled icon button, an empty-state panel, a warning strip and a confirmation
 * popup. The row factories set the control's initial state first, then construct the row around it
 * and forward the control's signal as the row's own. In the segmented choice the button group
 * holds the selection, and its toggle signal drives both the separators and the outgoing index.
 * Ownership follows Qt's parent tree, while the popup also deletes itself on close.
 */
#include "ui/SettingRow.h"

#include "ui/FluentStyle.h"
#include "ui/FluentToggle.h"
#include "ui/HotkeyInputWidget.h"

#include <QButtonGroup>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include <cmath>

namespace tolvin::ui {

namespace {

// Makes a pixmap of a given logical size with enough real pixels for the screen. At a ratio of
// 1.5, 20 x 20 becomes 30 x 30 pixels, and because the ratio is stored in the pixmap, painters
// still work in 20 x 20 coordinates. The fill is needed because a new pixmap starts with undefined
// content.
QPixmap transparentPixmap(int width, int height, qreal ratio)
{
    QPixmap pixmap(static_cast<int>(std::lround(width * ratio)),
                   static_cast<int>(std::lround(height * ratio)));
    pixmap.fill(Qt::transparent);
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

} // namespace

// --- SettingRow ------------------------------------------------------------------------------

SettingRow::SettingRow(const QString& title, const QString& description, QWidget* control,
                       QWidget* parent)
    : QWidget(parent), m_control(control)
{
    setupUi(title, description);
}

// Lays out the text column, which takes the spare width, and the optional control at the right. An
// empty description creates no label, so it takes no room, and a null control leaves a row of text
// alone.
void SettingRow::setupUi(const QString& title, const QString& description)
{
    auto* main = new QHBoxLayout(this);
    main->setContentsMargins(0, 2, 0, 4);
    main->setSpacing(12);

    auto* textColumn = new QVBoxLayout;
    textColumn->setContentsMargins(0, 0, 0, 0);
    textColumn->setSpacing(2);
    // Kept as a member because setTitleIcon() inserts its label into this row later.
    m_titleRow = new QHBoxLayout;
    m_titleRow->setContentsMargins(0, 0, 0, 0);
    m_titleRow->setSpacing(6);
    m_titleLabel = new QLabel(title, this);
    m_titleLabel->setFont(rowTitleFont());
    setTextColor(m_titleLabel, colors::text);
    m_titleRow->addWidget(m_titleLabel);
    // Keeps the title at the left; a title icon goes between the label and this spacer.
    m_titleRow->addStretch(0);
    textColumn->addLayout(m_titleRow);
    if (!description.isEmpty()) {
        m_descriptionLabel = new QLabel(description, this);
        m_descriptionLabel->setWordWrap(true);
        m_descriptionLabel->setFont(descriptionFont());
        setTextColor(m_descriptionLabel, colors::secondaryText);
        textColumn->addWidget(m_descriptionLabel);
    }
    main->addLayout(textColumn, 1);

    if (m_control) {
        // The factories create their control without a parent; from here on the row owns it and
        // deletes it.
        m_control->setParent(this);
        main->addWidget(m_control, 0, Qt::AlignRight | Qt::AlignVCenter);
    }
}

// The toggle gets its state before the signal is connected, so the initial value is not reported
// as a change by the user.
SettingRow* SettingRow::createWithToggle(const QString& title, const QString& description,
                                         bool checked, QWidget* parent)
{
    auto* toggle = new FluentToggle;
    toggle->setChecked(checked);
    auto* row = new SettingRow(title, description, toggle, parent);
    connect(toggle, &FluentToggle::toggled, row, &SettingRow::toggled);
    return row;
}

// As with the toggle, the initial text is set before the connection, so it does not come out as
// hotkeyChanged. An empty text needs no call, since a new field already holds no hotkey. The field
// keeps a reference to the hotkey manager, which must therefore outlive the row.
SettingRow* SettingRow::createWithHotkey(const QString& title, const QString& description,
                                         const QString& hotkey, HotkeyManager& hotkeyManager,
                                         QWidget* parent)
{
    auto* field = new HotkeyInputWidget(hotkeyManager);
    if (!hotkey.isEmpty())
        field->setHotkey(hotkey);
    auto* row = new SettingRow(title, description, field, parent);
    connect(field, &HotkeyInputWidget::hotkeyChanged, row, &SettingRow::hotkeyChanged);
    return row;
}

SettingRow* SettingRow::createWithButton(const QString& title, const QString& description,
                                         const QString& buttonText, QWidget* parent)
{
    auto* button = new QPushButton(buttonText);
    button->setStyleSheet(secondaryButtonStyleSheet());
    button->setCursor(Qt::PointingHandCursor);
    auto* row = new SettingRow(title, description, button, parent);
    connect(button, &QPushButton::clicked, row, &SettingRow::buttonClicked);
    return row;
}

// Fits the icon into a box 2.5 times as wide as it is high, so that a wide mark is not shrunk to a
// square: a height of 16 gives 40 x 16, and 15 gives 37 x 15, as the cast drops the fraction. The
// label is created on the first call and reused afterwards.
void SettingRow::setTitleIcon(const QString& svgPath, int height)
{
    const QSize size(static_cast<int>(height * 2.5), height);
    const QPixmap pixmap = QIcon(svgPath).pixmap(size, QIcon::Normal, QIcon::Off);
    if (!m_titleIconLabel) {
        m_titleIconLabel = new QLabel(this);
        m_titleIconLabel->setFixedHeight(height);
        m_titleIconLabel->setScaledContents(false);
        m_titleRow->insertWidget(m_titleRow->indexOf(m_titleLabel) + 1, m_titleIconLabel);
    }
    m_titleIconLabel->show();
    m_titleIconLabel->setPixmap(pixmap);
}

// --- SegmentedControl ------------------------------------------------------------------------

SegmentedControl::SegmentedControl(QWidget* parent)
    : QWidget(parent), m_layout(new QHBoxLayout(this)), m_group(new QButtonGroup(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_group->setExclusive(true);
    connect(m_group, &QButtonGroup::idToggled, this, &SegmentedControl::onButtonToggled);
    // Qt style sheets write the :: of a namespaced class name as two hyphens.
    setStyleSheet(QStringLiteral("tolvin--ui--SegmentedControl { background: transparent; }"));
}

// Appends a segment whose group id equals its position in m_buttons; the index methods rely on
// this. A separator goes before each segment but the first and is named after the segment to its
// right, so three segments have sep_1 and sep_2.
void SegmentedControl::addSegment(const QString& label)
{
    const int index = m_buttons.size();
    if (index > 0) {
        auto* separator = new QFrame(this);
        separator->setFrameShape(QFrame::VLine);
        separator->setFrameShadow(QFrame::Plain);
        separator->setFixedSize(1, 16);
        separator->setStyleSheet(
            QStringLiteral("QFrame {  background-color: rgba(0,0,0,0.08);  border: none;}"));
        separator->setObjectName(QStringLiteral("sep_%1").arg(index));
        m_layout->addWidget(separator);
    }
    auto* button = new QPushButton(label, this);
    button->setCheckable(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(secondaryFont());
    styleSegment(button);
    // Applies the style again whenever the button's checked state changes.
    connect(button, &QPushButton::toggled, this, [this, button] { styleSegment(button); });
    m_group->addButton(button, index);
    m_buttons.append(button);
    m_layout->addWidget(button);
    // Checking the first segment means there is a selection from the start. It runs after the
    // button has joined the group and m_buttons, so onButtonToggled() is reached and
    // currentIndexChanged(0) goes out to a receiver that is already connected.
    if (index == 0)
        button->setChecked(true);
}

// Applies the current height and font size. The style sheet's font settings take precedence over
// the font set on the button, which is why the pixel size is written into the text here. The hover
// and pressed rules exclude the checked state, so the selected segment keeps its white background
// under the mouse.
void SegmentedControl::styleSegment(QPushButton* button)
{
    button->setFixedHeight(m_segmentHeight);
    button->setMinimumWidth(40);
    button->setStyleSheet(
        QStringLiteral("QPushButton {  background-color: transparent;  color: rgb(26,26,26);  "
                       "border: none;  border-radius: 5px;  padding: 0px 8px;  font-size: %1;  "
                       "font-family: 'Segoe UI Variable';}")
            .arg(QStringLiteral("%1px").arg(m_fontPixelSize)) +
        QStringLiteral(
            "QPushButton:hover:!checked {  background-color: rgba(0,0,0,0.06);}QPushButton:pressed:"
            "!checked {  background-color: rgba(0,0,0,0.08);}QPushButton:checked {  "
            "background-color: white;  border: 1px solid rgba(0,0,0,0.06);  border-bottom: 1px "
            "solid rgba(0,0,0,0.12);  border-radius: 5px;}"));
}

// The group id is the index; the result is -1 while there are no segments.
int SegmentedControl::currentIndex() const
{
    return m_group->checkedId();
}

// Ignores an index out of range. Checking a button that is already checked emits nothing, so in
// that case the handler is called directly: it brings the separators up to date, including those
// added after the first segment was checked, and emits currentIndexChanged as for a real change.
void SegmentedControl::setCurrentIndex(int index)
{
    if (index < 0 || index >= m_buttons.size())
        return;
    const bool wasChecked = m_buttons[index]->isChecked();
    m_buttons[index]->setChecked(true);
    if (wasChecked)
        onButtonToggled(index, true);
}

// The height is stored for segments added later and applied to the existing ones at once.
void SegmentedControl::setSegmentHeight(int height)
{
    m_segmentHeight = height;
    for (QPushButton* button : m_buttons)
        styleSegment(button);
}

void SegmentedControl::setFontPixelSize(int pixels)
{
    m_fontPixelSize = pixels;
    for (QPushButton* button : m_buttons)
        styleSegment(button);
}

// Moving the selection toggles two buttons, the old one off and the new one on; skipping the first
// leaves one currentIndexChanged per move.
void SegmentedControl::onButtonToggled(int id, bool checked)
{
    if (!checked)
        return;
    for (int i = 1; i < m_buttons.size(); ++i) {
        // Separator i stands between segments i - 1 and i, so the two next to the selected segment
        // are hidden. With four segments and id 1, sep_1 and sep_2 disappear and sep_3 shows; with
        // id 0 just sep_1 disappears.
        if (auto* separator = findChild<QFrame*>(QStringLiteral("sep_%1").arg(i)))
            separator->setVisible(!(i == id || i == id + 1));
    }
    Q_EMIT currentIndexChanged(id);
}

// --- IconButton ------------------------------------------------------------------------------

IconButton::IconButton(const QIcon& icon, QWidget* parent) : QPushButton(icon, QString(), parent)
{
    setCursor(Qt::PointingHandCursor);
    applyVariant();
}

IconButton::IconButton(QWidget* parent) : IconButton(QIcon(), parent) {}

// An unchanged variant returns early, which spares Qt from processing the style sheet again.
void IconButton::setVariant(int variant)
{
    if (variant == m_variant)
        return;
    m_variant = variant;
    applyVariant();
}

// A number outside 1 to 3 gives the secondary look, so an unknown variant still has a style.
void IconButton::applyVariant()
{
    switch (m_variant) {
    case 1: setStyleSheet(primaryButtonStyleSheet()); break;
    case 2: setStyleSheet(dangerButtonStyleSheet()); break;
    case 3: setStyleSheet(linkButtonStyleSheet()); break;
    default: setStyleSheet(secondaryButtonStyleSheet()); break;
    }
}

void setSquareIconSize(QAbstractButton* button, int side)
{
    button->setIconSize(QSize(side, side));
}

// --- EmptyState ------------------------------------------------------------------------------

EmptyState::EmptyState(const QString& iconGlyph, const QString& title, const QString& description,
                       QWidget* parent)
    : QWidget(parent)
{
    // Must come first, as it creates the labels filled below. Each part with an empty text is
    // hidden, so it takes no room in the column.
    setupUi();
    m_iconLabel->setText(iconGlyph);
    m_iconLabel->setVisible(!iconGlyph.isEmpty());
    m_titleLabel->setText(title);
    m_titleLabel->setVisible(!title.isEmpty());
    m_descriptionLabel->setText(description);
    m_descriptionLabel->setVisible(!description.isEmpty());
}

// Sets no glyph; the icon label stays empty until setIconPixmap() gives it a picture.
EmptyState::EmptyState(const QString& title, const QString& description, QWidget* parent)
    : QWidget(parent)
{
    setupUi();
    m_titleLabel->setText(title);
    m_titleLabel->setVisible(!title.isEmpty());
    m_descriptionLabel->setText(description);
    m_descriptionLabel->setVisible(!description.isEmpty());
}

EmptyState::EmptyState(QWidget* parent) : QWidget(parent)
{
    setupUi();
}

// Creates the parts from top to bottom without content. The constructors call it exactly once,
// before any setter can reach the labels and the button.
void EmptyState::setupUi()
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->setContentsMargins(20, 32, 20, 40);

    m_iconLabel = new QLabel(this);
    m_iconLabel->setAlignment(Qt::AlignCenter);
    // The glyph is drawn as text in this icon font, so iconGlyph has to be a character that the
    // font contains.
    QFont glyphFont(QStringLiteral("Segoe Fluent Icons"));
    glyphFont.setPointSize(32);
    m_iconLabel->setFont(glyphFont);
    setTextColor(m_iconLabel, colors::secondaryText);
    layout->addWidget(m_iconLabel, 0, Qt::AlignHCenter);

    m_titleLabel = new QLabel(this);
    m_titleLabel->setAlignment(Qt::AlignCenter);
    m_titleLabel->setFont(fluentFont(11, 600));
    setTextColor(m_titleLabel, colors::text);
    layout->addWidget(m_titleLabel, 0, Qt::AlignHCenter);

    m_descriptionLabel = new QLabel(this);
    m_descriptionLabel->setAlignment(Qt::AlignCenter);
    m_descriptionLabel->setWordWrap(true);
    // This is the starting limit; setDescriptionMaximumWidth() replaces it.
    m_descriptionLabel->setMaximumWidth(640);
    m_descriptionLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    m_descriptionLabel->setFont(fluentFont(9, 400));
    setTextColor(m_descriptionLabel, colors::secondaryText);
    auto* descriptionRow = new QHBoxLayout;
    descriptionRow->setContentsMargins(0, 0, 0, 0);
    descriptionRow->setSpacing(0);
    // The text takes the row's width up to its maximum (it would otherwise wrap at its own
    // narrow size hint); what is left stays even on both sides.
    descriptionRow->addStretch();
    descriptionRow->addWidget(m_descriptionLabel, 1);
    descriptionRow->addStretch();
    layout->addLayout(descriptionRow);

    layout->addSpacing(8);
    m_actionButton = new QPushButton(this);
    // Hidden explicitly so that it does not appear together with the panel; setActionText() shows
    // it once there is a text.
    m_actionButton->hide();
    m_actionButton->setStyleSheet(primaryButtonStyleSheet());
    m_actionButton->setCursor(Qt::PointingHandCursor);
    connect(m_actionButton, &QPushButton::clicked, this, &EmptyState::actionClicked);
    layout->addWidget(m_actionButton, 0, Qt::AlignHCenter);
}

// The text also decides whether the button shows: an empty one hides it again.
void EmptyState::setActionText(const QString& text)
{
    m_actionButton->setText(text);
    m_actionButton->setVisible(!text.isEmpty());
}

// A label holds either text or a picture, so the pixmap replaces a glyph set earlier. A null
// pixmap hides the label.
void EmptyState::setIconPixmap(const QPixmap& pixmap)
{
    m_iconLabel->setPixmap(pixmap);
    m_iconLabel->setVisible(!pixmap.isNull());
}

void EmptyState::setDescriptionMaximumWidth(int width)
{
    m_descriptionLabel->setMaximumWidth(width);
}

// --- WarningBanner ---------------------------------------------------------------------------

WarningBanner::WarningBanner(const QString& text, QWidget* parent)
    : QFrame(parent), m_iconLabel(new QLabel(this)), m_textLabel(new QLabel(text, this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(10);

    m_iconLabel->setFixedSize(20, 20);
    // Both pixmaps below use the same ratio, so the copy from one to the other is pixel for pixel.
    const qreal ratio = devicePixelRatioF();
    QPixmap shape = transparentPixmap(20, 20, ratio);
    {
        // The inner block ends the painter before the pixmap is read; a pixmap should not be drawn
        // from while a painter is still active on it.
        QSvgRenderer renderer(QStringLiteral(":/icons/banner/Warning.svg"));
        QPainter painter(&shape);
        renderer.render(&painter, QRectF(0, 0, 20, 20));
    }
    QPixmap tinted = transparentPixmap(20, 20, ratio);
    {
        QPainter painter(&tinted);
        // Source copies the drawing together with its transparency. SourceIn then keeps the
        // warning colour in proportion to the alpha already there: clear pixels stay clear, solid
        // ones take the full colour and a half-transparent edge takes half, so the outline stays
        // smooth.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawPixmap(0, 0, shape);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(QRectF(0, 0, 20, 20), colors::warning);
    }
    m_iconLabel->setPixmap(tinted);
    layout->addWidget(m_iconLabel, 0, Qt::AlignTop);

    m_textLabel->setWordWrap(true);
    QFont font = smallFont();
    font.setPointSize(font.pointSize() + 1);
    m_textLabel->setFont(font);
    m_textLabel->setStyleSheet(QStringLiteral("QLabel { color: #FF8C00; }"));
    m_textLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(m_textLabel, 1);
}

// --- ConfirmationPopup -----------------------------------------------------------------------

ConfirmationPopup::ConfirmationPopup(QWidget* parent, const QString& confirmText,
                                     std::function<void()> onConfirm, const QString& message)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint),
      m_onConfirm(std::move(onConfirm)), m_card(new QWidget(this)),
      m_confirmButton(new QPushButton(confirmText))
{
    // The popup deletes itself when it closes, also when a click outside dismisses it, so a
    // pointer from showAt() must not be used after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_TranslucentBackground);

    auto* outer = new QVBoxLayout(this);
    // The transparent margin leaves room for the shadow, which would be cut off at the window's
    // edge: a blur of 12 plus an offset of 4 reaches 16 pixels below the card.
    outer->setContentsMargins(16, 16, 16, 16);
    m_card->setObjectName(QStringLiteral("confirmationPopupCard"));
    m_card->setStyleSheet(
        QStringLiteral("QWidget#confirmationPopupCard {  background-color: white;  "
                       "border: 1px solid rgba(0,0,0,0.08);  border-radius: 8px;}"));
    auto* shadow = new QGraphicsDropShadowEffect(m_card);
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 4);
    shadow->setColor(colors::shadow);
    m_card->setGraphicsEffect(shadow);
    outer->addWidget(m_card);

    auto* cardLayout = new QVBoxLayout(m_card);
    cardLayout->setSpacing(4);
    // Without a message the card shrinks to a tight frame around the button.
    if (message.isEmpty()) {
        cardLayout->setContentsMargins(4, 4, 4, 4);
    } else {
        cardLayout->setContentsMargins(8, 6, 8, 6);
        auto* label = new QLabel(message, m_card);
        label->setFont(smallFont());
        setTextColor(label, colors::secondaryText);
        cardLayout->addWidget(label);
    }
    m_confirmButton->setParent(m_card);
    m_confirmButton->setFont(secondaryFont());
    m_confirmButton->setCursor(Qt::PointingHandCursor);
    m_confirmButton->setMinimumWidth(100);
    m_confirmButton->setStyleSheet(QStringLiteral(
        "QPushButton {  background-color: transparent;  color: rgb(196,43,28);  border: none;  "
        "padding: 6px 12px;  border-radius: 4px;  font-family: 'Segoe UI Variable';}QPushButton:"
        "hover {  background-color: rgba(196,43,28,0.08);}QPushButton:pressed {  "
        "background-color: rgba(196,43,28,0.14);}"));
    cardLayout->addWidget(m_confirmButton);
    connect(m_confirmButton, &QPushButton::clicked, this, [this] {
        // The callback moves to a local variable first, because close() marks the popup for
        // deletion and the call should not depend on its members. Closing before the call means
        // the popup is off the screen when the action starts. An empty callback just closes it.
        auto callback = std::move(m_onConfirm);
        close();
        if (callback)
            callback();
    });
}

// Creates and shows the popup and returns without waiting for an answer. Dismissing it any other
// way than by the button does not run onConfirm.
ConfirmationPopup* ConfirmationPopup::showAt(QWidget* parent, const QPoint& globalAnchor,
                                             const QString& confirmText,
                                             std::function<void()> onConfirm,
                                             const QString& message, bool alignRight)
{
    auto* popup = new ConfirmationPopup(parent, confirmText, std::move(onConfirm), message);
    // The size must be settled before the position is computed, since x depends on the width.
    popup->adjustSize();
    // The 16 pixels make up for the transparent margin, so the visible card meets the anchor. For
    // an anchor at x = 500 and a popup 172 wide, right alignment gives x = 344: the window ends at
    // 516 and the card at 500. Centred, x is 414. In the same way, y - 16 puts the card's top edge
    // at the anchor.
    const int x =
        alignRight ? globalAnchor.x() - popup->width() + 16 : globalAnchor.x() - popup->width() / 2;
    popup->move(x, globalAnchor.y() - 16);
    popup->show();
    return popup;
}

} // namespace tolvin::ui
