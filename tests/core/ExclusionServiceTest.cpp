/*
 * Tests the per-program exclusion rules: how a program path is matched, how the entry that decides
 * is chosen, and how the list is stored and read. A test either hands entries to the service or
 * puts a file at filePath() before constructing it, then names the program in front with
 * setActiveProgram() and queries the answers. Reading is tolerant: old entries get default flags,
 * and a broken list is scanned for what can be saved. Reading the service's own file can also
 * rewrite it, so several tests compare the bytes on disk.
 */
#include "core/ExclusionService.h"

#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

using namespace tolvin;
using Entry = ExclusionService::Entry;

namespace {

// A file that cannot be opened gives the same empty array as an empty file.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// No block flag is set. Saving treats such an entry as disabled, so tests that need it active
// after a save must set at least one flag.
Entry entryFor(std::string program, bool enabled = true)
{
    Entry e;
    e.name = "App";
    e.bundleIdentifier = std::move(program);
    e.isEnabled = enabled;
    return e;
}

// All answers of the service for the program in front. A value-initialised Answer is all false and
// stands for "nothing applies"; comparing whole structs also catches a flag that is set when it
// should not be.
struct Answer
{
    bool excluded, hangs, terminal, autoReplacement, spellCheck, symbols, lists, hotkeys, speech,
        punctuation;
    bool operator==(const Answer&) const = default;
};

Answer answerOf(const ExclusionService& s)
{
    // Filled by position, so the order must follow the members of Answer.
    return {s.isActiveProgramExcluded(),  s.hangsOnLayoutSwitch(), s.isTerminalProgram(),
            s.blocksAutoReplacement(),    s.blocksSpellCheck(),    s.blocksSymbolReplacement(),
            s.blocksListContinuation(),   s.blocksHotkeys(),       s.blocksSpeechRecognition(),
            s.blocksSentencePunctuation()};
}

// Gives each test a data folder of its own. The service reads the list at filePath() when
// constructed, so without this one test's file would reach the next, and the user's real list
// could be touched.
class ExclusionServiceTest : public testing::Test
{
protected:
    test::ScopedAppDataDir dataDir;
};

} // namespace

TEST(ExclusionServiceNames, ProgramPathsMatchAsTheSystemComparesThem)
{
    struct Case
    {
        std::string_view entry, active;
        bool same;
    };
    // Slash and backslash count as equal and Latin letters match in either case, but the whole
    // path has to match: a longer or shorter ending is another program. Cyrillic letters must
    // agree in case, so "Программы" and "программы" differ.
    const Case cases[] = {
        {"C:/Tools/App.EXE", "c:\\tools\\app.exe", true},
        {"C:/Tools/App.EXE", "C:\\Tools\\App.exe.bak", false},
        {"C:/Tools/App.exe", "C:/Tools/App.ex", false},
        {"C:/Программы/Тест.exe", "c:\\Программы\\Тест.exe", true},
        {"C:/Программы/Тест.exe", "C:/программы/тест.exe", false}, // only A-Z fold
        {"app.exe", "APP.EXE", true},
        {"a_b", "a-b", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExclusionService::sameProgram(c.entry, c.active), c.same)
            << c.entry << " vs " << c.active;
}

TEST_F(ExclusionServiceTest, NoFileStillAppliesBuiltInLists)
{
    ExclusionService service;
    // With no program set and no list, every answer is false.
    EXPECT_EQ(answerOf(service), Answer{});

    struct Case
    {
        std::string program;
        bool hangs, terminal;
    };
    // The built-in lists look for a fragment anywhere in the path, folders included. That is why
    // game.exe counts as a terminal: its folder "football" contains "foot".
    const Case cases[] = {
        {"C:\\Program Files\\Zoom\\bin\\Zoom.exe", true, false},
        {"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe", false, true},
        {"C:\\Windows\\System32\\cmd.exe", false, true},
        {"C:\\Program Files\\WindowsApps\\WindowsTerminal.exe", false, true},
        {"C:\\Users\\me\\football\\game.exe", false, true}, // "foot" anywhere
        {"C:\\Program Files\\Notepad++\\notepad++.exe", false, false},
    };
    for (const Case& c : cases) {
        service.setActiveProgram(c.program);
        EXPECT_EQ(service.hangsOnLayoutSwitch(), c.hangs) << c.program;
        EXPECT_EQ(service.isTerminalProgram(), c.terminal) << c.program;
        // The built-in lists answer only their own questions; a program on them is not excluded by
        // that.
        EXPECT_FALSE(service.isActiveProgramExcluded());
    }
}

TEST_F(ExclusionServiceTest, FirstEnabledMatchingEntryDecides)
{
    ExclusionService service;
    Entry disabled = entryFor("C:/Tools/App.exe", false);
    disabled.blockHotkeys = true;
    Entry first = entryFor("c:\\tools\\app.exe");
    first.blockSpellCheck = true;
    Entry second = entryFor("C:/Tools/App.exe");
    second.blockAutoReplacement = true;
    // Three entries name the same program, and their order decides. The disabled one is skipped,
    // the next one wins, and the last is never consulted.
    service.replaceEntries({disabled, first, second});

    service.setActiveProgram("C:\\Tools\\App.exe");
    // Only the flag of the winning entry shows. Hotkeys stay allowed because that flag sits on the
    // disabled entry, and auto-replacement stays allowed because flags of further matches are not
    // merged in.
    Answer expected{};
    expected.excluded = true;
    expected.spellCheck = true;
    EXPECT_EQ(answerOf(service), expected);

    // Another program in front: nothing matches.
    service.setActiveProgram("C:\\Tools\\App.exe.bak");
    EXPECT_EQ(answerOf(service), Answer{});

    // Replacing the entries recomputes the answer for the program in front.
    service.setActiveProgram("C:\\Tools\\App.exe");
    // No setActiveProgram() call follows, so the new answer can only come from the replacement
    // itself. A disabled entry alone excludes nothing.
    service.replaceEntries({disabled});
    EXPECT_EQ(answerOf(service), Answer{});
}

TEST_F(ExclusionServiceTest, SecureFieldBlocksSentencePunctuationOnly)
{
    ExclusionService service;
    bool secure = true;
    // The predicate reads the local variable by reference, so the test can change the state of the
    // field without telling the service.
    service.setSecureFieldPredicate([&secure] { return secure; });
    service.setActiveProgram("C:\\Apps\\Browser.exe");
    EXPECT_TRUE(service.isSecureFieldFocused());
    EXPECT_TRUE(service.blocksSentencePunctuation());
    EXPECT_FALSE(service.blocksAutoReplacement());
    EXPECT_FALSE(service.isActiveProgramExcluded());
    secure = false;
    // The program in front has not changed, yet the answer has: the predicate is asked at query
    // time, and its result is not kept with the program's answer.
    EXPECT_FALSE(service.blocksSentencePunctuation());
}

TEST_F(ExclusionServiceTest, SaveWritesTheFileFormat)
{
    Entry on = entryFor("C:/Tools/App.exe");
    on.name = "Приложение";
    on.displayName = "Моё \"приложение\"";
    on.blockSpeechRecognition = true;
    // Passed in as enabled on purpose, so that the disabled state read back below can only come
    // from the rule applied when saving.
    Entry off = entryFor("C:/Tools/Off.exe", true); // no flag set: saved as disabled
    const QString path = ExclusionService::filePath();
    ASSERT_TRUE(ExclusionService::saveEntries(path, {on, off}));

    const QByteArray text = readFile(path);
    EXPECT_TRUE(
        text.startsWith("[\r\n    {\r\n        \"bundleIdentifier\": \"C:/Tools/App.exe\",\r\n"))
        << text.toStdString();
    EXPECT_FALSE(text.contains("\n\n"));
    EXPECT_EQ(text.count("\n"), text.count("\r\n")); // every line ends with CR LF
    // Keys in alphabetical order, flags nested.
    const auto at = [&text](const char* key) { return text.indexOf(key); };
    // indexOf() finds the first occurrence, and the first entry holds all of these keys, so the
    // comparisons describe the order inside one object.
    EXPECT_LT(at("\"bundleIdentifier\""), at("\"displayName\""));
    EXPECT_LT(at("\"displayName\""), at("\"exclusionFlags\""));
    EXPECT_LT(at("\"exclusionFlags\""), at("\"isEnabled\""));
    EXPECT_LT(at("\"isEnabled\""), at("\"name\""));

    const std::vector<Entry> back = ExclusionService::readEntries(path);
    ASSERT_EQ(back.size(), 2u);
    // A full round trip: Cyrillic text, the quotes inside the display name and the single flag all
    // return unchanged.
    EXPECT_EQ(back[0], on);
    EXPECT_FALSE(back[1].isEnabled);

    // Constructed after the save, so it works from the file. The lower-case paths with backslashes
    // still match entries stored with forward slashes.
    ExclusionService service;
    service.setActiveProgram("c:\\tools\\off.exe");
    EXPECT_FALSE(service.isActiveProgramExcluded());
    service.setActiveProgram("c:\\tools\\app.exe");
    EXPECT_TRUE(service.isActiveProgramExcluded());
    EXPECT_TRUE(service.blocksSpeechRecognition());
    EXPECT_FALSE(service.blocksHotkeys());
}

TEST_F(ExclusionServiceTest, ReadsOldFilesAndOddValues)
{
    const QString path = ExclusionService::filePath();
    writeFile(path, R"([
        {"name": "Old", "bundleIdentifier": "C:/Old.exe", "isEnabled": true},
        {"name": "Missing", "bundleIdentifier": "C:/Missing.exe"},
        {"name": "OldOff", "bundleIdentifier": "C:/OldOff.exe", "isEnabled": false},
        {"name": "NoId", "bundleIdentifier": "", "isEnabled": true},
        {"name": "NoIdAtAll"},
        "not an object", 42,
        {"name": 5, "bundleIdentifier": "C:/New.exe", "isEnabled": "yes",
         "exclusionFlags": {"blockHotkeys": true, "blockSpellCheck": "true"}}
    ])");
    const std::vector<Entry> entries = ExclusionService::readEntries(path);
    // Four of the eight elements survive. An object without an identifier, or with an empty one,
    // is dropped because it could match no program, and elements that are not objects are skipped.
    ASSERT_EQ(entries.size(), 4u);

    // An entry from before the flags existed has no "exclusionFlags". If enabled it blocks
    // everything, and a missing "isEnabled" counts as enabled, so "Old" and "Missing" differ only
    // in name and path.
    Entry all = entryFor("C:/Old.exe");
    all.name = "Old";
    all.blockAutoReplacement = all.blockSpellCheck = all.blockSymbolReplacement =
        all.blockListContinuation = all.blockHotkeys = all.blockSpeechRecognition =
            all.blockSentencePunctuation = true;
    EXPECT_EQ(entries[0], all);
    all.name = "Missing";
    all.bundleIdentifier = "C:/Missing.exe";
    EXPECT_EQ(entries[1], all);

    // A disabled old entry gets no flags at all.
    Entry oldOff = entryFor("C:/OldOff.exe", false);
    oldOff.name = "OldOff";
    EXPECT_EQ(entries[2], oldOff);

    // Values of the wrong type fall back to defaults: the number 5 as a name gives an empty name,
    // and "yes" leaves the entry enabled. The text "true" does not set a flag, so only
    // blockHotkeys is on.
    Entry newer = entryFor("C:/New.exe");
    newer.name = ""; // not a string
    newer.blockHotkeys = true;
    EXPECT_EQ(entries[3], newer);
}

TEST_F(ExclusionServiceTest, MissingEmptyOrUnreadableFilesGiveNothing)
{
    EXPECT_TRUE(ExclusionService::readEntries(dataDir.path() + "/absent.json").empty());
    writeFile(dataDir.path() + "/empty.json", "");
    EXPECT_TRUE(ExclusionService::readEntries(dataDir.path() + "/empty.json").empty());
    // Valid JSON, but not an array, so it holds no entries.
    writeFile(dataDir.path() + "/object.json", "{}");
    EXPECT_TRUE(ExclusionService::readEntries(dataDir.path() + "/object.json").empty());
    // A broken file in which the scanner finds nothing stays untouched.
    writeFile(ExclusionService::filePath(), "garbage [");
    EXPECT_TRUE(ExclusionService::readEntries(ExclusionService::filePath()).empty());
    EXPECT_EQ(readFile(ExclusionService::filePath()), "garbage [");
}

namespace {

// Flat objects one key a line, broken by a trailing comma and an unescaped quote.
const QByteArray kBrokenFile = "[\r\n"
                               "  {\r\n"
                               "    \"name\": \"Term\",\r\n"
                               "    \"bundleIdentifier\": \"C:\\\\Apps\\\\term.exe\",\r\n"
                               "    \"displayName\": \"A \"quoted\" name\",\r\n"
                               "    \"isEnabled\": true,\r\n"
                               "  },\r\n"
                               "  {\r\n"
                               "    \"name\": \"Off\",\r\n"
                               "    \"bundleIdentifier\": \"C:/off.exe\",\r\n"
                               "    \"displayName\": \"Say \\\"hi\\\" \\\\o/\",\r\n"
                               "    \"isEnabled\": false\r\n"
                               "  },\r\n"
                               "  {\r\n"
                               "    \"name\": \"NoIdentifier\"\r\n"
                               "  },\r\n"
                               "]\r\n";

} // namespace

TEST_F(ExclusionServiceTest, TolerantScannerRepairsTheServicesOwnFile)
{
    const QString path = ExclusionService::filePath();
    writeFile(path, kBrokenFile);
    const std::vector<Entry> entries = ExclusionService::readEntries(path);
    // The third object has no identifier and is dropped, as in a well-formed file.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "Term");
    // JSON escapes are read back: the repaired file must not double every backslash.
    EXPECT_EQ(entries[0].bundleIdentifier, "C:\\Apps\\term.exe");
    // The scanner ends a value at the first unescaped quote, so the rest of this name is lost.
    // Escaped quotes, as in the second entry, do not end it.
    EXPECT_EQ(entries[0].displayName, "A ");
    EXPECT_EQ(entries[1].displayName, "Say \"hi\" \\o/");
    EXPECT_TRUE(entries[0].isEnabled);
    // The broken file has no flags, so the rule for old entries applies here too: the enabled
    // entry blocks everything and the disabled one nothing.
    EXPECT_TRUE(entries[0].blockHotkeys && entries[0].blockSentencePunctuation);
    EXPECT_FALSE(entries[1].isEnabled);
    EXPECT_FALSE(entries[1].blockHotkeys);

    // The file is now valid JSON in the current format, with the same entries.
    EXPECT_NE(readFile(path), kBrokenFile);
    // A second read now takes the ordinary JSON path. The identifier must still have single
    // backslashes; an escape that was kept literally would double with each repair, and the path
    // would stop matching.
    const std::vector<Entry> repaired = ExclusionService::readEntries(path);
    ASSERT_EQ(repaired.size(), 2u);
    EXPECT_EQ(repaired[0].bundleIdentifier, "C:\\Apps\\term.exe");
    EXPECT_EQ(repaired[1].displayName, "Say \"hi\" \\o/");
    EXPECT_TRUE(readFile(path).startsWith("[\r\n    {\r\n"));

    // The service constructed over the broken file matches as usual.
    writeFile(path, kBrokenFile);
    ExclusionService service;
    service.setActiveProgram("C:\\Apps\\TERM.exe");
    EXPECT_TRUE(service.isActiveProgramExcluded());
}

TEST_F(ExclusionServiceTest, TolerantScannerNeverOverwritesTheListFromAnotherFile)
{
    // The service's own list, and a broken file elsewhere (an import, a backup).
    Entry mine = entryFor("C:/Mine.exe");
    mine.blockHotkeys = true;
    ASSERT_TRUE(ExclusionService::saveEntries(ExclusionService::filePath(), {mine}));
    // The exact bytes are kept, so that even a rewrite with equal entries but other formatting
    // would be noticed.
    const QByteArray own = readFile(ExclusionService::filePath());
    const QString other = dataDir.path() + "/elsewhere/broken.json";
    writeFile(other, kBrokenFile);

    // The entries are recovered from the foreign file, but only as a return value. The repair is
    // written back only when the path read is the service's own; otherwise reading a backup could
    // replace the user's list.
    EXPECT_EQ(ExclusionService::readEntries(other).size(), 2u);
    EXPECT_EQ(readFile(ExclusionService::filePath()), own);
    EXPECT_EQ(readFile(other), kBrokenFile);
}

#ifndef _WIN32
TEST_F(ExclusionServiceTest, SaveReplacesTheFileInsteadOfRewritingIt)
{
    const QString path = ExclusionService::filePath();
    Entry first = entryFor("C:/First.exe");
    first.blockHotkeys = true;
    ASSERT_TRUE(ExclusionService::saveEntries(path, {first}));
    const QByteArray before = readFile(path);

    // A second name for the same file contents: a save that truncated and rewrote the file in
    // place would change it too, and a crash half-way would have lost the list.
    const QString alias = dataDir.path() + "/alias.json";
    // A hard link: both names refer to the same contents until one name is given a new file. This
    // relies on the POSIX link() call, hence the platform guard.
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(alias).constData()), 0);
    ASSERT_TRUE(ExclusionService::saveEntries(path, {entryFor("C:/Second.exe")}));
    // The old name still shows the old bytes, so the save put a new file in place of the one at
    // `path`. A reader therefore finds either the old list or the new one, not a half-written mix.
    EXPECT_EQ(readFile(alias), before);
    EXPECT_NE(readFile(path), before);
    EXPECT_EQ(ExclusionService::readEntries(path).at(0).bundleIdentifier, "C:/Second.exe");
}
#endif

TEST_F(ExclusionServiceTest, SaveFailsWhenTheFolderCannotBeMade)
{
    // A plain file takes the place of the parent folder, so no folder can be created under that
    // name and the save has to report failure.
    writeFile(dataDir.path() + "/plainfile", "x");
    EXPECT_FALSE(ExclusionService::saveEntries(dataDir.path() + "/plainfile/exclusions.json",
                                               {entryFor("C:/First.exe")}));
    // A folder where the file should be: nothing can be committed over it.
    QDir().mkpath(dataDir.path() + "/dir.json");
    EXPECT_FALSE(
        ExclusionService::saveEntries(dataDir.path() + "/dir.json", {entryFor("C:/First.exe")}));
    // The failed save must not have removed the folder to make room for its file.
    EXPECT_TRUE(QFileInfo(dataDir.path() + "/dir.json").isDir());
}

TEST(ExclusionServiceLocation, FileLivesInTheTolvinFolderOfTheDataLocation)
{
    // Fixes the storage place: if the folder or file name changed, lists saved earlier would no
    // longer be found.
    EXPECT_EQ(ExclusionService::filePath(), test::appDataDir() + "/Tolvin/exclusions.json");
}
