/*
 * Holds the page's working copy of the replacement table as a vector of entries, which the list
 * rows and the editor both change by id. The constructor loads it and each change is saved from
 * it, so nothing is read again from the saved table afterwards. A null editing id means that no
 * entry is open in the editor.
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
class QVBoxLayout;

namespace tolvin {
struct SymbolReplacement;
class SymbolReplacementStore;
} // namespace tolvin

namespace tolvin::ui {

class FluentCard;
class MarkdownPasteTextEdit;

// The page "Автоподмена": the symbol and phrase replacements, edited in a searchable list or
// in a detailed editor; every change writes the whole table at once.
class SymbolReplacementTab : public QWidget
{
    Q_OBJECT
public:
    // Member order matters: new entries are built by position as id, trigger, replacement. The id
    // stays the same when the texts are edited.
    struct ReplacementEntry
    {
        QUuid id;
        QString trigger;
        QString replacement;
    };

    explicit SymbolReplacementTab(QWidget* parent = nullptr);
    ~SymbolReplacementTab() override;

    // A reference to the live list; adding, deleting or importing entries invalidates iterators
    // and pointers into it.
    const std::vector<ReplacementEntry>& entries() const { return m_entries; }
    QLineEdit* searchField() const { return m_search; }
    QWidget* rowsContainer() const { return m_rows; }
    QPushButton* restoreButton() const { return m_restoreButton; }
    FluentCard* actionCard() const { return m_actionCard; }
    FluentCard* searchCard() const { return m_searchCard; }
    QStackedWidget* stack() const { return m_stack; }
    QLineEdit* triggerField() const { return m_triggerField; }
    MarkdownPasteTextEdit* replacementEditor() const { return m_replacementEditor; }
    // Null while the list page is in use.
    QUuid editingId() const { return m_editingId; }
    QLabel* errorLine() const { return m_error; }
    // The row widgets now shown, in order.
    QList<QWidget*> rowWidgets() const;

    void openEditor(const QUuid& id);
    // Deletes without asking; the confirmation belongs to showDeletePopup.
    void removeReplacement(QUuid id);
    void applyBackup(const QByteArray& bytes);

Q_SIGNALS:
    // Emitted after each save attempt, even if the settings could not be written.
    void settingsChanged();

public Q_SLOTS:
    void onAddReplacement();
    void onRestoreDefaults();
    void onSaveBackup();
    void onLoadBackup();
    void onSearchTextChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setupListPage();
    void setupEditorPage();
    void rebuildRows();
    void saveReplacements();
    void updateRestoreButton();
    void showDeletePopup(const QUuid& id, const QPoint& anchor);
    void slideToPage(int index);
    // Null for a null or unknown id; the pointer lasts only until m_entries gains or loses an
    // entry.
    ReplacementEntry* find(const QUuid& id);
    bool hasTrigger(const QString& trigger) const;
    void fillStore(SymbolReplacementStore& store) const;
    static ReplacementEntry entryFromStore(const SymbolReplacement& entry);

    // Index 0 is the list page, 1 the editor page.
    QStackedWidget* m_stack = nullptr;
    QWidget* m_listView = nullptr;
    QWidget* m_editorView = nullptr;
    FluentCard* m_searchCard = nullptr;
    FluentCard* m_actionCard = nullptr;
    QLineEdit* m_search = nullptr;
    QWidget* m_rows = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    QPushButton* m_restoreButton = nullptr;
    QLineEdit* m_triggerField = nullptr;
    MarkdownPasteTextEdit* m_replacementEditor = nullptr;
    QUuid m_editingId;
    // Order here is the order of the rows and of the saved table.
    std::vector<ReplacementEntry> m_entries;
    QLabel* m_error = nullptr;
};

} // namespace tolvin::ui
