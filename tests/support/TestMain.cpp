// GoogleTest main for every Tolvin test executable: an offscreen QApplication with the
// program's identity, inside temporary home, settings and data folders of its own.
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tolvin::test {
void initTestFolders(const QString& root);
}

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir root;
    if (!root.isValid())
        return 2;
    tolvin::test::initTestFolders(root.path());

    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tolvin"));
    QCoreApplication::setApplicationName(QStringLiteral("tolvin"));
    QGuiApplication::setQuitOnLastWindowClosed(false);

    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
