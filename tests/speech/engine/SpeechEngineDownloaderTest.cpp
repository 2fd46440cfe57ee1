/*
 * Checks one SpeechEngineDownloader at a time against a local HTTP service that can serve files,
 * trickle bytes or answer with scripted replies. A download is written to a ".partial" file beside
 * its target and takes the target's name when it is complete. An Outcome collects the signals, and
 * the tests compare it with the files left on disk and the requests the service saw. The
 * downloader can be started again after it ended, and a kept partial file makes the next start on
 * the same target a resume.
 */
#include "speech/engine/SpeechEngineDownloader.h"

#include "EnginePackageFixture.h"
#include "support/TestEnvironment.h"
#include "support/TestService.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>

namespace tolvin::speech {
namespace {

namespace fs = std::filesystem;
using test::TestService;

// Everything one downloader reported.
struct Outcome
{
    std::vector<DownloadProgress> progress;
    // Not reset between runs: after a cancelled and then a successful run both this and `failed`
    // are set.
    std::optional<fs::path> finished;
    std::optional<std::pair<DownloadError, QString>> failed;
    // Counts finished and failed together, so a run that reported twice would show up as 2.
    int ends = 0;

    // Listens for as long as the downloader lives. A second Outcome on the same downloader sees
    // only what is reported after its construction, while the first goes on counting.
    explicit Outcome(SpeechEngineDownloader& d)
    {
        QObject::connect(&d, &SpeechEngineDownloader::progressUpdated, &d,
                         [this](DownloadProgress p) { progress.push_back(p); });
        QObject::connect(&d, &SpeechEngineDownloader::finished, &d, [this](fs::path p) {
            finished = p;
            ++ends;
        });
        QObject::connect(&d, &SpeechEngineDownloader::failed, &d,
                         [this](DownloadError e, QString m) {
                             failed = std::make_pair(e, m);
                             ++ends;
                         });
    }
    // `n` is the total since construction, not the number of further ends: the second run of a
    // downloader is awaited with wait(2). Gives up after 30 seconds.
    bool wait(int n = 1)
    {
        return test::waitUntil([&] { return ends >= n; }, 30000);
    }
};

// Serves one 600 KiB file and gives each test an empty folder to download into.
class DownloaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_work = fs::canonical(fs::path(m_dir.path().toStdString()));
        m_bytes.resize(600 * 1024);
        // The values run 0, 131, 11 and so on and repeat only after 251 bytes. As 251 does not
        // divide a block size such as 1024, a lost, doubled or shifted block changes the contents
        // and the comparison fails.
        for (qsizetype i = 0; i < m_bytes.size(); ++i)
            m_bytes[i] = static_cast<char>((i * 131) % 251);
        m_service.serveFile("/pkg/engine.tar", m_bytes);
    }
    std::string url(const char* path = "/pkg/engine.tar") const
    {
        return m_service.baseUrlUtf8() + path;
    }
    // Appends to the whole name, so engine.tar becomes engine.tar.partial; replacing the extension
    // would lose ".tar".
    fs::path partialOf(const fs::path& target) const
    {
        return fs::path(target.string() + ".partial");
    }

    QTemporaryDir m_dir;
    fs::path m_work;
    QByteArray m_bytes;
    TestService m_service;
};

TEST_F(DownloaderTest, StreamsToThePartialFileAndRenamesItWhenComplete)
{
    const fs::path target = m_work / "engine.tar";
    // A file already at the target must neither stop the download nor survive it.
    test::writeFile(target, "an older complete download");
    SpeechEngineDownloader downloader;
    Outcome outcome(downloader);
    downloader.start(url(), target, static_cast<std::uint64_t>(m_bytes.size()));
    ASSERT_TRUE(outcome.wait());
    ASSERT_TRUE(outcome.finished) << outcome.failed->second.toStdString();
    EXPECT_EQ(*outcome.finished, target);
    EXPECT_EQ(test::readAll(target), m_bytes);
    EXPECT_FALSE(fs::exists(partialOf(target)));
    ASSERT_FALSE(outcome.progress.empty());
    EXPECT_EQ(outcome.progress.back(), (DownloadProgress{m_bytes.size(), m_bytes.size()}));
    // Compares neighbours from the second report on: the received count may stay equal but must
    // not fall.
    for (std::size_t i = 1; i < outcome.progress.size(); ++i)
        EXPECT_GE(outcome.progress[i].bytesReceived, outcome.progress[i - 1].bytesReceived);

    // No expected length: any body is taken, an empty one too.
    m_service.serveFile("/empty.json", "");
    Outcome empty(downloader);
    downloader.start(url("/empty.json"), m_work / "manifest.json", 0);
    ASSERT_TRUE(empty.wait());
    EXPECT_TRUE(empty.finished);
    EXPECT_TRUE(fs::exists(m_work / "manifest.json"));
    EXPECT_EQ(fs::file_size(m_work / "manifest.json"), 0U);
}

// Runs each kind of failure on its own downloader and checks the error, the text and which files
// are left.
TEST_F(DownloaderTest, FailuresAreReportedOnceWithTheirKind)
{
    const struct
    {
        const char* name;
        std::string url;
        std::uint64_t expected;
        DownloadError error;
        QString messageStart;
        // Whether the ".partial" file remains. It does after an HTTP or network failure, but not
        // when the length was wrong or when the URL was refused.
        bool partialLeft;
    } cases[] = {
        {"not found", url("/pkg/none.tar"), 10, DownloadError::Http, QStringLiteral("HTTP 404: "),
         true},
        {"one byte too long", url(), static_cast<std::uint64_t>(m_bytes.size() - 1),
         DownloadError::SizeMismatch,
         QStringLiteral("Size mismatch: expected %1, got %2")
             .arg(m_bytes.size() - 1)
             .arg(m_bytes.size()),
         false},
        {"refused", "http://127.0.0.1:1/x", 10, DownloadError::Network, QString(), true},
        {"invalid url", "http://[::1", 10, DownloadError::InvalidUrl,
         QStringLiteral("Invalid URL: "), false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate target per case, t1 to t4, so that a part left by one case is not resumed by
        // the next.
        const fs::path target = m_work / ("t" + std::to_string(++n));
        SpeechEngineDownloader downloader;
        Outcome outcome(downloader);
        downloader.start(c.url, target, c.expected);
        ASSERT_TRUE(outcome.wait());
        // Gives a second report the chance to arrive before the count is checked.
        QCoreApplication::processEvents();
        EXPECT_EQ(outcome.ends, 1);
        ASSERT_TRUE(outcome.failed);
        EXPECT_EQ(outcome.failed->first, c.error);
        EXPECT_TRUE(outcome.failed->second.startsWith(c.messageStart))
            << outcome.failed->second.toStdString();
        EXPECT_FALSE(fs::exists(target));
        EXPECT_EQ(fs::exists(partialOf(target)), c.partialLeft);
        EXPECT_FALSE(downloader.isRunning());
    }
}

// The refusal is reported through the same `failed` signal as a real failure, yet the running
// download must go on undisturbed.
TEST_F(DownloaderTest, ASecondStartIsRefusedWhileTheFirstRuns)
{
    // The delayed answer makes sure that the first download is still running when the second
    // start() comes.
    m_service.setDelayMs(TestService::Route::File, 300);
    SpeechEngineDownloader downloader;
    Outcome outcome(downloader);
    const fs::path target = m_work / "engine.tar";
    downloader.start(url(), target, static_cast<std::uint64_t>(m_bytes.size()));
    downloader.start(url(), m_work / "other.tar", 5);
    // Checked without a wait, because the refusal is reported before start() returns.
    ASSERT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.failed->first, DownloadError::Network);
    EXPECT_EQ(outcome.failed->second, QStringLiteral("Download already in progress"));
    // The refusal was the first end, so the running download's completion is the second.
    ASSERT_TRUE(outcome.wait(2));
    EXPECT_TRUE(outcome.finished);
    EXPECT_EQ(test::readAll(target), m_bytes);
    EXPECT_FALSE(fs::exists(m_work / "other.tar.partial"));
}

// Three runs of one downloader on the same target: cancelled, resumed, and started over.
TEST_F(DownloaderTest, CancelledDownloadIsResumedFromItsPartialFile)
{
    m_service.serveFile("/small.bin", m_bytes.left(400));
    TestService::Reply slow;
    // At one byte per 5 ms the 400 bytes take about two seconds, long enough to cancel in the
    // middle.
    slow.trickleMs = 5;
    m_service.queueReply(TestService::Route::File, slow);
    const fs::path target = m_work / "small.bin";
    SpeechEngineDownloader downloader;
    Outcome outcome(downloader);
    downloader.start(url("/small.bin"), target, 400);
    ASSERT_TRUE(test::waitUntil(
        [&] { return fs::exists(partialOf(target)) && fs::file_size(partialOf(target)) >= 20; }));
    downloader.cancel();
    ASSERT_TRUE(outcome.wait());
    ASSERT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.failed->first, DownloadError::Cancelled);
    EXPECT_EQ(outcome.failed->second, QStringLiteral("Download cancelled"));
    EXPECT_FALSE(fs::exists(target)); // a partial file is never taken for the package
    // Read after the end was reported, when the size no longer changes. It is the offset at which
    // the next request must begin.
    const auto kept = static_cast<qint64>(fs::file_size(partialOf(target)));
    ASSERT_GT(kept, 0);
    ASSERT_LT(kept, 400);

    m_service.clearRequests();
    downloader.start(url("/small.bin"), target, 400);
    ASSERT_TRUE(outcome.wait(2));
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(test::readAll(target), m_bytes.left(400));
    const auto requests = m_service.requests(TestService::Route::File);
    ASSERT_EQ(requests.size(), 1U);
    // With 20 bytes kept the header reads "bytes=20-", so the first byte asked for is the one
    // after the part.
    EXPECT_EQ(requests[0].header("Range"), "bytes=" + QByteArray::number(kept) + "-");
    // The progress of a resumed download includes the kept bytes: it ends at 400 of 400, not at
    // the length of the remainder.
    EXPECT_EQ(outcome.progress.back(), (DownloadProgress{400, 400}));

    // A server that ignores the range sends everything: the file starts over.
    test::writeFile(partialOf(target), "garbage");
    m_service.queueReply(
        TestService::Route::File,
        TestService::Reply{200, m_bytes.left(400), {}, "application/octet-stream"});
    downloader.start(url("/small.bin"), target, 400);
    // The third end: the cancel and the resume were the first two.
    ASSERT_TRUE(outcome.wait(3));
    EXPECT_EQ(test::readAll(target), m_bytes.left(400));
}

TEST_F(DownloaderTest, DiskFullOrUnwritableFolderIsAFileError)
{
    // The folder cannot hold the file: its name is taken by a plain file.
    test::writeFile(m_work / "blocked", "file");
    {
        SpeechEngineDownloader downloader;
        Outcome outcome(downloader);
        downloader.start(url(), m_work / "blocked" / "engine.tar", 10);
        // No wait here: a file that cannot be opened is reported from within start().
        ASSERT_TRUE(outcome.failed);
        EXPECT_EQ(outcome.failed->first, DownloadError::FileIo);
        EXPECT_TRUE(
            outcome.failed->second.startsWith(QStringLiteral("Cannot open file for writing: ")));
    }
    // A full disk: the process may write no more than 64 KiB per file.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit limited = old;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again afterwards.
    limited.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const fs::path target = m_work / "engine.tar";
    SpeechEngineDownloader downloader;
    Outcome outcome(downloader);
    downloader.start(url(), target, static_cast<std::uint64_t>(m_bytes.size()));
    // The result is kept, not asserted at once: a failed ASSERT would return here and leave the
    // limit and the signal setting in force for the rest of the process.
    const bool ended = outcome.wait();
    // The limit goes back first, so that no write can meet the low limit while the signal has its
    // previous action again.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    ASSERT_TRUE(ended);
    ASSERT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.failed->first, DownloadError::FileIo);
    EXPECT_EQ(outcome.failed->second, QStringLiteral("Failed to write data to disk"));
    EXPECT_FALSE(fs::exists(target));
    // An unwritable disk must also end the download once only, so later events get a chance to
    // prove otherwise.
    QCoreApplication::processEvents();
    EXPECT_EQ(outcome.ends, 1);
}

TEST_F(DownloaderTest, ProgressIsThrottledAndEndsWithTheWholeLength)
{
    // One byte at a time: without throttling every byte would be a report.
    m_service.serveFile("/slow.bin", m_bytes.left(60));
    // Sixty bytes at 5 ms each take about 300 ms, time enough for throttling to merge reports.
    TestService::Reply slow;
    slow.trickleMs = 5;
    m_service.queueReply(TestService::Route::File, slow);
    SpeechEngineDownloader downloader;
    Outcome outcome(downloader);
    downloader.start(url("/slow.bin"), m_work / "slow.bin", 60);
    ASSERT_TRUE(outcome.wait());
    ASSERT_TRUE(outcome.finished);
    EXPECT_LT(outcome.progress.size(), 40U);
    EXPECT_EQ(outcome.progress.back(), (DownloadProgress{60, 60}));
    // The expected length is known from the start, so the first report already carries it.
    for (const auto& p : outcome.progress)
        EXPECT_EQ(p.bytesTotal, 60);
}

// A server that sends the headers and a few bytes, then nothing: the download fails as a
// network failure once no byte came for the stall time, and keeps its part for a resume.
TEST_F(DownloaderTest, AStalledTransferFailsAndKeepsItsPart)
{
    TestService::Reply stalled;
    stalled.trickleMs = 60000; // one byte a minute
    m_service.setReply(TestService::Route::File, stalled);
    const fs::path target = m_work / "engine.tar";
    SpeechEngineDownloader downloader;
    // Far below the minute between two bytes, so the stall time runs out first.
    downloader.setStallTimeout(std::chrono::milliseconds(300));
    Outcome outcome(downloader);
    downloader.start(url(), target, static_cast<std::uint64_t>(m_bytes.size()));
    ASSERT_TRUE(outcome.wait());
    ASSERT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.failed->first, DownloadError::Network);
    EXPECT_EQ(outcome.failed->second, QStringLiteral("Download stalled: no data for 300 ms"));
    EXPECT_FALSE(downloader.isRunning());
    EXPECT_TRUE(fs::exists(partialOf(target)));
    // The condition is never true, so this only lets events run for 200 ms; a late second failure
    // would raise the count.
    test::waitUntil([] { return false; }, 200);
    EXPECT_EQ(outcome.ends, 1);

    // The server answers again: the same downloader finishes the file.
    m_service.setReply(TestService::Route::File, std::nullopt);
    // A new Outcome, since the old one already holds a failure and an end from the stalled run.
    Outcome again(downloader);
    downloader.start(url(), target, static_cast<std::uint64_t>(m_bytes.size()));
    ASSERT_TRUE(again.wait());
    ASSERT_TRUE(again.finished);
    EXPECT_EQ(test::readAll(target), m_bytes);

    // A cancel of ours is still a cancel.
    m_service.setReply(TestService::Route::File, stalled);
    Outcome cancelled(downloader);
    downloader.start(url(), m_work / "other.tar", static_cast<std::uint64_t>(m_bytes.size()));
    // Comes right after the start and well before the 300 ms are over, so the failure must be
    // reported as Cancelled and not as a stall.
    downloader.cancel();
    ASSERT_TRUE(cancelled.wait());
    EXPECT_EQ(cancelled.failed->first, DownloadError::Cancelled);
}

} // namespace
} // namespace tolvin::speech
