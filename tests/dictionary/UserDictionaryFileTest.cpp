/*
 * Tests the user dictionary on disk, which is a plain word list with a JSON document beside it.
 * The list decides which words exist; the document adds their spelling, case flag and hidden
 * forms, and the dictionary still loads when it is missing or damaged. The tests write raw bytes
 * into a temporary folder, call the reading or writing methods, and compare both the results and
 * the bytes left behind. Writers report a WriteStatus, and a refused write must leave the files as
 * they were. Later tests cover size limits, concurrent writers, the lookup of the default location
 * and foreign encodings.
 */
#include "dictionary/UserDictionaryFile.h"
#include "DictionaryTestSupport.h"
#include "dictionary/PathText.h"
#include "support/TestEnvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

using namespace tolvin;
using namespace tolvin::test;
using WriteStatus = UserDictionaryFile::WriteStatus;

namespace {

class UserDictionaryFileTest : public ::testing::Test
{
protected:
    QString listPath() const { return m_dir.filePath(QStringLiteral("user.txt")); }
    QString jsonPath() const { return listPath() + QStringLiteral(".v2.json"); }
    UserDictionaryFile& file() { return m_file; }

    void writeList(const std::string& text) { writeBytes(listPath(), text); }
    void writeDocument(const QJsonObject& root)
    {
        writeBytes(jsonPath(), QJsonDocument(root).toJson(QJsonDocument::Compact).toStdString());
    }
    // The defaults describe a document that is accepted. The two expansion values are fixed, so
    // that a test can recognise them after a load or a save.
    static QJsonObject document(std::initializer_list<std::pair<const char*, bool>> entries,
                                QJsonObject hidden = {}, int schema = 2)
    {
        QJsonArray array;
        for (const auto& [value, caseSensitive] : entries)
            array.append(QJsonObject{{QStringLiteral("value"), QString::fromUtf8(value)},
                                     {QStringLiteral("case_sensitive"), caseSensitive}});
        return QJsonObject{{QStringLiteral("schema_version"), schema},
                           {QStringLiteral("entries"), array},
                           {QStringLiteral("hidden_forms"), hidden},
                           {QStringLiteral("expansion_version"), QStringLiteral("v7")},
                           {QStringLiteral("expansion_status"), QStringLiteral("done")}};
    }
    // Parses the file directly instead of using loadDocument(), so the checks see what was really
    // written, before any clean-up on reading.
    QJsonObject storedDocument() const
    {
        return QJsonDocument::fromJson(QByteArray::fromStdString(readBytes(jsonPath()))).object();
    }

private:
    // The folder must be declared before the file object, whose initialiser asks it for the path.
    QTemporaryDir m_dir;
    UserDictionaryFile m_file{pathFromQString(m_dir.filePath(QStringLiteral("user.txt")))};
};

std::vector<UserDictionaryEntry> entries(std::initializer_list<std::pair<const char*, bool>> list)
{
    std::vector<UserDictionaryEntry> out;
    for (const auto& [value, caseSensitive] : list)
        out.push_back({value, caseSensitive});
    return out;
}

} // namespace

TEST_F(UserDictionaryFileTest, PlainListKeepsOnlyAcceptableWords)
{
    // Blanks and CR are trimmed; the comment, the empty line, the inner space and the digit each
    // disqualify a line. The repeated "Hello" stays, since readWordList() does not remove
    // duplicates.
    writeList("  Hello\r\n# note\n\ntwo words\nco-op\r\nx1\nHello\n");
    EXPECT_EQ(file().readWordList(), (std::vector<std::string>{"Hello", "co-op", "Hello"}));
    EXPECT_EQ(file().userDictionaryJsonPath(), pathFromQString(jsonPath()));
}

TEST_F(UserDictionaryFileTest, MissingFilesGiveAnEmptyDictionary)
{
    EXPECT_TRUE(file().readWordList().empty());
    EXPECT_TRUE(file().loadDocument().entries.empty());
    // An empty path is a state of its own: there is no document path either, and a write reports
    // NoPath.
    UserDictionaryFile noPath{std::filesystem::path()};
    EXPECT_TRUE(noPath.userDictionaryJsonPath().empty());
    EXPECT_EQ(noPath.appendWord("hello"), WriteStatus::NoPath);
}

TEST_F(UserDictionaryFileTest, DocumentSuppliesSpellingAndFlagsWhileTheListDecidesWords)
{
    // The words and their order come from the list. "nasa" takes the spelling and flag of "NASA"
    // from the document, "new" is unknown there and gets no flag, and "gone" is dropped because
    // the list lacks it.
    writeList("nasa\nhello\nnew\n");
    writeDocument(
        document({{"NASA", true}, {"hello", false}, {"gone", false}},
                 QJsonObject{{QStringLiteral("Hello"), QJsonArray{QStringLiteral("hellos")}},
                             {QStringLiteral("gone"), QJsonArray{QStringLiteral("goner")}}}));
    const UserDictionaryDocument doc = file().loadDocument();
    EXPECT_EQ(doc.entries, entries({{"NASA", true}, {"hello", false}, {"new", false}}));
    ASSERT_EQ(doc.hiddenForms.size(), 1u); // the forms of "gone" went with it
    // The document's key "Hello" is stored in lower case, so forms are looked up by the lowered
    // word.
    EXPECT_EQ(doc.hiddenForms.at("hello"), std::vector<std::string>{"hellos"});
    EXPECT_EQ(doc.expansionVersion, "v7");
    EXPECT_EQ(doc.expansionStatus, "done");
}

TEST_F(UserDictionaryFileTest, WithoutAUsableDocumentCapitalisationDecidesTheFlag)
{
    writeList("NASA\nhello\n");
    EXPECT_EQ(file().loadDocument().entries, entries({{"NASA", true}, {"hello", false}}));

    // A document of another version is ignored.
    writeDocument(document({{"hello", false}}, {}, 3));
    EXPECT_EQ(file().loadDocument().entries, entries({{"NASA", true}, {"hello", false}}));

    // A version-2 document that does not mention a hand-added line: the line is plain.
    writeDocument(document({{"hello", false}}));
    EXPECT_EQ(file().loadDocument().entries, entries({{"NASA", false}, {"hello", false}}));

    // A document that does not parse is handled like a missing one, so the capitals of NASA decide
    // its flag again.
    writeBytes(jsonPath(), "{not json");
    EXPECT_EQ(file().loadDocument().entries, entries({{"NASA", true}, {"hello", false}}));
}

TEST_F(UserDictionaryFileTest, SaveKeepsTheFirstSpellingAndWritesBothFiles)
{
    UserDictionaryDocument doc;
    // Spellings that differ just in case are one word, and the first one wins together with its
    // flag. "x1" is dropped for its digit, so two of the five entries remain.
    doc.entries =
        entries({{"Word", false}, {"word", true}, {"WORD", false}, {"x1", false}, {"ООО", true}});
    // The key is lowered to "word" to match the entry that was kept. "bad form" goes because of
    // its space, and "missing" because it has no entry.
    doc.hiddenForms["WORD"] = {"words", "bad form"};
    doc.hiddenForms["missing"] = {"x"};
    doc.expansionVersion = "3";
    EXPECT_EQ(file().saveDocument(doc), WriteStatus::Written);

    EXPECT_EQ(readBytes(listPath()), "Word\nООО\n");
    const QJsonObject stored = storedDocument();
    EXPECT_EQ(stored.value(QStringLiteral("schema_version")).toInt(), 2);
    EXPECT_EQ(stored.value(QStringLiteral("entries")).toArray().size(), 2);
    EXPECT_EQ(stored.value(QStringLiteral("hidden_forms")).toObject(),
              (QJsonObject{{QStringLiteral("word"), QJsonArray{QStringLiteral("words")}}}));
    EXPECT_EQ(stored.value(QStringLiteral("expansion_version")).toString(), QStringLiteral("3"));
    EXPECT_EQ(file().loadDocument().entries, entries({{"Word", false}, {"ООО", true}}));
}

// The list is replaced whole: a reader holding the old file (here a second link to it) sees
// the old list complete, never a truncated one.
TEST_F(UserDictionaryFileTest, SaveReplacesTheListInsteadOfRewritingItInPlace)
{
    writeList("alpha\nbeta\n");
    const QString link = listPath() + QStringLiteral(".link");
    // A hard link names the same file contents. Rewriting the list in place would show through the
    // link as well; putting a new file under the list's name leaves the link with the old
    // contents.
    std::filesystem::create_hard_link(pathFromQString(listPath()), pathFromQString(link));
    EXPECT_EQ(file().appendWord("gamma"), WriteStatus::Written);
    EXPECT_EQ(readBytes(listPath()), "alpha\nbeta\ngamma\n");
    EXPECT_EQ(readBytes(link), "alpha\nbeta\n");
    const QDir dir(QFileInfo(listPath()).absolutePath());
    EXPECT_EQ(dir.entryList(QDir::Files).size(), 3); // list, link, document: no leftovers
}

TEST_F(UserDictionaryFileTest, MoreThanTheLimitWritesNothing)
{
    UserDictionaryDocument doc;
    for (std::size_t i = 0; i < UserDictionaryFile::kMaxEntries; ++i) {
        std::string word;
        // Writes i in base 26 with the lowest digit first, filled up with "a" to four letters.
        // Index 0 gives "aaaa" and 27 gives "bbaa", so no two entries collapse into one as
        // duplicates.
        for (std::size_t n = i; word.size() < 4 || n > 0; n /= 26)
            word.push_back(static_cast<char>('a' + n % 26));
        doc.entries.push_back({word, false});
    }
    // An existing list makes it visible that the refused save did not touch the file.
    writeList("before\n");
    doc.entries.push_back({"onemore", false});
    EXPECT_EQ(file().saveDocument(doc), WriteStatus::TooManyEntries);
    EXPECT_EQ(readBytes(listPath()), "before\n");
    EXPECT_FALSE(QFile::exists(jsonPath()));

    // Back to exactly the limit, which is still allowed: the bound is inclusive.
    doc.entries.pop_back();
    EXPECT_EQ(file().saveDocument(doc), WriteStatus::Written);
    EXPECT_EQ(file().readWordList().size(), UserDictionaryFile::kMaxEntries);

    // Appending to a full dictionary is refused and reported.
    EXPECT_EQ(file().appendWord("onemore"), WriteStatus::TooManyEntries);
    EXPECT_EQ(file().readWordList().size(), UserDictionaryFile::kMaxEntries);
}

// A word per index: four or more Latin letters.
std::string numberedWord(std::size_t i)
{
    std::string word;
    // The condition n > 0 lets the word grow beyond four letters when the index needs it: 26^4 =
    // 456976 gives "aaaab" instead of repeating "aaaa".
    for (std::size_t n = i; word.size() < 4 || n > 0; n /= 26)
        word.push_back(static_cast<char>('a' + n % 26));
    return word;
}

TEST_F(UserDictionaryFileTest, OversizedFilesAreReadUpToTheLimitAndLeftAsTheyAre)
{
    // Twice the entries ever written, and far more hidden forms than entries allow.
    std::string list;
    for (std::size_t i = 0; i < 2 * UserDictionaryFile::kMaxEntries; ++i)
        list += numberedWord(i) + '\n';
    writeList(list);
    QJsonObject hidden;
    // 5000 keys with 60 forms each make 300000 forms, and i * 60 + f gives each of them a
    // different number.
    for (std::size_t i = 0; i < 5000; ++i) {
        QJsonArray forms;
        for (std::size_t f = 0; f < 60; ++f)
            forms.append(QString::fromStdString(numberedWord(i * 60 + f) + "x"));
        hidden.insert(QString::fromStdString(numberedWord(i)), forms);
    }
    writeDocument(document({{"aaaa", false}}, hidden));

    const UserDictionaryDocument loaded = file().loadDocument();
    EXPECT_EQ(loaded.entries.size(), UserDictionaryFile::kMaxEntries);
    std::size_t forms = 0;
    for (const auto& [key, list] : loaded.hiddenForms)
        forms += list.size();
    // Just an upper bound is checked, as the exact number kept is not part of the rule. The next
    // line rules out that all forms were thrown away.
    EXPECT_LE(forms, UserDictionaryFile::kMaxHiddenForms);
    EXPECT_GT(forms, 0u);
    // Reading changed nothing on disk, and a further word is refused.
    EXPECT_EQ(readBytes(listPath()), list);
    EXPECT_EQ(file().appendWord("onemore"), WriteStatus::TooManyEntries);
    EXPECT_EQ(readBytes(listPath()), list);

    // Saving more hidden forms than the limit is refused whole.
    UserDictionaryDocument doc;
    doc.entries.push_back({"word", false});
    // The <= is deliberate: it produces one form more than the limit.
    for (std::size_t i = 0; i <= UserDictionaryFile::kMaxHiddenForms; ++i)
        doc.hiddenForms["word"].push_back(numberedWord(i) + "y");
    EXPECT_EQ(file().saveDocument(doc), WriteStatus::TooManyEntries);
    EXPECT_EQ(readBytes(listPath()), list);
}

TEST_F(UserDictionaryFileTest, WritersOnOnePathNeverLoseEachOthersWords)
{
    // Separate objects on one path, as separate services hold them.
    constexpr int kWriters = 4;
    // Writer w uses the indexes from w * 1000 to w * 1000 + 99, so the ranges do not overlap. Each
    // append must therefore report Written; a shared word would give Unchanged and spoil the
    // total.
    constexpr int kWordsEach = 100;
    std::vector<std::thread> writers;
    std::atomic<int> written{0};
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([this, w, &written] {
            // Each thread has its own object, so a mutex held inside one object would not be
            // enough. An append reads, extends and replaces the list, and two of them interleaved
            // would lose a word.
            UserDictionaryFile own(pathFromQString(listPath()));
            for (int i = 0; i < kWordsEach; ++i) {
                if (own.appendWord(numberedWord(static_cast<std::size_t>(w * 1000 + i))) ==
                    WriteStatus::Written)
                    ++written;
            }
        });
    }
    for (std::thread& writer : writers)
        writer.join();
    // 4 writers with 100 words each make 400, both as reported successes and as words found in the
    // two files.
    EXPECT_EQ(written.load(), kWriters * kWordsEach);
    EXPECT_EQ(file().readWordList().size(), static_cast<std::size_t>(kWriters * kWordsEach));
    EXPECT_EQ(file().loadDocument().entries.size(),
              static_cast<std::size_t>(kWriters * kWordsEach));
}

TEST_F(UserDictionaryFileTest, AWriterWaitsForTheLockFileOfAnotherProgram)
{
    writeList("first\n");
    // Another program's writer holds the list's lock file.
    QLockFile other(listPath() + QStringLiteral(".lock"));
    ASSERT_TRUE(other.tryLock(0));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        EXPECT_EQ(file().appendWord("second"), WriteStatus::Written);
        done = true;
    });
    // Gives the writer time to reach the lock. If it ignored the lock, it would most likely have
    // finished by now and changed the list.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done.load());
    EXPECT_EQ(readBytes(listPath()), "first\n");
    // The lock must be released before join(), because the writer is waiting for it.
    other.unlock();
    writer.join();
    EXPECT_EQ(readBytes(listPath()), "first\nsecond\n");
}

TEST_F(UserDictionaryFileTest, AppendWordSkipsPresentAndUnacceptableWords)
{
    writeList("hello\n");
    // A word is present regardless of its letter case, and the spelling in the list is left as it
    // is.
    EXPECT_EQ(file().appendWord("Hello"), WriteStatus::Unchanged);
    EXPECT_EQ(file().appendWord("x1"), WriteStatus::Rejected);
    EXPECT_EQ(file().appendWord("   "), WriteStatus::Rejected);
    EXPECT_EQ(readBytes(listPath()), "hello\n");
    // Neither an unchanged nor a rejected append creates the document.
    EXPECT_FALSE(QFile::exists(jsonPath()));

    // The word is trimmed before it is stored, and its capitals give it the case flag. "hello" had
    // no document and gets its flag from the same rule.
    EXPECT_EQ(file().appendWord("  iPhone "), WriteStatus::Written);
    EXPECT_EQ(file().loadDocument().entries, entries({{"hello", false}, {"iPhone", true}}));
}

TEST_F(UserDictionaryFileTest, ReplaceWordsKeepsExactSpellingsOnly)
{
    writeList("NASA\nIBM\nold\n");
    writeDocument(
        document({{"NASA", true}, {"IBM", true}, {"old", false}},
                 QJsonObject{{QStringLiteral("old"), QJsonArray{QStringLiteral("olds")}},
                             {QStringLiteral("ibm"), QJsonArray{QStringLiteral("ibms")}}}));
    // "Nasa" is not the exact spelling "NASA", so it counts as a new entry and loses the flag.
    // "IBM" matches exactly and keeps its flag, "ibm" is a duplicate of it, and "x1" is rejected.
    EXPECT_EQ(file().replaceWords({"Nasa", "IBM", "ibm", "x1", "new"}), WriteStatus::Written);
    const UserDictionaryDocument doc = file().loadDocument();
    EXPECT_EQ(doc.entries, entries({{"Nasa", false}, {"IBM", true}, {"new", false}}));
    // The forms of "old" went with the word; those of "ibm" stay because "IBM" does.
    EXPECT_EQ(doc.hiddenForms.size(), 1u);
    EXPECT_TRUE(doc.hiddenForms.contains("ibm"));
    EXPECT_EQ(doc.expansionVersion, "v7");
}

TEST_F(UserDictionaryFileTest, WrongMemberTypesDegradePerMember)
{
    writeList("one\ntwo\nthree\n");
    QJsonObject root = document({{"one", true}});
    QJsonArray list = root.value(QStringLiteral("entries")).toArray();
    // An entry whose value is not text is ignored, while its neighbours are still read.
    list.append(QJsonObject{{QStringLiteral("value"), 5}});
    // A flag of the wrong type reads as false, but the spelling "TWO" next to it is still used for
    // the list's "two".
    list.append(QJsonObject{{QStringLiteral("value"), QStringLiteral("TWO")},
                            {QStringLiteral("case_sensitive"), QStringLiteral("yes")}});
    root.insert(QStringLiteral("entries"), list);
    root.insert(QStringLiteral("hidden_forms"),
                QJsonObject{{QStringLiteral("one"), QStringLiteral("not an array")}});
    writeDocument(root);
    const UserDictionaryDocument doc = file().loadDocument();
    EXPECT_EQ(doc.entries, entries({{"one", true}, {"TWO", false}, {"three", false}}));
    EXPECT_TRUE(doc.hiddenForms.empty());
}

TEST(UserDictionaryFileLocate, LegacyListIsCopiedOnceAndThePreferredOneWins)
{
    // The scopes must be in place before locateDefault() is called, as it looks in both the data
    // folder and the working folder. On exit the working folder is switched back before "work" is
    // deleted.
    ScopedAppDataDir appData;
    QTemporaryDir work;
    ScopedCurrentDir cwd(pathFromQString(work.path()));
    const QString preferred = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                              QStringLiteral("/Tolvin/user.txt");

    // Nothing anywhere: the preferred path, with its folder created.
    EXPECT_EQ(UserDictionaryFile::locateDefault()->path(), pathFromQString(preferred));
    EXPECT_TRUE(QDir(QFileInfo(preferred).absolutePath()).exists());
    // The lookup creates the folder but not the list, so an empty file cannot hide a legacy list
    // that turns up later.
    EXPECT_FALSE(QFile::exists(preferred));

    // A legacy list in the working folder's "Dictionaries" is copied and left in place.
    const QString legacy = work.filePath(QStringLiteral("Dictionaries/user.txt"));
    writeBytes(legacy, "legacy\n");
    // A second candidate directly in the working folder; the one in "Dictionaries" is preferred to
    // it.
    writeBytes(work.filePath(QStringLiteral("user.txt")), "second\n");
    EXPECT_EQ(UserDictionaryFile::locateDefault()->path(), pathFromQString(preferred));
    EXPECT_EQ(readBytes(preferred), "legacy\n");
    EXPECT_EQ(readBytes(legacy), "legacy\n");

    // Once the preferred list exists it is used as it is.
    writeBytes(legacy, "changed\n");
    EXPECT_EQ(UserDictionaryFile::locateDefault()->readWordList(),
              std::vector<std::string>{"legacy"});
}

// Lists written by hand in other editors: UTF-16 with its mark (Notepad's "Unicode"), CR-only
// line ends, lines that break the word rules. Each reads as its words, and the next save keeps
// every word and every line that is no word.
TEST_F(UserDictionaryFileTest, HandWrittenListsAreReadAndNothingInThemIsLostOnSave)
{
    // Writes the byte order mark and then each 16-bit unit as two bytes. For "к", U+043A, that is
    // 3A 04 in little-endian order and 04 3A in big-endian order.
    auto utf16 = [](const char16_t* text, bool littleEndian) {
        std::string bytes = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
        for (const char16_t* c = text; *c; ++c) {
            const char low = static_cast<char>(*c & 0xFF), high = static_cast<char>(*c >> 8);
            bytes += littleEndian ? std::string{low, high} : std::string{high, low};
        }
        return bytes;
    };
    struct Case
    {
        const char* name;
        std::string bytes;
        std::vector<std::string> words;
        std::string savedWithNewWord; // the list after appendWord("новое")
    };
    // The saved lists are UTF-8 without a mark and with LF line ends, whatever was read. Lines
    // that are no words move to the front in their order, followed by the words. The mark in the
    // third case is a separate literal because a hex escape would otherwise swallow the "a" of
    // "alpha".
    const std::vector<Case> cases = {
        {"utf-16le", utf16(u"кот\r\nDocker\r\n", true), {"кот", "Docker"},
         "кот\nDocker\nновое\n"},
        {"utf-16be", utf16(u"кот\nпёс\n", false), {"кот", "пёс"}, "кот\nпёс\nновое\n"},
        {"utf-8 with mark, CR only", "\xEF\xBB\xBF" "alpha\rбета\r", {"alpha", "бета"},
         "alpha\nбета\nновое\n"},
        {"rule breakers", "# мои слова\nNew York\nkafka\nC++\n", {"kafka"},
         "# мои слова\nNew York\nC++\nkafka\nновое\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(listPath(), c.bytes);
        // Removes the document saved by the previous case, so that each case starts from its list
        // alone.
        QFile::remove(jsonPath());
        EXPECT_EQ(file().readWordList(), c.words);
        EXPECT_EQ(file().appendWord("новое"), WriteStatus::Written);
        EXPECT_EQ(readBytes(listPath()), c.savedWithNewWord);
        std::vector<std::string> after = c.words;
        after.push_back("новое");
        EXPECT_EQ(file().readWordList(), after);
        // Lines that break the word rules do not make a list unreadable, so no copy is put aside.
        EXPECT_FALSE(QFile::exists(listPath() + QStringLiteral(".corrupt")));
    }
}

// A list that is no text (another encoding, binary data) reads as no words and is kept aside
// before a save replaces it.
TEST_F(UserDictionaryFileTest, AnUnreadableListIsKeptAsideBeforeASave)
{
    const std::string cp1251 = "\xEA\xEE\xF2\n\xEF\xB8\xF1\n"; // "кот", "пёс" in Windows-1251
    // The length is given for the second text because a string built from the literal alone would
    // end at its zero byte.
    for (const std::string& bytes : {cp1251, std::string("ab\0cd\n", 6)}) {
        writeBytes(listPath(), bytes);
        EXPECT_TRUE(file().readWordList().empty());
        EXPECT_EQ(file().appendWord("новое"), WriteStatus::Written);
        // Nothing of the unreadable bytes goes into the new list; they survive in the copy alone,
        // unchanged to the byte.
        EXPECT_EQ(readBytes(listPath()), "новое\n");
        EXPECT_EQ(readBytes(listPath() + QStringLiteral(".corrupt")), bytes);
        // Without this, the second case could not show that it made a copy of its own.
        QFile::remove(listPath() + QStringLiteral(".corrupt"));
    }
}
