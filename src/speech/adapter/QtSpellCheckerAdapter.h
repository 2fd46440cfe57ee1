/*
 * Lets the speech code check spelling through an AutoCorrectionManager that it co-owns, so the
 * manager lives at least as long as this object. Questions about words are forwarded to it, while
 * the hooks for preparing languages and scheduling background work have fixed answers.
 */
#pragma once

#include "speech/post/SpellChecker.h"

#include <memory>
#include <string>
#include <vector>

namespace tolvin {
class AutoCorrectionManager;
}

namespace tolvin::speech {

// Dictation through the typing assistants' manager: its user dictionary, caches and engine.
class QtSpellCheckerAdapter final : public ISpellChecker
{
public:
    explicit QtSpellCheckerAdapter(std::shared_ptr<AutoCorrectionManager> manager);

    bool isAvailable(const std::string& language) override;
    bool isCorrectFast(const std::string& word, const std::string& language,
                       SpellPriority priority) override;
    bool isCorrect(const std::string& word, const std::string& language) override;
    std::vector<std::string> suggest(const std::string& word, const std::string& language) override;
    SpellCorrection bestCorrection(const std::string& word, const std::string& language,
                                   int maxDistance) override;
    // Succeeds for whatever language is passed, since this adapter loads nothing itself.
    bool prepareLanguage(const std::string&, int) override { return true; }
    void notifyTypingActivity() override;
    void backgroundWorkDone() override {}
    void reservedOperation() override {}
    // Background work is not held back here; typing is only passed on to the engine through
    // notifyTypingActivity.
    bool shouldPauseBackgroundWork() override { return false; }

private:
    std::shared_ptr<AutoCorrectionManager> m_manager;
};

} // namespace tolvin::speech
