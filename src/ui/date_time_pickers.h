#pragma once

#include <QDate>
#include <QTime>

#include <qcoro/qcorotask.h>

#include <optional>

class QWidget;

// The time and date pickers: in-window dialogs with "キャンセル" and "OK". Each completes with
// the chosen value, or none when cancelled or dismissed.

// Hours and minutes; opens at initial.
QCoro::Task<std::optional<QTime>> pickTimeOfDay(QWidget *context, QTime initial);
// A day between first and last (both included); opens at initial, moved into that range.
QCoro::Task<std::optional<QDate>> pickDate(QWidget *context, QDate initial, QDate first, QDate last);
