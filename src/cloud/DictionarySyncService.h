#pragma once

#include "dictionary/UserDictionaryDocument.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvin {

// What one reply of "/api/dictionary/sync" carries.
struct DictionarySyncReply
{
    std::optional<UserDictionaryDocument> document;
    std::optional<std::int64_t> revision;
    bool conflict = false;
};

// Keeps the user dictionary in step with the copy the maker's service holds for this device.
// The static members are the wire format, the digests, the stored base state and the
// three-way merge.
class DictionarySyncService
{
public:
    // base + "/api/dictionary/sync?device_id=" + id + "&schema_version=2".
    static std::string buildSyncUrl(std::string_view baseUrl, std::string_view deviceId);
    // The compact JSON body of an upload of `document` (its entries only).
    static std::string buildUploadBody(const UserDictionaryDocument& document,
                                       std::string_view deviceId,
                                       std::optional<std::int64_t> baseRevision,
                                       std::int64_t timestampMs);
    // The dictionary document of a reply body; nothing unless the body is a JSON object
    // carrying its word list ("entries", or the older "words"), so a reply without one can
    // never stand for an empty dictionary.
    static std::optional<UserDictionaryDocument> parseDocument(std::string_view body);
    static DictionarySyncReply parseSyncResponse(std::string_view body);
    // SHA-256 (64 lower-case hex digits) of the lower-cased values, sorted, one per line.
    static std::string computeWordsHash(const std::vector<std::string>& values);
    // SHA-256 of "lower NUL value NUL flag" per entry, in order, one per line.
    static std::string computeEntriesHash(const std::vector<UserDictionaryEntry>& entries);
    static std::vector<std::string> entryValues(const std::vector<UserDictionaryEntry>& entries);
    // Three-way merge by lower-cased value: a local deletion or change wins, then a change
    // on the service; local entries first, in local order, then the service's own.
    static std::vector<UserDictionaryEntry> mergeEntries(
        const std::vector<UserDictionaryEntry>& base,
        const std::vector<UserDictionaryEntry>& local,
        const std::vector<UserDictionaryEntry>& server);

    // The base state: the entries and revision last agreed with the service, kept in the
    // settings store under "dictionarySync/baseEntries" and "dictionarySync/revision".
    static std::vector<UserDictionaryEntry> loadBaseEntries();
    static std::optional<std::int64_t> loadRevision();
    // Stores the document's entries and, when given, the revision; flushes the store.
    static void saveSyncState(const UserDictionaryDocument& document,
                              std::optional<std::int64_t> revision);
};

} // namespace tolvin
