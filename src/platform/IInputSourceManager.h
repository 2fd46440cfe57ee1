#pragma once

namespace tolvin {

// The keyboard layout of the program the user is typing in: is it Russian, switch it.
class IInputSourceManager
{
public:
    virtual ~IInputSourceManager() = default;
    virtual bool isRussianLayoutActive() = 0;
    virtual bool switchToEnglish() = 0;
    virtual bool switchToRussian() = 0;
    // Both an English and the Russian layout are installed.
    virtual bool isAvailable() = 0;
    // Re-reads the input sources on platforms that track them; nothing on Windows.
    virtual void refreshSources() = 0;
    // Lets go of platform input-source connections; nothing on Windows.
    virtual void releaseSources() = 0;
};

} // namespace tolvin
