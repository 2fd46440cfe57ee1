#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolvin {

// The user's clipboard as IClipboard::backup found it, given back to restore.
struct ClipboardBackup
{
    // One clipboard format with its bytes, in the order the clipboard listed them.
    struct Format
    {
        std::uint32_t id = 0;
        std::vector<std::uint8_t> bytes;
    };

    std::wstring text; // the Unicode text (UTF-16 units)
    bool hasText = false;
    std::uint32_t sequenceNumber = 0; // the clipboard's sequence number before the backup
    // The clipboard could not be opened: nothing was read, and restoring it would wipe the
    // user's clipboard instead of bringing it back.
    bool unreadable = false;
    // A format could not be kept (its data was not rendered or is of a kind that cannot be
    // copied): restoring would lose it, so a restore refuses such a backup too.
    bool partial = false;
    // Reserved for clipboard backends of other platforms; unused on Windows.
    void* platformHandle = nullptr;
    std::uint64_t platformSerial = 1;
    std::string platformData;
    // Every format the clipboard held (pictures, files, rich text, ...), restored together.
    std::vector<Format> formats;

    // Read whole: a restore can bring every format back.
    bool complete() const { return !unreadable && !partial; }
};

} // namespace tolvin
