/*
 * Answers the dictation's spelling questions from a shared AutoCorrectionManager. Word checks go
 * to the manager and suggestions to the engine it holds, while bestCorrection needs both: the
 * manager decides whether a word is corrected, the engine preferably supplies the text. Without a
 * manager the calls give neutral answers instead of failing.
 */
#include "speech/adapter/QtSpellCheckerAdapter.h"

#include "dictionary/CorrectionResult.h"
#include "spell/AutoCorrectionManager.h"
#include "spell/SpellCheckEngine.h"

namespace tolvin::speech {

QtSpellCheckerAdapter::QtSpellCheckerAdapter(std::shared_ptr<AutoCorrectionManager> manager)
    : m_manager(std::move(manager))
{}

bool QtSpellCheckerAdapter::isAvailable(const std::string&)
{
    return m_manager && m_manager->hasDictionaries();
}

bool QtSpellCheckerAdapter::isCorrectFast(const std::string& word, const std::string& language,
                                          SpellPriority)
{
    return isCorrect(word, language);
}

bool QtSpellCheckerAdapter::isCorrect(const std::string& word, const std::string& language)
{
    // With no manager a word counts as correct, so missing dictionaries do not mark text as wrong.
    return !m_manager || m_manager->isCorrect(word, language);
}

std::vector<std::string> QtSpellCheckerAdapter::suggest(const std::string& word,
                                                        const std::string& language)
{
    if (!m_manager || m_manager->engine() == nullptr)
        return {};
    return m_manager->engine()->suggest(word, language);
}

SpellCorrection QtSpellCheckerAdapter::bestCorrection(const std::string& word,
                                                      const std::string& language, int maxDistance)
{
    if (!m_manager || m_manager->engine() == nullptr)
        return {};
    const auto correction = m_manager->findCorrection(word, language);
    // The manager's verdict comes first: if it has no correction, the engine is not asked.
    if (!correction)
        return {};
    const SpellSuggestion suggestion =
        m_manager->engine()->bestSuggestion(word, language, maxDistance);
    if (!suggestion.text.empty())
        return {suggestion.text, suggestion.score, suggestion.distance, true};
    // The engine gave no text within this call, so the manager's own correction stands in, with a
    // fixed distance of 1.
    return {correction->correctedWord, correction->confidence, 1, true};
}

void QtSpellCheckerAdapter::notifyTypingActivity()
{
    if (m_manager && m_manager->engine() != nullptr)
        m_manager->engine()->notifyTyping();
}

} // namespace tolvin::speech
