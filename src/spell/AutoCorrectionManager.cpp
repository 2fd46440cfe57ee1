#include "spell/AutoCorrectionManager.h"

#include "core/CachedSettings.h"
#include "core/TaskRunners.h"
#include "core/Utf8.h"
#include "dictionary/DictionaryManager.h"
#include "dictionary/WordBoundary.h"
#include "spell/SpellCheckEngine.h"

#include <QCoreApplication>

namespace tolvin {

namespace {

bool isWordLetter(char32_t c)
{
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || c == 0x0401 ||
           (c >= 0x0410 && c <= 0x044F) || c == 0x0451;
}

bool isUpperLetter(char32_t c)
{
    return (c >= U'A' && c <= U'Z') || c == 0x0401 || (c >= 0x0410 && c <= 0x042F);
}

bool isLowerLetter(char32_t c)
{
    return (c >= U'a' && c <= U'z') || (c >= 0x0430 && c <= 0x044F) || c == 0x0451;
}

int maxDistanceFor(int sensitivity)
{
    switch (static_cast<SpellCheckSensitivity>(sensitivity)) {
    case SpellCheckSensitivity::Low: return 1;
    case SpellCheckSensitivity::High: return 3;
    default: return 2;
    }
}

} // namespace

AutoCorrectionManager::AutoCorrectionManager(DictionaryManager& dictionaryManager,
                                             std::shared_ptr<CachedSettings> settings)
    : m_dictionaryManager(dictionaryManager), m_settings(std::move(settings)),
      m_spellEngine(std::make_unique<SpellCheckEngine>())
{
    m_loadPool.setMaxThreadCount(1);
}

AutoCorrectionManager::~AutoCorrectionManager()
{
    m_alive->store(false);
    m_loadPool.waitForDone();
}

void AutoCorrectionManager::setDictionaryFolder(std::string folder)
{
    m_folder = std::move(folder);
}

void AutoCorrectionManager::applySpellCheckSetting()
{
    if (m_settings->spellCheckEnabled.load()) {
        if (!hasDictionaries())
            loadDictionaries();
        return;
    }
    if (hasDictionaries()) {
        m_spellEngine->unloadDictionaries();
        m_knownWordCache.clear();
        m_correctionCache.clear();
    }
}

void AutoCorrectionManager::loadDictionaries()
{
    if (!m_spellEngine)
        return;
    bool expected = false;
    if (!m_loading.compare_exchange_strong(expected, true))
        return;
    std::string folder = m_folder;
    if (folder.empty())
        folder = QString(QCoreApplication::applicationDirPath() + QStringLiteral("/dictionaries"))
                     .toStdString();
    startGuardedJob(m_loadPool, [alive = m_alive, this, folder] {
        if (alive->load())
            m_spellEngine->loadDictionary("ru_RU", folder + "/ru_RU.aff", folder + "/ru_RU.dic");
        if (alive->load())
            m_spellEngine->loadDictionary("en_US", folder + "/en_US.aff", folder + "/en_US.dic");
        if (alive->load() && !m_settings->spellCheckEnabled.load())
            m_spellEngine->unloadDictionaries();
        m_loading.store(false);
    });
}

bool AutoCorrectionManager::hasDictionaries() const
{
    return m_spellEngine->hasLanguage("ru_RU") || m_spellEngine->hasLanguage("en_US");
}

bool AutoCorrectionManager::isCheckableWord(const std::string& word)
{
    bool anyLetter = false;
    bool previousLetter = false;
    bool pendingHyphen = false;
    std::size_t i = 0;
    while (i < word.size()) {
        const auto [cp, length] = decodeUtf8CodePointChecked(word, i);
        if (length == 0)
            return false;
        i += length;
        if (isWordLetter(cp)) {
            anyLetter = true;
            previousLetter = true;
            pendingHyphen = false;
        } else if (cp == U'-') {
            if (!previousLetter)
                return false;
            previousLetter = false;
            pendingHyphen = true;
        } else {
            return false;
        }
    }
    return anyLetter && !pendingHyphen;
}

bool AutoCorrectionManager::shouldCheckWord(const std::string& word) const
{
    if (!m_settings->spellCheckEnabled.load() || !hasDictionaries())
        return false;
    if (!isCheckableWord(word))
        return false;
    if (m_dictionaryManager.lookupUserWord(word))
        return true;
    const auto minLength = static_cast<std::uint32_t>(m_settings->spellCheckMinWordLength.load());
    if (utf8Length(word) < minLength)
        return false;
    if (m_dictionaryManager.containsWord(word))
        return true;
    bool upperAfterFirst = false;
    bool anyLower = false;
    std::size_t i = 0;
    bool first = true;
    while (i < word.size()) {
        const char32_t cp = decodeUtf8CodePoint(word, i);
        if (!first && isUpperLetter(cp))
            upperAfterFirst = true;
        if (isLowerLetter(cp))
            anyLower = true;
        first = false;
    }
    return !(upperAfterFirst && anyLower);
}

std::optional<bool> AutoCorrectionManager::knownWithoutEngine(const std::string& word,
                                                              const std::string& key)
{
    if (const std::optional<std::string> stored = m_dictionaryManager.lookupUserWord(word))
        return *stored == word;
    if (const std::optional<bool> hit = m_knownWordCache.lookup(key))
        return *hit;
    if (m_dictionaryManager.containsWord(word)) {
        m_knownWordCache.insert(key, true);
        return true;
    }
    return std::nullopt;
}

bool AutoCorrectionManager::isKnownWordFast(const std::string& word)
{
    return knownWithoutEngine(word, toLowerUtf8(word)).value_or(false);
}

bool AutoCorrectionManager::isCorrect(const std::string& word, const std::string& language)
{
    const std::string key = toLowerUtf8(word);
    if (const std::optional<bool> known = knownWithoutEngine(word, key))
        return *known;
    const bool answer = m_spellEngine->isCorrectDefault(key, language);
    m_knownWordCache.insert(key, answer);
    return answer;
}

std::optional<CorrectionResult> AutoCorrectionManager::findCorrection(const std::string& word,
                                                                      const std::string& language)
{
    const std::string key = toLowerUtf8(word);
    if (const std::optional<std::string> stored = m_dictionaryManager.lookupUserWord(word);
        stored && *stored != word)
        return adjustCaseToTypedWord(word, *stored, 1.0f);
    if (const std::optional<CorrectionResult> hit = m_correctionCache.lookup(key))
        return adjustCaseToTypedWord(word, hit->correctedWord, hit->confidence);
    const int sensitivity = static_cast<int>(m_settings->spellCheckSensitivity.load());
    if (m_lastSensitivity.exchange(sensitivity) != sensitivity)
        m_correctionCache.clear();
    const SpellSuggestion suggestion =
        m_spellEngine->bestSuggestion(key, language, maxDistanceFor(sensitivity));
    if (suggestion.text.empty())
        return std::nullopt;
    CorrectionResult result = adjustCaseToTypedWord(word, suggestion.text, suggestion.score);
    m_correctionCache.insert(key, result);
    return result;
}

std::optional<CorrectionResult> AutoCorrectionManager::cachedCorrection(const std::string& word)
{
    return m_correctionCache.lookup(toLowerUtf8(word));
}

void AutoCorrectionManager::rebuildCaches()
{
    m_knownWordCache.clear();
    m_correctionCache.clear();
    for (const std::string& word : m_dictionaryManager.userWords())
        m_knownWordCache.insert(toLowerUtf8(word), true);
}

} // namespace tolvin
