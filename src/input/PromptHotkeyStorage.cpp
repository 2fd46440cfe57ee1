/*
 * Turns the hotkey bindings of a prompt source into one list and publishes it. rebuild fills a new
 * list without the lock and then swaps it in, so a reader waits only for a pointer exchange and a
 * list already handed out is never altered.
 */
#include "input/PromptHotkeyStorage.h"

#include "input/IPromptHotkeySource.h"

namespace tolvin {

// Starting with an empty list keeps snapshot from returning null before the first rebuild.
PromptHotkeyStorage::PromptHotkeyStorage(const IPromptHotkeySource* source)
    : m_source(source), m_entries(std::make_shared<const std::vector<Entry>>())
{}

void PromptHotkeyStorage::rebuild()
{
    auto entries = std::make_shared<std::vector<Entry>>();
    if (m_source) {
        const auto add = [&entries](const PromptHotkeyBinding& binding,
                                    const std::optional<std::string>& promptId, Entry::Kind kind) {
            // A binding that leads to no prompt gets no entry.
            if (!promptId)
                return;
            const ParsedHotkey& parsed = binding.hotkey;
            entries->push_back(
                Entry{HotkeyDef{parsed.modifiers, parsed.virtualKey, parsed.modifierOnly, true},
                      *promptId, kind});
        };
        for (const auto& binding : m_source->hotkeyBindings())
            add(binding, m_source->promptIdForHotkey(binding.text), Entry::Kind::Text);
        for (const auto& binding : m_source->speechHotkeyBindings())
            add(binding, m_source->promptIdForSpeechHotkey(binding.text), Entry::Kind::Speech);
    }
    // Must be read before the move below, which leaves entries null.
    const bool empty = entries->empty();
    std::lock_guard lock(m_mutex);
    m_entries = std::move(entries);
    m_empty.store(empty);
}

PromptHotkeyStorage::Snapshot PromptHotkeyStorage::snapshot() const
{
    std::lock_guard lock(m_mutex);
    return m_entries;
}

} // namespace tolvin
