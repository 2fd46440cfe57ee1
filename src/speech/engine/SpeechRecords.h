#pragma once

// The value records that travel between audio capture, the recognition service, the recognizer
// binding, the speech coordinator and the speech history. Header-only, so that the platform
// layer and the recognizer binding use them without linking the speech library.

#include "platform/RawAudioRecording.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tolvin::speech {

// One recognised word. Times are in seconds: relative to the recognised chunk as the recognizer
// gives them, relative to the normalised recording once the pipeline has placed them.
struct WordTimestamp
{
    std::string text; // without the token table's word-boundary marker
    float start = 0.0F;
    float end = 0.0F; // always greater than start

    bool operator==(const WordTimestamp&) const = default;
};

// The outcome of recognising one chunk or a whole recording. `success` true implies an empty
// `error`; success with an empty `text` means the recording held no speech.
struct RecognitionResult
{
    std::string text;
    std::vector<WordTimestamp> words;
    std::uint32_t engineMs = 0; // decoding time; summed over the chunks of a whole recording
    bool hasWordTimestamps = false;
    std::string modelId;
    bool vadApplied = false; // the recording was cut into chunks before recognition
    bool success = false;
    std::string error; // English

    bool operator==(const RecognitionResult&) const = default;
};

enum class ServiceErrorCode : std::uint8_t {
    InvalidState = 2,
    InvalidRecording = 3,
    AudioProcessingFailed = 4,
    MissingDependencies = 5,
    RecognizerUnavailable = 6,
};

// What the recognition service hands to its error callback.
struct ServiceError
{
    ServiceErrorCode code = ServiceErrorCode::InvalidState;
    std::string message; // English

    bool operator==(const ServiceError&) const = default;
};

enum class ModelLoadCode : std::uint8_t {
    Ok = 0,
    ModelFileMissing = 1, // a model file does not exist or is empty
    Failed = 4,           // the recognizer could not be created, or another load was running
};

// The outcome of loading the speech model.
struct ModelLoadStatus
{
    ModelLoadCode code = ModelLoadCode::Ok;
    std::string message; // English; empty for Ok
    std::string file;    // "encoder", "decoder", "joiner" or "tokens" when one is missing

    bool operator==(const ModelLoadStatus&) const = default;
};

// Settings of the recognition service, replaced as a whole before each recognition.
struct ProcessingConfig
{
    bool enableVAD = true;
    float vadThreshold = 0.5F; // 0..1

    bool operator==(const ProcessingConfig&) const = default;
};

enum class ModelPrecision : std::uint8_t {
    Float32 = 0,
    Float16 = 1,
    Int8 = 2,
};

// One speech model: its identity and the names of its files inside the models folder.
struct ModelProfile
{
    std::string id;
    std::string name;
    std::string language;
    ModelPrecision precision = ModelPrecision::Float32;
    std::string version;
    std::string encoderFile = "encoder.int8.onnx";
    std::string decoderFile = "decoder.onnx";
    std::string joinerFile = "joiner.onnx";
    std::string tokensFile = "tokens.txt";
    std::string punctuationModelFile;
    bool punctuationEnabled = false;

    // The one profile the program loads.
    static ModelProfile builtinDefault()
    {
        ModelProfile profile;
        profile.id = "tv-neural-asr-int8";
        profile.name = "Tolvin Neural ASR (int8)";
        profile.language = "ru";
        profile.precision = ModelPrecision::Int8;
        profile.version = "3.0";
        return profile;
    }

    bool operator==(const ModelProfile&) const = default;
};

// Decoder settings handed to the recognizer when the model is loaded.
struct DecodingOptions
{
    std::string decodingMethod = "greedy_search";
    std::int32_t maxActivePaths = 4;

    bool operator==(const DecodingOptions&) const = default;
};

} // namespace tolvin::speech
