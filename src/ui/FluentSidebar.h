#pragma once

#include <QIcon>
#include <QList>
#include <QWidget>

class QPushButton;
class QVBoxLayout;

namespace tolvin::ui {

// The navigation column of the settings window: sections of an icon and a title, one marked
// as current. It only shows and reports the choice.
class FluentSidebar : public QWidget
{
    Q_OBJECT

public:
    explicit FluentSidebar(QWidget* parent = nullptr);

    void addSection(const QString& title, const QString& iconPath, int sectionIndex);
    void setCurrentIndex(int sectionIndex);
    int currentIndex() const { return m_currentIndex; }
    QList<QPushButton*> buttons() const { return m_buttons; }

    static QString currentStyleSheet();
    static QString otherStyleSheet();

Q_SIGNALS:
    void sectionChanged(int sectionIndex);

private:
    struct Section
    {
        QString title;
        QString iconPath;
        int index;
        QIcon normalIcon;
        QIcon currentIcon;
    };

    void restyle();

    QVBoxLayout* m_sectionLayout;
    QList<QPushButton*> m_buttons;
    QList<Section> m_sections;
    int m_currentIndex = 0;
};

} // namespace tolvin::ui
