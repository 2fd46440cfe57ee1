/*
 * Counts how often a word is converted by force or has its spelling correction undone, and acts
 * when a count reaches kLearnThreshold: a conversion leads to a prompt, an undo adds the word
 * without asking. Counts and ignored words are guarded by m_mutex, loaded by the constructor and
 * written back after each change. Reports are normalized and filtered first; the dictionary is
 * changed only in jobs given to m_runner. Prompts and jobs start after the lock is released.
 */
#include "dictionary/SmartDictionaryService.h"

#include "core/ITaskRunner.h"
#include "core/TaskRunners.h"
#include "core/Utf8.h"
#include "dictionary/DictionaryManager.h"
#include "platform/INotificationPresenter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <algorithm>
#include <climits>
#include <cstdio>

namespace tolvin {

namespace {

const QString kConversionCountsKey = QStringLiteral("smartDictConversionCounts");
const QString kSpellUndoCountsKey = QStringLiteral("smartDictSpellUndoCounts");
const QString kIgnoredWordsKey = QStringLiteral("smartDictIgnoredWords");

// The service's own settings store.
const QString kStoreOrganization = QStringLiteral("Tolvin");
const QString kStoreApplication = QStringLiteral("SmartDictionary");

// Read afresh from the application's default settings at each report, so a change of the switch
// works from the next one. Learning is on when the value is absent.
bool learningEnabled()
{
    return QSettings().value(QStringLiteral("smartLearningEnabled"), true).toBool();
}

// Trimmed of " \t\r\n" and lower-cased.
std::string normalize(const std::string& word)
{
    const auto begin = word.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    const auto end = word.find_last_not_of(" \t\r\n");
    return toLowerUtf8(std::string_view(word).substr(begin, end - begin + 1));
}

// A missing, empty or malformed value gives a null document, whose object() and array() are empty,
// so loading simply finds nothing.
QJsonDocument parse(const QVariant& value)
{
    const QString text = value.toString();
    if (text.isEmpty())
        return {};
    return QJsonDocument::fromJson(text.toUtf8());
}

// A stored count below zero (a damaged or edited store) reads as none.
void readCounts(const QSettings& store, const QString& key,
                std::unordered_map<std::string, int>& counts)
{
    // A value that is not an integer also reads as 0: {"abc": 2, "abd": "x", "abe": -4} loads as
    // 2, 0 and 0.
    const QJsonObject object = parse(store.value(key)).object();
    for (auto it = object.begin(); it != object.end(); ++it)
        counts[it.key().toStdString()] = std::max(it.value().toInt(0), 0);
}

// One more report of a word; a count at the largest value stays there.
int incremented(int& count)
{
    // Works on the map's own entry through the reference; signed overflow would be undefined
    // behaviour.
    if (count < INT_MAX)
        ++count;
    return count;
}

QString countsJson(const std::unordered_map<std::string, int>& counts)
{
    QJsonObject object;
    for (const auto& [word, count] : counts)
        object.insert(QString::fromStdString(word), count);
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

bool wordIsInDictionary(DictionaryManager::AddWordResult result)
{
    // AlreadyPresent counts as success, because the word is in the dictionary either way.
    switch (result) {
    case DictionaryManager::AddWordResult::Added:
    case DictionaryManager::AddWordResult::AlreadyPresent: return true;
    default: return false;
    }
}

} // namespace

SmartDictionaryService::SmartDictionaryService(
    std::shared_ptr<platform::INotificationPresenter> presenter,
    std::shared_ptr<DictionaryManager> dictionaryManager, BackgroundRunner runner)
    : m_presenter(std::move(presenter)), m_dictionaryManager(std::move(dictionaryManager)),
      m_runner(std::move(runner))
{
    // A caller that passes a runner decides where the jobs run; without one they go to the default
    // task runner.
    if (!m_runner) {
        m_runner = [](std::function<void()> job) {
            defaultTaskRunner()->post("smart_dictionary", "addWord", std::move(job));
        };
    }
    loadState();
}

SmartDictionaryService::~SmartDictionaryService() = default;

void SmartDictionaryService::loadState()
{
    const QSettings store(kStoreOrganization, kStoreApplication);
    std::lock_guard lock(m_mutex);
    readCounts(store, kConversionCountsKey, m_conversionCounts);
    readCounts(store, kSpellUndoCountsKey, m_spellUndoCounts);
    for (const QJsonValue& word : parse(store.value(kIgnoredWordsKey)).array())
        m_ignoredWords.insert(word.toString().toStdString());
}

// The caller holds m_mutex. All three values are written each time, so the stored state matches
// the maps as a whole.
void SmartDictionaryService::saveStateLocked() const
{
    QSettings store(kStoreOrganization, kStoreApplication);
    store.setValue(kConversionCountsKey, countsJson(m_conversionCounts));
    store.setValue(kSpellUndoCountsKey, countsJson(m_spellUndoCounts));
    QJsonArray ignored;
    for (const std::string& word : m_ignoredWords)
        ignored.append(QString::fromStdString(word));
    store.setValue(kIgnoredWordsKey,
                   QString::fromUtf8(QJsonDocument(ignored).toJson(QJsonDocument::Compact)));
}

void SmartDictionaryService::recordForcedConversion(const std::string& rawWord)
{
    if (!learningEnabled())
        return;
    const std::string word = normalize(rawWord);
    // Normalizing first makes " Word" and "word" share one count, and an invalid word never takes
    // up an entry.
    if (word.empty() || !m_dictionaryManager->isValidUserWord(word))
        return;
    {
        std::lock_guard lock(m_mutex);
        if (m_ignoredWords.contains(word))
            return;
        // A new word starts from the 0 that operator[] inserts, so its first report makes 1. The
        // report that brings the count to kLearnThreshold is the one that goes on.
        const int count = incremented(m_conversionCounts[word]);
        if (count < kLearnThreshold) {
            saveStateLocked();
            return;
        }
        // The count is dropped before the user is asked. If permission is refused or the prompt
        // goes unanswered, the word needs a full new run of reports before it is offered again.
        m_conversionCounts.erase(word);
        saveStateLocked();
    }
    if (!m_presenter)
        return;
    // The presenter may answer at once, on this thread: no lock is held here.
    std::weak_ptr<SmartDictionaryService> weakSelf = weak_from_this();
    auto presenter = m_presenter;
    // The callbacks hold the presenter strongly, as they still need it for the prompt, but the
    // service weakly: an answer that comes after its end is ignored.
    presenter->requestPermission([presenter, weakSelf, word](bool granted) {
        if (!granted)
            return;
        presenter->showDictionaryPrompt(word, [weakSelf, word](bool add) {
            const auto self = weakSelf.lock();
            if (!self)
                return;
            // No notification after an accepted prompt, since the user has just decided it; a
            // refusal is remembered so that the word is not offered again.
            if (add)
                self->addWordInBackground(word, false);
            else
                self->ignoreWord(word);
        });
    });
}

void SmartDictionaryService::recordSpellCheckUndo(const std::string& rawWord)
{
    if (!learningEnabled())
        return;
    const std::string word = normalize(rawWord);
    // Words the dictionary already holds are not counted on this path. The dictionary is asked
    // before m_mutex is taken.
    if (word.empty() || !m_dictionaryManager->isValidUserWord(word) ||
        m_dictionaryManager->containsWord(word))
        return;
    {
        std::lock_guard lock(m_mutex);
        if (m_ignoredWords.contains(word))
            return;
        const int count = incremented(m_spellUndoCounts[word]);
        if (count < kLearnThreshold) {
            saveStateLocked();
            return;
        }
        m_spellUndoCounts.erase(word);
        saveStateLocked();
    }
    // Reached only at the threshold and outside the lock, so a runner that executes the job at
    // once does not run it under m_mutex.
    addWordInBackground(word, true);
}

// An ignored word is turned away by both record methods, so this also stops it from being added
// after repeated undos. Saving under the same lock keeps another thread's change from slipping in
// between.
void SmartDictionaryService::ignoreWord(const std::string& rawWord)
{
    const std::string word = normalize(rawWord);
    if (word.empty())
        return;
    std::lock_guard lock(m_mutex);
    m_ignoredWords.insert(word);
    m_conversionCounts.erase(word);
    saveStateLocked();
}

void SmartDictionaryService::addWordInBackground(std::string word, bool notify)
{
    // The job shares the dictionary manager and the presenter: it may run after this service
    // and its owner are gone.
    std::shared_ptr<DictionaryManager> manager = m_dictionaryManager;
    // A null presenter stands for a silent addition, whether the caller wanted no notice or the
    // service has no presenter.
    auto presenter = notify ? m_presenter : nullptr;
    m_runner([manager, presenter, word = std::move(word)] {
        const auto result = manager->addWord(word);
        // Only the result code is logged, not the word. Its count was cleared before the job
        // started, so another attempt needs a new run of reports.
        if (!wordIsInDictionary(result)) {
            std::fprintf(stderr, "[SmartDictionary] op=addWord result=failed code=%d\n",
                         static_cast<int>(result));
            return;
        }
        if (!presenter)
            return;
        // Permission is asked after the word was added, so a refusal drops the notice and not the
        // word.
        presenter->requestPermission([presenter, word](bool granted) {
            if (!granted)
                return;
            presenter->showSimpleNotification(
                "Слово добавлено в словарь",
                "Слово '" + word +
                    "' было автоматически добавлено в словарь, так как вы часто отменяли его "
                    "исправление.");
        });
    });
}

} // namespace tolvin
