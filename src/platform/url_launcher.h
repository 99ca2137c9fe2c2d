#pragma once

#include <QList>
#include <QUrl>

#include <functional>

// Opens URLs in the system browser (xdg-open on Linux). Tests replace the opener and see which
// URLs the program asked to open.
class UrlLauncher {
public:
    using Opener = std::function<bool(const QUrl &)>;

    // True when the desktop accepted the URL.
    static bool open(const QUrl &url);

    // Test control: replaces the opener; an empty function restores the system one.
    static void setOpenerForTests(Opener opener);
    // Test control: every URL passed to open() since the last reset.
    static const QList<QUrl> &openedForTests();
    static void resetForTests();
};
