/*
 * Checks how manifest text becomes a typed manifest or a refusal, how a parsed manifest is judged
 * against the host, and how manifest addresses are formed. Most parsing cases start from one valid
 * JSON object, edit it, dump it to text and parse that, so an outcome can be traced to the edit.
 * Compatibility is a separate, later step on the typed struct: a manifest can be well formed and
 * still not suit this host. The host description is read from the environment in part, and its app
 * build has to be filled in by the caller.
 */
#include "speech/engine/EngineManifest.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <vector>

namespace tolvin::speech {
namespace {

using json = nlohmann::json;
using Code = ManifestErrorCode;

// Builds a new object on each call, so a test may edit its copy freely. It must stay valid and
// match the expected host, because the refusal, range and compatibility cases all rely on their
// own edit being the only thing wrong.
json validManifest()
{
    // The JSON library turns a braced list into an object when each element is a pair starting
    // with a string, and into an array otherwise. That is why the list of four file names below
    // becomes an array while the lists around it become objects.
    return {{"schema_version", 1},
            {"component", "speech-engine"},
            {"version", "2.1.0"},
            {"engine_abi", 1},
            {"min_app_build", 1200},
            {"platform", "windows"},
            {"arch", "x86_64"},
            {"build_profile", "desktop-local"},
            {"artifact",
             {{"url", "https://example.test/p/engine-2.1.0.tar.gz"},
              {"size", 1234},
              {"sha256", std::string(64, 'a')},
              {"signature", "c2ln"}}},
            {"model_profile",
             {{"name", "base"},
              {"precision", "int8"},
              {"files", {"encoder.int8.onnx", "decoder.onnx", "joiner.onnx", "tokens.txt"}}}},
            {"release_notes", "notes"}};
}

TEST(EngineManifest, ParsesEveryField)
{
    const auto result = parseManifest(validManifest().dump());
    // Must be fatal: the next line dereferences the optional manifest, which is undefined when it
    // is empty.
    ASSERT_TRUE(result.valid()) << result.message;
    const SpeechEngineManifest& m = *result.manifest;
    EXPECT_EQ(m.schemaVersion, 1U);
    EXPECT_EQ(m.component, "speech-engine");
    EXPECT_EQ(m.version, "2.1.0");
    EXPECT_EQ(m.engineAbi, 1U);
    EXPECT_EQ(m.minAppBuild, 1200U);
    // Platform, arch and precision arrive as strings and are stored as enums; the build profile
    // stays a string.
    EXPECT_EQ(m.platform, EnginePlatform::windows);
    EXPECT_EQ(m.arch, EngineArch::x86_64);
    EXPECT_EQ(m.buildProfile, "desktop-local");
    EXPECT_EQ(m.artifact.url, "https://example.test/p/engine-2.1.0.tar.gz");
    EXPECT_EQ(m.artifact.size, 1234U);
    EXPECT_EQ(m.artifact.signature, "c2ln");
    EXPECT_EQ(m.modelProfile.name, "base");
    EXPECT_EQ(m.modelProfile.precision, ModelPrecision::Int8);
    EXPECT_EQ(m.modelProfile.files.size(), 4U);
    EXPECT_EQ(m.releaseNotes, "notes");
    EXPECT_TRUE(result.message.empty());
}

// One edit that must make the valid manifest fail, with the refusal it should give.
struct Refusal
{
    const char* name;
    // Changes the JSON object in place, before it is dumped to text.
    std::function<void(json&)> edit;
    Code code;
    std::string message; // empty: only the code is checked
};

TEST(EngineManifest, RefusesWithTheCodeAndMessageOfEachRule)
{
    // An absent key gives MissingField, a value of the wrong JSON type WrongType, and a value of
    // the right type that breaks a rule InvalidValue. Type is strict: 1.0 is not an integer even
    // though it equals 1. Messages about absent or mistyped artifact keys use the bare key, as in
    // "url", while those about bad values use the full path, as in "artifact.url".
    const Refusal cases[] = {
        {"schema 2 before missing keys",
         [](json& j) {
             // Replaces the whole object, so every other required key is gone too. The schema must
             // be judged first: a manifest of another schema may lack today's keys, and a
             // missing-key message would hide the real cause.
             j = {{"schema_version", 2}};
         },
         Code::UnsupportedSchema, "Unsupported schema_version: 2 (supported: 1)"},
        {"schema 0", [](json& j) { j["schema_version"] = 0; }, Code::UnsupportedSchema,
         "Unsupported schema_version: 0 (supported: 1)"},
        {"schema as 1.0", [](json& j) { j["schema_version"] = 1.0; }, Code::WrongType,
         "Field 'schema_version' must be an integer"},
        {"no component", [](json& j) { j.erase("component"); }, Code::MissingField,
         "Missing required field: component"},
        {"version not a string", [](json& j) { j["version"] = 3; }, Code::WrongType,
         "Field 'version' must be a string"},
        {"capital platform", [](json& j) { j["platform"] = "Windows"; }, Code::InvalidValue,
         "Invalid platform value: Windows"},
        {"unknown arch", [](json& j) { j["arch"] = "x86"; }, Code::InvalidValue,
         "Invalid arch value: x86"},
        {"profile not a string", [](json& j) { j["build_profile"] = 1; }, Code::WrongType,
         "Field 'build_profile' must be a string"},
        {"unknown profile", [](json& j) { j["build_profile"] = "server"; }, Code::InvalidValue,
         "Invalid build_profile value: server"},
        {"no artifact", [](json& j) { j.erase("artifact"); }, Code::MissingField,
         "Missing required field: artifact"},
        {"artifact array", [](json& j) { j["artifact"] = json::array(); }, Code::WrongType,
         "Field 'artifact' must be an object"},
        {"no url", [](json& j) { j["artifact"].erase("url"); }, Code::MissingField,
         "Missing required field: url"},
        {"size fraction", [](json& j) { j["artifact"]["size"] = 1.5; }, Code::WrongType,
         "Field 'size' must be an integer"},
        {"size 0", [](json& j) { j["artifact"]["size"] = 0; }, Code::InvalidValue,
         "artifact.size must be > 0"},
        {"sha 63", [](json& j) { j["artifact"]["sha256"] = std::string(63, 'a'); },
         Code::InvalidValue, "artifact.sha256 must be a 64-character hex string"},
        {"sha with g", [](json& j) { j["artifact"]["sha256"] = std::string(63, 'a') + "g"; },
         Code::InvalidValue, "artifact.sha256 must be a 64-character hex string"},
        {"empty signature", [](json& j) { j["artifact"]["signature"] = ""; }, Code::InvalidValue,
         "artifact.signature must not be empty"},
        {"empty url", [](json& j) { j["artifact"]["url"] = ""; }, Code::InvalidValue,
         "artifact.url must not be empty"},
        {"no model profile", [](json& j) { j.erase("model_profile"); }, Code::MissingField,
         "Missing required field: model_profile"},
        {"bad precision", [](json& j) { j["model_profile"]["precision"] = "int4"; },
         Code::InvalidValue, "Invalid model_profile.precision value: int4"},
        {"no files", [](json& j) { j["model_profile"].erase("files"); }, Code::MissingField,
         "Missing required field: model_profile.files"},
        {"files object", [](json& j) { j["model_profile"]["files"] = json::object(); },
         Code::WrongType, "Field 'model_profile.files' must be an array"},
        {"files mixed",
         [](json& j) {
             // One string and one number make a mixed array; a single entry of the wrong type
             // refuses the whole list.
             j["model_profile"]["files"] = {"a", 1};
         },
         Code::WrongType, "All entries in model_profile.files must be strings"},
        {"files empty", [](json& j) { j["model_profile"]["files"] = json::array(); },
         Code::InvalidValue, "model_profile.files must contain at least one entry"},
        {"empty name", [](json& j) { j["model_profile"]["name"] = ""; }, Code::InvalidValue,
         "model_profile.name must not be empty"},
        {"notes number", [](json& j) { j["release_notes"] = 5; }, Code::WrongType,
         "Field 'release_notes' must be a string"},
        {"empty component", [](json& j) { j["component"] = ""; }, Code::InvalidValue,
         "component must not be empty"},
        {"abi 0", [](json& j) { j["engine_abi"] = 0; }, Code::InvalidValue,
         "engine_abi must be >= 1"},
        {"min build 0", [](json& j) { j["min_app_build"] = 0; }, Code::InvalidValue,
         "min_app_build must be >= 1"},
        // The version becomes a folder name and the files paths inside the engine folder.
        {"version climbs", [](json& j) { j["version"] = "../../evil"; }, Code::InvalidValue, ""},
        {"version dot dot", [](json& j) { j["version"] = ".."; }, Code::InvalidValue, ""},
        {"version dot", [](json& j) { j["version"] = "."; }, Code::InvalidValue, ""},
        {"version slash", [](json& j) { j["version"] = "1/2"; }, Code::InvalidValue, ""},
        {"version backslash", [](json& j) { j["version"] = "1\\2"; }, Code::InvalidValue, ""},
        {"version absolute", [](json& j) { j["version"] = "/tmp/x"; }, Code::InvalidValue, ""},
        {"version drive", [](json& j) { j["version"] = "C:x"; }, Code::InvalidValue, ""},
        {"version space", [](json& j) { j["version"] = "1 0"; }, Code::InvalidValue, ""},
        // Windows drops a trailing dot and opens devices for reserved names.
        {"version trailing dot", [](json& j) { j["version"] = "1.0."; }, Code::InvalidValue, ""},
        {"version CON", [](json& j) { j["version"] = "CON"; }, Code::InvalidValue, ""},
        {"version nul.1", [](json& j) { j["version"] = "nul.1"; }, Code::InvalidValue, ""},
        {"version Com1", [](json& j) { j["version"] = "Com1"; }, Code::InvalidValue, ""},
        {"version LPT9.0", [](json& j) { j["version"] = "LPT9.0"; }, Code::InvalidValue, ""},
        {"version aux", [](json& j) { j["version"] = "aux"; }, Code::InvalidValue, ""},
        {"file absolute", [](json& j) { j["model_profile"]["files"] = {"/etc/passwd"}; },
         Code::InvalidValue,
         "model_profile.files entry is not a relative path inside the "
         "package: /etc/passwd"},
        {"file climbs", [](json& j) { j["model_profile"]["files"] = {"a/../../b"}; },
         Code::InvalidValue, ""},
        {"file backslash climbs", [](json& j) { j["model_profile"]["files"] = {"..\\b"}; },
         Code::InvalidValue, ""},
        {"file drive", [](json& j) { j["model_profile"]["files"] = {"C:\\b"}; }, Code::InvalidValue,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh manifest for each case, so edits do not add up.
        json j = validManifest();
        c.edit(j);
        // Goes through text and not the JSON object, as parseManifest takes the text form.
        const auto result = parseManifest(j.dump());
        EXPECT_FALSE(result.valid());
        // A refusal must not hand out a partly filled manifest beside its error code.
        EXPECT_FALSE(result.manifest.has_value());
        EXPECT_EQ(result.code, c.code);
        if (!c.message.empty()) {
            EXPECT_EQ(result.message, c.message);
        } else {
            // Cases without a fixed wording must still explain themselves.
            EXPECT_FALSE(result.message.empty());
        }
    }
}

TEST(EngineManifest, AcceptsWhatTheRulesAllow)
{
    // Values just inside the rules, mirroring the refusals above. Only the part before the first
    // dot counts as a reserved name: "nul.1" is refused but "1.nul" passes. The whole of that part
    // has to match, so "CONSOLE.1" and "COM10" pass too. The two large integers are the highest
    // values of 32 and 64 bits.
    const std::function<void(json&)> edits[] = {
        [](json& j) { j["artifact"]["sha256"] = std::string(64, 'F'); },
        [](json& j) { j.erase("build_profile"); },
        [](json& j) { j.erase("release_notes"); },
        [](json& j) {
            // Keys the parser does not know are ignored, so a manifest may carry extra data
            // without a new schema version.
            j["unknown_key"] = {1, 2};
        },
        [](json& j) { j["version"] = "1.0.0-beta_2"; },
        [](json& j) { j["version"] = "CONSOLE.1"; },
        [](json& j) { j["version"] = "COM10"; },
        [](json& j) { j["version"] = "1.nul"; },
        [](json& j) {
            // Subfolders are allowed as long as the path stays inside the package, and the same
            // file may be listed twice.
            j["model_profile"]["files"] = {"sub/dir/file.onnx", "a", "a"};
        },
        [](json& j) { j["engine_abi"] = 4294967295U; },
        [](json& j) { j["artifact"]["size"] = 18446744073709551615ULL; },
    };
    for (const auto& edit : edits) {
        json j = validManifest();
        edit(j);
        const auto result = parseManifest(j.dump());
        // The edits have no names, so the dumped JSON identifies the failing one.
        EXPECT_TRUE(result.valid()) << j.dump() << ": " << result.message;
    }
}

// Integers the field cannot hold are refused, never wrapped: a wrapped schema version or engine
// ABI would read as a compatible 1, a negative size as 2^64 - 1.
TEST(EngineManifest, IntegersOutOfTheirFieldsRangeAreRefused)
{
    struct Case
    {
        std::vector<const char*> key; // path from the root
        // Kept as text so that one table can hold both negative values and values above the signed
        // 64-bit range; the JSON parser then picks the fitting integer type.
        const char* value;            // JSON number text
    };
    // Cut to 32 bits, 4294967297 would read as 1, 4294967296 as 0, -4294967295 as 1 again and
    // 4294968571 as 1275, so a check made after narrowing would miss several of these.
    const Case cases[] = {
        {{"schema_version"}, "4294967297"},
        {{"schema_version"}, "4294967296"},
        {{"schema_version"}, "-4294967295"},
        {{"engine_abi"}, "4294967297"},
        {{"engine_abi"}, "-1"},
        {{"engine_abi"}, "18446744073709551615"},
        {{"engine_abi"}, "-9223372036854775808"},
        {{"min_app_build"}, "4294968571"}, // 2^32 + 1275
        {{"min_app_build"}, "-1"},
        {{"artifact", "size"}, "-1"},
        {{"artifact", "size"}, "-9223372036854775808"},
    };
    for (const Case& c : cases) {
        json j = validManifest();
        json* field = &j;
        // Walks down to the parent of the last key. For {"artifact", "size"} it takes one step, to
        // the artifact object; for a single key it takes none and the parent is the root. Writing
        // i + 1 < size avoids subtracting from an unsigned size.
        for (std::size_t i = 0; i + 1 < c.key.size(); ++i)
            field = &(*field)[c.key[i]];
        (*field)[c.key.back()] = json::parse(c.value);
        const std::string text = j.dump();
        SCOPED_TRACE(text);
        const auto result = parseManifest(text);
        EXPECT_FALSE(result.valid());
        // The value is an integer, so the type is right and the range is what fails: InvalidValue,
        // not WrongType.
        EXPECT_EQ(result.code, Code::InvalidValue);
        // Only the last key is named, so a bad artifact size reads as "Field 'size'".
        EXPECT_EQ(result.message,
                  std::string("Field '") + c.key.back() + "' is out of range");
    }
}

TEST(EngineManifest, MalformedTextOrRootIsAParseError)
{
    // The first two texts are not JSON at all; the other three are valid JSON whose root is not an
    // object. Both kinds share one code and are returned as results, not thrown.
    for (const char* text : {"", "{", "[]", "5", "\"x\""}) {
        const auto result = parseManifest(text);
        EXPECT_EQ(result.code, Code::ParseError) << text;
        EXPECT_FALSE(result.message.empty());
    }
    EXPECT_EQ(parseManifest("[]").message, "Root element must be a JSON object");
    EXPECT_EQ(parseManifest("5").message, "Root element must be a JSON object");
}

TEST(EngineManifest, CompatibilityAgainstTheHost)
{
    HostEngineInfo host = hostEngineInfo();
    // The host reports build 0, which is below the manifest's minimum of 1200. Without this line
    // even the unedited manifest would be incompatible.
    host.appBuild = 1275;
    // Dereferenced without a check, so this relies on validManifest passing the parser.
    const SpeechEngineManifest base = *parseManifest(validManifest().dump()).manifest;
    struct Case
    {
        std::function<void(SpeechEngineManifest&)> edit;
        IncompatibilityReason reason;
        // Expected message of the check itself; the Russian text comes from
        // describeIncompatibility.
        std::string english;
        std::string russian;
    };
    // Each edit after the first two breaks one property, so the expected reason does not depend on
    // the order of the checks. An absent build profile counts as compatible, not as a mismatch.
    // The build limit is tested one step above the host: 1276 against 1275.
    const Case cases[] = {
        {[](SpeechEngineManifest&) {}, IncompatibilityReason::None, "", ""},
        {[](SpeechEngineManifest& m) { m.buildProfile.reset(); }, IncompatibilityReason::None, "",
         ""},
        {[](SpeechEngineManifest& m) { m.platform = EnginePlatform::linux; },
         IncompatibilityReason::Platform, "Manifest platform 'linux' does not match host 'windows'",
         "манифест для Linux, приложение — Windows"},
        {[](SpeechEngineManifest& m) { m.arch = EngineArch::arm64; }, IncompatibilityReason::Arch,
         "Manifest arch 'arm64' does not match host 'x86_64'",
         "манифест предназначен для другой архитектуры процессора"},
        {[](SpeechEngineManifest& m) { m.buildProfile = "api-full"; },
         IncompatibilityReason::BuildProfile,
         "Manifest build_profile 'api-full' does not match host 'desktop-local'",
         "профиль сборки манифеста не совпадает с приложением"},
        {[](SpeechEngineManifest& m) { m.engineAbi = 4294967295U; },
         IncompatibilityReason::EngineAbi,
         "Manifest engine ABI 4294967295 does not match host supported ABI 1",
         "несовместимая версия ABI движка"},
        {[](SpeechEngineManifest& m) { m.minAppBuild = 1276; }, IncompatibilityReason::AppBuild,
         "App build 1275 is older than required minimum 1276",
         "требуется более новая версия приложения"},
    };
    for (const auto& c : cases) {
        SpeechEngineManifest m = base;
        c.edit(m);
        const auto result = checkCompatibility(m, host);
        EXPECT_EQ(result.compatible, c.reason == IncompatibilityReason::None);
        EXPECT_EQ(result.reason, c.reason);
        EXPECT_EQ(result.message, c.english);
        // Compatible results have no reason to describe, so the Russian text is requested only for
        // refusals.
        if (!result.compatible) {
            EXPECT_EQ(describeIncompatibility(result, m, host), c.russian);
        }
    }
}

TEST(EngineManifest, HostAbiComesFromTheEnvironment)
{
    // An absent value means the variable is not set. Reading skips leading blanks and stops at the
    // first non-digit, so " 3abc" gives 3. Text without a number falls back to 1, and so does
    // 4294967296, which is 2^32 and would wrap to 0 in this field.
    const struct
    {
        std::optional<QByteArray> value;
        std::uint32_t abi;
    } cases[] = {{std::nullopt, 1}, {"2", 2}, {" 3abc", 3}, {"abc", 1}, {"", 1}, {"4294967296", 1}};
    for (const auto& c : cases) {
        // Has to stay alive until hostEngineInfo has run, as the variable is read inside that
        // call.
        test::ScopedEnv env("TOLVIN_SPEECH_ENGINE_ABI", c.value);
        const HostEngineInfo host = hostEngineInfo();
        EXPECT_EQ(host.engineAbi, c.abi) << c.value.value_or("(unset)").toStdString();
        // The ABI variable must not affect the rest of the host description.
        EXPECT_EQ(host.platform, EnginePlatform::windows);
        EXPECT_EQ(host.arch, EngineArch::x86_64);
        EXPECT_EQ(host.buildProfile, "desktop-local");
        // Zero until the caller sets the real build, as the compatibility test does.
        EXPECT_EQ(host.appBuild, 0U);
    }
}

TEST(EngineManifest, ManifestAddresses)
{
    const auto w = EnginePlatform::windows;
    const auto x = EngineArch::x86_64;
    EXPECT_EQ(manifestFileName(w, x), "windows-x86_64.json");
    // The base is not tidied up: both trailing slashes stay, and no third is added before
    // "manifests".
    EXPECT_EQ(buildManifestUrl("https://h/speech-engine//", w, x),
              "https://h/speech-engine//manifests/windows-x86_64.json");
    // A plain base gets "manifests/" and the host's file name, and one already ending in
    // "manifests" gets just the file name. A file for another platform in that folder, or a
    // "manifest.json", is replaced by the host's file, while another JSON name such as
    // "latest.json" is kept as configured. Query and fragment move behind the new file name.
    const std::pair<std::string, std::string> cases[] = {
        {"https://h/speech-engine", "https://h/speech-engine/manifests/windows-x86_64.json"},
        {"https://h/speech-engine/", "https://h/speech-engine/manifests/windows-x86_64.json"},
        {"https://h/x/manifests", "https://h/x/manifests/windows-x86_64.json"},
        {"https://h/x/manifests/?a=1", "https://h/x/manifests/windows-x86_64.json?a=1"},
        {"https://h/x/manifests/linux-arm64.json?k=v#f",
         "https://h/x/manifests/windows-x86_64.json?k=v#f"},
        {"https://h/x/manifest.json", "https://h/x/manifests/windows-x86_64.json"},
        {"https://h/x/latest.json", "https://h/x/latest.json"},
    };
    for (const auto& [configured, expected] : cases)
        EXPECT_EQ(resolveManifestUrl(configured, w, x), expected) << configured;
    // Only the tail is checked, which leaves the server part free to change.
    EXPECT_TRUE(defaultManifestUrl().ends_with("/speech-engine/manifests/windows-x86_64.json"));
}

} // namespace
} // namespace tolvin::speech
