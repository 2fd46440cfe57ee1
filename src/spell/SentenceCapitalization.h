#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Text rules for the capital letter after a sentence end. Pure functions, any thread.
namespace tolvin {

// The text with its first letter made a sentence start (upper case, one space before it when
// no white space precedes it) or, with startsSentence false, a continuation (lower case). A
// sentence start after an opening mark keeps the letter as typed; a letter on a later line is
// left alone. None when nothing changes.
std::optional<std::string> capitalizeSentenceStart(std::string_view text, bool startsSentence);
// The byte offset just after the last "!", ".", "?" or "…".
std::optional<std::size_t> findLastSentenceEnd(std::string_view text);
// `after` as it should read when it follows `boundary` (which may end a sentence). A letter or
// digit directly after a final full stop means no sentence end: `after` comes back unchanged.
std::string capitalizeAfterSentenceEnd(std::string_view after, std::string_view boundary);
// What becomes of the typed tail (the end of oldAfter) once oldAfter was rewritten as newAfter.
std::string tailAfterCapitalization(std::string_view oldAfter, std::string_view newAfter,
                                    std::string_view oldTail);

} // namespace tolvin
