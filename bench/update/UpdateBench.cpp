// Reading an update feed of 1,000 items, and checking the signature of a 100 MB installer with
// the peak resident memory the check adds (the file is mapped, not read into memory).
#include "update/Appcast.h"
#include "update/UpdateSignatureVerifier.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sodium.h>

#include <fstream>
#include <string>

using namespace tolvin;

namespace {

// Reads the process's peak resident size from Linux's /proc. A line such as "VmHWM:  1234 kB"
// gives 1234, because stol skips the leading blanks and stops at the unit. Returns 0 when the file
// or the line is not there.
long peakResidentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return 0;
}

// Linux lowers the recorded peak to the current resident size when 5 is written to this file. The
// temporary stream is flushed and closed at the end of the statement, so the reset has been
// requested on return.
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

QByteArray feedOf(int items)
{
    QByteArray feed = "<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:sparkle=\""
                      "http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel>";
    for (int i = 0; i < items; ++i) {
        // The first arg() fills all three %1 places, the second fills %2. The version numbers are
        // out of order, so the feed is not sorted by them: item 1 gets 1000 + 2919 = 3919, item 2
        // gets 1838. They stay distinct for up to 5,000 items.
        feed += QStringLiteral(
                    "<item><title>2.%1.0</title><pubDate>Wed, 16 Dec 2026 10:00:00 +0000</pubDate>"
                    "<description><![CDATA[<h2>Release %1</h2><ul><li>Faster</li></ul>]]>"
                    "</description><sparkle:version>%2</sparkle:version><enclosure "
                    "url=\"https://example.invalid/Tolvin-%1.exe\" length=\"52428800\" "
                    "sparkle:edSignature=\"c2lnbmF0dXJl\"/></item>")
                    .arg(i)
                    .arg(1000 + (i * 7919) % 5000)
                    .toUtf8();
    }
    return feed + "</channel></rss>";
}

void BM_ParseFeedOf1000Items(benchmark::State& state)
{
    // Built once outside the loop, so only the parsing is timed.
    const QByteArray feed = feedOf(1000);
    for (auto _ : state) {
        const auto items = appcast::parseAppcast(feed);
        // Using the result keeps the compiler from dropping the parse.
        benchmark::DoNotOptimize(items.size());
    }
    state.counters["feed_kb"] = static_cast<double>(feed.size()) / 1024.0;
}
BENCHMARK(BM_ParseFeedOf1000Items)->Unit(benchmark::kMillisecond);

void BM_Verify100MbInstaller(benchmark::State& state)
{
    // Only a negative result is a failure; libsodium returns 1 when it is already initialised.
    if (sodium_init() < 0) {
        state.SkipWithError("libsodium");
        return;
    }
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    // A new key pair for each run: the benchmark signs its own file and needs no stored key.
    crypto_sign_keypair(publicKey, secretKey);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("setup.exe"));
    unsigned char signature[crypto_sign_BYTES];
    {
        // Written in blocks and signed in one call over a mapping, so that making the file
        // does not itself raise the peak.
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        // One block is 1 MiB, so 100 of them make 104,857,600 bytes. Adding b shifts the pattern,
        // so no two blocks are equal.
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (int b = 0; b < 100; ++b) {
            for (int i = 0; i < block.size(); ++i)
                block[i] = static_cast<char>((i * 31 + b) & 0xFF);
            file.write(block);
        }
        // Closing flushes the written data, so the mapping below covers the whole file.
        file.close();
        file.open(QIODevice::ReadOnly);
        const uchar* map = file.map(0, file.size());
        crypto_sign_detached(signature, nullptr, map, static_cast<unsigned long long>(file.size()),
                             secretKey);
        file.unmap(const_cast<uchar*>(map));
    }
    const UpdateSignatureVerifier verifier(QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(publicKey), sizeof publicKey).toBase64()));
    const QString signatureText = QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(signature), sizeof signature).toBase64());
    // Signing has just read the whole mapping and raised the peak. Without a reset before the
    // first reading, that peak could hide what the check adds.
    resetPeak();
    const long before = peakResidentKb();
    for (auto _ : state) {
        // A failed check marks the run as an error, so its time does not pass for a valid result.
        const bool ok = verifier.verifyFile(path, signatureText);
        if (!ok)
            state.SkipWithError("signature did not verify");
    }
    // Mapped pages of the file count as resident while they are read; the heap stays flat.
    state.counters["peak_rss_growth_mb"] = static_cast<double>(peakResidentKb() - before) / 1024.0;
}
BENCHMARK(BM_Verify100MbInstaller)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
