#pragma once

#include <memory>

namespace tolvin {

class ReplacementExecutor;
class TokenTracker;

// Lets the replacement executor type the tracker's held character together with the replacement
// it is typing: it takes the character out of the tracker's pending slot and, once it went out,
// appends it to the token and tells the tracker that it was typed, so that the tracker's pending
// action only runs its action. The tracker is kept as a weak reference; once it is gone nothing
// is held.
void bindHeldCharHandOver(ReplacementExecutor& executor,
                          const std::shared_ptr<TokenTracker>& tracker);

} // namespace tolvin
