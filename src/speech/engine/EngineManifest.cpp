/*
 * Turns the text of an engine manifest into a checked structure, decides whether that engine fits
 * the host, and works out the address a manifest is fetched from. parseManifest reads the fields
 * in a fixed order, stops at the first problem and ends in validateManifest, which alone fills in
 * the returned manifest. checkCompatibility is a separate step on that result, and
 * describeIncompatibility words its answer for display. The platform and arch names used in
 * addresses are the same strings the parser accepts, so the two have to change together.
 */
#include "speech/engine/EngineManifest.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

#ifndef TOLVIN_SPEECH_PACKAGE_CHANNEL_URL
// A build may define its own base. Give it without a trailing slash, since defaultManifestUrl
// appends "/speech-engine" directly.
#define TOLVIN_SPEECH_PACKAGE_CHANNEL_URL "https://packages.tolvin.app"
#endif

namespace tolvin::speech {

namespace {

using json = nlohmann::json;

ManifestParseResult failure(ManifestErrorCode code, std::string message)
{
    ManifestParseResult result;
    result.code = code;
    result.message = std::move(message);
    return result;
}

// A default-built result carries the code Ok, which is what callers test; its manifest stays
// unset.
ManifestParseResult ok()
{
    return {};
}

// A number with a fraction or exponent, such as 1.0, is not an integer here even when its value is
// whole.
bool isInteger(const json& value)
{
    return value.is_number_integer() || value.is_number_unsigned();
}

// Shared by the 32-bit and 64-bit readers. out is written only on success, so a failed read leaves
// the caller's value as it was.
template <typename T> ManifestParseResult readInteger(const json& object, const char* key, T& out)
{
    const auto it = object.find(key);
    if (it == object.end())
        return failure(ManifestErrorCode::MissingField,
                       std::string("Missing required field: ") + key);
    if (!isInteger(*it))
        return failure(ManifestErrorCode::WrongType,
                       std::string("Field '") + key + "' must be an integer");
    // A value the field cannot hold is refused rather than wrapped: a wrapped schema version
    // or engine ABI could read as a compatible one, a wrapped size as a huge one.
    const bool negative = !it->is_number_unsigned() && it->get<std::int64_t>() < 0;
    // The sign is tested first because reading -1 as unsigned would give a huge number. For a
    // 32-bit field 4294967297 is refused here; a plain cast would have made it 1. For a 64-bit
    // field only the sign test can fail.
    if (negative || it->get<std::uint64_t>() > std::numeric_limits<T>::max())
        return failure(ManifestErrorCode::InvalidValue,
                       std::string("Field '") + key + "' is out of range");
    out = static_cast<T>(it->get<std::uint64_t>());
    return ok();
}

// The build_profile values validateManifest accepts; a known one must still equal the host's
// profile in checkCompatibility.
const char* const kProfiles[] = {"desktop-local", "mobile-local", "api-full"};

} // namespace

// Tells a missing key from one of the wrong type, JSON null included. An empty string passes here
// and is left to validateManifest.
ManifestParseResult readRequiredString(const json& object, const char* key, std::string& out)
{
    const auto it = object.find(key);
    if (it == object.end())
        return failure(ManifestErrorCode::MissingField,
                       std::string("Missing required field: ") + key);
    if (!it->is_string())
        return failure(ManifestErrorCode::WrongType,
                       std::string("Field '") + key + "' must be a string");
    out = it->get<std::string>();
    return ok();
}

ManifestParseResult readRequiredUInt32(const json& object, const char* key, std::uint32_t& out)
{
    return readInteger(object, key, out);
}

ManifestParseResult readRequiredUInt64(const json& object, const char* key, std::uint64_t& out)
{
    return readInteger(object, key, out);
}

// Returns the first failure, and out may then be partly filled. Only presence and type are settled
// here; the size, hash form and empty strings are judged in validateManifest.
ManifestParseResult parseManifestArtifact(const json& root, ManifestArtifact& out)
{
    const auto it = root.find("artifact");
    if (it == root.end())
        return failure(ManifestErrorCode::MissingField, "Missing required field: artifact");
    if (!it->is_object())
        return failure(ManifestErrorCode::WrongType, "Field 'artifact' must be an object");
    if (auto r = readRequiredString(*it, "url", out.url); r.code != ManifestErrorCode::Ok)
        return r;
    if (auto r = readRequiredUInt64(*it, "size", out.size); r.code != ManifestErrorCode::Ok)
        return r;
    if (auto r = readRequiredString(*it, "sha256", out.sha256); r.code != ManifestErrorCode::Ok)
        return r;
    if (auto r = readRequiredString(*it, "signature", out.signature);
        r.code != ManifestErrorCode::Ok)
        return r;
    return ok();
}

// Reads the profile into out and stops at the first fault, so after a failure out must not be
// used.
ManifestParseResult parseModelProfile(const json& root, ManifestModelProfile& out)
{
    const auto it = root.find("model_profile");
    if (it == root.end())
        return failure(ManifestErrorCode::MissingField, "Missing required field: model_profile");
    if (!it->is_object())
        return failure(ManifestErrorCode::WrongType, "Field 'model_profile' must be an object");
    if (auto r = readRequiredString(*it, "name", out.name); r.code != ManifestErrorCode::Ok)
        return r;
    std::string precision;
    if (auto r = readRequiredString(*it, "precision", precision); r.code != ManifestErrorCode::Ok)
        return r;
    // The match is exact and case-sensitive: "int8" is accepted, "INT8" is an invalid value.
    if (precision == "float32")
        out.precision = ModelPrecision::Float32;
    else if (precision == "float16")
        out.precision = ModelPrecision::Float16;
    else if (precision == "int8")
        out.precision = ModelPrecision::Int8;
    else
        return failure(ManifestErrorCode::InvalidValue,
                       "Invalid model_profile.precision value: " + precision);
    const auto files = it->find("files");
    if (files == it->end())
        return failure(ManifestErrorCode::MissingField,
                       "Missing required field: model_profile.files");
    if (!files->is_array())
        return failure(ManifestErrorCode::WrongType,
                       "Field 'model_profile.files' must be an array");
    // Cleared so that a reused structure does not keep entries of an earlier manifest. The paths
    // themselves are checked later by validateManifest.
    out.files.clear();
    for (const auto& entry : *files) {
        if (!entry.is_string())
            return failure(ManifestErrorCode::WrongType,
                           "All entries in model_profile.files must be strings");
        out.files.push_back(entry.get<std::string>());
    }
    return ok();
}

// Reports malformed text as ParseError instead of letting the JSON library's exception out. The
// fields go into a local structure, so a failure at any point returns a code and message without a
// half-read manifest.
ManifestParseResult parseManifest(const std::string& jsonText)
{
    json root;
    try {
        root = json::parse(jsonText);
    } catch (const json::exception& e) {
        return failure(ManifestErrorCode::ParseError, e.what());
    }
    if (!root.is_object())
        return failure(ManifestErrorCode::ParseError, "Root element must be a JSON object");

    SpeechEngineManifest m;
    if (auto r = readRequiredUInt32(root, "schema_version", m.schemaVersion);
        r.code != ManifestErrorCode::Ok)
        return r;
    // Settled before any other field is read, because another schema may name its fields
    // differently: a manifest with version 2 is reported as unsupported, not as lacking some
    // field.
    if (m.schemaVersion != 1)
        return failure(ManifestErrorCode::UnsupportedSchema,
                       "Unsupported schema_version: " + std::to_string(m.schemaVersion) +
                           " (supported: 1)");
    if (auto r = readRequiredString(root, "component", m.component);
        r.code != ManifestErrorCode::Ok)
        return r;
    if (auto r = readRequiredString(root, "version", m.version); r.code != ManifestErrorCode::Ok)
        return r;
    if (auto r = readRequiredUInt32(root, "engine_abi", m.engineAbi);
        r.code != ManifestErrorCode::Ok)
        return r;
    if (auto r = readRequiredUInt32(root, "min_app_build", m.minAppBuild);
        r.code != ManifestErrorCode::Ok)
        return r;
    // One variable serves platform and arch in turn, as both are turned into enum values at once.
    std::string text;
    if (auto r = readRequiredString(root, "platform", text); r.code != ManifestErrorCode::Ok)
        return r;
    if (text == "macos")
        m.platform = EnginePlatform::macos;
    else if (text == "windows")
        m.platform = EnginePlatform::windows;
    else if (text == "linux")
        m.platform = EnginePlatform::linux;
    else
        return failure(ManifestErrorCode::InvalidValue, "Invalid platform value: " + text);
    if (auto r = readRequiredString(root, "arch", text); r.code != ManifestErrorCode::Ok)
        return r;
    if (text == "arm64")
        m.arch = EngineArch::arm64;
    else if (text == "x86_64")
        m.arch = EngineArch::x86_64;
    else
        return failure(ManifestErrorCode::InvalidValue, "Invalid arch value: " + text);
    // An absent profile is allowed and stays unset, which checkCompatibility takes as fitting any
    // host profile. A present one must be a string, so null is refused.
    if (const auto it = root.find("build_profile"); it != root.end()) {
        if (!it->is_string())
            return failure(ManifestErrorCode::WrongType, "Field 'build_profile' must be a string");
        m.buildProfile = it->get<std::string>();
    }
    if (auto r = parseManifestArtifact(root, m.artifact); r.code != ManifestErrorCode::Ok)
        return r;
    if (auto r = parseModelProfile(root, m.modelProfile); r.code != ManifestErrorCode::Ok)
        return r;
    // Optional like build_profile, but with no check on its content.
    if (const auto it = root.find("release_notes"); it != root.end()) {
        if (!it->is_string())
            return failure(ManifestErrorCode::WrongType, "Field 'release_notes' must be a string");
        m.releaseNotes = it->get<std::string>();
    }
    return validateManifest(m);
}

// The version becomes a folder name under "versions", so separators, spaces and non-ASCII letters
// are refused: "1.2.0-beta_3" passes, "1/2" does not.
bool isSafeVersionName(std::string_view version)
{
    if (version.empty() || version == "." || version == "..")
        return false;
    for (const char c : version) {
        const bool allowed = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                             (c >= 'a' && c <= 'z') || c == '.' || c == '_' || c == '-';
        if (!allowed)
            return false;
    }
    // Windows drops a trailing dot from a folder name (so "1.0." would be "1.0") and opens a
    // device for a reserved name, with or without an extension ("CON", "nul.1", "COM1").
    if (version.back() == '.')
        return false;
    // Only the part before the first dot decides, in upper case, as Windows ignores case and
    // extension here: "nul.1" gives NUL and is refused, "console" gives CONSOLE and passes.
    std::string stem(version.substr(0, version.find('.')));
    for (char& c : stem)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static const char* const kReserved[] = {"CON", "PRN", "AUX", "NUL"};
    for (const char* name : kReserved)
        if (stem == name)
            return false;
    // Exactly one digit after COM or LPT is reserved, so "com1.5" is refused while "COM10" has
    // five characters and passes.
    if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
        stem[3] >= '0' && stem[3] <= '9')
        return false;
    return true;
}

// Accepts a relative path with either kind of slash, whatever the host, so a manifest gets the
// same answer on each platform.
bool isSafeRelativeEntry(std::string_view entry)
{
    if (entry.empty() || entry.front() == '/' || entry.front() == '\\')
        return false;
    if (entry.find(':') != std::string_view::npos || entry.find('\0') != std::string_view::npos)
        return false; // drive letters and alternate data streams
    std::size_t start = 0;
    // The bound includes the size itself: after a trailing slash start equals it, and the last
    // part is simply empty. Whole parts are compared, so "models/../x" is refused while "a..b/x"
    // passes.
    while (start <= entry.size()) {
        const std::size_t end = entry.find_first_of("/\\", start);
        const std::string_view part = entry.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part == "..")
            return false;
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return true;
}

// Checks values, where the parser checked presence and type, so it also serves a manifest that was
// filled in some other way. It judges form only: the hash and signature are not compared with any
// data here. The order of the tests decides which message is given when several values are wrong.
ManifestParseResult validateManifest(const SpeechEngineManifest& m)
{
    const auto invalid = [](const char* message) {
        return failure(ManifestErrorCode::InvalidValue, message);
    };
    if (m.schemaVersion < 1)
        return invalid("schema_version must be >= 1");
    if (m.component.empty())
        return invalid("component must not be empty");
    if (m.version.empty())
        return invalid("version must not be empty");
    if (!isSafeVersionName(m.version))
        return invalid("version must consist of [0-9A-Za-z._-] and not be \".\" or \"..\"");
    if (m.engineAbi < 1)
        return invalid("engine_abi must be >= 1");
    if (m.minAppBuild < 1)
        return invalid("min_app_build must be >= 1");
    // An unset profile is valid; a set one has to be in the list even if no host uses it.
    if (m.buildProfile) {
        bool known = false;
        for (const char* p : kProfiles)
            known = known || *m.buildProfile == p;
        if (!known)
            return failure(ManifestErrorCode::InvalidValue,
                           "Invalid build_profile value: " + *m.buildProfile);
    }
    if (m.artifact.url.empty())
        return invalid("artifact.url must not be empty");
    if (m.artifact.size == 0)
        return invalid("artifact.size must be > 0");
    // SHA-256 is 32 bytes, hence 64 hex digits. Both letter cases pass and the text is kept as
    // written, so a later comparison has to ignore case.
    bool hex = m.artifact.sha256.size() == 64;
    for (const char c : m.artifact.sha256)
        hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
    if (!hex)
        return invalid("artifact.sha256 must be a 64-character hex string");
    if (m.artifact.signature.empty())
        return invalid("artifact.signature must not be empty");
    if (m.modelProfile.name.empty())
        return invalid("model_profile.name must not be empty");
    if (m.modelProfile.files.empty())
        return invalid("model_profile.files must contain at least one entry");
    // One bad entry refuses the whole manifest, and the message names it.
    for (const auto& entry : m.modelProfile.files) {
        if (!isSafeRelativeEntry(entry))
            return failure(ManifestErrorCode::InvalidValue,
                           "model_profile.files entry is not a relative path inside the "
                           "package: " +
                               entry);
    }
    // The code keeps its default, which means success.
    ManifestParseResult result;
    result.manifest = m;
    return result;
}

// Gives fixed values for the host; only the engine ABI can be changed from outside, through an
// environment variable. A value that does not parse or fit leaves the ABI at 1.
HostEngineInfo hostEngineInfo()
{
    HostEngineInfo host;
    host.platform = EnginePlatform::windows;
    host.arch = EngineArch::x86_64;
    host.appBuild = 0;
    host.buildProfile = "desktop-local";
    host.engineAbi = 1;
    if (const char* value = std::getenv("TOLVIN_SPEECH_ENGINE_ABI")) {
        // strtoull sets errno on overflow but does not reset it on success, so an older error
        // would otherwise be taken for this call's.
        errno = 0;
        char* end = nullptr;
        const unsigned long long n = std::strtoull(value, &end, 10);
        // strtoull also takes a sign; a leading '-' is no unsigned number here.
        const char* first = value;
        // Skips the same white space strtoull skips, to reach the character where the sign would
        // stand. The range test alone would not do: strtoull negates modulo 2^64, so
        // "-18446744073709551615" comes out as 1.
        while (*first == ' ' || *first == '\t' || *first == '\n' || *first == '\r' ||
               *first == '\f' || *first == '\v')
            ++first;
        // end equals value when no digits were found. Text after the digits is ignored, so "2x"
        // counts as 2.
        if (end != value && errno == 0 && *first != '-' &&
            n <= std::numeric_limits<std::uint32_t>::max())
            host.engineAbi = static_cast<std::uint32_t>(n);
    }
    return host;
}

// The spelling for messages shown to people; hostPlatformName gives the lower-case form for
// addresses.
std::string platformDisplayName(EnginePlatform platform)
{
    switch (platform) {
    case EnginePlatform::windows: return "Windows";
    case EnginePlatform::linux: return "Linux";
    default: return "macOS";
    }
}

// These strings must equal the platform values parseManifest accepts, and they are part of the
// manifest file names on the server.
std::string hostPlatformName(EnginePlatform platform)
{
    switch (platform) {
    case EnginePlatform::windows: return "windows";
    case EnginePlatform::linux: return "linux";
    default: return "macos";
    }
}

// Spelled as in the manifest's arch field; it also ends the manifest file name.
std::string archName(EngineArch arch)
{
    return arch == EngineArch::x86_64 ? "x86_64" : "arm64";
}

// The first mismatch decides the reason, so a manifest wrong in both platform and ABI is reported
// for its platform.
CompatibilityResult checkCompatibility(const SpeechEngineManifest& m, const HostEngineInfo& host)
{
    const auto mismatch = [](IncompatibilityReason reason, std::string message) {
        return CompatibilityResult{false, reason, std::move(message)};
    };
    if (m.platform != host.platform)
        return mismatch(IncompatibilityReason::Platform,
                        "Manifest platform '" + hostPlatformName(m.platform) +
                            "' does not match host '" + hostPlatformName(host.platform) + "'");
    if (m.arch != host.arch)
        return mismatch(IncompatibilityReason::Arch, "Manifest arch '" + archName(m.arch) +
                                                         "' does not match host '" +
                                                         archName(host.arch) + "'");
    if (m.buildProfile && *m.buildProfile != host.buildProfile)
        return mismatch(IncompatibilityReason::BuildProfile,
                        "Manifest build_profile '" + *m.buildProfile + "' does not match host '" +
                            host.buildProfile + "'");
    // The ABI has to be equal, not merely newer or older: a host with ABI 1 refuses an engine with
    // ABI 2, and the reverse.
    if (m.engineAbi != host.engineAbi)
        return mismatch(IncompatibilityReason::EngineAbi,
                        "Manifest engine ABI " + std::to_string(m.engineAbi) +
                            " does not match host supported ABI " + std::to_string(host.engineAbi));
    // A lower bound only: with a minimum of 120, build 120 and later ones pass and 119 is refused.
    if (m.minAppBuild > host.appBuild)
        return mismatch(IncompatibilityReason::AppBuild,
                        "App build " + std::to_string(host.appBuild) +
                            " is older than required minimum " + std::to_string(m.minAppBuild));
    return {};
}

// Gives the reason in Russian, while result.message holds the English text with the exact values.
// manifest and host are used only for the platform names.
std::string describeIncompatibility(const CompatibilityResult& result,
                                    const SpeechEngineManifest& manifest,
                                    const HostEngineInfo& host)
{
    switch (result.reason) {
    case IncompatibilityReason::Platform:
        return "манифест для " + platformDisplayName(manifest.platform) + ", приложение — " +
               platformDisplayName(host.platform);
    case IncompatibilityReason::Arch:
        return "манифест предназначен для другой архитектуры процессора";
    case IncompatibilityReason::BuildProfile:
        return "профиль сборки манифеста не совпадает с приложением";
    case IncompatibilityReason::EngineAbi: return "несовместимая версия ABI движка";
    case IncompatibilityReason::AppBuild: return "требуется более новая версия приложения";
    // A reason without wording of its own falls back to the English message.
    default: return result.message;
    }
}

// Windows on x86_64 gives "windows-x86_64.json".
std::string manifestFileName(EnginePlatform platform, EngineArch arch)
{
    return hostPlatformName(platform) + "-" + archName(arch) + ".json";
}

std::string buildManifestUrl(std::string_view base, EnginePlatform platform, EngineArch arch)
{
    std::string url(base);
    // Drops one trailing slash so that the join does not double it: "base" and "base/" give the
    // same address.
    if (!url.empty() && url.back() == '/')
        url.pop_back();
    return url + "/manifests/" + manifestFileName(platform, arch);
}

// Accepts several forms of a configured address and turns the known ones into the manifest for
// this platform and arch. The forms are tried in order and the first match wins; a query or
// fragment is set aside first and put back at the end.
std::string resolveManifestUrl(std::string_view configured, EnginePlatform platform,
                               EngineArch arch)
{
    const std::string file = manifestFileName(platform, arch);
    const std::size_t cut = configured.find_first_of("?#");
    const std::string path(configured.substr(0, cut));
    // The test is needed because substr with npos as its start would throw when there is no query
    // or fragment.
    const std::string suffix(cut == std::string_view::npos ? std::string_view()
                                                           : configured.substr(cut));
    const auto endsWith = [&path](std::string_view tail) {
        return path.size() >= tail.size() &&
               path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
    };
    // "x/manifests?k=1" becomes "x/manifests/linux-arm64.json?k=1" for Linux on arm64.
    if (endsWith("/manifests"))
        return path + "/" + file + suffix;
    if (endsWith("/manifests/"))
        return path + file + suffix;
    if (endsWith("/manifest.json"))
        return path.substr(0, path.size() - 13) + "manifests/" + file + suffix;
    const std::size_t slash = path.rfind('/');
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    // An address that already names a manifest for any platform and arch is moved to the requested
    // pair in the same folder: "x/macos-arm64.json" becomes "x/windows-x86_64.json" for Windows on
    // x86_64.
    for (const auto p : {EnginePlatform::macos, EnginePlatform::windows, EnginePlatform::linux}) {
        for (const auto a : {EngineArch::arm64, EngineArch::x86_64}) {
            if (last == manifestFileName(p, a))
                return path.substr(0, path.size() - last.size()) + file + suffix;
        }
    }
    if (endsWith("/speech-engine") || endsWith("/speech-engine/"))
        return buildManifestUrl(path, platform, arch) + suffix;
    // Any other form is taken as a complete address and returned unchanged, query included.
    return std::string(configured);
}

// Uses the same fixed platform and arch as hostEngineInfo, so the two have to be changed together;
// otherwise the default manifest would fail the compatibility check.
std::string defaultManifestUrl()
{
    return buildManifestUrl(std::string(TOLVIN_SPEECH_PACKAGE_CHANNEL_URL) + "/speech-engine",
                            EnginePlatform::windows, EngineArch::x86_64);
}

} // namespace tolvin::speech
