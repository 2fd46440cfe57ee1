#pragma once

#include <QString>
#include <QWidget>

#include <atomic>
#include <cstdint>

class QLineEdit;
class QPushButton;

namespace tolvin {
class HotkeyManager;
struct KeyEvent;
} // namespace tolvin

namespace tolvin::ui {

// The field in which the user records a shortcut. While it records, the hotkey manager hands
// it every key event first, on the input thread, and the field swallows all keys until a
// combination, Escape or the loss of focus ends the recording. Texts are in the hotkey text
// form ("Ctrl+Shift+Z", "Alt"); an empty text means no hotkey.
class HotkeyInputWidget : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString hotkey READ hotkey WRITE setHotkey NOTIFY hotkeyChanged)

public:
    explicit HotkeyInputWidget(HotkeyManager& hotkeyManager, QWidget* parent = nullptr);
    ~HotkeyInputWidget() override;

    QString hotkey() const { return m_hotkey; }
    void setHotkey(const QString& text);

    bool isCapturing() const { return m_capturing.load(); }
    QLineEdit* lineEdit() const { return m_lineEdit; }
    QPushButton* clearButton() const { return m_clearButton; }

Q_SIGNALS:
    void hotkeyChanged(QString hotkey);

public Q_SLOTS:
    void startCapture();

private Q_SLOTS:
    void onClearClicked();
    void stopCapture();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Input thread: takes every key event while recording.
    bool onCapturedKey(const KeyEvent& event);
    void resetPending();
    void finishWith(const QString& text);
    void applyIdleLook();
    void applyRecordingLook();

    HotkeyManager& m_hotkeyManager;
    QLineEdit* m_lineEdit;
    QPushButton* m_clearButton;
    QString m_hotkey;
    std::atomic<bool> m_capturing{false};
    // Owned by the input thread while capturing, by the GUI thread otherwise.
    bool m_pending = false;
    std::uint32_t m_pendingModifiers = 0;
};

} // namespace tolvin::ui
