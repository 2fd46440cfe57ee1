// Installing a generated 50 MB engine package from the loopback test service, split into its
// steps: download (streamed to disk), verification (digest and signature; the digest is read
// in blocks, so the peak memory it adds stays far below the package's size) and unpacking by
// the system tar.
#include "speech/engine/EnginePackage.h"
#include "speech/engine/SpeechEngineDeliveryManager.h"
#include "speech/engine/SpeechEngineDownloader.h"
#include "support/TestService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace tolvin;
namespace fs = std::filesystem;

// This is 52,428,800 bytes, a multiple of four, so the random fill, which writes whole 32-bit
// words, covers the encoder without a remainder.
constexpr qsizetype kPackageBytes = 50 * 1024 * 1024;

// Scans the status text line by line for one field and returns its number. For "VmRSS" a line such
// as "VmRSS:   81234 kB" gives 81234, because stol skips the blanks after the colon and stops
// before the unit. The result is 0 when the field or the file is absent, which a caller can't tell
// from a real zero.
long statusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // The colon belongs to the prefix so that a field whose name merely begins with the same
    // letters doesn't match.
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
    // The temporary stream is flushed and closed at the end of the statement, so the reset has
    // been written before the caller reads any figure.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The stream is a temporary, so the file is closed when the statement ends and tar can read it in
// full. Binary mode keeps bytes that look like line ends as they are.
void writeBytes(const fs::path& path, const QByteArray& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(bytes.constData(), static_cast<std::streamsize>(bytes.size()));
}

// The package of both benchmarks, as pkg.tar in `work`: an incompressible 50 MB "encoder" and
// three small files under "models". Returns the archive's bytes.
QByteArray writeFiftyMegabytePackage(const fs::path& work, quint32 seed)
{
    fs::create_directories(work / "src" / "models");
    // Left uninitialized to save a pass of zero-filling over 50 MB; the random fill below
    // overwrites every byte.
    QByteArray encoder(kPackageBytes, Qt::Uninitialized);
    // A fixed seed gives the same package on each run, so timings of different runs compare like
    // with like.
    QRandomGenerator generator(seed);
    // The count is in 32-bit words, not bytes, hence the division by four.
    generator.fillRange(reinterpret_cast<quint32*>(encoder.data()), encoder.size() / 4);
    writeBytes(work / "src" / "models" / "encoder.int8.onnx", encoder);
    // The encoder is on disk now. Dropping its 50 MB here keeps it from adding to the copies made
    // while the archive is read back below.
    encoder.clear();
    encoder.squeeze();
    for (const char* name : {"decoder.onnx", "joiner.onnx", "tokens.txt"})
        writeBytes(work / "src" / "models" / name, "x");
    QProcess tar;
    // With -C, tar changes into src first, so the entries start with "models/" and carry no trace
    // of the temporary folder's path. The -cf form applies no compression.
    tar.start(QStringLiteral("/usr/bin/tar"),
              {QStringLiteral("-cf"), QString::fromStdString((work / "pkg.tar").string()),
               QStringLiteral("-C"), QString::fromStdString((work / "src").string()),
               QStringLiteral("models")});
    // Blocks for up to two minutes; the archive has to be complete before it is read back.
    tar.waitForFinished(120000);
    std::ifstream in(work / "pkg.tar", std::ios::binary);
    return QByteArray::fromStdString(std::string(std::istreambuf_iterator<char>(in), {}));
}

// The package is built, digested and signed once, outside the timed loop. Each iteration then
// starts from empty folders and adds the time of its three steps to separate sums, which are
// turned into means at the end.
void BM_InstallFiftyMegabytePackage(benchmark::State& state)
{
    QTemporaryDir dir;
    const fs::path work(dir.path().toStdString());
    QByteArray archive = writeFiftyMegabytePackage(work, 1234);
    // Taken now because the archive is moved into the service further down and its size can't be
    // asked for afterwards.
    const auto size = static_cast<std::uint64_t>(archive.size());
    const std::string digest = speech::sha256FileHex(work / "pkg.tar").value_or("");
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    if (sodium_init() < 0)
        state.SkipWithError("libsodium");
    crypto_sign_keypair(pk, sk);
    unsigned char sig[crypto_sign_BYTES];
    // The signature covers the text of the digest, not the archive, so checking it later needs the
    // computed digest and no second read of the file. No length is asked for, since a detached
    // signature has the fixed size of the buffer.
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
    // A maximum over the iterations, unlike the three sums above, so it is not divided by their
    // number.
    long verifyPeakKb = 0;
    for (auto _ : state) {
        const fs::path target = work / "downloads" / "pkg.tar";
        fs::remove_all(work / "downloads");
        fs::remove_all(work / "out");
        fs::create_directories(work / "downloads");
        fs::create_directories(work / "out");

        QElapsedTimer clock;
        // The clock starts before the downloader is constructed, so creating and connecting it
        // count as part of the download.
        clock.start();
        speech::SpeechEngineDownloader downloader;
        // Two flags, because both outcomes must end the wait but only the finished signal means
        // success.
        bool done = false;
        bool ok = false;
        QObject::connect(&downloader, &speech::SpeechEngineDownloader::finished,
                         [&](const fs::path&) { done = ok = true; });
        QObject::connect(&downloader, &speech::SpeechEngineDownloader::failed,
                         [&](speech::DownloadError, const QString&) { done = true; });
        downloader.start(service.baseUrlUtf8() + "/pkg.tar", target, size);
        // The wait keeps this thread's event loop turning instead of blocking it, so that events
        // queued to the thread are handled and one of the two handlers can end the loop.
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        downloadMs += static_cast<double>(clock.nsecsElapsed()) / 1e6;
        if (!ok) {
            state.SkipWithError("download failed");
            break;
        }

        // The resident size just before the check is the baseline. If it is 80,000 kB and the peak
        // then reaches 80,300 kB, the growth reported is 300 kB, whatever the process held
        // already.
        const long before = statusKb("VmRSS");
        resetPeak();
        clock.restart();
        // One pass over the file, as the install does: its digest serves both checks.
        const auto computed = speech::sha256FileHex(target);
        // Both checks test the optional first, so a file that could not be digested fails them
        // without the empty value being read.
        const bool digestOk = computed && speech::digestMatches(*computed, digest);
        const bool signatureOk =
            computed && speech::verifyPackageSignature(*computed, signature, publicKey);
        // The time is read before the peak is, which keeps the scan of the status file out of the
        // verification time.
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
    // The sums become means per iteration: downloads of 120, 100 and 110 ms add up to 330 and are
    // reported as 110.
    const auto n = static_cast<double>(state.iterations());
    state.counters["download_ms"] = downloadMs / n;
    state.counters["verify_ms"] = verifyMs / n;
    state.counters["unpack_ms"] = unpackMs / n;
    state.counters["verify_peak_rss_growth_kb"] = static_cast<double>(verifyPeakKb);
    // Comes out a little above 50, as tar adds a header for each entry and padding.
    state.counters["package_mb"] = static_cast<double>(size) / (1024.0 * 1024.0);
}
// The count is fixed, so the library doesn't repeat the 50 MB transfer until it finds the timing
// stable.
BENCHMARK(BM_InstallFiftyMegabytePackage)->Unit(benchmark::kMillisecond)->Iterations(3);

// The whole install of a 50 MB package through the delivery manager (manifest, download,
// verification, unpacking, promotion and the link switch) while a 2 ms timer ticks on the GUI
// thread: the longest gap between two ticks is the longest the tray and the overlay froze.
void BM_InstallKeepsTheGuiThreadTurning(benchmark::State& state)
{
    QTemporaryDir dir;
    const fs::path work(dir.path().toStdString());
    QByteArray archive = writeFiftyMegabytePackage(work, 4321);
    const std::string digest = speech::sha256FileHex(work / "pkg.tar").value_or("");
    if (sodium_init() < 0) {
        state.SkipWithError("libsodium");
        return;
    }
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(digest.data()),
                         digest.size(), sk);

    test::TestService service;
    // The same base goes into the manifest's package address and into the manager's configuration,
    // so the service has to exist before the manifest can be written.
    const std::string base = service.baseUrlUtf8() + "/speech-engine";
    // Size, digest and signature all describe the one archive, and the file list names the four
    // files the package was built from. The minimum build of 1000 lies below the 1275 given to the
    // manager.
    const nlohmann::json manifest = {
        {"schema_version", 1},
        {"component", "speech-engine"},
        {"version", "1.0"},
        {"engine_abi", 1},
        {"min_app_build", 1000},
        {"platform", "windows"},
        {"arch", "x86_64"},
        {"build_profile", "desktop-local"},
        {"artifact",
         {{"url", base + "/packages/engine-1.0.tar"},
          {"size", archive.size()},
          {"sha256", digest},
          {"signature", QByteArray(reinterpret_cast<const char*>(sig), sizeof sig)
                            .toBase64()
                            .toStdString()}}},
        {"model_profile",
         {{"name", "bench"},
          {"precision", "int8"},
          {"files", {"encoder.int8.onnx", "decoder.onnx", "joiner.onnx", "tokens.txt"}}}},
    };
    service.serveFile("/speech-engine/manifests/windows-x86_64.json",
                      QByteArray::fromStdString(manifest.dump()), "application/json");
    // Moved only after the manifest has taken the archive's size.
    service.serveFile("/speech-engine/packages/engine-1.0.tar", std::move(archive));
    const std::string publicKey =
        QByteArray(reinterpret_cast<const char*>(pk), sizeof pk).toBase64().toStdString();

    double longestMs = 0;
    double longestInstallMs = 0;
    double totalMs = 0;
    for (auto _ : state) {
        const fs::path root = work / "engine";
        fs::remove_all(root);
        // Set before the manager is constructed, so the emptied folder is in place whenever the
        // manager looks for it. With the folder removed, each iteration is a first install.
        qputenv("TOLVIN_SPEECH_ENGINE_DIR", QByteArray::fromStdString(root.string()));
        speech::SpeechEngineDeliveryManager manager;
        manager.configure(base, publicKey);
        manager.setAppBuild(1275);

        using Clock = std::chrono::steady_clock;
        auto last = Clock::now();
        double gapMs = 0;
        double installGapMs = 0;
        QTimer heartbeat;
        heartbeat.setInterval(2);
        // Each tick measures the time since the previous one. Ticks at 10 ms and 47 ms give a gap
        // of 37 ms, of which the interval itself accounts for 2.
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            const auto now = Clock::now();
            const double gap = std::chrono::duration<double, std::milli>(now - last).count();
            last = now;
            gapMs = std::max(gapMs, gap);
            // The state is the one at the tick that ends the gap. A gap that began while
            // downloading and ends while verifying therefore counts as an installing one, and one
            // that ends after the install counts only in the overall figure.
            const auto s = manager.state().state;
            if (s == speech::InstallState::Verifying || s == speech::InstallState::Installing)
                installGapMs = std::max(installGapMs, gap);
        });
        const auto start = Clock::now();
        heartbeat.start();
        // Set again right before the refresh, so that the setup since the first reading doesn't
        // appear as a gap.
        last = Clock::now();
        manager.refresh();
        // Both end states leave the loop; which of them it was is checked after the timer has
        // stopped.
        while (manager.state().state != speech::InstallState::Installed &&
               manager.state().state != speech::InstallState::Failed)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        heartbeat.stop();
        totalMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (manager.state().state != speech::InstallState::Installed) {
            state.SkipWithError(manager.state().message.c_str());
            break;
        }
        longestMs = std::max(longestMs, gapMs);
        longestInstallMs = std::max(longestInstallMs, installGapMs);
    }
    state.counters["gui_longest_stall_ms"] = longestMs;
    state.counters["gui_longest_stall_while_installing_ms"] = longestInstallMs;
    state.counters["install_total_ms"] = totalMs / static_cast<double>(state.iterations());
}
BENCHMARK(BM_InstallKeepsTheGuiThreadTurning)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
