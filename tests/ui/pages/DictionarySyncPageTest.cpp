// The dictionary page with the real dictionary synchronisation against the loopback test
// service: a word added on the page reaches the service, and words another device synchronised
// reach the open page.
#include "ui/pages/DictionaryEditorTab.h"

#include "cloud/CloudFixture.h"
#include "cloud/DictionarySyncService.h"
#include "dictionary/DictionaryManager.h"
#include "input/HotkeyManager.h"
#include "core/ExclusionService.h"
#include "ui/FluentStyle.h"
#include "ui/pages/PagedSettingsWindow.h"

namespace tolvin {
namespace {

using test::TestService;

std::vector<std::string> values(const std::vector<TestService::DictionaryEntry>& entries)
{
    std::vector<std::string> result;
    for (const auto& entry : entries)
        result.push_back(entry.value);
    return result;
}

class DictionarySyncPageTest : public test::CloudFixture
{
protected:
    test::ScopedAppDataDir dataDir;
    DictionaryManager dictionary;
    HotkeyManager hotkeys;
    std::shared_ptr<DictionarySyncService> sync;

    void SetUp() override
    {
        CloudFixture::SetUp();
        dictionary.load();
        sync = std::make_shared<DictionarySyncService>(
            authed, dictionary, [this] { return service.baseUrlUtf8(); },
            [this] { return deviceId; });
        sync->setUploadDelay(std::chrono::milliseconds(50));
        // As the composition root wires it.
        std::weak_ptr<DictionarySyncService> weak = sync;
        dictionary.addChangeListener([weak] {
            if (auto alive = weak.lock())
                alive->notifyChanged();
        });
    }
    void TearDown() override
    {
        sync->stop();
        CloudFixture::TearDown();
    }
};

TEST_F(DictionarySyncPageTest, PageEditsAreUploadedAndSynchronisedWordsReachTheOpenPage)
{
    service.setDictionary({{"alpha", false}, {"beta", false}}, 3);
    sync->initialSync();
    sync->start();
    ui::DictionaryEditorTab page(dictionary, sync.get(), hotkeys);
    page.setSaveDelay(20);
    ASSERT_TRUE(test::waitUntil([&] {
        return page.words() == QStringList({QStringLiteral("alpha"), QStringLiteral("beta")});
    }));

    page.addWord(QStringLiteral("кофемашина"));
    ASSERT_TRUE(test::waitUntil([&] {
        const auto words = values(service.dictionaryEntries());
        return std::find(words.begin(), words.end(), "кофемашина") != words.end();
    }));

    // Another device adds a word; the next download brings it into the open page.
    auto entries = service.dictionaryEntries();
    entries.push_back({"Kubernetes", true});
    service.setDictionary(entries, 10);
    ASSERT_TRUE(test::waitUntil([&] { return !page.isDirty() && !sync->isPending(); }));
    sync->initialSync();
    ASSERT_TRUE(
        test::waitUntil([&] { return page.words().contains(QStringLiteral("Kubernetes")); }));
    EXPECT_TRUE(page.words().contains(QStringLiteral("кофемашина")));
    EXPECT_FALSE(page.isDirty());
}

TEST_F(DictionarySyncPageTest, EachOpeningOfTheWindowSynchronisesAndRefreshesTheDictionaryPage)
{
    service.setDictionary({{"alpha", false}, {"beta", false}}, 3);
    ExclusionService exclusions;
    ui::PagedSettingsWindow window(nullptr, nullptr, nullptr, nullptr, exclusions, dictionary,
                                   sync.get(), hotkeys, nullptr, nullptr, nullptr, nullptr);
    window.showPage(ui::PagedSettingsWindow::DictionaryPage);
    auto* page =
        qobject_cast<ui::DictionaryEditorTab*>(window.page(ui::PagedSettingsWindow::DictionaryPage));
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->words().isEmpty());
    // An edit still waiting for its delayed save when the window comes up.
    page->setSaveDelay(60000);
    page->addWord(QStringLiteral("gamma"));
    ASSERT_TRUE(page->isDirty());

    const auto downloads = [&] {
        return service.requests(TestService::Route::DictionaryDownload).size();
    };
    const std::size_t before = downloads();
    window.showAndActivate();
    ASSERT_TRUE(test::waitUntil([&] { return !page->isDirty(); }));
    EXPECT_EQ(downloads(), before + 1);
    // The service's words came in and the waiting edit was written, not lost.
    EXPECT_EQ(page->words(), (QStringList{QStringLiteral("gamma"), QStringLiteral("alpha"),
                                          QStringLiteral("beta")}));

    // The written edit goes up; then another device adds a word, and bringing the already open
    // window up again fetches it.
    sync->start();
    ASSERT_TRUE(test::waitUntil([&] { return !sync->isPending(); }));
    auto entries = service.dictionaryEntries();
    entries.push_back({"Kubernetes", true});
    service.setDictionary(entries, 20);
    window.showAndActivate();
    ASSERT_TRUE(
        test::waitUntil([&] { return page->words().contains(QStringLiteral("Kubernetes")); }));
    EXPECT_EQ(downloads(), before + 2);
}

} // namespace
} // namespace tolvin
