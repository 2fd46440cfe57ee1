#pragma once

#include "dictionary/SymbolReplacement.h"

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolvin {

using TriggerMap = std::unordered_map<std::string, std::string>;

enum class SymbolBackupImportStatus : int {
    Imported = 0,
    InvalidBackup = 1,
    UnsupportedVersion = 2,
};

struct SymbolBackupImportResult
{
    SymbolBackupImportStatus status = SymbolBackupImportStatus::InvalidBackup;
    std::size_t added = 0;
    // Entries of the file not appended (Imported only).
    std::size_t skipped = 0;
    // Entries in the table afterwards.
    std::size_t total = 0;
    // The file's format version for UnsupportedVersion (-1 when not a whole number), else 0.
    int version = 0;
};

// Title and message the user sees when a backup cannot be imported; no message for Imported.
extern const char* const kSymbolBackupErrorTitle;
std::optional<std::string> symbolBackupImportErrorText(const SymbolBackupImportResult& result);

// The user's table of symbol replacements (trigger -> replacement), kept in the settings store
// as JSON text under "symbolReplacements", with the previous readable value under
// "symbolReplacements.lastKnownGood" and the first damaged one under
// "symbolReplacements.corrupt". A small object made for each use on the GUI thread.
class SymbolReplacementStore
{
public:
    SymbolReplacementStore() = default;
    SymbolReplacementStore(const SymbolReplacementStore&) = delete;
    SymbolReplacementStore& operator=(const SymbolReplacementStore&) = delete;

    // Reads the table; a damaged value falls back to the last readable one (or an empty
    // table), and nothing stored at all seeds the built-in table.
    void load();
    // Stores the table, keeping the previous readable value as the backup.
    void save();

    std::vector<SymbolReplacement> entries() const;
    // Takes the rows as they are, normalising ids (a missing or unusable id gets a new one).
    void setEntries(std::vector<SymbolReplacement> entries);
    // Replaces the table with the built-in one.
    void defaultReplacements();
    std::size_t size() const;
    // Fills `map` with every trigger of the enabled entries (a later entry wins a shared
    // trigger) and returns it.
    TriggerMap& buildTriggerMap(TriggerMap& map) const;

    // Reads a stored table; all or nothing.
    bool parseJson(std::string_view json);
    std::string toJson() const;

    // The backup file's text of the table.
    std::string exportBackup() const;
    // Merges a backup file's entries; conflicting ones (same id, same trigger, or the same
    // trimmed triggers and replacement) are skipped whole.
    SymbolBackupImportResult importBackup(std::string_view text);

    static const std::vector<SymbolReplacement>& builtInReplacements();

private:
    void rebuildTriggerMapLocked();

    mutable std::mutex m_mutex;
    std::vector<SymbolReplacement> m_entries;
    TriggerMap m_triggerMap;
};

// Splits at every run of ASCII white space; no empty parts.
std::vector<std::string> splitOnWhitespace(std::string_view text);

// Loads the stored table and returns its trigger map.
TriggerMap loadSymbolReplacementMap();

} // namespace tolvin
