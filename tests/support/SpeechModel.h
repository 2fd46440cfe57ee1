#pragma once

// The synthetic speech model that the build writes (tools/speechmodel) and the sherpa-onnx
// runtime copied beside the program; tests load the model through the real library.

#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <filesystem>
#include <string>

namespace tolvin::test {

// What the synthetic model says whatever it hears, and when its tokens start (seconds): each
// piece on its own 40 ms encoder frame. Audio shorter than a token's frame ends the text there.
inline constexpr const char* kSyntheticText = "привет мир как дела";
inline constexpr float kSyntheticTokenStarts[] = {0.12F, 0.28F, 0.48F, 0.72F, 0.92F, 1.04F};

inline std::filesystem::path speechModelDir()
{
    return std::filesystem::path(programBinDir().toStdString()) / ".." / "testdata" /
           "speech-model";
}

inline std::filesystem::path sherpaLibraryDir()
{
    return std::filesystem::path(programBinDir().toStdString());
}

// Both the model and the library were built; tests skip without them.
inline bool speechEngineAvailable()
{
    std::error_code ec;
    return std::filesystem::exists(speechModelDir() / "joiner.onnx", ec) &&
           std::filesystem::exists(sherpaLibraryDir() / "libsherpa-onnx-c-api.so", ec);
}

// Copies the model's four files into `folder` (created when missing), so a test can damage
// its own copy.
inline void copySpeechModel(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder);
    for (const char* name : {"encoder.int8.onnx", "decoder.onnx", "joiner.onnx", "tokens.txt"})
        std::filesystem::copy_file(speechModelDir() / name, folder / name,
                                   std::filesystem::copy_options::overwrite_existing);
}

} // namespace tolvin::test
