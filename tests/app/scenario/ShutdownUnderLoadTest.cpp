// Shut-down of the whole program while it works: a dictation recording, a request to the
// service in flight, a long replacement pasted through the clipboard and waiting to put the
// user's clipboard back. The shut-down ends within its limits (the thread pools get 5000 ms
// each) and nothing is lost: the user's clipboard comes back and the user dictionary is saved.
#include "app/scenario/ProgramDesk.h"

#include "dictionary/DictionaryManager.h"
#include "dictionary/SymbolReplacementStore.h"
#include "speech/dictation/SpeechCoordinator.h"
#include "support/TestEnvironment.h"

#include <QSettings>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace tolvin {
namespace {

using test::ProgramDesk;
using Route = test::TestService::Route;
using namespace std::chrono_literals;

// A symbol replacement long enough to be pasted through the clipboard: "qqsig" → 320 "x".
void addLongReplacement()
{
    SymbolReplacementStore symbols;
    symbols.load();
    std::vector<SymbolReplacement> entries = symbols.entries();
    entries.push_back({"qqsig", std::string(320, 'x'), true, ""});
    symbols.setEntries(entries);
    symbols.save();
}

TEST(ShutdownUnderLoad, EndsInTimeWithNothingLost)
{
    test::ScopedSettingsStore store;
    test::ScopedAppDataDir data;
    // A prompt on a hotkey and a symbol replacement long enough to be pasted.
    ProgramDesk::addPromptOnHotkey();
    addLongReplacement();
    ProgramDesk desk;
    desk.start();
    ASSERT_TRUE(
        test::waitUntil([&] { return desk.program().startupWorkerFinished(); }, 30000));

    // The long replacement goes through the clipboard, which is given back afterwards.
    desk.newDocument();
    winsim::pressKeys("qqsig ");
    ASSERT_TRUE(test::waitUntil(
        [&] { return desk.screen() == std::u16string(320, u'x') + u" "; }))
        << desk.screenUtf8();
    ASSERT_TRUE(test::waitUntil([&] { return desk.userClipboardBack(); }));

    // A word for the user dictionary, added just before.
    desk.newDocument(u"Толвинище");
    winsim::setSelection(desk.edit, 0, 9);
    winsim::pressCombination({VK_LCONTROL}, 'D');
    ASSERT_TRUE(test::waitUntil(
        [&] { return desk.program().dictionaries().containsWord("Толвинище"); }));
    const std::filesystem::path userFile = desk.program().dictionaries().userDictionaryPath();

    // A prompt on the selection whose answer the service holds back for 20 s: the selection
    // was copied through the clipboard, and the user's clipboard waits to be given back.
    desk.service.setDelayMs(Route::Chat, 20000);
    desk.newDocument(u"дай ручку");
    winsim::setSelection(desk.edit, 0, 9);
    winsim::pressCombination({VK_LCONTROL, VK_LSHIFT}, 'Y');
    ASSERT_TRUE(test::waitUntil([&] { return desk.service.pendingAnswers() > 0; }, 30000));
    const bool clipboardAway = !desk.userClipboardBack();

    // A dictation recording.
    const bool dictating = desk.dictationAvailable() && desk.startDictation(10.0);
    if (desk.dictationAvailable()) {
        ASSERT_TRUE(dictating);
    }

    const std::chrono::milliseconds took = desk.shutdown();
    // Start-up worker, synchronisation, hooks and the clipboard worker end at once; each of
    // the two thread pools may use up to 5000 ms.
    EXPECT_LT(took, 10000ms + 5000ms) << took.count();
    const bool clipboardBackAtShutdown = desk.userClipboardBack();
    // The answer never came: the selection is as it was.
    EXPECT_EQ(winsim::controlText(desk.edit), u"дай ручку");
    desk.release();
    EXPECT_TRUE(desk.userClipboardBack()) << winsim::toUtf8(winsim::clipboardText().value_or(u""));
    std::ifstream in(userFile);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(content.find("Толвинище"), std::string::npos) << userFile;
    std::fprintf(stderr,
                 "[ShutdownUnderLoad] shutdownMs=%lld dictating=%d clipboardAway=%d "
                 "clipboardBackAtShutdown=%d\n",
                 static_cast<long long>(took.count()), dictating ? 1 : 0, clipboardAway ? 1 : 0,
                 clipboardBackAtShutdown ? 1 : 0);
}

// Quitting right after a long replacement was pasted: the user's clipboard, still holding the
// pasted text while its restore waits, is given back.
TEST(ShutdownUnderLoad, APasteJustMadeGivesTheClipboardBack)
{
    test::ScopedSettingsStore store;
    test::ScopedAppDataDir data;
    addLongReplacement();
    ProgramDesk desk;
    desk.start();
    desk.newDocument();
    winsim::pressKeys("qqsig ");
    ASSERT_TRUE(test::waitUntil([&] {
        return winsim::controlText(desk.edit) == std::u16string(320, u'x') + u" ";
    }));
    const bool restorePending = !desk.userClipboardBack();
    desk.shutdown();
    const bool backAtShutdown = desk.userClipboardBack();
    desk.release();
    EXPECT_TRUE(desk.userClipboardBack())
        << winsim::toUtf8(winsim::clipboardText().value_or(u"")).substr(0, 20);
    std::fprintf(stderr, "[ShutdownUnderLoad] restorePending=%d backAtShutdown=%d\n",
                 restorePending ? 1 : 0, backAtShutdown ? 1 : 0);
}

} // namespace
} // namespace tolvin
