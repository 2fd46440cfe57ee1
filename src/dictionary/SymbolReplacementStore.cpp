/*
 * Keeps rows of text replacements in memory, stores them in QSettings as JSON and merges rows from
 * backup files. Incoming text is parsed and checked in full before any row changes, so a refused
 * text leaves the table as it was. Rows and the trigger map derived from them change together
 * under one mutex. That mutex is not recursive, so code holding it must not call the public
 * methods that lock it again. Edits and imports stay in memory until save() is called.
 */
#include "dictionary/SymbolReplacementStore.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QUuid>

#include <cmath>
#include <limits>
#include <unordered_set>

namespace tolvin {

namespace {

const QString kTableKey = QStringLiteral("symbolReplacements");
const QString kBackupKey = QStringLiteral("symbolReplacements.lastKnownGood");
const QString kCorruptKey = QStringLiteral("symbolReplacements.corrupt");

bool isAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trimAsciiSpace(std::string_view text)
{
    while (!text.empty() && isAsciiSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isAsciiSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

// The id in its 36-character lower-case form, or nothing when it is not a usable UUID.
std::optional<std::string> normalizedUuid(const QString& text)
{
    // Braces and upper-case digits are accepted too, so different spellings of one UUID compare
    // equal once normalised.
    const QUuid uuid = QUuid::fromString(text);
    if (uuid.isNull())
        return std::nullopt;
    return uuid.toString(QUuid::WithoutBraces).toLower().toStdString();
}

// A stored value as UTF-8 text: bytes as they are, anything else through its string form.
std::string storedText(const QVariant& value)
{
    // Going through a QString would replace malformed UTF-8 and hide the damage from the JSON
    // parser.
    if (value.typeId() == QMetaType::QByteArray)
        return value.toByteArray().toStdString();
    return value.toString().toStdString();
}

QByteArray utf8(std::string_view text)
{
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// Identifies a row by content during an import. The NUL keeps the two parts apart: "a" with "bc"
// and "ab" with "c" give different keys. Outer white space of the triggers is ignored, but their
// order, their inner spacing and the replacement count exactly.
std::string importKey(const SymbolReplacement& entry)
{
    std::string key(trimAsciiSpace(entry.symbol));
    key.push_back('\0');
    key += entry.replacement;
    return key;
}

} // namespace

const char* const kSymbolBackupErrorTitle = "Не удалось обработать бэкап";

std::optional<std::string> symbolBackupImportErrorText(const SymbolBackupImportResult& result)
{
    switch (result.status) {
    case SymbolBackupImportStatus::Imported: return std::nullopt;
    case SymbolBackupImportStatus::InvalidBackup:
        return std::string("Файл не является корректным бэкапом автоподмен Tolvin.");
    case SymbolBackupImportStatus::UnsupportedVersion:
        // Shows -1 when the file's version was not a whole number within int range.
        return "Версия бэкапа (" + std::to_string(result.version) +
               ") не поддерживается этой версией Tolvin.";
    }
    return std::nullopt;
}

std::vector<std::string> splitOnWhitespace(std::string_view text)
{
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isAsciiSpace(text[i]))
            ++i;
        const std::size_t start = i;
        while (i < text.size() && !isAsciiSpace(text[i]))
            ++i;
        // Trailing white space leaves i equal to start, so it adds no empty part.
        if (i > start)
            parts.emplace_back(text.substr(start, i - start));
    }
    return parts;
}

const std::vector<SymbolReplacement>& SymbolReplacementStore::builtInReplacements()
{
    // The ids are fixed, so built-in rows exported from one table are recognised by id when
    // imported into another that has them.
    static const std::vector<SymbolReplacement> table = {
        {">> -> =>", "→", true, "e8f9a1b2-3c4d-5e6f-7890-1a2b3c4d5e6f"},
        {"<< <- <=", "←", true, "f9a1b2c3-4d5e-6f78-9012-3a4b5c6d7e8f"},
        {"--", "–", true, "6a1d2e3f-4b5c-6789-abcd-ef0123456789"},
        {"---", "—", true, "7b2e3f40-5c6d-789a-bcde-f0123456789a"},
        {".^", "•", true, "a1b2c3d4-5e6f-7890-1234-5a6b7c8d9e0f"},
        // Cyrillic р and Р.
        {"р- Р-", "₽", true, "b2c3d4e5-6f78-9012-3456-7a8b9c0d1e2f"},
        {"0^", "°", true, "c3d4e5f6-7890-1234-5678-9a0b1c2d3e4f"},
        {"2^", "²", true, "d4e5f6a7-8901-2345-6789-0b1c2d3e4f5a"},
        {"3^", "³", true, "e5f6a7b8-9012-3456-7890-1c2d3e4f5a6b"},
        // Cyrillic зз and Latin pp: the same keys on the two layouts.
        {"зз pp", "Здравствуйте, |!", true, "f6a7b8c9-0123-4567-8901-2d3e4f5a6b7c"},
    };
    return table;
}

void SymbolReplacementStore::load()
{
    QSettings settings;
    if (settings.contains(kTableKey)) {
        const QVariant stored = settings.value(kTableKey);
        if (parseJson(storedText(stored)))
            return;
        // The first damaged value is kept; a later one does not overwrite it.
        if (!settings.contains(kCorruptKey))
            settings.setValue(kCorruptKey, stored);
        if (settings.contains(kBackupKey)) {
            const QVariant backup = settings.value(kBackupKey);
            if (parseJson(storedText(backup))) {
                // Writing the backup over the damaged value lets the next load succeed directly.
                settings.setValue(kTableKey, backup);
                return;
            }
        }
        // With both values unreadable the table is empty rather than built-in, and the damaged
        // value stays stored until the next save().
        std::lock_guard lock(m_mutex);
        m_entries.clear();
        m_triggerMap.clear();
        return;
    }
    if (settings.contains(kBackupKey)) {
        const QVariant backup = settings.value(kBackupKey);
        if (parseJson(storedText(backup))) {
            settings.setValue(kTableKey, backup);
            return;
        }
    }
    // Also reached when the main value is absent and the backup is unreadable. Storing the seeded
    // table at once makes the next load take the normal path.
    defaultReplacements();
    settings.setValue(kTableKey, QString::fromStdString(toJson()));
}

void SymbolReplacementStore::save()
{
    const std::string text = toJson();
    QSettings settings;
    if (settings.contains(kTableKey)) {
        const QVariant current = settings.value(kTableKey);
        const std::string currentText = storedText(current);
        // A separate store tests the old value, since parsing it here would replace the rows about
        // to be saved.
        SymbolReplacementStore probe;
        // A damaged value must not displace a readable backup. Identical text is skipped as well:
        // saving twice without a change would otherwise make the backup a copy of the current
        // table and lose the older one.
        if (probe.parseJson(currentText) && currentText != text)
            settings.setValue(kBackupKey, current);
    }
    settings.setValue(kTableKey, QString::fromStdString(text));
}

std::vector<SymbolReplacement> SymbolReplacementStore::entries() const
{
    std::lock_guard lock(m_mutex);
    return m_entries;
}

void SymbolReplacementStore::setEntries(std::vector<SymbolReplacement> entries)
{
    for (SymbolReplacement& entry : entries) {
        // Ids are settled before the lock is taken, as this touches just the caller's rows.
        auto id =
            entry.id.empty() ? std::nullopt : normalizedUuid(QString::fromStdString(entry.id));
        entry.id = id ? std::move(*id) : newUuid();
    }
    std::lock_guard lock(m_mutex);
    m_entries = std::move(entries);
    rebuildTriggerMapLocked();
}

void SymbolReplacementStore::defaultReplacements()
{
    std::lock_guard lock(m_mutex);
    m_entries = builtInReplacements();
    rebuildTriggerMapLocked();
}

std::size_t SymbolReplacementStore::size() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

// The caller must hold m_mutex and call this after every change to m_entries. Assigning through
// operator[] lets a later enabled row replace an earlier one for a shared trigger. A row whose
// symbol is blank adds nothing.
void SymbolReplacementStore::rebuildTriggerMapLocked()
{
    m_triggerMap.clear();
    for (const SymbolReplacement& entry : m_entries) {
        if (!entry.enabled)
            continue;
        for (std::string& trigger : splitOnWhitespace(entry.symbol))
            m_triggerMap[std::move(trigger)] = entry.replacement;
    }
}

TriggerMap& SymbolReplacementStore::buildTriggerMap(TriggerMap& map) const
{
    std::lock_guard lock(m_mutex);
    map.clear();
    // Two triggers a row is an estimate, not a limit: ">> -> =>" alone makes three keys, and the
    // map grows when needed.
    map.reserve(m_entries.size() * 2);
    for (const SymbolReplacement& entry : m_entries) {
        if (!entry.enabled)
            continue;
        for (std::string& trigger : splitOnWhitespace(entry.symbol))
            map[std::move(trigger)] = entry.replacement;
    }
    return map;
}

bool SymbolReplacementStore::parseJson(std::string_view json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(utf8(json), &error);
    if (error.error != QJsonParseError::NoError || document.isNull() || !document.isArray())
        return false;

    // Rows gather here first, so one bad element refuses the whole text with the current table
    // untouched.
    std::vector<SymbolReplacement> parsed;
    // Older-form entries by their replacement text, so that triggers sharing one merge.
    std::unordered_map<std::string, std::size_t> olderFormByReplacement;
    for (const QJsonValue& element : document.array()) {
        if (!element.isObject())
            return false;
        const QJsonObject object = element.toObject();
        SymbolReplacement entry;
        bool olderForm = false;
        // Either key selects this form, and then both must be strings. An object with "symbol"
        // alone is refused, not retried as "from" and "to".
        if (object.contains(QStringLiteral("symbol")) ||
            object.contains(QStringLiteral("replacement"))) {
            const QJsonValue symbol = object.value(QStringLiteral("symbol"));
            const QJsonValue replacement = object.value(QStringLiteral("replacement"));
            if (!symbol.isString() || !replacement.isString())
                return false;
            entry.symbol = symbol.toString().toStdString();
            entry.replacement = replacement.toString().toStdString();
        } else {
            const QJsonValue from = object.value(QStringLiteral("from"));
            const QJsonValue to = object.value(QStringLiteral("to"));
            if (!from.isString() || !to.isString())
                return false;
            entry.symbol = from.toString().toStdString();
            entry.replacement = to.toString().toStdString();
            olderForm = true;
        }
        if (object.contains(QStringLiteral("enabled"))) {
            const QJsonValue enabled = object.value(QStringLiteral("enabled"));
            if (!enabled.isBool())
                return false;
            entry.enabled = enabled.toBool();
        }
        if (object.contains(QStringLiteral("id"))) {
            const QJsonValue id = object.value(QStringLiteral("id"));
            if (!id.isString())
                return false;
            // Unlike setEntries(), which gives a row with an unusable id a new one, stored text
            // with such an id is refused.
            auto normalized = normalizedUuid(id.toString());
            if (!normalized)
                return false;
            entry.id = std::move(*normalized);
        } else {
            entry.id = newUuid();
        }
        if (olderForm) {
            // Remembers the index this row will get in parsed; an index stays valid when the
            // vector reallocates, a pointer would not. Rows "->" and "=>" that both give "→"
            // become one row "-> =>", which keeps the id of the first.
            const auto [it, inserted] =
                olderFormByReplacement.try_emplace(entry.replacement, parsed.size());
            if (!inserted) {
                std::string& symbol = parsed[it->second].symbol;
                if (!symbol.empty() && !entry.symbol.empty())
                    symbol.push_back(' ');
                symbol += entry.symbol;
                continue;
            }
        }
        parsed.push_back(std::move(entry));
    }

    std::lock_guard lock(m_mutex);
    m_entries = std::move(parsed);
    rebuildTriggerMapLocked();
    return true;
}

std::string SymbolReplacementStore::toJson() const
{
    QJsonArray array;
    {
        // The lock covers just the reading of the rows; turning the array into text needs none.
        std::lock_guard lock(m_mutex);
        for (const SymbolReplacement& entry : m_entries) {
            QJsonObject object;
            object.insert(QStringLiteral("id"),
                          QString::fromStdString(entry.id.empty() ? newUuid() : entry.id));
            object.insert(QStringLiteral("symbol"), QString::fromStdString(entry.symbol));
            object.insert(QStringLiteral("replacement"), QString::fromStdString(entry.replacement));
            // Written for disabled rows alone, because parseJson() takes a missing flag as
            // enabled.
            if (!entry.enabled)
                object.insert(QStringLiteral("enabled"), false);
            array.append(object);
        }
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact).toStdString();
}

std::string SymbolReplacementStore::exportBackup() const
{
    std::lock_guard lock(m_mutex);
    QJsonArray replacements;
    // Disabled rows are exported too, but the format carries no flag for them: importBackup()
    // appends its rows as enabled.
    for (const SymbolReplacement& entry : m_entries) {
        QJsonObject object;
        object.insert(QStringLiteral("id"),
                      QString::fromStdString(entry.id.empty() ? newUuid() : entry.id));
        object.insert(QStringLiteral("replacement"), QString::fromStdString(entry.replacement));
        object.insert(QStringLiteral("symbol"), QString::fromStdString(entry.symbol));
        replacements.append(object);
    }
    QJsonObject root;
    root.insert(QStringLiteral("exportedAt"),
                QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    root.insert(QStringLiteral("formatVersion"), 1);
    root.insert(QStringLiteral("replacements"), replacements);
    return QJsonDocument(root).toJson(QJsonDocument::Indented).toStdString();
}

SymbolBackupImportResult SymbolReplacementStore::importBackup(std::string_view text)
{
    SymbolBackupImportResult result;
    // The status starts as InvalidBackup, so the early returns below report that, along with the
    // unchanged row count. size() locks the mutex itself and so must run before the lock further
    // down.
    result.total = size();

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(utf8(text), &error);
    if (error.error != QJsonParseError::NoError || document.isNull() || !document.isObject())
        return result;
    const QJsonObject root = document.object();
    const QJsonValue formatVersion = root.value(QStringLiteral("formatVersion"));
    const QJsonValue exportedAt = root.value(QStringLiteral("exportedAt"));
    const QJsonValue replacements = root.value(QStringLiteral("replacements"));
    if (!formatVersion.isDouble() || !exportedAt.isString() || !replacements.isArray())
        return result;
    const QString when = exportedAt.toString();
    // The time is checked for form, with or without milliseconds, and not used further.
    if (!QDateTime::fromString(when, Qt::ISODateWithMs).isValid() &&
        !QDateTime::fromString(when, Qt::ISODate).isValid())
        return result;

    std::vector<SymbolReplacement> incoming;
    // Rows are checked before the version, so a malformed row gives InvalidBackup even when the
    // version is also unsupported.
    for (const QJsonValue& element : replacements.toArray()) {
        if (!element.isObject())
            return result;
        const QJsonObject object = element.toObject();
        const QJsonValue id = object.value(QStringLiteral("id"));
        const QJsonValue symbol = object.value(QStringLiteral("symbol"));
        const QJsonValue replacement = object.value(QStringLiteral("replacement"));
        if (!id.isString() || !symbol.isString() || !replacement.isString())
            return result;
        auto normalized = normalizedUuid(id.toString());
        if (!normalized)
            return result;
        incoming.push_back({symbol.toString().toStdString(), replacement.toString().toStdString(),
                            true, std::move(*normalized)});
    }

    const double number = formatVersion.toDouble();
    // The range is tested before the cast because converting a double outside int's range is
    // undefined. 1.0 gives version 1, while 1.5 gives -1.
    const bool whole = std::isfinite(number) && std::floor(number) == number &&
                       number >= std::numeric_limits<int>::min() &&
                       number <= std::numeric_limits<int>::max();
    const int version = whole ? static_cast<int>(number) : -1;
    if (version != 1) {
        result.status = SymbolBackupImportStatus::UnsupportedVersion;
        result.version = version;
        return result;
    }

    // Held from collecting the known rows to appending, so that no other change can slip in
    // between check and merge.
    std::lock_guard lock(m_mutex);
    std::unordered_set<std::string> ids;
    std::unordered_set<std::string> keys;
    std::unordered_set<std::string> triggers;
    for (const SymbolReplacement& entry : m_entries) {
        if (!entry.id.empty())
            ids.insert(entry.id);
        keys.insert(importKey(entry));
        // Triggers of disabled rows count as taken too.
        for (std::string& trigger : splitOnWhitespace(entry.symbol))
            triggers.insert(std::move(trigger));
    }
    std::size_t added = 0;
    for (SymbolReplacement& entry : incoming) {
        if (ids.contains(entry.id))
            continue;
        const std::string key = importKey(entry);
        const std::vector<std::string> entryTriggers = splitOnWhitespace(entry.symbol);
        // This matters for rows with blank trigger text, which have no trigger to clash and would
        // otherwise be added again under another id.
        if (keys.contains(key))
            continue;
        // One shared trigger is enough to drop the row: with ">> -> =>" in the table, an incoming
        // "-> ~>" is skipped and "~>" is not added either. Accepted rows join the sets below, so
        // later rows of the same file are tested against them.
        bool clash = false;
        for (const std::string& trigger : entryTriggers)
            clash = clash || triggers.contains(trigger);
        if (clash)
            continue;
        ids.insert(entry.id);
        keys.insert(key);
        triggers.insert(entryTriggers.begin(), entryTriggers.end());
        m_entries.push_back(std::move(entry));
        ++added;
    }
    if (added > 0)
        rebuildTriggerMapLocked();
    result.status = SymbolBackupImportStatus::Imported;
    result.added = added;
    // Moved-from rows still count in incoming: five rows with two added give three skipped.
    result.skipped = incoming.size() - added;
    // Read directly, since size() would lock m_mutex a second time.
    result.total = m_entries.size();
    result.version = 0;
    return result;
}

TriggerMap loadSymbolReplacementMap()
{
    // The map is a copy that outlives this temporary store. Loading can also write to the
    // settings, when it restores a backup or seeds the built-in rows.
    SymbolReplacementStore store;
    store.load();
    TriggerMap map;
    store.buildTriggerMap(map);
    return map;
}

} // namespace tolvin
