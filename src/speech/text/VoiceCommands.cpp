/*
 * Replaces spoken command phrases in a dictated text by their marks and afterwards puts in the
 * line breaks. buildVoiceCommandIndex must run before matching and again when the commands or
 * their phrases change, since index entries hold positions in the command list. applyVoiceCommands
 * cuts the text into tokens, asks findVoiceCommand where a word or signed number begins and copies
 * what does not match. Line and paragraph commands leave byte positions, which formatLineBreaks
 * turns into newlines. A quote request lives in the set's pendingQuote, so it can reach into the
 * next text.
 */
#include "speech/text/VoiceCommands.h"

#include "core/Utf8.h"
#include "speech/text/FoldedWord.h"
#include "speech/text/SentenceFinishing.h"

#include <algorithm>

namespace tolvin::speech {

namespace {

bool isOpeningMark(char32_t cp)
{
    return cp == U'(' || cp == 0x00AB || cp == 0x201C || cp == 0x2018;
}

bool isMinusSign(std::string_view text)
{
    return text == "-" || text == "−";
}

bool isCandidate(const std::vector<WordToken>& tokens, std::size_t a)
{
    const WordToken& t = tokens[a];
    if (isWordKind(t.kind))
        return true;
    // A sign right before digits starts a candidate, so that a pending quote wraps "-5" as a whole
    // instead of leaving the sign outside.
    return isMinusSign(t.text) && a + 1 < tokens.size() &&
           tokens[a + 1].kind == WordTokenKind::Number;
}

std::string_view trimAsciiWhitespace(std::string_view s)
{
    while (!s.empty() && isAsciiWhitespace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && isAsciiWhitespace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

// How a command's mark sits between the words around it.
enum class Spacing { AsWritten, SpacedDash, JoiningHyphen };

Spacing spacingOf(const VoiceCommand& command)
{
    if (command.kind != VoiceCommandKind::Symbol)
        return Spacing::AsWritten;
    const std::string_view mark = trimAsciiWhitespace(command.output);
    if (mark == "—" || mark == "–")
        return Spacing::SpacedDash;
    if (mark == "-")
        return Spacing::JoiningHyphen;
    return Spacing::AsWritten;
}

} // namespace

void buildVoiceCommandIndex(VoiceCommandSet& set)
{
    set.phraseIndex.clear();
    for (std::size_t c = 0; c < set.commands.size(); ++c) {
        for (const std::string& phrase : set.commands[c].phrases) {
            PhraseIndexEntry entry{c, {}};
            for (const WordToken& token : tokenizeWords(phrase)) {
                if (token.kind != WordTokenKind::Space)
                    entry.words.push_back(foldWord(token.text));
            }
            if (entry.words.empty())
                continue;
            const std::string first = entry.words.front();
            set.phraseIndex[first].push_back(std::move(entry));
        }
    }
    for (auto& [word, entries] : set.phraseIndex) {
        // Longest first lets "точка с запятой" (three words) win over "точка" (one), which sits
        // under the same key. Equal lengths keep the table order, so of two commands with the same
        // phrase the earlier one is tried first.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const PhraseIndexEntry& a, const PhraseIndexEntry& b) {
                             return a.words.size() > b.words.size();
                         });
    }
}

CommandMatch findVoiceCommand(const VoiceCommandSet& set, const std::vector<WordToken>& tokens,
                              std::size_t index)
{
    if (index >= tokens.size() || set.phraseIndex.empty())
        return {};
    const auto list = set.phraseIndex.find(FoldedWord(tokens[index].text).view());
    if (list == set.phraseIndex.end())
        return {};
    for (const PhraseIndexEntry& entry : list->second) {
        const VoiceCommand& command = set.commands[entry.commandIndex];
        // Tested at match time, so switching a command on or off needs no new index, and a
        // disabled long phrase gives way to a shorter enabled one.
        if (!command.enabled)
            continue;
        std::size_t pos = index;
        bool matched = true;
        for (std::size_t w = 0; w < entry.words.size(); ++w) {
            while (pos < tokens.size() && tokens[pos].kind == WordTokenKind::Space)
                ++pos;
            // The first word was matched by the index key, so comparison starts with the second.
            // Punctuation that the phrase lacks breaks the match, since only Space tokens are
            // skipped.
            if (pos >= tokens.size() || (w > 0 && foldWord(tokens[pos].text) != entry.words[w])) {
                matched = false;
                break;
            }
            ++pos;
        }
        // The pointer refers into set.commands and holds only until that vector changes. For
        // "новая строка" the count is 3: two words and the space between them.
        if (matched)
            return {&command, pos - index, true};
    }
    return {};
}

VoiceCommandResult applyVoiceCommands(VoiceCommandSet& set, std::string_view text)
{
    VoiceCommandResult result;
    if (text.empty())
        return result;
    const std::vector<WordToken> tokens = tokenizeWords(text);

    // Without a pending quote, everything before the first command is copied as it is.
    std::size_t a = 0;
    CommandMatch firstMatch;
    if (!set.pendingQuote) {
        for (; a < tokens.size(); ++a) {
            if (!isCandidate(tokens, a))
                continue;
            firstMatch = findVoiceCommand(set, tokens, a);
            if (firstMatch.found)
                break;
        }
        if (!firstMatch.found)
            return result;
    }

    std::string& out = result.text;
    out.reserve(text.size() + 8);
    out.append(text.substr(0, a < tokens.size() ? tokens[a].start : text.size()));

    while (a < tokens.size()) {
        const WordToken& token = tokens[a];
        if (token.kind == WordTokenKind::Space) {
            out.append(token.text);
            ++a;
            continue;
        }
        const bool candidate = isCandidate(tokens, a);
        CommandMatch match;
        if (firstMatch.found) {
            match = firstMatch;
            firstMatch = CommandMatch{};
        } else if (candidate) {
            match = findVoiceCommand(set, tokens, a);
        }

        if (match.found) {
            const VoiceCommand& command = *match.command;
            result.changed = true;
            if (command.quoteNext) {
                set.pendingQuote = true;
                a += match.tokenCount;
                while (a < tokens.size() && tokens[a].kind == WordTokenKind::Space)
                    ++a;
                // The spaces after the command were skipped, so one is put back if needed to keep
                // the coming quote apart from the word before it.
                if (!out.empty() && !isAsciiWhitespace(lastCodePoint(out)))
                    out.push_back(' ');
                continue;
            }

            // The mark takes the place of the space before the command. With "раз тире два" the
            // output shrinks to "раз", then " — " is added and the next space is skipped, giving
            // "раз — два".
            while (!out.empty() && isAsciiWhitespace(static_cast<unsigned char>(out.back())))
                out.pop_back();
            const Spacing spacing = spacingOf(command);
            // A spoken dash stands between spaces whatever the table writes around it.
            const std::string spacedDash =
                spacing == Spacing::SpacedDash
                    ? " " + std::string(trimAsciiWhitespace(command.output)) + " "
                    : std::string();
            const std::string_view mark = spacing == Spacing::SpacedDash
                                              ? std::string_view(spacedDash)
                                              : std::string_view(command.output);
            if (!mark.empty()) {
                if (!out.empty()) {
                    const char32_t h = lastCodePoint(out);
                    const char32_t m = firstCodePoint(mark);
                    // A mark that is a word or an opening bracket needs a space before it, while
                    // other punctuation does not. Nothing is added where a space is already there
                    // or right after an opening mark.
                    if (!isAsciiWhitespace(h) && !isAsciiWhitespace(m) && !isOpeningMark(h) &&
                        (!isPunctuation(m) || isOpeningMark(m)))
                        out.push_back(' ');
                }
                out.append(mark);
            }
            // The position is taken after trimming. In "раз новая строка два" the output holds
            // "раз", 6 bytes, so the marker is 6; the next space is skipped, the text becomes
            // "раздва" and formatLineBreaks splits it after byte 6.
            if (command.kind != VoiceCommandKind::Symbol)
                result.markers.push_back({command.kind, out.size()});
            a += match.tokenCount;

            bool skipSpaces =
                command.kind != VoiceCommandKind::Symbol || spacing == Spacing::JoiningHyphen;
            if (!mark.empty()) {
                const char32_t m = firstCodePoint(mark);
                skipSpaces = skipSpaces || isAsciiWhitespace(m) || isOpeningMark(m);
            }
            if (skipSpaces) {
                while (a < tokens.size() && tokens[a].kind == WordTokenKind::Space)
                    ++a;
            }
            continue;
        }

        // Commands were tried first, so a command between the quote request and its word is still
        // carried out while the quote goes on waiting. Punctuation is not a candidate and is
        // copied meanwhile.
        if (set.pendingQuote && candidate) {
            out.append("«");
            std::size_t t = a;
            out.append(tokens[t].text);
            const bool minus = isMinusSign(tokens[t].text);
            if (tokens[t].kind == WordTokenKind::Number || minus) {
                // Takes a whole number into one pair of guillemets. "-3,5" has four tokens: the
                // sign leads to 3, then the comma and 5 are taken together, so t grows by 1 and
                // then by 2. "10 000" is joined across its space in the same way.
                while (true) {
                    if (tokens[t].kind == WordTokenKind::Number && t + 2 < tokens.size() &&
                        tokens[t + 2].kind == WordTokenKind::Number &&
                        (tokens[t + 1].text == "," || tokens[t + 1].text == "." ||
                         tokens[t + 1].text == "-" || tokens[t + 1].kind == WordTokenKind::Space)) {
                        out.append(tokens[t + 1].text);
                        out.append(tokens[t + 2].text);
                        t += 2;
                    } else if (isMinusSign(tokens[t].text) && t + 1 < tokens.size() &&
                               tokens[t + 1].kind == WordTokenKind::Number) {
                        out.append(tokens[t + 1].text);
                        t += 1;
                    } else {
                        break;
                    }
                }
            }
            out.append("»");
            set.pendingQuote = false;
            result.changed = true;
            a = t + 1;
            continue;
        }

        out.append(token.text);
        ++a;
    }
    if (!result.markers.empty())
        result.changed = true;
    return result;
}

std::string formatLineBreaks(std::string text, std::vector<LineBreakMarker> markers)
{
    if (markers.empty())
        return text;
    std::string out;
    out.reserve(text.size() + 2 * markers.size());
    std::size_t c = 0;
    for (const LineBreakMarker& marker : markers) {
        // A position past the end counts as the end. One that lies before the text already copied
        // is dropped, so markers must come in ascending order; two at the same place both write
        // their breaks.
        const std::size_t p = std::min(marker.position, text.size());
        if (p < c)
            continue;
        out.append(text, c, p - c);
        out.append(marker.kind == VoiceCommandKind::Paragraph ? "\n\n" : "\n");
        c = p;
    }
    out.append(text, c, std::string::npos);
    return out;
}

std::vector<VoiceCommand> defaultVoiceCommands()
{
    using K = VoiceCommandKind;
    // The list still needs buildVoiceCommandIndex once it is in a set. With a longer form such as
    // "на новый абзац" the leading "на" is replaced too, because the scan reaches it before
    // "новый".
    return {
        {"dot", {"точка", "знак точка"}, ".", K::Symbol, true, false},
        {"comma", {"запятая"}, ",", K::Symbol, true, false},
        {"question", {"вопрос", "вопросительный знак"}, "?", K::Symbol, true, false},
        {"exclamation", {"восклицательный знак", "восклицание"}, "!", K::Symbol, true, false},
        {"colon", {"двоеточие"}, ":", K::Symbol, true, false},
        {"semicolon", {"точка с запятой"}, ";", K::Symbol, true, false},
        {"em_dash", {"тире"}, " — ", K::Symbol, true, false},
        {"hyphen", {"дефис"}, "-", K::Symbol, true, false},
        {"ellipsis", {"многоточие"}, "…", K::Symbol, true, false},
        {"open_paren", {"открыть скобку", "открывающая скобка"}, "(", K::Symbol, true, false},
        {"close_paren", {"закрыть скобку", "закрывающая скобка"}, ")", K::Symbol, true, false},
        {"line_break", {"новая строка", "перенос строки"}, "", K::LineBreak, true, false},
        {"paragraph",
         {"новый абзац", "на новый абзац", "с нового абзаца", "новый параграф"},
         "",
         K::Paragraph,
         true,
         false},
        {"quote_next", {"в кавычках"}, "", K::Symbol, true, true},
    };
}

} // namespace tolvin::speech
