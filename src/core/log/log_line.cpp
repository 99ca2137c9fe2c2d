/*
 * Puts the tag in front of a line and passes it, with its error if there is one, to the shared
 * DebugLogger.
 */
#include "core/log/log_line.h"

#include "core/log/debug_logger.h"

void LogLine::operator()(const QString &line) const { DebugLogger::instance().log(tagged(line)); }

void LogLine::operator()(const QString &line, const QString &error) const
{
    DebugLogger::instance().log(tagged(line), error);
}

void LogLine::operator()(const QString &line, const std::exception_ptr &error) const
{
    DebugLogger::instance().log(tagged(line), error);
}

// With an empty tag the line is returned as it is.
QString LogLine::tagged(const QString &line) const { return m_tag.isEmpty() ? line : m_tag.toString() + line; }
