#pragma once

namespace tolvin::speech {

// The sentence-punctuation probe: reads the characters around the caret of a program without
// UI Automation text through synthetic keystrokes and the clipboard. Everything it does to the
// clipboard happens inside a ProbeTransaction, which gives the user's clipboard back, and the
// ClipboardRestoreGuard watches for copies that the target program delivers late.
class SentencePunctuationClipboardProbe
{
public:
    class ClipboardRestoreGuard;
    class ProbeTransaction;
};

} // namespace tolvin::speech
