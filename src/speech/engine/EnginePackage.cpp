/*
 * Checks a downloaded archive by digest and signature, lists and unpacks it with the system tar,
 * and tests that the listed model files arrived. The steps meet in one value: the lower-case hex
 * text from sha256FileHex is what digestMatches compares and what verifyPackageSignature takes as
 * the signed message. extractPackage and checkModelFiles look at neither result, so a caller needs
 * both answers before it unpacks. Failures come back as false, an empty optional or a reason code.
 * The one state kept between calls is the outcome of libsodium's initialisation.
 */
#include "speech/engine/EnginePackage.h"

#include "speech/engine/EngineLayout.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QUrl>

#include <sodium.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <cctype>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace tolvin::speech {

namespace {

bool fileExists(const fs::path& path)
{
    // With an error_code the query does not throw; a path that cannot be examined counts as
    // absent.
    std::error_code ec;
    return fs::exists(path, ec);
}

// Runs the system tar with `arguments`; its standard output, or nullopt when it did not end
// in time with exit code 0.
std::optional<QByteArray> runTar(const QStringList& arguments, const fs::path& workingDir,
                                 int timeoutMs)
{
    QProcess tar;
    tar.setProgram(toQStringPath(systemTarProgram()));
    tar.setArguments(arguments);
    if (!workingDir.empty())
        tar.setWorkingDirectory(toQStringPath(workingDir));
    // A null device as standard input gives tar an immediate end of file instead of a wait for
    // input.
    tar.setStandardInputFile(QProcess::nullDevice());
    tar.start();
    if (!tar.waitForStarted(timeoutMs))
        return std::nullopt;
    QByteArray output;
    // The start and the finish each get the full timeoutMs, and extractPackage calls runTar three
    // times, so the limit holds per wait and not for the whole unpacking.
    if (!tar.waitForFinished(timeoutMs)) {
        tar.kill();
        tar.waitForFinished(5000);
        return std::nullopt;
    }
    output = tar.readAllStandardOutput();
    // An exit code means something only after a normal exit, so a crash is tested first.
    if (tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0)
        return std::nullopt;
    return output;
}

// Brings a tar listing name to the form isSafeRelativeEntry expects: "./models/" loses its slash,
// then its "./", and is tested as "models". The archive's own root, listed as "./", ends as "."
// and is accepted here, because the entry test refuses empty names.
bool safeMemberName(QByteArray name)
{
    if (name.endsWith('/'))
        name.chop(1);
    while (name.startsWith("./"))
        name.remove(0, 2);
    if (name.isEmpty() || name == ".")
        return true;
    return isSafeRelativeEntry(name.toStdString());
}

} // namespace

std::optional<std::string> sha256FileHex(const fs::path& path)
{
    QFile file(toQStringPath(path));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // addData reads the device to its end and reports a failed read, so the digest of a partly
    // read file is not returned.
    if (!hash.addData(&file))
        return std::nullopt;
    return hash.result().toHex().toStdString();
}

namespace {

// Hex text without blanks, in lower case.
std::string normalisedHex(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        // The cast matters: isspace and tolower are undefined for negative char values.
        if (!std::isspace(static_cast<unsigned char>(c)))
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

} // namespace

PackageCheckResult verifyPackageSha256(const fs::path& archive, const std::string& expectedHex)
{
    const std::string shown = toQStringPath(archive).toStdString();
    if (!fileExists(archive))
        return {false, 1, "File does not exist: " + shown};
    const auto digest = sha256FileHex(archive);
    if (!digest)
        return {false, 2, "Failed to read file: " + shown};
    if (!digestMatches(*digest, expectedHex))
        return {false, 3,
                "SHA-256 mismatch: expected " + normalisedHex(expectedHex) + ", got " + *digest};
    return {true, 0, {}};
}

bool digestMatches(const std::string& digestHex, const std::string& expectedHex)
{
    // Only the expected text is normalised, so " AB12 " matches "ab12", but a digestHex in upper
    // case matches nothing.
    return normalisedHex(expectedHex) == digestHex;
}

bool verifyPackageSignature(const std::string& digestHex, const std::string& signatureBase64,
                            const std::string& publicKeyBase64)
{
    if (signatureBase64.empty() || publicKeyBase64.empty())
        return false;
    const QByteArray signature = QByteArray::fromBase64(QByteArray::fromStdString(signatureBase64));
    const QByteArray key = QByteArray::fromBase64(QByteArray::fromStdString(publicKeyBase64));
    // libsodium reads a fixed 32 key bytes and 64 signature bytes through bare pointers, so any
    // other decoded length has to stop here.
    if (key.size() != crypto_sign_PUBLICKEYBYTES || signature.size() != crypto_sign_BYTES)
        return false;
    static std::once_flag once;
    static bool ready = false;
    // sodium_init returns 1 when the library was already initialised, hence the test for >= 0. A
    // failure is remembered, and later calls return false as well.
    std::call_once(once, [] { ready = sodium_init() >= 0; });
    if (!ready)
        return false;
    return crypto_sign_ed25519_verify_detached(
               reinterpret_cast<const unsigned char*>(signature.constData()),
               reinterpret_cast<const unsigned char*>(digestHex.data()), digestHex.size(),
               reinterpret_cast<const unsigned char*>(key.constData())) == 0;
}

fs::path systemTarProgram()
{
#ifdef _WIN32
    wchar_t buffer[MAX_PATH];
    const UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
    // On success n is the length without the terminator; when the buffer is too small it is the
    // size needed, which is why n must stay below MAX_PATH.
    if (n > 0 && n < MAX_PATH)
        return fs::path(std::wstring(buffer, n)) / L"tar.exe";
    return fs::path(L"C:\\Windows\\System32\\tar.exe");
#else
    return fs::path("/usr/bin/tar");
#endif
}

// The folder must already exist, since it is the working directory of all three tar runs and so
// the place where files land. When the check after unpacking fails, the files stay there for the
// caller to remove.
bool extractPackage(const fs::path& archive, const fs::path& folder, int timeoutMs)
{
    const QString archiveText = toQStringPath(archive);
    // The listing first: names (one per line) and the long form, whose first character is
    // the entry's type ('-' file, 'd' folder).
    const auto names = runTar({QStringLiteral("-tf"), archiveText}, folder, timeoutMs);
    const auto details = runTar({QStringLiteral("-tvf"), archiveText}, folder, timeoutMs);
    if (!names || !details)
        return false;
    const QList<QByteArray> nameLines = names->split('\n');
    const QList<QByteArray> detailLines = details->split('\n');
    int entries = 0;
    for (const QByteArray& line : nameLines) {
        if (line.isEmpty())
            continue;
        ++entries;
        if (!safeMemberName(line))
            return false;
    }
    int typed = 0;
    for (const QByteArray& line : detailLines) {
        if (line.isEmpty())
            continue;
        ++typed;
        if (line.front() != '-' && line.front() != 'd')
            return false;
    }
    // Equal counts tie each name to a type line: three names against two typed lines refuse the
    // archive, as does an empty listing.
    if (entries == 0 || entries != typed)
        return false;
    if (!runTar({QStringLiteral("-xf"), archiveText}, folder, timeoutMs))
        return false;
    // Whatever the tar made, nothing inside may be a link.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // symlink_status describes the entry itself; status would follow a link and report its
        // target as a plain file. The walk also covers whatever was in the folder before.
        const auto status = it->symlink_status(ec);
        if (ec || (!fs::is_regular_file(status) && !fs::is_directory(status)))
            return false;
    }
    return !ec;
}

bool checkModelFiles(const fs::path& folder, const SpeechEngineManifest& manifest)
{
    for (const std::string& entry : manifest.modelProfile.files) {
        // Tested before joining, because appending an absolute path with "/" would replace the
        // folder altogether. An empty file list passes the whole check.
        if (!isSafeRelativeEntry(entry))
            return false;
        const fs::path file = folder / "models" / pathFromUtf8(entry);
        std::error_code ec;
        if (!fs::exists(file, ec) || ec)
            return false;
        const auto size = fs::file_size(file, ec);
        if (ec || size == 0)
            return false;
    }
    return true;
}

std::string archiveFileName(const std::string& url, const std::string& version)
{
    const QUrl parsed = QUrl::fromEncoded(QByteArray::fromStdString(url), QUrl::TolerantMode);
    // Decoding comes before filtering: a path ending in "engine%20v1.tar.gz" gives "engine
    // v1.tar.gz" and then "enginev1.tar.gz". The query is not part of the name.
    const QString name = parsed.fileName(QUrl::FullyDecoded);
    std::string safe;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
            u == '.' || u == '_' || u == '-')
            safe += static_cast<char>(u);
    }
    // Names made only of dots would mean a folder, and "manifest.json" is kept from being an
    // archive name. The version enters the fallback name as given.
    if (safe.empty() || safe.find_first_not_of('.') == std::string::npos || safe == "manifest.json")
        return "speech-engine-" + version + ".tar.gz";
    return safe;
}

} // namespace tolvin::speech
