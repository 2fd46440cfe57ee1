#pragma once

#include <QFrame>
#include <QList>

class QLabel;
class QVBoxLayout;

namespace tolvin::ui {

// A settings card: an optional title and description, then rows separated by 1 px dividers.
// No divider follows the last visible row; hidden rows take their dividers with them.
class FluentCard : public QFrame
{
    Q_OBJECT

public:
    FluentCard(const QString& title, const QString& description, QWidget* parent = nullptr);
    FluentCard(const QString& title, QWidget* parent = nullptr);
    explicit FluentCard(QWidget* parent = nullptr);

    void addRow(QWidget* row);
    void setRowVisible(QWidget* row, bool visible);
    void suppressDividerAfter(QWidget* row);
    QVBoxLayout* cardLayout() const { return m_contentLayout; }

    QLabel* titleLabel() const { return m_titleLabel; }
    QLabel* descriptionLabel() const { return m_descriptionLabel; }
    // The divider that follows `row` (null for a widget that is not a row); for tests and pages.
    QWidget* dividerAfter(QWidget* row) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Row
    {
        QWidget* widget;
        QWidget* container;
        QWidget* divider;
        bool suppressed;
    };

    void setupUi(const QString& title, const QString& description);
    void updateDividers();

    QLabel* m_titleLabel = nullptr;
    QLabel* m_descriptionLabel = nullptr;
    QVBoxLayout* m_contentLayout = nullptr;
    QList<Row> m_rows;
};

} // namespace tolvin::ui
