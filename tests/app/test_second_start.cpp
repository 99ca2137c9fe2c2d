#include "test_env.h"
#include "test_registry.h"

#include "app/app_services.h"
#include "app/app_shell.h"
#include "app/my_app.h"
#include "app/startup.h"
#include "core/log/abnormal_exit_marker.h"
#include "core/log/debug_logger.h"
#include "core/window/window_settings.h"
#include "platform/app_window.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "platform/single_instance.h"
#include "ui/navigator.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

#include <csignal>
#include <sys/types.h>

namespace {

const QString secondLine =
    QStringLiteral("SingleInstance: 起動中のクライアントにウィンドウの表示を依頼したため、この起動は終了する");
const QString firstLine =
    QStringLiteral("SingleInstance: 別の起動からウィンドウの表示を求められたため、ウィンドウを前面に出す");

// Bounds for a Debug build on a loaded machine, never waited out when things work.
constexpr int startBoundMs = 90000;
constexpr int exitBoundMs = 30000;

// Where the client's requests to the hub go (its version check): a proxy on 127.0.0.1 that
// closes every connection, so nothing leaves the machine.
class RefusingProxy : public QTcpServer {
protected:
    void incomingConnection(qintptr descriptor) override
    {
        QTcpSocket socket;
        socket.setSocketDescriptor(descriptor);
        socket.abort();
    }
};

// One user's home: its own config, data, cache and runtime folders, and no session bus (the
// credential store fails at once, as on a desktop without one).
struct Home {
    QString path;
    QProcessEnvironment env;

    Home(const QString &folder, const QString &runtime, quint16 proxyPort) : path(folder)
    {
        for (const char *sub : {"config", "data", "cache"}) {
            QDir().mkpath(path + QLatin1Char('/') + QLatin1String(sub));
        }
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), path);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), path + QStringLiteral("/cache"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + path + "/no-bus");
        const QString proxy = QStringLiteral("http://127.0.0.1:") + QString::number(proxyPort);
        for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
            env.insert(QLatin1String(name), proxy);
        }
        env.remove(QStringLiteral("no_proxy"));
        env.remove(QStringLiteral("NO_PROXY"));
    }
};

// The built application, started as a user starts it (and reporting its first frame on stdout).
class Client {
public:
    Client(const QString &program, const Home &home)
    {
        m_process.setProcessEnvironment(home.env);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process,
                         [this] { m_out += m_process.readAllStandardOutput(); });
        QObject::connect(&m_process, &QProcess::readyReadStandardError, &m_process,
                         [this] { m_err += m_process.readAllStandardError(); });
        m_process.start(program, {QStringLiteral("--report-first-frame")});
    }
    ~Client()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(exitBoundMs)) {
                m_process.kill();
                m_process.waitForFinished(exitBoundMs);
            }
        }
    }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    qint64 pid() const { return m_pid ? m_pid : (m_pid = m_process.processId()); }
    bool running() const { return m_process.state() == QProcess::Running; }
    bool windowShown() const { return m_out.contains("first-frame screen="); }
    bool ended() const { return m_process.state() == QProcess::NotRunning; }
    int exitCode() const { return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1; }
    QString errorOutput() const { return QString::fromUtf8(m_err); }
    void kill()
    {
        pid();
        m_process.kill();
        m_process.waitForFinished(exitBoundMs);
    }

private:
    QProcess m_process;
    QByteArray m_out;
    QByteArray m_err;
    mutable qint64 m_pid = 0;
};

// The debug log folder of the client with that process id under the home (each brand and
// variant has a folder of its own): the one whose start-up line names the pid.
QString logFolderOf(const Home &home, qint64 pid)
{
    const QString marker = QStringLiteral(" pid=") + QString::number(pid) + QStringLiteral(" ===");
    QDirIterator it(home.path + QStringLiteral("/data"), {QStringLiteral("fernio_sip.log")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly) && QString::fromUtf8(file.readAll()).contains(marker)) {
            return it.fileInfo().absolutePath();
        }
    }
    return {};
}

QString logOf(const Home &home, qint64 pid)
{
    const QString folder = logFolderOf(home, pid);
    QFile file(folder + QStringLiteral("/fernio_sip.log"));
    return !folder.isEmpty() && file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Every file under the folder with its content, and the time it was last written.
struct FileState {
    QByteArray content;
    QDateTime written;
    bool operator==(const FileState &) const = default;
};
QMap<QString, FileState> filesUnder(const QString &folder)
{
    QMap<QString, FileState> files;
    QDirIterator it(folder, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        files.insert(path, {file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(socket)"),
                            it.fileInfo().lastModified()});
    }
    return files;
}

// The processes running with this home, whatever their program (the client, a SIP agent).
QList<qint64> processesOf(const Home &home)
{
    const QByteArray wanted = "HOME=" + home.path.toUtf8();
    QList<qint64> pids;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        QFile environ(QStringLiteral("/proc/") + entry + QStringLiteral("/environ"));
        if (number && environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(wanted)) {
            pids << pid;
        }
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

// A process held still (SIGSTOP) while the object lives.
class Stopped {
public:
    explicit Stopped(qint64 pid) : m_pid(static_cast<pid_t>(pid)) { ::kill(m_pid, SIGSTOP); }
    ~Stopped() { ::kill(m_pid, SIGCONT); }
    Stopped(const Stopped &) = delete;
    Stopped &operator=(const Stopped &) = delete;

private:
    pid_t m_pid;
};

} // namespace

// The application started twice by one user: the second start asks the first to show its window
// and exits 0 before it writes anything or starts anything; the first logs it and goes on.
class TestSecondStart : public QObject {
    Q_OBJECT

    RefusingProxy m_proxy;
    QString m_root;

    Home home(const QString &name) const
    {
        return Home(m_root + QLatin1Char('/') + name, m_root + QStringLiteral("/runtime"), m_proxy.serverPort());
    }

    static bool waitShown(Client &client)
    {
        (void)QTest::qWaitFor([&client] { return client.windowShown() || client.ended(); }, startBoundMs);
        if (!client.windowShown()) {
            qWarning().noquote() << "the client did not show its window:" << client.errorOutput();
        }
        return client.windowShown();
    }

    // A second start of that program with that home: it hands over, says so on the console and
    // exits 0, without a window.
    static bool handsOver(const QString &program, const Home &home)
    {
        Client second(program, home);
        (void)QTest::qWaitFor([&second] { return second.ended(); }, exitBoundMs);
        if (!second.ended() || second.exitCode() != 0 || !second.errorOutput().contains(secondLine)
            || second.windowShown()) {
            qWarning().noquote() << "second start: exit" << second.exitCode() << second.errorOutput();
            return false;
        }
        return true;
    }

private slots:
    void initTestCase() { QVERIFY(m_proxy.listen(QHostAddress::LocalHost, 0)); }

    void init()
    {
        static int round = 0;
        m_root = TestEnv::homeDir() + QStringLiteral("/second-start-") + QString::number(++round);
    }

    void aSecondStartShowsTheFirstAndLeaves()
    {
        const Home user = home(QStringLiteral("user"));
        Client first(QStringLiteral(APP_CLIENT_PATH), user);
        QVERIFY(waitShown(first));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(logFolderOf(user, first.pid()) + "/running.marker"), startBoundMs);
        QMap<QString, FileState> before;
        QMap<QString, FileState> after;
        {
            // The first stands still meanwhile, so whatever changes is the second start's doing.
            const Stopped stopped(first.pid());
            before = filesUnder(m_root);
            const QList<qint64> processes = processesOf(user);
            QVERIFY(handsOver(QStringLiteral(APP_CLIENT_PATH), user));
            after = filesUnder(m_root);
            // Nothing it started: no agent and no other process of this home is left.
            QCOMPARE(processesOf(user), processes);
        }
        // Nothing it wrote: every file as it was (the marker, the log, the preferences).
        QCOMPARE(after.keys().join(QLatin1Char('\n')), before.keys().join(QLatin1Char('\n')));
        QVERIFY(after == before);
        // The first, going on, reads the request and logs it; the second's own line is in no file.
        QTRY_VERIFY_WITH_TIMEOUT(logOf(user, first.pid()).contains(firstLine), exitBoundMs);
        QVERIFY(!logOf(user, first.pid()).contains(secondLine));
        QVERIFY(first.running());
        QVERIFY(handsOver(QStringLiteral(APP_CLIENT_PATH), user));
        QTRY_COMPARE_WITH_TIMEOUT(logOf(user, first.pid()).count(firstLine), 2, exitBoundMs);
    }

    // A client killed outright leaves its lock, its socket and its exit marker: the next start
    // takes them over, reports the previous run as not ended cleanly, and answers later starts.
    void aKilledClientsLockIsTakenOver()
    {
        const Home user = home(QStringLiteral("user"));
        auto killed = std::make_unique<Client>(QStringLiteral(APP_CLIENT_PATH), user);
        QVERIFY(waitShown(*killed));
        const QString folder = logFolderOf(user, killed->pid());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(folder + "/running.marker"), startBoundMs);
        killed->kill();
        killed.reset();
        QVERIFY(QFile::exists(folder + QStringLiteral("/../instance.lock")));

        Client restarted(QStringLiteral(APP_CLIENT_PATH), user);
        QVERIFY(waitShown(restarted));
        QTRY_VERIFY_WITH_TIMEOUT(
            logOf(user, restarted.pid())
                .contains(QStringLiteral("⚠️ 前回の起動は正常に終了していません")),
            startBoundMs);
        QVERIFY(handsOver(QStringLiteral(APP_CLIENT_PATH), user));
        QTRY_VERIFY_WITH_TIMEOUT(logOf(user, restarted.pid()).contains(firstLine), exitBoundMs);
    }

    // The other brand and variant with the same home, and the same client with another home (the
    // same user's runtime folder): each runs beside the first, and a second start of it reaches
    // it and not the first.
    void othersRunBeside_data()
    {
        QTest::addColumn<bool>("otherConfiguration");
        QTest::newRow("the other brand and variant, the same home") << true;
        QTest::newRow("the same client, another home") << false;
    }
    void othersRunBeside()
    {
        QFETCH(bool, otherConfiguration);
#ifdef APP_OTHER_CLIENT_PATH
        const QString otherProgram = QStringLiteral(APP_OTHER_CLIENT_PATH);
#else
        const QString otherProgram;
        if (otherConfiguration) {
            QSKIP("the build has no application under the other brand and variant");
        }
#endif
        const Home user = home(QStringLiteral("user"));
        const Home besideHome = otherConfiguration ? user : home(QStringLiteral("other-home"));
        const QString besideProgram = otherConfiguration ? otherProgram : QStringLiteral(APP_CLIENT_PATH);
        Client first(QStringLiteral(APP_CLIENT_PATH), user);
        QVERIFY(waitShown(first));
        Client beside(besideProgram, besideHome);
        QVERIFY(waitShown(beside));
        QVERIFY(logFolderOf(besideHome, beside.pid()) != logFolderOf(user, first.pid()));

        QVERIFY(handsOver(besideProgram, besideHome));
        QTRY_VERIFY_WITH_TIMEOUT(logOf(besideHome, beside.pid()).contains(firstLine), exitBoundMs);
        QVERIFY(!logOf(user, first.pid()).contains(firstLine));
        QVERIFY(first.running());
        QVERIFY(beside.running());
    }

    // Two starts at once (the autostart and a click): one stays and shows its window, the other
    // hands over to it, and its request, arriving while the window was being built, is answered
    // once the window is there (in the debug log, which start-up opens before the window).
    void twoStartsAtOnceLeaveOne()
    {
        const Home user = home(QStringLiteral("user"));
        Client one(QStringLiteral(APP_CLIENT_PATH), user);
        Client other(QStringLiteral(APP_CLIENT_PATH), user);
        QTRY_VERIFY_WITH_TIMEOUT(one.ended() || other.ended(), startBoundMs);
        Client &left = one.ended() ? one : other;
        Client &stays = one.ended() ? other : one;
        QCOMPARE(left.exitCode(), 0);
        QVERIFY2(left.errorOutput().contains(secondLine), qPrintable(left.errorOutput()));
        QVERIFY(waitShown(stays));
        QTRY_VERIFY_WITH_TIMEOUT(logOf(user, stays.pid()).contains(firstLine), exitBoundMs);
        QVERIFY(stays.running());
    }
};

APP_TEST(TestSecondStart);

namespace {
// What a later start sends, sent by the test; the running client closes the connection once it
// has read it.
bool requestShow(const QString &serverName)
{
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(5000)) {
        return false;
    }
    QSignalSpy closed(&socket, &QLocalSocket::disconnected);
    socket.write("show\n");
    socket.flush();
    return closed.wait(5000);
}
} // namespace

// In the window: a request that arrives during start-up waits until start-up has shown the
// window, then brings it to the front; raising navigates nowhere, so a kiosk terminal keeps its
// kiosk screen.
class TestActivationRequests : public QObject {
    Q_OBJECT
    std::optional<AppServices> services;

private slots:
    void init()
    {
        TestEnv::reset();
        WindowSettings::resetForTests();
        AbnormalExitMarker::instance().resetForTests();
        services.emplace(QStringLiteral("http://127.0.0.1:9"));
        DebugLogger::instance().setRecordForTests(true);
        DebugLogger::instance().clearRecentForTests();
    }
    void cleanup()
    {
        AppWindow::attach(nullptr);
        services.reset();
    }

    void aRequestDuringStartUpWaitsForTheWindowAndTheKioskStays()
    {
        TestEnv::secureStore().setValueDirect(QStringLiteral("auth_token"), QStringLiteral("tok"));
        TestEnv::secureStore().setValueDirect(QStringLiteral("kiosk_active"), QStringLiteral("1"));
        Preferences::instance().setInt(QStringLiteral("auth_user_id"), 7);
        const QString folder = TestEnv::homeDir() + QStringLiteral("/activation");
        const SingleInstance::Location place =
            SingleInstance::locationFor(QStringLiteral("fernio-sip"), folder, folder + QStringLiteral("/runtime"));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/runtime")));
        SingleInstance instance(place);
        QCOMPARE(instance.claim(), SingleInstance::Role::first);
        MyApp root;
        root.resize(430, 780);
        Startup::followActivationRequests(instance, root);

        // Before start-up has shown the window: nothing is shown yet, nothing said.
        QVERIFY(requestShow(place.serverName));
        QVERIFY(!root.isVisible());
        QVERIFY(!DebugLogger::instance().loggedForTests(firstLine));

        TestEnv::await(Startup::run(root, *services));
        QVERIFY(root.isVisible());
        QTRY_VERIFY(DebugLogger::instance().loggedForTests(firstLine));
        QTRY_VERIFY(root.isActiveWindow());
        QTRY_COMPARE(root.shell()->builtContent(), AppShellContent::kiosk);

        // Later, over another window and minimised from maximised: back as it was, in front,
        // still on the kiosk screen.
        QWidget other;
        other.show();
        other.activateWindow();
        QTRY_VERIFY(other.isActiveWindow());
        root.setWindowState(Qt::WindowMaximized | Qt::WindowMinimized);
        DebugLogger::instance().clearRecentForTests();
        QVERIFY(requestShow(place.serverName));
        QTRY_VERIFY(DebugLogger::instance().loggedForTests(firstLine));
        QTRY_VERIFY(root.isActiveWindow());
        QCOMPARE(root.windowState(), Qt::WindowMaximized);
        QCOMPARE(root.shell()->builtContent(), AppShellContent::kiosk);
        QCOMPARE(root.navigator()->depth(), 1);
    }
};

APP_TEST(TestActivationRequests);

#include "test_second_start.moc"
