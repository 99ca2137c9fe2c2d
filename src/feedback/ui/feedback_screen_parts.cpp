/*
 * Builds the pieces the feedback screens share: the small soft-coloured note, the loading and
 * status pages of a stack, and the message shown over a widget.
 */
#include "feedback/ui/feedback_screen_parts.h"

#include "core/theme/app_theme.h"
#include "ui/plain_label.h"
#include "ui/widgets/app_message.h"
#include "ui/widgets/form_helpers.h"

#include <QStackedWidget>
#include <QVBoxLayout>

namespace FeedbackScreenParts {

PlainLabel *makeNote(const QString &text, QWidget *parent)
{
    auto *label = new PlainLabel(text, PlainLabel::Wrap::WordWrap, parent);
    // Changes a copy of the label's own palette, so its other colours stay as they were.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, softText());
    label->setPalette(palette);
    QFont font = label->font();
    font.setPixelSize(12);
    label->setFont(font);
    return label;
}

PlainLabel *addLoadingPages(QStackedWidget *stack, const QString &statusName)
{
    // The stack must still be empty here, otherwise these pages don't get the indexes 0 and 1.
    auto *busyPage = new QWidget(stack);
    auto *busyLayout = new QVBoxLayout(busyPage);
    auto *busy = makeBusyBar(busyPage);
    // Made visible once and left so; the stack hides it along with its page.
    busy->show();
    busyLayout->addWidget(busy, 0, Qt::AlignCenter);
    stack->addWidget(busyPage);
    auto *status = new PlainLabel(QString(), PlainLabel::Wrap::WordWrap, stack);
    status->setObjectName(statusName);
    status->setAlignment(Qt::AlignCenter);
    status->setContentsMargins(24, 0, 24, 0);
    stack->addWidget(status);
    return status;
}

void showMessageOver(QWidget *context, const QString &text) { showAppMessage(context, text); }

} // namespace FeedbackScreenParts
