#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// What the tray icon needs of services that live elsewhere, as small interfaces: the request
// registry's busy state and the texts of the newest dictations.
namespace tolvin::ui {

// The registry of running cloud requests, as the tray sees it.
class IRequestRegistry
{
public:
    virtual ~IRequestRegistry() = default;
    virtual bool hasActiveRequests() const = 0;
    // Called from any thread whenever a request starts or ends; an empty callable removes it.
    virtual void setChangedCallback(std::function<void()> callback) = 0;
    virtual void cancelAll() = 0;
};

// The texts of one stored dictation (UTF-8).
struct DictationTexts
{
    std::string rawText;
    std::string processedText;
    std::optional<std::string> aiProcessedText;
};

// The speech history, as far as the tray menu reads it.
class ISpeechHistorySource
{
public:
    virtual ~ISpeechHistorySource() = default;
    // At most `count` records, newest first; empty when the history cannot be read.
    virtual std::vector<DictationTexts> loadLatestTexts(int count) const = 0;
};

} // namespace tolvin::ui
