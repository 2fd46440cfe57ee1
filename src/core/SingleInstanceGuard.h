#pragma once

#include <QString>

#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;

namespace tolvin {

class SingleInstanceMutex;

// Keeps the program to one instance. The first instance holds the named mutex "<key>_Mutex" and
// listens on the local server "<key>"; a later one finds the mutex taken, sends "activate\n"
// and ends. Everything runs on the GUI thread; activation requests arrive through its event
// loop.
class SingleInstanceGuard
{
public:
    explicit SingleInstanceGuard(const QString& key);
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    bool isPrimary() const { return m_isPrimary; }
    void setActivationCallback(std::function<void()> callback);
    // Second instance: delivers "activate\n" to the first one. False when this is the primary
    // instance or the first one cannot be reached within the time-outs.
    bool sendActivate();
    // Stops accepting activation requests (before an update is installed). The mutex stays
    // held until the process ends.
    void close();

private:
    void acceptConnections();
    void receive(QLocalSocket* socket);

    QString m_key;
    std::unique_ptr<QLocalServer> m_server;
    bool m_isPrimary = false;
    std::function<void()> m_onActivate;
    std::unique_ptr<SingleInstanceMutex> m_mutex;
};

} // namespace tolvin
