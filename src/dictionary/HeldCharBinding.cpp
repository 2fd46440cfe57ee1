/*
 * Connects the executor's held-character callbacks to the token tracker. Both lambdas capture only
 * a weak pointer and lock it for the length of one call, so the executor that stores them neither
 * prolongs the tracker's life nor touches it after its end.
 */
#include "dictionary/HeldCharBinding.h"

#include "dictionary/ReplacementExecutor.h"
#include "input/TokenTracker.h"

namespace tolvin {

void bindHeldCharHandOver(ReplacementExecutor& executor,
                          const std::shared_ptr<TokenTracker>& tracker)
{
    const std::weak_ptr<TokenTracker> weak = tracker;
    HeldCharHandOver handOver;
    handOver.take = [weak]() -> std::optional<HeldChar> {
        const std::shared_ptr<TokenTracker> live = weak.lock();
        if (!live)
            return std::nullopt;
        return live->takeHeldChar();
    };
    handOver.taken = [weak](char32_t codePoint, KeyboardLayout layout, bool upperCase) {
        const std::shared_ptr<TokenTracker> live = weak.lock();
        if (!live)
            return;
        live->markHeldCharTaken();
        live->appendChar(codePoint, layout, upperCase);
    };
    executor.setHeldCharHandOver(std::move(handOver));
}

} // namespace tolvin
