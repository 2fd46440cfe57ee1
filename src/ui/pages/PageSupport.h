#pragma once

#include <QList>
#include <QString>

class QFont;
class QLabel;
class QLayout;
class QSettings;
class QStackedWidget;
class QVBoxLayout;
class QWidget;

namespace tolvin::ui {

class FluentToggle;
class HotkeyInputWidget;
class SettingRow;

// Puts a transparent vertical scroll area into `page` and returns the layout of its content
// (margins 24, 10, 24, 20, spacing 12).
QVBoxLayout* makeScrollPage(QWidget* page);
// A transparent vertical scroll area child of `parent`; `content` receives the layout of its
// content (margins 24, 10, 24, 20, spacing 12).
QWidget* makeScrollArea(QWidget* parent, QVBoxLayout*& content);
// Takes every item out of `layout`, deleting the items and, later, their widgets.
void clearLayout(QLayout* layout);
// The widgets of `layout`, in order, that carry the property `name` (rows, not their dividers).
QList<QWidget*> widgetsWithProperty(const QLayout* layout, const char* name);
// The font of a list row's texts: "Segoe UI Variable", unhinted, antialiased.
QFont rowFont(int pointSize, int weight);
// A section title with its grey description below, as the pages head their cards.
QWidget* makeSectionHeader(const QString& title, const QString& description);
// The red line a page shows when a write failed; hidden until reportWriteFailure.
QLabel* makeErrorLine();
// Shows `message` on the error line, or hides the line when `message` is empty.
void showError(QLabel* errorLine, const QString& message);
// Flushes the store; false when the settings could not be written.
bool commitSettings(QSettings& settings);

// Slides the stack to page `index`: the current page moves out and the target in from the side
// of its order (200 ms, in-out quadratic); the index changes when the move ends.
void slideStackTo(QStackedWidget* stack, int index);

FluentToggle* toggleOf(const SettingRow* row);
HotkeyInputWidget* hotkeyOf(const SettingRow* row);
bool isOn(const SettingRow* row);
// Sets the row's toggle without emitting anything.
void setOnQuietly(SettingRow* row, bool on);

inline constexpr const char* kSettingsWriteError =
    "Не удалось сохранить настройки. Изменения не записаны на диск.";

} // namespace tolvin::ui
