/*
 * Decides whether a typed word is worth checking, whether it is right, and what to put in its
 * place. The user's own words are asked first, the spelling engine last, and a background job
 * fills that engine with dictionaries. Known words are remembered by their lower-case form,
 * corrections by correctionKey, and a correction is fitted to the typed word's case before it is
 * returned. The m_loading flag keeps two loads from overlapping and tells isCorrect that an answer
 * may still change.
 */
#include "spell/AutoCorrectionManager.h"

#include "core/CachedSettings.h"
#include "core/TaskRunners.h"
#include "core/Utf8.h"
#include "dictionary/DictionaryManager.h"
#include "dictionary/WordBoundary.h"
#include "platform/INotificationPresenter.h"
#include "spell/SpellCheckEngine.h"
#include "spell/WordIndex.h"

#include <QCoreApplication>

#include <cstdio>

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

const std::string britishLanguage = "en_GB";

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
    // The order matters: the flag makes a running load stop at its next check, then the wait keeps
    // this object alive until the job, which uses it through a bare pointer, has ended.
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
    // The caches go with the engine, since answers in them came from its dictionaries. If a load
    // is still running, its job looks at the setting again at the end and unloads what came in
    // later.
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
    // Of several callers only the one that turns the flag from false to true goes on; a call
    // during a load returns without queuing another.
    if (!m_loading.compare_exchange_strong(expected, true))
        return;
    std::string folder = m_folder;
    if (folder.empty())
        folder = QString(QCoreApplication::applicationDirPath() + QStringLiteral("/dictionaries"))
                     .toStdString();
    // Whatever ends the load (a job that cannot start, an exception inside it), the flag goes
    // back down, so that a later switch-on can load again.
    try {
        startGuardedJob(m_loadPool, [alive = m_alive, this, folder] {
            struct ClearLoading
            {
                std::atomic<bool>& flag;
                ~ClearLoading() { flag.store(false); }
            } clearLoading{m_loading};
            std::vector<std::string> failed;
            for (const char* lang : {"ru_RU", "en_US"}) {
                if (!alive->load())
                    return;
                const std::string base = folder + "/" + lang;
                if (!m_spellEngine->loadDictionary(lang, base + ".aff", base + ".dic"))
                    failed.emplace_back(lang);
            }
            // British spellings, when shipped: an English word in either spelling is right.
            const std::string british = folder + "/en_GB";
            if (alive->load() && isReadableFile(british + ".dic"))
                m_spellEngine->loadDictionary(britishLanguage, british + ".aff", british + ".dic");
            if (!alive->load())
                return;
            // The check may have been switched off while the files were read, and
            // applySpellCheckSetting could only unload what was there at that moment.
            if (!m_settings->spellCheckEnabled.load()) {
                m_spellEngine->unloadDictionaries();
                return;
            }
            if (!failed.empty())
                reportLoadFailure(folder, failed);
        });
    } catch (...) {
        // The guard that lowers the flag lives inside the job and never exists if the job does not
        // start, so it is done here before the exception goes on to the caller.
        m_loading.store(false);
        throw;
    }
}

void AutoCorrectionManager::setNotificationPresenter(
    std::shared_ptr<platform::INotificationPresenter> presenter)
{
    std::lock_guard<std::mutex> lock(m_presenterMutex);
    m_presenter = std::move(presenter);
}

void AutoCorrectionManager::reportLoadFailure(const std::string& folder,
                                              const std::vector<std::string>& languages)
{
    std::string list;
    for (const std::string& lang : languages)
        list += (list.empty() ? "" : ",") + lang;
    std::fprintf(stderr, "[AutoCorrectionManager] dictionaries missing or unreadable langs=%s "
                         "folder='%s'\n",
                 list.c_str(), folder.c_str());
    std::shared_ptr<platform::INotificationPresenter> presenter;
    {
        // The load job reads the pointer while another thread may set it. The copy keeps the
        // presenter alive, and the lock is released before the notification is shown.
        std::lock_guard<std::mutex> lock(m_presenterMutex);
        presenter = m_presenter;
    }
    if (!presenter)
        return;
    std::string names;
    for (const std::string& lang : languages)
        names += std::string(names.empty() ? "" : ", ") +
                 (lang == "ru_RU" ? "русский" : "английский");
    const std::string text =
        languages.size() == 2
            ? "Не удалось открыть словари проверки орфографии. Исправление опечаток не работает."
            : "Не удалось открыть словарь проверки орфографии (" + names +
                  "). Слова на этом языке не исправляются.";
    presenter->showSimpleNotification("Исправление опечаток", text);
}

bool AutoCorrectionManager::hasDictionaries() const
{
    // One of the two is enough, so true does not mean that a given language is ready; isCorrect
    // asks for its own. en_GB alone does not count.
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
            // A hyphen must stand between letters: "кое-кто" passes, while "-то", "a--b" and, by
            // the test at the end, "кто-" do not.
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
    // User words and, below, dictionary words skip the tests that follow them, so a short or oddly
    // capitalised word from the user's list is still checked.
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
    // A capital after the first letter together with a small letter means the word is left alone:
    // "МосКва" is not checked, but "Москва" and "МОСКВА" are.
    return !(upperAfterFirst && anyLower);
}

std::optional<bool> AutoCorrectionManager::knownWithoutEngine(const std::string& word,
                                                              const std::string& key)
{
    // The stored form counts letter by letter: if "Москва" is stored and found for "москва", the
    // answer is false. It is not cached, because the cache key has lost the capitals it depends
    // on.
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
    // A language still loading (the dictionaries load one after the other) has nothing to say
    // yet: the word is left alone and not remembered, so that it is checked once it can be.
    // Nor is an answer remembered while a load runs: the British spellings come last.
    const bool loadRunning = m_loading.load();
    if (!m_spellEngine->hasLanguage(language))
        return true;
    bool answer = m_spellEngine->isCorrectDefault(key, language);
    // "humour" for "humor": the variant of a known word is no misspelling.
    if (!answer && language == "en_US" && m_spellEngine->hasLanguage(britishLanguage))
        answer = m_spellEngine->isCorrectDefault(key, britishLanguage);
    // The flag was read before the engine was asked, so an answer given during a load is not kept
    // even if the load ended in between.
    if (!loadRunning)
        m_knownWordCache.insert(key, answer);
    return answer;
}

void AutoCorrectionManager::followSensitivity()
{
    const int sensitivity = static_cast<int>(m_settings->spellCheckSensitivity.load());
    // Corrections depend on the distance limit and known words do not, so only this cache is
    // dropped. The exchange hands the old value to one thread alone, so a change clears it once.
    if (m_lastSensitivity.exchange(sensitivity) != sensitivity)
        m_correctionCache.clear();
}

std::optional<CorrectionResult> AutoCorrectionManager::correctionOf(const std::string& word,
                                                                    const std::string& candidate,
                                                                    float confidence)
{
    CorrectionResult result = adjustCaseToTypedWord(word, candidate, confidence);
    // A correction that leaves the word as it is ("Moscow" for "Moscow") is none.
    if (result.correctedWord == word)
        return std::nullopt;
    return result;
}

std::string AutoCorrectionManager::correctionKey(const std::string& word)
{
    // A word typed with a capital is more often a name, and its correction must be surer:
    // its answer is kept apart from the small word's.
    std::size_t i = 0;
    const bool capital = !word.empty() && isUpperLetter(decodeUtf8CodePoint(word, i));
    // "Превет" and "ПРЕВЕТ" both give "превет^", while "превет" stays as it is. isCheckableWord
    // refuses "^", so a word that passed it cannot run into a marked key.
    return capital ? toLowerUtf8(word) + "^" : toLowerUtf8(word);
}

std::optional<CorrectionResult> AutoCorrectionManager::findCorrection(const std::string& word,
                                                                      const std::string& language)
{
    const std::string key = correctionKey(word);
    // A word the user stored in another form beats cache and engine with full confidence. It is
    // not cached here, so a change to the user's list shows at once.
    if (const std::optional<std::string> stored = m_dictionaryManager.lookupUserWord(word);
        stored && *stored != word)
        return correctionOf(word, *stored, 1.0f);
    followSensitivity();
    if (const std::optional<CorrectionResult> hit = m_correctionCache.lookup(key))
        return correctionOf(word, hit->correctedWord, hit->confidence);
    const int sensitivity = m_lastSensitivity.load();
    const SpellSuggestion suggestion =
        m_spellEngine->bestSuggestion(word, language, maxDistanceFor(sensitivity));
    // An empty result is not remembered, so the same word asks the engine again next time.
    if (suggestion.text.empty())
        return std::nullopt;
    // Stored as the candidate reads, so that each later word takes its own capitals from it.
    m_correctionCache.insert(
        key, adjustCaseToTypedWord(toLowerUtf8(word), suggestion.text, suggestion.score));
    return correctionOf(word, suggestion.text, suggestion.score);
}

std::optional<CorrectionResult> AutoCorrectionManager::cachedCorrection(const std::string& word)
{
    // Must come before the lookup, or a correction found under the old distance limit could be
    // returned. No answer here may just mean that nothing is cached, as the engine is not asked.
    followSensitivity();
    if (const std::optional<CorrectionResult> hit = m_correctionCache.lookup(correctionKey(word)))
        return correctionOf(word, hit->correctedWord, hit->confidence);
    return std::nullopt;
}

void AutoCorrectionManager::rebuildCaches()
{
    m_knownWordCache.clear();
    m_correctionCache.clear();
    // User words are entered under their lower-case key, but knownWithoutEngine asks the user's
    // list first, so the exact capitals still decide for a word found there.
    for (const std::string& word : m_dictionaryManager.userWords())
        m_knownWordCache.insert(toLowerUtf8(word), true);
}

} // namespace tolvin
