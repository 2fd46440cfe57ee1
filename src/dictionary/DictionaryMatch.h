#pragma once

namespace tolvin {

// Where a word was found.
enum class DictionaryMatch : int {
    NotLoaded = 0, // dictionaries not loaded yet, or the word is too short to classify
    English = 1,
    Russian = 2,
    Both = 3,     // found in the English and in the Russian sources
    NotFound = 4, // found nowhere, or a case-sensitive user word spelled differently
};

} // namespace tolvin
