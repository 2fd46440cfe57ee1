#pragma once

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tolvin {

// Knows, for the program in the foreground, which typing features must stay out of its way.
// The user's list ("exclusions.json") is matched once per focus change; the answer is a row of
// atomic flags that the getters read without a lock, so a reader during a recompute may see
// some old and some new flags. Two built-in lists (a program that hangs on a layout switch,
// terminal programs) and a secure-field predicate complete the answer.
class ExclusionService
{
public:
    struct Entry
    {
        std::string name;
        // Full path of the program's executable (its name when it has no path): the match key.
        std::string bundleIdentifier;
        std::string displayName;
        bool isEnabled = true;
        bool blockAutoReplacement = false;
        bool blockSpellCheck = false;
        bool blockSymbolReplacement = false;
        bool blockListContinuation = false;
        bool blockHotkeys = false;
        bool blockSpeechRecognition = false;
        bool blockSentencePunctuation = false;

        bool operator==(const Entry&) const = default;
    };

    // Reads the list from filePath().
    ExclusionService();
    ExclusionService(const ExclusionService&) = delete;
    ExclusionService& operator=(const ExclusionService&) = delete;

    // "exclusions.json" in the folder "Tolvin" of the application data folder.
    static QString filePath();
    // Reads a list; a missing, unreadable or empty file gives an empty list. A file that is not
    // a JSON array is read by a tolerant line scanner; when it finds entries and the file is
    // this service's own, the file is rewritten in the current format.
    static std::vector<Entry> readEntries(const QString& path);
    // Writes a list through a save-file commit: on any failure the previous file stays intact.
    static bool saveEntries(const QString& path, const std::vector<Entry>& entries);
    // Matches two program paths: same length, ASCII letters without case, '\' and '/' alike.
    static bool sameProgram(std::string_view a, std::string_view b);

    void replaceEntries(std::vector<Entry> entries);
    // The foreground program's full path (UTF-8).
    void setActiveProgram(std::string path);
    // Installed once at start-up; called without a lock from the input thread.
    void setSecureFieldPredicate(std::function<bool()> predicate);

    bool isActiveProgramExcluded() const { return load(m_excluded); }
    bool hangsOnLayoutSwitch() const { return load(m_hangsOnLayoutSwitch); }
    bool isTerminalProgram() const { return load(m_terminal); }
    bool isSecureFieldFocused() const;
    bool blocksAutoReplacement() const { return load(m_blockAutoReplacement); }
    bool blocksSpellCheck() const { return load(m_blockSpellCheck); }
    bool blocksSymbolReplacement() const { return load(m_blockSymbolReplacement); }
    bool blocksListContinuation() const { return load(m_blockListContinuation); }
    bool blocksHotkeys() const { return load(m_blockHotkeys); }
    bool blocksSpeechRecognition() const { return load(m_blockSpeechRecognition); }
    bool blocksSentencePunctuation() const;

private:
    static bool load(const std::atomic<bool>& flag) { return flag.load(std::memory_order_relaxed); }
    void recomputeLocked();

    std::mutex m_mutex;
    std::vector<Entry> m_entries;
    std::string m_activeProgram;

    std::atomic<bool> m_excluded{false};
    std::atomic<bool> m_hangsOnLayoutSwitch{false};
    std::atomic<bool> m_terminal{false};
    std::atomic<bool> m_blockAutoReplacement{false};
    std::atomic<bool> m_blockSpellCheck{false};
    std::atomic<bool> m_blockSymbolReplacement{false};
    std::atomic<bool> m_blockListContinuation{false};
    std::atomic<bool> m_blockHotkeys{false};
    std::atomic<bool> m_blockSpeechRecognition{false};
    std::atomic<bool> m_blockSentencePunctuation{false};

    // Published atomically; every predicate installed is kept until destruction, so a reader
    // never sees one destroyed.
    std::atomic<const std::function<bool()>*> m_securePredicate{nullptr};
    std::vector<std::unique_ptr<const std::function<bool()>>> m_predicates;
};

} // namespace tolvin
