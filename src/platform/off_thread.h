#pragma once

#include <QFuture>
#include <QUnhandledException>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

// Runs work whose time grows with a user's file (reading, decoding, copying) on a worker thread
// of Qt's pool, so the window keeps answering; the awaiting coroutine goes on on the UI thread
// with the result. The work must use only what it holds (its own copies, no widgets, nothing the
// UI thread changes meanwhile). An exception it throws reaches the awaiting coroutine as it was
// thrown. The caller checks afterwards that what it works for still exists (whileAlive).
namespace detail {
// Qt wraps an exception that is not a QException; the caller sees the original.
[[noreturn]] inline void rethrowOriginal(const QUnhandledException &wrapped)
{
    if (const std::exception_ptr original = wrapped.exception()) {
        std::rethrow_exception(original);
    }
    throw wrapped;
}
} // namespace detail

template <typename Fn>
QCoro::Task<std::invoke_result_t<Fn>> runOffThread(Fn work)
{
    using Result = std::invoke_result_t<Fn>;
    // (The future is a variable of its own: awaiting it as a temporary corrupts memory with this
    // compiler.)
    QFuture<Result> future = QtConcurrent::run(std::move(work));
    if constexpr (std::is_void_v<Result>) {
        try {
            co_await std::move(future);
        } catch (const QUnhandledException &wrapped) {
            detail::rethrowOriginal(wrapped);
        }
    } else {
        std::optional<Result> result;
        try {
            result.emplace(co_await std::move(future));
        } catch (const QUnhandledException &wrapped) {
            detail::rethrowOriginal(wrapped);
        }
        co_return std::move(*result);
    }
}
