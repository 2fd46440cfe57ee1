#pragma once

// Checks and unpacking of a downloaded speech-engine package: its SHA-256 digest, its Ed25519
// signature (over the digest's 64 lower-case hex characters), unpacking with the system tar
// into a staging folder, and the test that the manifest's model files are present.

#include "speech/engine/EngineManifest.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tolvin::speech {

struct PackageCheckResult
{
    bool ok = false;
    std::uint8_t reason = 0; // 1 missing, 2 unreadable, 3 digest differs
    std::string message;
};

PackageCheckResult verifyPackageSha256(const std::filesystem::path& archive,
                                       const std::string& expectedHex);
// A digest of sha256FileHex against the manifest's text (blanks dropped, any letter case).
bool digestMatches(const std::string& digestHex, const std::string& expectedHex);
// The file's SHA-256 as 64 lower-case hex characters, read in blocks (never held whole).
std::optional<std::string> sha256FileHex(const std::filesystem::path& path);
bool verifyPackageSignature(const std::string& digestHex, const std::string& signatureBase64,
                            const std::string& publicKeyBase64);

// The system tar by its absolute path (/usr/bin/tar; on Windows tar.exe in the system folder).
std::filesystem::path systemTarProgram();
// Unpacks `archive` into `folder` with the system tar, after listing it: an archive with an
// entry that is absolute, climbs out with "..", or is anything but a plain file or a folder
// (links, devices) is refused and nothing is unpacked. Waits up to `timeoutMs`.
bool extractPackage(const std::filesystem::path& archive, const std::filesystem::path& folder,
                    int timeoutMs = 120000);
// Every listed file exists under folder / "models" with a length above 0.
bool checkModelFiles(const std::filesystem::path& folder, const SpeechEngineManifest& manifest);

// The download's file name: the last part of the URL's path with only [0-9A-Za-z._-] kept;
// "speech-engine-<version>.tar.gz" when nothing usable is left.
std::string archiveFileName(const std::string& url, const std::string& version);

} // namespace tolvin::speech
