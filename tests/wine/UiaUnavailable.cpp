// The UI Automation client for the MinGW-w64 build run on wine: MinGW's headers have no UI
// Automation client interfaces, so here the automation object is never created and every
// question gets its "unavailable" answer, which the callers handle as on a Windows without it.
#include "platform/windows/UiaClient.h"

namespace platform::windows {

UiaClient::UiaClient() = default;

UiaClient::~UiaClient() = default;

bool UiaClient::focusedElementIsPassword() const
{
    return false;
}

std::optional<tolvin::FocusedFieldText> UiaClient::focusedFieldText() const
{
    return std::nullopt;
}

std::optional<bool> UiaClient::hasSelection() const
{
    return std::nullopt;
}

bool UiaClient::isEditableFocused() const
{
    return false;
}

} // namespace platform::windows
