#pragma once

#include "platform/IClipboard.h"

#include <functional>
#include <memory>

class QObject;

namespace tolvin {

// Calls `then` on the context's thread (the calling thread, through its event loop, when the
// context is null) once the paste of the clipboard's temporary text has been read or surely
// will not be; when the read cannot be seen, `pauseMs` after this call. The clipboard is asked
// every 10 ms meanwhile, on that thread, which keeps answering the clipboard's requests.
void afterPasteRead(std::shared_ptr<IClipboard> clipboard, QObject* context, int pauseMs,
                    std::function<void(IClipboard::PasteRead)> then);

} // namespace tolvin
