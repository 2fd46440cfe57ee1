#pragma once

// The speech-engine package manifest: its parser and validation, the description of the host
// and the compatibility check, and the manifest address for the host. Pure functions over
// values; only hostEngineInfo reads the environment (TOLVIN_SPEECH_ENGINE_ABI).

#include "speech/engine/SpeechRecords.h" // ModelPrecision, shared with the model profiles

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// GNU modes predefine `linux` as 1, which would swallow the enumerator of that name.
#ifdef linux
#undef linux
#endif

namespace tolvin::speech {

enum class EnginePlatform : std::uint8_t { macos = 0, windows = 1, linux = 2 };
enum class EngineArch : std::uint8_t { arm64 = 0, x86_64 = 1 };

struct ManifestArtifact
{
    std::string url;
    std::uint64_t size = 0;
    std::string sha256;
    std::string signature;
};

struct ManifestModelProfile
{
    std::string name;
    ModelPrecision precision = ModelPrecision::Float32;
    std::vector<std::string> files;
};

struct SpeechEngineManifest
{
    std::uint32_t schemaVersion = 0;
    std::string component;
    std::string version;
    std::uint32_t engineAbi = 0;
    std::uint32_t minAppBuild = 0;
    EnginePlatform platform = EnginePlatform::macos;
    EngineArch arch = EngineArch::arm64;
    std::optional<std::string> buildProfile;
    ManifestArtifact artifact;
    ManifestModelProfile modelProfile;
    std::optional<std::string> releaseNotes;
};

enum class ManifestErrorCode : std::uint8_t {
    Ok = 0,
    ParseError = 1,
    MissingField = 2,
    WrongType = 3,
    InvalidValue = 4,
    UnsupportedSchema = 5,
};

struct ManifestParseResult
{
    std::optional<SpeechEngineManifest> manifest;
    ManifestErrorCode code = ManifestErrorCode::Ok;
    std::string message;
    bool valid() const { return code == ManifestErrorCode::Ok && manifest.has_value(); }
};

struct HostEngineInfo
{
    EnginePlatform platform = EnginePlatform::windows;
    EngineArch arch = EngineArch::x86_64;
    std::uint32_t appBuild = 0;
    std::uint32_t engineAbi = 1;
    std::string buildProfile;
};

enum class IncompatibilityReason : std::uint8_t {
    None = 0,
    Platform = 1,
    Arch = 2,
    BuildProfile = 3,
    EngineAbi = 4,
    AppBuild = 5,
};

struct CompatibilityResult
{
    bool compatible = true;
    IncompatibilityReason reason = IncompatibilityReason::None;
    std::string message;
};

ManifestParseResult parseManifest(const std::string& jsonText);
ManifestParseResult validateManifest(const SpeechEngineManifest& manifest);

// A version names a folder of the engine root: only [0-9A-Za-z._-], never "." or "..".
bool isSafeVersionName(std::string_view version);
// A model file entry stays inside the package's "models" folder: relative, no ".." part, no
// drive or root, no empty name.
bool isSafeRelativeEntry(std::string_view entry);

HostEngineInfo hostEngineInfo();
CompatibilityResult checkCompatibility(const SpeechEngineManifest& manifest,
                                       const HostEngineInfo& host);
std::string describeIncompatibility(const CompatibilityResult& result,
                                    const SpeechEngineManifest& manifest,
                                    const HostEngineInfo& host);

std::string platformDisplayName(EnginePlatform platform);
std::string hostPlatformName(EnginePlatform platform);
std::string archName(EngineArch arch);
std::string manifestFileName(EnginePlatform platform, EngineArch arch);
std::string buildManifestUrl(std::string_view base, EnginePlatform platform, EngineArch arch);
std::string resolveManifestUrl(std::string_view configured, EnginePlatform platform,
                               EngineArch arch);
// The package channel's base address (a deployment setting) + "/speech-engine", resolved for
// windows/x86_64.
std::string defaultManifestUrl();

} // namespace tolvin::speech
