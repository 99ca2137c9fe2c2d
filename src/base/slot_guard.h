#pragma once

#include "base/task_util.h"

#include <QString>

#include <concepts>
#include <exception>
#include <utility>

// A handler that Qt calls (a slot, a timer's callback) whose exceptions are caught at our own
// boundary and reported like those of a task that nobody awaits. Nothing then relies on an
// exception travelling through Qt's own frames up to the application's notify. It takes the
// signal's arguments that the handler accepts, as a plain slot would.
template <typename Fn>
class GuardedSlot {
public:
    GuardedSlot(QString label, Fn fn) : m_label(std::move(label)), m_fn(std::move(fn)) {}

    template <typename... Args>
    requires std::invocable<const Fn &, Args...>
    void operator()(Args &&...args) const
    {
        try {
            m_fn(std::forward<Args>(args)...);
        } catch (...) {
            reportUncaughtError(m_label, std::current_exception());
        }
    }

private:
    QString m_label;
    Fn m_fn;
};

template <typename Fn>
GuardedSlot<Fn> guardedSlot(QString label, Fn fn)
{
    return GuardedSlot<Fn>(std::move(label), std::move(fn));
}
