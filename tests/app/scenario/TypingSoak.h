#pragma once

// The soak: running text of the Debian documentation typed with physical keys into the editor
// of a ProgramDesk, paragraph after paragraph in a fresh document, alternately on the right
// layout and on the wrong one, with a dictation now and then; each paragraph is checked when it
// is done.
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace tolvin::test {

class ProgramDesk;

struct SoakPlan
{
    // Key presses to make (Shift counts as a press).
    std::size_t keystrokes = 2000;
    // A dictation after about every this many key presses (0: none).
    std::size_t keystrokesPerDictation = 0;
};

struct SoakFigures
{
    std::size_t keystrokes = 0;
    std::size_t paragraphs = 0;
    std::size_t words = 0;
    std::size_t wrongLayoutWords = 0;
    // Words that end up in the layout their text belongs to (typed right and left alone, or
    // typed wrong and converted).
    std::size_t wordsAsIntended = 0;
    std::size_t wrongLayoutWordsConverted = 0;
    std::size_t rightLayoutWordsConverted = 0;
    // Paragraphs whose editor text is not the typed keys on one layout or the other, word for
    // word: a key lost, doubled or out of order. A few of them for the report.
    std::size_t damagedParagraphs = 0;
    std::vector<std::string> damageSamples;
    std::size_t dictations = 0;
    std::size_t failedDictations = 0;
    // Waits for the program that ran out of time.
    std::size_t stalls = 0;
    // The replacement lifecycle at the end: every flag down, no held combination key.
    bool stateClearAtEnd = false;
    std::size_t residentBytesAtStart = 0;
    std::size_t residentBytesAtEnd = 0;
    // The resident memory after every tenth of the keys, to tell growth from a plateau (the
    // first dictation loads the speech model).
    std::vector<std::size_t> residentBytesEveryTenth;
    std::chrono::milliseconds duration{0};
    // False when the running text could not be read.
    bool corpusFound = false;
};

// Types the plan into the desk's running program.
SoakFigures runTypingSoak(ProgramDesk& desk, const SoakPlan& plan);

std::string describe(const SoakFigures& figures);

} // namespace tolvin::test
