/*
 * Declares the small widgets from which settings pages are put together: a titled row, a segmented
 * switch, a styled button, an empty-list placeholder, a warning line and a confirmation card. The
 * row, the switch and the placeholder report to their owner through Qt signals of their own, while
 * the popup takes a callback instead. Getters hand out plain pointers to the inner labels and
 * buttons, so a page can adjust them in place without a subclass.
 */
#pragma once

#include <QFrame>
#include <QPushButton>
#include <QWidget>

#include <functional>

class QButtonGroup;
class QHBoxLayout;
class QLabel;

namespace tolvin {
class HotkeyManager;
}

namespace tolvin::ui {

// A titled row with an optional description and one control on the right.
class SettingRow : public QWidget
{
    Q_OBJECT

public:
    // Accepts any widget as the control, for rows that none of the three factories below covers.
    SettingRow(const QString& title, const QString& description, QWidget* control,
               QWidget* parent = nullptr);

    static SettingRow* createWithToggle(const QString& title, const QString& description,
                                        bool checked, QWidget* parent = nullptr);
    // The manager is a reference, so unlike the other two kinds a hotkey row cannot be requested
    // without a live service behind it.
    static SettingRow* createWithHotkey(const QString& title, const QString& description,
                                        const QString& hotkey, HotkeyManager& hotkeyManager,
                                        QWidget* parent = nullptr);
    static SettingRow* createWithButton(const QString& title, const QString& description,
                                        const QString& buttonText, QWidget* parent = nullptr);

    // Returns the base type whichever way the row was made; a caller that needs the members of the
    // concrete control has to cast.
    QWidget* control() const { return m_control; }
    QLabel* titleLabel() const { return m_titleLabel; }
    // The label pointers start as null and the description is optional, so check the result before
    // using it.
    QLabel* descriptionLabel() const { return m_descriptionLabel; }
    QLabel* titleIconLabel() const { return m_titleIconLabel; }
    // A small image right of the title, 2.5 x height wide.
    void setTitleIcon(const QString& svgPath, int height);

Q_SIGNALS:
    // One class stands for every kind of row, so each row carries all three signals; connect the
    // one that suits its control.
    void toggled(bool checked);
    void hotkeyChanged(QString hotkey);
    void buttonClicked();

private:
    void setupUi(const QString& title, const QString& description);

    QLabel* m_titleLabel = nullptr;
    QLabel* m_descriptionLabel = nullptr;
    QWidget* m_control = nullptr;
    QLabel* m_titleIconLabel = nullptr;
    QHBoxLayout* m_titleRow = nullptr;
};

// A row of mutually exclusive segments; the checked one is a small white raised tab.
class SegmentedControl : public QWidget
{
    Q_OBJECT

public:
    explicit SegmentedControl(QWidget* parent = nullptr);

    void addSegment(const QString& label);
    int currentIndex() const;
    void setCurrentIndex(int index);
    void setSegmentHeight(int height);
    void setFontPixelSize(int pixels);
    int count() const { return m_buttons.size(); }
    // QList::value gives null for an index outside the list: with three segments, segment(3) and
    // segment(-1) both return null instead of asserting. Callers must test the result.
    QPushButton* segment(int index) const { return m_buttons.value(index); }

Q_SIGNALS:
    void currentIndexChanged(int index);

private Q_SLOTS:
    // The parameters fit QButtonGroup::idToggled, which an exclusive group emits twice per change.
    // Going from segment 0 to segment 2 gives (0, false) and (2, true), so `checked` is what tells
    // the new choice from the old one.
    void onButtonToggled(int id, bool checked);

private:
    void styleSegment(QPushButton* button);

    // Neither this pointer nor m_group has a default value, so the constructor must set both
    // before anything reads them.
    QHBoxLayout* m_layout;
    QButtonGroup* m_group;
    QList<QPushButton*> m_buttons;
    int m_segmentHeight = 22;
    int m_fontPixelSize = 12;
};

// A push button in one of four looks: 0 secondary, 1 primary, 2 danger, 3 link.
class IconButton : public QPushButton
{
    Q_OBJECT

public:
    explicit IconButton(const QIcon& icon, QWidget* parent = nullptr);
    explicit IconButton(QWidget* parent = nullptr);

    int variant() const { return m_variant; }
    void setVariant(int variant);

private:
    void applyVariant();

    // The initial 0 is the secondary look. The type is a plain int, so the compiler does not stop
    // a caller from passing a number outside 0 to 3.
    int m_variant = 0;
};

// Takes the common Qt base class, so it serves tool buttons and check boxes as well as IconButton.
void setSquareIconSize(QAbstractButton* button, int side);

// The placeholder of an empty list: a glyph, a title, a description and an optional action.
class EmptyState : public QWidget
{
    Q_OBJECT

public:
    EmptyState(const QString& iconGlyph, const QString& title, const QString& description,
               QWidget* parent = nullptr);
    // The number of strings decides what the first one means: with two it is the title, with three
    // it is the glyph. Adding or dropping a string argument therefore shifts the meaning of the
    // others without a compile error.
    EmptyState(const QString& title, const QString& description, QWidget* parent = nullptr);
    explicit EmptyState(QWidget* parent = nullptr);

    void setActionText(const QString& text);
    void setIconPixmap(const QPixmap& pixmap);
    void setDescriptionMaximumWidth(int width);

    QLabel* iconLabel() const { return m_iconLabel; }
    QLabel* titleLabel() const { return m_titleLabel; }
    QLabel* descriptionLabel() const { return m_descriptionLabel; }
    QPushButton* actionButton() const { return m_actionButton; }

Q_SIGNALS:
    void actionClicked();

private:
    void setupUi();

    QLabel* m_iconLabel = nullptr;
    QLabel* m_titleLabel = nullptr;
    QLabel* m_descriptionLabel = nullptr;
    QPushButton* m_actionButton = nullptr;
};

// An orange warning line with its icon.
class WarningBanner : public QFrame
{
    Q_OBJECT

public:
    explicit WarningBanner(const QString& text, QWidget* parent = nullptr);

    QLabel* iconLabel() const { return m_iconLabel; }
    QLabel* textLabel() const { return m_textLabel; }

private:
    QLabel* m_iconLabel;
    QLabel* m_textLabel;
};

// A small popup card that asks before a destructive action; a click outside closes it
// without calling the callback.
class ConfirmationPopup : public QWidget
{
    Q_OBJECT

public:
    // The callback is held in a std::function member, so whatever it captures by reference or
    // pointer must stay valid for as long as the popup can still be confirmed.
    ConfirmationPopup(QWidget* parent, const QString& confirmText, std::function<void()> onConfirm,
                      const QString& message = {});

    // `alignRight` comes after the optional message, so a caller that wants it without a message
    // must pass {} in between.
    static ConfirmationPopup* showAt(QWidget* parent, const QPoint& globalAnchor,
                                     const QString& confirmText, std::function<void()> onConfirm,
                                     const QString& message = {}, bool alignRight = false);

    QPushButton* confirmButton() const { return m_confirmButton; }
    QWidget* card() const { return m_card; }

private:
    std::function<void()> m_onConfirm;
    QWidget* m_card;
    QPushButton* m_confirmButton;
};

} // namespace tolvin::ui
