#pragma once

#include "base/app_exception.h"
#include "base/task_util.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <stdexcept>

class MemoryPreferencesBackend;
class MemorySecureStoreBackend;

// The process-wide services of a test: in-memory preferences and secure store, a URL launcher
// that opens nothing, built-in package info. Test main calls reset() once; tests call it in
// init() when they need a clean slate between cases.
namespace TestEnv {
void reset();
MemoryPreferencesBackend &preferences();
MemorySecureStoreBackend &secureStore();
// The temporary home of this test process.
QString homeDir();
// True once classes of another test file ran in this process (the whole executable run at
// once); a test that needs a fresh process skips then.
bool otherFilesRanBefore();
// Makes sound and camera (MediaModule) come from the test process itself, or, in an executable
// that loads the media module as the application does, from that module. Test main calls it
// once; a test that set a factory of its own calls it again when it ends.
void useMediaBackend();
// The same for the network and the credential store (NetworkModule).
void useNetworkBackend();

// Runs the event loop until the task has finished, at most timeoutMs. Returns its value or
// rethrows its exception; throws std::runtime_error on time-out.
template <typename T>
T await(QCoro::Task<T> task, int timeoutMs = 10000)
{
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
    auto runner = [](QCoro::Task<T> t, bool &d, std::optional<T> &v, std::exception_ptr &e) -> QCoro::Task<> {
        try {
            v.emplace(co_await std::move(t));
        } catch (...) {
            e = std::current_exception();
        }
        d = true;
    };
    auto r = runner(std::move(task), done, value, error);
    QDeadlineTimer deadline(timeoutMs);
    while (!done && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    if (!done) {
        throw std::runtime_error("task did not finish in time");
    }
    if (error) {
        std::rethrow_exception(error);
    }
    return std::move(*value);
}

// A task that ended because the object it worked for went away (ObjectGone, see whileAlive)
// counts as finished.
inline void await(QCoro::Task<> task, int timeoutMs = 10000)
{
    bool done = false;
    std::exception_ptr error;
    auto runner = [](QCoro::Task<> t, bool &d, std::exception_ptr &e) -> QCoro::Task<> {
        try {
            co_await std::move(t);
        } catch (const ObjectGone &) {
            // Ended quietly.
        } catch (...) {
            e = std::current_exception();
        }
        d = true;
    };
    auto r = runner(std::move(task), done, error);
    QDeadlineTimer deadline(timeoutMs);
    while (!done && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    if (!done) {
        throw std::runtime_error("task did not finish in time");
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

// The text form of the exception a task throws, or none when it does not throw.
template <typename T>
std::optional<QString> awaitError(QCoro::Task<T> task, int timeoutMs = 10000)
{
    try {
        await(std::move(task), timeoutMs);
    } catch (const std::exception &e) {
        return errorText(e);
    }
    return std::nullopt;
}

// Lets queued events run (zero-delay hops), without waiting for more.
void drainEvents();
} // namespace TestEnv

// Saves a PNG of what the widget shows when SCREENSHOT_DIR is set (offscreen rendering).
namespace Screenshots {
void save(class QWidget *widget, const QString &name);
bool enabled();
} // namespace Screenshots
