/*
 * Pins down how .env text is parsed, which files are looked for and in what order, and when the
 * process environment steps in. Parsing is tested on strings and the search order on made-up
 * paths, neither needing real files; the remaining tests write files into temporary folders. A
 * config object reads its file once, so a test that changes files needs a new object to see the
 * change.
 */
#include "core/EnvConfig.h"

#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tolvin;

namespace {

// Creates missing parent folders first. A failed open records a fatal failure but returns only
// from this helper, so the calling test continues.
void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

std::unordered_map<std::string, std::string> parsed(std::string_view text)
{
    std::unordered_map<std::string, std::string> map;
    EnvConfig::parse(text, map);
    return map;
}

} // namespace

TEST(EnvConfig, GrammarTable)
{
    struct Case
    {
        std::string text;
        std::string key;
        std::optional<std::string> value; // nullopt: the key is not defined
    };
    // Rules behind the rows: the first "=" splits the line, so "a=b" stays whole as a value;
    // blanks around key and value go; quotes are removed only as a matching pair, so a lone one
    // stays. "#" starts a comment only at the beginning of a line, "export" is part of the key,
    // and the last duplicate wins.
    const Case cases[] = {
        {"NAME = \"a b\"", "NAME", "a b"},
        {"NAME='x y'", "NAME", "x y"},
        {"NAME=\"unbalanced'", "NAME", "\"unbalanced'"},
        {"NAME=\"", "NAME", "\""},
        {"NAME=\"\"", "NAME", ""},
        {"NAME=\"a\\nb\"", "NAME", "a\\nb"}, // nothing inside is unescaped
        {"  \tNAME\t=\tvalue\t \r", "NAME", "value"},
        {"NAME=x # not a comment", "NAME", "x # not a comment"},
        {"NAME=a=b", "NAME", "a=b"},
        {"export NAME=1", "export NAME", "1"},
        {"export NAME=1", "NAME", std::nullopt},
        {"# NAME=1", "NAME", std::nullopt},
        {"  # NAME=1", "NAME", std::nullopt},
        {"NAME", "NAME", std::nullopt},
        {"=orphan", "", "orphan"},
        {"NAME=", "NAME", ""},
        {"NAME=1\nNAME=2", "NAME", "2"},
        {"A=1\r\nNAME=crlf\r\nB=2\r\n", "NAME", "crlf"},
        {"Ключ=значение", "Ключ", "значение"},
    };
    for (const Case& c : cases) {
        const auto map = parsed(c.text);
        const auto it = map.find(c.key);
        SCOPED_TRACE(c.text);
        if (!c.value) {
            EXPECT_EQ(it, map.end());
        } else {
            // Fatal, because the next line dereferences the iterator.
            ASSERT_NE(it, map.end());
            EXPECT_EQ(it->second, *c.value);
        }
    }
}

TEST(EnvConfig, CrLfAndLfFilesGiveTheSameValues)
{
    EXPECT_EQ(parsed("A=1\r\nB = 'two'\r\n# c\r\n\r\nC=3\r\n"),
              parsed("A=1\nB = 'two'\n# c\n\nC=3\n"));
}

TEST(EnvConfig, CandidatesAreProgramFolderAncestorsThenWorkingFolderThenHome)
{
    const QStringList deep =
        EnvConfig::candidateFiles(QStringLiteral("/a/b/c/d/e/f/g/h/i/bin"), QStringLiteral("/work"),
                                  QStringLiteral("/home/u"));
    // The walk covers the program folder and seven ancestors, eight in all, so it ends at /a/b/c
    // and never tries /a/b. The home file has a name of its own, unlike the others.
    const QStringList expected = {"/a/b/c/d/e/f/g/h/i/bin/.env",
                                  "/a/b/c/d/e/f/g/h/i/.env",
                                  "/a/b/c/d/e/f/g/h/.env",
                                  "/a/b/c/d/e/f/g/.env",
                                  "/a/b/c/d/e/f/.env",
                                  "/a/b/c/d/e/.env",
                                  "/a/b/c/d/.env",
                                  "/a/b/c/.env",
                                  "/work/.env",
                                  "/home/u/.tolvin.env"};
    EXPECT_EQ(deep, expected);

    // Near the root the walk stops early; without a home folder there is no home candidate.
    const QStringList shallow =
        EnvConfig::candidateFiles(QStringLiteral("/opt/tolvin"), QStringLiteral("/opt"), QString());
    // Duplicates are kept: /opt/.env appears once as the parent folder and once as the working
    // folder. As the first file that opens is used, the repeat changes nothing.
    EXPECT_EQ(shallow, (QStringList{"/opt/tolvin/.env", "/opt/.env", "/.env", "/opt/.env"}));
}

TEST(EnvConfig, OnlyTheFirstCandidateThatOpensIsRead)
{
    QTemporaryDir root;
    const QString program = root.filePath("inst/bin");
    const QString home = root.filePath("home");
    QDir().mkpath(program);
    writeFile(home + "/.tolvin.env", "FROM_HOME=1\nSHARED=home\n");

    // Builds a new config on each call, because one object would keep the values of its first load
    // and miss the files written between the checks.
    auto load = [&](const char* key) {
        EnvConfig config(EnvConfig::candidateFiles(program, root.filePath("cwd"), home));
        return config.get(key);
    };
    EXPECT_EQ(load("SHARED"), "home");

    // A file two folders up wins over the home file, which is then not read at all.
    writeFile(root.filePath(".env"), "SHARED=ancestor\n");
    EXPECT_EQ(load("SHARED"), "ancestor");
    {
        // A key missing from the chosen file is looked up in the process environment, so a
        // variable of this name on the machine would hide the result being tested.
        test::ScopedEnv unset("FROM_HOME", std::nullopt);
        EXPECT_EQ(load("FROM_HOME"), std::nullopt);
    }

    // A file beside the program wins even when it holds nothing useful.
    writeFile(program + "/.env", "# nothing here\n");
    EXPECT_EQ(load("SHARED"), std::nullopt);

    // A folder named .env does not open as a file and is passed over.
    QFile::remove(program + "/.env");
    QDir().mkpath(program + "/.env");
    EXPECT_EQ(load("SHARED"), "ancestor");
}

TEST(EnvConfig, ProcessEnvironmentIsTheFallback)
{
    QTemporaryDir root;
    writeFile(root.filePath(".env"), "EMPTY=\nSET=x\n");
    // Order of lookup: a non-empty file value, then a non-empty environment value, then nothing.
    // "EMPTY=" in the file therefore counts as not set and yields "from-env", while SET keeps "x"
    // although the environment defines it too.
    EnvConfig config(QStringList{root.filePath(".env")});

    test::ScopedEnv empty("EMPTY", QByteArray("from-env"));
    test::ScopedEnv set("SET", QByteArray("from-env"));
    test::ScopedEnv onlyEnv("TOLVIN_TEST_ONLY_ENV", QByteArray("env-value"));
    test::ScopedEnv blankEnv("TOLVIN_TEST_BLANK_ENV", QByteArray(""));
    EXPECT_EQ(config.get("EMPTY"), "from-env");
    EXPECT_EQ(config.get("SET"), "x");
    EXPECT_EQ(config.get("TOLVIN_TEST_ONLY_ENV"), "env-value");
    EXPECT_EQ(config.get("TOLVIN_TEST_BLANK_ENV"), std::nullopt);
    EXPECT_EQ(config.get("TOLVIN_TEST_UNSET_ANYWHERE"), std::nullopt);
}

TEST(EnvConfig, LoadsOnceEvenWhenTheFileChanges)
{
    QTemporaryDir root;
    const QString path = root.filePath(".env");
    writeFile(path, "KEY=first\n");
    EnvConfig config(QStringList{path});
    config.ensureLoaded();
    writeFile(path, "KEY=second\n");
    // The second call must do nothing: values already loaded stay fixed for the life of the
    // object.
    config.ensureLoaded();
    EXPECT_EQ(config.get("KEY"), "first");
}

TEST(EnvConfig, DefaultSearchEndsWithTheHomeFile)
{
    const QString home = test::testFolders().home;
    const QStringList candidates = EnvConfig::candidateFiles(QCoreApplication::applicationDirPath(),
                                                             QDir::currentPath(), home);
    ASSERT_EQ(candidates.last(), home + "/.tolvin.env");
    // The home file is last in the search, so any .env file found earlier on this machine would
    // win. The test then stops with a message naming that file instead of failing on a puzzling
    // value. The last candidate is left out, as it is the one written below.
    for (qsizetype i = 0; i + 1 < candidates.size(); ++i) {
        if (QFileInfo(candidates[i]).isFile())
            GTEST_FAIL() << "a .env file lies on the search path: " << candidates[i].toStdString();
    }
    writeFile(home + "/.tolvin.env", "TOLVIN_TEST_HOME_KEY=from home\n");
    // The default constructor does the standard search itself, unlike the other tests, which pass
    // their list of files.
    EnvConfig config;
    EXPECT_EQ(config.get("TOLVIN_TEST_HOME_KEY"), "from home");
}
