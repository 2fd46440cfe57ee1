#include "platform/windows/WinUpdateInstaller.h"

#include "platform/windows/ArgumentQuoting.h"
#include "platform/windows/QtWideText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <windows.h>

#include <shellapi.h>
#include <winver.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tolvin {

namespace {

constexpr auto kLauncherName = "TolvinUpdater.exe";
constexpr LONG kErrorInsufficientBuffer = 122;

std::wstring quoted(const QString& text)
{
    return platform::windows::quoteArgument(platform::windows::wideFromQString(text));
}

constexpr int kRenameAttempts = 5;
constexpr unsigned long kRenameRetryMs = 100;

// Gives the download an ".exe" name, which the shell needs to run it: moved, or copied when it
// cannot be moved. A freshly written file may be held for a moment by a virus scanner: the move
// is tried a few times. Empty when nothing works.
QString installerWithExeName(const QString& downloaded)
{
    if (downloaded.endsWith(QStringLiteral(".exe"), Qt::CaseInsensitive))
        return downloaded;
    const QString target = downloaded + QStringLiteral(".exe");
    const std::wstring from =
        platform::windows::wideFromQString(QDir::toNativeSeparators(downloaded));
    const std::wstring to = platform::windows::wideFromQString(QDir::toNativeSeparators(target));
    for (int attempt = 0; attempt < kRenameAttempts; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
            return target;
        QThread::msleep(kRenameRetryMs);
    }
    if (QFile::exists(target))
        QFile::remove(target);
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
                        &startup, &process)) {
        // ERROR_ELEVATION_REQUIRED (740) for a launcher whose manifest asks for administrator
        // rights, ERROR_BAD_EXE_FORMAT for a damaged one: the installer is then run elevated.
        std::fprintf(stderr, "[WinUpdateInstaller] event=launcherNotStarted error=%lu\n",
                     static_cast<unsigned long>(GetLastError()));
        return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

// ShellExecuteW's answer: above 32 when the installer started, otherwise an error code (the
// user declining the elevation prompt gives SE_ERR_ACCESSDENIED).
INT_PTR startInstallerElevated(const QString& installer)
{
    const std::wstring file =
        platform::windows::wideFromQString(QDir::toNativeSeparators(installer));
    const HINSTANCE result =
        ShellExecuteW(nullptr, L"runas", file.c_str(), L"/S", nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result);
}

constexpr INT_PTR kShellAccessDenied = 5; // SE_ERR_ACCESSDENIED

} // namespace

WinUpdateInstaller::WinUpdateInstaller(QString programDir) : m_programDir(std::move(programDir)) {}

bool WinUpdateInstaller::install(const std::string& installerPath)
{
    m_lastError.clear();
    const QString installer = installerWithExeName(QString::fromStdString(installerPath));
    if (installer.isEmpty()) {
        m_lastError = "Файл установщика не удалось подготовить к запуску.";
        return false;
    }

    const QString programDir =
        m_programDir.isEmpty() ? QCoreApplication::applicationDirPath() : m_programDir;
    const QString launcher = programDir + QLatin1Char('/') + QLatin1String(kLauncherName);
    if (QFile::exists(launcher)) {
        // The launcher runs from a copy beside the installer (it replaces the program folder it
        // came from), in the folder the updater keeps for itself rather than the shared temporary
        // folder, where another program could swap the copy between the copy and the start.
        const QString copy = QFileInfo(installer).absolutePath() + QLatin1Char('/') +
                             QLatin1String(kLauncherName);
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
    const INT_PTR result = startInstallerElevated(installer);
    if (result > 32)
        return true;
    m_lastError = result == kShellAccessDenied
                      ? "Установка отменена: разрешение администратора не получено."
                      : "Windows не смогла запустить установщик (код " + std::to_string(result) +
                            ").";
    return false;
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
    return m_lastError;
}

int WinUpdateInstaller::installerBuild(const std::string& installerPath)
{
    const std::wstring file = platform::windows::wideFromQString(
        QDir::toNativeSeparators(QString::fromStdString(installerPath)));
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0)
        return -1;
    std::vector<unsigned char> block(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, block.data()))
        return -1;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), L"\\", &value, &length) || !value ||
        length < sizeof(VS_FIXEDFILEINFO))
        return -1;
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(value);
    if (info->dwSignature != VS_FFI_SIGNATURE)
        return -1;
    return static_cast<int>(info->dwFileVersionLS & 0xFFFF);
}

} // namespace tolvin
