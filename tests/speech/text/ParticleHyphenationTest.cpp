/*
 * Checks that particles such as то, либо and нибудь, and pairs such as "из за", are joined to
 * their neighbour with a hyphen. Text is tokenized first and passed along with its tokens, and the
 * stage reports whether it changed anything. Separate tests cover pairs that must stay apart and
 * how the scan continues after a join.
 */
#include "speech/text/ParticleHyphenation.h"

#include <gtest/gtest.h>

#include <string>

using namespace tolvin::speech;

namespace {

std::string hyphenate(const std::string& text)
{
    // The tokens must come from this very text, since the stage receives both.
    const StageResult r = hyphenateParticles(text, tokenizeWords(text));
    return r.changed ? r.text : text;
}

} // namespace

TEST(ParticleHyphenation, JoinsPairsWrittenWithAHyphen)
{
    // A joined pair comes out in lower case at the start of the text, even from "КТО ТО", but
    // keeps its capital after a sentence mark. Several spaces between the words give way to one
    // hyphen.
    const std::pair<std::string, std::string> cases[] = {
        {"кто то пришёл", "кто-то пришёл"},
        {"Кто то пришёл", "кто-то пришёл"},
        {"Я устал. Кто то пришёл", "Я устал. Кто-то пришёл"},
        {"Ну? Где нибудь", "Ну? Где-нибудь"},
        {"КТО ТО", "кто-то"},
        {"где нибудь", "где-нибудь"},
        {"почему то", "почему-то"},
        {"какой либо", "какой-либо"},
        {"каким то образом", "каким-то образом"},
        {"из за дождя", "из-за дождя"},
        {"из под стола", "из-под стола"},
        {"всё таки", "всё-таки"},
        {"все таки", "все-таки"},
        {"кое что", "кое-что"},
        {"то то", "то-то"},
        {"кто   то", "кто-то"},
        {"как то раз", "как-то раз"},
        {"что то случилось", "что-то случилось"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(hyphenate(input), expected) << input;
}

TEST(ParticleHyphenation, KeepsRealWordPairsApart)
{
    const std::string unchanged[] = {
        "из дома",   "кто, то",       "кто 5 то",       "как то так", "как то, так и это",
        "не как то", "я знаю что то", "я знаю, что то", "как-то",     "кто",
        "",
    };
    for (const auto& text : unchanged) {
        EXPECT_FALSE(hyphenateParticles(text, tokenizeWords(text)).changed) << text;
    }
    // A saying verb five words back no longer keeps the pair apart.
    EXPECT_EQ(hyphenate("знаю раз два три четыре что то"), "знаю раз два три четыре что-то");
    // Here знаю stands four words before что and still blocks the join; in the line above it
    // stands five back and does not.
    EXPECT_EQ(hyphenate("знаю раз два три что то"), "знаю раз два три что то");
}

TEST(ParticleHyphenation, GoesOnAfterTheJoinedWord)
{
    // Both words of a joined pair are used up, so the third то has no partner left, and four in a
    // row make two pairs.
    EXPECT_EQ(hyphenate("кто то то"), "кто-то то");
    EXPECT_EQ(hyphenate("то то то то"), "то-то то-то");
    EXPECT_EQ(hyphenate("кто то где нибудь"), "кто-то где-нибудь");
}
