/*
 * Word rules that decide how a word is compared, whether it may be stored and whether its
 * capitalisation counts. The comparison key is the trimmed, composed text put in lower case. The
 * acceptance and capitalisation checks take their text as given, without trimming it.
 */
#include "dictionary/DictionaryWords.h"

#include "core/Utf8.h"
#include "dictionary/WordBoundary.h"

#include <QString>
#include <QStringList>

namespace tolvin {

namespace {

bool isTrimmedByte(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isAsciiLetterByte(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

std::string trimWhitespace(std::string_view text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isTrimmedByte(text[begin]))
        ++begin;
    while (end > begin && isTrimmedByte(text[end - 1]))
        --end;
    if (begin == end)
        return {};
    const QString trimmed =
        QString::fromUtf8(text.data() + begin, static_cast<qsizetype>(end - begin));
    return trimmed.normalized(QString::NormalizationForm_C).toStdString();
}

std::string normalizeDictionaryWord(std::string_view word)
{
    return toLowerUtf8(trimWhitespace(word));
}

bool isAcceptableDictionaryWord(std::string_view word)
{
    if (word.empty() || utf8Length(word) > kMaxDictionaryWordLength)
        return false;
    bool previousJoiner = false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const auto c = static_cast<unsigned char>(word[i]);
        if (c == '-' || c == '\'') {
            if (i == 0 || previousJoiner || i + 1 == word.size())
                return false;
            previousJoiner = true;
            continue;
        }
        // Bytes from 0x80 up pass unexamined, so both bytes of a Cyrillic letter are accepted,
        // while digits, inner spaces and other ASCII signs are refused.
        if (!isAsciiLetterByte(c) && c < 0x80)
            return false;
        previousJoiner = false;
    }
    return true;
}

bool hasDistinctiveCase(std::string_view word)
{
    const QString text = QString::fromUtf8(word.data(), static_cast<qsizetype>(word.size()));
    QString letters;
    for (QChar ch : text) {
        if (ch.isLetter())
            letters.append(ch);
    }
    if (letters.size() < 2)
        return false;
    if (letters == letters.toUpper())
        return true;
    const QStringList parts = text.split(QLatin1Char('-'), Qt::KeepEmptyParts);
    for (const QString& part : parts) {
        if (part.isEmpty())
            return false;
        const QString rest = part.mid(1);
        if (part.at(0).isUpper() && rest == rest.toLower())
            continue;
        // The first part that is not a capital followed by lower case decides for the whole word:
        // hello equals its lower case and gives false, while Нью-йорк, stopped at its second part,
        // gives true. Нью-Йорк passes both parts and ends in the final false.
        return text != text.toLower();
    }
    return false;
}

} // namespace tolvin
