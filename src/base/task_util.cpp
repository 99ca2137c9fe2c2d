#include "base/task_util.h"

#include "base/app_exception.h"

#include <QDebug>

namespace {
UncaughtErrorSink &sink()
{
    static UncaughtErrorSink s;
    return s;
}
} // namespace

void setUncaughtErrorSink(UncaughtErrorSink s) { sink() = std::move(s); }

bool isObjectGone(const std::exception_ptr &error) noexcept
{
    if (!error) {
        return false;
    }
    try {
        std::rethrow_exception(error);
    } catch (const ObjectGone &) {
        return true;
    } catch (...) {
        return false;
    }
}

void reportUncaughtError(const QString &label, std::exception_ptr error) noexcept
{
    // A coroutine that ended because its object went away is no error.
    if (isObjectGone(error)) {
        return;
    }
    try {
        if (sink()) {
            sink()(label, error);
            return;
        }
        qWarning().noquote() << "Uncaught error in" << label << ":" << errorText(error);
    } catch (...) {
        // The last resort must never throw.
    }
}
