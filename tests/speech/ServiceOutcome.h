#pragma once

// Records what a recognition service reports and lets a test wait for the outcome.

#include "speech/SpeechRecognitionService.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace tolvin::speech {

// Marks every callback of the service and lets a test wait for the outcome.
struct Outcome
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<RecognitionResult, ProcessedText>> results;
    std::vector<ServiceError> errors;
    std::vector<std::pair<std::size_t, std::size_t>> progress;
    std::function<void(std::size_t)> onProgress;

    void attach(SpeechRecognitionService& service)
    {
        service.setResultCallback([this](const RecognitionResult& r, const ProcessedText& p) {
            std::lock_guard lock(mutex);
            results.emplace_back(r, p);
            changed.notify_all();
        });
        service.setErrorCallback([this](const ServiceError& e) {
            std::lock_guard lock(mutex);
            errors.push_back(e);
            changed.notify_all();
        });
        service.setProgressCallback([this](std::size_t done, std::size_t total) {
            {
                std::lock_guard lock(mutex);
                progress.emplace_back(done, total);
            }
            if (onProgress)
                onProgress(done);
        });
    }

    bool waitForOutcomes(std::size_t count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(120),
                                [&] { return results.size() + errors.size() >= count; });
    }
};

} // namespace tolvin::speech
