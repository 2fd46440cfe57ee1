/*
 * Exercises the steps a speech-engine package passes through: SHA-256 check, Ed25519 signature
 * check, unpacking, model file check, and the choice of a local name for the archive. Good
 * packages come from the fixture's real tar run, while archives that tar would not write itself
 * are assembled byte by byte. The digest ties the first steps together: it is computed from the
 * archive, and its hex text is what the signature covers. Each test works in its own temporary
 * folder, and nothing is downloaded, since the URLs are only parsed or stored in the manifest.
 */
#include "speech/engine/EnginePackage.h"

#include "EnginePackageFixture.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace tolvin::speech {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture object for each test, so files left by one test can't reach
// another, and QTemporaryDir deletes the folder when the object goes.
class EnginePackageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_work = fs::path(m_dir.path().toStdString());
    }
    QTemporaryDir m_dir;
    fs::path m_work;
};

TEST_F(EnginePackageTest, DigestMatchesWhateverItsCaseOrSpacing)
{
    const fs::path file = m_work / "a.bin";
    test::writeFile(file, "abc");
    const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    EXPECT_EQ(sha256FileHex(file), digest);
    std::string spaced = digest;
    // The gap falls inside the digest, after its tenth digit, so trimming the ends alone would not
    // be enough to match. The loop below leaves these blanks as they are and raises only the
    // letters.
    spaced.insert(10, " \n\t");
    for (auto& c : spaced)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(verifyPackageSha256(file, spaced).ok);

    // The reason codes keep three failures apart: 1 for a missing file, 2 for one that can't be
    // read, 3 for a digest that differs. The mismatch message must carry both digests in full.
    const auto wrong = verifyPackageSha256(file, std::string(64, '0'));
    EXPECT_EQ(wrong.reason, 3);
    EXPECT_EQ(wrong.message,
              "SHA-256 mismatch: expected " + std::string(64, '0') + ", got " + digest);
    const auto missing = verifyPackageSha256(m_work / "none", digest);
    EXPECT_EQ(missing.reason, 1);
    EXPECT_EQ(missing.message.rfind("File does not exist: ", 0), 0U);
    EXPECT_EQ(verifyPackageSha256(m_work, digest).reason, 2); // a folder cannot be read
    EXPECT_FALSE(sha256FileHex(m_work / "none"));
}

TEST_F(EnginePackageTest, SignatureIsEd25519OverTheLowerCaseHexDigest)
{
    const test::SigningKey key;
    const test::SigningKey other;
    // The signed message is the 64 characters of hex text, not the 32 bytes they stand for. That
    // is why the same digest in capitals fails below, although the checksum comparison ignores
    // case.
    const std::string digest(64, 'c');
    const std::string signature = key.sign(digest);
    EXPECT_TRUE(verifyPackageSignature(digest, signature, key.publicBase64()));
    EXPECT_FALSE(verifyPackageSignature(digest, signature, other.publicBase64()));
    EXPECT_FALSE(verifyPackageSignature(std::string(64, 'C'), signature, key.publicBase64()));
    EXPECT_FALSE(verifyPackageSignature(digest, "", key.publicBase64()));
    EXPECT_FALSE(verifyPackageSignature(digest, signature, ""));

    // An Ed25519 signature is 64 bytes and a public key 32. Cutting or extending the raw bytes and
    // encoding them again keeps the Base64 valid, so only the length is wrong: 63 and 65 bytes,
    // then 31 and 33.
    const QByteArray rawSignature = QByteArray::fromBase64(QByteArray::fromStdString(signature));
    const QByteArray rawKey = QByteArray::fromBase64(QByteArray::fromStdString(key.publicBase64()));
    const auto b64 = [](const QByteArray& bytes) { return bytes.toBase64().toStdString(); };
    EXPECT_FALSE(verifyPackageSignature(digest, b64(rawSignature.left(63)), key.publicBase64()));
    EXPECT_FALSE(verifyPackageSignature(digest, b64(rawSignature + 'x'), key.publicBase64()));
    EXPECT_FALSE(verifyPackageSignature(digest, signature, b64(rawKey.left(31))));
    EXPECT_FALSE(verifyPackageSignature(digest, signature, b64(rawKey + 'x')));
}

TEST_F(EnginePackageTest, UnpacksARealPackageAndChecksItsModelFiles)
{
    if (!test::speechEngineAvailable())
        GTEST_FAIL() << "synthetic speech model not built";
    const test::SigningKey key;
    const auto package = test::buildEnginePackage(m_work, "1.0", "http://x/p.tar", key);
    // The builder returns an empty package when tar fails, so stop here instead of testing an
    // archive with no bytes.
    ASSERT_FALSE(package.archive.isEmpty());
    const fs::path archive = m_work / "p.tar";
    test::writeFile(archive, package.archive);
    const fs::path out = m_work / "out";
    fs::create_directories(out);
    ASSERT_TRUE(extractPackage(archive, out));
    const SpeechEngineManifest manifest = *parseManifest(package.manifestText()).manifest;
    EXPECT_TRUE(checkModelFiles(out, manifest));

    // A file missing, empty, or a folder in its place.
    const std::function<void(const fs::path&)> damage[] = {
        [](const fs::path& m) { fs::remove(m / "joiner.onnx"); },
        [](const fs::path& m) { std::ofstream(m / "joiner.onnx", std::ios::trunc); },
        [](const fs::path& m) {
            // The file has to go first, because a folder can't be created over it. The inner "x"
            // makes the folder non-empty, so a check that only asks whether the path exists and
            // holds something would be fooled.
            fs::remove(m / "joiner.onnx");
            fs::create_directories(m / "joiner.onnx" / "x");
        },
    };
    for (const auto& d : damage) {
        // Every round starts from a new copy of the intact tree, so exactly one kind of damage is
        // present when the check runs.
        const fs::path copy = m_work / "copy";
        fs::remove_all(copy);
        fs::copy(out, copy, fs::copy_options::recursive);
        d(copy / "models");
        EXPECT_FALSE(checkModelFiles(copy, manifest));
    }

    // Not an archive at all.
    test::writeFile(m_work / "bad.tar", "this is not a tar archive");
    const fs::path bad = m_work / "bad";
    fs::create_directories(bad);
    EXPECT_FALSE(extractPackage(m_work / "bad.tar", bad));
}

TEST_F(EnginePackageTest, HostileArchivesAreRefusedAndWriteNothingOutside)
{
    // Target of the absolute member and of the link case. It lies beside the unpack folders, so
    // anything found in it later has escaped.
    const fs::path outside = m_work / "outside";
    fs::create_directories(outside);
    const std::string outsideText = outside.string();
    using test::TarMember;
    // These two members are valid and come first in most cases. An unpacker that stops only on
    // reaching the bad member would already have written them, which the empty-folder check
    // catches.
    const TarMember dir{"models/", '5', {}, {}};
    const TarMember file{"models/a.onnx", '0', "model", {}};
    const struct
    {
        const char* name;
        std::vector<TarMember> members;
    } cases[] = {
        {"absolute member", {dir, file, {outsideText + "/abs.txt", '0', "x", {}}}},
        {"climbing member", {dir, file, {"models/../../escaped.txt", '0', "x", {}}}},
        {"leading climb", {{"../escaped.txt", '0', "x", {}}}},
        {"link out of the package, then a file through it",
         {dir, {"models/out", '2', {}, outsideText}, {"models/out/pwn.txt", '0', "x", {}}}},
        {"file link", {dir, file, {"models/passwd", '2', {}, "/etc/passwd"}}},
        {"hard link", {dir, file, {"models/hard", '1', {}, "models/a.onnx"}}},
        {"device", {dir, {"models/dev", '3', {}, {}}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path archive = m_work / ("hostile" + std::to_string(++n) + ".tar");
        test::writeFile(archive, test::makeRawTar(c.members));
        // The depth matters: from run/1/out, both "../escaped.txt" and "models/../../escaped.txt"
        // resolve to run/1/escaped.txt, still inside the test's own folder. The checks below look
        // there and one level higher.
        const fs::path out = m_work / "run" / std::to_string(n) / "out";
        fs::create_directories(out);
        EXPECT_FALSE(extractPackage(archive, out));
        EXPECT_TRUE(fs::is_empty(out));
        EXPECT_TRUE(fs::is_empty(outside));
        EXPECT_FALSE(fs::exists(m_work / "run" / std::to_string(n) / "escaped.txt"));
        EXPECT_FALSE(fs::exists(m_work / "run" / "escaped.txt"));
    }
    // The same hand-made archive without the hostile member unpacks.
    const fs::path archive = m_work / "fine.tar";
    // Control case: it shows that the refusals above are due to the added members and not to the
    // headers makeRawTar writes.
    test::writeFile(archive, test::makeRawTar({dir, file}));
    const fs::path out = m_work / "fine";
    fs::create_directories(out);
    EXPECT_TRUE(extractPackage(archive, out));
    EXPECT_EQ(test::readAll(out / "models" / "a.onnx"), "model");
}

TEST_F(EnginePackageTest, ArchiveFileNameIsASafeNameFromTheUrlPath)
{
    // The query and fragment are cut before the last path part is taken, so the slash in
    // "token=a/b" doesn't count. Percent escapes are decoded before splitting:
    // "..%2F..%2Fevil.tar" gives "evil.tar". A decoded backslash or colon is dropped instead,
    // turning "a\b:.tar" into "ab.tar". Names with nothing usable left, or without an archive
    // ending, fall back to one built from the version.
    const std::pair<std::string, std::string> cases[] = {
        {"https://h/p/engine-1.0.tar.gz", "engine-1.0.tar.gz"},
        {"https://h/p/engine.tar.gz?token=a/b#frag", "engine.tar.gz"},
        {"https://h/p/..%2F..%2Fevil.tar", "evil.tar"},
        {"https://h/p/%2E%2E", "speech-engine-1.0.tar.gz"},
        {"https://h/p/", "speech-engine-1.0.tar.gz"},
        {"https://h/p/a%5Cb%3A.tar", "ab.tar"},
        {"https://h/p/manifest.json", "speech-engine-1.0.tar.gz"},
        {"https://h/p/%D0%BC%D0%BE%D0%B4%D0%B5%D0%BB%D1%8C", "speech-engine-1.0.tar.gz"},
    };
    for (const auto& [url, name] : cases)
        EXPECT_EQ(archiveFileName(url, "1.0"), name) << url;
    EXPECT_EQ(systemTarProgram(), fs::path("/usr/bin/tar"));
}

} // namespace
} // namespace tolvin::speech
