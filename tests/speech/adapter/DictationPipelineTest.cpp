// Whole dictations through the post-processor exactly as the dictation sets it up: the options and
// the command table read from the settings store, and the typing assistants' spell checking
// behind the adapter, on the dictionaries shipped beside the program.

#include "core/CachedSettings.h"
#include "dictionary/DictionaryManager.h"
#include "speech/adapter/QtSpellCheckerAdapter.h"
#include "speech/dictation/DictationSettings.h"
#include "speech/post/TextPostProcessor.h"
#include "spell/AutoCorrectionManager.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvin::speech {
namespace {

// One or more dictations in a row into one processor, and what each comes out as.
struct Dictations
{
    // The lists run in parallel: `written[i]` is expected from `spoken[i]`, given what the same
    // processor was fed before it.
    std::vector<const char*> spoken;
    std::vector<const char*> written;
};

// The program's set-up: its settings store, its dictionaries and the manager over them.
class DictationPipeline : public ::testing::Test
{
protected:
    // Spell checking as the user left it; a fresh profile has no value at all.
    void start(std::optional<bool> spellCheckEnabled)
    {
        // Checked first so that a missing file is reported by name instead of showing up as wrong
        // corrections in the tables.
        const QString shipped =
            QCoreApplication::applicationDirPath() + QStringLiteral("/dictionaries/en_US.dic");
        ASSERT_TRUE(QFile::exists(shipped))
            << "the shipped dictionaries must lie beside the test program: "
            << shipped.toStdString();
        {
            // The inner scope closes the store before anything reads it, since `QSettings` writes
            // out pending changes when destroyed. With no value given, the key is left absent
            // rather than set to false. The local name hides the fixture's own `store` here and
            // below.
            QSettings store;
            if (spellCheckEnabled)
                store.setValue("spellCheckEnabled", *spellCheckEnabled);
        }
        // Must come after the value is stored and before the manager applies its spell-check
        // setting, which works from this cache.
        CachedSettings::reload(*cached);
        dictionaries.load();
        manager = std::make_shared<AutoCorrectionManager>(dictionaries, cached);
        manager->applySpellCheckSetting();
        // Waits for loading to finish; dictations run earlier could meet a half-loaded manager and
        // give results that depend on timing.
        ASSERT_TRUE(test::waitUntil([&] { return !manager->isLoading(); }, 60000));
        QSettings store;
        settings = readDictationSettings(store);
    }

    // Needs `start()` first: until then `manager` is null and `settings` holds only its defaults.
    std::unique_ptr<TextPostProcessor> processor()
    {
        auto p = std::make_unique<TextPostProcessor>();
        p->setOptions(settings.text);
        p->setVoiceCommands(settings.commands);
        // Each processor gets its own adapter, but all share one manager, so the dictionaries are
        // loaded once per test.
        p->setSpellChecker(std::make_shared<QtSpellCheckerAdapter>(manager));
        return p;
    }

    void expectWritten(const std::vector<Dictations>& table)
    {
        for (const Dictations& d : table) {
            // A new processor for each row keeps the context of one row out of the next, while the
            // phrases within a row share it.
            auto p = processor();
            // Checked before the loop because `written` is indexed by the position in `spoken`.
            ASSERT_EQ(d.spoken.size(), d.written.size());
            for (std::size_t i = 0; i < d.spoken.size(); ++i) {
                const std::string got = p->process(d.spoken[i]).text;
                // The comparison is byte for byte in UTF-8, so the single character "…" and three
                // dots are different results.
                EXPECT_TRUE(got == d.written[i])
                    << "dictation " << i + 1 << " of «" << d.spoken.front() << "»\n  came out «"
                    << got << "»\n  expected «" << d.written[i] << "»";
            }
        }
    }

    // Members are built in this order and destroyed in reverse: the scoped store and data
    // directory exist before the dictionaries and cache, and outlive them and the manager.
    test::ScopedSettingsStore store;
    test::ScopedAppDataDir appData;
    DictionaryManager dictionaries;
    std::shared_ptr<CachedSettings> cached = std::make_shared<CachedSettings>();
    std::shared_ptr<AutoCorrectionManager> manager;
    DictationSettings settings;
};

TEST_F(DictationPipeline, SpokenAndRecognisedPunctuationIsKept)
{
    start(true);
    // A recogniser's full stop may be taken back: "Я пришёл домой. Поздно." is joined into one
    // sentence. The same stop spoken as "точка" is kept, and "поздно" gets a capital. After an
    // abbreviation such as "см." the next word stays lower case. Across dictations, a colon lets
    // the next phrase start in lower case, while an ellipsis starts a new sentence.
    expectWritten({
        // the recogniser's own marks
        {{"Ты придёшь завтра? Да, конечно."}, {"Ты придёшь завтра? Да, конечно."}},
        {{"Привет. Как дела? Я хорошо."}, {"Привет. Как дела? Я хорошо."}},
        {{"Где ты был? Я ждал."}, {"Где ты был? Я ждал."}},
        {{"Я пришёл домой. Поздно."}, {"Я пришёл домой поздно."}},
        {{"Я устал. Но я пошёл."}, {"Я устал, но я пошёл."}},
        // spoken marks
        {{"ура восклицательный знак мы победили"}, {"Ура! Мы победили."}},
        {{"привет меня зовут иван точка как дела вопросительный знак"},
         {"Привет меня зовут иван. Как дела?"}},
        {{"я пришёл домой точка потом я поел"}, {"Я пришёл домой. Потом я поел."}},
        {{"я устал точка но я пошёл"}, {"Я устал. Но я пошёл."}},
        {{"я устал точка кто то пришёл"}, {"Я устал. Кто-то пришёл."}},
        {{"подробности см точка ниже точка"}, {"Подробности см. ниже."}},
        {{"купи хлеб запятая молоко и т точка д точка"}, {"Купи хлеб, молоко и т. д."}},
        {{"я думаю двоеточие", "мы пошли домой"}, {"Я думаю:", "мы пошли домой."}},
        {{"я пришёл домой точка поздно"}, {"Я пришёл домой. Поздно."}},
        {{"где ты вопросительный знак я дома точка"}, {"Где ты? Я дома."}},
        {{"список двоеточие хлеб запятая молоко точка"}, {"Список: хлеб, молоко."}},
        // combined marks
        {{"Что?!"}, {"Что?!"}},
        {{"Подожди..."}, {"Подожди..."}},
        {{"Ну... и что"}, {"Ну... и что."}},
        {{"Привет,. как дела"}, {"Привет. Как дела."}},
        // several dictations in a row
        {{"я пришёл домой", "потом я поел"}, {"Я пришёл домой.", "Потом я поел."}},
        {{"подожди меня многоточие", "я иду"}, {"Подожди меня…", "Я иду."}},
        {{"Подожди...", "я иду"}, {"Подожди...", "Я иду."}},
    });
}

TEST_F(DictationPipeline, ShortDictationsKeepTheirMark)
{
    start(true);
    // A command on its own gives just its mark. A single word loses the recogniser's capital and
    // full stop, but keeps a question mark, and a spoken mark makes it a sentence: "Привет?". This
    // applies after earlier text too, so "да" stays bare following "Я пришёл.".
    expectWritten({
        {{"точка"}, {"."}},
        {{"вопросительный знак"}, {"?"}},
        {{"восклицательный знак"}, {"!"}},
        {{"запятая"}, {","}},
        {{"многоточие"}, {"…"}},
        {{"Ну и что?"}, {"Ну и что?"}},
        {{"Да?"}, {"Да?"}},
        {{"привет вопросительный знак"}, {"Привет?"}},
        // a word without a spoken mark goes into the middle of a sentence
        {{"Привет."}, {"привет"}},
        {{"да"}, {"да"}},
        {{"я пришёл", "да", "точка"}, {"Я пришёл.", "да", "."}},
    });
}

TEST_F(DictationPipeline, DottedTokensNamesAndSpacingStayWhole)
{
    start(true);
    // Dots and colons inside a token must not bring in a space or a capital, and a closing "т.д."
    // gets no second full stop. After a comma "Что" is lowered, yet the names "Иван" and "Париже"
    // keep their capitals. One quoted word is treated like a bare word and gets no full stop.
    expectWritten({
        {{"пиши на test@mail.ru."}, {"Пиши на test@mail.ru."}},
        {{"зайди на google.com."}, {"Зайди на google.com."}},
        {{"купи хлеб, молоко и т.д."}, {"Купи хлеб, молоко и т.д."}},
        {{"то есть т.е. всё"}, {"То есть т.е. всё."}},
        {{"Я не знаю, Иван пришёл"}, {"Я не знаю, Иван пришёл."}},
        {{"я был в Москве, Париже и Лондоне"}, {"Я был в Москве, Париже и Лондоне."}},
        {{"Я думаю, Что ты прав"}, {"Я думаю, что ты прав."}},
        {{"Встреча в 10:30"}, {"Встреча в 10:30."}},
        {{"он сказал \"привет\" и ушёл"}, {"Он сказал \"привет\" и ушёл."}},
        {{"\"привет\""}, {"\"привет\""}},
        {{"позвони +7 999 123 45 67"}, {"Позвони +7 999 123 45 67."}},
    });
}

TEST_F(DictationPipeline, NumbersDatesAndTimes)
{
    start(true);
    // Neighbouring words decide the form. "двадцать третья" becomes "23-я", but before a month it
    // is plain 23. "в пятнадцать тридцать" is read as a time, whereas "двадцать тридцать рублей"
    // stays two numbers. In "девять ноль пять" the zero is kept as 9:05. The negative amount uses
    // the minus sign "−", not a hyphen, and takes no full stop, unlike "2/7.".
    expectWritten({
        {{"двадцать третья глава"}, {"23-я глава."}},
        {{"двадцать третье февраля"}, {"23 февраля."}},
        {{"в двадцать третьем году"}, {"В 23-м году."}},
        {{"одна вторая часть пути"}, {"½ часть пути."}},
        {{"две седьмых"}, {"2/7."}},
        {{"два плюс два"}, {"2 + 2."}},
        {{"в пятнадцать тридцать"}, {"В 15:30."}},
        {{"в десять тридцать"}, {"В 10:30."}},
        {{"встреча в девять ноль пять"}, {"Встреча в 9:05."}},
        {{"в двадцать три сорок пять"}, {"В 23:45."}},
        {{"скидка пять процентов"}, {"Скидка 5%."}},
        {{"двадцать тридцать рублей"}, {"20 30 ₽."}},
        {{"минус пять долларов"}, {"−$5"}},
        {{"встреча в девять ноль пять утра"}, {"Встреча в 9:05 утра."}},
    });
}

TEST_F(DictationPipeline, TermsAndEnglishWords)
{
    start(true);
    // Ordinary words that sound like terms must survive: "питон" stays while "пайтон" becomes
    // Python. Spoken terms are also recognised with case endings, as in "гитхабе". Latin words
    // such as "webpack" and "yandex" must pass unchanged, while the misspelt "elephnt" is still
    // corrected.
    expectWritten({
        // ordinary Russian words stay
        {{"опытный гид показал город"}, {"Опытный гид показал город."}},
        {{"я купил редис и хлеб"}, {"Я купил редис и хлеб."}},
        {{"в зоопарке живёт питон"}, {"В зоопарке живёт питон."}},
        {{"деталь покрыта хромом"}, {"Деталь покрыта хромом."}},
        // spoken terms
        {{"залей код на гитхаб"}, {"Залей код на GitHub."}},
        {{"пишу на пайтон"}, {"Пишу на Python."}},
        {{"мы используем кубернетес"}, {"Мы используем Kubernetes."}},
        {{"проект лежит на гитхабе"}, {"Проект лежит на GitHub."}},
        {{"я пишу на джаваскрипте"}, {"Я пишу на JavaScript."}},
        {{"сервер работает на линуксе"}, {"Сервер работает на Linux."}},
        // English words as the recogniser gave them
        {{"я пишу на Python"}, {"Я пишу на Python."}},
        {{"запусти Docker и TypeScript"}, {"Запусти Docker и TypeScript."}},
        {{"используем React и Android"}, {"Используем React и Android."}},
        {{"открой Visual Studio"}, {"Открой Visual Studio."}},
        {{"напиши в Slack"}, {"Напиши в Slack."}},
        {{"собираем webpack"}, {"Собираем webpack."}},
        {{"ищи в yandex"}, {"Ищи в yandex."}},
        {{"код на JavaScript в GitHub"}, {"Код на JavaScript в GitHub."}},
        {{"в зоопарке был elephnt"}, {"В зоопарке был elephant."}},
    });
}

// A profile that never touched spell checking: the typing side keeps its dictionaries unloaded,
// and dictation still corrects English words on the shipped dictionary.
TEST_F(DictationPipeline, EnglishPassWorksOnAFreshProfile)
{
    // No value is written, so both the typing side and dictation fall back to their own defaults.
    start(std::nullopt);
    ASSERT_TRUE(settings.text.spellcheckEnglish);
    // Shows that the corrections below do not come from dictionaries loaded for typing; if these
    // were loaded, the test would prove nothing about a fresh profile.
    EXPECT_FALSE(manager->hasDictionaries());
    // The second row also checks the order of steps: the corrected word still receives the capital
    // of a sentence start.
    expectWritten({
        {{"в зоопарке был elephnt"}, {"В зоопарке был elephant."}},
        {{"elephnt пришёл"}, {"Elephant пришёл."}},
        {{"я пишу на Python"}, {"Я пишу на Python."}},
        {{"собираем webpack"}, {"Собираем webpack."}},
        {{"ищи в yandex"}, {"Ищи в yandex."}},
    });
}

} // namespace
} // namespace tolvin::speech
