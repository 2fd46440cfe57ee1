#include "app/ProcessSetup.h"

#include "app/ServiceEndpoints.h"
#include "platform/windows/DesktopHelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMetaObject>

#include <mimalloc.h>

#include <stdexcept>

#ifndef _WIN32
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace tolvin::app {

void configureAllocator()
{
    (void)mi_version();
    // By number, as the allocator's option names changed between versions: 5 decommits purged
    // memory, 15 is the purge delay.
    mi_option_set(static_cast<mi_option_t>(5), 1);
    mi_option_set(static_cast<mi_option_t>(15), 0);
}

void prepareProcess(int argc, char** argv)
{
    platform::windows::attachParentConsole(argc, argv);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::Floor);
    platform::windows::beforeApplicationCreated();
}

QString versionText()
{
    return QStringLiteral("2.1.3 (%1)").arg(TOLVIN_BUILD_NUMBER);
}

void applyApplicationIdentity()
{
    QCoreApplication::setApplicationName(QStringLiteral("tolvin"));
    QCoreApplication::setApplicationVersion(versionText());
    QCoreApplication::setOrganizationName(QStringLiteral("Tolvin"));
    QCoreApplication::setOrganizationDomain(QString::fromStdString(organizationDomain()));
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

bool removeLeftoverExecutable(const QString& programDir)
{
    const QString path = programDir + QStringLiteral("/Tolvin.exe.old");
    return QFile::remove(path) || !QFile::exists(path);
}

#ifndef _WIN32

namespace {

int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

} // namespace

void quitOnTerminationRequest(QCoreApplication& application)
{
    if (g_signalPipe[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    ::fcntl(g_signalPipe[1], F_SETFL, O_NONBLOCK);
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &application);
    notifier->setObjectName(QStringLiteral("tv_terminationNotifier"));
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char byte = 0;
        [[maybe_unused]] const ssize_t read = ::read(g_signalPipe[0], &byte, 1);
        std::fprintf(stderr, "[App] event=terminationRequested\n");
        // Queued, so a request that arrives before the event loop runs ends it once it runs.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    struct sigaction action = {};
    action.sa_handler = &onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

#else

void quitOnTerminationRequest(QCoreApplication&) {}

#endif

void failStartupIfRequested()
{
    const QByteArray mode = qgetenv("TOLVIN_DIAG_FAIL_STARTUP");
    if (mode == "1")
        throw std::runtime_error("start-up failure requested by TOLVIN_DIAG_FAIL_STARTUP");
    if (mode == "unknown")
        throw 1;
}

} // namespace tolvin::app
