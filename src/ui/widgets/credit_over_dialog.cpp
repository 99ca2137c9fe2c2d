/*
 * Shows a fixed title and text with a single button through the in-window message dialog, and
 * stays suspended until that dialog's task completes.
 */
#include "ui/widgets/credit_over_dialog.h"

#include "ui/in_window_dialog.h"

#include <QStringList>

QCoro::Task<> showCreditOverDialog(QWidget *context)
{
    const QString title = QStringLiteral("与信枠の上限に達しています");
    const QString text = QStringLiteral("ご利用が与信枠の上限に達しているため発信できません。"
                                        "継続のご利用には、運営へのお問い合わせ（与信枠の引き上げ）が必要です。");
    const QStringList buttons{QStringLiteral("閉じる")};
    co_await InWindowDialog::showMessage(context, title, text, buttons);
}
