#pragma once

#include <QString>

namespace tolvin {

// The last step of a self-update: starts the accepted installer (or the launcher that runs it)
// so that this process can end.
class IUpdateInstaller
{
public:
    virtual ~IUpdateInstaller() = default;
    // True when the launcher or the installer was started.
    virtual bool install(const QString& installerPath) = 0;
    // 0: an ordinary installation the updater may replace; 1: a packaged one it must not.
    virtual int installKind() = 0;
    virtual void setTargetVersion(const QString& version) = 0;
    // Detail for the failure message; may be empty.
    virtual QString lastError() = 0;
};

} // namespace tolvin
