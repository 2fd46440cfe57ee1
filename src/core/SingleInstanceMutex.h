#pragma once

#include <QString>

namespace tolvin {

// A named mutex that tells whether another process (or another holder in this one) already
// created it. The mutex is never waited on; it stays held until destruction or process end.
// Windows: a named kernel mutex (CreateMutexW). Elsewhere: an exclusive lock (flock) on the file
// "<name>.lock" in the user's runtime folder, which the system releases when the process ends.
class SingleInstanceMutex
{
public:
    explicit SingleInstanceMutex(const QString& name);
    ~SingleInstanceMutex();
    SingleInstanceMutex(const SingleInstanceMutex&) = delete;
    SingleInstanceMutex& operator=(const SingleInstanceMutex&) = delete;

    // False when the mutex could not be created or opened at all.
    bool isValid() const;
    // True when this call created (holds) the mutex.
    bool firstInstance() const { return m_firstInstance; }

    // Folder of the lock files where a lock file backs the mutex.
    static QString lockDirectory();

private:
#ifdef _WIN32
    void* m_handle = nullptr;
#else
    int m_fd = -1;
#endif
    bool m_firstInstance = false;
};

} // namespace tolvin
