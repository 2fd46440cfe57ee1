#include "input/PromptHotkeyStorage.h"
#include "input/IPromptHotkeySource.h"

#include <gtest/gtest.h>

#include <map>

using namespace tolvin;

namespace {

using Kind = PromptHotkeyStorage::Entry::Kind;

// A prompt library with hotkey texts bound to prompt ids.
class FakePromptLibrary : public IPromptHotkeySource
{
public:
    std::vector<PromptHotkeyBinding> text;
    std::vector<PromptHotkeyBinding> speech;
    std::map<std::string, std::string> textIds;
    std::map<std::string, std::string> speechIds;

    void add(const std::string& id, const std::string& hotkey, bool isSpeech)
    {
        (isSpeech ? speech : text).push_back({hotkey, *parseHotkeyString(hotkey)});
        (isSpeech ? speechIds : textIds)[hotkey] = id;
    }

    std::vector<PromptHotkeyBinding> hotkeyBindings() const override { return text; }
    std::vector<PromptHotkeyBinding> speechHotkeyBindings() const override { return speech; }
    std::optional<std::string> promptIdForHotkey(const std::string& hotkey) const override
    {
        return find(textIds, hotkey);
    }
    std::optional<std::string> promptIdForSpeechHotkey(const std::string& hotkey) const override
    {
        return find(speechIds, hotkey);
    }

private:
    static std::optional<std::string> find(const std::map<std::string, std::string>& ids,
                                           const std::string& hotkey)
    {
        const auto it = ids.find(hotkey);
        return it == ids.end() ? std::nullopt : std::optional(it->second);
    }
};

} // namespace

TEST(PromptHotkeyStorage, PublishesTextHotkeysThenSpeechHotkeysAsOneSnapshot)
{
    FakePromptLibrary library;
    PromptHotkeyStorage storage(&library);
    EXPECT_TRUE(storage.isEmpty());
    EXPECT_TRUE(storage.snapshot()->empty());

    library.add("speech-first", "Ctrl+Alt+S", true);
    library.add("both", "Ctrl+Alt+1", false);
    library.add("both", "Ctrl+Alt+2", true);
    // Listed by the library but no longer found by its text: no entry.
    library.text.push_back({"Ctrl+Alt+9", *parseHotkeyString("Ctrl+Alt+9")});

    const auto before = storage.snapshot();
    storage.rebuild();
    EXPECT_FALSE(storage.isEmpty());
    const auto entries = storage.snapshot();
    ASSERT_EQ(entries->size(), 3u);
    const auto ctrlAlt = HotkeyDef::Ctrl | HotkeyDef::Alt;
    EXPECT_EQ((*entries)[0].promptId, "both");
    EXPECT_EQ((*entries)[0].kind, Kind::Text);
    EXPECT_EQ((*entries)[0].hotkey, (HotkeyDef{ctrlAlt, '1', false, true}));
    EXPECT_EQ((*entries)[1].promptId, "speech-first");
    EXPECT_EQ((*entries)[1].kind, Kind::Speech);
    EXPECT_EQ((*entries)[2].promptId, "both");
    EXPECT_EQ((*entries)[2].kind, Kind::Speech);
    EXPECT_EQ((*entries)[2].hotkey, (HotkeyDef{ctrlAlt, '2', false, true}));

    // A snapshot already taken is never changed by a later rebuild.
    EXPECT_TRUE(before->empty());
    library = FakePromptLibrary{};
    storage.rebuild();
    EXPECT_TRUE(storage.isEmpty());
    EXPECT_TRUE(storage.snapshot()->empty());
    EXPECT_EQ(entries->size(), 3u);
}

TEST(PromptHotkeyStorage, WithoutLibraryStaysEmpty)
{
    PromptHotkeyStorage storage(nullptr);
    storage.rebuild();
    EXPECT_TRUE(storage.isEmpty());
    EXPECT_TRUE(storage.snapshot()->empty());
}
