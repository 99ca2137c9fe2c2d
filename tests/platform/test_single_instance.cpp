#include "test_env.h"
#include "test_registry.h"

#include "platform/single_instance.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// The names under the folder and the lock's content, to see that a start wrote nothing.
QStringList stateOf(const QString &folder, const QString &lockFile)
{
    QStringList state;
    QDirIterator it(folder, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        state << it.next();
    }
    state.sort();
    QFile lock(lockFile);
    state << (lock.open(QIODevice::ReadOnly) ? QString::fromUtf8(lock.readAll()) : QStringLiteral("(no lock)"));
    return state;
}

// What a later start sends, as bytes of our own: the socket is closed by the running client
// once it has read them.
bool sendAndSeeClosed(const QString &serverName, const QByteArray &bytes)
{
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(5000)) {
        return false;
    }
    QSignalSpy closed(&socket, &QLocalSocket::disconnected);
    socket.write(bytes);
    socket.flush();
    return closed.wait(5000);
}

} // namespace

// The user's one client: the first start holds the lock and listens, a later one asks it to show
// its window and leaves without writing; a lock left by a holder that died is taken over.
class TestSingleInstance : public QObject {
    Q_OBJECT

    QString m_home;

    SingleInstance::Location location(const QString &name, const QString &home) const
    {
        return SingleInstance::locationFor(name, home + QStringLiteral("/data/fernio/") + name,
                                           m_home + QStringLiteral("/runtime"));
    }

private slots:
    void init()
    {
        TestEnv::reset();
        static int round = 0;
        m_home = TestEnv::homeDir() + QStringLiteral("/single-") + QString::number(++round);
        QVERIFY(QDir().mkpath(m_home + QStringLiteral("/runtime")));
    }

    void aSecondStartAsksTheFirstAndWritesNothing()
    {
        SingleInstance first(location(QStringLiteral("fernio-sip"), m_home));
        QCOMPARE(first.claim(), SingleInstance::Role::first);
        first.deliverRequests();
        QSignalSpy asked(&first, &SingleInstance::activationRequested);
        const QString lockFile = location(QStringLiteral("fernio-sip"), m_home).lockFile;
        const QStringList before = stateOf(m_home, lockFile);

        SingleInstance second(location(QStringLiteral("fernio-sip"), m_home));
        QCOMPARE(second.claim(), SingleInstance::Role::handedOver);
        QCOMPARE(stateOf(m_home, lockFile), before);
        QVERIFY(asked.wait(5000));
        QCOMPARE(asked.count(), 1);
    }

    // Another brand or variant (another name and data folder), or the same client with another
    // home (another data folder, the same runtime folder): each is a first start of its own, and
    // a request reaches only the client it names.
    void othersRunBeside_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("otherHome");
        QTest::newRow("another variant") << QStringLiteral("fernio-chat") << false;
        QTest::newRow("another brand") << QStringLiteral("corvadial-sip") << false;
        QTest::newRow("another home") << QStringLiteral("fernio-sip") << true;
    }
    void othersRunBeside()
    {
        QFETCH(QString, name);
        QFETCH(bool, otherHome);
        SingleInstance first(location(QStringLiteral("fernio-sip"), m_home));
        QCOMPARE(first.claim(), SingleInstance::Role::first);
        first.deliverRequests();
        const QString home = otherHome ? m_home + QStringLiteral("/other-home") : m_home;
        SingleInstance beside(location(name, home));
        QCOMPARE(beside.claim(), SingleInstance::Role::first);
        beside.deliverRequests();
        QSignalSpy firstAsked(&first, &SingleInstance::activationRequested);
        QSignalSpy besideAsked(&beside, &SingleInstance::activationRequested);

        SingleInstance again(location(name, home));
        QCOMPARE(again.claim(), SingleInstance::Role::handedOver);
        QVERIFY(besideAsked.wait(5000));
        QVERIFY(sendAndSeeClosed(location(QStringLiteral("fernio-sip"), m_home).serverName, "show\n"));
        QTRY_COMPARE(firstAsked.count(), 1);
        QCOMPARE(besideAsked.count(), 1);
    }

    // The lock a killed client left (its process gone, its file still there) is taken over, and
    // the new holder answers the next start.
    void aLockLeftByADeadHolderIsTakenOver()
    {
        const SingleInstance::Location place = location(QStringLiteral("fernio-sip"), m_home);
        QVERIFY(QDir().mkpath(QFileInfo(place.lockFile).absolutePath()));
        QByteArray left;
        {
            QLockFile held(place.lockFile);
            QVERIFY(held.tryLock(0));
            QFile file(place.lockFile);
            QVERIFY(file.open(QIODevice::ReadOnly));
            left = file.readAll();
        }
        QProcess ended;
        ended.start(QStringLiteral("true"), {});
        QVERIFY(ended.waitForStarted(5000));
        const qint64 deadPid = ended.processId();
        QVERIFY(ended.waitForFinished(5000));
        left = QByteArray::number(deadPid) + left.mid(left.indexOf('\n'));
        {
            QFile file(place.lockFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(left);
        }

        SingleInstance restarted(place);
        QCOMPARE(restarted.claim(), SingleInstance::Role::first);
        restarted.deliverRequests();
        QSignalSpy asked(&restarted, &SingleInstance::activationRequested);
        SingleInstance second(place);
        QCOMPARE(second.claim(), SingleInstance::Role::handedOver);
        QVERIFY(asked.wait(5000));
    }

    // A start while the first one still builds its window: the request waits for the window,
    // and several such requests show it once.
    void requestsBeforeTheWindowWaitForIt()
    {
        const SingleInstance::Location place = location(QStringLiteral("fernio-sip"), m_home);
        SingleInstance first(place);
        QCOMPARE(first.claim(), SingleInstance::Role::first);
        QSignalSpy asked(&first, &SingleInstance::activationRequested);
        QVERIFY(sendAndSeeClosed(place.serverName, "show\n"));
        QVERIFY(sendAndSeeClosed(place.serverName, "show\n"));
        QCOMPARE(asked.count(), 0);

        first.deliverRequests();
        QCOMPARE(asked.count(), 1);
        QVERIFY(sendAndSeeClosed(place.serverName, "show\n"));
        QCOMPARE(asked.count(), 2);
    }

    // What is not the one request shows nothing: the connection is closed, also when it never
    // ends its line.
    void otherBytesShowNothing_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("another word") << QByteArray("raise\n");
        QTest::newRow("a longer line") << QByteArray("show me\n");
        QTest::newRow("no line end") << QByteArray(200, 'a');
    }
    void otherBytesShowNothing()
    {
        QFETCH(QByteArray, bytes);
        const SingleInstance::Location place = location(QStringLiteral("fernio-sip"), m_home);
        SingleInstance first(place);
        QCOMPARE(first.claim(), SingleInstance::Role::first);
        first.deliverRequests();
        QSignalSpy asked(&first, &SingleInstance::activationRequested);
        QVERIFY(sendAndSeeClosed(place.serverName, bytes));
        QVERIFY(sendAndSeeClosed(place.serverName, "show\n"));
        QCOMPARE(asked.count(), 1);
    }

    // A live holder that does not listen is not taken over: the start reports it cannot reach it
    // (and runs no second client).
    void aHolderThatDoesNotListenIsNotTakenOver()
    {
        const SingleInstance::Location place = location(QStringLiteral("fernio-sip"), m_home);
        QVERIFY(QDir().mkpath(QFileInfo(place.lockFile).absolutePath()));
        QLockFile held(place.lockFile);
        held.setStaleLockTime(0);
        QVERIFY(held.tryLock(0));
        SingleInstance second(place);
        QCOMPARE(second.claim(), SingleInstance::Role::unreachable);
        QVERIFY(held.isLocked());
        QVERIFY(QFileInfo::exists(place.lockFile));
    }
};

APP_TEST(TestSingleInstance);

#include "test_single_instance.moc"
