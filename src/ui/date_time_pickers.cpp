/*
 * Asks the user for a time or a date in a dialog inside the window, as coroutines that resume when
 * the dialog closes. Each one builds its editor, adds the shared pair of buttons and waits on
 * showIn. The value is copied out of the editor by a handler of the finished signal, since the
 * editor may be gone once the coroutine resumes. Anything but OK gives an empty optional.
 */
#include "ui/date_time_pickers.h"

#include "ui/in_window_dialog.h"

#include <QCalendarWidget>
#include <QTimeEdit>

#include <algorithm>
#include <memory>

namespace {
// The place of OK in the order addButtons adds the buttons, counted from 0: cancel is 0, OK is 1.
// Reordering them means changing this too.
constexpr int okIndex = 1;

void addButtons(InWindowDialog *dialog)
{
    dialog->addButton(QStringLiteral("キャンセル"));
    dialog->addButton(QStringLiteral("OK"), InWindowDialog::ButtonRole::Filled);
    dialog->setDefaultButton(okIndex);
}
} // namespace

QCoro::Task<std::optional<QTime>> pickTimeOfDay(QWidget *context, QTime initial)
{
    auto *dialog = new InWindowDialog;
    dialog->setObjectName(QStringLiteral("timePickerDialog"));
    dialog->setTitle(QStringLiteral("時刻を選択"));
    // An invalid start time opens the picker at 09:00.
    auto *edit = new QTimeEdit(initial.isValid() ? initial : QTime(9, 0));
    edit->setObjectName(QStringLiteral("timePickerEdit"));
    edit->setDisplayFormat(QStringLiteral("HH:mm"));
    edit->setAccessibleName(QStringLiteral("時刻"));
    dialog->setContent(edit);
    addButtons(dialog);
    // The edit goes with the dialog; its value is read as the OK button is chosen.
    auto chosenTime = std::make_shared<QTime>();
    // Connected before the dialog is shown so that the signal cannot be missed. The handler shares
    // ownership of the result, which therefore outlives the editor.
    QObject::connect(dialog, &ModalLayer::finished, edit, [edit, chosenTime](const QVariant &value) {
        if (value.isValid() && value.toInt() == okIndex) {
            *chosenTime = edit->time();
        }
    });
    const int chosen = co_await dialog->showIn(context);
    if (chosen != okIndex || !chosenTime->isValid()) {
        co_return std::nullopt;
    }
    const QTime time = *chosenTime;
    co_return time;
}

QCoro::Task<std::optional<QDate>> pickDate(QWidget *context, QDate initial, QDate first, QDate last)
{
    auto *dialog = new InWindowDialog;
    dialog->setObjectName(QStringLiteral("datePickerDialog"));
    dialog->setTitle(QStringLiteral("日付を選択"));
    auto *calendar = new QCalendarWidget;
    calendar->setObjectName(QStringLiteral("datePickerCalendar"));
    calendar->setDateRange(first, last);
    // A start date outside the range moves to its nearest end: with 1 to 31 March, 5 April becomes
    // 31 March. std::clamp requires that first is not after last.
    calendar->setSelectedDate(std::clamp(initial, first, last));
    calendar->setGridVisible(false);
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    // The month arrows show only a picture.
    if (auto *previous = calendar->findChild<QWidget *>(QStringLiteral("qt_calendar_prevmonth"))) {
        previous->setAccessibleName(QStringLiteral("前の月"));
    }
    if (auto *next = calendar->findChild<QWidget *>(QStringLiteral("qt_calendar_nextmonth"))) {
        next->setAccessibleName(QStringLiteral("次の月"));
    }
    dialog->setContent(calendar);
    addButtons(dialog);
    auto chosenDate = std::make_shared<QDate>();
    QObject::connect(dialog, &ModalLayer::finished, calendar, [calendar, chosenDate](const QVariant &value) {
        if (value.isValid() && value.toInt() == okIndex) {
            *chosenDate = calendar->selectedDate();
        }
    });
    const int chosen = co_await dialog->showIn(context);
    if (chosen != okIndex || !chosenDate->isValid()) {
        co_return std::nullopt;
    }
    const QDate date = *chosenDate;
    co_return date;
}
