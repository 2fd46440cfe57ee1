#pragma once

#include <QLineEdit>
#include <QString>
#include <QTextEdit>

#include <functional>
#include <optional>

namespace tolvin::ui {

// Plain text with Markdown-style list markers ("- ", "1. ", two spaces per level) from pasted
// HTML; no value when the HTML holds at most one paragraph and no list, so that an ordinary
// paste runs instead.
std::optional<QString> convertPastedHtml(const QString& html);
// At most four words of the text on one line, "..." after them when there are more.
QString replacementPreviewText(const QString& fullText);
// The text before the first line break.
QString firstLineOf(const QString& fullText);

// The one-line field of a replacement row: shows a preview of a possibly multi-line text,
// edits its first line in place and takes multi-line pastes whole.
class ReplacementPreviewEdit : public QLineEdit
{
    Q_OBJECT
public:
    using Commit = std::function<void(const QString&)>;
    ReplacementPreviewEdit(const QString& fullText, Commit onCommit, QWidget* parent = nullptr);

    QString fullText() const { return m_fullText; }
    bool handlePaste();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void onTextChanged(const QString& text);

    QString m_fullText;
    Commit m_onCommit;
    bool m_updating = false;
};

// The multi-line replacement editor: pasted HTML arrives as plain text with list markers.
class MarkdownPasteTextEdit : public QTextEdit
{
    Q_OBJECT
public:
    using QTextEdit::QTextEdit;

public:
    void insertFromMimeData(const QMimeData* source) override;
};

} // namespace tolvin::ui
