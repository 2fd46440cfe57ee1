#pragma once

#include <string>
#include <unordered_map>
#include <vector>

namespace tolvin {

// One word of the user dictionary.
struct UserDictionaryEntry
{
    // The word as the user spells it, trimmed.
    std::string value;
    // The word is known only in exactly this spelling.
    bool caseSensitive = false;

    bool operator==(const UserDictionaryEntry&) const = default;
};

// The user dictionary as stored in "user.txt" and the document beside it.
struct UserDictionaryDocument
{
    // The user's words, in the order of "user.txt".
    std::vector<UserDictionaryEntry> entries;
    // normalised user word -> further forms that count as known words but are not listed.
    std::unordered_map<std::string, std::vector<std::string>> hiddenForms;
    // Markers kept for dictionary synchronisation; carried unchanged.
    std::string expansionVersion;
    std::string expansionStatus;
};

} // namespace tolvin
