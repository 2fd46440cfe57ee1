/*
 * Builds two fixed-size dialogs and one hidden card widget from labels, buttons and layouts. The
 * introduction keeps a slide number that decides both the texts and what its two buttons do, and
 * it reports its end by a signal before closing. The tray dialog records which button was pressed,
 * since its accepted or rejected result alone cannot tell all three answers apart. Child widgets
 * and layouts belong to their Qt parents, so nothing here is deleted by hand.
 */
#include "ui/DormantDialogs.h"

#include "ui/FluentCard.h"
#include "ui/FluentProgressBar.h"
#include "ui/FluentStyle.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvin::ui {

namespace {

// Rich text for the slides, indexed by slide number: 0 is the welcome, 1 the list of hotkeys. The
// strings must stay UTF-8, because goToSlide decodes them as such.
const char* const kSlides[2] = {
    "<div style='text-align:center;'><h2 style='color:#1a1a1a; margin-bottom:16px;'>Добро "
    "пожаловать в Tolvin!</h2><p style='color:#606060; font-size:13px; "
    "line-height:1.6;'>Автоматический конвертер раскладки клавиатуры QWERTY ↔ "
    "ЙЦУКЕН.<br><br>Tolvin "
    "работает в фоновом режиме и автоматически определяет неправильную раскладку во время набора "
    "текста.</p></div>",
    "<div style='text-align:center;'><h2 style='color:#1a1a1a; margin-bottom:16px;'>Горячие "
    "клавиши</h2><p style='color:#606060; font-size:13px; line-height:1.8;'><b>Alt</b> — "
    "принудительная смена раскладки<br><b>Ctrl+Shift+Z</b> — переключение регистра "
    "текста<br><b>Ctrl+Shift+T</b> — перевод выделенного текста<br><br><span "
    "style='color:#999;font-size:11px;'>Все горячие клавиши можно настроить в "
    "Настройках</span></p></div>",
};

// The button belongs to `parent`; the constructors below still have to place it in a layout.
QPushButton* makeButton(const QString& text, const QString& styleSheet, int minimumWidth,
                        QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setStyleSheet(styleSheet);
    button->setMinimumWidth(minimumWidth);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

OnboardingDialog::OnboardingDialog(QWidget* parent)
    : QDialog(parent), m_content(new QLabel(this)),
      m_left(makeButton(QString(), secondaryButtonStyleSheet(), 100, this)),
      m_right(makeButton(QString(), primaryButtonStyleSheet(), 100, this))
{
    setWindowTitle(QStringLiteral("Tolvin"));
    // The size is fitted to the parts. Across, 12 + 500 + 12 gives 524. Down, the margins of 12
    // and 20, the content of 330 and the spacing of 20 take 382, which leaves 31 px for the
    // buttons. Change the content size and this one together.
    setFixedSize(524, 413);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // A Qt style sheet writes the :: of a namespaced class as two hyphens, so the selector must
    // follow any change of namespace or class name.
    setStyleSheet(QStringLiteral("tolvin--ui--OnboardingDialog { background-color: "
                                 "rgb(243,243,243); border-radius: 12px; }"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 20);
    layout->setSpacing(20);
    m_content->setFixedSize(500, 330);
    m_content->setAlignment(Qt::AlignCenter);
    m_content->setWordWrap(true);
    m_content->setStyleSheet(QStringLiteral(
        "QLabel {  background-color: white;  border: 1px solid rgba(0,0,0,0.08);  border-radius: "
        "12px;  padding: 32px;  font-family: 'Segoe UI Variable';}"));
    layout->addWidget(m_content, 0, Qt::AlignCenter);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(8, 0, 8, 0);
    buttons->addWidget(m_left);
    buttons->addStretch();
    buttons->addWidget(m_right);
    layout->addLayout(buttons);

    // The handlers look at the slide at the time of the click, so one connection serves both
    // meanings: the left button skips on the first slide and goes back on the second, while the
    // right one goes on and then finishes.
    connect(m_left, &QPushButton::clicked, this, [this] {
        if (m_slide == 0)
            onSkipOrDone();
        else
            goToSlide(0);
    });
    connect(m_right, &QPushButton::clicked, this, [this] {
        if (m_slide == 0)
            goToSlide(1);
        else
            onSkipOrDone();
    });
    // The label and both buttons were created without text; this call fills them.
    goToSlide(0);
}

void OnboardingDialog::goToSlide(int index)
{
    m_slide = index;
    // Any index other than 0 shows the second slide. The button handlers also test only for 0, so
    // the texts and the actions agree.
    const bool second = index != 0;
    m_content->setText(QString::fromUtf8(kSlides[second ? 1 : 0]));
    m_left->setText(second ? QStringLiteral("Назад") : QStringLiteral("Пропустить"));
    m_right->setText(second ? QStringLiteral("Готово") : QStringLiteral("Далее"));
}

void OnboardingDialog::onSkipOrDone()
{
    // Skipping and finishing end alike: the signal goes out first, so directly connected slots run
    // before the dialog is accepted. Closing the dialog with Escape rejects it without this
    // signal.
    Q_EMIT onboardingComplete();
    accept();
}

AppIndicatorSetupDialog::AppIndicatorSetupDialog(QWidget* parent)
    : QDialog(parent),
      m_title(new QLabel(QStringLiteral("Требуется расширение GNOME Shell"), this)),
      m_body(new QLabel(this)), m_instructions(makeButton(QStringLiteral("Инструкция"),
                                                          secondaryButtonStyleSheet(), 100, this)),
      m_later(makeButton(QStringLiteral("Позже"), secondaryButtonStyleSheet(), 100, this)),
      m_install(makeButton(QStringLiteral("Установить"), primaryButtonStyleSheet(), 120, this))
{
    setWindowTitle(QStringLiteral("Системный трей недоступен"));
    setFixedSize(480, 280);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setStyleSheet(QStringLiteral("tolvin--ui--AppIndicatorSetupDialog { background-color: "
                                 "rgb(248,248,248); border-radius: 12px; }"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 28, 28, 28);
    layout->setSpacing(20);

    auto* header = new QHBoxLayout;
    header->setSpacing(16);
    auto* icon = new QLabel(this);
    icon->setFixedSize(48, 48);
    icon->setAlignment(Qt::AlignCenter);
    // Not every icon theme has the first name, so a second is tried. If both are missing the label
    // stays empty but keeps its 48 x 48 space, and the title does not shift.
    QIcon themeIcon = QIcon::fromTheme(QStringLiteral("dialog-information"));
    if (themeIcon.isNull())
        themeIcon = QIcon::fromTheme(QStringLiteral("dialog-warning"));
    if (!themeIcon.isNull())
        icon->setPixmap(themeIcon.pixmap(48, 48));
    header->addWidget(icon);
    m_title->setFont(fluentFont(11, 500));
    m_title->setWordWrap(true);
    header->addWidget(m_title, 1);
    layout->addLayout(header);

    m_body->setText(QStringLiteral(
        "Для работы иконки в системном трее Tolvin требуется расширение:\n\n«AppIndicator and "
        "KStatusNotifierItem Support»\n\nРасширение будет автоматически установлено через пакетный "
        "менеджер (потребуется ввод пароля)."));
    m_body->setFont(fluentFont(9, 400));
    m_body->setWordWrap(true);
    m_body->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setTextColor(m_body, colors::secondaryText);
    // The stretch factor gives the body the height left over, which holds the buttons at the
    // bottom edge.
    layout->addWidget(m_body, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    buttons->addWidget(m_instructions);
    buttons->addStretch();
    buttons->addWidget(m_later);
    buttons->addWidget(m_install);
    layout->addLayout(buttons);

    // Only installing accepts the dialog. The choice is stored before accept() or reject(), so it
    // is already right when a caller sees the dialog finish.
    connect(m_install, &QPushButton::clicked, this, [this] {
        m_choice = Install;
        accept();
    });
    connect(m_later, &QPushButton::clicked, this, [this] {
        m_choice = Later;
        reject();
    });
    // This rejects just as the later button does, so a caller must read choice() to tell them
    // apart. A dialog closed without any button keeps the initial value, Later.
    connect(m_instructions, &QPushButton::clicked, this, [this] {
        m_choice = Instructions;
        reject();
    });
}

EngineDeliveryWidget::EngineDeliveryWidget(QWidget* parent)
    : QWidget(parent), m_card(new FluentCard(this)), m_title(new QLabel(this)),
      m_description(new QLabel(this)), m_statusIcon(new QLabel(this)),
      m_progress(new FluentProgressBar(this)), m_action(new QPushButton(this))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(m_card);
    auto* inner = new QVBoxLayout;
    inner->setContentsMargins(16, 12, 16, 12);
    inner->setSpacing(8);
    // The card's own content layout has no margins, so the inner layout brings the padding.
    m_card->cardLayout()->addLayout(inner);

    m_title->setFont(rowTitleFont());
    m_title->setStyleSheet(QStringLiteral("color: %1;").arg(QStringLiteral("#1a1a1a")));
    m_description->setFont(captionFont());
    m_description->setStyleSheet(QStringLiteral("color: %1;").arg(QStringLiteral("#606060")));
    m_description->setWordWrap(true);
    m_description->setMaximumWidth(420);
    m_statusIcon->setFixedSize(20, 20);
    m_action->setFont(bodyFont());
    m_action->setCursor(Qt::PointingHandCursor);
    m_action->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The casts give the braced list a single element type, which the loop needs. An explicitly
    // hidden child stays hidden when its parent is shown, so each part needs its own show()
    // besides that of the widget.
    for (QWidget* part : {static_cast<QWidget*>(m_title), static_cast<QWidget*>(m_description),
                          static_cast<QWidget*>(m_statusIcon), static_cast<QWidget*>(m_progress),
                          static_cast<QWidget*>(m_action)})
        part->hide();
    hide();
}

} // namespace tolvin::ui
