#pragma once

#include <QFunctionPointer>
#include <QString>

// The shared modules the application loads on first use (the SIP agent, sound and camera, the
// network).
namespace ModuleLibrary {
// Loads the module at path with all its symbols bound at once (a module that does not fit the
// program fails here, not in the middle of a call) and never unloads it: its threads and
// callbacks live in it. The function named symbol, or null with the loader's reason in error.
QFunctionPointer resolve(const QString &path, const char *symbol, QString *error);
// Loads the module at path with its libraries, the same way, and nothing else; a failure is left
// for resolve to report.
void preload(const QString &path);
} // namespace ModuleLibrary
