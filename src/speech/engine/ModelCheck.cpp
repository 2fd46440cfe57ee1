/*
 * Decides from the files alone, without loading the model, whether an encoder, a joiner and a
 * token table belong together; the answer is an empty string or the reason for refusal. The token
 * table is checked first, and its count is the number the others are held against: the encoder's
 * vocab_size metadata, then the width of the joiner's first output. ONNX files are protobuf
 * messages, so scanModelFile walks the top level on disk, while ProtoReader takes apart the pieces
 * brought into memory. Nothing is kept between calls.
 */
#include "speech/engine/ModelCheck.h"

#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <vector>

namespace tolvin::speech {

namespace {

// Reads the fields of one protobuf message; nested messages are read by handing their bytes
// to another reader.
class ProtoReader
{
public:
    // The reader copies nothing: it and the views in its fields point into the caller's bytes,
    // which must outlive them.
    explicit ProtoReader(std::string_view bytes) : m_bytes(bytes) {}

    struct Field
    {
        std::uint32_t number = 0;
        std::uint32_t wireType = 0;
        std::uint64_t varint = 0;
        std::string_view bytes; // length-delimited contents
    };

    // Next field, or nullopt at the end; sets failed() when the framing is broken.
    std::optional<Field> next()
    {
        // A failure is final: once the framing is broken each later call returns nullopt too, so a
        // loop over next() ends in either case.
        if (m_pos >= m_bytes.size() || m_failed)
            return std::nullopt;
        std::uint64_t key = 0;
        // A key holds the field number above three bits of wire type: 0x3A is 58, so number 7 and
        // type 2. Protobuf numbers run from 1 to 2^29 - 1, and anything outside is taken as broken
        // framing.
        if (!readVarint(key) || (key >> 3) == 0 || (key >> 3) > 0x1FFFFFFF)
            return fail();
        Field field;
        field.number = static_cast<std::uint32_t>(key >> 3);
        field.wireType = static_cast<std::uint32_t>(key & 7);
        switch (field.wireType) {
        case 0:
            if (!readVarint(field.varint))
                return fail();
            break;
        case 1:
            if (!skip(8))
                return fail();
            break;
        case 2: {
            std::uint64_t length = 0;
            // Comparing with the bytes left, instead of adding length to m_pos, keeps a huge
            // length from wrapping round and passing.
            if (!readVarint(length) || length > m_bytes.size() - m_pos)
                return fail();
            field.bytes = m_bytes.substr(m_pos, length);
            m_pos += length;
            break;
        }
        case 5:
            if (!skip(4))
                return fail();
            break;
        // The group types 3 and 4 end here too; without a known length the reader could not find
        // the next field.
        default: return fail();
        }
        return field;
    }

    bool failed() const { return m_failed; }

private:
    std::nullopt_t fail()
    {
        m_failed = true;
        return std::nullopt;
    }

    bool skip(std::size_t n)
    {
        if (n > m_bytes.size() - m_pos)
            return false;
        m_pos += n;
        return true;
    }

    bool readVarint(std::uint64_t& value)
    {
        value = 0;
        // Seven bits per byte, lowest first, while the top bit announces another byte: 0xAC 0x02
        // gives 44 + (2 << 7) = 300. After ten bytes the shift reaches 70 and the value is
        // refused.
        for (int shift = 0; shift < 64; shift += 7) {
            if (m_pos >= m_bytes.size())
                return false;
            const auto byte = static_cast<unsigned char>(m_bytes[m_pos++]);
            value |= std::uint64_t(byte & 0x7F) << shift;
            if (!(byte & 0x80))
                return true;
        }
        return false;
    }

    std::string_view m_bytes;
    std::size_t m_pos = 0;
    bool m_failed = false;
};

// ModelProto field numbers.
constexpr std::uint32_t kModelGraph = 7;
constexpr std::uint32_t kModelMetadata = 14;
// Each number from here on belongs to a message one level further in: graph, value info, type,
// tensor, shape, dimension. Field numbers count within their own message, which is why 1 and 2
// come back.
constexpr std::uint32_t kGraphOutput = 12;
constexpr std::uint32_t kValueInfoType = 2;
constexpr std::uint32_t kTypeTensor = 1;
constexpr std::uint32_t kTensorShape = 2;
constexpr std::uint32_t kShapeDim = 1;
constexpr std::uint32_t kDimValue = 1;

std::optional<std::string> readFile(const std::filesystem::path& path)
{
    // Binary mode leaves carriage returns in the text on every platform, so checkTokens sees the
    // real bytes.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first length-delimited field `number` of a message, or nullopt.
std::optional<std::string_view> firstMessage(std::string_view message, std::uint32_t number)
{
    // Stops at the first match, so damage behind it goes unnoticed, and damage before it looks the
    // same as an absent field.
    ProtoReader reader(message);
    while (auto field = reader.next())
        if (field->number == number && field->wireType == 2)
            return field->bytes;
    return std::nullopt;
}

// The top level of an ONNX file, read field by field with seeks past everything not needed,
// so that a large encoder is not read into memory.
struct ModelFileScan
{
    // Set when a graph field is met, even if its bytes are skipped, so the encoder can be
    // recognised without holding its graph.
    bool hasGraph = false;
    std::string graph; // only when asked for
    std::map<std::string, std::string> metadata;
};

bool readVarint(std::istream& in, std::uint64_t& value)
{
    value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        const int byte = in.get();
        if (byte == std::char_traits<char>::eof())
            return false;
        value |= std::uint64_t(byte & 0x7F) << shift;
        if (!(byte & 0x80))
            return true;
    }
    return false;
}

void addMetadataEntry(std::string_view entry, std::map<std::string, std::string>& metadata)
{
    ProtoReader reader(entry);
    std::string key;
    std::string value;
    while (auto part = reader.next()) {
        if (part->wireType != 2)
            continue;
        if (part->number == 1)
            key = std::string(part->bytes);
        else if (part->number == 2)
            value = std::string(part->bytes);
    }
    // Key and value may come in either order. A repeated key keeps the last value, and an entry
    // without a key is stored under the empty string.
    metadata[key] = value;
}

// Nothing when the file cannot be read or its top-level framing is broken.
std::optional<ModelFileScan> scanModelFile(const std::filesystem::path& path, bool keepGraph)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    std::ifstream in(path, std::ios::binary);
    if (ec || !in)
        return std::nullopt;
    ModelFileScan scan;
    for (;;) {
        // The end is judged by the file size taken at the start; only a position between two
        // fields counts as a proper end.
        const auto at = static_cast<std::uint64_t>(in.tellg());
        if (at >= size)
            break;
        std::uint64_t key = 0;
        if (!readVarint(in, key) || (key >> 3) == 0)
            return std::nullopt;
        const auto number = static_cast<std::uint32_t>(key >> 3);
        std::uint64_t skip = 0;
        switch (key & 7) {
        case 0: {
            std::uint64_t ignored = 0;
            if (!readVarint(in, ignored))
                return std::nullopt;
            // The value has been consumed by reading it, so there is nothing to seek over.
            continue;
        }
        case 1: skip = 8; break;
        case 5: skip = 4; break;
        case 2: {
            if (!readVarint(in, skip))
                return std::nullopt;
            const auto here = static_cast<std::uint64_t>(in.tellg());
            // Has to come before the string is allocated, or a false length in a small file could
            // ask for an enormous buffer.
            if (skip > size - here)
                return std::nullopt;
            if (number == kModelMetadata || (number == kModelGraph && keepGraph)) {
                std::string bytes(skip, '\0');
                if (!in.read(bytes.data(), static_cast<std::streamsize>(skip)))
                    return std::nullopt;
                if (number == kModelGraph) {
                    scan.hasGraph = true;
                    scan.graph = std::move(bytes);
                } else {
                    addMetadataEntry(bytes, scan.metadata);
                }
                continue;
            }
            if (number == kModelGraph)
                scan.hasGraph = true;
            break;
        }
        default: return std::nullopt;
        }
        const auto here = static_cast<std::uint64_t>(in.tellg());
        // seekg can move beyond the end of a file without failing, so the 8 and 4 byte skips are
        // held against the size here.
        if (skip > size - here)
            return std::nullopt;
        in.seekg(static_cast<std::streamoff>(skip), std::ios::cur);
    }
    return scan;
}

std::optional<long long> parseInteger(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up: "12ab" stops early and is refused, as are empty text, a
    // leading "+" and values that overflow long long.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The fixed last dimension of the joiner's first output, or nullopt when it is symbolic or
// cannot be read.
std::optional<long long> joinerOutputSize(std::string_view graph)
{
    // Descends one message per step; a missing level makes the following ones nullopt, so a single
    // test of shape covers type, tensor and shape. The views point into graph, which the caller
    // keeps alive.
    auto output = firstMessage(graph, kGraphOutput);
    if (!output)
        return std::nullopt;
    auto type = firstMessage(*output, kValueInfoType);
    auto tensor = type ? firstMessage(*type, kTypeTensor) : std::nullopt;
    auto shape = tensor ? firstMessage(*tensor, kTensorShape) : std::nullopt;
    if (!shape)
        return std::nullopt;
    std::optional<std::string_view> lastDim;
    ProtoReader reader(*shape);
    // Runs through all dimensions without stopping, so the last one remains: a shape of N, 1, 1,
    // 1025 leaves the 1025.
    while (auto field = reader.next())
        if (field->number == kShapeDim && field->wireType == 2)
            lastDim = field->bytes;
    if (!lastDim)
        return std::nullopt;
    ProtoReader dim(*lastDim);
    // A symbolic dimension carries a name in another field and no value here, so the loop ends
    // without a result.
    while (auto field = dim.next())
        if (field->number == kDimValue && field->wireType == 0)
            return static_cast<long long>(field->varint);
    return std::nullopt;
}

// Number of entries of a token table ("symbol id" per line, ids 0..n-1 each once, "<blk>"
// last), or a reason.
std::string checkTokens(const std::string& text, long long& count)
{
    std::istringstream in(text);
    std::string line;
    std::set<long long> ids;
    long long blankId = -1;
    long long lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        // Drops the one carriage return of a CRLF line ending; any other in the line is refused
        // further down.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue;
        // The engine reads a line as two words split at any white space: a carriage return,
        // vertical tab or form feed inside the line would split a token and end the process
        // at load.
        if (line.find_first_of("\r\v\f") != std::string::npos)
            return "tokens.txt line " + std::to_string(lineNumber) +
                   " holds a control character";
        // The id is what follows the last blank, so "ab 5" splits into "ab" and 5. A blank after
        // the id leaves empty text to parse, and the line is refused.
        const auto split = line.find_last_of(" \t");
        if (split == std::string::npos)
            return "tokens.txt line " + std::to_string(lineNumber) + " has no id";
        const auto id = parseInteger(std::string_view(line).substr(split + 1));
        if (!id || *id < 0)
            return "tokens.txt line " + std::to_string(lineNumber) + " has no valid id";
        if (!ids.insert(*id).second)
            return "tokens.txt repeats id " + std::to_string(*id);
        std::string symbol = line.substr(0, split);
        while (!symbol.empty() && (symbol.back() == ' ' || symbol.back() == '\t'))
            symbol.pop_back();
        const auto first = symbol.find_first_not_of(" \t");
        // Blanks before the symbol are passed over and a symbol of blanks alone is accepted; what
        // fails is a blank between two visible parts, as in "a b 5".
        if (first != std::string::npos &&
            symbol.find_first_of(" \t", first) != std::string::npos)
            return "tokens.txt line " + std::to_string(lineNumber) + " has a token with a space";
        if (symbol == "<blk>")
            blankId = *id;
    }
    if (ids.empty())
        return "tokens.txt holds no tokens";
    count = static_cast<long long>(ids.size());
    // The ids are distinct and not negative, so a highest id of count - 1 proves that none is
    // missing: 0, 1, 3 has count 3 but ends at 3 instead of 2.
    if (*ids.rbegin() != count - 1)
        return "tokens.txt ids are not 0.." + std::to_string(count - 1);
    // "End" means the highest id, not the last line of the file; the lines may come in any order.
    // With no "<blk>" at all blankId is still -1 and fails here too.
    if (blankId != count - 1)
        return "tokens.txt does not end with <blk>";
    return {};
}

} // namespace

std::string checkTransducerModel(const std::filesystem::path& encoder,
                                 const std::filesystem::path& joiner,
                                 const std::filesystem::path& tokens)
{
    const auto tokenText = readFile(tokens);
    if (!tokenText)
        return "tokens.txt cannot be read";
    long long tokenCount = 0;
    if (auto reason = checkTokens(*tokenText, tokenCount); !reason.empty())
        return reason;

    // The encoder is scanned without its graph, since only the metadata is needed; the joiner's
    // graph is kept because its output shape lies inside.
    const auto encoderScan = scanModelFile(encoder, false);
    if (!encoderScan || !encoderScan->hasGraph)
        return "encoder is not an ONNX model";
    const auto& metadata = encoderScan->metadata;
    for (const char* key : {"vocab_size", "subsampling_factor", "pred_rnn_layers", "pred_hidden"}) {
        auto it = metadata.find(key);
        if (it == metadata.end())
            return std::string("encoder metadata lacks ") + key;
        const auto value = parseInteger(it->second);
        if (!value || *value <= 0)
            return std::string("encoder metadata ") + key + " is not a positive integer";
    }
    // These two may be absent, but when present they must parse as integers; zero and negative
    // values are accepted.
    for (const char* key : {"feat_dim", "is_giga_am"}) {
        auto it = metadata.find(key);
        if (it != metadata.end() && !parseInteger(it->second))
            return std::string("encoder metadata ") + key + " is not an integer";
    }
    // Neither the lookup nor the dereference can fail, because the first loop returned for a
    // missing or unparsable vocab_size.
    const long long vocabSize = *parseInteger(metadata.at("vocab_size"));
    // vocab_size leaves out "<blk>", which the table includes: 1024 goes with 1025 tokens.
    if (vocabSize + 1 != tokenCount)
        return "encoder vocab_size " + std::to_string(vocabSize) + " does not match " +
               std::to_string(tokenCount) + " tokens";

    const auto joinerScan = scanModelFile(joiner, true);
    if (!joinerScan || !joinerScan->hasGraph)
        return "joiner is not an ONNX model";
    const auto outputSize = joinerOutputSize(joinerScan->graph);
    if (!outputSize)
        return "joiner output has no fixed size";
    // A model whose "url" names a TDT variant has duration outputs after the vocabulary.
    const auto url = metadata.find("url");
    const bool tdt = url != metadata.end() && url->second.find("tdt") != std::string::npos;
    // With vocab_size 1024 a plain joiner must give exactly 1025 outputs. A TDT joiner must give
    // more, so 1030 passes and 1025 is refused for lacking durations.
    if (tdt ? *outputSize <= vocabSize + 1 : *outputSize != vocabSize + 1)
        return "joiner output size " + std::to_string(*outputSize) + " does not match " +
               std::to_string(tokenCount) + " tokens";
    return {};
}

} // namespace tolvin::speech
