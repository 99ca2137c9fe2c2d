#include "core/theme/app_theme.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {
int lerpChannel(int a, int b, double t)
{
    const double v = a + (b - a) * t;
    return std::clamp(static_cast<int>(std::lround(v)), 0, 255);
}

QColor argb(QRgb value) { return QColor::fromRgba(value); }
} // namespace

QColor lerpColor(const QColor &a, const QColor &b, double t)
{
    return QColor(lerpChannel(a.red(), b.red(), t), lerpChannel(a.green(), b.green(), t),
                  lerpChannel(a.blue(), b.blue(), t), lerpChannel(a.alpha(), b.alpha(), t));
}

CustomColors::CustomColors(QColor ownBubble, QColor otherBubble, QColor accent)
    : m_ownBubble(std::move(ownBubble)), m_otherBubble(std::move(otherBubble)), m_accent(std::move(accent))
{}

CustomColors CustomColors::lerp(const ThemeExtension *other, double t) const
{
    const auto *colors = dynamic_cast<const CustomColors *>(other);
    if (!colors) {
        return *this;
    }
    return CustomColors(lerpColor(m_ownBubble, colors->m_ownBubble, t),
                        lerpColor(m_otherBubble, colors->m_otherBubble, t), lerpColor(m_accent, colors->m_accent, t));
}

std::unique_ptr<ThemeExtension> CustomColors::lerpExtension(const ThemeExtension *other, double t) const
{
    return std::make_unique<CustomColors>(lerp(other, t));
}

bool CustomColors::operator==(const CustomColors &other) const
{
    return m_ownBubble.rgba() == other.m_ownBubble.rgba() && m_otherBubble.rgba() == other.m_otherBubble.rgba()
           && m_accent.rgba() == other.m_accent.rgba();
}

namespace ThemeBuilder {
QString cssColor(const QColor &color)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(color.alphaF(), 'f', 3));
}

QString cssColor(QRgb value, double opacity)
{
    QColor c = argb(value);
    c.setAlphaF(c.alphaF() * opacity);
    return cssColor(c);
}

QPalette buildPalette()
{
    const QColor primary = argb(ThemeColors::primary);
    const QColor surface = argb(ThemeColors::surface);
    const QColor page = argb(ThemeColors::pageBackground);
    const QColor strong = argb(ThemeColors::strongText);
    const QColor soft = argb(ThemeColors::softText);
    const QColor onPrimary = argb(ThemeColors::onPrimary);

    QPalette p;
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Window, page);
        p.setColor(group, QPalette::WindowText, strong);
        p.setColor(group, QPalette::Base, surface);
        p.setColor(group, QPalette::AlternateBase, page);
        p.setColor(group, QPalette::Text, strong);
        p.setColor(group, QPalette::Button, surface);
        p.setColor(group, QPalette::ButtonText, primary);
        p.setColor(group, QPalette::BrightText, onPrimary);
        p.setColor(group, QPalette::Highlight, primary);
        p.setColor(group, QPalette::HighlightedText, onPrimary);
        p.setColor(group, QPalette::Link, primary);
        p.setColor(group, QPalette::LinkVisited, primary);
        p.setColor(group, QPalette::ToolTipBase, strong);
        p.setColor(group, QPalette::ToolTipText, onPrimary);
        QColor placeholder = soft;
        placeholder.setAlphaF(0.7);
        p.setColor(group, QPalette::PlaceholderText, placeholder);
        p.setColor(group, QPalette::Light, surface);
        p.setColor(group, QPalette::Midlight, page);
        p.setColor(group, QPalette::Mid, argb(StateColors::twoPaneDivider));
        p.setColor(group, QPalette::Dark, soft);
        p.setColor(group, QPalette::Shadow, QColor(0, 0, 0, 60));
    }
    QColor disabledText = strong;
    disabledText.setAlphaF(0.38);
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    return p;
}

QFont buildFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("Noto Sans CJK JP"), QStringLiteral("Noto Sans JP"), QStringLiteral("Noto Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(ThemeMetrics::baseFontSize);
    return font;
}

QString buildStyleSheet()
{
    using namespace ThemeColors;
    using namespace ThemeMetrics;
    const QColor primaryColor = argb(primary);
    const QString P = cssColor(primary);
    const QString hover = cssColor(primaryColor.lighter(118));
    const QString pressed = cssColor(primaryColor.darker(120));
    const QString primary08 = cssColor(primary, 0.08);
    const QString primary16 = cssColor(primary, 0.16);
    const QString white = cssColor(onPrimary);
    const QString strong = cssColor(strongText);
    const QString soft = cssColor(softText);
    const QString disabledText = cssColor(strongText, 0.38);
    const QString red = cssColor(secondary);
    const QString surfaceColor = cssColor(surface);
    const QString page = cssColor(pageBackground);

    QStringList rules;
    // App bar.
    rules << QStringLiteral("TopBar { background-color: %1; border: none; }").arg(page)
          << QStringLiteral("TopBar QLabel#topBarTitle { color: %1; font-size: %2px; font-weight: 700; }")
                 .arg(P)
                 .arg(appBarTitleSize)
          << QStringLiteral("TopBar QToolButton { background-color: transparent; border: none; "
                            "border-radius: 20px; padding: 8px; }")
          << QStringLiteral("TopBar QToolButton:hover { background-color: %1; }").arg(primary08)
          << QStringLiteral("TopBar QToolButton:pressed { background-color: %1; }").arg(primary16);

    // Text fields: filled white, no outline, pill-shaped ends.
    rules
        << QStringLiteral("QLineEdit { background-color: %1; color: %2; border: none; border-radius: %3px; "
                          "min-height: %9px; max-height: %9px; "
                          "padding: %4px %5px; font-size: %6px; selection-background-color: %7; "
                          "selection-color: %8; }")
               .arg(surfaceColor, strong)
               .arg(std::min(textFieldRadius, textFieldHeight / 2))
               .arg(textFieldPaddingV)
               .arg(textFieldPaddingH)
               .arg(bodyLargeSize)
               .arg(P, white)
               .arg(textFieldHeight - 2 * textFieldPaddingV)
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
    rules << QStringLiteral("QPushButton { background-color: %1; color: %2; font-size: %3px; font-weight: 700; "
                            "padding: %4px 24px; border: none; border-radius: %5px; }")
                 .arg(P, white)
                 .arg(filledButtonTextSize)
                 .arg(filledButtonPaddingV)
                 .arg(filledButtonRadius)
          << QStringLiteral("QPushButton:hover { background-color: %1; }").arg(hover)
          << QStringLiteral("QPushButton:pressed { background-color: %1; }").arg(pressed)
          << QStringLiteral("QPushButton:disabled { background-color: %1; color: %2; }")
                 .arg(cssColor(primary, disabledButtonOpacity), white);

    // Text buttons (dialog actions, inline actions).
    rules << QStringLiteral("QPushButton[kind=\"text\"] { background-color: transparent; color: %1; "
                            "font-size: %2px; font-weight: 600; padding: 10px 12px; border-radius: %3px; }")
                 .arg(P)
                 .arg(bodyMediumSize)
                 .arg(filledButtonRadius)
          << QStringLiteral("QPushButton[kind=\"text\"]:hover { background-color: %1; }").arg(primary08)
          << QStringLiteral("QPushButton[kind=\"text\"]:pressed { background-color: %1; }").arg(primary16)
          << QStringLiteral("QPushButton[kind=\"text\"]:disabled { background-color: transparent; color: %1; }")
                 .arg(disabledText);

    // Outlined buttons (secondary actions beside a filled one).
    rules
        << QStringLiteral("QPushButton[kind=\"outlined\"] { background-color: transparent; color: %1; "
                          "border: 1px solid %2; font-size: %3px; font-weight: 700; padding: %4px 23px; "
                          "border-radius: %5px; }")
               .arg(P, cssColor(primary, 0.5))
               .arg(filledButtonTextSize)
               .arg(filledButtonPaddingV - 1)
               .arg(filledButtonRadius)
        << QStringLiteral("QPushButton[kind=\"outlined\"]:hover { background-color: %1; }").arg(primary08)
        << QStringLiteral("QPushButton[kind=\"outlined\"]:pressed { background-color: %1; }").arg(primary16)
        << QStringLiteral("QPushButton[kind=\"outlined\"]:disabled { color: %1; border-color: %1; }").arg(disabledText);

    // Rows of a bottom sheet.
    rules << QStringLiteral("QPushButton[kind=\"sheetOption\"] { background-color: transparent; color: %1; "
                            "font-size: %2px; font-weight: 400; text-align: left; padding: 14px 24px; "
                            "border: none; border-radius: 0px; }")
                 .arg(strong)
                 .arg(bodyLargeSize)
          << QStringLiteral("QPushButton[kind=\"sheetOption\"]:hover { background-color: %1; }")
                 .arg(cssColor(strongText, 0.06))
          << QStringLiteral("QPushButton[kind=\"sheetOption\"]:pressed { background-color: %1; }")
                 .arg(cssColor(strongText, 0.12))
          << QStringLiteral("QPushButton[kind=\"sheetOption\"][selected=\"true\"] { color: %1; font-weight: 700; }")
                 .arg(P);

    // Destructive actions read in the secondary red.
    rules << QStringLiteral("QPushButton[destructive=\"true\"] { color: %1; }").arg(red);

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
          << QStringLiteral(
                 "QScrollArea#modalScroll, QWidget#modalScrollContent { background: transparent; border: none; }");

    // Text styles.
    rules << QStringLiteral("QLabel[textStyle=\"titleLarge\"] { color: %1; font-size: %2px; font-weight: 700; }")
                 .arg(P)
                 .arg(titleLargeSize)
          << QStringLiteral("QLabel[textStyle=\"bodyLarge\"] { color: %1; font-size: %2px; }")
                 .arg(strong)
                 .arg(bodyLargeSize)
          << QStringLiteral("QLabel[textStyle=\"bodyMedium\"] { color: %1; font-size: %2px; }")
                 .arg(soft)
                 .arg(bodyMediumSize);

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

    return rules.join(QLatin1Char('\n'));
}
} // namespace ThemeBuilder

const AppTheme &appTheme()
{
    static const AppTheme theme{ThemeBuilder::buildPalette(), ThemeBuilder::buildFont(),
                                ThemeBuilder::buildStyleSheet(), CustomColors()};
    return theme;
}
