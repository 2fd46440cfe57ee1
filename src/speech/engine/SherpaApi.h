#pragma once

#include <cstdint>
#include <string>

// The part of the sherpa-onnx C API the recognizer uses, declared here (the library ships no
// header) and reached through a dynamically loaded library. Layouts are those of the x86-64
// build of sherpa-onnx 1.13.8; a null or zero field takes the library's default.
namespace tolvin::speech::sherpa {

struct Recognizer;
struct Stream;
struct Punctuation;

struct FeatureConfig
{
    std::int32_t sampleRate;
    std::int32_t featureDim;
};

struct TransducerModelConfig
{
    const char* encoder;
    const char* decoder;
    const char* joiner;
};

// The model configuration: the transducer paths, the token table, threads, provider and model
// type at their offsets; every other model family's fields stay zero.
struct ModelConfig
{
    TransducerModelConfig transducer; // @0
    char otherFamilies1[96 - 24];     // paraformer, nemo_ctc, whisper, tdnn
    const char* tokens;               // @96
    std::int32_t numThreads;          // @104
    std::int32_t debug;               // @108
    const char* provider;             // @112
    const char* modelType;            // @120
    char otherFamilies2[504 - 128];   // modeling_unit onwards
};
static_assert(sizeof(ModelConfig) == 504);

struct LanguageModelConfig
{
    const char* model;
    float scale;
};

struct RecognizerConfig
{
    FeatureConfig featConfig;         // @0
    ModelConfig modelConfig;          // @8
    LanguageModelConfig lmConfig;     // @512
    const char* decodingMethod;       // @528
    std::int32_t maxActivePaths;      // @536
    const char* hotwordsFile;         // @544
    float hotwordsScore;              // @552
    const char* ruleFsts;             // @560
    const char* ruleFars;             // @568
    float blankPenalty;               // @576
    const char* homophoneReplacer[3]; // @584
};
static_assert(sizeof(RecognizerConfig) == 608);

struct RecognizerResult
{
    const char* text;             // @0
    const float* timestamps;      // @8
    std::int32_t count;           // @16
    const char* tokens;           // @24
    const char* const* tokensArr; // @32
    const void* rest[10];         // json .. segment_texts_arr (@40..@112)
    std::int32_t segmentCount;    // @120
};
static_assert(sizeof(RecognizerResult) == 128);

struct PunctuationConfig
{
    const char* ctTransformer;
    std::int32_t numThreads;
    std::int32_t debug;
    const char* provider;
};
static_assert(sizeof(PunctuationConfig) == 24);

// The library's entry points, resolved once from the loaded library.
struct Api
{
    const Recognizer* (*createOfflineRecognizer)(const RecognizerConfig*) = nullptr;
    void (*destroyOfflineRecognizer)(const Recognizer*) = nullptr;
    const Stream* (*createOfflineStream)(const Recognizer*) = nullptr;
    void (*destroyOfflineStream)(const Stream*) = nullptr;
    void (*acceptWaveformOffline)(const Stream*, std::int32_t, const float*,
                                  std::int32_t) = nullptr;
    void (*decodeOfflineStream)(const Recognizer*, const Stream*) = nullptr;
    const RecognizerResult* (*getOfflineStreamResult)(const Stream*) = nullptr;
    void (*destroyOfflineRecognizerResult)(const RecognizerResult*) = nullptr;
    const Punctuation* (*createOfflinePunctuation)(const PunctuationConfig*) = nullptr;
    void (*destroyOfflinePunctuation)(const Punctuation*) = nullptr;
    const char* (*getVersionStr)() = nullptr;
};

// The four files of a NeMo transducer model, as handed to the library.
struct TransducerFiles
{
    std::string encoder;
    std::string decoder;
    std::string joiner;
    std::string tokens;
};

// The recognizer configuration for a NeMo transducer at 16 kHz with 80 features on the CPU;
// everything else zero. Points into `files` and `decodingMethod`, which must outlive it.
RecognizerConfig nemoTransducerConfig(const TransducerFiles& files, std::int32_t threads,
                                      const std::string& decodingMethod,
                                      std::int32_t maxActivePaths);

// File name of the C API library on this platform, and of the ONNX runtime it loads.
const char* libraryFileName();
const char* runtimeFileName();

// Loads the library (from `folder` when it is not empty, else by the system's search) and
// resolves every entry point; the library stays loaded for the life of the process. Returns
// null and sets `error` when the library or one of its functions cannot be found. Thread-safe;
// later calls with the same folder return the same table.
const Api* loadApi(const std::string& folder, std::string& error);

// Full path of the already loaded module whose file name is `fileName`; "(not loaded)" when no
// such module is loaded, "(unavailable)" when its path cannot be read.
std::string loadedModulePath(const char* fileName);

// The form of `path` handed to the library: the short (8.3) form where the system has one,
// else the path itself; UTF-8 either way.
std::string shortPath(const std::string& path);

} // namespace tolvin::speech::sherpa
