#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

// Where errors of tasks that nobody awaits end up. Start-up connects it to the debug log
// ("Uncaught zone error"); until then they go to the developer console.
using UncaughtErrorSink = std::function<void(const QString &label, std::exception_ptr error)>;
void setUncaughtErrorSink(UncaughtErrorSink sink);
void reportUncaughtError(const QString &label, std::exception_ptr error) noexcept;

// What whileAlive throws when the object a coroutine works for is gone once the awaited step
// ends. It is deliberately not a std::exception: the `catch (const std::exception &)` blocks
// written for the step's own failures let it pass, so nothing after the await runs. It ends
// quietly in fireAndForget (and in reportUncaughtError); a coroutine that awaits another one of
// the same object ends with it. Never catch it with `catch (...)` without rethrowing.
struct ObjectGone {};

bool isObjectGone(const std::exception_ptr &error) noexcept;

namespace detail {
template <typename T>
QCoro::Task<> runDetached(QString label, QCoro::Task<T> task)
{
    try {
        co_await std::move(task);
    } catch (const ObjectGone &) {
        // The object the task worked for went away meanwhile: nothing is left to do.
    } catch (...) {
        reportUncaughtError(label, std::current_exception());
    }
}

template <typename T>
QCoro::Task<T> awaitWhileAlive(QPointer<const QObject> owner, QCoro::Task<T> task)
{
    // The step's own failure counts only while the owner lives: a catch block of a dead owner
    // must not run either.
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
        try {
            co_await std::move(task);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!owner) {
            throw ObjectGone{};
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
    } else {
        std::optional<T> value;
        try {
            value.emplace(co_await std::move(task));
        } catch (...) {
            failure = std::current_exception();
        }
        if (!owner) {
            throw ObjectGone{};
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
        co_return std::move(*value);
    }
}
} // namespace detail

// The lifetime-safe await of every screen, logic object and widget that waits:
//
//     const bool exists = co_await whileAlive(this, m_account.userExists(identifier));
//     m_busy = false; // runs only while `this` still exists
//
// Awaits the task; when it ends and the owner has been destroyed meanwhile (the page was
// closed, the dialog went away), the coroutine does not resume its own code: ObjectGone ends it
// quietly, also when the task failed. This is the one way to "check that it is still shown"
// after an await; do not write QPointer checks by hand. Rules: the owner is the object whose
// members the code after the await touches; name a lambda before the co_await that holds it
// (no capturing lambda inside the co_await expression).
template <typename T>
QCoro::Task<T> whileAlive(const QObject *owner, QCoro::Task<T> &&task)
{
    return detail::awaitWhileAlive<T>(QPointer<const QObject>(owner), std::move(task));
}

// What one awaited step came to: its value, or the error it failed with. Empty only when
// the step failed; `error()` then holds what it threw.
template <typename T>
class [[nodiscard]] Attempt;

template <>
class [[nodiscard]] Attempt<void> {
public:
    Attempt() = default;
    explicit Attempt(std::exception_ptr error) : m_error(std::move(error)) {}

    explicit operator bool() const noexcept { return !m_error; }
    const std::exception_ptr &error() const noexcept { return m_error; }

private:
    std::exception_ptr m_error;
};

template <typename T>
class [[nodiscard]] Attempt : public Attempt<void> {
public:
    explicit Attempt(T value) : m_value(std::move(value)) {}
    explicit Attempt(std::exception_ptr error) : Attempt<void>(std::move(error)) {}

    // Only for a step that succeeded.
    T &operator*() noexcept { return *m_value; }
    const T &operator*() const noexcept { return *m_value; }
    T *operator->() noexcept { return &*m_value; }
    const T *operator->() const noexcept { return &*m_value; }

private:
    std::optional<T> m_value;
};

// The error as the type a handler treats on its own (a refusal with its own sentence), or
// null. The pointer lives as long as `error` does.
template <typename E>
const E *errorAs(const std::exception_ptr &error) noexcept
{
    if (!error) {
        return nullptr;
    }
    try {
        std::rethrow_exception(error);
    } catch (const E &typed) {
        return &typed;
    } catch (...) {
        return nullptr;
    }
}

namespace detail {
template <typename T>
QCoro::Task<Attempt<T>> attemptWhileAlive(QPointer<const QObject> owner, QCoro::Task<T> task)
{
    std::exception_ptr failure;
    std::optional<Attempt<T>> outcome;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome.emplace();
        } else {
            outcome.emplace(co_await std::move(task));
        }
    } catch (const ObjectGone &) {
        // A step of the same owner that ended with it ends this coroutine too.
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!owner) {
        throw ObjectGone{};
    }
    if (failure) {
        co_return Attempt<T>(std::move(failure));
    }
    co_return std::move(*outcome);
}
} // namespace detail

// whileAlive for a step whose failure the caller handles itself, instead of a try block:
//
//     const auto users = co_await tryWhileAlive(this, ChatApiService::fetchRoomUsers(m_room.id));
//     if (!users) { message(failure(users.error())); co_return; }
//     m_ownerUserId = users->ownerUserId;
//
// Yields the step's value or its error while the owner lives; when the owner has been destroyed
// meanwhile, ObjectGone ends the coroutine exactly as whileAlive does, whatever the step came to.
// The same rules as for whileAlive hold for the owner and for lambdas.
template <typename T>
QCoro::Task<Attempt<T>> tryWhileAlive(const QObject *owner, QCoro::Task<T> &&task)
{
    return detail::attemptWhileAlive<T>(QPointer<const QObject>(owner), std::move(task));
}

namespace detail {
template <std::size_t>
QString checkedTaskLabel(QString name)
{
    return name;
}
} // namespace detail

// The label of a task nobody waits for is the name of the function the task runs, written as
// code: TASK_LABEL(FernioAccountLogic::loadVersion) gives "FernioAccountLogic::loadVersion",
// which a search (or the IDE) finds. The compiler checks the name exists, so a renamed function
// cannot leave a stale label behind. For a lambda, name the function that starts it (or the
// member holding the callback); an overloaded name cannot be checked, so name its caller.
// NOLINTNEXTLINE(bugprone-macro-parentheses): "&(Class::function)" would not name a member.
#define TASK_LABEL(function) ::detail::checkedTaskLabel<sizeof(&function)>(QStringLiteral(#function))

// Starts a task that nobody waits for. Any exception it throws is handed to the uncaught-error
// sink instead of being dropped silently. `label` is TASK_LABEL(...) (a source rule checks it).
template <typename T>
void fireAndForget(const QString &label, QCoro::Task<T> &&task)
{
    detail::runDetached<T>(label, std::move(task));
}
