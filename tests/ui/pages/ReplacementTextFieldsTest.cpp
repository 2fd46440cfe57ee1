// Pasted HTML turned into plain replacement text, the one-line preview and the row field that
// edits the first line of a multi-line replacement.
#include "ui/pages/ReplacementTextFields.h"

#include "ui/UiTestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTest>

namespace tolvin {
namespace {

using ui::convertPastedHtml;

// No value means that the HTML has no structure worth converting and the caller should paste it
// the ordinary way. Blank input and a single paragraph fall in that group; lists or several
// paragraphs are converted.
TEST(ConvertPastedHtml, ListsAndParagraphsBecomeMarkdownLikeText)
{
    const struct
    {
        const char* name;
        const char* html;
        // Optional, so that a declined conversion can be told apart from a conversion to an empty
        // text.
        std::optional<const char*> text;
    } cases[] = {
        {"empty", "  ", std::nullopt},
        {"one paragraph", "<p>Просто текст</p>", std::nullopt},
        {"two paragraphs", "<p>Первый</p><p>Второй</p>", "Первый\n\nВторой"},
        {"paragraph then bullets", "<p>Список:</p><p></p><ul><li>один</li><li>два</li></ul>",
         "Список:\n- один\n- два"},
        {"nested bullet under numbers",
         "<ol><li>first<ul><li>inner</li></ul></li><li>second</li></ol>",
         "1. first\n  - inner\n2. second"},
        {"numbering continues after a paragraph",
         "<ol><li>a</li><li>b</li></ol><p>между</p><ol><li>c</li></ol>",
         "1. a\n2. b\n\nмежду\n3. c"},
        {"upper roman counts in decimal", "<ol type=\"I\"><li>x</li><li>y</li><li>z</li></ol>",
         "1. x\n2. y\n3. z"},
        {"empty item keeps its marker", "<ul><li>a</li><li>&nbsp;</li></ul>", "- a\n- "},
        {"formatting is dropped",
         "<p><b>Жирный</b> и <i>курсив</i></p><ul><li><a href=\"x\">ссылка</a></li></ul>",
         "Жирный и курсив\n- ссылка"},
    };
    for (const auto& c : cases) {
        const std::optional<QString> got = convertPastedHtml(QString::fromUtf8(c.html));
        // A declined case ends here, before the expected text is dereferenced.
        if (!c.text) {
            EXPECT_FALSE(got.has_value()) << c.name;
            continue;
        }
        ASSERT_TRUE(got.has_value()) << c.name;
        EXPECT_EQ(*got, QString::fromUtf8(*c.text)) << c.name;
    }
}

TEST(ReplacementPreview, FourWordsAtMost)
{
    EXPECT_EQ(ui::replacementPreviewText(QStringLiteral("два слова")), QStringLiteral("два слова"));
    // Words are split at line breaks and runs of blanks and joined with one blank. Here five words
    // become four plus "...", while the two words above get no dots.
    EXPECT_EQ(ui::replacementPreviewText(QStringLiteral("one two\nthree  four five")),
              QStringLiteral("one two three four..."));
    EXPECT_EQ(ui::replacementPreviewText(QStringLiteral("  \n ")), QString());
    // A Windows line ending is cut off whole, with no carriage return left at the end of the line.
    EXPECT_EQ(ui::firstLineOf(QStringLiteral("a\r\nb")), QStringLiteral("a"));
}

// Adds nothing to its base; it gives the widget tests the user interface environment that the
// plain function tests above do without.
class ReplacementPreviewEditTest : public test::FluentUiTest
{
};

TEST_F(ReplacementPreviewEditTest, EditsTheFirstLineAndTakesMultiLinePastesWhole)
{
    // Declared before `host`, whose child fields write into it through their callbacks, so it
    // outlives them.
    QStringList commits;
    QWidget host;
    // Gives the focus somewhere to go when `field` has to lose it.
    auto* other = new QLineEdit(&host);
    auto* field = new ui::ReplacementPreviewEdit(
        QStringLiteral("first line\nsecond line\nthird"),
        [&commits](const QString& text) { commits.push_back(text); }, &host);
    field->move(0, 40);
    // The first preview is set from outside; later the field switches between preview and first
    // line by itself as the focus comes and goes.
    field->setText(ui::replacementPreviewText(field->fullText()));
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    EXPECT_EQ(field->text(), QStringLiteral("first line second line..."));

    field->setFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(field->text(), QStringLiteral("first line"));
    // Gaining focus selects the whole first line, so the typing below replaces "first line" with
    // "new" and leaves the two hidden lines alone.
    EXPECT_EQ(field->selectedText(), QStringLiteral("first line"));
    QTest::keyClicks(field, QStringLiteral("new"));
    EXPECT_EQ(field->fullText(), QStringLiteral("new\nsecond line\nthird"));
    // How many commits three keystrokes make is left open; only their presence matters here.
    EXPECT_TRUE(commits.size() >= 1);

    QApplication::clipboard()->setText(QStringLiteral("alpha\nbeta"));
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    // The cursor stood after "new" with nothing selected, yet a paste with a line break replaces
    // the complete text, hidden lines included.
    EXPECT_EQ(field->fullText(), QStringLiteral("alpha\nbeta"));
    EXPECT_EQ(field->text(), QStringLiteral("alpha"));
    EXPECT_EQ(commits.last(), QStringLiteral("alpha\nbeta"));

    // Allocated with new and never deleted here, because the clipboard takes ownership in
    // setMimeData. The plain text differs from the HTML on purpose: using it would give one line
    // with no numbers.
    auto* html = new QMimeData;
    html->setHtml(QStringLiteral("<p>Итого:</p><ol><li>раз</li><li>два</li></ol>"));
    html->setText(QStringLiteral("Итого: раз два"));
    QApplication::clipboard()->setMimeData(html);
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(field->fullText(), QStringLiteral("Итого:\n1. раз\n2. два"));

    // A single line is pasted at the cursor as usual.
    QApplication::clipboard()->setText(QStringLiteral("!"));
    field->setCursorPosition(field->text().size());
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(field->fullText(), QStringLiteral("Итого:!\n1. раз\n2. два"));

    // Emptying the field empties the first line only: the lines it does not show are kept,
    // in what is stored too.
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    // The leading line break stands for the first line, now empty, so the hidden lines keep their
    // places.
    EXPECT_EQ(field->fullText(), QStringLiteral("\n1. раз\n2. два"));
    EXPECT_EQ(commits.last(), QStringLiteral("\n1. раз\n2. два"));

    other->setFocus();
    QCoreApplication::processEvents();
    // The preview skips the empty first line; the remaining text is exactly four words, so no dots
    // follow.
    EXPECT_EQ(field->text(), QStringLiteral("1. раз 2. два"));

    // A one-line replacement emptied is empty.
    auto* single = new ui::ReplacementPreviewEdit(
        QStringLiteral("->"), [&commits](const QString& text) { commits.push_back(text); }, &host);
    // A child added after its parent was shown stays hidden until it is shown itself, and a hidden
    // field cannot take the focus.
    single->show();
    single->setFocus();
    QCoreApplication::processEvents();
    // Focus has selected both characters of "->", so one Backspace removes them together.
    QTest::keyClick(single, Qt::Key_Backspace);
    EXPECT_EQ(single->fullText(), QString());
}

TEST_F(ReplacementPreviewEditTest, TheEditorTurnsPastedHtmlIntoText)
{
    ui::MarkdownPasteTextEdit editor;
    // With rich text refused, anything inserted must arrive as plain text, which makes the list
    // markers below the work of the conversion.
    editor.setAcceptRichText(false);
    QMimeData data;
    data.setHtml(QStringLiteral("<ul><li>один</li><li>два</li></ul>"));
    editor.insertFromMimeData(&data);
    EXPECT_EQ(editor.toPlainText(), QStringLiteral("- один\n- два"));
    // One formatted paragraph is not converted, so the editor falls back to the plain text
    // supplied with it.
    QMimeData single;
    single.setHtml(QStringLiteral("<p><b>one</b></p>"));
    single.setText(QStringLiteral("one"));
    editor.clear();
    editor.insertFromMimeData(&single);
    EXPECT_EQ(editor.toPlainText(), QStringLiteral("one"));
}

} // namespace
} // namespace tolvin
