#pragma once

#include <string>

namespace tolvin {

// One row of the symbol-replacement table.
struct SymbolReplacement
{
    // One or more triggers separated by white space, e.g. ">> -> =>".
    std::string symbol;
    // The text typed instead of a trigger; may hold line breaks; a "|" marks where the caret
    // ends ("\|" is a literal bar).
    std::string replacement;
    // A disabled entry stays in the table but contributes no trigger.
    bool enabled = true;
    // A UUID in its 36-character lower-case form without braces.
    std::string id;

    bool operator==(const SymbolReplacement&) const = default;
};

} // namespace tolvin
