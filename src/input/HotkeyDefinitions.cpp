/*
 * Reads six hotkeys as text from the settings, parses each one and publishes it in its own atomic,
 * from which two getters copy them out in groups. No lock is taken, so a getter never waits for a
 * reload.
 */
#include "input/HotkeyDefinitions.h"

#include <QSettings>
#include <QString>

namespace tolvin {

namespace {

HotkeyDef readHotkey(const QSettings& settings, const char* key, const char* fallback)
{
    // The fallback passes through the same parser as a stored text, so a default has to be written
    // in the parser's own key names.
    const QString text =
        settings.value(QLatin1String(key), QString::fromLatin1(fallback)).toString();
    return HotkeyDef::fromString(text.toStdString());
}

} // namespace

void HotkeyDefinitions::load()
{
    // QSettings takes the organisation and application names from QCoreApplication here, so they
    // must be set before this runs.
    const QSettings settings;
    m_caseSwitch.store(readHotkey(settings, CaseSwitchKey, "Shift+Ctrl+Z"));
    m_translation.store(readHotkey(settings, TranslationKey, "Shift+Ctrl+T"));
    m_addWord.store(readHotkey(settings, AddWordKey, "Ctrl+D"));
    m_layoutSwitch.store(readHotkey(settings, LayoutSwitchKey, "Alt"));
    m_speech.store(readHotkey(settings, SpeechKey, "Ctrl+Space"));
    m_sentencePunctuation.store(readHotkey(settings, SentencePunctuationKey, "Ctrl+."));
}

void HotkeyDefinitions::actionHotkeys(HotkeyDef& caseSwitch, HotkeyDef& translation,
                                      HotkeyDef& addWord, HotkeyDef& layoutSwitch) const
{
    caseSwitch = m_caseSwitch.load();
    translation = m_translation.load();
    addWord = m_addWord.load();
    layoutSwitch = m_layoutSwitch.load();
}

void HotkeyDefinitions::speechHotkeys(HotkeyDef& speech, HotkeyDef& sentencePunctuation) const
{
    speech = m_speech.load();
    sentencePunctuation = m_sentencePunctuation.load();
}

} // namespace tolvin
