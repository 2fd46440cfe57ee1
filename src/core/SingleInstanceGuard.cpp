#include "core/SingleInstanceGuard.h"

#include "core/SingleInstanceMutex.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <cstdio>

namespace tolvin {

namespace {

constexpr int kTimeoutMs = 1000;
constexpr int kListenRetryDelayMs = 50;
constexpr char kActivateMessage[] = "activate\n";

} // namespace

SingleInstanceGuard::SingleInstanceGuard(const QString& key) : m_key(key)
{
    const QString mutexName = key + QStringLiteral("_Mutex");
    m_mutex = std::make_unique<SingleInstanceMutex>(mutexName);
    if (!m_mutex->isValid()) {
        // Without the mutex nothing tells whether another instance runs, so its server name
        // must not be touched: clearing it would take over a running instance's socket.
        std::fprintf(stderr, "[SingleInstanceGuard] event=mutexFailed name=%s\n",
                     qPrintable(mutexName));
        return;
    }
    if (!m_mutex->firstInstance())
        return;
    m_isPrimary = true;

    // A name left behind by an instance that crashed is cleared before listening.
    QLocalServer::removeServer(key);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(key)) {
        QThread::msleep(kListenRetryDelayMs);
        QLocalServer::removeServer(key);
        if (!m_server->listen(key)) {
            // Kept, not listening: activation requests cannot arrive.
            std::fprintf(stderr, "[SingleInstanceGuard] event=listenFailed name=%s error=\"%s\"\n",
                         qPrintable(key), qPrintable(m_server->errorString()));
            return;
        }
    }
    QObject::connect(m_server.get(), &QLocalServer::newConnection, m_server.get(),
                     [this] { acceptConnections(); });
}

SingleInstanceGuard::~SingleInstanceGuard()
{
    // The server goes before the mutex: once the mutex is free a new instance may listen under
    // the same name, and closing this server afterwards would remove that name.
    m_server.reset();
    m_onActivate = nullptr;
    m_mutex.reset();
}

void SingleInstanceGuard::setActivationCallback(std::function<void()> callback)
{
    m_onActivate = std::move(callback);
}

void SingleInstanceGuard::acceptConnections()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        QObject::connect(socket, &QLocalSocket::readyRead, socket,
                         [this, socket] { receive(socket); });
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Data that came with the connection itself is read at once.
        if (socket->bytesAvailable() > 0)
            receive(socket);
    }
}

void SingleInstanceGuard::receive(QLocalSocket* socket)
{
    const QString message = QString::fromUtf8(socket->readAll()).trimmed();
    if (message == QLatin1String("activate")) {
        std::fprintf(stderr, "[SingleInstanceGuard] event=activate\n");
        if (auto callback = m_onActivate)
            callback();
    }
    socket->disconnectFromServer();
}

bool SingleInstanceGuard::sendActivate()
{
    if (m_isPrimary)
        return false;
    QLocalSocket socket;
    socket.connectToServer(m_key, QIODevice::ReadWrite);
    if (!socket.waitForConnected(kTimeoutMs))
        return false;
    socket.write(kActivateMessage, sizeof(kActivateMessage) - 1);
    if (!socket.waitForBytesWritten(kTimeoutMs))
        return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(kTimeoutMs);
    return true;
}

void SingleInstanceGuard::close()
{
    if (m_server) {
        m_server->close();
        QLocalServer::removeServer(m_key);
        m_server.reset();
    }
    m_isPrimary = false;
}

} // namespace tolvin
