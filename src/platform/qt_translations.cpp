#include "platform/qt_translations.h"

#include <QCoreApplication>
#include <QLatin1StringView>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace {
// Texts Qt 6 asks for under a context its Japanese catalogue does not hold yet, answered with
// the catalogue's own translation under the context the same text had before. The file
// dialog's type column names a folder through QAbstractFileIconProvider ("Folder", "Drive",
// "%1 File"), which the catalogue knows only as QFileDialog's.
class RenamedContexts : public QTranslator {
public:
    RenamedContexts(const QTranslator *catalogue, QObject *parent) : QTranslator(parent), m_catalogue(catalogue) {}

    QString translate(const char *context, const char *sourceText, const char *disambiguation, int n) const override
    {
        if (context && QLatin1StringView(context) == QLatin1StringView("QAbstractFileIconProvider")) {
            return m_catalogue->translate("QFileDialog", sourceText, disambiguation, n);
        }
        return QString();
    }
    bool isEmpty() const override { return false; }

private:
    const QTranslator *m_catalogue;
};

bool &installed()
{
    static bool done = false;
    return done;
}
} // namespace

bool QtTranslations::install()
{
    if (installed()) {
        return true;
    }
    auto *catalogue = new QTranslator(QCoreApplication::instance());
    if (!catalogue->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qt"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete catalogue;
        return false;
    }
    auto *renamed = new RenamedContexts(catalogue, catalogue);
    installed() = QCoreApplication::installTranslator(catalogue) && QCoreApplication::installTranslator(renamed);
    return installed();
}
