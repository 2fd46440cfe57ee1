/*
 * Builds a column of flat buttons, one for each added section, and marks the current one by style
 * sheet and icon. A click or setCurrentIndex changes the current index and then runs restyle,
 * which brings the buttons in line with it. Only a click emits sectionChanged, so the owner can
 * set the index from code without hearing its own change back.
 */
#include "ui/FluentSidebar.h"

#include "ui/FluentStyle.h"

#include <QApplication>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvin::ui {

FluentSidebar::FluentSidebar(QWidget* parent) : QWidget(parent), m_sectionLayout(new QVBoxLayout)
{
    setFixedWidth(200);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, colors::window);
    // The call before this one set the colour for all colour groups; the inactive group then goes
    // back to the application's colour, so the order matters.
    palette.setColor(QPalette::Inactive, QPalette::Window,
                     QApplication::palette().color(QPalette::Inactive, QPalette::Window));
    setPalette(palette);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    outer->setSpacing(2);
    m_sectionLayout->setContentsMargins(0, 0, 0, 0);
    m_sectionLayout->setSpacing(2);
    outer->addLayout(m_sectionLayout);
    // The stretch takes the spare height and keeps the sections together at the top.
    outer->addStretch(1);
}

QString FluentSidebar::currentStyleSheet()
{
    return QStringLiteral(
        "QPushButton {  background-color: rgba(0,103,192,0.10);  color: rgb(0,103,192);  border: "
        "none;  border-radius: 4px;  text-align: left;  padding-left: 8px;  padding-top: 2px;  "
        "font-family: 'Segoe UI Variable';  font-weight: 600;}QPushButton:hover {  "
        "background-color: rgba(0,103,192,0.14);}");
}

QString FluentSidebar::otherStyleSheet()
{
    return QStringLiteral(
        "QPushButton {  background-color: transparent;  color: rgb(26,26,26);  border: none;  "
        "border-radius: 4px;  text-align: left;  padding-left: 8px;  padding-top: 2px;  "
        "font-family: 'Segoe UI Variable';  font-weight: 400;}QPushButton:hover {  "
        "background-color: rgba(0,0,0,0.04);}");
}

void FluentSidebar::addSection(const QString& title, const QString& iconPath, int sectionIndex)
{
    // Both icon variants are rendered once here, so a change of section merely swaps them.
    Section section{title, iconPath, sectionIndex, recolorSvgIcon(iconPath, colors::iconGrey, 20),
                    recolorSvgIcon(iconPath, colors::accent, 20)};
    m_sections.append(section);

    auto* button = new QPushButton(this);
    // A font set directly also keeps the class font filter in FluentStyle.cpp from replacing it.
    button->setFont(fluentFont(11, 400));
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedHeight(34);
    button->setIconSize(QSize(20, 20));
    button->setCheckable(false);
    button->setFlat(true);
    connect(button, &QPushButton::clicked, this, [this, sectionIndex] {
        // Clicking the current section skips the restyling but still emits. The index is stored
        // before the signal, so a receiver that calls currentIndex gets the new value.
        if (sectionIndex != m_currentIndex) {
            m_currentIndex = sectionIndex;
            restyle();
        }
        Q_EMIT sectionChanged(sectionIndex);
    });
    m_buttons.append(button);
    m_sectionLayout->addWidget(button);
    restyle();
}

void FluentSidebar::setCurrentIndex(int sectionIndex)
{
    if (sectionIndex == m_currentIndex)
        return;
    m_currentIndex = sectionIndex;
    restyle();
}

// Sections and buttons are matched by their position in the two lists, so both must grow together.
// The current one is found by the index given to addSection, which need not equal that position.
void FluentSidebar::restyle()
{
    for (int i = 0; i < m_sections.size(); ++i) {
        const Section& section = m_sections[i];
        QPushButton* button = m_buttons[i];
        const bool current = section.index == m_currentIndex;
        button->setText(QStringLiteral("  ") + section.title);
        button->setIcon(current ? section.currentIcon : section.normalIcon);
        const QString sheet = current ? currentStyleSheet() : otherStyleSheet();
        // Setting a style sheet makes Qt polish the button again, so buttons whose look stays the
        // same are spared.
        if (button->styleSheet() != sheet)
            button->setStyleSheet(sheet);
    }
}

} // namespace tolvin::ui
