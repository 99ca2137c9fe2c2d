/*
 * Small factories that the account page's sections share for texts and for buttons that carry
 * their own layout. iconTextButton builds on rowButton, label and passClicks; the callers add
 * object names and connections. The parent passed in becomes the Qt owner of what is made.
 */
#include "auth/ui/account_page_kit.h"

#include "auth/ui/auth_widgets.h"
#include "ui/accessibility.h"
#include "ui/app_icons.h"
#include "ui/app_style.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace AccountPageKit {

PlainLabel *label(const QString &text, TextStyle style, TextTone tone, QWidget *parent, PlainLabel::Wrap wrap)
{
    auto *l = new PlainLabel(text, style, wrap, parent);
    // The default tone makes no call at all, so the label keeps the colour it starts with.
    if (tone != TextTone::Default) {
        l->setTextTone(tone);
    }
    return l;
}

ElidedLabel *elided(const QString &text, TextStyle style, TextTone tone, QWidget *parent)
{
    auto *l = new ElidedLabel(text, parent);
    setTextStyle(l, style);
    if (tone != TextTone::Default) {
        setTextTone(l, tone);
    }
    return l;
}

QPushButton *rowButton(QWidget *parent, const QString &objectName)
{
    // A plain QPushButton takes its size from its own text and icon, which are unset here;
    // LayoutButton takes it from the layout the caller puts inside.
    auto *button = new LayoutButton(parent);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    setButtonKind(button, ButtonKind::Row);
    // Read as one button: the icon, texts and badge inside are its picture.
    Accessibility::describe(button, QAccessible::Button, QString());
    Accessibility::setLeaf(button);
    return button;
}

// Without this a child label would be the target of the mouse and the button around it would miss
// its hover and press.
void passClicks(QWidget *widget) { widget->setAttribute(Qt::WA_TransparentForMouseEvents); }

QPushButton *iconTextButton(QWidget *parent, const QString &objectName, AppIcon icon, const QString &text,
                            const QColor &color, TextTone tone, bool busy)
{
    QPushButton *button = rowButton(parent, objectName);
    auto *row = new QHBoxLayout(button);
    row->setContentsMargins(12, 8, 14, 8);
    row->setSpacing(8);
    QWidget *lead = busy ? static_cast<QWidget *>(new ProgressRing(18, color, button))
                         : static_cast<QWidget *>(makeIconLabel(icon, color, 18, button));
    // The name tells the two states apart: accountDeleteButton gives accountDeleteButtonProgress
    // while busy and accountDeleteButtonIcon otherwise.
    lead->setObjectName(busy ? objectName + QStringLiteral("Progress") : objectName + QStringLiteral("Icon"));
    passClicks(lead);
    row->addWidget(lead);
    PlainLabel *caption = label(text, TextStyle::BodyStrong, tone, button);
    passClicks(caption);
    row->addWidget(caption);
    button->setEnabled(!busy);
    // The caption is a child label and the button's own text stays empty, so the name has to be
    // set here.
    button->setAccessibleName(text);
    return button;
}

} // namespace AccountPageKit
