#include "platform/module_library.h"

#include <QLibrary>

namespace ModuleLibrary {
QFunctionPointer resolve(const QString &path, const char *symbol, QString *error)
{
    // The QLibrary object goes with this call; the module stays loaded (only unload() would
    // unload it), so the function stays valid for the process.
    QLibrary library(path);
    library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    const QFunctionPointer function = library.resolve(symbol);
    if (!function) {
        *error = library.errorString();
    }
    return function;
}
} // namespace ModuleLibrary

void ModuleLibrary::preload(const QString &path)
{
    // Never unloaded, as above.
    QLibrary library(path);
    library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    library.load();
}
