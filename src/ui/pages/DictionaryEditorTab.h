#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QSortFilterProxyModel;
class QStringListModel;
class QTimer;

namespace tolvin {
class DictionaryManager;
class DictionarySyncService;
class HotkeyManager;
} // namespace tolvin

namespace tolvin::ui {

class SettingRow;

// The page "Словарь": the learning switches and the user word list. The list is a model with a
// filter over it, so a dictionary of 100,000 words is searched and edited without a widget per
// word. Edits are written 2000 ms after the last one, and at once when the page hides, goes
// away, the application quits or flush() is called (before an update installs).
class DictionaryEditorTab : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kSaveDelayMs = 2000;

    DictionaryEditorTab(DictionaryManager& dictionary, DictionarySyncService* sync,
                        HotkeyManager& hotkeys, QWidget* parent = nullptr);
    ~DictionaryEditorTab() override;

    Q_INVOKABLE void reload();
    Q_INVOKABLE void reloadContent();
    // Writes pending edits now.
    void flush();

    // The list as the user edits it (unfiltered), in order.
    QStringList words() const;
    bool isDirty() const { return m_dirty; }
    void setSaveDelay(int ms);

    // Adds a word at the end and selects it; empty text adds nothing. A text with several
    // words (a pasted list) adds each of them, as addWords does.
    void addWord(const QString& word);
    // Adds every word of `text` (separated by line breaks, spaces, tabs, commas or semicolons)
    // that is a valid dictionary word and not in the list yet, in order, and selects the last
    // one; the words it refused and those already listed are named on the message line.
    // Returns how many were added.
    int addWords(const QString& text);
    // Removes the rows selected in the view.
    void removeSelected();
    void setFilterText(const QString& text);

    QListView* view() const { return m_view; }
    QLineEdit* searchField() const { return m_search; }
    QLineEdit* addField() const { return m_addField; }
    QPushButton* addButton() const { return m_addButton; }
    QPushButton* removeButton() const { return m_removeButton; }
    QSortFilterProxyModel* filterModel() const { return m_filter; }
    QStringListModel* wordModel() const { return m_model; }
    QLabel* statusLabel() const { return m_statusLabel; }
    QLabel* countLabel() const { return m_countLabel; }
    QLabel* errorLine() const { return m_error; }
    // Names the words of the last addition that were refused or already listed.
    QLabel* addNotice() const { return m_addNotice; }
    SettingRow* smartLearningRow() const { return m_smartLearningRow; }
    SettingRow* hotkeyRow() const { return m_hotkeyRow; }

Q_SIGNALS:
    void settingsChanged();

protected:
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private Q_SLOTS:
    void onContentChanged();
    void debouncedSave();
    void saveSettings();

private:
    struct ListenerGuard;

    void setupUi();
    void loadContent();
    void loadSettings();
    void save();
    void updateSaveStatus();
    void updateCount();
    void onDictionaryChanged();
    void onSettingsEdited();

    QListView* m_view = nullptr;
    QStringListModel* m_model = nullptr;
    QSortFilterProxyModel* m_filter = nullptr;
    QLineEdit* m_search = nullptr;
    QLineEdit* m_addField = nullptr;
    QPushButton* m_addButton = nullptr;
    QPushButton* m_removeButton = nullptr;
    QLabel* m_statusDot = nullptr;
    QLabel* m_statusLabel = nullptr;
    QLabel* m_formatLabel = nullptr;
    QLabel* m_countLabel = nullptr;
    QLabel* m_error = nullptr;
    QLabel* m_addNotice = nullptr;
    SettingRow* m_smartLearningRow = nullptr;
    SettingRow* m_hotkeyRow = nullptr;
    QTimer* m_saveTimer = nullptr;
    bool m_dirty = false;
    bool m_loading = false;
    // The words of the user dictionary when the list was last loaded or merged: a word of a
    // later change that is already here was deleted by the user, not added elsewhere.
    QSet<QString> m_baseline;
    DictionaryManager& m_dictionary;
    DictionarySyncService* m_sync;
    HotkeyManager& m_hotkeys;
    std::shared_ptr<ListenerGuard> m_guard;
};

} // namespace tolvin::ui
