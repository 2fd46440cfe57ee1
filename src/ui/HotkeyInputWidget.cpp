/*
 * Records a hotkey in a read-only field with a clear button beside it. A press on the field
 * reaches eventFilter and starts a capture, which hands onCapturedKey to the hotkey manager. That
 * callback judges each key event and does not touch the child widgets itself: it posts queued
 * calls to stopCapture, finishWith or the refusal prompt. m_capturing, an atomic flag, decides
 * whether key events count, and m_hotkey holds the accepted text that the field returns to after a
 * cancelled recording.
 */
#include "ui/HotkeyInputWidget.h"

#include "input/HotkeyDef.h"
#include "input/HotkeyManager.h"
#include "ui/FluentStyle.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

namespace tolvin::ui {

namespace {

constexpr std::uint16_t kEscape = 27;

const char* const kRecordingStyleSheet =
    "QLineEdit {  background-color: rgb(255,255,240);  color: rgb(26,26,26);  border: 1px solid "
    "rgba(0,0,0,0.09);  border-bottom: 2px solid rgb(0,103,192);  border-radius: 4px;  padding: "
    "5px "
    "10px;  padding-bottom: 4px;  font-family: 'Segoe UI Variable';}";

QString idlePlaceholder()
{
    return QStringLiteral("Нажмите для записи");
}
QString recordingPlaceholder()
{
    return QStringLiteral("Комбинация клавиш...");
}
QString refusedPlaceholder()
{
    return QStringLiteral("Добавьте клавишу");
}
QString refusedExplanation()
{
    return QStringLiteral("Две клавиши-модификатора без основной клавиши не подходят: нажмите "
                          "один модификатор или добавьте к ним клавишу.");
}

// The modifier bit of a modifier key, 0 for any other key.
std::uint32_t modifierBit(std::uint16_t virtualKey)
{
    switch (HotkeyManager::foldModifierKey(virtualKey)) {
    case 16: return HotkeyDef::Shift;
    case 17: return HotkeyDef::Ctrl;
    case 18: return HotkeyDef::Alt;
    case 91: return HotkeyDef::Win;
    default: return 0;
    }
}

std::uint32_t heldModifiers(const KeyEvent& event)
{
    return (event.ctrl ? HotkeyDef::Ctrl : 0u) | (event.alt ? HotkeyDef::Alt : 0u) |
           (event.shift ? HotkeyDef::Shift : 0u) | (event.win ? HotkeyDef::Win : 0u);
}

int bitCount(std::uint32_t bits)
{
    int n = 0;
    // Each round clears the lowest set bit: binary 101 becomes 100, then 0, which counts 2.
    for (; bits; bits &= bits - 1)
        ++n;
    return n;
}

} // namespace

HotkeyInputWidget::HotkeyInputWidget(HotkeyManager& hotkeyManager, QWidget* parent)
    : QWidget(parent), m_hotkeyManager(hotkeyManager), m_lineEdit(new QLineEdit(this)),
      m_clearButton(new QPushButton(this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    m_lineEdit->setReadOnly(true);
    applyIdleLook();
    // Wide enough for every prompt the field shows, in the font its style sheet gives it.
    m_lineEdit->ensurePolished();
    const QFontMetrics metrics(m_lineEdit->font());
    int widest = 0;
    for (const QString& text : {idlePlaceholder(), recordingPlaceholder(), refusedPlaceholder(),
                                QStringLiteral("Ctrl+Alt+Shift+Space")})
        widest = std::max(widest, metrics.horizontalAdvance(text));
    // The style sheet's padding (10 px a side), the border and the field's own text margins.
    const int width = std::max(150, widest + 30);
    m_lineEdit->setMinimumWidth(width);
    // Never below the minimum: a widest prompt of 160 gives 190 and 200, one of 200 gives 230 for
    // both.
    m_lineEdit->setMaximumWidth(std::max(200, width));
    m_lineEdit->installEventFilter(this);
    layout->addWidget(m_lineEdit);

    // Measured after the style sheet is set, since its padding adds to the field's height.
    const int side = m_lineEdit->sizeHint().height();
    m_clearButton->setFixedSize(side, side);
    m_clearButton->setIcon(
        recolorSvgIcon(QStringLiteral(":/icons/actions/Clean.svg"), colors::secondaryText, 20));
    m_clearButton->setIconSize(QSize(20, 20));
    m_clearButton->setToolTip(QStringLiteral("Очистить горячую клавишу"));
    m_clearButton->setCursor(Qt::PointingHandCursor);
    m_clearButton->setStyleSheet(linkButtonStyleSheet());
    connect(m_clearButton, &QPushButton::clicked, this, &HotkeyInputWidget::onClearClicked);
    layout->addWidget(m_clearButton);
}

HotkeyInputWidget::~HotkeyInputWidget()
{
    // Waits for a callback in progress; afterwards the manager never calls into this widget.
    m_hotkeyManager.setCaptureCallback({});
}

void HotkeyInputWidget::setHotkey(const QString& text)
{
    // Every hotkey reads the same way wherever it shows: modifiers in the order the recorder
    // writes them ("Shift+Ctrl+Z" becomes "Ctrl+Shift+Z"). A text that is no hotkey is kept.
    QString normalised = text;
    normalised.replace(QStringLiteral("Control+"), QStringLiteral("Ctrl+"));
    normalised.replace(QStringLiteral("Control"), QStringLiteral("Ctrl"));
    if (const HotkeyDef parsed = HotkeyDef::fromString(normalised.toStdString()); parsed.valid)
        normalised = QString::fromStdString(parsed.toString());
    // Compared after normalising, so another spelling of the current hotkey emits nothing.
    if (normalised == m_hotkey)
        return;
    m_hotkey = normalised;
    m_lineEdit->setText(m_hotkey);
    Q_EMIT hotkeyChanged(m_hotkey);
}

void HotkeyInputWidget::applyIdleLook()
{
    m_lineEdit->setPlaceholderText(idlePlaceholder());
    m_lineEdit->setToolTip(QString());
    m_lineEdit->setStyleSheet(textFieldStyleSheet());
}

void HotkeyInputWidget::applyRecordingLook()
{
    m_lineEdit->setStyleSheet(QString::fromLatin1(kRecordingStyleSheet));
}

void HotkeyInputWidget::resetPending()
{
    m_pending = false;
    m_pendingModifiers = 0;
}

void HotkeyInputWidget::startCapture()
{
    if (m_capturing.load())
        return;
    resetPending();
    // Set before the callback is installed, because onCapturedKey turns events down while the flag
    // is false.
    m_capturing.store(true);
    m_lineEdit->setPlaceholderText(recordingPlaceholder());
    // Only the field is emptied, which lets the prompt show; m_hotkey keeps the old value for a
    // cancel.
    m_lineEdit->clear();
    m_lineEdit->setFocus(Qt::MouseFocusReason);
    m_hotkeyManager.setCaptureCallback(
        [this](const KeyEvent& event) { return onCapturedKey(event); });
    applyRecordingLook();
}

// The manager keeps the callback; the cleared flag is what makes it idle until the next capture.
// No signal is sent from here.
void HotkeyInputWidget::stopCapture()
{
    m_capturing.store(false);
    applyIdleLook();
    m_lineEdit->setText(m_hotkey);
}

void HotkeyInputWidget::finishWith(const QString& text)
{
    // Stored first, since stopCapture writes m_hotkey into the field. Unlike setHotkey, this emits
    // even when the text is the same as before.
    m_hotkey = text;
    stopCapture();
    Q_EMIT hotkeyChanged(text);
}

void HotkeyInputWidget::onClearClicked()
{
    m_hotkey.clear();
    m_lineEdit->clear();
    Q_EMIT hotkeyChanged(QString());
}

// Returns true for each event while recording and false otherwise. A main key completes the hotkey
// when pressed, a lone modifier only when released, because until then a key may still follow.
// Ctrl down then Z down gives Ctrl with Z; Ctrl down then up gives Ctrl alone; Ctrl and Shift
// down, then one released, is refused.
bool HotkeyInputWidget::onCapturedKey(const KeyEvent& event)
{
    if (!m_capturing.load())
        return false;

    if (event.virtualKey == kEscape && event.keyDown) {
        resetPending();
        // Cleared at once, not in the queued call, so that keys arriving in between are not
        // recorded.
        m_capturing.store(false);
        QMetaObject::invokeMethod(this, &HotkeyInputWidget::stopCapture, Qt::QueuedConnection);
        return true;
    }

    const std::uint32_t ownBit = modifierBit(event.virtualKey);
    if (ownBit != 0) {
        if (event.keyDown) {
            m_pending = true;
            // Adding the key's own bit makes the mask right whether or not the event's flags
            // already include it.
            m_pendingModifiers = heldModifiers(event) | ownBit;
            return true;
        }
        // After two modifiers are refused at the first release, the second release ends here and
        // is not taken for a lone modifier.
        if (!m_pending)
            return true;
        if (bitCount(m_pendingModifiers) <= 1) {
            const HotkeyDef lone{m_pendingModifiers, 0, true, true};
            const QString text = QString::fromStdString(lone.toString());
            resetPending();
            m_capturing.store(false);
            // Queued with this widget as context, so Qt drops the call if the widget is destroyed
            // first.
            QMetaObject::invokeMethod(
                this, [this, text] { finishWith(text); }, Qt::QueuedConnection);
            return true;
        }
        // Recording goes on after a refusal; only the prompt and tooltip change.
        resetPending();
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_lineEdit->setPlaceholderText(refusedPlaceholder());
                m_lineEdit->setToolTip(refusedExplanation());
            },
            Qt::QueuedConnection);
        return true;
    }

    if (!event.keyDown)
        return true;
    // A main key ends the wait for a lone modifier, so releasing Ctrl after a refused key does not
    // record Ctrl.
    resetPending();
    const HotkeyDef combination{heldModifiers(event), event.virtualKey, false, true};
    const std::string text = combination.toString();
    // A key without a name cannot be written as a hotkey: it is refused and recording goes on.
    if (text.empty())
        return true;
    m_capturing.store(false);
    const QString result = QString::fromStdString(text);
    QMetaObject::invokeMethod(
        this, [this, result] { finishWith(result); }, Qt::QueuedConnection);
    return true;
}

bool HotkeyInputWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_lineEdit) {
        if (event->type() == QEvent::MouseButtonPress) {
            startCapture();
            return true;
        }
        // Losing the focus cancels the recording, and the field shows the earlier hotkey again.
        if (event->type() == QEvent::FocusOut && m_capturing.load()) {
            stopCapture();
            resetPending();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tolvin::ui
