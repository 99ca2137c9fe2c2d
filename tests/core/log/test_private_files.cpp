/*
 * Checks the permission bits of the files and folders that the preferences and the debug logger
 * create. Each test lets the real code write to disk and then reads the mode back with stat. The
 * umask is fixed before each test and put back afterwards, because it belongs to the whole
 * process.
 */
#include "test_env.h"
#include "test_registry.h"

#include "core/log/debug_logger.h"
#include "platform/preferences.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTest>

#include <sys/stat.h>

namespace {
// Gives the permission bits alone, without the file type: 0100600 becomes 0600. The -1 for a
// failed stat equals no mode, so a missing file fails the comparison.
int modeOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return -1;
    }
    return static_cast<int>(st.st_mode & 0777);
}
} // namespace

// The application's files are the user's alone, whatever the process's umask: the preferences
// file 0600, the debug log 0600, the application's data folder and its logs folder 0700.
class TestPrivateFiles : public QObject {
    Q_OBJECT
    mode_t m_umask = 0;

private slots:
    // With 022 an ordinary new file would get 0644, so a mode of 0600 has to come from the code
    // under test.
    void init() { m_umask = ::umask(022); }
    void cleanup()
    {
        ::umask(m_umask);
        TestEnv::reset();
    }

    void preferencesFile()
    {
        Preferences::setBackend(nullptr);
        Preferences::instance().setBool(QStringLiteral("desktop_two_pane"), true);
        const QString file = QSettings(QSettings::IniFormat, QSettings::UserScope, QCoreApplication::organizationName(),
                                       QCoreApplication::applicationName())
                                 .fileName();
        QVERIFY(QFileInfo::exists(file));
        QCOMPARE(modeOf(file), 0600);
    }

    void debugLogAndDataFolder()
    {
        const QString base = TestEnv::homeDir() + QStringLiteral("/appdata-private");
        QDir().mkpath(base);
        // Starts the folder at 0755, so that the 0700 expected below proves that initAt tightens a
        // folder that already exists.
        QFile::setPermissions(base, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                        | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                        | QFileDevice::ExeOther);
        TestEnv::await(DebugLogger::instance().initAt(base));
        DebugLogger::instance().log(QStringLiteral("test: 権限"));
        QCOMPARE(modeOf(base), 0700);
        QCOMPARE(modeOf(base + QStringLiteral("/logs")), 0700);
        QCOMPARE(modeOf(base + QStringLiteral("/logs/fernio_sip.log")), 0600);
        DebugLogger::instance().resetForTests();
    }
};

APP_TEST(TestPrivateFiles);

#include "test_private_files.moc"
