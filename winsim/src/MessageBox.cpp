// winsim message boxes: MessageBoxW records the box and answers at once with the button the test
// chose, so a thread that shows one is not blocked.
#include "State.h"

#include "winsim/desktop.h"

#include <string>
#include <vector>

namespace winsim::detail {
namespace {

struct MessageBoxState
{
    std::vector<MessageBoxRecord> shown;
    int answer = 0;
};

MessageBoxState& boxes()
{
    static MessageBoxState state;
    return state;
}

std::u16string textOf(LPCWSTR text)
{
    std::u16string out;
    if (text)
        for (; *text; ++text)
            out.push_back(static_cast<char16_t>(*text));
    return out;
}

} // namespace

void resetMessageBoxesLocked()
{
    boxes() = {};
}

} // namespace winsim::detail

using namespace winsim;
using namespace winsim::detail;

int WINAPI MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType)
{
    std::lock_guard<std::mutex> lock(state().m);
    countCall("MessageBoxW");
    boxes().shown.push_back({hWnd, textOf(lpText), textOf(lpCaption), uType});
    if (boxes().answer != 0)
        return boxes().answer;
    return (uType & 0xF) == MB_YESNO ? IDNO : IDOK;
}

namespace winsim {

std::vector<MessageBoxRecord> messageBoxes()
{
    std::lock_guard<std::mutex> lock(state().m);
    return boxes().shown;
}

void setMessageBoxAnswer(int answer)
{
    std::lock_guard<std::mutex> lock(state().m);
    boxes().answer = answer;
}

} // namespace winsim
