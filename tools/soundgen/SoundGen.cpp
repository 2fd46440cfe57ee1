// Writes Tolvin's ten sound cues as WAV files (16-bit PCM, mono, 22050 Hz) into the folder
// given on the command line. The cues are short synthesised tones: each is a few notes, every
// note a sine sweep with a soft second harmonic and a raised-cosine fade in and out, so that
// no cue clicks. The output is the same on every run.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int sampleRate = 22050;
constexpr double fadeMs = 6.0;

struct Note
{
    double startHz;
    double endHz;
    double ms;
    double level;        // peak amplitude, 0..1
    double pauseAfterMs; // silence before the next note
};

struct Cue
{
    const char* file;
    std::vector<Note> notes;
};

// What each cue means decides its shape: rising for starting and succeeding, falling for
// cancelling and undoing, low for errors.
const std::vector<Cue>& cues()
{
    static const std::vector<Cue> all = {
        {"swap.wav", {{660, 660, 45, 0.5, 10}, {880, 880, 55, 0.5, 0}}},
        {"word_changed.wav", {{1046, 1046, 60, 0.45, 0}}},
        {"send.wav", {{520, 940, 110, 0.5, 0}}},
        {"error.wav", {{330, 330, 120, 0.55, 40}, {247, 247, 160, 0.55, 0}}},
        {"saved.wav", {{784, 784, 60, 0.45, 15}, {1175, 1175, 80, 0.4, 0}}},
        {"edited.wav", {{1318, 1318, 40, 0.4, 0}}},
        {"revert.wav", {{940, 600, 100, 0.45, 0}}},
        {"speech-cancel.wav", {{700, 350, 180, 0.5, 0}}},
        {"speech-paste.wav", {{784, 784, 70, 0.5, 10}, {1046, 1046, 110, 0.5, 0}}},
        {"processing.wav", {{587, 587, 50, 0.4, 60}, {587, 587, 50, 0.4, 0}}},
    };
    return all;
}

std::vector<std::int16_t> render(const Cue& cue)
{
    std::vector<std::int16_t> out;
    for (const Note& note : cue.notes) {
        const int count = static_cast<int>(note.ms * sampleRate / 1000.0);
        const int fade = static_cast<int>(fadeMs * sampleRate / 1000.0);
        double phase = 0;
        for (int i = 0; i < count; ++i) {
            const double t = static_cast<double>(i) / count;
            const double hz = note.startHz + (note.endHz - note.startHz) * t;
            phase += 2 * std::numbers::pi * hz / sampleRate;
            double envelope = 1.0;
            if (i < fade)
                envelope = 0.5 - 0.5 * std::cos(std::numbers::pi * i / fade);
            else if (count - 1 - i < fade)
                envelope = 0.5 - 0.5 * std::cos(std::numbers::pi * (count - 1 - i) / fade);
            const double value =
                note.level * envelope * (0.85 * std::sin(phase) + 0.15 * std::sin(2 * phase));
            out.push_back(static_cast<std::int16_t>(std::lround(value * 32767)));
        }
        out.insert(out.end(), static_cast<std::size_t>(note.pauseAfterMs * sampleRate / 1000.0),
                   std::int16_t{0});
    }
    return out;
}

void put(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::vector<std::uint8_t> wavFile(const std::vector<std::int16_t>& samples)
{
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::vector<std::uint8_t> out;
    for (char c : std::string("RIFF"))
        out.push_back(static_cast<std::uint8_t>(c));
    put(out, 36 + dataBytes, 4);
    for (char c : std::string("WAVEfmt "))
        out.push_back(static_cast<std::uint8_t>(c));
    put(out, 16, 4);
    put(out, 1, 2); // PCM
    put(out, 1, 2); // mono
    put(out, sampleRate, 4);
    put(out, sampleRate * 2, 4);
    put(out, 2, 2);
    put(out, 16, 2);
    for (char c : std::string("data"))
        out.push_back(static_cast<std::uint8_t>(c));
    put(out, dataBytes, 4);
    for (std::int16_t s : samples)
        put(out, static_cast<std::uint16_t>(s), 2);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    for (const Cue& cue : cues()) {
        const std::string path = folder + "/" + cue.file;
        const std::vector<std::uint8_t> bytes = wavFile(render(cue));
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        if (!file) {
            std::fprintf(stderr, "soundgen: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
