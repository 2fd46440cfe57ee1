// Installing a generated 50 MB engine package from the loopback test service, split into its
// steps: download (streamed to disk), verification (digest and signature; the digest is read
// in blocks, so the peak memory it adds stays far below the package's size) and unpacking by
// the system tar.
#include "speech/engine/EnginePackage.h"
#include "speech/engine/SpeechEngineDownloader.h"
#include "support/TestService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace tolvin;
namespace fs = std::filesystem;

constexpr qsizetype kPackageBytes = 50 * 1024 * 1024;

long statusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0)
            return std::stol(line.substr(prefix.size()));
    }
    return 0;
}

// Lets the kernel start counting the peak resident size afresh.
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

void writeBytes(const fs::path& path, const QByteArray& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(bytes.constData(), static_cast<std::streamsize>(bytes.size()));
}

void BM_InstallFiftyMegabytePackage(benchmark::State& state)
{
    QTemporaryDir dir;
    const fs::path work(dir.path().toStdString());
    // The package: an incompressible 50 MB "encoder" and three small files under "models".
    fs::create_directories(work / "src" / "models");
    QByteArray encoder(kPackageBytes, Qt::Uninitialized);
    QRandomGenerator generator(1234);
    generator.fillRange(reinterpret_cast<quint32*>(encoder.data()), encoder.size() / 4);
    writeBytes(work / "src" / "models" / "encoder.int8.onnx", encoder);
    encoder.clear();
    encoder.squeeze();
    for (const char* name : {"decoder.onnx", "joiner.onnx", "tokens.txt"})
        writeBytes(work / "src" / "models" / name, "x");
    QProcess tar;
    tar.start(QStringLiteral("/usr/bin/tar"),
              {QStringLiteral("-cf"), QString::fromStdString((work / "pkg.tar").string()),
               QStringLiteral("-C"), QString::fromStdString((work / "src").string()),
               QStringLiteral("models")});
    tar.waitForFinished(120000);
    QByteArray archive;
    {
        std::ifstream in(work / "pkg.tar", std::ios::binary);
        archive = QByteArray::fromStdString(std::string(std::istreambuf_iterator<char>(in), {}));
    }
    const auto size = static_cast<std::uint64_t>(archive.size());
    const std::string digest = speech::sha256FileHex(work / "pkg.tar").value_or("");
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    if (sodium_init() < 0)
        state.SkipWithError("libsodium");
    crypto_sign_keypair(pk, sk);
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(digest.data()),
                         digest.size(), sk);
    const std::string publicKey =
        QByteArray(reinterpret_cast<const char*>(pk), sizeof pk).toBase64().toStdString();
    const std::string signature =
        QByteArray(reinterpret_cast<const char*>(sig), sizeof sig).toBase64().toStdString();

    test::TestService service;
    service.serveFile("/pkg.tar", std::move(archive));

    double downloadMs = 0;
    double verifyMs = 0;
    double unpackMs = 0;
    long verifyPeakKb = 0;
    for (auto _ : state) {
        const fs::path target = work / "downloads" / "pkg.tar";
        fs::remove_all(work / "downloads");
        fs::remove_all(work / "out");
        fs::create_directories(work / "downloads");
        fs::create_directories(work / "out");

        QElapsedTimer clock;
        clock.start();
        speech::SpeechEngineDownloader downloader;
        bool done = false;
        bool ok = false;
        QObject::connect(&downloader, &speech::SpeechEngineDownloader::finished,
                         [&](const fs::path&) { done = ok = true; });
        QObject::connect(&downloader, &speech::SpeechEngineDownloader::failed,
                         [&](speech::DownloadError, const QString&) { done = true; });
        downloader.start(service.baseUrlUtf8() + "/pkg.tar", target, size);
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        downloadMs += static_cast<double>(clock.nsecsElapsed()) / 1e6;
        if (!ok) {
            state.SkipWithError("download failed");
            break;
        }

        const long before = statusKb("VmRSS");
        resetPeak();
        clock.restart();
        const bool digestOk = speech::verifyPackageSha256(target, digest).ok;
        const auto computed = speech::sha256FileHex(target);
        const bool signatureOk =
            computed && speech::verifyPackageSignature(*computed, signature, publicKey);
        verifyMs += static_cast<double>(clock.nsecsElapsed()) / 1e6;
        verifyPeakKb = std::max(verifyPeakKb, statusKb("VmHWM") - before);
        if (!digestOk || !signatureOk) {
            state.SkipWithError("verification failed");
            break;
        }

        clock.restart();
        if (!speech::extractPackage(target, work / "out")) {
            state.SkipWithError("unpacking failed");
            break;
        }
        unpackMs += static_cast<double>(clock.nsecsElapsed()) / 1e6;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["download_ms"] = downloadMs / n;
    state.counters["verify_ms"] = verifyMs / n;
    state.counters["unpack_ms"] = unpackMs / n;
    state.counters["verify_peak_rss_growth_kb"] = static_cast<double>(verifyPeakKb);
    state.counters["package_mb"] = static_cast<double>(size) / (1024.0 * 1024.0);
}
BENCHMARK(BM_InstallFiftyMegabytePackage)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
