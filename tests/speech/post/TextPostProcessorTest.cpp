#include "speech/post/TextPostProcessor.h"

#include "EnglishOptions.h"
#include "FakeSpellChecker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace tolvin::speech {
namespace {

using test::controllerOptions;

TEST(TextPostProcessorTest, EmptyInputChangesNothing)
{
    TextPostProcessor processor;
    EXPECT_EQ(processor.name(), "TextPostProcessor");
    processor.process("да."); // a fragment keeps sentenceStart
    const ProcessedText result = processor.process("");
    EXPECT_EQ(result.text, "");
    EXPECT_FALSE(result.modified);
    EXPECT_TRUE(result.changes.empty());
    EXPECT_TRUE(processor.sentenceStart());
}

TEST(TextPostProcessorTest, SentenceStateIsCarriedBetweenDictations)
{
    TextPostProcessor processor;
    ProcessedText first = processor.process("привет как дела");
    EXPECT_EQ(first.text, "Привет, как дела.");
    EXPECT_TRUE(first.modified);
    EXPECT_TRUE(processor.sentenceStart());
    EXPECT_EQ(processor.process("всё хорошо").text, "Всё хорошо.");

    // A text that ends without a sentence end makes the next one continue it; a mark spoken at
    // the end stays as spoken.
    EXPECT_EQ(processor.process("я думаю двоеточие").text, "Я думаю:");
    EXPECT_FALSE(processor.sentenceStart());
    EXPECT_EQ(processor.process("мы пошли домой").text, "мы пошли домой.");
    EXPECT_TRUE(processor.sentenceStart());
    // A text that trails off ends its sentence.
    EXPECT_EQ(processor.process("я подумал многоточие").text, "Я подумал…");
    EXPECT_TRUE(processor.sentenceStart());
    EXPECT_EQ(processor.process("мы пошли домой").text, "Мы пошли домой.");

    // A spoken line break alone: "\n", and the next dictation starts a sentence; line breaks
    // that were not spoken end no sentence.
    processor.process("я подумал многоточие");
    const ProcessedText lineBreak = processor.process("новая строка");
    EXPECT_EQ(lineBreak.text, "\n");
    EXPECT_TRUE(lineBreak.modified);
    EXPECT_TRUE(processor.sentenceStart());
    const ProcessedText breaks = processor.process("\n\r\n");
    EXPECT_EQ(breaks.text, "\n\r\n");
    EXPECT_TRUE(breaks.modified);
    EXPECT_FALSE(processor.sentenceStart());
}

TEST(TextPostProcessorTest, QuoteNextWordWaitsForTheNextDictation)
{
    TextPostProcessor processor;
    const ProcessedText first = processor.process("он сказал в кавычках");
    const ProcessedText second = processor.process("привет и ушёл");
    EXPECT_EQ(first.text + " " + second.text, "Он сказал. «Привет» и ушёл.");
}

TEST(TextPostProcessorTest, FragmentsAreTrimmed)
{
    TextPostProcessor processor;
    const ProcessedText fragment = processor.process("Привет.");
    EXPECT_EQ(fragment.text, "привет");
    EXPECT_TRUE(fragment.modified);
    EXPECT_TRUE(processor.sentenceStart());
    // A question or an exclamation is meant: it stays a sentence of its own.
    EXPECT_EQ(processor.process("Готово!  ").text, "Готово!");
    EXPECT_EQ(processor.process("ну и что?").text, "Ну и что?");

    // Whitespace only: empty, a fragment that keeps the state; without the trim, not.
    const ProcessedText blank = processor.process("   ");
    EXPECT_EQ(blank.text, "");
    EXPECT_TRUE(blank.modified);
    EXPECT_TRUE(processor.sentenceStart());
    TextPostProcessorOptions noTrim;
    noTrim.trimFragments = false;
    processor.setOptions(noTrim);
    EXPECT_EQ(processor.process("Привет").text, "Привет.");
    processor.process("   ");
    EXPECT_FALSE(processor.sentenceStart());

    // ".." in the input: no comma stage, no fragment path.
    TextPostProcessor dots;
    EXPECT_EQ(dots.process("ну..").text, "Ну.");
}

TEST(TextPostProcessorTest, EveryOptionSwitchesItsStageOff)
{
    const std::string input = "привет запятая двадцать пять гитхаб   elephnt кто то";
    struct Case
    {
        const char* name;
        void (*change)(TextPostProcessorOptions&);
        const char* expected;
    };
    const Case cases[] = {
        {"all on", [](TextPostProcessorOptions&) {}, "Привет, 25 GitHub elephant кто-то."},
        {"numbers", [](TextPostProcessorOptions& o) { o.convertNumbers = false; },
         "Привет, двадцать пять GitHub elephant кто-то."},
        {"commands", [](TextPostProcessorOptions& o) { o.enableVoiceCommands = false; },
         "Привет запятая 25 GitHub elephant кто-то."},
        {"terms", [](TextPostProcessorOptions& o) { o.applyTransliteration = false; },
         "Привет, 25 гитхаб elephant кто-то."},
        {"english", [](TextPostProcessorOptions& o) { o.spellcheckEnglish = false; },
         "Привет, 25 GitHub elephnt кто-то."},
        {"whitespace", [](TextPostProcessorOptions& o) { o.cleanWhitespace = false; },
         "Привет, 25 GitHub   elephant кто-то."},
    };
    for (const auto& c : cases) {
        TextPostProcessor processor;
        TextPostProcessorOptions options = controllerOptions();
        c.change(options);
        processor.setOptions(options);
        EXPECT_EQ(processor.process(input).text, c.expected) << c.name;
    }

    TextPostProcessorOptions grouping = controllerOptions();
    TextPostProcessor processor;
    processor.setOptions(grouping);
    EXPECT_EQ(processor.process("сто тысяч и три целых пять десятых").text, "100 000 и 3,5.");
    grouping.groupThousands = false;
    grouping.decimalSeparator = ".";
    processor.setOptions(grouping);
    EXPECT_EQ(processor.process("сто тысяч и три целых пять десятых").text, "100000 и 3.5.");

    // All six switches off: particles, commas, punctuation runs, capital and full stop remain.
    TextPostProcessorOptions off;
    off.enableVoiceCommands = off.convertNumbers = off.applyTransliteration = false;
    off.spellcheckEnglish = off.cleanWhitespace = off.trimFragments = false;
    processor.setOptions(off);
    EXPECT_EQ(processor.process("кто то сказал что докер это пять").text,
              "Кто-то сказал, что докер это пять.");
}

TEST(TextPostProcessorTest, VoiceCommandsAreReplacedAsAWhole)
{
    TextPostProcessor processor;
    VoiceCommand star;
    star.id = "cmd_star";
    star.phrases = {"звёздочка"};
    star.output = "*";
    processor.setVoiceCommands({star});
    EXPECT_EQ(processor.process("один звёздочка два запятая").text, "Один* два запятая.");
}

TEST(TextPostProcessorTest, ACheckerErrorLeavesTheTextOfTheStageBefore)
{
    TextPostProcessor processor;
    processor.setOptions(controllerOptions());
    auto checker = std::make_shared<test::FakeSpellChecker>();
    checker->throwOnCheck = true;
    processor.setSpellChecker(checker);
    const ProcessedText result = processor.process("открой elephnt на гитхаб");
    EXPECT_EQ(result.text, "Открой elephnt на GitHub.");
    EXPECT_TRUE(result.modified);
}

// Settings change on another thread while dictations are processed: every call sees one
// consistent set of options and commands.
TEST(TextPostProcessorTest, SettersMayRunWhileProcessing)
{
    TextPostProcessor processor;
    std::atomic<bool> stop{false};
    std::thread settings([&] {
        TextPostProcessorOptions a;
        TextPostProcessorOptions b;
        b.convertNumbers = false;
        b.enableVoiceCommands = false;
        bool flip = false;
        while (!stop.load()) {
            processor.setOptions(flip ? a : b);
            processor.setVoiceCommands(defaultVoiceCommands());
            flip = !flip;
        }
    });
    for (int i = 0; i < 300; ++i) {
        const std::string text = processor.process("двадцать пять яблок запятая").text;
        // A spoken comma at the end leaves the sentence open, so the other options' text may
        // continue it in lower case.
        EXPECT_TRUE(text == "25 яблок," || text == "Двадцать пять яблок запятая." ||
                    text == "двадцать пять яблок запятая.")
            << text;
    }
    stop = true;
    settings.join();
}

} // namespace
} // namespace tolvin::speech
