/*
 * Turns the theme's colour and size constants into what Qt draws with: a palette, a font and one
 * style sheet text. The accessors at the end build these on first use and hand out the same
 * objects afterwards, so a change of look belongs in the builders. Palette and sheet read the same
 * constants, because the window is first painted from the palette alone. Constants reach the sheet
 * as rgba() text through the cssColor overloads. Separately, CustomColors blends its bubble and
 * accent colours through lerpColor, one channel at a time.
 */
#include "core/theme/app_theme.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {
// Works in both directions, as b - a may be negative: from 200 to 100 at 0.25 gives 175. A t
// outside 0 to 1 is not refused but extrapolates.
int lerpChannel(int a, int b, double t)
{
    const double v = a + (b - a) * t;
    // lround takes halves away from zero where a bare cast would cut them off: from 10 to 21 at
    // 0.5 is 15.5 and gives 16. The clamp keeps an extrapolated value a valid channel: from 100 to
    // 220 at 1.5 is 280 and gives 255.
    return std::clamp(static_cast<int>(std::lround(v)), 0, 255);
}

// fromRgba keeps the top byte as alpha. The QColor constructor that takes a QRgb ignores that byte
// and makes the colour opaque, so translucent constants have to come through here.
QColor argb(QRgb value) { return QColor::fromRgba(value); }
} // namespace

// Alpha is blended like the other channels and the colours are not premultiplied, so fading
// towards a fully transparent colour also moves towards its red, green and blue. For a fade
// without a change of hue both ends need the same RGB.
QColor lerpColor(const QColor &a, const QColor &b, double t)
{
    return QColor(lerpChannel(a.red(), b.red(), t), lerpChannel(a.green(), b.green(), t),
                  lerpChannel(a.blue(), b.blue(), t), lerpChannel(a.alpha(), b.alpha(), t));
}

CustomColors::CustomColors(QColor ownBubble, QColor otherBubble, QColor accent)
    : m_ownBubble(ownBubble), m_otherBubble(otherBubble), m_accent(accent)
{}

// At t = 0 the result has this object's colours and at t = 1 those of other, each rounded to 8
// bits per channel. Neither object is changed.
CustomColors CustomColors::lerp(const ThemeExtension *other, double t) const
{
    // The cast gives null both for a null pointer and for an extension of another type, so the one
    // test below covers both. There is nothing to blend with then, and the colours stay as they
    // are at whatever t.
    const auto *colors = dynamic_cast<const CustomColors *>(other);
    if (!colors) {
        return *this;
    }
    return CustomColors(lerpColor(m_ownBubble, colors->m_ownBubble, t),
                        lerpColor(m_otherBubble, colors->m_otherBubble, t), lerpColor(m_accent, colors->m_accent, t));
}

// The form for callers that know only the base type: it moves the blended value to the heap and
// the caller owns it. With a null or foreign other it is still a new object, a copy of this one,
// and never null.
std::unique_ptr<ThemeExtension> CustomColors::lerpExtension(const ThemeExtension *other, double t) const
{
    return std::make_unique<CustomColors>(lerp(other, t));
}

// Compares the 8-bit ARGB values. QColor's own comparison also looks at the colour model and at
// 16-bit channels, so a colour given as HSV or through setAlphaF could differ there from one that
// looks the same on screen.
bool CustomColors::operator==(const CustomColors &other) const
{
    return m_ownBubble.rgba() == other.m_ownBubble.rgba() && m_otherBubble.rgba() == other.m_otherBubble.rgba()
           && m_accent.rgba() == other.m_accent.rgba();
}

namespace ThemeBuilder {
// The sheet's text form of a colour. The result holds no percent sign, so it can be put into a
// rule by arg() without being taken for a marker by the arg() calls that follow.
QString cssColor(const QColor &color)
{
    // Alpha is written as a fraction: 128 of 255 becomes "0.502". Three decimals are finer than
    // one step of 1/255, so two different 8-bit alphas never give the same text. QString::number
    // ignores the user's locale; a decimal comma would read as one more argument of rgba().
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(color.alphaF(), 'f', 3));
}

// The opacity scales the alpha that the constant already has and does not replace it. An opaque
// value at 0.08 gives "0.080"; a value with alpha 128 at 0.5 gives "0.251". The product has to
// stay between 0 and 1, the range setAlphaF takes.
QString cssColor(QRgb value, double opacity)
{
    QColor c = argb(value);
    c.setAlphaF(c.alphaF() * opacity);
    return cssColor(c);
}

// Covers what is drawn without a matching sheet rule, including the frames before the sheet is
// installed. Where a role and a rule describe the same thing they use the same constant, so change
// them together.
QPalette buildPalette()
{
    const QColor primary = argb(ThemeColors::primary);
    const QColor surface = argb(ThemeColors::surface);
    const QColor page = argb(ThemeColors::pageBackground);
    const QColor strong = argb(ThemeColors::strongText);
    const QColor soft = argb(ThemeColors::softText);
    const QColor onPrimary = argb(ThemeColors::onPrimary);

    QPalette p;
    // Each group gets the full set of colours, so a window that loses activation does not change
    // its look. Disabled is filled as well and has only its text roles replaced after the loop.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        // The background of the neutral shell in the first frame. The sheet takes its page colour
        // from the same constant, so the app bar, which the sheet fills with it, blends into the
        // window.
        p.setColor(group, QPalette::Window, page);
        p.setColor(group, QPalette::WindowText, strong);
        p.setColor(group, QPalette::Base, surface);
        p.setColor(group, QPalette::AlternateBase, page);
        p.setColor(group, QPalette::Text, strong);
        p.setColor(group, QPalette::Button, surface);
        p.setColor(group, QPalette::ButtonText, primary);
        p.setColor(group, QPalette::BrightText, onPrimary);
        // The sheet gives text fields the same pair as their selection colours. A selection in a
        // view without such a rule therefore looks like one in a field.
        p.setColor(group, QPalette::Highlight, primary);
        p.setColor(group, QPalette::HighlightedText, onPrimary);
        p.setColor(group, QPalette::Link, primary);
        p.setColor(group, QPalette::LinkVisited, primary);
        // Tool tips are inverted: the strong text colour is the background and the onPrimary
        // colour the text. The QToolTip rule of the sheet uses the same pair.
        p.setColor(group, QPalette::ToolTipBase, strong);
        p.setColor(group, QPalette::ToolTipText, onPrimary);
        QColor placeholder = soft;
        // setAlphaF replaces the alpha, unlike cssColor, which multiplies it. A separate copy is
        // changed because soft itself is used again below for the Dark role.
        placeholder.setAlphaF(0.7);
        p.setColor(group, QPalette::PlaceholderText, placeholder);
        // Light, Midlight, Mid, Dark and Shadow are the shades with which a widget style draws
        // bevels, frames and separators. Set here, they keep natively drawn edges within the
        // theme; Mid is also the colour of the sheet's divider rule.
        p.setColor(group, QPalette::Light, surface);
        p.setColor(group, QPalette::Midlight, page);
        p.setColor(group, QPalette::Mid, argb(StateColors::twoPaneDivider));
        p.setColor(group, QPalette::Dark, soft);
        // The last number is the alpha out of 255, so this is black at about 24 percent.
        p.setColor(group, QPalette::Shadow, QColor(0, 0, 0, 60));
    }
    // This has to follow the loop, which would otherwise write the full-strength colours over it.
    // ButtonText turns from the primary colour into the faded strong text, so a disabled button no
    // longer looks like an action. The backgrounds of the disabled group stay those of the active
    // one.
    QColor disabledText = strong;
    disabledText.setAlphaF(0.38);
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    return p;
}

// The font for text whose size no sheet rule sets; rules with a font-size of their own override
// only the size and keep these families.
QFont buildFont()
{
    // A default QFont starts from the application's font, and whatever is not set below, such as
    // the weight, stays as it is there. The application object must therefore exist before the
    // first call of appTheme().
    QFont font;
    // Tried in this order. Han characters share code points between languages but differ in shape,
    // so the families with Japanese forms stand before the general one. If none is installed, the
    // style hint below leads Qt to some other sans serif font.
    font.setFamilies({QStringLiteral("Noto Sans CJK JP"), QStringLiteral("Noto Sans JP"), QStringLiteral("Noto Sans")});
    font.setStyleHint(QFont::SansSerif);
    // Pixels and not points, as in the sheet's font sizes: a point size would be converted with
    // the screen's DPI, and text sized here would no longer keep its proportion to text sized by a
    // rule.
    font.setPixelSize(ThemeMetrics::baseFontSize);
    return font;
}

// The window's first frame is painted before the application has this sheet (start-up installs
// it right after that frame): the neutral shell it shows (myApp, layerHost, navigator, appShell,
// appShellNeutral) takes its background from the palette alone. A rule here that gives one of
// them a background must give it the palette's colour (or the palette changes with it), so that
// the frames before and after the sheet are the same picture.
QString buildStyleSheet()
{
    using namespace ThemeColors;
    using namespace ThemeMetrics;
    // Kept as a QColor because lighter() and darker() below work on colours and not on the text
    // form.
    const QColor primaryColor = argb(primary);
    const QString P = cssColor(primary);
    // Both work on the HSV value: 118 multiplies it by 1.18 and 120 divides it by 1.2, so a value
    // of 100 becomes 118 for hover and about 83 for pressed. If the product passes the maximum,
    // lighter() lowers the saturation instead. These opaque shades are for filled buttons.
    const QString hover = cssColor(primaryColor.lighter(118));
    const QString pressed = cssColor(primaryColor.darker(120));
    // The hover and, at 0.16, the pressed tint of controls without a fill of their own. They are
    // translucent so that one pair serves on the page and on a card: what lies below shows
    // through.
    const QString primary08 = cssColor(primary, 0.08);
    const QString primary16 = cssColor(primary, 0.16);
    // Follows the onPrimary constant, whatever the name says. It colours the text on filled
    // buttons, the message banner and tool tips, and selected text in fields, so a new value has
    // to stay readable on both the primary and the strong text colour.
    const QString white = cssColor(onPrimary);
    const QString strong = cssColor(strongText);
    const QString soft = cssColor(softText);
    // The same factor as the palette's disabled text, so a disabled control looks alike whether a
    // rule or the palette colours it.
    const QString disabledText = cssColor(strongText, 0.38);
    // Also the text colour of destructive buttons. That rule is as specific as the ones that set a
    // kind's colour and wins by standing after them. A kind's :disabled rule is more specific, so
    // a disabled destructive text button is still greyed.
    const QString red = cssColor(secondary);
    // Not named surface, since such a local would hide the constant of that name, even within its
    // own initialiser.
    const QString surfaceColor = cssColor(surface);
    const QString page = cssColor(pageBackground);

    // Each arg() fills the lowest marker number still open, so arguments follow the numbers and
    // not their places in the text: in the QLineEdit rule %10 stands before %3 but takes the last
    // argument. Heights there are content heights, to which padding and border are added, and the
    // ring's width is taken off the padding to make room for the border. With a field height of
    // 48, a padding of 12 and a ring of 2, that is 24 of content, 20 of padding and 4 of border,
    // 48 again.
    QStringList rules;
    // App bar.
    rules << QStringLiteral("TopBar { background-color: %1; border: none; }").arg(page)
          << QStringLiteral("TopBar QLabel#topBarTitle { color: %1; font-size: %2px; font-weight: 700; }")
                 .arg(P)
                 .arg(appBarTitleSize)
          << QStringLiteral("TopBar QToolButton { background-color: transparent; border: %1px solid transparent; "
                            "border-radius: 20px; padding: %2px; }")
                 .arg(focusRingWidth)
                 .arg(8 - focusRingWidth)
          << QStringLiteral("TopBar QToolButton:focus { border-color: %1; }").arg(P)
          << QStringLiteral("TopBar QToolButton:hover { background-color: %1; }").arg(primary08)
          << QStringLiteral("TopBar QToolButton:pressed { background-color: %1; }").arg(primary16);

    // Text fields: filled white, no outline, pill-shaped ends.
    rules
        << QStringLiteral("QLineEdit { background-color: %1; color: %2; border: %10px solid transparent; "
                          "border-radius: %3px; min-height: %9px; max-height: %9px; "
                          "padding: %4px %5px; font-size: %6px; selection-background-color: %7; "
                          "selection-color: %8; }")
               .arg(surfaceColor, strong)
               .arg(std::min(textFieldRadius, textFieldHeight / 2))
               .arg(textFieldPaddingV - focusRingWidth)
               .arg(textFieldPaddingH - focusRingWidth)
               .arg(bodyLargeSize)
               .arg(P, white)
               .arg(textFieldHeight - 2 * textFieldPaddingV)
               .arg(focusRingWidth)
        << QStringLiteral("QLineEdit:focus { border-color: %1; }").arg(P)
        << QStringLiteral("QLineEdit:disabled { color: %1; }").arg(disabledText)
        // On a white card a white field would vanish; there it takes the page colour.
        << QStringLiteral("QFrame#dialogCard QLineEdit, QFrame#sheetCard QLineEdit { background-color: %1; }").arg(page)
        << QStringLiteral("QPlainTextEdit, QTextEdit { background-color: %1; color: %2; border: none; "
                          "border-radius: %3px; padding: %4px %5px; font-size: %6px; "
                          "selection-background-color: %7; selection-color: %8; }")
               .arg(surfaceColor, strong)
               .arg(dialogRadius)
               .arg(textFieldPaddingV / 2)
               .arg(textFieldPaddingH / 2)
               .arg(bodyLargeSize)
               .arg(P, white);

    // Filled buttons (the default look of a push button).
    // Every control keeps a transparent border of the focus ring's width, coloured while it has
    // the keyboard focus, so the focus shows without moving anything.
    const QString ring = QString::number(focusRingWidth);
    // A ring in the primary colour would not show on a button filled with it, so filled buttons
    // use the text colour at 90 percent. The kinds without a fill name the primary colour in their
    // own :focus rule.
    const QString onFilledRing = cssColor(onPrimary, 0.9);
    // The base for every push button: a kind overrides only what it names. "compact" keeps the
    // fill and its states, and "row" keeps the transparent border that its focus rule colours. One
    // pseudo-state weighs as much as one attribute, so QPushButton:pressed and
    // QPushButton[kind="link"] tie and the later one wins. The kinds must therefore stay below
    // these state rules, or a pressed link would be filled. For the same reason :pressed follows
    // :hover, as a button pressed with the mouse matches both.
    rules << QStringLiteral("QPushButton { background-color: %1; color: %2; font-size: %3px; font-weight: 700; "
                            "padding: %4px %6px; border: %7px solid transparent; border-radius: %5px; outline: none; }")
                 .arg(P, white)
                 .arg(filledButtonTextSize)
                 .arg(filledButtonPaddingV - focusRingWidth)
                 .arg(filledButtonRadius)
                 .arg(24 - focusRingWidth)
                 .arg(ring)
          << QStringLiteral("QPushButton:focus { border-color: %1; }").arg(onFilledRing)
          << QStringLiteral("QPushButton:hover { background-color: %1; }").arg(hover)
          << QStringLiteral("QPushButton:pressed { background-color: %1; }").arg(pressed)
          << QStringLiteral("QPushButton:disabled { background-color: %1; color: %2; }")
                 .arg(cssColor(primary, disabledButtonOpacity), white);

    // Text buttons (dialog actions, inline actions).
    rules << QStringLiteral("QPushButton[kind=\"text\"] { background-color: transparent; color: %1; "
                            "font-size: %2px; font-weight: 600; padding: 8px 10px; border-radius: %3px; }")
                 .arg(P)
                 .arg(bodyMediumSize)
                 .arg(filledButtonRadius)
          << QStringLiteral("QPushButton[kind=\"text\"]:focus, QPushButton[kind=\"outlined\"]:focus, "
                            "QPushButton[kind=\"row\"]:focus, QPushButton[kind=\"icon\"]:focus, "
                            "QPushButton[kind=\"link\"]:focus, QPushButton[kind=\"sheetOption\"]:focus, "
                            "QPushButton[kind=\"dialogText\"]:focus { border-color: %1; }")
                 .arg(P)
          << QStringLiteral("QPushButton[kind=\"text\"]:hover { background-color: %1; }").arg(primary08)
          << QStringLiteral("QPushButton[kind=\"text\"]:pressed { background-color: %1; }").arg(primary16)
          << QStringLiteral("QPushButton[kind=\"text\"]:disabled { background-color: transparent; color: %1; }")
                 .arg(disabledText);

    // Outlined buttons (secondary actions beside a filled one).
    rules
        << QStringLiteral("QPushButton[kind=\"outlined\"] { background-color: transparent; color: %1; "
                          "border: 2px solid %2; font-size: %3px; font-weight: 700; padding: %4px 22px; "
                          "border-radius: %5px; }")
               .arg(P, cssColor(primary, 0.5))
               .arg(filledButtonTextSize)
               .arg(filledButtonPaddingV - 2)
               .arg(filledButtonRadius)
        << QStringLiteral("QPushButton[kind=\"outlined\"]:hover { background-color: %1; }").arg(primary08)
        << QStringLiteral("QPushButton[kind=\"outlined\"]:pressed { background-color: %1; }").arg(primary16)
        << QStringLiteral("QPushButton[kind=\"outlined\"]:disabled { color: %1; border-color: %1; }").arg(disabledText);

    // Rows of a bottom sheet.
    rules << QStringLiteral("QPushButton[kind=\"sheetOption\"] { background-color: transparent; color: %1; "
                            "font-size: %2px; font-weight: 400; text-align: left; padding: 12px 22px; "
                            "border-radius: 0px; }")
                 .arg(strong)
                 .arg(bodyLargeSize)
          << QStringLiteral("QPushButton[kind=\"sheetOption\"]:hover { background-color: %1; }")
                 .arg(cssColor(strongText, 0.06))
          << QStringLiteral("QPushButton[kind=\"sheetOption\"]:pressed { background-color: %1; }")
                 .arg(cssColor(strongText, 0.12))
          << QStringLiteral("QPushButton[kind=\"sheetOption\"][selected=\"true\"] { color: %1; font-weight: 700; }")
                 .arg(P)
          // A row that cannot be chosen now (a message's reply while a send runs).
          << QStringLiteral("QPushButton[kind=\"sheetOption\"]:disabled { color: %1; }").arg(disabledText);

    // Flat buttons that hold their own row of widgets (icon, texts, trailing marks).
    rules << QStringLiteral("QPushButton[kind=\"row\"] { background-color: transparent; color: %1; "
                            "border-radius: 12px; padding: 0px; text-align: left; font-weight: 400; }")
                 .arg(strong)
          << QStringLiteral("QPushButton[kind=\"row\"]:hover { background-color: %1; }").arg(cssColor(primary, 0.06))
          << QStringLiteral("QPushButton[kind=\"row\"]:pressed { background-color: %1; }").arg(cssColor(primary, 0.12))
          << QStringLiteral("QPushButton[kind=\"row\"]:disabled { background-color: transparent; }");

    // Small round icon-only buttons inside cards.
    rules << QStringLiteral("QPushButton[kind=\"icon\"] { background-color: transparent; border-radius: 14px; "
                            "padding: 0px; }")
          << QStringLiteral("QPushButton[kind=\"icon\"]:hover { background-color: %1; }").arg(primary08)
          << QStringLiteral("QPushButton[kind=\"icon\"]:pressed { background-color: %1; }").arg(primary16);

    // A filled button of the compact size, beside text in a card or a row.
    rules << QStringLiteral("QPushButton[kind=\"compact\"] { font-size: %1px; padding: 4px 14px; "
                            "border-radius: 12px; }")
                 .arg(smallSize);

    // A web address shown as a link.
    rules << QStringLiteral("QPushButton[kind=\"link\"] { background-color: transparent; color: %1; "
                            "font-size: %2px; font-weight: 400; text-decoration: underline; padding: 4px 8px; "
                            "border-radius: 8px; }")
                 .arg(P)
                 .arg(smallSize)
          << QStringLiteral("QPushButton[kind=\"link\"]:hover { background-color: %1; }").arg(primary08);

    // The buttons of every dialog: one height, one type size, on one baseline; the dialog's main
    // action filled, the others as text.
    rules << QStringLiteral("QPushButton[kind=\"dialogText\"], QPushButton[kind=\"dialogFilled\"] { "
                            "font-size: %1px; font-weight: 700; min-height: 20px; padding: 8px 16px; "
                            "border-radius: 20px; }")
                 .arg(bodyMediumSize)
          << QStringLiteral("QPushButton[kind=\"dialogText\"] { background-color: transparent; color: %1; }").arg(P)
          << QStringLiteral("QPushButton[kind=\"dialogText\"]:hover { background-color: %1; }").arg(primary08)
          << QStringLiteral("QPushButton[kind=\"dialogText\"]:pressed { background-color: %1; }").arg(primary16)
          << QStringLiteral("QPushButton[kind=\"dialogFilled\"][destructive=\"true\"] { background-color: %1; "
                            "color: %2; }")
                 .arg(red, white)
          << QStringLiteral("QPushButton[kind=\"dialogFilled\"][destructive=\"true\"]:hover { "
                            "background-color: %1; }")
                 .arg(cssColor(argb(secondary).darker(110)));

    // Destructive actions read in the secondary red.
    rules << QStringLiteral("QPushButton[destructive=\"true\"] { color: %1; }").arg(red)
          << QStringLiteral("QPushButton[kind=\"dialogFilled\"][destructive=\"true\"] { color: %1; }").arg(white);

    // Cards on the page background, the thin lines between their rows, and count badges.
    rules << QStringLiteral("QFrame[card=\"true\"] { background-color: %1; border: none; border-radius: %2px; }")
                 .arg(surfaceColor)
                 .arg(cardRadius)
          << QStringLiteral("QWidget[divider=\"true\"] { background-color: %1; }")
                 .arg(cssColor(StateColors::twoPaneDivider))
          << QStringLiteral("QLabel[countBadge=\"true\"] { background-color: %1; color: %2; border-radius: 10px; "
                            "padding: 1px 7px; font-size: %3px; font-weight: 700; }")
                 .arg(cssColor(StateColors::unreadBadge), cssColor(StateColors::unreadBadgeText))
                 .arg(captionSize)
          << QStringLiteral("QScrollArea[pageScroll=\"true\"], QWidget[pageScrollContent=\"true\"] { "
                            "background: transparent; border: none; }");

    // Icon buttons drawn on their own (the tab bar's account picture, top-bar actions).
    rules << QStringLiteral("QToolButton#accountAvatarButton { padding: 0px; margin: 0px; border: none; "
                            "background: transparent; }");

    // The tab bar's segments: grey, the selected one in the primary colour. Narrow enough that the
    // three of them, with the widest badge, and the account picture fit the narrowest window.
    rules << QStringLiteral("QToolButton[tabSegment=\"true\"] { background: transparent; border: %1px solid "
                            "transparent; border-radius: 16px; padding: 4px 6px; font-weight: 600; color: %2; }")
                 .arg(ring, soft)
          << QStringLiteral("QToolButton[tabSegment=\"true\"][selected=\"true\"] { color: %1; }").arg(P)
          << QStringLiteral("QToolButton[tabSegment=\"true\"]:focus { border-color: %1; }").arg(P);

    // The app message banner's text and action on the primary colour.
    rules
        << QStringLiteral("QLabel#appMessageText { color: %1; font-size: %2px; font-weight: 600; }")
               .arg(white)
               .arg(bodyMediumSize)
        << QStringLiteral("QPushButton#appMessageAction { background-color: transparent; color: %1; "
                          "font-size: %2px; font-weight: 700; text-decoration: underline; border-radius: 8px; "
                          "padding: 0px 6px; min-height: 32px; }")
               .arg(white)
               .arg(bodyMediumSize)
        << QStringLiteral("QPushButton#appMessageAction:hover { background-color: %1; }").arg(cssColor(onPrimary, 0.12))
        << QStringLiteral("QPushButton#appMessageAction:pressed { background-color: %1; }")
               .arg(cssColor(onPrimary, 0.2));

    // The one-time-code field: it takes the keys, the six boxes above it show the code.
    rules << QStringLiteral("QLineEdit#otpInput { background: transparent; color: transparent; border: none; "
                            "min-height: 0px; max-height: 10000px; padding: 0px; "
                            "selection-background-color: transparent; selection-color: transparent; }");

    // The account screen's avatar badge.
    rules << QStringLiteral("QLabel#accountCameraBadge { background-color: %1; border: 2px solid %2; "
                            "border-radius: 10px; }")
                 .arg(P, surfaceColor);

    // The choice between keeping and deleting an account of the sync deletion dialog: two
    // segments joined into one pill, the chosen one tinted.
    rules << QStringLiteral("QWidget#syncChoiceSelector QPushButton { background-color: transparent; color: %1; "
                            "border: 1px solid %2; font-size: %3px; font-weight: 600; padding: 6px 14px; "
                            "border-radius: 0px; }")
                 .arg(P, cssColor(primary, 0.5))
                 .arg(smallSize)
          << QStringLiteral("QWidget#syncChoiceSelector QPushButton:hover { background-color: %1; }")
                 .arg(cssColor(primary, 0.06))
          << QStringLiteral("QWidget#syncChoiceSelector QPushButton:checked { background-color: %1; }")
                 .arg(cssColor(primary, 0.14))
          << QStringLiteral("QWidget#syncChoiceSelector QPushButton:focus { border: 2px solid %1; }").arg(P)
          << QStringLiteral("QWidget#syncChoiceSelector QPushButton#syncChoiceKeep { border-top-left-radius: 16px; "
                            "border-bottom-left-radius: 16px; border-right: none; }")
          << QStringLiteral("QWidget#syncChoiceSelector QPushButton#syncChoiceDelete { "
                            "border-top-right-radius: 16px; border-bottom-right-radius: 16px; }");

    // Dialogs and sheets.
    rules << QStringLiteral("QFrame#dialogCard { background-color: %1; border: none; border-radius: %2px; }")
                 .arg(surfaceColor)
                 .arg(dialogRadius)
          << QStringLiteral("QLabel#dialogTitle { color: %1; font-size: %2px; font-weight: 700; }")
                 .arg(P)
                 .arg(dialogTitleSize)
          << QStringLiteral("QLabel#dialogContent { color: %1; font-size: %2px; }").arg(strong).arg(dialogContentSize)
          << QStringLiteral("QFrame#sheetCard { background-color: %1; border: none; "
                            "border-top-left-radius: %2px; border-top-right-radius: %2px; }")
                 .arg(surfaceColor)
                 .arg(dialogRadius)
          << QStringLiteral(
                 "QLabel#sheetTitle { color: %1; font-size: %2px; font-weight: 700; padding: 4px 24px 8px 24px; }")
                 .arg(P)
                 .arg(bodyLargeSize)
          << QStringLiteral("QFrame#sheetHandle { background-color: %1; border-radius: 2px; }")
                 .arg(cssColor(softText, 0.4))
          << QStringLiteral("QFrame#sheetDivider { background-color: rgba(0, 0, 0, 30); }")
          << QStringLiteral("QLabel#sheetOptionSubtitle { color: %1; font-size: 12px; }").arg(soft)
          << QStringLiteral(
                 "QScrollArea#modalScroll, QWidget#modalScrollContent { background: transparent; border: none; }");

    // The emoji picker: its category bar (the chosen category underlined), grid and empty text.
    rules << QStringLiteral("QWidget#emojiPicker { background: #FAFAFB; }")
          << QStringLiteral("QWidget#emojiCategoryBar QToolButton { border: none; border-bottom: 2px solid "
                            "transparent; }")
          << QStringLiteral("QWidget#emojiCategoryBar QToolButton:checked { border-bottom: 2px solid %1; }").arg(P)
          << QStringLiteral("QFrame#emojiPickerLine { background-color: rgba(0, 0, 0, 24); }")
          << QStringLiteral("QListWidget#emojiGrid { background: transparent; }")
          << QStringLiteral("QListWidget#emojiGrid::item:hover { background: rgba(0, 0, 0, 16); border-radius: 6px; }")
          << QStringLiteral("QLabel#emojiPickerEmpty { color: #8A8A8A; font-size: 15px; }");

    // Text styles.
    rules << QStringLiteral("QLabel[textStyle=\"titleLarge\"] { color: %1; font-size: %2px; font-weight: 700; }")
                 .arg(P)
                 .arg(titleLargeSize)
          << QStringLiteral("QLabel[textStyle=\"bodyLarge\"] { color: %1; font-size: %2px; }")
                 .arg(strong)
                 .arg(bodyLargeSize)
          << QStringLiteral("QLabel[textStyle=\"bodyMedium\"] { color: %1; font-size: %2px; }")
                 .arg(soft)
                 .arg(bodyMediumSize)
          << QStringLiteral("[textStyle=\"display\"] { color: %1; font-size: %2px; font-weight: 700; }")
                 .arg(P)
                 .arg(displaySize)
          << QStringLiteral("[textStyle=\"heading\"] { color: %1; font-size: 17px; font-weight: 700; }").arg(strong)
          << QStringLiteral("[textStyle=\"label\"] { color: %1; font-size: %2px; }").arg(strong).arg(labelSize)
          << QStringLiteral("[textStyle=\"body\"] { color: %1; font-size: %2px; }").arg(strong).arg(bodySize)
          << QStringLiteral("[textStyle=\"bodyStrong\"] { color: %1; font-size: %2px; font-weight: 700; }")
                 .arg(strong)
                 .arg(bodySize)
          << QStringLiteral("[textStyle=\"small\"] { color: %1; font-size: %2px; }").arg(soft).arg(smallSize)
          << QStringLiteral("[textStyle=\"caption\"] { color: %1; font-size: %2px; }").arg(soft).arg(captionSize)
          << QStringLiteral("[textStyle=\"captionStrong\"] { color: %1; font-size: %2px; font-weight: 700; }")
                 .arg(soft)
                 .arg(captionSize);

    // Text tones: the colour of a text whatever its style (after the styles, so they win).
    rules << QStringLiteral("[textTone=\"strong\"] { color: %1; }").arg(strong)
          << QStringLiteral("[textTone=\"soft\"] { color: %1; }").arg(soft)
          << QStringLiteral("[textTone=\"primary\"] { color: %1; }").arg(P)
          << QStringLiteral("[textTone=\"danger\"] { color: %1; }").arg(red)
          << QStringLiteral("[textTone=\"success\"] { color: %1; }").arg(cssColor(StateColors::success))
          << QStringLiteral("[textTone=\"muted\"] { color: %1; }").arg(cssColor(KitColors::muted));

    // Tool tips and thin scroll bars.
    rules << QStringLiteral(
                 "QToolTip { color: %1; background-color: %2; border: none; padding: 6px 8px; font-size: 12px; }")
                 .arg(white, strong)
          << QStringLiteral("QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }")
          << QStringLiteral("QScrollBar:horizontal { background: transparent; height: 10px; margin: 2px; }")
          << QStringLiteral("QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 32px; }")
                 .arg(cssColor(0xFF000000, 0.22))
          << QStringLiteral("QScrollBar::handle:horizontal { background: %1; border-radius: 3px; min-width: 32px; }")
                 .arg(cssColor(0xFF000000, 0.22))
          << QStringLiteral("QScrollBar::handle:hover { background: %1; }").arg(cssColor(0xFF000000, 0.36))
          << QStringLiteral("QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; }")
          << QStringLiteral("QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }");

    // Appended last, so that a screen's rule wins over an equally specific one above. A more
    // specific rule above still wins, wherever it stands.
    rules << screenRules();
    // Joined into one text because setting a style sheet replaces the one before it; the rules
    // cannot be installed one by one.
    return rules.join(QLatin1Char('\n'));
}
} // namespace ThemeBuilder

// Built on the first call and shared from then on, so callers may keep the reference. The
// initialisation of a local static is thread-safe, but the first call still has to wait for the
// application object, which the font needs.
const AppTheme &appTheme()
{
    static const AppTheme theme{ThemeBuilder::buildPalette(), ThemeBuilder::buildFont(), CustomColors()};
    return theme;
}

// A static of its own and not a part of AppTheme: reading the palette and the font for the first
// frame does not build this long text. The cost falls on the first call here.
const QString &appStyleSheet()
{
    // Constants are read once, at this point. A later call returns the same text, so a theme
    // switched at run time would not show up through this function.
    static const QString sheet = ThemeBuilder::buildStyleSheet();
    return sheet;
}
