#pragma once

#include "auth/ui/auth_widgets.h"
#include "core/theme/app_theme.h"
#include "core/theme/theme_paint.h"
#include "ui/app_icons.h"
#include "ui/app_style.h"
#include "ui/plain_label.h"

#include <QColor>
#include <QString>

class ElidedLabel;
class QPushButton;
class QWidget;

// The colours, texts and buttons the account page's sections are made of.
namespace AccountPageKit {

using ThemePaint::primary;
using ThemePaint::secondary;
using ThemePaint::softText;
inline const QColor grey = QColor::fromRgba(KitColors::muted);
inline const QColor green = QColor::fromRgba(StateColors::success);

PlainLabel *label(const QString &text, TextStyle style, TextTone tone, QWidget *parent,
                  PlainLabel::Wrap wrap = PlainLabel::Wrap::NoWrap);
ElidedLabel *elided(const QString &text, TextStyle style, TextTone tone, QWidget *parent);
// A flat button that holds its own row of widgets (icon, texts, trailing marks).
QPushButton *rowButton(QWidget *parent, const QString &objectName);
// The widget lets clicks through to the button it lies in.
void passClicks(QWidget *widget);
// A text button whose leading icon can be replaced by a progress ring.
QPushButton *iconTextButton(QWidget *parent, const QString &objectName, AppIcon icon, const QString &text,
                            const QColor &color, TextTone tone, bool busy);

} // namespace AccountPageKit
