#pragma once

#include "cloud/PromptModel.h"
#include "input/IPromptHotkeySource.h"

#include <cstddef>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace tolvin {

// The user's prompt library, kept in the settings store under "prompts/data" as a compact JSON
// array. Seeds itself with two built-in prompts when nothing usable is stored and answers
// lookups by id, hotkey and speech hotkey. Lookups may run on any thread while the GUI thread
// reloads: a reader sees the library whole, before or after the reload.
//
// A stored value that cannot be read, or from which prompts had to be dropped, is kept under
// "prompts/data.corrupt" before anything replaces it, and the load reports it (loadIssue()).
class PromptManager final : public IPromptHotkeySource
{
public:
    // What the last load found wrong with the stored library.
    struct LoadIssue
    {
        // The stored value was not a JSON array: the seeds replaced it.
        bool unreadable = false;
        // Array elements that could not be loaded as prompts.
        std::size_t skippedElements = 0;

        bool any() const { return unreadable || skippedElements > 0; }
    };

    PromptManager() = default;
    PromptManager(const PromptManager&) = delete;
    PromptManager& operator=(const PromptManager&) = delete;

    // Replaces the library with the stored one; nothing usable stored seeds it.
    void loadPrompts();
    // Writes the library to the settings store and flushes it.
    void savePrompts() const;
    // Inserts or replaces the prompt with this id (ignored without an id), then saves.
    void upsertPrompt(const PromptModel& prompt);
    // False when no prompt has this id; otherwise removes it and saves.
    bool removePrompt(const std::string& id);
    // Adds each built-in prompt that is missing (ids compared as UUIDs); saves when any was
    // added; returns how many.
    int restoreSeedPrompts();
    static std::vector<PromptModel> seedPrompts();

    // Copies of every prompt, in library order (the stored order; new prompts at the end).
    std::vector<PromptModel> prompts() const;
    std::optional<PromptModel> findById(const std::string& id) const;
    std::optional<PromptModel> findByHotkey(const std::string& hotkey) const;
    std::optional<PromptModel> findBySpeechHotkey(const std::string& hotkey) const;

    // The hotkey texts of the prompts that parse, with their parsed form, in library order.
    std::vector<PromptHotkeyBinding> hotkeyBindings() const override;
    std::vector<PromptHotkeyBinding> speechHotkeyBindings() const override;
    std::optional<std::string> promptIdForHotkey(const std::string& text) const override;
    std::optional<std::string> promptIdForSpeechHotkey(const std::string& text) const override;

    // What the last load found wrong; nothing after a clean load.
    LoadIssue loadIssue() const;

private:
    void clearLocked();
    void indexPromptLocked(const PromptModel& prompt);
    void unbindLocked(const PromptModel& prompt);
    std::vector<PromptHotkeyBinding> bindings(std::string PromptModel::*field) const;

    mutable std::shared_mutex m_lock;
    // The library in order; m_byId maps each id to its position.
    std::vector<PromptModel> m_prompts;
    std::unordered_map<std::string, std::size_t> m_byId;
    std::unordered_map<std::string, std::string> m_byHotkey;       // hotkey text -> id
    std::unordered_map<std::string, std::string> m_bySpeechHotkey; // speech hotkey -> id
    LoadIssue m_loadIssue;
};

} // namespace tolvin
