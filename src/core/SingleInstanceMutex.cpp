#include "core/SingleInstanceMutex.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace tolvin {

QString SingleInstanceMutex::lockDirectory()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return dir;
}

#ifdef _WIN32

SingleInstanceMutex::SingleInstanceMutex(const QString& name)
{
    m_handle = CreateMutexW(nullptr, FALSE, reinterpret_cast<LPCWSTR>(name.utf16()));
    m_firstInstance = m_handle && GetLastError() != ERROR_ALREADY_EXISTS;
}

SingleInstanceMutex::~SingleInstanceMutex()
{
    if (m_handle)
        CloseHandle(static_cast<HANDLE>(m_handle));
}

bool SingleInstanceMutex::isValid() const
{
    return m_handle != nullptr;
}

#else

SingleInstanceMutex::SingleInstanceMutex(const QString& name)
{
    const QByteArray path =
        QFile::encodeName(QDir(lockDirectory()).absoluteFilePath(name + QStringLiteral(".lock")));
    m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0)
        return;
    int rc;
    do {
        rc = ::flock(m_fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        m_firstInstance = true;
    } else if (errno != EWOULDBLOCK) {
        // Not a held lock but a failure: the mutex does not exist for us.
        ::close(m_fd);
        m_fd = -1;
    }
}

SingleInstanceMutex::~SingleInstanceMutex()
{
    // Closing the descriptor releases the lock. The file stays: removing it could let a
    // third process lock a fresh file while a second one still holds the old one.
    if (m_fd >= 0)
        ::close(m_fd);
}

bool SingleInstanceMutex::isValid() const
{
    return m_fd >= 0;
}

#endif

} // namespace tolvin
