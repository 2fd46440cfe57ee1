#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include <functional>

class QWidget;

// The one light Fluent look of every window: colour tokens, font roles and the shared style
// sheets, set up once by applyFluentStyle.
namespace tolvin::ui {

namespace colors {
inline const QColor accent{0, 103, 192};
inline const QColor accentHover{0, 91, 170};
inline const QColor accentPressed{0, 79, 148};
inline const QColor text{26, 26, 26};
inline const QColor secondaryText{96, 96, 96};
inline const QColor disabledText{160, 160, 160};
inline const QColor danger{196, 43, 28};
inline const QColor iconGrey{140, 151, 162};
inline const QColor deleteHover{0xE3, 0x1E, 0x32};
inline const QColor warning{255, 140, 0};
inline const QColor window{239, 244, 249};
inline const QColor control{251, 251, 251};
inline const QColor shadow{20, 44, 64, 25};
} // namespace colors

// The family every font role asks for; Qt substitutes an installed font where it is missing.
inline constexpr const char* kFontFamily = "Segoe UI Variable";

// Sets the base style, palette, application font, global style sheet, class fonts and the
// thin scroll bars. Call once, after the application object exists, before any widget.
void applyFluentStyle();

// A font of the kit's family with the given size and weight, no hinting, antialiased.
QFont fluentFont(int pointSize, int weight);

QFont bodyFont();
QFont inputFont();
QFont titleFont();
QFont rowTitleFont();
QFont descriptionFont();
QFont secondaryFont();
QFont captionFont();
QFont smallFont();

QString primaryButtonStyleSheet();
QString secondaryButtonStyleSheet();
QString linkButtonStyleSheet();
QString dangerButtonStyleSheet();
QString textFieldStyleSheet();
QString multiLineTextFieldStyleSheet();

// SVG bytes drawn antialiased into a transparent square of `logicalSize` device-independent
// pixels at the application's pixel ratio; a null pixmap when they are not valid SVG.
QPixmap renderSvgSquare(const QByteArray& svg, int logicalSize);

// Gives a label or other widget its text colour through the palette's WindowText role.
void setTextColor(QWidget* widget, const QColor& color);

// The SVG at `path` with its ink (the greys "#8C97A2", "#5C646B", "#3C4650", "#78787A" and
// black "#000000") drawn in `color`, as a square icon of `logicalSize`
// device-independent pixels. A null icon when the file is missing or not valid SVG.
QIcon recolorSvgIcon(const QString& path, const QColor& color, int logicalSize);

// Gives a top-level window the system backdrop material where the platform offers one (see
// setBackdropApplier); otherwise the window keeps its opaque Window colour.
void applyWindowBackdrop(QWidget* window);

// The platform layer registers the function that applies the backdrop to a window's native
// handle and answers whether it did. Without one, no window gets a backdrop.
void setBackdropApplier(std::function<bool(QWidget*)> applier);

// Whether the taskbar uses the dark theme, as the platform layer answers it (registered at
// start-up); false while none is registered.
bool isSystemDarkTheme();
void setDarkThemeQuery(std::function<bool()> query);

} // namespace tolvin::ui
