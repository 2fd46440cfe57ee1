/*
 * Drives the running program through simulated typing and measures whether text, state and memory
 * survive it. The constructor prepares Russian and English paragraphs and drops those that a
 * symbol replacement could alter; the run then cycles through language and layout, typing one
 * paragraph at a time and comparing the editor with the keys sent. Words are settled one by one,
 * so that a conversion is finished before the next layout is set. One figures object is handed
 * through the steps and gathers their counts, which are finally turned into a text report.
 */
#include "app/scenario/TypingSoak.h"

#include "core/Utf8.h"
#include "app/scenario/ProgramDesk.h"
#include "dictionary/SymbolReplacementStore.h"
#include "input/ReplacementLifecycle.h"
#include "support/ResidentMemory.h"
#include "support/TypingCorpus.h"

#include <QElapsedTimer>

#include <sstream>

namespace tolvin::test {

namespace {

// The decoder moves the index past each sequence, which is why the loop has no increment.
// Comparing by position needs whole characters: a Cyrillic letter takes two bytes in UTF-8, a
// Latin one takes one.
std::u32string codePoints(std::string_view text)
{
    std::u32string out;
    for (std::size_t i = 0; i < text.size();)
        out.push_back(decodeUtf8CodePoint(text, i));
    return out;
}

// What the user meant and what was pressed for one word.
struct TypedWord
{
    const CorpusWord* word = nullptr;
    bool wrongLayout = false;
};

class Soak
{
public:
    Soak(ProgramDesk& desk, const SoakPlan& plan) : m_desk(desk), m_plan(plan)
    {
        // Wanted for each language: 2000 key presses ask for 766 words. Fewer will do, as the run
        // starts over when the paragraphs are used up.
        const std::size_t wordsWanted = plan.keystrokes / 3 + 100;
        m_languages[0] =
            readTypeableParagraphs(TOLVIN_SCENARIO_TEXT_RU, KeyboardLayout::Russian, wordsWanted);
        m_languages[1] =
            readTypeableParagraphs(TOLVIN_SCENARIO_TEXT_EN, KeyboardLayout::English, wordsWanted);
        for (const auto& [trigger, replacement] : loadSymbolReplacementMap())
            m_triggers.push_back(toLowerUtf8(trigger));
        // A symbol replacement changes the keys themselves, which the check would count as damage.
        // The triggers must therefore be loaded before this filter.
        for (auto& paragraphs : m_languages)
            std::erase_if(paragraphs, [this](const std::vector<CorpusWord>& p) {
                return hasTrigger(p);
            });
    }

    SoakFigures run()
    {
        SoakFigures figures;
        // Tested after the filter, so a language whose paragraphs were all dropped counts as not
        // found too. The modulo in the loop relies on neither list being empty.
        figures.corpusFound = !m_languages[0].empty() && !m_languages[1].empty();
        if (!figures.corpusFound)
            return figures;
        QElapsedTimer timer;
        timer.start();
        figures.residentBytesAtStart = residentBytes();
        std::size_t sinceDictation = 0;
        std::size_t next[2] = {0, 0};
        // The limit is tested only between paragraphs, so the last one is typed to its end and the
        // total may exceed the plan.
        for (std::size_t round = 0; figures.keystrokes < m_plan.keystrokes; ++round) {
            // The pattern repeats every four rounds: Russian right, English right, Russian wrong,
            // English wrong.
            const std::size_t language = round % 2;
            const bool wrongLayout = (round / 2) % 2 == 1;
            auto& paragraphs = m_languages[language];
            const std::vector<CorpusWord>& paragraph = paragraphs[next[language]++ % paragraphs.size()];
            const std::size_t before = figures.keystrokes;
            typeParagraph(paragraph, wrongLayout, figures);
            sinceDictation += figures.keystrokes - before;
            // With 2000 planned keys the marks are 200, 400 and so on. A paragraph that takes the
            // count from 190 to 410 passes two marks and gives two readings, which keeps the index
            // of a reading tied to its mark.
            while (figures.keystrokes >=
                   (figures.residentBytesEveryTenth.size() + 1) * m_plan.keystrokes / 10)
                figures.residentBytesEveryTenth.push_back(residentBytes());
            if (m_plan.keystrokesPerDictation > 0 && sinceDictation >= m_plan.keystrokesPerDictation &&
                m_desk.dictationAvailable()) {
                sinceDictation = 0;
                dictation(figures);
            }
        }
        // The flags are read only after the program has been given time to finish; work still
        // going on could hold them up.
        m_desk.settle();
        ReplacementLifecycle& lifecycle = m_desk.program().lifecycle();
        figures.stateClearAtEnd = !lifecycle.busy && !lifecycle.autoReplacementInProgress &&
                                  !lifecycle.isHotkeyInProgress() && lifecycle.heldComboKey == 0;
        figures.residentBytesAtEnd = residentBytes();
        figures.duration = std::chrono::milliseconds(timer.elapsed());
        return figures;
    }

private:
    // Both renderings are searched because the word can be on screen in either layout. The
    // triggers are already in lower case, so letter case plays no part.
    bool hasTrigger(const std::vector<CorpusWord>& paragraph) const
    {
        for (const CorpusWord& word : paragraph) {
            const std::string renderings[] = {
                toLowerUtf8(word.keys),
                toLowerUtf8(m_maps.convertTextLayout(word.keys, KeyboardLayout::English,
                                                     KeyboardLayout::Russian))};
            for (const std::string& rendering : renderings)
                for (const std::string& trigger : m_triggers)
                    if (rendering.find(trigger) != std::string::npos)
                        return true;
        }
        return false;
    }

    void typeParagraph(const std::vector<CorpusWord>& paragraph, bool wrongLayout,
                       SoakFigures& figures)
    {
        m_desk.newDocument();
        for (const CorpusWord& word : paragraph) {
            const KeyboardLayout active =
                wrongLayout ? (isRussian(word.layout) ? KeyboardLayout::English
                                                      : KeyboardLayout::Russian)
                            : word.layout;
            // Set again for each word, whatever layout the previous word left behind.
            m_desk.setLayout(active);
            // The added one is the space, which ends the word and lets the program act on it.
            figures.keystrokes += typeUsKeys(word.keys) + 1;
            winsim::pressKeys(" ");
            if (!m_desk.settle())
                ++figures.stalls;
        }
        check(paragraph, wrongLayout, m_desk.screenUtf8(), figures);
        ++figures.paragraphs;
    }

    // Every word on screen must be its keys on one layout or the other (letter case aside): a
    // conversion changes the layout of a whole word, never the keys.
    void check(const std::vector<CorpusWord>& paragraph, bool wrongLayout, const std::string& screen,
               SoakFigures& figures)
    {
        const std::vector<std::string> shown = splitSpaces(screen);
        bool damaged = shown.size() != paragraph.size();
        for (std::size_t i = 0; i < paragraph.size() && i < shown.size(); ++i) {
            const CorpusWord& word = paragraph[i];
            const std::u32string on = codePoints(toLowerUtf8(shown[i]));
            const std::u32string english = codePoints(toLowerUtf8(word.keys));
            const std::u32string russian = codePoints(toLowerUtf8(m_maps.convertTextLayout(
                word.keys, KeyboardLayout::English, KeyboardLayout::Russian)));
            // The loop below indexes all three strings together, so their lengths must agree
            // first. Keys "ghbdtn" pass as "ghbdtn" or "привет", while "ghbtn" has five characters
            // against six and fails.
            bool keysKept = on.size() == english.size() && on.size() == russian.size();
            for (std::size_t k = 0; keysKept && k < on.size(); ++k)
                keysKept = on[k] == english[k] || on[k] == russian[k];
            damaged = damaged || !keysKept;
            const bool asIntended = toLowerUtf8(shown[i]) == toLowerUtf8(word.text);
            ++figures.words;
            figures.wordsAsIntended += asIntended;
            if (wrongLayout) {
                ++figures.wrongLayoutWords;
                figures.wrongLayoutWordsConverted += asIntended;
            } else {
                // A damaged word is left out here, since its difference from the text is no sign
                // of a conversion.
                figures.rightLayoutWordsConverted += keysKept && !asIntended;
            }
        }
        if (damaged) {
            ++figures.damagedParagraphs;
            if (figures.damageSamples.size() < 5) {
                std::string typed;
                for (const CorpusWord& word : paragraph)
                    typed += word.keys + ' ';
                figures.damageSamples.push_back("keys: " + typed + "\nshown: " + screen);
            }
        }
    }

    void dictation(SoakFigures& figures)
    {
        m_desk.newDocument();
        ++figures.dictations;
        const bool done = m_desk.dictate(2.5, true); // with the speech hotkey
        const std::u16string shown = m_desk.screen();
        // The document is fresh, so the screen must hold the dictated text and nothing else.
        // Failed dictations share the limit of five samples with damaged paragraphs.
        if (!done || shown != ProgramDesk::dictatedText()) {
            ++figures.failedDictations;
            if (figures.damageSamples.size() < 5)
                figures.damageSamples.push_back("dictation: " + winsim::toUtf8(shown));
        }
    }

    // Held by reference: the desk must outlive this object.
    ProgramDesk& m_desk;
    SoakPlan m_plan;
    LayoutMaps m_maps;
    // Index 0 is Russian and 1 is English, as the round's remainder selects them.
    std::vector<std::vector<CorpusWord>> m_languages[2];
    std::vector<std::string> m_triggers;
};

} // namespace

// The desk must already be started. Symbol replacements are read at this call, so ones added later
// are not filtered out.
SoakFigures runTypingSoak(ProgramDesk& desk, const SoakPlan& plan)
{
    return Soak(desk, plan).run();
}

std::string describe(const SoakFigures& f)
{
    std::ostringstream out;
    out << "keystrokes " << f.keystrokes << ", paragraphs " << f.paragraphs << ", words "
        << f.words << " (" << f.wrongLayoutWords << " on the wrong layout, "
        << f.wrongLayoutWordsConverted << " of them converted; " << f.rightLayoutWordsConverted
        << " right-layout words converted), words as intended " << f.wordsAsIntended
        << ", damaged paragraphs " << f.damagedParagraphs << ", dictations " << f.dictations
        << " (" << f.failedDictations << " failed), stalls " << f.stalls << ", state clear "
        << (f.stateClearAtEnd ? "yes" : "no") << ", duration " << f.duration.count()
        << " ms, resident memory " << f.residentBytesAtStart / 1024 << " KiB at start, "
        << f.residentBytesAtEnd / 1024 << " KiB at end; every tenth of the keys (KiB):";
    for (const std::size_t bytes : f.residentBytesEveryTenth)
        out << ' ' << bytes / 1024;
    for (const std::string& sample : f.damageSamples)
        out << "\n" << sample;
    return out.str();
}

} // namespace tolvin::test
