#include "core/ExclusionService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <array>

namespace tolvin {

namespace {

struct HangingProgram
{
    std::string_view program;
    // Why the program is listed; travels with the row and is never shown.
    std::string_view reason;
};

constexpr std::array kHangOnLayoutSwitch = {
    HangingProgram{"zoom.exe",
                   "UI-поток Zoom зависает при переключении раскладки "
                   "(WM_INPUTLANGCHANGEREQUEST) во время рендеринга входящего видео. Конфликт "
                   "синхронного SendMessage с потоком видеорендера приводит к AppHangB1."},
};

constexpr std::array<std::string_view, 14> kTerminalPrograms = {
    "kitty", "alacritty",       "wezterm", "ghostty", "foot",       "urxvt", "rxvt",
    "xterm", "windowsterminal", "conhost", "cmd.exe", "powershell", "pwsh",  "mintty"};

constexpr std::array kFlagKeys = {
    "blockAutoReplacement",    "blockSpellCheck", "blockSymbolReplacement",
    "blockListContinuation",   "blockHotkeys",    "blockSpeechRecognition",
    "blockSentencePunctuation"};

// The seven feature flags of an entry, in the order of kFlagKeys.
std::array<bool*, 7> flagsOf(ExclusionService::Entry& e)
{
    return {&e.blockAutoReplacement,    &e.blockSpellCheck, &e.blockSymbolReplacement,
            &e.blockListContinuation,   &e.blockHotkeys,    &e.blockSpeechRecognition,
            &e.blockSentencePunctuation};
}

std::array<bool, 7> flagValues(const ExclusionService::Entry& e)
{
    return {e.blockAutoReplacement,    e.blockSpellCheck, e.blockSymbolReplacement,
            e.blockListContinuation,   e.blockHotkeys,    e.blockSpeechRecognition,
            e.blockSentencePunctuation};
}

void setAllFlags(ExclusionService::Entry& e, bool value)
{
    for (bool* flag : flagsOf(e))
        *flag = value;
}

char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

std::string asciiLowered(std::string_view s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), asciiLower);
    return out;
}

std::string stringField(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toString().toStdString();
}

std::vector<ExclusionService::Entry> entriesFromArray(const QJsonArray& array)
{
    std::vector<ExclusionService::Entry> entries;
    for (const QJsonValue& value : array) {
        if (!value.isObject())
            continue;
        const QJsonObject object = value.toObject();
        ExclusionService::Entry entry;
        entry.name = stringField(object, "name");
        entry.bundleIdentifier = stringField(object, "bundleIdentifier");
        entry.displayName = stringField(object, "displayName");
        const QJsonValue enabled = object.value(QLatin1String("isEnabled"));
        entry.isEnabled = enabled.isBool() ? enabled.toBool() : true;
        if (!object.contains(QLatin1String("exclusionFlags"))) {
            // Files of older versions: the entry's switch blocks every feature.
            setAllFlags(entry, entry.isEnabled);
        } else {
            const QJsonObject flags = object.value(QLatin1String("exclusionFlags")).toObject();
            const auto targets = flagsOf(entry);
            for (std::size_t i = 0; i < kFlagKeys.size(); ++i) {
                const QJsonValue flag = flags.value(QLatin1String(kFlagKeys[i]));
                *targets[i] = flag.isBool() && flag.toBool();
            }
        }
        if (entry.bundleIdentifier.empty())
            continue;
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The quoted text after the first ':' that follows `keyPos`, with the escapes \\ and \"
// read back as the characters they stand for (other escapes are kept as written).
std::string quotedValueAfter(std::string_view line, std::size_t keyPos, std::size_t keyLength)
{
    const std::size_t colon = line.find(':', keyPos + keyLength);
    if (colon == std::string_view::npos)
        return {};
    const std::size_t open = line.find('"', colon + 1);
    if (open == std::string_view::npos)
        return {};
    std::string value;
    for (std::size_t i = open + 1; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"')
            return value;
        if (c == '\\' && i + 1 < line.size()) {
            const char next = line[++i];
            if (next != '\\' && next != '"')
                value.push_back(c);
            value.push_back(next);
            continue;
        }
        value.push_back(c);
    }
    return {}; // no closing quote
}

// The braces of a line that lie outside quoted text.
struct Braces
{
    int open = 0;
    int close = 0;
};

Braces bracesOutsideQuotes(std::string_view line)
{
    Braces braces;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '{') {
            ++braces.open;
        } else if (c == '}') {
            ++braces.close;
        }
    }
    return braces;
}

// The key a line starts with ("key": ...), and where it ends; empty when the line starts with
// no quoted key.
std::string_view leadingKey(std::string_view line, std::size_t& keyEnd)
{
    const std::size_t open = line.find_first_not_of(" \t\r,{");
    if (open == std::string_view::npos || line[open] != '"')
        return {};
    const std::size_t close = line.find('"', open + 1);
    if (close == std::string_view::npos)
        return {};
    keyEnd = close + 1;
    return line.substr(open + 1, close - open - 1);
}

bool trueAfter(std::string_view line, std::size_t keyEnd)
{
    const std::size_t colon = line.find(':', keyEnd);
    if (colon == std::string_view::npos)
        return false;
    const std::size_t value = line.find_first_not_of(" \t", colon + 1);
    return value != std::string_view::npos && line.substr(value, 4) == "true";
}

// Reads entries line by line from text that is not valid JSON: the layout saveEntries writes
// (one key a line, the flags in a nested object) with the slips of a hand edit, such as a
// trailing or missing comma. Entries of older files without flags block every feature when
// enabled.
std::vector<ExclusionService::Entry> scanTolerantly(std::string_view text)
{
    std::vector<ExclusionService::Entry> entries;
    ExclusionService::Entry current;
    bool hasFlags = false;
    bool inFlags = false;
    int depth = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

        const Braces braces = bracesOutsideQuotes(line);
        if (depth == 0 && braces.open > 0) {
            current = ExclusionService::Entry{};
            hasFlags = false;
            inFlags = false;
        }
        const int before = depth == 0 && braces.open > 0 ? 1 : depth;
        std::size_t keyEnd = 0;
        const std::string_view key = leadingKey(line, keyEnd);
        if (before == 1 && !key.empty()) {
            if (key == "name") {
                current.name = quotedValueAfter(line, keyEnd, 0);
            } else if (key == "bundleIdentifier") {
                current.bundleIdentifier = quotedValueAfter(line, keyEnd, 0);
            } else if (key == "displayName") {
                current.displayName = quotedValueAfter(line, keyEnd, 0);
            } else if (key == "isEnabled") {
                current.isEnabled = trueAfter(line, keyEnd);
            } else if (key == "exclusionFlags") {
                hasFlags = true;
                inFlags = braces.open > braces.close;
            }
        } else if (before == 2 && inFlags && !key.empty()) {
            const auto targets = flagsOf(current);
            for (std::size_t i = 0; i < kFlagKeys.size(); ++i) {
                if (key == kFlagKeys[i])
                    *targets[i] = trueAfter(line, keyEnd);
            }
        }
        depth = std::max(0, depth + braces.open - braces.close);
        if (depth < 2)
            inFlags = false;
        if (before >= 1 && depth == 0) {
            if (!hasFlags)
                setAllFlags(current, current.isEnabled);
            if (!current.bundleIdentifier.empty())
                entries.push_back(current);
        }
    }
    return entries;
}

// Text in which neither the JSON reader nor the scanner finds a list: a file that is not
// empty, not a JSON array and without a single entry the scanner can read.
bool readsAsBroken(const QByteArray& bytes)
{
    if (bytes.trimmed().isEmpty())
        return false;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error == QJsonParseError::NoError && document.isArray())
        return false;
    return scanTolerantly(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())))
        .empty();
}

bool isSameFile(const QString& a, const QString& b)
{
    const QString ca = QFileInfo(a).canonicalFilePath();
    return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

} // namespace

ExclusionService::ExclusionService()
{
    std::lock_guard lock(m_mutex);
    m_entries = readEntries(filePath());
    recomputeLocked();
}

QString ExclusionService::filePath()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (base.isEmpty())
        return QStringLiteral("exclusions.json");
    return base + QStringLiteral("/Tolvin/exclusions.json");
}

std::vector<ExclusionService::Entry> ExclusionService::readEntries(const QString& path)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    const QByteArray bytes = file.readAll();
    file.close();
    if (bytes.isEmpty())
        return {};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error == QJsonParseError::NoError && document.isArray())
        return entriesFromArray(document.array());

    std::vector<Entry> entries =
        scanTolerantly(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    // Repair the file in place only when it is the service's own; a file read from elsewhere
    // (an import) is never overwritten with what the scanner made of it.
    if (!entries.empty() && isSameFile(path, filePath()))
        saveEntries(filePath(), entries);
    return entries;
}

bool ExclusionService::saveEntries(const QString& path, const std::vector<Entry>& entries)
{
    QJsonArray array;
    for (const Entry& entry : entries) {
        QJsonObject flags;
        const auto values = flagValues(entry);
        for (std::size_t i = 0; i < kFlagKeys.size(); ++i)
            flags.insert(QLatin1String(kFlagKeys[i]), values[i]);
        const bool anyFlag = std::find(values.begin(), values.end(), true) != values.end();
        QJsonObject object;
        object.insert(QStringLiteral("name"), QString::fromStdString(entry.name));
        object.insert(QStringLiteral("bundleIdentifier"),
                      QString::fromStdString(entry.bundleIdentifier));
        object.insert(QStringLiteral("displayName"), QString::fromStdString(entry.displayName));
        object.insert(QStringLiteral("isEnabled"), anyFlag);
        object.insert(QStringLiteral("exclusionFlags"), flags);
        array.append(object);
    }
    QByteArray text = QJsonDocument(array).toJson(QJsonDocument::Indented);
    text.replace("\n", "\r\n");

    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    // A file that read as broken may hold entries only its author can recover: it is kept
    // beside the new one, never written over.
    QFile previous(path);
    if (previous.open(QIODevice::ReadOnly)) {
        const bool broken = readsAsBroken(previous.readAll());
        previous.close();
        if (broken) {
            const QString kept = path + QStringLiteral(".broken");
            QFile::remove(kept);
            if (!QFile::copy(path, kept))
                return false;
        }
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // An unfinished save file is discarded on destruction, leaving the old file in place.
    if (file.write(text) != text.size())
        return false;
    return file.commit();
}

bool ExclusionService::sameProgram(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = asciiLower(a[i]);
        char y = asciiLower(b[i]);
        if (x == '\\')
            x = '/';
        if (y == '\\')
            y = '/';
        if (x != y)
            return false;
    }
    return true;
}

void ExclusionService::replaceEntries(std::vector<Entry> entries)
{
    std::lock_guard lock(m_mutex);
    m_entries = std::move(entries);
    recomputeLocked();
}

void ExclusionService::setActiveProgram(std::string path)
{
    std::lock_guard lock(m_mutex);
    m_activeProgram = std::move(path);
    recomputeLocked();
}

void ExclusionService::setSecureFieldPredicate(std::function<bool()> predicate)
{
    std::lock_guard lock(m_mutex);
    if (!predicate) {
        m_securePredicate.store(nullptr);
        return;
    }
    m_predicates.push_back(std::make_unique<const std::function<bool()>>(std::move(predicate)));
    m_securePredicate.store(m_predicates.back().get());
}

bool ExclusionService::isSecureFieldFocused() const
{
    const std::function<bool()>* predicate = m_securePredicate.load();
    return predicate && (*predicate)();
}

bool ExclusionService::blocksSentencePunctuation() const
{
    return load(m_blockSentencePunctuation) || isSecureFieldFocused();
}

void ExclusionService::recomputeLocked()
{
    const Entry* match = nullptr;
    if (!m_activeProgram.empty()) {
        for (const Entry& entry : m_entries) {
            if (entry.isEnabled && sameProgram(entry.bundleIdentifier, m_activeProgram)) {
                match = &entry;
                break;
            }
        }
    }
    constexpr auto relaxed = std::memory_order_relaxed;
    m_excluded.store(match != nullptr, relaxed);
    m_blockAutoReplacement.store(match && match->blockAutoReplacement, relaxed);
    m_blockSpellCheck.store(match && match->blockSpellCheck, relaxed);
    m_blockSymbolReplacement.store(match && match->blockSymbolReplacement, relaxed);
    m_blockListContinuation.store(match && match->blockListContinuation, relaxed);
    m_blockHotkeys.store(match && match->blockHotkeys, relaxed);
    m_blockSpeechRecognition.store(match && match->blockSpeechRecognition, relaxed);
    m_blockSentencePunctuation.store(match && match->blockSentencePunctuation, relaxed);

    const std::string lowered = asciiLowered(m_activeProgram);
    const bool hangs = std::any_of(kHangOnLayoutSwitch.begin(), kHangOnLayoutSwitch.end(),
                                   [&lowered](const HangingProgram& row) {
                                       return lowered.find(row.program) != std::string::npos;
                                   });
    const bool terminal = std::any_of(
        kTerminalPrograms.begin(), kTerminalPrograms.end(),
        [&lowered](std::string_view name) { return lowered.find(name) != std::string::npos; });
    m_hangsOnLayoutSwitch.store(hangs, relaxed);
    m_terminal.store(terminal, relaxed);
}

} // namespace tolvin
