#include "ui/UiTestSupport.h"

#include "ui/FluentProgressBar.h"
#include "ui/SpeechRecordingWidget.h"

#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTest>
#include <QWindow>

namespace tolvin::ui {
namespace {

using Phase = SpeechRecordingWidget::Phase;

class SpeechRecordingWidgetTest : public test::FluentUiTest
{
protected:
    SpeechRecordingWidget overlay;
};

struct PhaseCase
{
    int phase;
    const char* title;
    const char* hint;
    QColor color;
};

TEST_F(SpeechRecordingWidgetTest, EachPhaseHasItsTextsColourAndIcon)
{
    EXPECT_EQ(overlay.width(), 220);
    EXPECT_EQ(overlay.windowTitle(), QStringLiteral("Tolvin Speech Overlay"));
    EXPECT_FALSE(overlay.isVisible());
    const PhaseCase cases[] = {
        {Phase::Recording, "Запись...", "ESC для отмены", QColor(248, 113, 113)},
        {Phase::Processing, "Распознавание...", "ESC для отмены", QColor(96, 165, 250)},
        {Phase::Completed, "Готово", "Текст распознан", QColor(34, 197, 94)},
        {Phase::Error, "Ошибка", "Проверьте модель, микрофон и права доступа",
         QColor(251, 146, 60)},
        {Phase::Idle, "Запись...", "", QColor(160, 160, 160)},
    };
    for (const PhaseCase& c : cases) {
        overlay.setPhase(c.phase);
        EXPECT_EQ(overlay.title(), QString::fromUtf8(c.title)) << c.phase;
        EXPECT_EQ(overlay.hint(), QString::fromUtf8(c.hint)) << c.phase;
        EXPECT_EQ(overlay.levelBar()->color(), c.color) << c.phase;
        EXPECT_EQ(overlay.width(), 220);
        EXPECT_EQ(overlay.isVisible(), c.phase != Phase::Idle) << c.phase;
        const QImage icon = overlay.iconLabel()->pixmap().toImage();
        ASSERT_FALSE(icon.isNull());
        // The icon's disc is drawn in the phase colour.
        EXPECT_EQ(icon.pixelColor(icon.width() / 2, 3).rgb(), c.color.rgb()) << c.phase;
    }
}

TEST_F(SpeechRecordingWidgetTest, PaintsBlackAtEightyPercentWithRoundCorners)
{
    overlay.setPhase(Phase::Recording);
    const QImage image = test::grabImage(&overlay);
    const QColor inside = image.pixelColor(image.width() - 20, image.height() / 2);
    EXPECT_EQ(inside.alpha(), 204);
    EXPECT_EQ(inside.red(), 0);
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    EXPECT_FALSE(overlay.mask().isEmpty());
}

TEST_F(SpeechRecordingWidgetTest, LevelMeterFollowsTheMicrophoneOnlyWhileRecording)
{
    overlay.setLevel(0.5f);
    EXPECT_EQ(overlay.levelBar()->value(), 0.0);
    overlay.setPhase(Phase::Recording);
    EXPECT_TRUE(overlay.levelBar()->isVisible());
    overlay.setLevel(0.4f);
    EXPECT_NEAR(overlay.levelBar()->value(), 0.4, 1e-6);
    overlay.setLevel(1.7f);
    EXPECT_EQ(overlay.levelBar()->value(), 1.0);
    overlay.setLevel(-3.0f);
    EXPECT_EQ(overlay.levelBar()->value(), 0.0);
    overlay.setPhase(Phase::Processing);
    EXPECT_FALSE(overlay.levelBar()->isVisible());
}

TEST_F(SpeechRecordingWidgetTest, ProgressPercentages)
{
    overlay.setProgress(1, 2); // outside Processing: ignored and not stored
    overlay.setPhase(Phase::Processing);
    EXPECT_EQ(overlay.title(), QStringLiteral("Распознавание..."));
    overlay.setProgress(3, 8);
    EXPECT_EQ(overlay.title(), QStringLiteral("Распознавание • 38%"));
    overlay.setProgress(1, 8);
    EXPECT_EQ(overlay.title(), QStringLiteral("Распознавание • 13%"));
    overlay.setProgress(0, 0);
    EXPECT_EQ(overlay.title(), QStringLiteral("Распознавание • 13%"));
    // A later run starts from the last stored progress until its first report.
    overlay.setPhase(Phase::Completed);
    overlay.setPhase(Phase::Processing);
    EXPECT_EQ(overlay.title(), QStringLiteral("Распознавание..."));
}

TEST_F(SpeechRecordingWidgetTest, DiagnosticsAndHideTimers)
{
    overlay.setDiagnostic(QStringLiteral("Нет микрофона"));
    overlay.setPhase(Phase::Error);
    EXPECT_EQ(overlay.hint(), QStringLiteral("Нет микрофона"));
    EXPECT_TRUE(overlay.isHideTimerActive());
    EXPECT_EQ(overlay.hideTimerInterval(), 2000);
    overlay.setDiagnostic(QStringLiteral("Модель не найдена"));
    EXPECT_EQ(overlay.hint(), QStringLiteral("Модель не найдена"));
    overlay.setPhase(Phase::Completed);
    EXPECT_EQ(overlay.hideTimerInterval(), 1500);
    EXPECT_TRUE(overlay.diagnostic().isEmpty());
    // Recording within the 1500 ms stops the hide timer.
    overlay.setPhase(Phase::Recording);
    EXPECT_FALSE(overlay.isHideTimerActive());
    overlay.setPhase(Phase::Completed);
    QTRY_VERIFY_WITH_TIMEOUT(!overlay.isVisible(), 5000);
}

TEST_F(SpeechRecordingWidgetTest, ALongHintWrapsInsteadOfBeingCut)
{
    const QString reason =
        QStringLiteral("Микрофон занят другой программой. Закройте её и повторите запись");
    overlay.setPhase(Phase::Error);
    const int oneLine = overlay.height();
    overlay.setDiagnostic(reason);
    QLabel* hint = nullptr;
    for (QLabel* label : overlay.findChildren<QLabel*>()) {
        if (label->text() == reason)
            hint = label;
    }
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(overlay.width(), 220);
    EXPECT_GT(overlay.height(), oneLine);
    // Every line of the text has room in the label.
    EXPECT_LE(hint->heightForWidth(hint->width()), hint->height());
    EXPECT_GT(QFontMetrics(hint->font()).horizontalAdvance(reason), hint->width());
}

// Messages that come outside Error, just before the phase they belong to (no speech before Idle,
// the recording limit before Processing), are shown too: in the hint while the dictation runs,
// as the title for two seconds once it is over. The phase after that clears them.
TEST_F(SpeechRecordingWidgetTest, NoticesOutsideErrorAreShown)
{
    const QString noSpeech = QStringLiteral("Речь не распознана");
    overlay.setPhase(Phase::Recording);
    overlay.setPhase(Phase::Processing);
    overlay.setDiagnostic(noSpeech);
    EXPECT_EQ(overlay.hint(), noSpeech);
    overlay.setPhase(Phase::Idle);
    EXPECT_TRUE(overlay.isVisible());
    EXPECT_EQ(overlay.title(), noSpeech);
    EXPECT_TRUE(overlay.isHideTimerActive());
    EXPECT_EQ(overlay.hideTimerInterval(), 2000);
    overlay.setPhase(Phase::Recording);
    EXPECT_EQ(overlay.hint(), QStringLiteral("ESC для отмены"));
    EXPECT_TRUE(overlay.diagnostic().isEmpty());

    const QString limit = QStringLiteral("Достигнут лимит записи 10 минут — распознавание запущено");
    overlay.setDiagnostic(limit);
    EXPECT_EQ(overlay.hint(), limit);
    overlay.setPhase(Phase::Processing);
    EXPECT_EQ(overlay.hint(), limit);
    EXPECT_GT(overlay.height(), 0);
    overlay.setPhase(Phase::Idle);
    EXPECT_FALSE(overlay.isVisible());

    // A message while nothing runs (a stored dictation that cannot be recognised again).
    const QString missing = QStringLiteral("Запись этой диктовки не сохранилась");
    overlay.setDiagnostic(missing);
    EXPECT_TRUE(overlay.isVisible());
    EXPECT_EQ(overlay.title(), missing);
    QTRY_VERIFY_WITH_TIMEOUT(!overlay.isVisible(), 5000);

    // A refusal comes before Error and stays its message.
    overlay.setDiagnostic(QStringLiteral("Диктовка отключена для этой программы"));
    overlay.setPhase(Phase::Error);
    EXPECT_EQ(overlay.title(), QStringLiteral("Ошибка"));
    EXPECT_EQ(overlay.hint(), QStringLiteral("Диктовка отключена для этой программы"));
}

TEST_F(SpeechRecordingWidgetTest, SitsAtTheTopCentreOfTheWorkArea)
{
    overlay.setPhase(Phase::Recording);
    const QRect g = QGuiApplication::primaryScreen()->availableGeometry();
    const int centre = (g.left() + g.left() + g.width() - 1) / 2;
    EXPECT_EQ(overlay.pos(), QPoint(centre - 110, g.top() + 40));
}

// Qt's offscreen platform activates every window it shows, whatever its flags, so the test
// checks what the desktop platforms honour: the native window asks not to be focused or
// activated, and nothing inside it can take the keyboard focus.
TEST_F(SpeechRecordingWidgetTest, NeverTakesFocusFromTheWindowBeingDictatedInto)
{
    QLineEdit editor;
    editor.show();
    editor.setFocus();
    for (int phase : {Phase::Recording, Phase::Processing, Phase::Completed, Phase::Error}) {
        overlay.setPhase(phase);
        ASSERT_NE(overlay.windowHandle(), nullptr);
        EXPECT_TRUE(overlay.windowHandle()->flags() & Qt::WindowDoesNotAcceptFocus) << phase;
        EXPECT_EQ(overlay.focusWidget(), nullptr) << phase;
        EXPECT_EQ(editor.window()->focusWidget(), &editor) << phase;
    }
    EXPECT_TRUE(overlay.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(overlay.testAttribute(Qt::WA_X11DoNotAcceptFocus));
    EXPECT_EQ(overlay.focusPolicy(), Qt::NoFocus);
    for (QWidget* child : overlay.findChildren<QWidget*>())
        EXPECT_EQ(child->focusPolicy(), Qt::NoFocus) << child->metaObject()->className();
    QTest::mouseClick(&overlay, Qt::LeftButton);
    EXPECT_EQ(overlay.focusWidget(), nullptr);
}

} // namespace
} // namespace tolvin::ui
