#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>

// Where errors of tasks that nobody awaits end up. Start-up connects it to the debug log
// ("Uncaught zone error"); until then they go to the developer console.
using UncaughtErrorSink = std::function<void(const QString &label, std::exception_ptr error)>;
void setUncaughtErrorSink(UncaughtErrorSink sink);
void reportUncaughtError(const QString &label, std::exception_ptr error) noexcept;

namespace detail {
template <typename T>
QCoro::Task<> runDetached(QString label, QCoro::Task<T> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        reportUncaughtError(label, std::current_exception());
    }
}
} // namespace detail

// Starts a task that nobody waits for. Any exception it throws is handed to the uncaught-error
// sink instead of being dropped silently.
template <typename T>
void fireAndForget(const QString &label, QCoro::Task<T> &&task)
{
    detail::runDetached<T>(label, std::move(task));
}

// Runs a function that returns a task and does the same; an exception thrown before the task
// exists is reported too.
template <typename Fn>
void fireAndForgetCall(const QString &label, Fn &&fn)
{
    try {
        fireAndForget(label, fn());
    } catch (...) {
        reportUncaughtError(label, std::current_exception());
    }
}
