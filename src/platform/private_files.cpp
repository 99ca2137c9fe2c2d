/*
 * Narrows files and folders to their owner's use, reporting failure by the return value.
 */
#include "platform/private_files.h"

#include <QDir>
#include <QFile>

namespace PrivateFiles {

bool restrictFile(const QString &path)
{
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

bool makeFolder(const QString &path)
{
    if (!QDir().mkpath(path)) {
        return false;
    }
    // Only the last folder is narrowed; parents made on the way keep the mode the umask gave them.
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace PrivateFiles
