/*
 * Turns pasted rich text into plain text with Markdown-like lists, and edits a multi-line text
 * through a single-line field. ReplacementPreviewEdit keeps the whole text in m_fullText and shows
 * only a part: the first line while focused, a short preview otherwise. Typing and pasting change
 * m_fullText and report it through m_onCommit, while m_updating marks the field's own setText
 * calls, which must not count as edits. Both editors use convertPastedHtml and fall back to the
 * normal paste when it returns nothing.
 */
#include "ui/pages/ReplacementTextFields.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMap>
#include <QMenu>
#include <QMimeData>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextList>

namespace tolvin::ui {

// Works in two passes: the HTML is parsed into blocks and recorded as blank, paragraph or item,
// then the records are joined with normalised blank lines. A paragraph "A" followed by a bullet
// "x" gives "A", a line break and "- x".
std::optional<QString> convertPastedHtml(const QString& html)
{
    if (html.trimmed().isEmpty())
        return std::nullopt;
    QTextDocument document;
    document.setHtml(html);

    enum class Kind { Blank, Paragraph, Item };
    struct Record
    {
        Kind kind;
        QString line;
    };
    QMap<int, int> counters;
    QList<Record> records;
    int paragraphs = 0;
    bool sawItem = false;

    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QString text = block.text().trimmed();
        if (QTextList* list = block.textList()) {
            const QTextListFormat format = list->format();
            // Qt counts list indents from 1, so the outermost list has depth 0 and each level adds
            // two spaces.
            const int depth = std::max(0, format.indent() - 1);
            const QString prefix(2 * depth, QLatin1Char(' '));
            QString line;
            switch (format.style()) {
            case QTextListFormat::ListDecimal:
            case QTextListFormat::ListLowerAlpha:
            case QTextListFormat::ListUpperAlpha:
            case QTextListFormat::ListLowerRoman:
            case QTextListFormat::ListUpperRoman: {
                // Letters and Roman numerals become decimal numbers too. Deeper counters are
                // dropped, so a nested list under item 2 starts at 1 again instead of continuing
                // the one under item 1.
                const int number = counters.value(depth, 0) + 1;
                counters[depth] = number;
                for (auto it = counters.begin(); it != counters.end();) {
                    if (it.key() > depth)
                        it = counters.erase(it);
                    else
                        ++it;
                }
                line = QStringLiteral("%1%2. %3").arg(prefix).arg(number).arg(text);
                break;
            }
            default:
                // A bullet ends the numbering at its depth; a numbered item after it starts at 1.
                counters.remove(depth);
                line = QStringLiteral("%1- %2").arg(prefix, text);
                break;
            }
            records.push_back({Kind::Item, line});
            sawItem = true;
        } else if (text.isEmpty()) {
            records.push_back({Kind::Blank, QString()});
        } else {
            records.push_back({Kind::Paragraph, text});
            ++paragraphs;
        }
    }
    // A single paragraph without a list gains nothing from conversion, so the caller pastes it as
    // usual.
    if (!sawItem && paragraphs <= 1)
        return std::nullopt;

    QStringList out;
    std::optional<Kind> lastContent;
    for (const Record& r : records) {
        switch (r.kind) {
        case Kind::Blank:
            // Blank lines at the start are dropped and several in a row become one.
            if (!out.isEmpty() && !out.last().isEmpty())
                out.push_back(QString());
            break;
        case Kind::Paragraph:
            // Separates a paragraph from whatever precedes it by one empty line.
            if (lastContent && !out.isEmpty() && !out.last().isEmpty())
                out.push_back(QString());
            out.push_back(r.line);
            lastContent = Kind::Paragraph;
            break;
        case Kind::Item:
            // A list follows its introducing paragraph directly, without the empty line between
            // them.
            if (lastContent == Kind::Paragraph && !out.isEmpty() && out.last().isEmpty())
                out.removeLast();
            out.push_back(r.line);
            lastContent = Kind::Item;
            break;
        }
    }
    while (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out.join(QLatin1Char('\n'));
}

// Shows at most four words: "a b c d e" becomes "a b c d...", while "a b c d" stays whole.
QString replacementPreviewText(const QString& fullText)
{
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    const QStringList words = fullText.split(spaces, Qt::SkipEmptyParts);
    if (words.size() > 4)
        return words.mid(0, 4).join(QLatin1Char(' ')) + QStringLiteral("...");
    return words.join(QLatin1Char(' '));
}

QString firstLineOf(const QString& fullText)
{
    static const QRegularExpression lineBreak(QStringLiteral("[\\r\\n]"));
    const qsizetype at = fullText.indexOf(lineBreak);
    return at < 0 ? fullText : fullText.left(at);
}

ReplacementPreviewEdit::ReplacementPreviewEdit(const QString& fullText, Commit onCommit,
                                               QWidget* parent)
    : QLineEdit(parent), m_fullText(fullText), m_onCommit(std::move(onCommit))
{
    connect(this, &QLineEdit::textChanged, this, &ReplacementPreviewEdit::onTextChanged);
}

void ReplacementPreviewEdit::onTextChanged(const QString& text)
{
    // Only typing in the focused field is an edit. Without this check the shortened preview could
    // overwrite the full text.
    if (!hasFocus() || m_updating)
        return;
    static const QRegularExpression lineBreak(QStringLiteral("[\\r\\n]"));
    // The field edits the first line only: the lines after it, which it does not show, stay
    // as they are, also when the field is emptied.
    const qsizetype at = m_fullText.indexOf(lineBreak);
    // mid(at) starts at the line break itself: with "a\nb" stored, typing "ax" gives "ax\nb".
    if (at >= 0)
        m_fullText = text + m_fullText.mid(at);
    else
        m_fullText = text;
    if (m_onCommit)
        m_onCommit(m_fullText);
}

// Takes over a paste that has several lines or a list and returns true; false leaves it to the
// normal paste. The pasted text replaces the whole value, not just the selection, because the
// field cannot show an insertion across lines.
bool ReplacementPreviewEdit::handlePaste()
{
    const QMimeData* data = QApplication::clipboard()->mimeData();
    if (!data)
        return false;
    std::optional<QString> value;
    if (data->hasHtml())
        value = convertPastedHtml(data->html());
    // Also reached when the HTML was a single paragraph.
    if (!value) {
        const QString plain = data->text();
        if (plain.contains(QLatin1Char('\n')) || plain.contains(QLatin1Char('\r')))
            value = plain;
    }
    if (!value)
        return false;
    m_fullText = *value;
    m_updating = true;
    setText(firstLineOf(m_fullText));
    m_updating = false;
    if (m_onCommit)
        m_onCommit(m_fullText);
    return true;
}

void ReplacementPreviewEdit::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Paste) && handlePaste()) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

// Switches from the preview to the editable first line. Without m_updating, merely entering the
// field would call m_onCommit.
void ReplacementPreviewEdit::focusInEvent(QFocusEvent* event)
{
    m_updating = true;
    setText(firstLineOf(m_fullText));
    m_updating = false;
    QLineEdit::focusInEvent(event);
    selectAll();
}

void ReplacementPreviewEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    m_updating = true;
    setText(replacementPreviewText(m_fullText));
    // A long preview is then shown from its beginning.
    setCursorPosition(0);
    m_updating = false;
}

void ReplacementPreviewEdit::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createStandardContextMenu();
    for (QAction* action : menu->actions()) {
        // The action is found by its shortcut, as its label depends on the language. Its own
        // connection is cut first, or one click would paste twice.
        if (action->shortcut() == QKeySequence(QKeySequence::Paste)) {
            action->disconnect();
            connect(action, &QAction::triggered, this, [this] {
                if (!handlePaste())
                    paste();
            });
            break;
        }
    }
    menu->exec(event->globalPos());
    delete menu;
}

// QTextEdit calls this for both pasting and dropping. Converted text goes in at the cursor and
// replaces the selection.
void MarkdownPasteTextEdit::insertFromMimeData(const QMimeData* source)
{
    if (source && source->hasHtml()) {
        if (const std::optional<QString> text = convertPastedHtml(source->html())) {
            textCursor().insertText(*text);
            return;
        }
    }
    QTextEdit::insertFromMimeData(source);
}

} // namespace tolvin::ui
