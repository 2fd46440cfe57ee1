// The layout maps run inside the keyboard hook for every key-down, so a key's character and
// its counterpart on the other layout must cost a few table look-ups and no allocation.
#include "input/LayoutMaps.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

using namespace tolvin;

namespace {

// Walks all 256 key codes, including those that give no character, and passes true as the third
// argument for odd codes: 65 gets true, 66 false. One item is one key look-up.
void keyToCharEveryKey(benchmark::State& state)
{
    const LayoutMaps maps;
    for (auto _ : state) {
        for (std::uint16_t vk = 0; vk < 256; ++vk) {
            auto c = maps.keyToChar(vk, KeyboardLayout::Russian, (vk & 1) != 0, false);
            benchmark::DoNotOptimize(c);
        }
    }
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(keyToCharEveryKey);

// One item is one typed character with both look-ups, the mapping and the key test. Spaces and
// punctuation go through as well.
void mapCharToLayoutPerKey(benchmark::State& state)
{
    const LayoutMaps maps;
    const std::u32string typed = U"ghbdtn vbh, rfr ltkf? 'nj ntcn";
    for (auto _ : state) {
        for (char32_t c : typed) {
            auto mapped = maps.mapCharToLayout(c, KeyboardLayout::English, KeyboardLayout::Russian);
            bool key = maps.isLayoutKeyChar(c);
            benchmark::DoNotOptimize(mapped);
            benchmark::DoNotOptimize(key);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(typed.size()));
}
BENCHMARK(mapCharToLayoutPerKey);

// Unlike the per-key cases this converts a whole string and returns a new one, whose construction
// is part of the time. The byte rate counts the ASCII input, not the Cyrillic result, which needs
// two bytes per letter in UTF-8.
void convertTextLayoutSentence(benchmark::State& state)
{
    const LayoutMaps maps;
    const std::string text = "Ghbdtn, vbh! Rfr ltkf? 'nj ghjcnjq ntcn lkz gthtrk.xtybz hfcrkflrb.";
    for (auto _ : state) {
        std::string converted =
            maps.convertTextLayout(text, KeyboardLayout::English, KeyboardLayout::Russian);
        benchmark::DoNotOptimize(converted);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(convertTextLayoutSentence);

} // namespace

