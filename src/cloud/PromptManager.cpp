#include "cloud/PromptManager.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSettings>
#include <QString>
#include <QUuid>

#include <cstdio>
#include <mutex>

namespace tolvin {

namespace {

const QString kDataKey = QStringLiteral("prompts/data");
const QString kCorruptKey = QStringLiteral("prompts/data.corrupt");

std::string memberText(const QJsonObject& object, const char* name)
{
    const QJsonValue value = object.value(QLatin1String(name));
    return value.isString() ? value.toString().toStdString() : std::string();
}

QJsonObject toJson(const PromptModel& prompt)
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), QString::fromStdString(prompt.id));
    object.insert(QStringLiteral("title"), QString::fromStdString(prompt.title));
    object.insert(QStringLiteral("content"), QString::fromStdString(prompt.content));
    object.insert(QStringLiteral("hotkey"), QString::fromStdString(prompt.hotkey));
    object.insert(QStringLiteral("speechHotkey"), QString::fromStdString(prompt.speechHotkey));
    object.insert(QStringLiteral("model"), QString::fromStdString(prompt.model));
    return object;
}

// Keeps the stored value that could not be loaded whole, so that no prompt is lost for good.
void keepDamagedValue(const QString& stored, const PromptManager::LoadIssue& issue)
{
    QSettings settings;
    settings.setValue(kCorruptKey, stored);
    settings.sync();
    std::fprintf(stderr, "[PromptManager] load problem=%s skipped=%zu kept=prompts/data.corrupt\n",
                 issue.unreadable ? "unreadable" : "skipped_elements", issue.skippedElements);
}

} // namespace

std::vector<PromptModel> PromptManager::seedPrompts()
{
    return {
        PromptModel{"6810839C-BD9C-4C64-9151-C3DCE30DEF29", "Краткое изложение",
                    "Предоставь краткое изложение {{текста}} по пунктам.\n"
                    "<текст>{{copied_text}}</текст>\n"
                    "На выходе предоставь только краткое изложение текста и ничего лишнего.",
                    "Ctrl+Shift+S", "", "gpt-5-mini"},
        PromptModel{"A4BF9230-6ED9-4966-846D-61CDAEC9CBEF", "Оптимизация промптов",
                    "Оптимизируй {{prompt}} в соответствии с лучшими практиками без примеров с "
                    "кодом. На выходе предоставь только оптимизированный промпт, без лишнего "
                    "текста.\n\nИзбегай:\n- Обозначения роли\n- Примеров с кодом\n- Отхода от сути "
                    "изначального {{prompt}}\n- Воды и отсутствия конкретики\n\n<prompt>\n"
                    "{{copied_text}}\n</prompt>",
                    "Ctrl+Shift+P", "", "gpt-5.1"},
    };
}

void PromptManager::clearLocked()
{
    m_prompts.clear();
    m_byId.clear();
    m_byHotkey.clear();
    m_bySpeechHotkey.clear();
}

void PromptManager::unbindLocked(const PromptModel& prompt)
{
    // Drops the prompt's bindings; another prompt with the same text takes the binding over,
    // so the indexes keep describing the prompts of the library.
    const auto unbind = [this, &prompt](std::unordered_map<std::string, std::string>& index,
                                        std::string PromptModel::*field) {
        const std::string& text = prompt.*field;
        if (text.empty())
            return;
        const auto it = index.find(text);
        if (it == index.end() || it->second != prompt.id)
            return;
        index.erase(it);
        for (auto other = m_prompts.rbegin(); other != m_prompts.rend(); ++other) {
            if (other->id != prompt.id && (*other).*field == text) {
                index.emplace(text, other->id);
                break;
            }
        }
    };
    unbind(m_byHotkey, &PromptModel::hotkey);
    unbind(m_bySpeechHotkey, &PromptModel::speechHotkey);
}

void PromptManager::indexPromptLocked(const PromptModel& prompt)
{
    const auto found = m_byId.find(prompt.id);
    if (found != m_byId.end()) {
        PromptModel& stored = m_prompts[found->second];
        const PromptModel previous = stored;
        stored = prompt;
        unbindLocked(previous);
    } else {
        m_byId.emplace(prompt.id, m_prompts.size());
        m_prompts.push_back(prompt);
    }
    if (!prompt.hotkey.empty())
        m_byHotkey[prompt.hotkey] = prompt.id;
    if (!prompt.speechHotkey.empty())
        m_bySpeechHotkey[prompt.speechHotkey] = prompt.id;
}

void PromptManager::loadPrompts()
{
    bool seeded = false;
    LoadIssue issue;
    QString stored;
    // The store is read and parsed before the lock is taken: readers (the keyboard hook's
    // prompt hotkeys among them) never wait for the settings store.
    std::vector<PromptModel> loaded;
    {
        QSettings settings;
        stored = settings.value(kDataKey).toString();
        QJsonParseError error{};
        const QJsonDocument document =
            stored.isEmpty() ? QJsonDocument() : QJsonDocument::fromJson(stored.toUtf8(), &error);
        if (!stored.isEmpty() && error.error == QJsonParseError::NoError && document.isArray()) {
            const QJsonArray array = document.array();
            for (const QJsonValue& element : array) {
                if (!element.isObject()) {
                    ++issue.skippedElements;
                    continue;
                }
                const QJsonObject object = element.toObject();
                PromptModel prompt{memberText(object, "id"),           memberText(object, "title"),
                                   memberText(object, "content"),      memberText(object, "hotkey"),
                                   memberText(object, "speechHotkey"), memberText(object, "model")};
                if (prompt.id.empty()) {
                    ++issue.skippedElements;
                    continue;
                }
                loaded.push_back(std::move(prompt));
            }
        } else {
            issue.unreadable = !stored.isEmpty();
            loaded = seedPrompts();
            seeded = true;
        }
    }
    {
        std::unique_lock lock(m_lock);
        clearLocked();
        for (const PromptModel& prompt : loaded)
            indexPromptLocked(prompt);
        m_loadIssue = issue;
    }
    if (issue.any())
        keepDamagedValue(stored, issue);
    if (seeded)
        savePrompts();
}

void PromptManager::savePrompts() const
{
    QJsonArray array;
    {
        std::shared_lock lock(m_lock);
        for (const PromptModel& prompt : m_prompts)
            array.append(toJson(prompt));
    }
    const QByteArray json = QJsonDocument(array).toJson(QJsonDocument::Compact);
    QSettings settings;
    settings.setValue(kDataKey, QString::fromUtf8(json));
    settings.sync();
}

void PromptManager::upsertPrompt(const PromptModel& prompt)
{
    if (prompt.id.empty())
        return;
    {
        std::unique_lock lock(m_lock);
        indexPromptLocked(prompt);
    }
    savePrompts();
}

bool PromptManager::removePrompt(const std::string& id)
{
    {
        std::unique_lock lock(m_lock);
        const auto found = m_byId.find(id);
        if (found == m_byId.end())
            return false;
        const std::size_t position = found->second;
        const PromptModel removed = m_prompts[position];
        m_prompts.erase(m_prompts.begin() + static_cast<std::ptrdiff_t>(position));
        m_byId.erase(found);
        for (auto& [key, index] : m_byId)
            if (index > position)
                --index;
        unbindLocked(removed);
    }
    savePrompts();
    return true;
}

int PromptManager::restoreSeedPrompts()
{
    int added = 0;
    {
        std::unique_lock lock(m_lock);
        for (const PromptModel& seed : seedPrompts()) {
            const QUuid seedUuid = QUuid::fromString(QString::fromStdString(seed.id));
            bool present = false;
            for (const PromptModel& prompt : m_prompts) {
                const QUuid uuid = QUuid::fromString(QString::fromStdString(prompt.id));
                if (!uuid.isNull() && uuid == seedUuid) {
                    present = true;
                    break;
                }
            }
            if (present)
                continue;
            indexPromptLocked(seed);
            ++added;
        }
    }
    if (added > 0)
        savePrompts();
    return added;
}

std::vector<PromptModel> PromptManager::prompts() const
{
    std::shared_lock lock(m_lock);
    return m_prompts;
}

std::optional<PromptModel> PromptManager::findById(const std::string& id) const
{
    std::shared_lock lock(m_lock);
    const auto found = m_byId.find(id);
    if (found == m_byId.end())
        return std::nullopt;
    return m_prompts[found->second];
}

std::optional<PromptModel> PromptManager::findByHotkey(const std::string& hotkey) const
{
    std::shared_lock lock(m_lock);
    const auto bound = m_byHotkey.find(hotkey);
    if (bound == m_byHotkey.end())
        return std::nullopt;
    return m_prompts[m_byId.at(bound->second)];
}

std::optional<PromptModel> PromptManager::findBySpeechHotkey(const std::string& hotkey) const
{
    std::shared_lock lock(m_lock);
    const auto bound = m_bySpeechHotkey.find(hotkey);
    if (bound == m_bySpeechHotkey.end())
        return std::nullopt;
    return m_prompts[m_byId.at(bound->second)];
}

std::vector<PromptHotkeyBinding> PromptManager::bindings(std::string PromptModel::*field) const
{
    std::vector<PromptHotkeyBinding> result;
    std::shared_lock lock(m_lock);
    for (const PromptModel& prompt : m_prompts) {
        const std::string& text = prompt.*field;
        if (text.empty())
            continue;
        if (const std::optional<ParsedHotkey> parsed = parseHotkeyString(text))
            result.push_back({text, *parsed});
    }
    return result;
}

std::vector<PromptHotkeyBinding> PromptManager::hotkeyBindings() const
{
    return bindings(&PromptModel::hotkey);
}

std::vector<PromptHotkeyBinding> PromptManager::speechHotkeyBindings() const
{
    return bindings(&PromptModel::speechHotkey);
}

std::optional<std::string> PromptManager::promptIdForHotkey(const std::string& text) const
{
    if (std::optional<PromptModel> prompt = findByHotkey(text))
        return std::move(prompt->id);
    return std::nullopt;
}

std::optional<std::string> PromptManager::promptIdForSpeechHotkey(const std::string& text) const
{
    if (std::optional<PromptModel> prompt = findBySpeechHotkey(text))
        return std::move(prompt->id);
    return std::nullopt;
}

PromptManager::LoadIssue PromptManager::loadIssue() const
{
    std::shared_lock lock(m_lock);
    return m_loadIssue;
}

} // namespace tolvin
