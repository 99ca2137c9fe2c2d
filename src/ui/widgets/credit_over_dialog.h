#pragma once

#include <qcoro/qcorotask.h>

class QWidget;

// The in-window dialog that refuses an outside call while the organisation's credit is used up.
// Its one button "閉じる" closes it; the task completes when it is closed.
QCoro::Task<> showCreditOverDialog(QWidget *context);
