/*
 * Sets up the application-wide look and supplies the fonts, style sheets and icon rendering that
 * widgets use on top of it. applyFluentStyle works in a fixed order: base style, font substitutes,
 * application font, palette, global style sheet, then the event filters that finish widgets as
 * they are polished. Backdrop and dark theme depend on functions registered from outside and kept
 * in function-local statics; until these are registered, windows stay opaque and the theme counts
 * as light.
 */
#include "ui/FluentStyle.h"

#include "ui/FluentScrollBar.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QStyleFactory>
#include <QSvgRenderer>
#include <QWidget>

#include <cmath>

namespace tolvin::ui {

namespace {

// Returned by reference, so that the setter and applyWindowBackdrop share one object. It is
// created on first use and therefore does not depend on the order in which static objects are
// initialised.
std::function<bool(QWidget*)>& backdropApplier()
{
    static std::function<bool(QWidget*)> applier;
    return applier;
}

const char* const kGlobalStyleSheet =
    "* { outline: none; }QToolTip {  background-color: white;  color: rgb(26,26,26);  border: 1px "
    "solid rgba(0,0,0,0.1);  border-radius: 4px;  padding: 4px 8px;  font-family: 'Segoe UI "
    "Variable';}";

// The class fonts. The application style sheet makes the framework ignore fonts set per class,
// so every widget of these classes without a font of its own gets its font when polished.
class ClassFontFilter : public QObject
{
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Polish || !watched->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        // A font set on the widget itself wins. The setFont calls below raise the same attribute,
        // so a later polish leaves the widget alone.
        if (widget->testAttribute(Qt::WA_SetFont))
            return false;
        if (widget->inherits("QPushButton")) {
            widget->setFont(bodyFont());
        } else {
            // The test by inheritance covers subclasses too: FluentComboBox gets the input font
            // because it is a QComboBox.
            for (const char* name : kInputClasses) {
                if (widget->inherits(name)) {
                    widget->setFont(inputFont());
                    break;
                }
            }
        }
        return false;
    }

    // Also read by applyFluentStyle, so the fonts registered per class and the filter cover the
    // same input classes.
    static constexpr const char* kInputClasses[] = {"QLineEdit", "QPlainTextEdit", "QTextEdit",
                                                    "QComboBox", "QSpinBox"};
};

} // namespace

QFont fluentFont(int pointSize, int weight)
{
    QFont font(QString::fromLatin1(kFontFamily));
    font.setPointSize(pointSize);
    // The weight is on Qt's numeric scale, where 400 is normal and 600 is demi-bold.
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// The roles from here to smallFont differ just in size and weight; some share the same values but
// stay separate, so one can change without the others.
QFont bodyFont()
{
    return fluentFont(11, 400);
}
QFont inputFont()
{
    return fluentFont(11, 400);
}
QFont titleFont()
{
    return fluentFont(11, 600);
}
QFont rowTitleFont()
{
    return fluentFont(11, 500);
}
QFont descriptionFont()
{
    return fluentFont(10, 400);
}
QFont secondaryFont()
{
    return fluentFont(10, 400);
}
QFont captionFont()
{
    return fluentFont(9, 400);
}
QFont smallFont()
{
    return fluentFont(8, 400);
}

QString primaryButtonStyleSheet()
{
    return QStringLiteral(
        "QPushButton {  background-color: rgb(0,103,192);  color: white;  border: none;  padding: "
        "5px 16px;  border-radius: 4px;  font-family: 'Segoe UI Variable';}QPushButton:hover {  "
        "background-color: rgb(0,91,170);}QPushButton:pressed {  background-color: "
        "rgb(0,79,148);}QPushButton:disabled {  background-color: rgb(204,204,204);  color: "
        "rgb(160,160,160);}");
}

QString secondaryButtonStyleSheet()
{
    return QStringLiteral(
        "QPushButton {  background-color: rgb(251,251,251);  color: rgb(26,26,26);  border: 1px "
        "solid rgba(0,0,0,0.09);  padding: 5px 16px;  border-radius: 4px;  font-family: 'Segoe UI "
        "Variable';}QPushButton:hover {  background-color: rgb(246,246,246);}QPushButton:pressed "
        "{  background-color: rgb(238,238,238);  color: rgb(96,96,96);}QPushButton:disabled {  "
        "background-color: rgb(243,243,243);  color: rgb(160,160,160);  border-color: "
        "rgba(0,0,0,0.04);}");
}

// The button has no border or fill at rest; the corner radius matters once hovering gives it a
// background.
QString linkButtonStyleSheet()
{
    return QStringLiteral(
        "QPushButton {  background-color: transparent;  color: rgb(0,103,192);  border: none;  "
        "padding: 5px 12px;  font-family: 'Segoe UI Variable';}QPushButton:hover {  "
        "background-color: rgba(0,103,192,0.06);  border-radius: 4px;}QPushButton:pressed {  "
        "background-color: rgba(0,103,192,0.1);  color: rgb(0,79,148);}");
}

QString dangerButtonStyleSheet()
{
    return QStringLiteral(
        "QPushButton {  background-color: rgb(196,43,28);  color: white;  border: none;  padding: "
        "5px 16px;  border-radius: 4px;  font-family: 'Segoe UI Variable';}QPushButton:hover {  "
        "background-color: rgb(172,38,24);}QPushButton:pressed {  background-color: "
        "rgb(148,33,21);}");
}

// On focus the bottom border grows from 1 to 2 px while the bottom padding shrinks from 5 to 4.
// Both add up to 6, so the text does not move and the field keeps its height.
QString textFieldStyleSheet()
{
    return QStringLiteral(
        "QLineEdit {  background-color: white;  color: rgb(26,26,26);  border: 1px solid "
        "rgba(0,0,0,0.09);  border-bottom: 1px solid rgba(0,0,0,0.25);  border-radius: 4px;  "
        "padding: 5px 10px;  font-family: 'Segoe UI Variable';  selection-background-color: "
        "rgba(0,103,192,0.3);}QLineEdit:focus {  border-bottom: 2px solid rgb(0,103,192);  "
        "padding-bottom: 4px;}QLineEdit:disabled {  background-color: rgb(243,243,243);  color: "
        "rgb(160,160,160);  border-color: rgba(0,0,0,0.04);}");
}

// Unlike the other sheets this one names no font family, so the editor keeps the font it was given
// by its owner or by the class font filter.
QString multiLineTextFieldStyleSheet()
{
    return QStringLiteral(
        "QPlainTextEdit, QTextEdit {  background-color: white;  color: rgb(26,26,26);  border: 1px "
        "solid rgba(0,0,0,0.09);  border-radius: 4px;  padding: 8px;  selection-background-color: "
        "rgba(0,103,192,0.3);}QPlainTextEdit:focus, QTextEdit:focus {  border-bottom: 2px solid "
        "rgb(0,103,192);}");
}

void applyFluentStyle()
{
    // The factory returns null where this style is not available, and the application then keeps
    // the style it has.
    if (QStyle* style = QStyleFactory::create(QStringLiteral("windowsvista")))
        QApplication::setStyle(style);

    // Must be read before the new palette is installed below, since afterwards the application
    // would answer with the kit's own colours.
    const QColor inactiveWindow =
        QApplication::palette().color(QPalette::Inactive, QPalette::Window);

    // Where the Windows families are missing, the same sans-serif stands in for both, so that
    // every role and the application font look alike.
    QFont::insertSubstitutions(QString::fromLatin1(kFontFamily),
                               {QStringLiteral("Segoe UI"), QStringLiteral("Noto Sans")});
    QFont::insertSubstitution(QStringLiteral("Segoe UI"), QStringLiteral("Noto Sans"));

    QFont appFont(QString::fromLatin1(kFontFamily), 9);
    // Without an exact match for the first family, the application font names the second one
    // directly; the substitutions above still apply to it.
    if (!QFontInfo(appFont).exactMatch())
        appFont.setFamily(QStringLiteral("Segoe UI"));
    appFont.setHintingPreference(QFont::PreferNoHinting);
    appFont.setStyleStrategy(QFont::PreferAntialias);
    QApplication::setFont(appFont);

    QPalette palette;
    // Without a colour group, setColor writes to the active, inactive and disabled groups alike.
    palette.setColor(QPalette::Window, colors::window);
    palette.setColor(QPalette::WindowText, colors::text);
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::AlternateBase, QColor(249, 249, 249));
    palette.setColor(QPalette::Text, colors::text);
    palette.setColor(QPalette::PlaceholderText, colors::secondaryText);
    palette.setColor(QPalette::Button, colors::control);
    palette.setColor(QPalette::ButtonText, colors::text);
    palette.setColor(QPalette::Highlight, colors::accent);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Light, Qt::white);
    palette.setColor(QPalette::Mid, QColor(200, 200, 200));
    palette.setColor(QPalette::Dark, QColor(160, 160, 160));
    palette.setColor(QPalette::Shadow, QColor(0, 0, 0, 40));
    // Has to follow the general Window colour above, which would otherwise overwrite it. Inactive
    // windows thus keep the background colour read at the start.
    palette.setColor(QPalette::Inactive, QPalette::Window, inactiveWindow);
    QApplication::setPalette(palette);

    qApp->setStyleSheet(QString::fromLatin1(kGlobalStyleSheet));

    QApplication::setFont(bodyFont(), "QPushButton");
    for (const char* className : ClassFontFilter::kInputClasses)
        QApplication::setFont(inputFont(), className);
    static ClassFontFilter* classFonts = nullptr;
    // The filter is created and installed once, even if the function runs again.
    if (!classFonts) {
        classFonts = new ClassFontFilter;
        qApp->installEventFilter(classFonts);
    }

    FluentScrollBar::installGlobally();
}

QPixmap renderSvgSquare(const QByteArray& svg, int logicalSize)
{
    QSvgRenderer renderer(svg);
    if (!renderer.isValid())
        return {};
    // With a ratio of 1.5 an icon of 20 logical pixels gets a pixmap of 30 by 30 device pixels.
    // Without an application object the ratio is 1.
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    const int side = static_cast<int>(std::lround(logicalSize * ratio));
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    // Set before the painter is opened, so that painting works in logical units: the square of
    // logicalSize passed to the renderer then fills the whole pixmap.
    pixmap.setDevicePixelRatio(ratio);
    QPainter painter(&pixmap);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    renderer.render(&painter, QRectF(0, 0, logicalSize, logicalSize));
    return pixmap;
}

void setTextColor(QWidget* widget, const QColor& color)
{
    // Changing a copy of the widget's own palette leaves its other roles as they are.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

QIcon recolorSvgIcon(const QString& path, const QColor& color, int logicalSize)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Recolouring is plain text replacement before the SVG is parsed. It matches just these
    // upper-case, six-digit spellings; "#000" or "black" would stay. The new colour is written as
    // "#rrggbb", so the accent becomes "#0067c0" and an alpha value is dropped.
    QByteArray data = file.readAll();
    // The ink of the kit's one-colour icons: the greys and the black they are drawn in. Light
    // fills and the white of two-colour icons keep their colour.
    for (const char* ink : {"#8C97A2", "#000000", "#5C646B", "#3C4650", "#78787A"})
        data.replace(QByteArray(ink), color.name().toLatin1());
    // Bytes that are not valid SVG come back as a null pixmap, which is passed on as a null icon.
    const QPixmap pixmap = renderSvgSquare(data, logicalSize);
    return pixmap.isNull() ? QIcon() : QIcon(pixmap);
}

void setBackdropApplier(std::function<bool(QWidget*)> applier)
{
    // A later registration replaces the earlier one, and an empty function removes it.
    backdropApplier() = std::move(applier);
}

namespace {
std::function<bool()>& darkThemeQuery()
{
    static std::function<bool()> query;
    return query;
}
} // namespace

void setDarkThemeQuery(std::function<bool()> query)
{
    darkThemeQuery() = std::move(query);
}

bool isSystemDarkTheme()
{
    const auto& query = darkThemeQuery();
    // The query is asked anew on each call, so a changed theme is seen without registering again.
    // Testing it first matters because calling an empty std::function throws.
    return query && query();
}

void applyWindowBackdrop(QWidget* window)
{
    if (!window)
        return;
    const auto& applier = backdropApplier();
    // The applier runs first, and the window is changed only if it reports success; otherwise the
    // window would turn transparent with no material behind it.
    if (!applier || !applier(window))
        return;
    window->setAttribute(Qt::WA_TranslucentBackground);
    // Style sheets write the "::" of a namespace as "--". The selector limits the rule to the
    // settings window class, so child widgets of other classes keep their backgrounds. The call
    // replaces any sheet set on the window before.
    window->setStyleSheet(
        QStringLiteral("tolvin--ui--SettingsWindow { background-color: transparent; }"));
}

} // namespace tolvin::ui
