// The history panel's and the tray's view of the real speech history file, and replay of a
// stored recording.
#include "app/SpeechHistoryViews.h"

#include "support/FakeSoundBackend.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tolvin::app {
namespace {

// Stores items in a real history file in a temporary folder, then lists, plays, removes and clears
// them through the view and the audio helper. Both work on the same store, so what is removed
// through the view can no longer be played. Sounds go to a fake backend that keeps what it was
// given.
class SpeechHistoryViewsTest : public ::testing::Test
{
protected:
    speech::SpeechHistoryItem add(const std::string& text, std::vector<std::uint8_t> audio)
    {
        speech::SpeechHistoryItem item;
        item.rawText = text;
        item.processedText = text + ".";
        item.audioSampleRate = 8000;
        item.audioChannels = 1;
        item.audioFormat = speech::AudioSampleFormat::Int16;
        EXPECT_TRUE(store.addItem(item, audio, 200));
        return item;
    }

    // Declared before the store, whose path is built from it; members are destroyed in reverse
    // order, so the folder also outlives the store.
    QTemporaryDir dir;
    speech::SpeechHistoryStore store{std::filesystem::path(dir.path().toStdString()) /
                                     "speech_history.json"};
    SpeechHistoryView view{store};
    test::FakeSoundBackend sound;
    SpeechHistoryAudio audio{store, &sound, nullptr};
};

TEST_F(SpeechHistoryViewsTest, PanelAndTrayReadTheStoreAndTheRecordingPlays)
{
    const auto first = add("первая", std::vector<std::uint8_t>(16000, 0)); // 1 s of int16
    add("вторая", {});
    ASSERT_EQ(view.load().size(), 2U);
    const auto texts = view.loadLatestTexts(1);
    ASSERT_EQ(texts.size(), 1U);
    EXPECT_EQ(texts[0].processedText, "вторая.");

    const std::vector<ui::HistoryRecord> records = view.load();
    // Records come newest first, so index 1 is the first item: 16000 bytes / 2 per sample / 8000
    // Hz = 1 s, returned as 1000 ms.
    EXPECT_EQ(audio.play(records[1]), std::optional<int>(1000));
    ASSERT_EQ(sound.played().size(), 1U);
    EXPECT_EQ(sound.played()[0].image.size(), 44U + 16000U);
    EXPECT_EQ(audio.play(records[0]), std::nullopt); // no audio

    EXPECT_TRUE(view.removeItem(first.id));
    EXPECT_EQ(audio.play(records[1]), std::nullopt); // its file went with it
    EXPECT_TRUE(view.clearAll());
    EXPECT_TRUE(view.load().empty());
    audio.reprocess(records[0]); // no coordinator: nothing
}

} // namespace
} // namespace tolvin::app
