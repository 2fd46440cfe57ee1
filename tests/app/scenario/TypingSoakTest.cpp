// The soak in small (bench/soak runs it with 100,000 keys): running text of the Debian
// documentation typed on the right and on the wrong layout into the whole program, with a
// dictation in between. No key is lost, no state stays stuck.
#include "app/scenario/ProgramDesk.h"
#include "app/scenario/TypingSoak.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace tolvin {
namespace {

TEST(TypingSoak, TwoThousandKeysOfRealTextOnBothLayouts)
{
    test::ScopedSettingsStore store;
    test::ScopedAppDataDir data;
    test::ProgramDesk desk;
    desk.start();
    test::SoakPlan plan;
    plan.keystrokes = 2000;
    plan.keystrokesPerDictation = 1200;
    const test::SoakFigures figures = test::runTypingSoak(desk, plan);
    if (!figures.corpusFound)
        GTEST_FAIL() << "the documentation text is missing (scripts/setup.sh installs it)";
    std::fprintf(stderr, "[TypingSoak] %s\n", test::describe(figures).c_str());
    EXPECT_GE(figures.keystrokes, plan.keystrokes);
    EXPECT_EQ(figures.damagedParagraphs, 0u) << test::describe(figures);
    EXPECT_EQ(figures.failedDictations, 0u) << test::describe(figures);
    EXPECT_EQ(figures.stalls, 0u);
    EXPECT_TRUE(figures.stateClearAtEnd);
    // Most wrong-layout words are put right (the detection has its own quality tests).
    EXPECT_GT(figures.wrongLayoutWordsConverted * 2, figures.wrongLayoutWords)
        << test::describe(figures);
}

} // namespace
} // namespace tolvin
