#pragma once

// Real speech-engine packages for the delivery tests: a tar of the synthetic speech model
// under "models", its manifest, and an Ed25519 key pair made for the test that signs the
// archive's digest.

#include "speech/engine/EngineLayout.h"
#include "speech/engine/EnginePackage.h"
#include "support/SpeechModel.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace tolvin::test {

inline const std::vector<std::string> kModelFiles = {"encoder.int8.onnx", "decoder.onnx",
                                                     "joiner.onnx", "tokens.txt"};

struct SigningKey
{
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];

    SigningKey()
    {
        if (sodium_init() < 0)
            throw std::runtime_error("libsodium");
        crypto_sign_keypair(publicKey, secretKey);
    }
    std::string publicBase64() const
    {
        return QByteArray(reinterpret_cast<const char*>(publicKey), crypto_sign_PUBLICKEYBYTES)
            .toBase64()
            .toStdString();
    }
    std::string sign(const std::string& message) const
    {
        unsigned char signature[crypto_sign_BYTES];
        crypto_sign_detached(signature, nullptr,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                             secretKey);
        return QByteArray(reinterpret_cast<const char*>(signature), crypto_sign_BYTES)
            .toBase64()
            .toStdString();
    }
};

inline QByteArray readAll(const std::filesystem::path& path)
{
    QFile file(QString::fromStdString(path.string()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeFile(const std::filesystem::path& path, const QByteArray& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.constData(), static_cast<std::streamsize>(bytes.size()));
}

// tar -cf <archive> -C <dir> <members...> (extra arguments before the members).
inline bool makeTar(const std::filesystem::path& archive, const std::filesystem::path& dir,
                    const QStringList& members, const QStringList& extra = {})
{
    QProcess tar;
    QStringList args{QStringLiteral("-cf"), QString::fromStdString(archive.string())};
    args << extra << QStringLiteral("-C") << QString::fromStdString(dir.string()) << members;
    tar.start(QStringLiteral("/usr/bin/tar"), args);
    return tar.waitForFinished(60000) && tar.exitCode() == 0;
}

// One member of a hand-made tar archive: type '0' file, '5' folder, '1' hard link, '2' link.
struct TarMember
{
    std::string name;
    char type = '0';
    QByteArray content;
    std::string linkTarget;
};

// A ustar archive written byte by byte, so that it may hold what tar itself would not write
// (absolute names, "..", links out of the package).
inline QByteArray makeRawTar(const std::vector<TarMember>& members)
{
    QByteArray out;
    for (const TarMember& m : members) {
        QByteArray header(512, '\0');
        const auto put = [&header](int offset, const std::string& text, int width) {
            for (int i = 0; i < width && i < static_cast<int>(text.size()); ++i)
                header[offset + i] = text[static_cast<std::size_t>(i)];
        };
        const auto octal = [&put](int offset, long long value, int width) {
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%0*llo", width - 1, value);
            put(offset, buffer, width - 1);
        };
        put(0, m.name, 100);
        octal(100, m.type == '5' ? 0755 : 0644, 8);
        octal(108, 0, 8);
        octal(116, 0, 8);
        octal(124, m.type == '0' ? m.content.size() : 0, 12);
        octal(136, 1700000000, 12);
        put(148, "        ", 8);
        header[156] = m.type;
        put(157, m.linkTarget, 100);
        put(257, std::string("ustar\0", 6), 6);
        put(263, "00", 2);
        unsigned sum = 0;
        for (const char c : header)
            sum += static_cast<unsigned char>(c);
        char checksum[8];
        std::snprintf(checksum, sizeof checksum, "%06o", sum);
        put(148, std::string(checksum, 6) + std::string("\0 ", 2), 8);
        out += header;
        if (m.type == '0') {
            out += m.content;
            out += QByteArray((512 - m.content.size() % 512) % 512, '\0');
        }
    }
    out += QByteArray(1024, '\0');
    return out;
}

// The package of the synthetic model and a manifest that describes it.
struct EnginePackage
{
    QByteArray archive;
    nlohmann::json manifest;

    std::string manifestText() const { return manifest.dump(); }
};

// Builds the package for `version` in `work`; `files` lands in the manifest. The archive holds
// "models/<the four model files>" unless `tamper` changes the staging folder first.
inline EnginePackage
buildEnginePackage(const std::filesystem::path& work, const std::string& version,
                   const std::string& url, const SigningKey& key,
                   const std::function<void(const std::filesystem::path& root)>& tamper = {})
{
    const std::filesystem::path root = work / ("pkg-" + version);
    std::filesystem::remove_all(root);
    copySpeechModel(root / "models");
    if (tamper)
        tamper(root);
    const std::filesystem::path tarPath = work / ("pkg-" + version + ".tar");
    std::filesystem::remove(tarPath);
    QStringList members;
    for (const auto& entry : std::filesystem::directory_iterator(root))
        members << QString::fromStdString(entry.path().filename().string());
    if (!makeTar(tarPath, root, members))
        return {};
    EnginePackage package;
    package.archive = readAll(tarPath);
    const std::string digest = speech::sha256FileHex(tarPath).value_or("");
    package.manifest = {
        {"schema_version", 1},
        {"component", "speech-engine"},
        {"version", version},
        {"engine_abi", 1},
        {"min_app_build", 1000},
        {"platform", "windows"},
        {"arch", "x86_64"},
        {"build_profile", "desktop-local"},
        {"artifact",
         {{"url", url},
          {"size", package.archive.size()},
          {"sha256", digest},
          {"signature", key.sign(digest)}}},
        {"model_profile", {{"name", "synthetic"}, {"precision", "int8"}, {"files", kModelFiles}}},
        {"release_notes", "test build"},
    };
    return package;
}

} // namespace tolvin::test
