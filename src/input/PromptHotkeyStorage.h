#pragma once

#include "input/HotkeyDef.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tolvin {

class IPromptHotkeySource;

// The hotkeys of the user's prompts, published as one immutable snapshot for the input
// thread. Rebuilt on the GUI thread whenever the prompt library changes; a reader keeps the
// snapshot it took until it lets it go.
class PromptHotkeyStorage
{
public:
    struct Entry
    {
        enum class Kind : std::int32_t {
            Text = 0,   // runs the prompt on the selected text
            Speech = 1, // dictation whose result goes through the prompt
        };

        HotkeyDef hotkey;
        std::string promptId;
        Kind kind = Kind::Text;
    };
    using Snapshot = std::shared_ptr<const std::vector<Entry>>;

    // `source` is not owned and may be null (then every rebuild publishes no entries).
    explicit PromptHotkeyStorage(const IPromptHotkeySource* source);
    PromptHotkeyStorage(const PromptHotkeyStorage&) = delete;
    PromptHotkeyStorage& operator=(const PromptHotkeyStorage&) = delete;

    // Publishes the text hotkeys of the prompts, then their speech hotkeys.
    void rebuild();

    Snapshot snapshot() const;
    // Whether the published snapshot has no entries; read without the lock.
    bool isEmpty() const { return m_empty.load(); }

private:
    const IPromptHotkeySource* m_source;
    mutable std::mutex m_mutex;
    Snapshot m_entries;
    std::atomic<bool> m_empty{true};
};

} // namespace tolvin
