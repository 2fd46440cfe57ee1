/*
 * Runs one recognizer through loading, decoding, unloading and failing against a synthetic model
 * copied into a temporary folder. The fixture gives each test a fresh models folder and a
 * recognizer with nothing loaded, so a test has to call load before it can expect text. A load is
 * judged twice: by the status it returns (code, message, file label) and by what the recognizer
 * then says of itself, since the two must agree. Tests that damage model files copy the model
 * again for each case, so that one case's damage does not reach the next.
 */
#include "speech/engine/BatchRecognizer.h"

#include "support/AudioSamples.h"
#include "support/SpeechModel.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <latch>
#include <thread>

namespace tolvin::speech {
namespace {

using test::kSyntheticText;

class BatchRecognizerTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp makes gtest leave out the test body, so a machine without the model
    // or the library reports failures instead of quietly passing.
    void SetUp() override
    {
        if (!test::speechEngineAvailable())
            GTEST_FAIL() << "synthetic speech model or sherpa-onnx runtime not built";
        // Without a valid directory its path is empty, and m_models would become a plain "models"
        // under the working directory.
        ASSERT_TRUE(m_dir.isValid());
        m_models = std::filesystem::path(m_dir.path().toStdString()) / "models";
        test::copySpeechModel(m_models);
    }

    ModelLoadStatus load(BatchRecognizer& recognizer)
    {
        return recognizer.initialize(ModelProfile::builtinDefault(), m_models, DecodingOptions{});
    }

    // Binary mode keeps the bytes exactly as given, and truncation lets an empty string produce a
    // zero-byte file. The stream is a temporary, so the file is flushed and closed before the next
    // load reads it.
    void writeFile(const char* name, const std::string& contents)
    {
        std::ofstream(m_models / name, std::ios::binary | std::ios::trunc) << contents;
    }

    // Returns an empty buffer when rendering fails, because a gtest ASSERT cannot be used in a
    // function that returns a value; the caller has to check the samples. The rate travels with
    // the samples and is not assumed to be 16 kHz.
    static AudioBuffer espeakChunk(const std::string& text)
    {
        auto speech = test::renderRussian(text);
        if (!speech)
            return {};
        return AudioBuffer{speech->samples, speech->rate};
    }

    // Members are destroyed in reverse order, so the recognizer goes before the folder holding its
    // model files is deleted.
    QTemporaryDir m_dir;
    std::filesystem::path m_models;
    BatchRecognizer m_recognizer{test::sherpaLibraryDir()};
};

// The spoken sentence and the expected words differ on purpose: the synthetic model answers with
// its own fixed text, so this checks the path from audio to words and times, not the accuracy of
// recognition.
TEST_F(BatchRecognizerTest, DecodesSpokenRussianIntoTheModelsTextWithWordTimes)
{
    const AudioBuffer chunk = espeakChunk("Добрый день, как ваши дела сегодня?");
    ASSERT_FALSE(chunk.samples.empty()) << "espeak-ng did not render";
    ASSERT_EQ(load(m_recognizer), ModelLoadStatus{});
    EXPECT_TRUE(m_recognizer.isReady());
    EXPECT_EQ(m_recognizer.currentProfile(), ModelProfile::builtinDefault());

    const RecognitionResult result = m_recognizer.recognize(chunk);
    EXPECT_TRUE(result.success) << result.error;
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.text, kSyntheticText);
    EXPECT_EQ(result.modelId, "tv-neural-asr-int8");
    EXPECT_FALSE(result.vadApplied);
    ASSERT_TRUE(result.hasWordTimestamps);
    // Token starts 0.12 0.28 | 0.48 | 0.72 | 0.92 1.04; the last word lasts the median step.
    const std::vector<WordTimestamp> expected{{"привет", 0.12F, 0.48F},
                                              {"мир", 0.48F, 0.72F},
                                              {"как", 0.72F, 0.92F},
                                              {"дела", 0.92F, 1.24F}};
    // The steps between token starts are 0.16, 0.20, 0.24, 0.20 and 0.12 s, median 0.20, so the
    // last token at 1.04 ends at 1.24. Other words end where the next one starts. The size must
    // match before the loop indexes both vectors.
    ASSERT_EQ(result.words.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(result.words[i].text, expected[i].text);
        EXPECT_NEAR(result.words[i].start, expected[i].start, 1e-3);
        EXPECT_NEAR(result.words[i].end, expected[i].end, 1e-3);
    }
}

TEST_F(BatchRecognizerTest, MissingOrEmptyModelFilesAreNamed)
{
    struct Case
    {
        const char* file;
        bool remove; // else truncated to zero bytes
        const char* label;
    };
    for (const Case& c :
         {Case{"joiner.onnx", true, "joiner"}, Case{"tokens.txt", false, "tokens"},
          Case{"encoder.int8.onnx", true, "encoder"}, Case{"decoder.onnx", false, "decoder"}}) {
        SCOPED_TRACE(c.file);
        // Puts back the file the previous case removed or emptied; otherwise the second case would
        // still fail on the joiner.
        test::copySpeechModel(m_models);
        // Loading the intact copy first leaves a model in place, so the checks after the failed
        // load show that it was really dropped.
        ASSERT_EQ(load(m_recognizer).code, ModelLoadCode::Ok);
        if (c.remove)
            std::filesystem::remove(m_models / c.file);
        else
            writeFile(c.file, "");
        const ModelLoadStatus status = load(m_recognizer);
        EXPECT_EQ(status.code, ModelLoadCode::ModelFileMissing);
        // The label is the file's role, not its name: encoder.int8.onnx is reported as "encoder".
        // The full path appears only in the message.
        EXPECT_EQ(status.file, c.label);
        EXPECT_EQ(status.message, std::string("Model file missing or empty: ") + c.label + " (" +
                                      (m_models / c.file).string() + ")");
        // A failed load leaves nothing loaded, whatever was loaded before.
        EXPECT_FALSE(m_recognizer.isReady());
        EXPECT_EQ(m_recognizer.currentProfile(), std::nullopt);
    }
}

TEST_F(BatchRecognizerTest, UnusableModelFilesFailTheLoadWithoutEndingTheProcess)
{
    // Each of these ends the process inside the library when it is handed the files; the
    // checks before creating the recognizer turn them into an ordinary failed load.
    const std::string tokens = "\xE2\x96\x81при 0\nвет 1\n\xE2\x96\x81мир 2\n\xE2\x96\x81как 3\n"
                               "\xE2\x96\x81де 4\nла 5\n\xE2\x96\x81да 6\n\xE2\x96\x81нет 7\n";
    struct Case
    {
        const char* what;
        const char* file;
        std::string contents;
    };
    // The shared table holds ids 0 to 7. The first case keeps nine entries but moves the blank to
    // id 0, the second runs on to id 9 with the blank still last, and the third jumps from 7 to 9.
    const Case cases[] = {
        {"blank not last", "tokens.txt",
         "<blk> 0\n" + tokens.substr(tokens.find('\n') + 1) + "x 8\n"},
        {"a token too many", "tokens.txt", tokens + "лишний 8\n<blk> 9\n"},
        {"ids with a gap", "tokens.txt", tokens + "<blk> 9\n"},
        {"text instead of a table", "tokens.txt", "not a token table"},
        {"encoder not ONNX", "encoder.int8.onnx", std::string(64, '\xff')},
        {"joiner not ONNX", "joiner.onnx", "garbage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::copySpeechModel(m_models);
        writeFile(c.file, c.contents);
        const ModelLoadStatus status = load(m_recognizer);
        EXPECT_EQ(status.code, ModelLoadCode::Failed);
        // Unlike a missing or empty file, bad content gives one general message and no file label,
        // whichever file is at fault.
        EXPECT_EQ(status.message,
                  "Failed to create Sherpa-ONNX offline recognizer for profile: tv-neural-asr-int8 "
                  "(model dir: " +
                      m_models.string() + ")");
        EXPECT_EQ(status.file, "");
        EXPECT_FALSE(m_recognizer.isReady());
    }
    // Six failed loads must leave nothing behind that stops the same object from loading good
    // files.
    test::copySpeechModel(m_models);
    EXPECT_EQ(load(m_recognizer).code, ModelLoadCode::Ok);
}

TEST_F(BatchRecognizerTest, ASecondLoadWhileOneRunsIsRefusedAtOnce)
{
    // Two loads released together: while the first holds the loading flag the second is refused.
    // Start-up timing decides which thread wins, so rounds are repeated until one overlaps.
    bool sawRefusal = false;
    for (int round = 0; round < 200 && !sawRefusal; ++round) {
        ModelLoadStatus statuses[2];
        // Both threads wait here until the other has arrived, which brings the two load calls as
        // close together as possible.
        std::latch start(2);
        std::thread threads[2];
        for (int i = 0; i < 2; ++i)
            threads[i] = std::thread([&, i] {
                // The index is captured by value because the loop changes it. The other captures
                // are references, valid because both threads are joined within the round, and each
                // thread writes only its own status.
                start.arrive_and_wait();
                statuses[i] = load(m_recognizer);
            });
        for (auto& t : threads)
            t.join();
        // Two successes are allowed, as the loads may simply have run one after the other. Two
        // refusals are not: a refused load requires the other to be Ok.
        for (int i = 0; i < 2; ++i) {
            const ModelLoadStatus& other = statuses[1 - i];
            if (statuses[i].code == ModelLoadCode::Failed) {
                EXPECT_EQ(statuses[i].message, "Another initialization is already in progress");
                EXPECT_EQ(other.code, ModelLoadCode::Ok);
                sawRefusal = true;
            } else {
                EXPECT_EQ(statuses[i].code, ModelLoadCode::Ok);
            }
        }
        EXPECT_TRUE(m_recognizer.isReady());
    }
    EXPECT_TRUE(sawRefusal);
}

TEST_F(BatchRecognizerTest, UnloadThenReload)
{
    // Two seconds at a constant level, not speech; the synthetic model still gives its fixed text.
    const AudioBuffer chunk{std::vector<float>(32000, 0.01F), 16000};
    ASSERT_EQ(load(m_recognizer).code, ModelLoadCode::Ok);
    m_recognizer.unload();
    EXPECT_FALSE(m_recognizer.isReady());
    EXPECT_EQ(m_recognizer.currentProfile(), std::nullopt);
    const RecognitionResult unloaded = m_recognizer.recognize(chunk);
    EXPECT_FALSE(unloaded.success);
    EXPECT_EQ(unloaded.error, "Recognizer not initialized");

    ASSERT_EQ(load(m_recognizer).code, ModelLoadCode::Ok);
    EXPECT_EQ(m_recognizer.recognize(chunk).text, kSyntheticText);
}

TEST_F(BatchRecognizerTest, RecognitionsRunConcurrentlyOnOneModel)
{
    ASSERT_EQ(load(m_recognizer).code, ModelLoadCode::Ok);
    const AudioBuffer chunk{std::vector<float>(48000, 0.01F), 16000};
    // Sized up front so that each thread writes to its own element and the vector never
    // reallocates under them.
    std::vector<RecognitionResult> results(6);
    std::vector<std::thread> threads;
    for (auto& r : results)
        threads.emplace_back([&] { r = m_recognizer.recognize(chunk); });
    for (auto& t : threads)
        t.join();
    for (const auto& r : results) {
        EXPECT_TRUE(r.success) << r.error;
        EXPECT_EQ(r.text, kSyntheticText);
        EXPECT_EQ(r.words.size(), 4U);
    }
}

TEST_F(BatchRecognizerTest, RecognitionsWithoutTextCarryTheirReason)
{
    // Without a text a failure reads as "nothing was said" unless it carries a reason. The real
    // library always gives a result; a stand-in library gives none.
    const QByteArray nullResultFolder = qgetenv("TOLVIN_TEST_NULL_RESULT_SHERPA_DIR");
    ASSERT_FALSE(nullResultFolder.isEmpty());
    BatchRecognizer nullResult{std::filesystem::path(nullResultFolder.toStdString())};
    struct Case
    {
        BatchRecognizer* recognizer;
        // 800 samples are 0.05 s, well before the first token at 0.12 s. The other case uses a
        // full second, so its failure cannot be put down to length.
        std::size_t samples; // silence at 16 kHz; too short for the model's first token
        const char* error;
    };
    for (const Case& c : {Case{&m_recognizer, 800, "No speech recognized"},
                          Case{&nullResult, 16000, "Recognizer returned no result"}}) {
        SCOPED_TRACE(c.error);
        ASSERT_EQ(load(*c.recognizer).code, ModelLoadCode::Ok);
        const RecognitionResult result =
            c.recognizer->recognize(AudioBuffer{std::vector<float>(c.samples, 0.0F), 16000});
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.text, "");
        EXPECT_EQ(result.error, c.error);
    }
}

TEST_F(BatchRecognizerTest, WithoutTheLibraryTheLoadFails)
{
    // The model files are intact and only the library folder does not exist, so the failure comes
    // from the library alone.
    BatchRecognizer recognizer(std::filesystem::path(m_dir.path().toStdString()) / "nowhere");
    const ModelLoadStatus status = load(recognizer);
    EXPECT_EQ(status.code, ModelLoadCode::Failed);
    EXPECT_NE(status.message.find("Failed to create Sherpa-ONNX offline recognizer"),
              std::string::npos);
    EXPECT_FALSE(recognizer.isReady());
}

} // namespace
} // namespace tolvin::speech
