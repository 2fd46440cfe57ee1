#pragma once

#include <string>

namespace tolvin {

// The last step of a self-update: starts the accepted installer (or the launcher that runs it)
// so that this process can end. Paths and texts are UTF-8.
class IUpdateInstaller
{
public:
    virtual ~IUpdateInstaller() = default;
    // True when the launcher or the installer was started.
    virtual bool install(const std::string& installerPath) = 0;
    // 0: an ordinary installation the updater may replace; 1: a packaged one it must not.
    virtual int installKind() = 0;
    virtual void setTargetVersion(const std::string& version) = 0;
    // Detail for the failure message; may be empty.
    virtual std::string lastError() = 0;
};

} // namespace tolvin
