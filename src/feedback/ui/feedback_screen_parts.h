#pragma once

#include "core/theme/theme_paint.h"

#include <QColor>
#include <QString>

class PlainLabel;
class QStackedWidget;
class QWidget;

// What the feedback form, the history and the thread draw alike.
namespace FeedbackScreenParts {

using ThemePaint::primary;
using ThemePaint::softText;

// A small note in the soft text colour, wrapped at words.
PlainLabel *makeNote(const QString &text, QWidget *parent);

// The first two pages of a screen that loads: the busy ring (page 0) and the centred status
// text (page 1), named statusName. Returns the status label.
PlainLabel *addLoadingPages(QStackedWidget *stack, const QString &statusName);

void showMessageOver(QWidget *context, const QString &text);

} // namespace FeedbackScreenParts
