/*
 * Copies the feature switches from the settings store into atomic fields, giving a default for
 * each missing key. Every field is stored on its own, so a reload is not one atomic step.
 */
#include "core/CachedSettings.h"

#include <QSettings>
#include <QString>

namespace tolvin {

namespace {

// Enough because no field announces that another is ready; a reader needs just the one value.
constexpr auto kRelaxed = std::memory_order_relaxed;

bool readBool(const QSettings& store, const char* key, bool fallback)
{
    return store.value(QLatin1String(key), fallback).toBool();
}

SpellCheckSensitivity sensitivityFromText(const QString& text)
{
    if (text == QLatin1String("low"))
        return SpellCheckSensitivity::Low;
    if (text == QLatin1String("high"))
        return SpellCheckSensitivity::High;
    // A missing, unknown or differently capitalised text, such as "High", ends up here.
    return SpellCheckSensitivity::Medium;
}

} // namespace

void CachedSettings::reload(CachedSettings& s)
{
    const QSettings store;
    s.autoReplacementEnabled.store(readBool(store, "autoReplacementEnabled", true), kRelaxed);
    s.stickyShiftNormalizationEnabled.store(
        readBool(store, "stickyShiftNormalizationEnabled", true), kRelaxed);
    s.translationEnabled.store(readBool(store, "translationEnabled", true), kRelaxed);
    s.listContinuationEnabled.store(readBool(store, "listContinuationEnabled", true), kRelaxed);
    s.spellCheckEnabled.store(readBool(store, "spellCheckEnabled", false), kRelaxed);
    // The 5 stands in for a missing key only; stored text that is not a number becomes 0.
    s.spellCheckMinWordLength.store(
        store.value(QStringLiteral("spellCheckMinWordLength"), 5).toInt(), kRelaxed);
    s.spellCheckSensitivity.store(
        sensitivityFromText(
            store.value(QStringLiteral("spellCheckSensitivity"), QStringLiteral("medium"))
                .toString()),
        kRelaxed);
    s.speechRecognitionEnabled.store(readBool(store, "speechRecognitionEnabled", false), kRelaxed);
    // A missing key means toggle mode; any stored text other than "toggle" switches it off.
    s.speechHotkeyToggleMode.store(
        store.value(QStringLiteral("speechHotkeyMode"), QStringLiteral("toggle")).toString() ==
            QLatin1String("toggle"),
        kRelaxed);
    // The older key is the fallback of the current one.
    const QVariant legacyPunctuation =
        store.value(QStringLiteral("speechSentencePunctuationEnabled"), false);
    // With only the older key stored as true the result is true; once the current key exists, it
    // decides alone.
    s.sentencePunctuationEnabled.store(
        store.value(QStringLiteral("sentencePunctuationEnabled"), legacyPunctuation).toBool(),
        kRelaxed);
}

} // namespace tolvin
