#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>
#include <QStringList>

#include <memory>

// The one visual theme of the application. Screens take their colours and text styles from here
// (through the palette, the generated style sheet or these constants), except for the few state
// colours below. Colours are 32-bit ARGB values.
namespace ThemeColors {
inline constexpr QRgb primary = 0xFF213A70;        // dark blue
inline constexpr QRgb secondary = 0xFFE83929;      // red
inline constexpr QRgb surface = 0xFFFFFFFF;        // surfaces, text fields, dialogs
inline constexpr QRgb pageBackground = 0xFFF7F1E5; // every page and the app bar
inline constexpr QRgb strongText = 0xFF2B2B2B;     // body text (large), dialog content
inline constexpr QRgb softText = 0xFF555555;       // body text (medium), unselected tabs
inline constexpr QRgb onPrimary = 0xFFFFFFFF;      // text and icons on the primary colour
} // namespace ThemeColors

// State colours, kept apart from the theme.
namespace StateColors {
inline constexpr QRgb callInProgress = 0xFF1B7F4B; // the call banner
inline constexpr QRgb callEndText = 0xFFB00020;    // the call banner's end button text
inline constexpr QRgb unreadBadge = 0xFFFF3B30;    // unread count badge
inline constexpr QRgb unreadBadgeText = 0xFFFFFFFF;
inline constexpr QRgb declineCall = 0xFFE83929; // incoming call screen
inline constexpr QRgb answerCall = 0xFFA8C97F;
inline constexpr QRgb twoPaneDivider = 0xFFEAE3D4;
inline constexpr QRgb success = 0xFF1B7F4B; // "最新" and other positive marks
} // namespace StateColors

// Colours of the ui kit's own marks, beside the palette.
namespace KitColors {
inline constexpr QRgb muted = 0xFF9A968E;       // secondary icons, chevrons, a done step's title
inline constexpr QRgb cardBorder = 0xFFE6DFD0;  // the outline of a card on the page background
inline constexpr QRgb switchTrack = 0xFFCFCBC3; // an off switch
inline constexpr QRgb focusRing = 0xFF3D6BD1;   // the keyboard focus mark of every control
} // namespace KitColors

// Sizes (logical pixels) that the generated style sheet and the ui kit share.
namespace ThemeMetrics {
inline constexpr int appBarHeight = 56;
inline constexpr int appBarTitleSize = 18;
inline constexpr int textFieldRadius = 30;
// The height of a one-line text field. Qt drops a corner radius larger than half the height
// (instead of clamping it), so the pill radius actually drawn is capped at half of this.
inline constexpr int textFieldHeight = 48;
inline constexpr int textFieldPaddingH = 16;
inline constexpr int textFieldPaddingV = 10;
inline constexpr int dialogRadius = 16;
inline constexpr int dialogTitleSize = 18;
inline constexpr int dialogContentSize = 14;
inline constexpr int filledButtonTextSize = 16;
inline constexpr int filledButtonPaddingV = 14;
inline constexpr int filledButtonRadius = 16;
inline constexpr double disabledButtonOpacity = 0.4;
inline constexpr int titleLargeSize = 22;
inline constexpr int bodyLargeSize = 16;
inline constexpr int bodyMediumSize = 14;
inline constexpr int baseFontSize = 14;
inline constexpr int displaySize = 28; // the application name on the sign-in screen
inline constexpr int labelSize = 15;   // list rows and switch titles
inline constexpr int bodySize = 14;    // text in cards
inline constexpr int smallSize = 13;   // secondary lines in cards
inline constexpr int captionSize = 12; // subtitles, counters, badges
inline constexpr int cardRadius = 16;
inline constexpr int focusRingWidth = 2;
} // namespace ThemeMetrics

// A theme's extra values beside the palette. Interpolated value by value when themes change.
class ThemeExtension {
public:
    virtual ~ThemeExtension() = default;
    virtual std::unique_ptr<ThemeExtension> lerpExtension(const ThemeExtension *other, double t) const = 0;
};

// The chat bubble colours and the accent colour (the primary colour) of the theme.
class CustomColors final : public ThemeExtension {
public:
    static constexpr QRgb defaultOwnBubble = 0xFFDDE3F0;   // light blue-grey
    static constexpr QRgb defaultOtherBubble = 0xFFFFFFFF; // white

    CustomColors() = default;
    CustomColors(QColor ownBubble, QColor otherBubble, QColor accent);

    QColor ownBubble() const { return m_ownBubble; }
    QColor otherBubble() const { return m_otherBubble; }
    QColor accent() const { return m_accent; }

    // When other is a CustomColors, a new one with every colour interpolated at t; otherwise
    // this one unchanged.
    CustomColors lerp(const ThemeExtension *other, double t) const;
    std::unique_ptr<ThemeExtension> lerpExtension(const ThemeExtension *other, double t) const override;

    bool operator==(const CustomColors &other) const;

private:
    QColor m_ownBubble = QColor::fromRgba(defaultOwnBubble);
    QColor m_otherBubble = QColor::fromRgba(defaultOtherBubble);
    QColor m_accent = QColor::fromRgba(ThemeColors::primary);
};

// Interpolates two colours channel by channel (alpha included) at t.
QColor lerpColor(const QColor &a, const QColor &b, double t);

// The theme: palette, application font and the extension colours.
struct AppTheme {
    QPalette palette;
    QFont font;
    CustomColors customColors;
};

// The theme, built on first use and never changed.
const AppTheme &appTheme();
// The one style sheet generated from the constants above, built on first use and never changed
// (apart from the theme: the window's first frame needs the palette and the font, not the sheet).
const QString &appStyleSheet();

// Colours of screens' own widgets that the theme's screen rules use beside the ones above.
namespace ScreenColors {
inline constexpr QRgb roomAdminGrey = 0xFF757575; // secondary texts of the room settings screens
// The phone screen's state colours (status chips, call buttons, the call card).
inline constexpr QRgb phoneGreen = 0xFFA8C97F;    // registered, call, answer, confirmed, resume
inline constexpr QRgb phoneAmber = 0xFFD97706;    // registering or unregistering
inline constexpr QRgb phoneRed = 0xFFE83929;      // failure, hang-up, decline, not connected
inline constexpr QRgb phoneDarkBlue = 0xFF213A70; // in-call actions, calling, sign-in prompt
inline constexpr QRgb phoneGrey = 0xFF555555;     // not connected (native), secondary texts
// The colours of the phone's forms (SIP account edit, advanced settings, account list).
inline constexpr QRgb formBlue = 0xFF1565C0;
inline constexpr QRgb formGreen = 0xFF2E7D32;
inline constexpr QRgb formOrange = 0xFFEF6C00;
inline constexpr QRgb formRed = 0xFFD32F2F;
inline constexpr QRgb formGrey = 0xFF8A8780;
inline constexpr QRgb formDivider = 0xFFEAE3D4;

// The value of a phone widget's colour property that picks this colour in the style sheet
// ("green", "formBlue", ...); empty for a colour the style sheet has no rules for.
QString phoneToneName(QRgb color);
} // namespace ScreenColors

namespace ThemeBuilder {
QPalette buildPalette();
// The application font: "Noto Sans CJK JP" first, so Japanese Han characters take Japanese shapes.
QFont buildFont();
QString buildStyleSheet();
// The rules of screens' own widgets, part of the style sheet (screen_style_rules.cpp).
QStringList screenRules();
// "rgba(r, g, b, a)" for style sheets.
QString cssColor(const QColor &color);
QString cssColor(QRgb argb, double opacity = 1.0);
} // namespace ThemeBuilder
