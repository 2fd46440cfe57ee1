#pragma once

#include "speech/engine/ISpeechRecognizer.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace tolvin::speech {

namespace sherpa {
struct Api;
}

// The offline recognizer of the sherpa-onnx C library: loads a NeMo transducer (encoder,
// decoder, joiner, token table) from the models folder and recognises chunks of 16 kHz mono
// audio, several at once on separate streams. Loading and unloading wait for running
// recognitions; a second load while one runs is refused at once.
//
// The library is loaded dynamically, from `libraryFolder` or, when that is empty, by the
// system's search; it is looked for at the first `initialize`.
class BatchRecognizer final : public ISpeechRecognizer
{
public:
    explicit BatchRecognizer(std::filesystem::path libraryFolder = {});
    ~BatchRecognizer() override;
    BatchRecognizer(const BatchRecognizer&) = delete;
    BatchRecognizer& operator=(const BatchRecognizer&) = delete;

    ModelLoadStatus initialize(const ModelProfile& profile,
                               const std::filesystem::path& modelsFolder,
                               const DecodingOptions& options);
    void unload();

    RecognitionResult recognize(const AudioBuffer& chunk) override;
    bool isReady() const override;
    // A load is under way.
    bool isLoading() const { return m_loading.load(); }
    std::optional<ModelProfile> currentProfile() const override;
    std::optional<ModelLoadStatus> loadFailure() const override;

private:
    struct Handles;

    ModelLoadStatus load(const ModelProfile& profile, const std::filesystem::path& modelsFolder,
                         const DecodingOptions& options);

    const std::filesystem::path m_libraryFolder;
    mutable std::shared_mutex m_lock;
    std::unique_ptr<Handles> m_handles;
    ModelProfile m_profile;
    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_loading{false};
    mutable std::mutex m_failureMutex;
    std::optional<ModelLoadStatus> m_failure;
};

} // namespace tolvin::speech
