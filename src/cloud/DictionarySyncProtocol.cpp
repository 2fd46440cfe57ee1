// The data side of the dictionary synchronisation: requests, replies, digests, the base state
// and the three-way merge. Pure functions, apart from the base state's settings accessors.
#include "cloud/DictionarySyncService.h"

#include "app/Utf8.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSettings>
#include <QString>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace tolvin {

namespace {

const QString kBaseEntriesKey = QStringLiteral("dictionarySync/baseEntries");
const QString kRevisionKey = QStringLiteral("dictionarySync/revision");

std::optional<QJsonObject> parseObject(std::string_view body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray(body.data(), static_cast<qsizetype>(body.size())), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// The {"value", "case_sensitive"} objects of an array; other elements are skipped.
std::vector<UserDictionaryEntry> readEntries(const QJsonArray& array)
{
    std::vector<UserDictionaryEntry> entries;
    entries.reserve(static_cast<std::size_t>(array.size()));
    for (const QJsonValue& element : array) {
        const QJsonObject object = element.toObject();
        const QJsonValue value = object.value(QStringLiteral("value"));
        if (!element.isObject() || !value.isString())
            continue;
        const QJsonValue flag = object.value(QStringLiteral("case_sensitive"));
        entries.push_back({value.toString().toStdString(), flag.isBool() && flag.toBool()});
    }
    return entries;
}

QJsonArray entriesJson(const std::vector<UserDictionaryEntry>& entries)
{
    QJsonArray array;
    for (const UserDictionaryEntry& entry : entries) {
        QJsonObject object;
        object.insert(QStringLiteral("value"), QString::fromStdString(entry.value));
        object.insert(QStringLiteral("case_sensitive"), entry.caseSensitive);
        array.append(object);
    }
    return array;
}

std::string sha256Hex(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

QByteArray toBytes(const std::string& text)
{
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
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

std::string DictionarySyncService::buildUploadBody(const UserDictionaryDocument& document,
                                                   std::string_view deviceId,
                                                   std::optional<std::int64_t> baseRevision,
                                                   std::int64_t timestampMs)
{
    QJsonArray words;
    for (const UserDictionaryEntry& entry : document.entries)
        words.append(QString::fromStdString(toLowerUtf8(entry.value)));
    QJsonObject body;
    body.insert(QStringLiteral("entries"), entriesJson(document.entries));
    body.insert(QStringLiteral("words"), words);
    body.insert(QStringLiteral("hash"),
                QString::fromStdString(computeWordsHash(entryValues(document.entries))));
    body.insert(QStringLiteral("document_hash"),
                QString::fromStdString(computeEntriesHash(document.entries)));
    body.insert(QStringLiteral("device_id"),
                QString::fromUtf8(deviceId.data(), static_cast<qsizetype>(deviceId.size())));
    body.insert(QStringLiteral("timestamp"), static_cast<qint64>(timestampMs));
    body.insert(QStringLiteral("schema_version"), 2);
    if (baseRevision)
        body.insert(QStringLiteral("base_revision"), static_cast<qint64>(*baseRevision));
    return QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
}

std::optional<UserDictionaryDocument> DictionarySyncService::parseDocument(std::string_view body)
{
    const std::optional<QJsonObject> object = parseObject(body);
    if (!object)
        return std::nullopt;
    UserDictionaryDocument document;
    const QJsonValue entries = object->value(QStringLiteral("entries"));
    const QJsonArray entryArray = entries.toArray();
    const QJsonValue schema = object->value(QStringLiteral("schemaVersion"));
    const bool version2 = entries.isArray() &&
                          (!entryArray.isEmpty() || (schema.isDouble() && schema.toInteger(0) == 2));
    if (version2) {
        document.entries = readEntries(entryArray);
        const QJsonObject hidden = object->value(QStringLiteral("hiddenForms")).toObject();
        for (auto it = hidden.begin(); it != hidden.end(); ++it) {
            const std::string key = toLowerUtf8(it.key().toStdString());
            if (document.hiddenForms.contains(key))
                continue;
            std::vector<std::string> forms;
            for (const QJsonValue& form : it.value().toArray())
                if (form.isString())
                    forms.push_back(form.toString().toStdString());
            document.hiddenForms.emplace(key, std::move(forms));
        }
        document.expansionVersion =
            object->value(QStringLiteral("expansionVersion")).toString().toStdString();
        document.expansionStatus =
            object->value(QStringLiteral("expansionStatus")).toString().toStdString();
        return document;
    }
    const QJsonValue words = object->value(QStringLiteral("words"));
    if (!words.isArray())
        return std::nullopt; // no word list at all: not a dictionary document
    for (const QJsonValue& word : words.toArray())
        if (word.isString())
            document.entries.push_back({word.toString().toStdString(), false});
    return document;
}

DictionarySyncReply DictionarySyncService::parseSyncResponse(std::string_view body)
{
    DictionarySyncReply reply;
    reply.document = parseDocument(body);
    if (const std::optional<QJsonObject> object = parseObject(body)) {
        const QJsonValue revision = object->value(QStringLiteral("revision"));
        if (revision.isDouble())
            reply.revision = revision.toInteger(0);
        reply.conflict = object->value(QStringLiteral("conflict")) == QJsonValue(true);
    }
    return reply;
}

std::vector<std::string> DictionarySyncService::entryValues(
    const std::vector<UserDictionaryEntry>& entries)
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
    std::sort(lowered.begin(), lowered.end()); // byte-wise
    std::string joined;
    for (std::size_t i = 0; i < lowered.size(); ++i) {
        if (i > 0)
            joined += '\n';
        joined += lowered[i];
    }
    return sha256Hex(toBytes(joined));
}

std::string DictionarySyncService::computeEntriesHash(const std::vector<UserDictionaryEntry>& entries)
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
    return sha256Hex(toBytes(joined));
}

std::vector<UserDictionaryEntry> DictionarySyncService::mergeEntries(
    const std::vector<UserDictionaryEntry>& base, const std::vector<UserDictionaryEntry>& local,
    const std::vector<UserDictionaryEntry>& server)
{
    using Map = std::unordered_map<std::string, UserDictionaryEntry>;
    const auto byKey = [](const std::vector<UserDictionaryEntry>& entries) {
        Map map;
        for (const UserDictionaryEntry& entry : entries)
            map[toLowerUtf8(entry.value)] = entry;
        return map;
    };
    const Map baseMap = byKey(base);
    const Map localMap = byKey(local);
    Map result = byKey(server);

    for (const auto& [key, entry] : baseMap)
        if (!localMap.contains(key))
            result.erase(key); // deleted here: the deletion wins
    for (const UserDictionaryEntry& entry : local) {
        const std::string key = toLowerUtf8(entry.value);
        const auto inBase = baseMap.find(key);
        const bool untouched = inBase != baseMap.end() && inBase->second == entry;
        if (untouched && result.contains(key))
            continue; // unchanged here: the service's entry stands
        result[key] = entry;
    }

    std::vector<UserDictionaryEntry> merged;
    std::unordered_set<std::string> output;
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
    const QJsonDocument document = QJsonDocument::fromJson(stored);
    return document.isArray() ? readEntries(document.array()) : std::vector<UserDictionaryEntry>{};
}

std::optional<std::int64_t> DictionarySyncService::loadRevision()
{
    QSettings settings;
    if (!settings.contains(kRevisionKey))
        return std::nullopt;
    return settings.value(kRevisionKey).toLongLong();
}

void DictionarySyncService::saveSyncState(const UserDictionaryDocument& document,
                                          std::optional<std::int64_t> revision)
{
    QSettings settings;
    settings.setValue(kBaseEntriesKey,
                      QJsonDocument(entriesJson(document.entries)).toJson(QJsonDocument::Compact));
    if (revision)
        settings.setValue(kRevisionKey, static_cast<qlonglong>(*revision));
    settings.sync();
}

} // namespace tolvin
