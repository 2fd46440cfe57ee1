#pragma once

#include "core/ExclusionService.h"

#include <QString>
#include <QWidget>

#include <QPixmap>

#include <functional>
#include <vector>

class QLabel;
class QListWidget;
class QPushButton;
class QVariantAnimation;

namespace tolvin {
class IAppIconProvider;
class IProcessEnumerator;
} // namespace tolvin

namespace tolvin::ui {

class EmptyState;
class FluentCard;

// The page "Исключения": the programs in which typing features are switched off, each with one
// flag button per feature. Every change writes the whole list to the exclusions file and hands
// it to the running service.
class ExclusionListTab : public QWidget
{
    Q_OBJECT
public:
    // A row is the service's entry: its display name never empty, its key the executable's
    // path (the program's name when it has none).
    using ProgramRow = ExclusionService::Entry;

    ExclusionListTab(ExclusionService& exclusions, IProcessEnumerator* processes,
                     IAppIconProvider* icons, QWidget* parent = nullptr);

    const std::vector<ProgramRow>& rows() const { return m_rows; }
    QListWidget* list() const { return m_list; }
    QPushButton* addButton() const { return m_addButton; }
    QPushButton* removeButton() const { return m_removeButton; }
    FluentCard* emptyCard() const { return m_emptyCard; }
    QWidget* listContainer() const { return m_listContainer; }
    QLabel* errorLine() const { return m_error; }
    // The flag buttons of row `row`, left to right.
    QList<QWidget*> flagButtons(int row) const;

Q_SIGNALS:
    void settingsChanged();

public Q_SLOTS:
    void onAddProgram();
    void onRemoveSelected();
    void updateUI();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setupUi();
    void loadEntries();
    void saveEntries();
    void fitRowsToWidth();
    void toggleFlag(std::size_t row, bool ProgramRow::*flag, bool blocked);

    ExclusionService& m_exclusions;
    IProcessEnumerator* m_processes;
    IAppIconProvider* m_icons;
    QWidget* m_body = nullptr;
    FluentCard* m_emptyCard = nullptr;
    EmptyState* m_emptyState = nullptr;
    QWidget* m_listContainer = nullptr;
    QListWidget* m_list = nullptr;
    QPushButton* m_addButton = nullptr;
    QPushButton* m_removeButton = nullptr;
    QLabel* m_error = nullptr;
    std::vector<ProgramRow> m_rows;
};

// One circular feature button of an exclusion row; a click blocks or unblocks the feature.
class ExclusionFlagButton : public QWidget
{
    Q_OBJECT
public:
    ExclusionFlagButton(const QString& iconName, bool blocked, const QString& featureText,
                        QWidget* parent = nullptr);
    std::function<void(bool)> onToggled;
    bool isBlocked() const { return m_blocked; }
    QString hoverText() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_blocked;
    bool m_hovered = false;
    double m_hoverProgress = 0.0;
    double m_blockProgress;
    QString m_featureText;
    QPixmap m_icon;
    QPixmap m_overlay;
    QVariantAnimation* m_hoverAnimation;
    QVariantAnimation* m_blockAnimation;
};

} // namespace tolvin::ui
