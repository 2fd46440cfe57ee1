// The data side of the dictionary synchronisation: requests, replies, digests, the base state
// and the three-way merge. Pure functions, apart from the base state's settings accessors.
#include "cloud/DictionarySyncService.h"

#include "core/Utf8.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QSettings>
#include <QString>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace tolvin {

namespace {

// Objects keep their members in document order, so "the member met first" means what it says.
using Json = nlohmann::ordered_json;

// The entries last agreed with the service and their revision. saveSyncState writes them, and
// upload and initialSync read them back as the common ancestor for mergeEntries.
const QString kBaseEntriesKey = QStringLiteral("dictionarySync/baseEntries");
const QString kRevisionKey = QStringLiteral("dictionarySync/revision");

std::optional<Json> parseObject(std::string_view body)
{
    // The last argument turns exceptions off: malformed text yields a discarded value, which the
    // next test rejects together with valid JSON that is not an object.
    Json json = Json::parse(body.begin(), body.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    return json;
}

std::string dump(const Json& json)
{
    // Invalid UTF-8 in a word is written as the replacement character; the default handler would
    // throw and no body would be produced.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The pointer refers into the given object, so that object must outlive it and stay unmodified.
// Null means the member is missing, while a JSON null comes back as a non-null pointer.
const Json* member(const Json& object, const char* name)
{
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

std::string stringMember(const Json& object, const char* name)
{
    const Json* value = member(object, name);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

// A JSON number as a 64-bit integer: 0 for one with a fractional part or out of range.
std::int64_t wholeNumber(const Json& number)
{
    // The parser stores non-negative integers as unsigned, so this branch comes first and checks
    // the upper bound before the cast: 9223372036854775808 gives 0.
    if (number.is_number_integer() && number.is_number_unsigned())
        return number.get<std::uint64_t>() <=
                       static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? static_cast<std::int64_t>(number.get<std::uint64_t>())
                   : 0;
    if (number.is_number_integer())
        return number.get<std::int64_t>();
    const double value = number.get<double>();
    // Both limits are powers of two that a double holds exactly. The lower one fits in 64 bits and
    // is accepted, the upper one is one too large and is refused. So 12.0 gives 12 and 12.5 gives
    // 0.
    if (std::trunc(value) != value || value < -9.2233720368547758e18 ||
        value >= 9.2233720368547758e18)
        return 0;
    return static_cast<std::int64_t>(value);
}

// The {"value", "case_sensitive"} objects of an array; other elements are skipped.
std::vector<UserDictionaryEntry> readEntries(const Json& array)
{
    std::vector<UserDictionaryEntry> entries;
    for (const Json& element : array) {
        if (!element.is_object())
            continue;
        const Json* value = member(element, "value");
        if (!value || !value->is_string())
            continue;
        const Json* flag = member(element, "case_sensitive");
        // A missing or non-boolean flag reads as case-insensitive instead of dropping the word.
        entries.push_back(
            {value->get<std::string>(), flag && flag->is_boolean() && flag->get<bool>()});
    }
    return entries;
}

// Writes the shape readEntries reads, which lets the stored base state and the upload body share
// it.
Json entriesJson(const std::vector<UserDictionaryEntry>& entries)
{
    Json array = Json::array();
    for (const UserDictionaryEntry& entry : entries)
        array.push_back(Json{{"value", entry.value}, {"case_sensitive", entry.caseSensitive}});
    return array;
}

std::string sha256Hex(const std::string& bytes)
{
    // The length is passed explicitly because the text from computeEntriesHash contains NUL bytes.
    return QCryptographicHash::hash(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                    QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

} // namespace

std::string DictionarySyncService::buildSyncUrl(std::string_view baseUrl, std::string_view deviceId)
{
    std::string url(baseUrl);
    url += "/api/dictionary/sync?device_id=";
    url += deviceId;
    url += "&schema_version=2";
    return url;
}

// Carries the entries twice, with case and flags in "entries" and as plain lower-case text in
// "words", each with its own digest. Hidden forms and expansion texts are not sent.
std::string DictionarySyncService::buildUploadBody(const UserDictionaryDocument& document,
                                                   std::string_view deviceId,
                                                   std::optional<std::int64_t> baseRevision,
                                                   std::int64_t timestampMs)
{
    Json words = Json::array();
    for (const UserDictionaryEntry& entry : document.entries)
        words.push_back(toLowerUtf8(entry.value));
    Json body;
    body["entries"] = entriesJson(document.entries);
    body["words"] = std::move(words);
    body["hash"] = computeWordsHash(entryValues(document.entries));
    body["document_hash"] = computeEntriesHash(document.entries);
    body["device_id"] = std::string(deviceId);
    body["timestamp"] = timestampMs;
    body["schema_version"] = 2;
    // Without a known revision the member is left out altogether, which differs from sending 0.
    if (baseRevision)
        body["base_revision"] = *baseRevision;
    return dump(body);
}

std::optional<UserDictionaryDocument> DictionarySyncService::parseDocument(std::string_view body)
{
    const std::optional<Json> object = parseObject(body);
    if (!object)
        return std::nullopt;
    UserDictionaryDocument document;
    const Json* entries = member(*object, "entries");
    const Json* schema = member(*object, "schemaVersion");
    const bool entryArray = entries && entries->is_array();
    // A non-empty "entries" array is enough by itself. An empty one counts only with schemaVersion
    // 2, where it means an emptied dictionary; otherwise {"entries": [], "words": ["a"]} falls
    // through to the word list and yields "a".
    const bool version2 =
        entryArray &&
        (!entries->empty() || (schema && schema->is_number() && schema->get<double>() == 2.0));
    if (version2) {
        document.entries = readEntries(*entries);
        const Json* hidden = member(*object, "hiddenForms");
        if (hidden && hidden->is_object()) {
            for (auto it = hidden->begin(); it != hidden->end(); ++it) {
                // Lower-casing can make two members collide, such as "Foo" and "foo".
                const std::string key = toLowerUtf8(it.key());
                if (document.hiddenForms.contains(key))
                    continue; // the member met first keeps the key
                std::vector<std::string> forms;
                if (it->is_array()) {
                    for (const Json& form : *it)
                        if (form.is_string())
                            forms.push_back(form.get<std::string>());
                }
                // A member whose value is not an array still takes its key, with no forms.
                document.hiddenForms.emplace(key, std::move(forms));
            }
        }
        document.expansionVersion = stringMember(*object, "expansionVersion");
        document.expansionStatus = stringMember(*object, "expansionStatus");
        return document;
    }
    const Json* words = member(*object, "words");
    if (!words || !words->is_array())
        return std::nullopt; // no word list at all: not a dictionary document
    // The word list has no flags, so its words become case-insensitive entries. An empty list
    // gives an empty document, not a failure.
    for (const Json& word : *words)
        if (word.is_string())
            document.entries.push_back({word.get<std::string>(), false});
    return document;
}

DictionarySyncReply DictionarySyncService::parseSyncResponse(std::string_view body)
{
    DictionarySyncReply reply;
    // Document, revision and conflict are read independently: a conflict without a usable document
    // is still reported, and upload then gives up because it has nothing to merge.
    reply.document = parseDocument(body);
    if (const std::optional<Json> object = parseObject(body)) {
        const Json* revision = member(*object, "revision");
        if (revision && revision->is_number())
            reply.revision = wholeNumber(*revision);
        const Json* conflict = member(*object, "conflict");
        reply.conflict = conflict && conflict->is_boolean() && conflict->get<bool>();
    }
    return reply;
}

std::vector<std::string>
DictionarySyncService::entryValues(const std::vector<UserDictionaryEntry>& entries)
{
    std::vector<std::string> values;
    values.reserve(entries.size());
    for (const UserDictionaryEntry& entry : entries)
        values.push_back(entry.value);
    return values;
}

std::string DictionarySyncService::computeWordsHash(const std::vector<std::string>& values)
{
    std::vector<std::string> lowered;
    lowered.reserve(values.size());
    for (const std::string& value : values)
        lowered.push_back(toLowerUtf8(value));
    // Sorting makes the digest independent of order as well as case: "Beta", "alpha" is hashed as
    // "alpha", newline, "beta". Duplicates still count.
    std::sort(lowered.begin(), lowered.end()); // byte-wise
    std::string joined;
    for (std::size_t i = 0; i < lowered.size(); ++i) {
        if (i > 0)
            joined += '\n';
        joined += lowered[i];
    }
    return sha256Hex(joined);
}

// Unlike computeWordsHash, this digest changes with order, letter case and the flag, so
// initialSync and upload notice such edits too. A case-sensitive "Foo" contributes "foo", NUL,
// "Foo", NUL, "1".
std::string
DictionarySyncService::computeEntriesHash(const std::vector<UserDictionaryEntry>& entries)
{
    std::string joined;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0)
            joined += '\n';
        joined += toLowerUtf8(entries[i].value);
        joined += '\0';
        joined += entries[i].value;
        joined += '\0';
        joined += entries[i].caseSensitive ? '1' : '0';
    }
    return sha256Hex(joined);
}

// Entries match by lower-case value. With base a, b, local b, c and server a, b, d, the key a is
// erased, b keeps the service's entry and c is added, giving b, c, d.
std::vector<UserDictionaryEntry>
DictionarySyncService::mergeEntries(const std::vector<UserDictionaryEntry>& base,
                                    const std::vector<UserDictionaryEntry>& local,
                                    const std::vector<UserDictionaryEntry>& server)
{
    using Map = std::unordered_map<std::string, UserDictionaryEntry>;
    const auto byKey = [](const std::vector<UserDictionaryEntry>& entries) {
        Map map;
        // Of several entries with the same key, the last one stays.
        for (const UserDictionaryEntry& entry : entries)
            map[toLowerUtf8(entry.value)] = entry;
        return map;
    };
    const Map baseMap = byKey(base);
    const Map localMap = byKey(local);
    Map result = byKey(server);

    // Runs before local entries are applied and erases the key even if the service changed that
    // entry. An empty base deletes nothing, so the merge becomes a union.
    for (const auto& [key, entry] : baseMap)
        if (!localMap.contains(key))
            result.erase(key); // deleted here: the deletion wins
    for (const UserDictionaryEntry& entry : local) {
        const std::string key = toLowerUtf8(entry.value);
        const auto inBase = baseMap.find(key);
        // An entry new or edited here replaces the service's. An untouched one that the service
        // lacks is put back below.
        const bool untouched = inBase != baseMap.end() && inBase->second == entry;
        if (untouched && result.contains(key))
            continue; // unchanged here: the service's entry stands
        result[key] = entry;
    }

    std::vector<UserDictionaryEntry> merged;
    std::unordered_set<std::string> output;
    // Local order comes first, then what only the service has. The entry is taken from the result,
    // so the service's version can stand in a local position.
    const auto emit = [&](const std::vector<UserDictionaryEntry>& order) {
        for (const UserDictionaryEntry& entry : order) {
            std::string key = toLowerUtf8(entry.value);
            const auto it = result.find(key);
            if (it == result.end() || output.contains(key))
                continue;
            merged.push_back(it->second);
            output.insert(std::move(key));
        }
    };
    emit(local);
    emit(server);
    return merged;
}

std::vector<UserDictionaryEntry> DictionarySyncService::loadBaseEntries()
{
    const QByteArray stored = QSettings().value(kBaseEntriesKey).toByteArray();
    // A setting that is absent or unreadable fails to parse and gives an empty base.
    const Json json = Json::parse(stored.begin(), stored.end(), nullptr, false);
    return json.is_array() ? readEntries(json) : std::vector<UserDictionaryEntry>{};
}

std::optional<std::int64_t> DictionarySyncService::loadRevision()
{
    QSettings settings;
    // Keeps "no revision stored" apart from a stored 0, since buildUploadBody treats them
    // differently.
    if (!settings.contains(kRevisionKey))
        return std::nullopt;
    return settings.value(kRevisionKey).toLongLong();
}

// Call this only after the user's file has been brought up to date: a base newer than the file
// would make the missing words look like local deletions in the next merge.
void DictionarySyncService::saveSyncState(const UserDictionaryDocument& document,
                                          std::optional<std::int64_t> revision)
{
    QSettings settings;
    settings.setValue(kBaseEntriesKey,
                      QByteArray::fromStdString(dump(entriesJson(document.entries))));
    // A reply without a revision leaves the earlier stored one in place.
    if (revision)
        settings.setValue(kRevisionKey, static_cast<qlonglong>(*revision));
    settings.sync();
}

} // namespace tolvin
