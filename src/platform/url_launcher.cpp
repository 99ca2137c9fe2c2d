/*
 * Records each URL before handing it to the replaceable opener or, when none is set, to the
 * desktop.
 */
#include "platform/url_launcher.h"

#include <QDesktopServices>

namespace {
UrlLauncher::Opener &opener()
{
    static UrlLauncher::Opener o;
    return o;
}
QList<QUrl> &opened()
{
    static QList<QUrl> list;
    return list;
}
} // namespace

bool UrlLauncher::open(const QUrl &url)
{
    opened().append(url);
    if (opener()) {
        return opener()(url);
    }
    return QDesktopServices::openUrl(url);
}

void UrlLauncher::setOpenerForTests(Opener o) { opener() = std::move(o); }

const QList<QUrl> &UrlLauncher::openedForTests() { return opened(); }

void UrlLauncher::resetForTests()
{
    opened().clear();
    // After a reset open() reports false and starts no browser, until setOpenerForTests() changes
    // that.
    opener() = [](const QUrl &) { return false; };
}
