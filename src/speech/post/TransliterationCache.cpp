// The transliteration mapper's cache file: one compact JSON document
// {"rulesVersion":1,"snapshotVersion":N,"words":{"word":["key",...],...}}, written beside the
// path as ".tmp" and renamed into place.

#include "speech/post/TransliterationMapper.h"

#include "speech/post/TransliterationVariants.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QString>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>

namespace tolvin::speech {

namespace {

// Guards the stored keys: loadCache accepts only a file that carries exactly this value. Raise it
// when the transliteration rules change, because a word restored from the cache counts as
// registered and its keys are not built again.
constexpr int kRulesVersion = 1;

// Goes through char8_t so that the bytes are read as UTF-8 on each platform; a plain narrow string
// would be taken in the native encoding, which on Windows is a code page.
std::filesystem::path utf8Path(const std::string& text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// A rename replaces an existing target in one step, so it is tried first. False means that neither
// the rename nor the copy worked.
bool moveIntoPlace(const std::filesystem::path& from, const std::filesystem::path& to)
{
    std::error_code error;
    std::filesystem::rename(from, to, error);
    if (!error)
        return true;
    // Another volume: copy over the target, then drop the temporary file.
    error.clear();
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
    if (error)
        return false;
    // The target is complete by now, so a temporary file that cannot be deleted does not turn the
    // save into a failure.
    std::filesystem::remove(from, error);
    return true;
}

} // namespace

// Takes the keys as they are, with no new expansion or spelling check. A key already in the lookup
// changes hands, so among words that share one the last restored word wins; loadCache fixes that
// order by sorting the words.
void TransliterationMapper::restoreWord(DictionarySnapshot& snapshot, const std::string& word,
                                        const std::unordered_set<std::string>& keys)
{
    snapshot.keysByWord[word] = keys;
    for (const auto& key : keys)
        snapshot.lookup[key] = word;
    snapshot.words.insert(word);
}

std::shared_ptr<DictionarySnapshot> TransliterationMapper::loadCache(const std::string& path)
{
    if (path.empty())
        return nullptr;
    std::ifstream in(utf8Path(path), std::ios::binary);
    if (!in) {
        logEvent("cache_load_miss", std::nullopt, "reason=file_missing");
        return nullptr;
    }
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    QJsonParseError parseError;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(bytes), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        logEvent("cache_load_fail", std::nullopt,
                 "reason=parse msg=" + parseError.errorString().toStdString());
        return nullptr;
    }
    if (!document.isObject()) {
        logEvent("cache_load_fail", std::nullopt, "reason=invalid_document");
        return nullptr;
    }
    const QJsonObject root = document.object();
    const QJsonValue rules = root.value(QStringLiteral("rulesVersion"));
    const QJsonValue version = root.value(QStringLiteral("snapshotVersion"));
    // Only a wrong type fails here. A missing rulesVersion goes on to the mismatch branch below,
    // and a missing snapshotVersion counts as 0.
    if ((!rules.isUndefined() && !rules.isDouble()) ||
        (!version.isUndefined() && !version.isDouble())) {
        logEvent("cache_load_fail", std::nullopt, "reason=invalid_document");
        return nullptr;
    }
    if (rules.isUndefined() || rules.toDouble() != kRulesVersion) {
        logEvent("cache_load_miss", std::nullopt, "reason=rules_version_mismatch");
        return nullptr;
    }
    const QJsonValue words = root.value(QStringLiteral("words"));
    if (!words.isObject()) {
        logEvent("cache_load_fail", std::nullopt, "reason=invalid_words");
        return nullptr;
    }
    auto snapshot = std::make_shared<DictionarySnapshot>();
    // The file holds the keys of registered words only, so the built-in terms are put back first,
    // and a restored word may then take over one of their keys.
    seedBuiltinTerms(snapshot->lookup);
    const double storedVersion = version.toDouble(0);
    // 7 stays 7; a missing or negative number gives 0, and so does a fraction such as 2.5, for
    // which toInteger returns its default.
    snapshot->version = storedVersion > 0 ? static_cast<std::uint64_t>(version.toInteger(0)) : 0;
    // Member names in ascending byte order of their UTF-8 form.
    std::map<std::string, QJsonValue> members;
    const QJsonObject wordObject = words.toObject();
    for (auto it = wordObject.begin(); it != wordObject.end(); ++it)
        members.emplace(it.key().toStdString(), it.value());
    std::size_t keyCount = 0;
    for (const auto& [word, value] : members) {
        if (!value.isArray())
            continue;
        std::unordered_set<std::string> keys;
        for (const QJsonValue element : value.toArray()) {
            if (element.isString())
                keys.insert(element.toString().toStdString());
        }
        // A word without string keys is not restored at all, so the next diff that still asks for
        // it treats it as new and builds its keys again.
        if (keys.empty())
            continue;
        keyCount += keys.size();
        restoreWord(*snapshot, word, keys);
    }
    logEvent("cache_load_ok", std::nullopt,
             "words=" + std::to_string(snapshot->words.size()) + " keys=" +
                 std::to_string(keyCount) + " version=" + std::to_string(snapshot->version));
    return snapshot;
}

bool TransliterationMapper::saveCache(const std::string& path, const DictionarySnapshot& snapshot)
{
    if (path.empty())
        return false;
    QJsonObject words;
    for (const auto& [word, keys] : snapshot.keysByWord) {
        QJsonArray array;
        for (const auto& key : keys)
            array.append(QString::fromStdString(key));
        words.insert(QString::fromStdString(word), array);
    }
    QJsonObject root;
    root.insert(QStringLiteral("rulesVersion"), kRulesVersion);
    root.insert(QStringLiteral("snapshotVersion"), static_cast<qint64>(snapshot.version));
    root.insert(QStringLiteral("words"), words);
    const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Compact);

    const std::filesystem::path target = utf8Path(path);
    // A neighbour of the target is normally on the same volume, where the rename can work without
    // the copy.
    const std::filesystem::path temporary = utf8Path(path + ".tmp");
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) {
        logEvent("cache_save_fail", std::nullopt, "reason=open_failed");
        return false;
    }
    out.write(bytes.constData(), bytes.size());
    // Pushes the buffered bytes out before the check below, so that a full disk is noticed while
    // the old target is still untouched.
    out.flush();
    if (!out) {
        logEvent("cache_save_fail", std::nullopt, "reason=write_failed");
        return false;
    }
    // Windows does not normally let an open file be renamed, so the stream is closed first.
    out.close();
    if (!moveIntoPlace(temporary, target)) {
        logEvent("cache_save_fail", std::nullopt, "reason=rename_failed");
        return false;
    }
    logEvent("cache_save_ok", std::nullopt,
             "words=" + std::to_string(snapshot.words.size()) +
                 " version=" + std::to_string(snapshot.version));
    return true;
}

} // namespace tolvin::speech
