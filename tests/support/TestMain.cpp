// GoogleTest main for every Tolvin test executable: an offscreen QApplication with the
// program's identity, inside temporary home, settings and data folders of its own.
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QTemporaryDir root;
    if (!root.isValid())
        return 2;
    tolvin::test::prepareTestProcess(root.path());

    QApplication app(argc, argv);
    tolvin::test::applyTestIdentity();

    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
