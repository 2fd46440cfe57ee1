/*
 * Turns the foreground program's path into flags that say which typing features to hold back, and
 * reads and writes the list behind them. Reading tries strict JSON first and falls back to a line
 * scanner. The constructor, replaceEntries() and setActiveProgram() change the inputs under
 * m_mutex and then call recomputeLocked(), which publishes the result in atomics for the getters.
 * replaceEntries() changes memory only; keeping a list on disk takes a separate saveEntries(). The
 * secure-field predicate is asked at the time of the query instead of being cached.
 */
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
    // Must be lower case, because it is searched for as a substring of the lowered program path.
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

// Lower-case substrings of the full path, so "powershell" also matches "powershell_ise.exe".
// "cmd.exe" keeps its extension because the bare three letters would match far more paths.
constexpr std::array<std::string_view, 14> kTerminalPrograms = {
    "kitty", "alacritty",       "wezterm", "ghostty", "foot",       "urxvt", "rxvt",
    "xterm", "windowsterminal", "conhost", "cmd.exe", "powershell", "pwsh",  "mintty"};

// The order must match flagsOf() and flagValues(): a swap in one of them would silently tie a JSON
// key to another feature. The strings are also the file format, so a renamed key makes that flag
// read as false from existing files.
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

// Read-only counterpart of flagsOf() for const entries, in the same order.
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
    // 'A' (65) becomes 'a' (97). Bytes outside A-Z pass unchanged, so multi-byte UTF-8 characters
    // stay intact but keep their case when compared.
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
    // A missing key or a value that is not a string gives an empty string.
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
        // A missing or non-boolean switch counts as on.
        entry.isEnabled = enabled.isBool() ? enabled.toBool() : true;
        if (!object.contains(QLatin1String("exclusionFlags"))) {
            // Files of older versions: the entry's switch blocks every feature.
            setAllFlags(entry, entry.isEnabled);
        } else {
            // The key's presence alone selects this branch: if its value is not an object,
            // toObject() is empty and all seven flags end up false.
            const QJsonObject flags = object.value(QLatin1String("exclusionFlags")).toObject();
            // These pointers lead into the local entry, so they must be used before it is moved
            // into the vector.
            const auto targets = flagsOf(entry);
            for (std::size_t i = 0; i < kFlagKeys.size(); ++i) {
                const QJsonValue flag = flags.value(QLatin1String(kFlagKeys[i]));
                *targets[i] = flag.isBool() && flag.toBool();
            }
        }
        // Without the match key an entry could never equal an active program, so it is dropped.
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
    // keyLength includes both quotes of the key, so the search starts just past it and a colon
    // before it is ignored.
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
        // The text C:\\Tools\\a.exe is read as C:\Tools\a.exe, while \n stays a backslash and an
        // n. An escaped quote is consumed here, so it does not end the value.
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

// Reads entries line by line from text that is not valid JSON (flat objects, one key a line).
std::vector<ExclusionService::Entry> scanTolerantly(std::string_view text)
{
    std::vector<ExclusionService::Entry> entries;
    ExclusionService::Entry current;
    bool inside = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

        // A brace decides the whole line: keys on the same line are not read. Starting from a
        // fresh entry keeps fields of an unclosed object out of the next one.
        if (line.find('{') != std::string_view::npos) {
            current = ExclusionService::Entry{};
            inside = true;
            continue;
        }
        if (line.find('}') != std::string_view::npos) {
            // An entry counts only once its closing brace is seen, so one cut off at the end of
            // the text is dropped.
            if (inside && !current.bundleIdentifier.empty())
                entries.push_back(current);
            inside = false;
            continue;
        }
        if (!inside)
            continue;
        const auto keyAt = [&line](std::string_view key) { return line.find(key); };
        // The quotes are part of the search text, which keeps "name" from being found inside
        // "displayName". The lengths 6, 18 and 13 passed below count them too.
        if (const auto pos = keyAt("\"name\""); pos != std::string_view::npos) {
            current.name = quotedValueAfter(line, pos, 6);
        } else if (const auto bpos = keyAt("\"bundleIdentifier\"");
                   bpos != std::string_view::npos) {
            current.bundleIdentifier = quotedValueAfter(line, bpos, 18);
        } else if (const auto dpos = keyAt("\"displayName\""); dpos != std::string_view::npos) {
            current.displayName = quotedValueAfter(line, dpos, 13);
        } else if (const auto epos = keyAt("\"isEnabled\""); epos != std::string_view::npos) {
            // Anything but "true" after the key switches the entry off, and the same value goes to
            // all seven flags, as for JSON entries without "exclusionFlags".
            current.isEnabled = line.find("true", epos) != std::string_view::npos;
            setAllFlags(current, current.isEnabled);
        }
    }
    return entries;
}

bool isSameFile(const QString& a, const QString& b)
{
    // Canonical paths resolve links and "..", so two spellings of one file compare equal. The path
    // is empty for a file that does not exist, and two missing files must not count as the same.
    const QString ca = QFileInfo(a).canonicalFilePath();
    return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

} // namespace

ExclusionService::ExclusionService()
{
    // recomputeLocked() expects the mutex to be held. No program is active yet, so the flags come
    // out false whatever the list holds.
    std::lock_guard lock(m_mutex);
    m_entries = readEntries(filePath());
    recomputeLocked();
}

QString ExclusionService::filePath()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // With no data folder known, the file is relative to the working folder.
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
    // Closed before the possible repair below, since Windows can refuse to replace a file that is
    // still open.
    file.close();
    if (bytes.isEmpty())
        return {};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // Valid JSON of another shape, such as a single object, goes on to the scanner as well.
    if (error.error == QJsonParseError::NoError && document.isArray())
        return entriesFromArray(document.array());

    std::vector<Entry> entries =
        scanTolerantly(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    // Repair the file in place only when it is the service's own; a file read from elsewhere
    // (an import) is never overwritten with what the scanner made of it.
    if (!entries.empty() && isSameFile(path, filePath()))
        saveEntries(filePath(), entries);
    // The result of the repair is not checked: the scanned entries are returned either way, and if
    // the save failed the next read scans again.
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
        // The written switch comes from the flags, not from entry.isEnabled: an entry with just
        // blockHotkeys set is saved as enabled, one with all seven clear as disabled.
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
    // The file is opened without Text mode, so these line ends are written as they are; with it,
    // Windows would turn them into "\r\r\n". Newlines inside strings are already escaped in JSON
    // and are not touched.
    text.replace("\n", "\r\n");

    // QSaveFile does not create folders, so the first save for a new user needs this.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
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
    // Equal sizes let one index serve both strings. "C:\Tools\A.exe" then matches
    // "c:/tools/a.exe", but a path containing ".." is not resolved and does not match its short
    // form.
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
    // The new list takes effect at once for the program that is already active.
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
        // Only the pointer is cleared; the function stays in m_predicates because another thread
        // may be in the middle of calling it.
        m_securePredicate.store(nullptr);
        return;
    }
    // Stored first and published second, so a reader gets a complete function. The unique_ptr
    // keeps its address fixed when the vector grows. Each call adds a function that stays until
    // destruction, so this suits rare calls.
    m_predicates.push_back(std::make_unique<const std::function<bool()>>(std::move(predicate)));
    m_securePredicate.store(m_predicates.back().get());
}

bool ExclusionService::isSecureFieldFocused() const
{
    // Loaded once, so the null check and the call use the same function even if another thread
    // swaps it in between. It runs on the calling thread without m_mutex.
    const std::function<bool()>* predicate = m_securePredicate.load();
    return predicate && (*predicate)();
}

bool ExclusionService::blocksSentencePunctuation() const
{
    // A focused secure field blocks this feature whatever the list says. The predicate is run only
    // when the flag is clear.
    return load(m_blockSentencePunctuation) || isSecureFieldFocused();
}

// The caller must hold m_mutex: this reads the list and the active path, and match points into
// m_entries.
void ExclusionService::recomputeLocked()
{
    const Entry* match = nullptr;
    if (!m_activeProgram.empty()) {
        for (const Entry& entry : m_entries) {
            // The first enabled match wins and its flags are not merged with later ones. A
            // disabled entry is passed over, so an enabled duplicate after it still counts.
            if (entry.isEnabled && sameProgram(entry.bundleIdentifier, m_activeProgram)) {
                match = &entry;
                break;
            }
        }
    }
    // Relaxed order is enough because each flag stands alone and no other data is published
    // through it.
    constexpr auto relaxed = std::memory_order_relaxed;
    // True for a matching enabled entry even when none of its seven flags is set.
    m_excluded.store(match != nullptr, relaxed);
    m_blockAutoReplacement.store(match && match->blockAutoReplacement, relaxed);
    m_blockSpellCheck.store(match && match->blockSpellCheck, relaxed);
    m_blockSymbolReplacement.store(match && match->blockSymbolReplacement, relaxed);
    m_blockListContinuation.store(match && match->blockListContinuation, relaxed);
    m_blockHotkeys.store(match && match->blockHotkeys, relaxed);
    m_blockSpeechRecognition.store(match && match->blockSpeechRecognition, relaxed);
    m_blockSentencePunctuation.store(match && match->blockSentencePunctuation, relaxed);

    // The built-in lists apply without any user entry: "C:/Apps/Zoom.exe" is lowered and then
    // contains "zoom.exe". An empty path contains none of the names, so both flags are cleared.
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
