#pragma once

#include "support/TestEnvironment.h"
#include "ui/FluentToggle.h"
#include "ui/ProgramSelector.h"
#include "ui/SettingRow.h"
#include "ui/pages/PageSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>

#include <gtest/gtest.h>

namespace tolvin::test {

// Clicks the row's toggle as a user would.
inline void clickToggle(ui::SettingRow* row)
{
    ui::toggleOf(row)->click();
}

// The settings store's file replaced by a folder: every write of the store fails until the
// object goes.
class BrokenSettingsFile
{
public:
    BrokenSettingsFile()
    {
        QSettings settings;
        m_path = settings.fileName();
        QFile::remove(m_path);
        QDir().mkpath(m_path);
    }
    ~BrokenSettingsFile() { QDir(m_path).removeRecursively(); }

private:
    QString m_path;
};

// Runs `action` on the modal dialog that opens next (a message box), then closes it.
inline void onNextModal(int* seen, std::function<void(QWidget*)> action = {})
{
    QTimer::singleShot(0, qApp, [seen, action] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) {
            onNextModal(seen, action);
            return;
        }
        ++*seen;
        if (action)
            action(modal);
        modal->close();
    });
}

// Picks the program whose path is `path` in the program selector that opens next, as the user
// does: waits for the list, selects the row and clicks the choose button.
inline void pickProgramInNextSelector(const QString& path, int* opened)
{
    onNextModal(opened, [path](QWidget* modal) {
        auto* selector = qobject_cast<ui::ProgramSelector*>(modal);
        ASSERT_NE(selector, nullptr);
        QTRY_VERIFY(!selector->isLoading());
        for (int i = 0; i < selector->list()->count(); ++i) {
            if (selector->list()->item(i)->data(Qt::UserRole).toString() == path)
                selector->list()->setCurrentRow(i);
        }
        QTest::mouseClick(selector->chooseButton(), Qt::LeftButton);
    });
}

} // namespace tolvin::test
