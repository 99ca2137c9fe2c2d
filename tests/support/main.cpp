/*
 * Runs the registered test classes in one process, inside a throwaway home. Registration calls
 * fill the registry; main() then points the environment at the temporary folders, creates the
 * application, installs the backends and hands the classes to QtTest one by one, in that order
 * because Qt reads the environment as it starts. TestEnv::reset() swaps in new in-memory stores at
 * the start and when the next class comes from another source file, so one file does not see the
 * values another stored.
 */
#include "test_env.h"
#include "test_registry.h"

#include "base/clock.h"
#include "core/brand/brand.h"
#include "core/log/debug_logger.h"
#include "platform/platform_info.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "platform/url_launcher.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

std::vector<TestEntry> &testRegistry()
{
    // Built on the first call, since registerTest() may run from static initialisers of other
    // source files, whose order against this one is not fixed.
    static std::vector<TestEntry> r;
    return r;
}

bool registerTest(const char *file, const char *name, std::function<QObject *()> make)
{
    testRegistry().push_back({file, name, std::move(make)});
    return true;
}

namespace {
ApplicationFactory &applicationFactory()
{
    static ApplicationFactory factory;
    return factory;
}
} // namespace

bool registerApplicationFactory(ApplicationFactory factory)
{
    applicationFactory() = std::move(factory);
    return true;
}

namespace {
QString &home()
{
    static QString h;
    return h;
}
// Not owned here: reset() hands the backends over and keeps only these pointers, which are null
// until its first call.
MemoryPreferencesBackend *g_prefs = nullptr;
MemorySecureStoreBackend *g_secure = nullptr;

bool g_otherFilesRanBefore = false;

QString baseName(const char *path)
{
    // Cuts at the first dot of the last path part: "tests/ui/a_test.cpp" gives "a_test", the form
    // --test expects.
    QString p = QString::fromUtf8(path);
    p = p.section(QLatin1Char('/'), -1);
    return p.section(QLatin1Char('.'), 0, 0);
}
} // namespace

namespace TestEnv {
void reset()
{
    g_prefs =
        static_cast<MemoryPreferencesBackend *>(Preferences::setBackend(std::make_unique<MemoryPreferencesBackend>()));
    g_secure =
        static_cast<MemorySecureStoreBackend *>(SecureStore::setBackend(std::make_unique<MemorySecureStoreBackend>()));
    SecureStore::instance().resetForTests();
    UrlLauncher::resetForTests();
    PlatformInfo::resetForTests();
    DebugLogger::instance().resetForTests();
    // Recording is turned on after the logger's own reset, which could otherwise undo it.
    DebugLogger::instance().setRecordForTests(true);
}
MemoryPreferencesBackend &preferences() { return *g_prefs; }
MemorySecureStoreBackend &secureStore() { return *g_secure; }
QString homeDir() { return home(); }
bool otherFilesRanBefore() { return g_otherFilesRanBefore; }
void drainEvents()
{
    // Several passes give work set off by earlier events its turn. None of them waits for events
    // still to come, so a timer not yet due does not fire.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}
} // namespace TestEnv

namespace Screenshots {
bool enabled() { return !qEnvironmentVariableIsEmpty("SCREENSHOT_DIR"); }
void save(QWidget *widget, const QString &name)
{
    if (!enabled() || !widget) {
        return;
    }
    const QString dir = qEnvironmentVariable("SCREENSHOT_DIR");
    QDir().mkpath(dir);
    widget->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}
} // namespace Screenshots

int main(int argc, char **argv)
{
    // Every test process gets its own home, config, data, cache and runtime folders.
    QTemporaryDir tmp(QDir::tempPath() + QStringLiteral("/fernio-test-XXXXXX"));
    if (!tmp.isValid()) {
        std::fprintf(stderr, "cannot create a temporary home\n");
        return 2;
    }
    home() = tmp.path();
    const QByteArray h = tmp.path().toUtf8();
    for (const char *sub : {"config", "data", "cache", "runtime"}) {
        QDir().mkpath(tmp.path() + QLatin1Char('/') + QLatin1String(sub));
    }
    QFile::setPermissions(tmp.path() + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", h);
    qputenv("XDG_CONFIG_HOME", h + "/config");
    qputenv("XDG_DATA_HOME", h + "/data");
    qputenv("XDG_CACHE_HOME", h + "/cache");
    qputenv("XDG_RUNTIME_DIR", h + "/runtime");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }

    // Split our own "--test <name>" from the arguments QtTest reads.
    QString only;
    std::vector<char *> rest;
    rest.push_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
        // A trailing --test without a name goes to QtTest like the rest. For "prog --test a_test
        // -v2 foo", only is a_test and rest holds prog, -v2 and foo.
        if (std::strcmp(argv[i], "--test") == 0 && i + 1 < argc) {
            only = QString::fromUtf8(argv[++i]);
        } else {
            rest.push_back(argv[i]);
        }
    }
    // QApplication keeps referring to this count and to the argument array, and takes out the
    // arguments it knows. Both are declared before app so that they outlive it.
    int qtArgc = static_cast<int>(rest.size());

    std::unique_ptr<QApplication> app = applicationFactory() ? applicationFactory()(qtArgc, rest.data())
                                                             : std::make_unique<QApplication>(qtArgc, rest.data());
    QCoreApplication::setOrganizationName(QStringLiteral("fernio-tests"));
    QCoreApplication::setApplicationName(QStringLiteral("fernio-client-tests"));
    QApplication::setFont(QFont(QStringLiteral("Noto Sans CJK JP"), 10));
    Brand::initResources();
    TestEnv::useMediaBackend();
    TestEnv::useNetworkBackend();
    TestEnv::reset();

    // Test functions named on the command line: a class that has none of them is not run, so
    // "--test <file> <function>" runs that one function of a file with several classes.
    QStringList functions;
    for (int i = 1; i < qtArgc; ++i) {
        const QString arg = QString::fromUtf8(rest[static_cast<size_t>(i)]);
        if (!arg.startsWith(QLatin1Char('-'))) {
            // A data tag is cut off, as only the function name is compared: "sums:zero" gives
            // "sums".
            functions << arg.section(QLatin1Char(':'), 0, 0);
        } else if (arg == QLatin1String("-o") || arg == QLatin1String("-maxwarnings")
                   || arg == QLatin1String("-eventdelay") || arg == QLatin1String("-keydelay")
                   || arg == QLatin1String("-mousedelay") || arg == QLatin1String("-platform")) {
            ++i; // the option's value, not a function
        }
    }
    const auto hasAnyOf = [&functions](const QObject *test) {
        const QMetaObject *meta = test->metaObject();
        // Starting at methodOffset() leaves out inherited methods, so a name from QObject, such as
        // deleteLater, selects no class.
        for (int m = meta->methodOffset(); m < meta->methodCount(); ++m) {
            if (functions.contains(QString::fromLatin1(meta->method(m).name()))) {
                return true;
            }
        }
        return false;
    };

    int failures = 0;
    int ran = 0;
    QString lastFile;
    for (const auto &entry : testRegistry()) {
        const QString file = baseName(entry.file);
        if (!only.isEmpty() && file != only) {
            continue;
        }
        // Each file's classes start as they do in a process of their own (as ctest runs them):
        // real time and fresh process-wide services, whatever the file before left behind.
        if (!lastFile.isEmpty() && file != lastFile) {
            g_otherFilesRanBefore = true;
            Clock::useRealTime();
            TestEnv::reset();
        }
        // The object is made before the check, which needs its meta-object, so the constructor of
        // a class that is then passed over runs too.
        std::unique_ptr<QObject> test(entry.make());
        if (!functions.isEmpty() && !hasAnyOf(test.get())) {
            continue;
        }
        lastFile = file;
        ++ran;
        failures += QTest::qExec(test.get(), qtArgc, rest.data());
        // What the tests left for the event loop runs before the process ends: a navigator that
        // went away completes its pushes from there, and their coroutines end only then.
        QCoreApplication::sendPostedEvents();
        // Outside an event loop the plain call leaves deleteLater() objects pending; naming the
        // event type deletes them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // A mistyped name ends with an error instead of counting as a pass.
    if (ran == 0) {
        std::fprintf(stderr, "no test classes for \"%s\" %s\n", only.toUtf8().constData(),
                     functions.join(QLatin1Char(' ')).toUtf8().constData());
        return 2;
    }
    // The count itself is not returned: exit codes keep eight bits on Unix, so 256 failures would
    // read as 0.
    return failures == 0 ? 0 : 1;
}
