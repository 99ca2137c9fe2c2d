#pragma once

#include <QString>

// The application's own files are the user's alone: files readable and writable by the owner
// only (0600), folders usable by the owner only (0700). The process also starts with that umask;
// these make it so for files and folders that existed before.
namespace PrivateFiles {
// Sets 0600 on the file; false when it cannot.
bool restrictFile(const QString &path);
// Creates the folder (and its parents) when missing and sets 0700 on it; false when it cannot.
bool makeFolder(const QString &path);
} // namespace PrivateFiles
