/*
 * Applies the theme to the application and marks single widgets for it. The look of a widget is
 * not set directly: the helpers write a dynamic property such as "kind" or "textStyle", and the
 * application's style sheet picks its rules by those values. Since a rule is matched when a widget
 * is polished, helpers that may meet a widget already on screen end with repolish. The strings
 * written here must therefore match the selectors of the sheet exactly.
 */
#include "ui/app_style.h"

#include "core/theme/app_theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QStyleFactory>

void applyAppStyle(QApplication &app)
{
    applyAppBaseStyle(app);
    installAppStyleSheet(app);
}

void applyAppBaseStyle(QApplication &)
{
    // The factory returns null for a style it does not know, and the current style then stays. The
    // style goes before the palette because switching styles can reset the palette, which would
    // undo the theme's colours.
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        QApplication::setStyle(fusion);
    }
    const AppTheme &theme = appTheme();
    QApplication::setPalette(theme.palette);
    QApplication::setFont(theme.font);
}

void installAppStyleSheet(QApplication &app)
{
    // Setting the same sheet again would still unpolish and polish every widget.
    const QString &sheet = appStyleSheet();
    if (app.styleSheet() != sheet) {
        app.setStyleSheet(sheet);
    }
}

// Changing a property does not by itself make Qt match the rules again. Unpolishing drops what the
// old value gave, polishing reads the new one, and update repaints.
void repolish(QWidget *widget)
{
    if (!widget) {
        return;
    }
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

// Turns the kind into the text that the sheet matches, for example SheetOption into "sheetOption".
// A new kind needs a case here as well as a rule in the sheet. A null button is ignored.
void setButtonKind(QAbstractButton *button, ButtonKind kind)
{
    if (!button) {
        return;
    }
    const char *value = nullptr;
    switch (kind) {
    case ButtonKind::Filled:
        value = "filled";
        break;
    case ButtonKind::Text:
        value = "text";
        break;
    case ButtonKind::Outlined:
        value = "outlined";
        break;
    case ButtonKind::SheetOption:
        value = "sheetOption";
        break;
    case ButtonKind::Row:
        value = "row";
        break;
    case ButtonKind::Icon:
        value = "icon";
        break;
    case ButtonKind::Compact:
        value = "compact";
        break;
    case ButtonKind::Link:
        value = "link";
        break;
    case ButtonKind::DialogText:
        value = "dialogText";
        break;
    case ButtonKind::DialogFilled:
        value = "dialogFilled";
        break;
    }
    button->setProperty("kind", QString::fromLatin1(value));
    repolish(button);
}

void setDestructive(QAbstractButton *button, bool destructive)
{
    if (!button) {
        return;
    }
    // Both states are written out, so passing false takes a button back from the destructive look.
    button->setProperty("destructive", destructive ? QStringLiteral("true") : QStringLiteral("false"));
    repolish(button);
}

void setTextStyle(QWidget *label, TextStyle style)
{
    if (!label) {
        return;
    }
    // Default leaves the string empty, so the property no longer equals any named style and a
    // style set earlier is taken off.
    QString value;
    switch (style) {
    case TextStyle::Default:
        break;
    case TextStyle::TitleLarge:
        value = QStringLiteral("titleLarge");
        break;
    case TextStyle::BodyLarge:
        value = QStringLiteral("bodyLarge");
        break;
    case TextStyle::BodyMedium:
        value = QStringLiteral("bodyMedium");
        break;
    case TextStyle::Display:
        value = QStringLiteral("display");
        break;
    case TextStyle::Heading:
        value = QStringLiteral("heading");
        break;
    case TextStyle::Label:
        value = QStringLiteral("label");
        break;
    case TextStyle::Body:
        value = QStringLiteral("body");
        break;
    case TextStyle::BodyStrong:
        value = QStringLiteral("bodyStrong");
        break;
    case TextStyle::Small:
        value = QStringLiteral("small");
        break;
    case TextStyle::Caption:
        value = QStringLiteral("caption");
        break;
    case TextStyle::CaptionStrong:
        value = QStringLiteral("captionStrong");
        break;
    }
    label->setProperty("textStyle", value);
    repolish(label);
}

// Works like setTextStyle but on a property of its own, so tone and style can be set in either
// order without one undoing the other.
void setTextTone(QWidget *label, TextTone tone)
{
    if (!label) {
        return;
    }
    QString value;
    switch (tone) {
    case TextTone::Default:
        break;
    case TextTone::Strong:
        value = QStringLiteral("strong");
        break;
    case TextTone::Soft:
        value = QStringLiteral("soft");
        break;
    case TextTone::Primary:
        value = QStringLiteral("primary");
        break;
    case TextTone::Danger:
        value = QStringLiteral("danger");
        break;
    case TextTone::Success:
        value = QStringLiteral("success");
        break;
    case TextTone::Muted:
        value = QStringLiteral("muted");
        break;
    }
    label->setProperty("textTone", value);
    repolish(label);
}

void markCard(QFrame *frame)
{
    if (!frame) {
        return;
    }
    frame->setProperty("card", QStringLiteral("true"));
    repolish(frame);
}

QWidget *makeDivider(QWidget *parent, Qt::Orientation orientation)
{
    auto *line = new QWidget(parent);
    line->setObjectName(QStringLiteral("divider"));
    if (orientation == Qt::Horizontal) {
        line->setFixedHeight(1);
    } else {
        line->setFixedWidth(1);
    }
    // Lets the widget paint the background that the style sheet gives it. The new widget has not
    // been polished yet, so the property below needs no repolish.
    line->setAttribute(Qt::WA_StyledBackground);
    line->setProperty("divider", QStringLiteral("true"));
    return line;
}

void markCountBadge(QLabel *label)
{
    if (!label) {
        return;
    }
    label->setProperty("countBadge", QStringLiteral("true"));
    label->setAlignment(Qt::AlignCenter);
    // Keeps a single digit from making a narrow pill; a longer count can still grow beyond 20
    // pixels.
    label->setMinimumWidth(20);
    repolish(label);
}

// Meant for a page being built: the properties are set without a repolish, so they have to be
// there before the first polish. The scroll area must not be null, while the content may be and
// can then be set later.
void preparePageScroll(QScrollArea *scroll, QWidget *content)
{
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setProperty("pageScroll", QStringLiteral("true"));
    // Not a stop of its own for Tab: the keyboard moves through the page's controls and the page
    // scrolls to the one that takes the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    // The page is as wide as the window: it grows downwards only.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (content) {
        content->setProperty("pageScrollContent", QStringLiteral("true"));
        // The scroll area takes ownership of the content.
        scroll->setWidget(content);
    }
}

QPushButton *makeButton(const QString &text, ButtonKind kind, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setCursor(Qt::PointingHandCursor);
    // Filled is what a push button looks like with no kind set, so the property is left out and a
    // repolish is saved.
    if (kind != ButtonKind::Filled) {
        setButtonKind(button, kind);
    }
    return button;
}
