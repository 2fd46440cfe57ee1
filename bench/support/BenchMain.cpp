// Main of every Tolvin benchmark: Google Benchmark inside a Qt application object with the
// program's organisation name, so settings, timers and queued calls work as in the program.
#include "BenchSupport.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tolvin"));
    QCoreApplication::setApplicationName(QStringLiteral("tolvin-bench"));
    return tolvin::bench::runBenchmarks(&argc, argv);
}
