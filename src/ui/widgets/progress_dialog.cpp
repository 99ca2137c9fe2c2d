/*
 * Fills a dialog with one row: a ring beside a wrapped text, or the ring alone, centred between
 * two stretches. showOver() creates such a dialog, opens it and hands back a guarded pointer.
 */
#include "ui/widgets/progress_dialog.h"

#include "core/theme/app_theme.h"
#include "ui/plain_label.h"
#include "ui/widgets/progress_ring.h"

#include <QHBoxLayout>

ProgressDialog::ProgressDialog(const QString &text, QWidget *parent) : InWindowDialog(parent)
{
    setObjectName(QStringLiteral("progressDialog"));
    setDismissible(false);
    auto *content = new QWidget;
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(16);
    if (text.isEmpty()) {
        row->addStretch(1);
    }
    row->addWidget(new ProgressRing(32, QColor::fromRgba(ThemeColors::primary), content));
    if (!text.isEmpty()) {
        auto *label = new PlainLabel(text, PlainLabel::Wrap::WordWrap, content);
        label->setObjectName(QStringLiteral("progressDialogText"));
        row->addWidget(label, 1);
    } else {
        row->addStretch(1);
    }
    setContent(content);
    // Without a text the dialog still needs a name for screen readers.
    setAccessibleName(text.isEmpty() ? QStringLiteral("処理中") : text);
}

QPointer<ProgressDialog> ProgressDialog::showOver(QWidget *context, const QString &text)
{
    auto *dialog = new ProgressDialog(text);
    // Becomes null by itself when the dialog is deleted, so a caller may keep it longer than the
    // dialog lives but must test it before use.
    QPointer<ProgressDialog> guard(dialog);
    if (!dialog->openOver(context)) {
        return nullptr;
    }
    return guard;
}
