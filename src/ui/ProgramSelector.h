#pragma once

#include <QDialog>
#include <QFutureWatcher>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

#include <cstdint>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QVBoxLayout;

namespace tolvin {
class IAppIconProvider;
class IProcessEnumerator;
} // namespace tolvin

namespace tolvin::ui {

struct ProgramInfo
{
    std::uint32_t processId = 0;
    QString name;
    QString path;
    QString displayName;
};

// The modal dialog in which the user picks a running program for the exclusion list. The
// list and the icons are fetched on the application thread pool; the dialog fills in as
// results arrive.
class ProgramSelector : public QDialog
{
    Q_OBJECT

public:
    // Either service may be null.
    ProgramSelector(IProcessEnumerator* enumerator, IAppIconProvider* iconProvider,
                    QWidget* parent = nullptr);
    ~ProgramSelector() override;

    void setExcludedPrograms(const QSet<QString>& names);
    ProgramInfo selectedProgram() const { return m_selected; }

    QLineEdit* searchField() const { return m_search; }
    QListWidget* list() const { return m_list; }
    QPushButton* chooseButton() const { return m_choose; }
    QPushButton* refreshButton() const { return m_refresh; }
    QLabel* loadingLabel() const { return m_loadingLabel; }
    // Says why the list is empty; hidden while it has rows or loads.
    QLabel* emptyLabel() const { return m_emptyLabel; }
    bool isLoading() const;

public Q_SLOTS:
    void refresh();

private Q_SLOTS:
    void onFilterChanged(const QString& text);
    void onItemDoubleClicked(QListWidgetItem* item);
    void onSelectionChanged();
    void onAsyncRefreshFinished();

private:
    using IconResult = QPair<QString, QImage>;

    void rebuildList();
    void startIconLoading();
    void onIconReady(int index);
    const ProgramInfo* findByPath(const QString& path) const;

    IProcessEnumerator* m_enumerator;
    IAppIconProvider* m_iconProvider;
    QVBoxLayout* m_layout;
    QLineEdit* m_search;
    QListWidget* m_list;
    QPushButton* m_refresh;
    QPushButton* m_cancel;
    QPushButton* m_choose;
    QLabel* m_loadingLabel = nullptr;
    QLabel* m_emptyLabel = nullptr;
    QList<ProgramInfo> m_programs;
    ProgramInfo m_selected;
    QSet<QString> m_excluded;
    QHash<QString, QIcon> m_iconCache;
    QFutureWatcher<QList<ProgramInfo>>* m_enumerationWatcher = nullptr;
    QFutureWatcher<IconResult>* m_iconWatcher = nullptr;
};

} // namespace tolvin::ui
