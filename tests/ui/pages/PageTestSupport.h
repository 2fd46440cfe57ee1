#pragma once

#include "support/TestEnvironment.h"
#include "ui/FluentToggle.h"
#include "ui/SettingRow.h"
#include "ui/pages/PageSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTimer>
#include <QWidget>

#include <functional>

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

} // namespace tolvin::test
