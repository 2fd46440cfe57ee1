/*
 * Declares the prompt page with its working copy of the library and the widgets of its two views.
 * The slots are the user's actions: they change m_prompts, or have the manager change, and then
 * refresh the list. The accessors expose entries and widgets for reading the page's state from
 * outside. The manager and the hotkey manager are held by reference and must outlive the page.
 */
#pragma once

#include <QString>
#include <QUuid>
#include <QWidget>

#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTextEdit;
class QVBoxLayout;

namespace tolvin {
class HotkeyManager;
class PromptManager;
} // namespace tolvin

namespace tolvin::ui {

class FluentCard;
class FluentComboBox;
class HotkeyInputWidget;

// The page "Промпты": the prompt library of the AI text actions, listed and edited in a
// detail view; every change is written through the prompt library at once.
class PromptLibraryTab : public QWidget
{
    Q_OBJECT
public:
    // One prompt as the page edits it, with the manager's UTF-8 strings turned into Qt types.
    struct PromptEntry
    {
        // Not null once loaded or saved; it links the entry to its stored record.
        QUuid id;
        QString title;
        QString content;
        QString hotkey;
        QString speechHotkey;
        // The model's id, such as "gpt-5-mini", not the name shown in the combo box.
        QString model;
    };

    PromptLibraryTab(PromptManager& prompts, HotkeyManager& hotkeys, QWidget* parent = nullptr);

    // The page's copy; the reference sees later changes, but its elements may move when a prompt
    // is added or deleted.
    const std::vector<PromptEntry>& entries() const { return m_prompts; }
    QWidget* listContainer() const { return m_listContainer; }
    QPushButton* restoreButton() const { return m_restoreButton; }
    QStackedWidget* stack() const { return m_stack; }
    QLineEdit* titleField() const { return m_titleField; }
    HotkeyInputWidget* hotkeyField() const { return m_hotkeyField; }
    HotkeyInputWidget* speechHotkeyField() const { return m_speechHotkeyField; }
    QTextEdit* textEditor() const { return m_textEditor; }
    FluentComboBox* modelBox() const { return m_modelBox; }
    QPushButton* deleteButton() const { return m_deleteButton; }
    QLabel* errorLine() const { return m_error; }
    // The row widgets, in order.
    QList<QWidget*> rowWidgets() const;
    static QString previewText(const QString& content);

Q_SIGNALS:
    // Emitted after each save, delete or restore, even if writing the settings failed.
    void settingsChanged();

public Q_SLOTS:
    void onAddPrompt();
    void onEditPrompt(int row);
    void onDeletePrompt();
    void onSavePrompt();
    void onBackToList();
    void onRestoreSeedPrompts();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setupListPage();
    void setupEditorPage();
    void loadPrompts();
    void savePrompts();
    void rebuildList();
    void updateRestoreButton();
    void openEditor(int row);
    void finishEdit();

    QStackedWidget* m_stack = nullptr;
    QWidget* m_listView = nullptr;
    QWidget* m_listContainer = nullptr;
    QVBoxLayout* m_listLayout = nullptr;
    FluentCard* m_buttonCard = nullptr;
    QPushButton* m_restoreButton = nullptr;
    QWidget* m_editorView = nullptr;
    QLineEdit* m_titleField = nullptr;
    HotkeyInputWidget* m_hotkeyField = nullptr;
    HotkeyInputWidget* m_speechHotkeyField = nullptr;
    QTextEdit* m_textEditor = nullptr;
    FluentComboBox* m_modelBox = nullptr;
    QPushButton* m_saveButton = nullptr;
    QPushButton* m_deleteButton = nullptr;
    QLabel* m_editorTitle = nullptr;
    QLabel* m_error = nullptr;
    std::vector<PromptEntry> m_prompts;
    // Index in m_prompts of the prompt in the editor; -1 means a new one.
    int m_editingIndex = -1;
    PromptManager& m_manager;
    HotkeyManager& m_hotkeys;
};

} // namespace tolvin::ui
