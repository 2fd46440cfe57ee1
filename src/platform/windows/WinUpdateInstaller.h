#pragma once

#include "platform/IUpdateInstaller.h"

#include <QString>

#include <string>

namespace tolvin {

// Hands a downloaded installer over: to the launcher "TolvinUpdater.exe" beside the program
// (run from a copy in the temporary folder, told the installer, this process, the program
// folder and the version), or, without a launcher, to the installer itself, elevated and
// silent.
class WinUpdateInstaller final : public IUpdateInstaller
{
public:
    // `programDir` empty: the application's folder.
    explicit WinUpdateInstaller(QString programDir = {});

    bool install(const std::string& installerPath) override;
    int installKind() override;
    void setTargetVersion(const std::string& version) override;
    std::string lastError() override;

private:
    QString m_programDir;
    QString m_targetVersion;
};

} // namespace tolvin
