#pragma once

#include <filesystem>
#include <string>

namespace tolvin::speech {

// What the speech library would otherwise find out by ending the whole process: the loader
// exits on a transducer whose encoder lacks its metadata, on a token table it cannot read and
// on a joiner whose output does not match the vocabulary. These checks read the token table
// and the two ONNX files (their top-level protobuf framing, the encoder's metadata and the
// joiner's declared output shape; the encoder is not read into memory) before the library is
// asked to load them.
//
// Returns an empty string when the files pass, else an English reason.
std::string checkTransducerModel(const std::filesystem::path& encoder,
                                 const std::filesystem::path& joiner,
                                 const std::filesystem::path& tokens);

} // namespace tolvin::speech
