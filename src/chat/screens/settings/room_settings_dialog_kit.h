#pragma once

#include "ui/in_window_dialog.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QComboBox;
class QLayout;
class QLineEdit;
class QVBoxLayout;

// What the room settings dialogs are made of: the buttons, the run that hands back the working
// copy, and the small fields they share.
namespace RoomSettingsDialogKit {

// A dialog with "キャンセル" and a confirming button; the confirming button's index.
int addButtons(InWindowDialog *dialog, const QString &confirm);

// Shows the dialog and gives the working copy when it was confirmed.
template <typename T>
QCoro::Task<std::optional<T>> run(QWidget *context, InWindowDialog *dialog, int ok, std::shared_ptr<T> value)
{
    const int chosen = co_await dialog->showIn(context);
    if (chosen != ok) {
        co_return std::nullopt;
    }
    T result = *value;
    co_return result;
}

// A widget with a vertical layout without margins, for a dialog's content.
QWidget *column(QVBoxLayout **layout, int spacing = 10);
QLineEdit *lineEdit(const QString &objectName, const QString &text, const QString &placeholder, QWidget *parent);
// Takes every row out of the layout; their widgets go once the signal that led here has finished.
void clearRows(QLayout *layout);
// Rows made while the dialog is covered by another one (a picker) are shown with it at once, not
// left hidden until something else shows them.
void showRows(QLayout *layout);
// "12/30": the text's length in characters as the user sees them, over the limit.
QString counterText(const QString &text, int max);
// A drop-down of the offered values; a start value not offered is shown as one more item so that
// saving the dialog unchanged keeps it.
QComboBox *valueCombo(const QString &objectName, const QStringList &offered, const QString &start,
                      QString (*labelOf)(const QString &), QWidget *parent);
// The chosen item's value; none for an item without one.
std::optional<QString> comboValue(const QComboBox *combo);

} // namespace RoomSettingsDialogKit
