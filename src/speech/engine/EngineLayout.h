#pragma once

// The engine root: where installed speech-engine packages live, one folder per version under
// "versions", the "current" link to the active one (a directory junction on Windows, a
// directory symbolic link elsewhere) and "current.version" naming it. Synchronous file-system
// work that reports failure as a value and never throws.

#include "speech/engine/EngineLinks.h"

#include <QString>

#include <filesystem>
#include <optional>
#include <string>

namespace tolvin::speech {

std::filesystem::path defaultSpeechEngineRoot();
// The longest existing leading part of `path` in its short (8.3) form on Windows, joined with
// the part that does not exist yet.
std::filesystem::path canonicalEnginePath(const std::filesystem::path& path);
QString toQStringPath(const std::filesystem::path& path);
// Manifest text (a version, a file name) as a path: UTF-8 everywhere.
std::filesystem::path pathFromUtf8(const std::string& text);

std::filesystem::path currentEnginePath(const std::filesystem::path& root);
std::filesystem::path currentModelsPath(const std::filesystem::path& root);


class SpeechEngineLayout
{
public:
    explicit SpeechEngineLayout(std::filesystem::path root);

    const std::filesystem::path& root() const { return m_root; }
    std::filesystem::path currentPath() const;
    std::filesystem::path downloadsPath() const;
    std::filesystem::path versionsPath() const;
    std::filesystem::path versionPath(const std::string& version) const;
    std::filesystem::path stagingPath(const std::string& version) const;
    std::filesystem::path backupPath(const std::string& version) const;

    bool ensureDirectories() const;
    std::optional<std::filesystem::path> prepareStaging(const std::string& version) const;
    bool removeStaging(const std::string& version) const;
    bool promote(const std::string& version) const;
    // Points "current" at the version's folder and writes "current.version". On any failure
    // the link that was active before is put back, so an engine that was active stays active.
    bool activateVersion(const std::string& version) const;
    std::optional<std::string> readCurrentVersion() const;

private:
    bool pointCurrentAt(const std::filesystem::path& target) const;

    std::filesystem::path m_root;
};

} // namespace tolvin::speech

namespace tolvin::app {
// TOLVIN_SPEECH_ENGINE_DIR (1..1039 characters), else the configured folder, else the default;
// passed through canonicalEnginePath.
std::filesystem::path
resolveSpeechEngineRoot(const std::optional<std::filesystem::path>& configured = {});
} // namespace tolvin::app
