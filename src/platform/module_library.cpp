#include "platform/module_library.h"

#include <QLibrary>

namespace ModuleLibrary {
QFunctionPointer resolve(const QString &path, const char *symbol, QString *error)
{
    auto *library = new QLibrary(path);
    library->setLoadHints(QLibrary::ResolveAllSymbolsHint);
    const QFunctionPointer function = library->resolve(symbol);
    if (!function) {
        *error = library->errorString();
        delete library;
    }
    return function;
}
} // namespace ModuleLibrary
