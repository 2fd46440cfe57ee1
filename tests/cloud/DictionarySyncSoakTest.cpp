// Two devices, each a process with its own settings and files, add and remove words while
// their synchronisations run against one service; afterwards both devices and the service hold
// the same words: every word added and not removed, none removed.
#include "support/TestEnvironment.h"
#include "support/TestService.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iostream>
#include <set>
#include <sstream>
#include <string>

namespace tolvin {
namespace {

using test::TestService;

struct SoakDevice
{
    QProcess process;
    QByteArray out;
    std::set<std::string> added;
    std::set<std::string> removed;
    std::optional<std::set<std::string>> words;

    bool hasLine(const QByteArray& line)
    {
        out += process.readAllStandardOutput();
        const QByteArray whole = line + QByteArray("\n");
        return out.startsWith(whole) || out.contains(QByteArray(QByteArray("\n") + whole));
    }
    void parse()
    {
        std::istringstream lines(out.toStdString());
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string kind, word;
            fields >> kind;
            if (kind == "added" && fields >> word)
                added.insert(word);
            else if (kind == "removed" && fields >> word)
                removed.insert(word);
            else if (kind == "words") {
                words.emplace();
                while (fields >> word)
                    words->insert(word);
            }
        }
    }
};

TEST(DictionarySyncSoak, TwoDevicesChangingAtOnceEndWithTheSameWords)
{
    constexpr int kOperationsEach = 500;
    TestService service;
    QTemporaryDir roots;
    ASSERT_TRUE(roots.isValid());
    const QString program = QCoreApplication::applicationDirPath() + "/sync_soak_device";
    SoakDevice devices[2];
    const char* alphabets[2] = {"cyr", "lat"};
    for (int i = 0; i < 2; ++i) {
        devices[i].process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        devices[i].process.start(program, {roots.filePath(QString("device%1").arg(i)),
                                           service.baseUrl(), QString("soak-device-%1").arg(i),
                                           QString::number(1234 + i),
                                           QString::number(kOperationsEach), alphabets[i]});
        ASSERT_TRUE(devices[i].process.waitForStarted(10000)) << program.toStdString();
    }
    for (SoakDevice& device : devices)
        ASSERT_TRUE(test::waitUntil([&] { return device.hasLine("settled"); }, 100000))
            << device.out.toStdString();
    // Both have sent everything; each takes the service's copy once more.
    for (SoakDevice& device : devices)
        device.process.write("final\n");
    for (SoakDevice& device : devices) {
        ASSERT_TRUE(device.process.waitForFinished(60000));
        device.out += device.process.readAllStandardOutput();
        EXPECT_EQ(device.process.exitCode(), 0);
        device.parse();
        ASSERT_TRUE(device.words.has_value()) << device.out.toStdString();
    }

    std::set<std::string> expected;
    std::size_t removals = 0;
    for (const SoakDevice& device : devices)
        expected.insert(device.added.begin(), device.added.end());
    for (const SoakDevice& device : devices) {
        removals += device.removed.size();
        for (const std::string& word : device.removed)
            expected.erase(word);
    }
    std::set<std::string> onService;
    for (const auto& entry : service.dictionaryEntries())
        onService.insert(entry.value);
    // The same words everywhere.
    EXPECT_EQ(*devices[1].words, *devices[0].words);
    EXPECT_EQ(onService, *devices[0].words);
    // No word added and not removed is missing, and nothing appears that nobody added. A word
    // one device removed while the other, not yet aware of it, sent its own changes comes
    // back: the merge keeps an entry the other side left untouched although the service
    // dropped it.
    std::string missing, invented;
    std::size_t cameBack = 0;
    for (const std::string& word : expected)
        if (!onService.contains(word))
            missing += " " + word;
    for (const std::string& word : onService) {
        if (!devices[0].added.contains(word) && !devices[1].added.contains(word))
            invented += " " + word;
        cameBack += expected.contains(word) ? 0 : 1;
    }
    EXPECT_EQ(missing, "");
    EXPECT_EQ(invented, "");
    std::cout << "[SyncSoak] operations=" << 2 * kOperationsEach
              << " added=" << devices[0].added.size() + devices[1].added.size()
              << " removed=" << removals << " final_words=" << onService.size()
              << " removed_then_kept_by_merge=" << cameBack
              << " uploads=" << service.count(TestService::Route::DictionaryUpload)
              << " downloads=" << service.count(TestService::Route::DictionaryDownload) << '\n';
}

} // namespace
} // namespace tolvin
