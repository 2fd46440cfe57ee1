/*
 * Tests the check that reads a transducer model's files and reports the first problem as text,
 * before the speech library is given them. Each test starts from an intact copy of the synthetic
 * model, damages it by editing bytes, swapping token lines or cutting files short, and compares
 * the reason returned. The last test hands a damaged model to the library itself and expects the
 * process to end, which is the outcome the check has to prevent.
 */
#include "speech/engine/ModelCheck.h"

#include "speech/engine/SherpaApi.h"

#include "support/SpeechModel.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <iterator>

namespace tolvin::speech {
namespace {

class ModelCheckTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so a missing model or runtime
        // shows up as a failed test and not as a skipped one.
        if (!test::speechEngineAvailable())
            GTEST_FAIL() << "synthetic speech model or sherpa-onnx runtime not built";
        ASSERT_TRUE(m_dir.isValid());
        m_models = std::filesystem::path(m_dir.path().toStdString());
        test::copySpeechModel(m_models);
    }

    // An empty string means the model passed; otherwise the text is the reason. The decoder is not
    // among the files examined.
    std::string check() const
    {
        return checkTransducerModel(m_models / "encoder.int8.onnx", m_models / "joiner.onnx",
                                    m_models / "tokens.txt");
    }

    // Replaces the first occurrence of `from` in a model file by `to` of the same length, so
    // the protobuf framing stays intact.
    void patch(const char* file, const std::string& from, const std::string& to) const
    {
        // Fatal assertions return only from this helper, so the calling test carries on, with the
        // file unchanged.
        ASSERT_EQ(from.size(), to.size());
        std::ifstream in(m_models / file, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto at = bytes.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        bytes.replace(at, from.size(), to);
        std::ofstream(m_models / file, std::ios::binary | std::ios::trunc) << bytes;
    }

    void appendToken(const std::string& line) const
    {
        // The table ends with "<blk> 8": renumber the blank and add one line before it.
        std::ifstream in(m_models / "tokens.txt");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // With the line "x 8" the ending becomes "x 8" and "<blk> 9": ids stay consecutive, the
        // blank stays last, and the count rises from 9 to 10. If the expected ending is absent,
        // replace throws instead of leaving the table as it was.
        text.replace(text.find("<blk> 8"), 7, line + "\n<blk> 9");
        std::ofstream(m_models / "tokens.txt", std::ios::trunc) << text;
    }

    QTemporaryDir m_dir;
    std::filesystem::path m_models;
};

TEST_F(ModelCheckTest, TheSyntheticModelPasses)
{
    EXPECT_EQ(check(), "");
}

TEST_F(ModelCheckTest, EncoderMetadataTheLoaderNeeds)
{
    // Metadata entries are key then value: "vocab_size" 0x12 0x01 "8".
    struct Case
    {
        const char* from;
        const char* to;
        const char* reason;
    };
    // Renaming a key's last letter makes the entry missing, while the other cases keep the key and
    // spoil its value: "4" becomes "x", "80" becomes "8x". Digits are written as hex escapes
    // because a plain 8 after \x01 would be read as part of that escape. In the last case 7 plus
    // the blank makes 8, not the 9 lines of the table.
    for (const Case& c : {Case{"vocab_size", "vocab_sizX", "encoder metadata lacks vocab_size"},
                          Case{"pred_hidden", "pred_hiddeX", "encoder metadata lacks pred_hidden"},
                          Case{"subsampling_factor\x12\x01\x34", "subsampling_factor\x12\x01x",
                               "encoder metadata subsampling_factor is not a positive integer"},
                          Case{"feat_dim\x12\x02\x38\x30", "feat_dim\x12\x02\x38x",
                               "encoder metadata feat_dim is not an integer"},
                          Case{"vocab_size\x12\x01\x38", "vocab_size\x12\x01\x37",
                               "encoder vocab_size 7 does not match 9 tokens"}}) {
        SCOPED_TRACE(c.reason);
        // Restores the files, since the damage from the previous case would otherwise be found
        // again.
        test::copySpeechModel(m_models);
        patch("encoder.int8.onnx", c.from, c.to);
        EXPECT_EQ(check(), c.reason);
    }
}

TEST_F(ModelCheckTest, JoinerOutputMustMatchTheVocabulary)
{
    // Raising vocab_size to 9 and the table to 10 lines keeps those two in agreement, so the check
    // gets as far as the joiner, whose output still has 9 entries.
    patch("encoder.int8.onnx", std::string("vocab_size\x12\x01\x38"),
          std::string("vocab_size\x12\x01\x39"));
    appendToken("\xE2\x96\x81ещё 8");
    EXPECT_EQ(check(), "joiner output size 9 does not match 10 tokens");
}

TEST_F(ModelCheckTest, TruncatedModelsAreNotOnnx)
{
    for (const char* file : {"encoder.int8.onnx", "joiner.onnx"}) {
        SCOPED_TRACE(file);
        test::copySpeechModel(m_models);
        // Half of the file keeps a valid beginning, so looking at the first bytes would not reveal
        // the damage. Any reason is accepted here.
        std::filesystem::resize_file(m_models / file,
                                     std::filesystem::file_size(m_models / file) / 2);
        EXPECT_NE(check(), "");
    }
}

// Why the checks exist: handed the same files, the library ends the process.
TEST_F(ModelCheckTest, TheLibraryItselfExitsOnMissingMetadata)
{
    patch("encoder.int8.onnx", "vocab_size", "vocab_sizX");
    std::string error;
    const sherpa::Api* api = sherpa::loadApi(test::sherpaLibraryDir().string(), error);
    ASSERT_NE(api, nullptr) << error;
    const sherpa::TransducerFiles files{
        (m_models / "encoder.int8.onnx").string(), (m_models / "decoder.onnx").string(),
        (m_models / "joiner.onnx").string(), (m_models / "tokens.txt").string()};
    const std::string method = "greedy_search";
    const sherpa::RecognizerConfig config = sherpa::nemoTransducerConfig(files, 1, method, 4);
    // This style starts the test program anew for the child process instead of continuing from a
    // bare fork, which matters once a loaded library may have started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The call runs in the child, so the exit doesn't take the other tests down. The empty pattern
    // accepts any error output.
    EXPECT_EXIT(api->createOfflineRecognizer(&config), ::testing::ExitedWithCode(255), "");
}

} // namespace
} // namespace tolvin::speech
