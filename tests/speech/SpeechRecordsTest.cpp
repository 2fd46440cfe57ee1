/*
 * Checks the plain data records that carry audio, recognition results and model settings through
 * the speech code. The first test ties each sample format to its byte size and its text name in
 * both directions; the other two pin default values, field-by-field equality and the built-in
 * model profile. The expectations spell out literal defaults, so changing a default in the records
 * must be matched here.
 */
#include "speech/engine/SpeechRecords.h"

#include <gtest/gtest.h>

namespace tolvin::speech {
namespace {

TEST(SpeechRecordsTest, SampleFormatsHaveTheirSizesAndHistoryNames)
{
    struct Case
    {
        AudioSampleFormat format;
        std::size_t bytes;
        std::string_view name;
    };
    const Case cases[] = {{AudioSampleFormat::Int16, 2, "int16"},
                          {AudioSampleFormat::Int24, 3, "int24"},
                          {AudioSampleFormat::Int32, 4, "int32"},
                          {AudioSampleFormat::Float32, 4, "float32"}};
    for (const Case& c : cases) {
        EXPECT_EQ(bytesPerSample(c.format), c.bytes) << c.name;
        EXPECT_EQ(sampleFormatName(c.format), c.name);
        EXPECT_EQ(sampleFormatFromName(c.name), c.format);
    }
    // A value outside the four formats in the table must yield zero bytes and an empty name, so a
    // buffer size computed from it comes out as 0.
    const auto unknown = static_cast<AudioSampleFormat>(4);
    EXPECT_EQ(bytesPerSample(unknown), 0U);
    EXPECT_TRUE(sampleFormatName(unknown).empty());
    EXPECT_FALSE(sampleFormatFromName("pcm8").has_value());
    EXPECT_FALSE(sampleFormatFromName("").has_value());

    // Packed 24-bit mono: 1,000 frames take 3,000 bytes.
    RawAudioRecording recording;
    recording.format = AudioSampleFormat::Int24;
    recording.channels = 1;
    recording.data.resize(1000 * recording.channels * bytesPerSample(recording.format));
    EXPECT_EQ(recording.data.size(), 3000U);
}

TEST(SpeechRecordsTest, DefaultsAndCopiesKeepEveryField)
{
    const RecognitionResult empty;
    EXPECT_TRUE(empty.text.empty());
    EXPECT_TRUE(empty.words.empty());
    EXPECT_EQ(empty.engineMs, 0U);
    EXPECT_FALSE(empty.hasWordTimestamps || empty.vadApplied || empty.success);
    const RecognitionResult copy = empty;
    EXPECT_EQ(copy, empty);

    RecognitionResult full;
    full.text = "привет мир";
    full.words = {{"привет", 0.25F, 0.5F}, {"мир", 0.5F, 0.75F}};
    full.engineMs = 12;
    full.hasWordTimestamps = true;
    full.modelId = "tv-neural-asr-int8";
    full.vadApplied = true;
    full.success = true;
    // The temporary is itself a copy, so `full` keeps its contents and can still be compared
    // below.
    RecognitionResult moved = RecognitionResult(full);
    EXPECT_EQ(moved, full);
    // Moving one end time from 0.75 to 0.8 must break equality, which shows that the comparison
    // reaches into the word list.
    moved.words.back().end = 0.8F;
    EXPECT_NE(moved, full);

    const ProcessingConfig config;
    EXPECT_TRUE(config.enableVAD);
    EXPECT_FLOAT_EQ(config.vadThreshold, 0.5F);
    const DecodingOptions decoding;
    EXPECT_EQ(decoding.decodingMethod, "greedy_search");
    EXPECT_EQ(decoding.maxActivePaths, 4);
}

TEST(SpeechRecordsTest, BuiltinProfileDiffersFromDefaultOnlyInIdentity)
{
    const ModelProfile plain;
    EXPECT_TRUE(plain.id.empty());
    EXPECT_EQ(plain.precision, ModelPrecision::Float32);
    // The default encoder file is already the int8 one although the default precision is Float32,
    // so the built-in profile needs no file names of its own.
    EXPECT_EQ(plain.encoderFile, "encoder.int8.onnx");
    EXPECT_EQ(plain.decoderFile, "decoder.onnx");
    EXPECT_EQ(plain.joinerFile, "joiner.onnx");
    EXPECT_EQ(plain.tokensFile, "tokens.txt");
    EXPECT_TRUE(plain.punctuationModelFile.empty());
    EXPECT_FALSE(plain.punctuationEnabled);

    const ModelProfile builtin = ModelProfile::builtinDefault();
    EXPECT_EQ(builtin.id, "tv-neural-asr-int8");
    EXPECT_EQ(builtin.name, "Tolvin Neural ASR (int8)");
    EXPECT_EQ(builtin.language, "ru");
    EXPECT_EQ(builtin.precision, ModelPrecision::Int8);
    EXPECT_EQ(builtin.version, "3.0");

    // Resetting these five fields must give the default profile back. If `builtinDefault()` starts
    // to set another field to a different value, the last comparison fails.
    ModelProfile identityCleared = builtin;
    identityCleared.id.clear();
    identityCleared.name.clear();
    identityCleared.language.clear();
    identityCleared.precision = ModelPrecision::Float32;
    identityCleared.version.clear();
    EXPECT_EQ(identityCleared, plain);
}

} // namespace
} // namespace tolvin::speech
