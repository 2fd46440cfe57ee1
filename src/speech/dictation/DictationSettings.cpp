/*
 * Turns the settings store into the options and voice commands of one dictation. Plain keys are
 * read with a default for a missing value, and some options are fixed here. The command list
 * starts from the built-in table, filtered and overridden by stored values, and the user's own
 * commands follow from a JSON array. Nothing is cached, so each read reflects the store as it is
 * at that moment.
 */
#include "speech/dictation/DictationSettings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <algorithm>

namespace tolvin::speech {

namespace {

// The id is also part of the setting names that override a command, so changing one detaches the
// values users have stored under it. The triggers use the same "|" list format as the stored ones.
struct BuiltinCommand
{
    const char* id;
    const char* triggers;
    const char* output;
    VoiceCommandKind kind;
};

constexpr BuiltinCommand kBuiltins[] = {
    {"cmd_period", "Точка | знак точка", ".", VoiceCommandKind::Symbol},
    {"cmd_comma", "Запятая | знак запятая", ",", VoiceCommandKind::Symbol},
    {"cmd_question", "Вопросительный знак", "?", VoiceCommandKind::Symbol},
    {"cmd_exclamation", "Восклицательный знак", "!", VoiceCommandKind::Symbol},
    {"cmd_colon", "Двоеточие", ":", VoiceCommandKind::Symbol},
    {"cmd_semicolon", "Точка с запятой", ";", VoiceCommandKind::Symbol},
    {"cmd_dash", "Тире", "\u2014", VoiceCommandKind::Symbol},
    {"cmd_hyphen", "Дефис", "-", VoiceCommandKind::Symbol},
    {"cmd_ellipsis", "Многоточие", "\u2026", VoiceCommandKind::Symbol},
    {"cmd_open_paren", "Открыть скобку | открывающая скобка", "(", VoiceCommandKind::Symbol},
    {"cmd_close_paren", "Закрыть скобку | закрывающая скобка", ")", VoiceCommandKind::Symbol},
    {"cmd_newline", "Новая строка | перенос строки", "", VoiceCommandKind::LineBreak},
    {"cmd_paragraph", "Новый абзац | на новый абзац", "", VoiceCommandKind::Paragraph},
};

// A missing key and text that is not valid JSON both give a null document, whose object() and
// array() are empty, so callers need no error branch.
QJsonDocument storedJson(QSettings& settings, const char* key)
{
    if (!settings.contains(key))
        return {};
    return QJsonDocument::fromJson(settings.value(key).toString().toUtf8());
}

VoiceCommand command(std::string id, std::vector<std::string> phrases, std::string output,
                     VoiceCommandKind kind)
{
    VoiceCommand cmd;
    cmd.id = std::move(id);
    cmd.phrases = std::move(phrases);
    cmd.output = std::move(output);
    cmd.kind = kind;
    cmd.enabled = true;
    cmd.quoteNext = false;
    return cmd;
}

} // namespace

// Trims spaces, tabs and line ends around each piece but keeps those inside it: " a b || c " gives
// "a b" and "c". An empty list gives no phrases.
std::vector<std::string> splitTriggerList(const QString& list)
{
    std::vector<std::string> phrases;
    for (const QString& piece : list.split(QLatin1Char('|'))) {
        qsizetype begin = 0;
        qsizetype end = piece.size();
        auto blank = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
        while (begin < end && blank(piece[begin]))
            ++begin;
        while (end > begin && blank(piece[end - 1]))
            --end;
        if (end > begin)
            phrases.push_back(piece.mid(begin, end - begin).toStdString());
    }
    return phrases;
}

std::vector<VoiceCommand> builtinDictationCommands()
{
    std::vector<VoiceCommand> commands;
    for (const BuiltinCommand& b : kBuiltins)
        commands.push_back(
            command(b.id, splitTriggerList(QString::fromUtf8(b.triggers)), b.output, b.kind));
    return commands;
}

DictationSettings readDictationSettings(QSettings& settings)
{
    DictationSettings out;
    out.autoInsertText = settings.value("speechAutoInsertText", true).toBool();
    // Values outside the range are pulled to its ends: a stored 0.8 becomes 0.5 and -1 becomes 0.
    const double threshold =
        std::clamp(settings.value("speechVadThreshold", 0.1).toDouble(), 0.0, 0.5);
    out.processing.enableVAD = true;
    out.processing.vadThreshold = static_cast<float>(threshold);

    TextPostProcessorOptions& text = out.text;
    text.enableVoiceCommands = settings.value("speechEnableVoiceCommands", true).toBool();
    text.convertNumbers = settings.value("speechConvertNumbers", true).toBool();
    text.applyTransliteration = settings.value("speechApplyTransliteration", true).toBool();
    text.spellcheckEnglish = settings.value("spellCheckEnabled", true).toBool();
    // The values from here to skipAllCaps are fixed for dictation and are not read from the store.
    text.cleanWhitespace = true;
    text.trimFragments = true;
    text.groupThousands = true;
    text.groupSeparator = " ";
    text.decimalSeparator = ",";
    text.spellcheck.affPath.clear();
    text.spellcheck.dicPath.clear();
    text.spellcheck.cacheLimit = 4096;
    text.spellcheck.skipAllCaps = true;
    text.spellcheck.minLen = settings.value("spellCheckMinWordLength", 5U).toUInt();
    const QString sensitivity = settings.value("spellCheckSensitivity", "medium").toString();
    // The comparison is case-sensitive, and a value other than "low" or "high" means the middle
    // distance of 2.
    text.spellcheck.maxDist = sensitivity == QLatin1String("low")    ? 1
                              : sensitivity == QLatin1String("high") ? 3
                                                                     : 2;

    const QJsonObject states = storedJson(settings, "speechBuiltinCommandStates").object();
    for (const BuiltinCommand& b : kBuiltins) {
        const QJsonValue state = states.value(QLatin1String(b.id));
        // Only a stored boolean false switches a command off; a missing entry or one of another
        // type leaves it on.
        if (state.isBool() && !state.toBool())
            continue;
        const QString id = QString::fromLatin1(b.id);
        // The default applies only when the key is absent, so a stored empty text replaces it as
        // well.
        const QString output =
            settings
                .value(QStringLiteral("speechCmdSymbol_%1").arg(id), QString::fromUtf8(b.output))
                .toString();
        // Same rule as for the output: an emptied trigger list keeps the command in the result,
        // but with no phrases.
        const QString triggers =
            settings
                .value(QStringLiteral("speechCmdTrigger_%1").arg(id), QString::fromUtf8(b.triggers))
                .toString();
        out.commands.push_back(
            command(b.id, splitTriggerList(triggers), output.toStdString(), b.kind));
    }
    for (const QJsonValue& value : storedJson(settings, "speechCustomCommands").array()) {
        if (!value.isObject())
            continue;
        const QJsonObject o = value.toObject();
        // A custom command without a boolean "enabled" field counts as enabled.
        if (!o.value("enabled").toBool(true))
            continue;
        // Custom commands carry an empty id and insert their text as a symbol; line breaks and
        // paragraphs come from the built-in table only.
        out.commands.push_back(command({}, splitTriggerList(o.value("trigger").toString()),
                                       o.value("symbol").toString().toStdString(),
                                       VoiceCommandKind::Symbol));
    }
    return out;
}

} // namespace tolvin::speech
