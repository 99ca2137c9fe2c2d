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

void reportUncaughtError(const QString &label, std::exception_ptr error) noexcept
{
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
