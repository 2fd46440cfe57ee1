#include "platform/windows/WinUpdateInstaller.h"

#include "platform/windows/ArgumentQuoting.h"
#include "platform/windows/QtWideText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <windows.h>

#include <shellapi.h>

#include <string>

namespace tolvin {

namespace {

constexpr auto kLauncherName = "TolvinUpdater.exe";
constexpr LONG kErrorInsufficientBuffer = 122;

std::wstring quoted(const QString& text)
{
    return platform::windows::quoteArgument(platform::windows::wideFromQString(text));
}

// Gives the download an ".exe" name, which the shell needs to run it: moved, or copied when it
// cannot be moved. Empty when neither works.
QString installerWithExeName(const QString& downloaded)
{
    if (downloaded.endsWith(QStringLiteral(".exe"), Qt::CaseInsensitive))
        return downloaded;
    const QString target = downloaded + QStringLiteral(".exe");
    if (QFile::exists(target))
        QFile::remove(target);
    if (QFile::rename(downloaded, target))
        return target;
    if (!QFile::copy(downloaded, target))
        return {};
    QFile::remove(downloaded);
    return target;
}

bool startLauncher(const QString& launcherCopy, const QString& installer, const QString& programDir,
                   const QString& version)
{
    std::wstring commandLine = quoted(launcherCopy);
    commandLine += L" --setup " + quoted(QDir::toNativeSeparators(installer));
    commandLine += L" --pid " + std::to_wstring(GetCurrentProcessId());
    commandLine += L" --install-dir " + quoted(QDir::toNativeSeparators(programDir));
    commandLine += L" --version " + quoted(version);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

bool startInstallerElevated(const QString& installer)
{
    const std::wstring file =
        platform::windows::wideFromQString(QDir::toNativeSeparators(installer));
    const HINSTANCE result =
        ShellExecuteW(nullptr, L"runas", file.c_str(), L"/S", nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result) > 32;
}

} // namespace

WinUpdateInstaller::WinUpdateInstaller(QString programDir) : m_programDir(std::move(programDir)) {}

bool WinUpdateInstaller::install(const std::string& installerPath)
{
    const QString installer = installerWithExeName(QString::fromStdString(installerPath));
    if (installer.isEmpty())
        return false;

    const QString programDir =
        m_programDir.isEmpty() ? QCoreApplication::applicationDirPath() : m_programDir;
    const QString launcher = programDir + QLatin1Char('/') + QLatin1String(kLauncherName);
    if (QFile::exists(launcher)) {
        const QString copy = QDir::tempPath() + QLatin1Char('/') + QLatin1String(kLauncherName);
        QFile::remove(copy);
        if (QFile::copy(launcher, copy)) {
            const QString version = m_targetVersion.isEmpty()
                                        ? QCoreApplication::applicationVersion()
                                        : m_targetVersion;
            if (startLauncher(QDir::toNativeSeparators(copy), installer, programDir, version)) {
                // Gives the launcher a moment to open this process before it ends.
                QThread::msleep(200);
                return true;
            }
            QFile::remove(copy);
        }
    }
    return startInstallerElevated(installer);
}

int WinUpdateInstaller::installKind()
{
    // GetCurrentPackageFullName exists from Windows 8 on; looked up so the program also starts
    // where it does not.
    using PackageNameFunction = LONG(WINAPI*)(UINT*, WCHAR*);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (!kernel)
        return 0;
    const auto packageFullName = reinterpret_cast<PackageNameFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel, "GetCurrentPackageFullName")));
    if (!packageFullName)
        return 0;
    UINT length = 0;
    return packageFullName(&length, nullptr) == kErrorInsufficientBuffer ? 1 : 0;
}

void WinUpdateInstaller::setTargetVersion(const std::string& version)
{
    m_targetVersion = QString::fromStdString(version);
}

std::string WinUpdateInstaller::lastError()
{
    return {};
}

} // namespace tolvin
