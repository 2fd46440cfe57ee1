#pragma once

#include <QDialog>
#include <QWidget>

class QLabel;
class QPushButton;

// Components of the product that nothing in the running program creates yet: the first-run
// introduction, the prompt for desktops without a notification area, and the speech-engine
// package card.
namespace tolvin::ui {

class FluentCard;
class FluentProgressBar;

// A two-slide first-run introduction.
class OnboardingDialog : public QDialog
{
    Q_OBJECT

public:
    explicit OnboardingDialog(QWidget* parent = nullptr);

    int currentSlide() const { return m_slide; }
    QLabel* contentLabel() const { return m_content; }
    QPushButton* leftButton() const { return m_left; }
    QPushButton* rightButton() const { return m_right; }

Q_SIGNALS:
    void onboardingComplete();

public Q_SLOTS:
    void goToSlide(int index);
    void onSkipOrDone();

private:
    QLabel* m_content;
    QPushButton* m_left;
    QPushButton* m_right;
    int m_slide = 0;
};

// Offers to install the tray extension on a GNOME Shell desktop without a notification area.
class AppIndicatorSetupDialog : public QDialog
{
    Q_OBJECT

public:
    enum Choice : int { Install = 0, Later = 1, Instructions = 2 };

    explicit AppIndicatorSetupDialog(QWidget* parent = nullptr);

    int choice() const { return m_choice; }
    QPushButton* installButton() const { return m_install; }
    QPushButton* laterButton() const { return m_later; }
    QPushButton* instructionsButton() const { return m_instructions; }

private:
    int m_choice = Later;
    QLabel* m_title;
    QLabel* m_body;
    QPushButton* m_instructions;
    QPushButton* m_later;
    QPushButton* m_install;
};

// The speech-engine package card; built hidden with its parts, nothing fills it yet.
class EngineDeliveryWidget : public QWidget
{
    Q_OBJECT

public:
    explicit EngineDeliveryWidget(QWidget* parent = nullptr);

Q_SIGNALS:
    void installClicked();
    void retryClicked();

private:
    FluentCard* m_card;
    QLabel* m_title;
    QLabel* m_description;
    QLabel* m_statusIcon;
    FluentProgressBar* m_progress;
    QPushButton* m_action;
};

} // namespace tolvin::ui
