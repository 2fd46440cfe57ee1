#pragma once

#include "speech/text/WordTokens.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Spoken punctuation and layout commands ("запятая", "вопросительный знак", "новая строка",
// "в кавычках") replaced by their marks, line breaks and guillemets.
namespace tolvin::speech {

enum class VoiceCommandKind : std::uint8_t { Symbol = 0, LineBreak = 1, Paragraph = 2 };

struct VoiceCommand
{
    std::string id;                   // "comma", "cmd_period"; empty for the user's own commands
    std::vector<std::string> phrases; // spoken forms, any case
    std::string output;               // text written for the command; may be empty
    VoiceCommandKind kind = VoiceCommandKind::Symbol;
    bool enabled = true;
    bool quoteNext = false; // writes nothing and wraps the next word in guillemets
};

struct PhraseIndexEntry
{
    std::size_t commandIndex = 0;
    std::vector<std::string> words; // folded words of one phrase
};

struct FoldedKeyHash
{
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct VoiceCommandSet
{
    std::vector<VoiceCommand> commands;
    // Folded first word -> the phrases that begin with it, longest first.
    std::unordered_map<std::string, std::vector<PhraseIndexEntry>, FoldedKeyHash, std::equal_to<>>
        phraseIndex;
    // A quote-next command was spoken and its word has not come yet; survives between texts.
    bool pendingQuote = false;
};

struct CommandMatch
{
    const VoiceCommand* command = nullptr;
    std::size_t tokenCount = 0; // tokens covered, Space tokens between the words included
    bool found = false;
};

struct LineBreakMarker
{
    VoiceCommandKind kind = VoiceCommandKind::LineBreak;
    std::size_t position = 0; // byte offset in the command stage's output
};

struct VoiceCommandResult
{
    std::string text;
    std::vector<LineBreakMarker> markers;
    bool changed = false;
    // A command wrote a full stop, question or exclamation mark.
    bool spokenSentenceMark = false;
    // The text ends (but for whitespace) in a mark a command wrote: ".", ",", "?", "!", ":",
    // ";" or "…".
    bool endsWithSpokenMark = false;
};

void buildVoiceCommandIndex(VoiceCommandSet& set);
CommandMatch findVoiceCommand(const VoiceCommandSet& set, const std::vector<WordToken>& tokens,
                              std::size_t index);
// Reads and writes set.pendingQuote. Without any command in the text (and no quote pending)
// the result is unchanged and empty.
VoiceCommandResult applyVoiceCommands(VoiceCommandSet& set, std::string_view text);
// Inserts "\n" for a line break and "\n\n" for a paragraph at each marker's position.
std::string formatLineBreaks(std::string text, std::vector<LineBreakMarker> markers);
std::vector<VoiceCommand> defaultVoiceCommands();

} // namespace tolvin::speech
