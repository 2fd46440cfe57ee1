/*
 * Finds neighbouring Cyrillic words that form one hyphenated word and rewrites them as a single
 * token. hyphenateParticles walks the tokens, filters candidates by their second word, asks
 * joinsWithHyphen about the pair and then lets keepsKakToApart and keepsChtoToApart veto it from
 * the surrounding words. Accepted pairs are collected as token replacements and applied to the
 * text in one go at the end. All the word sets hold lower-case forms, so the words are lower-cased
 * before any lookup.
 */
#include "speech/text/ParticleHyphenation.h"

#include "core/Utf8.h"
#include "speech/text/FoldedWord.h"
#include "speech/text/WordSet.h"

#include <optional>

namespace tolvin::speech {

namespace {

const WordSet& interrogativeWords()
{
    static const WordSet set{"кто",  "что",    "где",    "когда", "как",
                             "куда", "откуда", "почему", "зачем", "сколько"};
    return set;
}

const WordSet& whichWordForms()
{
    static const WordSet set{"какой", "какого", "какому", "каким", "какую", "какая",
                             "какое", "какие",  "каких",  "каком", "какими"};
    return set;
}

const WordSet& indefiniteParticles()
{
    static const WordSet set{"то", "нибудь", "либо"};
    return set;
}

const WordSet& koeWords()
{
    static const WordSet set{"что", "кто", "где", "как", "когда"};
    return set;
}

const WordSet& takiWords()
{
    // Both "всё" and "все" are listed because lowerWord keeps ё instead of folding it to е.
    static const WordSet set{"всё", "все", "опять", "прямо"};
    return set;
}

const WordSet& izWords()
{
    static const WordSet set{"за", "под"};
    return set;
}

const WordSet& kakToStopWords()
{
    // Looked up for the word right after "как то". One of these there means that "то" belongs to
    // what follows, so the pair stays apart.
    static const WordSet set{"что", "чтобы", "если",  "же",     "ли",   "бы",    "то",
                             "так", "вот",   "будто", "словно", "надо", "нужно", "можно"};
    return set;
}

const WordSet& sayingVerbs()
{
    static const WordSet set{
        "знаю",       "знал",          "знала",       "знали",       "знает",        "знаешь",
        "думаю",      "думал",         "думала",      "думает",      "думаешь",      "сказал",
        "сказала",    "сказали",       "говорит",     "говорил",     "говорила",     "понимаю",
        "понял",      "поняла",        "понимает",    "вижу",        "видел",        "видела",
        "видит",      "слышу",         "слышал",      "слышала",     "слышит",       "уверен",
        "уверена",    "уверены",       "помню",       "помнит",      "помнил",       "помнила",
        "забыл",      "забыла",        "забыли",      "объяснил",    "объяснила",    "объясняет",
        "спросил",    "спросила",      "спросили",    "ответил",     "ответила",     "написал",
        "написала",   "написали",      "сообщил",     "сообщила",    "читал",        "читала",
        "читает",     "показал",       "показала",    "чувствую",    "чувствовал",   "чувствует",
        "надеюсь",    "надеялся",      "надеялась",   "боюсь",       "боялся",       "боялась",
        "сомневаюсь", "сомневался",    "предполагаю", "предположил", "предположила", "заметил",
        "заметила",   "осознал",       "осознала",    "подтвердил",  "подтвердила",  "доказал",
        "доказала",   "выяснил",       "выяснила",    "выясняется",  "кажется",      "казалось",
        "означает",   "подразумевает", "верю",        "верил",       "верила",       "считаю",
        "считал",     "считала",       "полагаю",     "полагал",     "помнится",     "видимо",
        "очевидно"};
    return set;
}

// Every word that joinsWithHyphen accepts second.
const WordSet& secondWords()
{
    // hyphenateParticles consults this set before joinsWithHyphen. A second word added to one of
    // the pair sets above must be added here as well, or its pairs are never tried.
    static const WordSet set{"за",  "под",   "таки", "что",    "кто", "где",
                             "как", "когда", "то",   "нибудь", "либо"};
    return set;
}

// The first token after `index` that is not Space, if any.
std::optional<std::size_t> nextNonSpace(const std::vector<WordToken>& tokens, std::size_t index)
{
    for (std::size_t k = index + 1; k < tokens.size(); ++k) {
        if (tokens[k].kind != WordTokenKind::Space)
            return k;
    }
    return std::nullopt;
}

} // namespace

bool joinsWithHyphen(std::string_view w1, std::string_view w2)
{
    if (w1 == "из" && izWords().contains(w2))
        return true;
    if (takiWords().contains(w1) && w2 == "таки")
        return true;
    if (w1 == "кое" && koeWords().contains(w2))
        return true;
    if (w1 == "то" && w2 == "то")
        return true;
    return indefiniteParticles().contains(w2) &&
           (interrogativeWords().contains(w1) || whichWordForms().contains(w1));
}

bool keepsKakToApart(const std::vector<WordToken>& tokens, std::size_t kakIndex,
                     std::size_t nextIndex, std::string_view w2)
{
    // Only "то" is ambiguous after "как". Pairs such as "как нибудь" are never held apart here.
    if (w2 != "то")
        return false;
    // The right-hand side is checked first. In "как то, так и это" the token after "то" is a
    // comma, which settles it without looking at the words before.
    if (const auto after = nextNonSpace(tokens, nextIndex)) {
        const WordToken& t = tokens[*after];
        if (t.kind == WordTokenKind::Punctuation && t.text == ",")
            return true;
        if (t.kind == WordTokenKind::Cyrillic && kakToStopWords().contains(lowerWord(t.text)))
            return true;
    }
    // Only the nearest token that is not a space counts on the left. "не как то" stays two words,
    // while punctuation there, or the start of the text, lets the pair join.
    for (std::size_t k = kakIndex; k-- > 0;) {
        if (tokens[k].kind == WordTokenKind::Space)
            continue;
        if (tokens[k].kind != WordTokenKind::Cyrillic)
            return false;
        const std::string before = lowerWord(tokens[k].text);
        return before == "не" || before == "а" || before == "но";
    }
    return false;
}

bool keepsChtoToApart(const std::vector<WordToken>& tokens, std::size_t chtoIndex,
                      std::string_view w2)
{
    if (w2 != "то")
        return false;
    // Looks back over at most four words for a verb of saying or knowing. In "я знаю что то" the
    // first word met is "знаю", so "что то" stays apart. Once four words have passed without such
    // a verb, the pair is joined.
    int words = 0;
    for (std::size_t k = chtoIndex; k-- > 0 && words < 4;) {
        const WordToken& t = tokens[k];
        if (t.kind == WordTokenKind::Space)
            continue;
        if (t.kind == WordTokenKind::Punctuation) {
            // A comma or semicolon neither stops the search nor uses up a word, so "я знаю, что
            // то" gives the same answer. Any other punctuation ends it, because a verb beyond that
            // mark does not govern this "что".
            if (t.text == "," || t.text == ";")
                continue;
            return false;
        }
        if (t.kind != WordTokenKind::Cyrillic)
            return false;
        if (sayingVerbs().contains(lowerWord(t.text)))
            return true;
        ++words;
    }
    return false;
}

StageResult hyphenateParticles(std::string_view text, const std::vector<WordToken>& tokens)
{
    if (tokens.size() < 2)
        return {};
    std::vector<TokenReplacement> replacements;
    std::size_t b = 0;
    while (b < tokens.size()) {
        if (tokens[b].kind != WordTokenKind::Cyrillic) {
            ++b;
            continue;
        }
        const auto k = nextNonSpace(tokens, b);
        // Only spaces may stand between the two words. With a comma between them the next token is
        // punctuation and no pair is formed.
        if (!k || tokens[*k].kind != WordTokenKind::Cyrillic) {
            ++b;
            continue;
        }
        // Only a few words can stand second in a pair; most words are passed over here.
        const std::string w2 = lowerWord(tokens[*k].text);
        if (!secondWords().contains(w2)) {
            ++b;
            continue;
        }
        const std::string w1 = lowerWord(tokens[b].text);
        if (!joinsWithHyphen(w1, w2) || (w1 == "как" && keepsKakToApart(tokens, b, *k, w2)) ||
            (w1 == "что" && keepsChtoToApart(tokens, b, w2))) {
            ++b;
            continue;
        }
        // The first token takes the whole joined word. The tokens after it, up to and including
        // the second word, are replaced by nothing, which also removes the space: "кто", " ", "то"
        // become "кто-то", "", "".
        replacements.push_back({b, w1 + "-" + w2});
        for (std::size_t t = b + 1; t <= *k; ++t)
            replacements.push_back({t, std::string()});
        // Go on after the second word: it now belongs to this join and must not start another.
        b = *k + 1;
    }
    if (replacements.empty())
        return {};
    return {applyTokenReplacements(text, tokens, replacements), true};
}

} // namespace tolvin::speech
