#include "platform/single_instance.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <chrono>
#include <utility>

#include <unistd.h>

namespace {
// The one request there is: show the window.
const QByteArray showRequest = QByteArrayLiteral("show\n");
// What a connection may send before it is found not to be ours and closed.
constexpr qint64 requestLimit = 64;
// How long one attempt to reach the running client may take, and the pause between two.
constexpr int connectBoundMs = 1000;
constexpr std::chrono::milliseconds retryPause{100};
} // namespace

SingleInstance::Location SingleInstance::locationFor(const QString &applicationName, const QString &dataFolder,
                                                     const QString &runtimeFolder)
{
    Location location;
    location.lockFile = QDir(dataFolder).filePath(QStringLiteral("instance.lock"));
    const QByteArray folderKey =
        QCryptographicHash::hash(QFileInfo(location.lockFile).absoluteFilePath().toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    const QString folder = runtimeFolder.isEmpty() ? QDir::tempPath() : runtimeFolder;
    location.serverName = QDir(folder).filePath(applicationName + QLatin1Char('-') + QString::number(::getuid())
                                                + QLatin1Char('-') + QString::fromLatin1(folderKey));
    return location;
}

SingleInstance::Location SingleInstance::applicationLocation()
{
    return locationFor(QCoreApplication::applicationName(),
                       QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
                       QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation));
}

SingleInstance::SingleInstance(Location location, QObject *parent)
    : QObject(parent), m_location(std::move(location)), m_lock(m_location.lockFile)
{
    // The lock lives as long as the client: only a dead holder makes it stale, never its age.
    m_lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance()
{
    // The socket goes before the lock: a start that finds the lock free finds no listener left.
    delete m_server;
}

SingleInstance::Role SingleInstance::claim()
{
    const QString folder = QFileInfo(m_location.lockFile).absolutePath();
    if (!QFileInfo::exists(folder)) {
        QDir().mkpath(folder);
    }
    const QDeadlineTimer deadline(claimBoundMs);
    std::chrono::milliseconds wait{0};
    for (;;) {
        // A lock whose holder is no longer running is removed and taken here.
        if (m_lock.tryLock(wait)) {
            listen();
            return Role::first;
        }
        if (m_lock.error() != QLockFile::LockFailedError) {
            qWarning().noquote() << QStringLiteral("SingleInstance: the lock file %1 cannot be made; this start "
                                                   "runs without the guard against a second one")
                                        .arg(m_location.lockFile);
            return Role::first;
        }
        if (askRunningToShow()) {
            return Role::handedOver;
        }
        // Held by a client that is starting (it listens right after it took the lock) or ending
        // (it stops listening before it lets the lock go): try both again for a while.
        if (deadline.hasExpired()) {
            return Role::unreachable;
        }
        wait = retryPause;
    }
}

void SingleInstance::deliverRequests()
{
    m_delivering = true;
    if (std::exchange(m_held, false)) {
        emit activationRequested();
    }
}

void SingleInstance::listen()
{
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by a holder that died: this process holds the lock, so nobody listens there.
    QLocalServer::removeServer(m_location.serverName);
    if (!m_server->listen(m_location.serverName)) {
        qWarning().noquote() << QStringLiteral("SingleInstance: cannot listen on %1: %2")
                                    .arg(m_location.serverName, m_server->errorString());
        return;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::takeConnections);
}

bool SingleInstance::askRunningToShow() const
{
    QLocalSocket socket;
    socket.connectToServer(m_location.serverName);
    if (!socket.waitForConnected(connectBoundMs)) {
        return false;
    }
    socket.write(showRequest);
    const bool sent = socket.waitForBytesWritten(connectBoundMs);
    socket.disconnectFromServer();
    return sent;
}

void SingleInstance::takeConnections()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequest(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        readRequest(socket);
    }
}

void SingleInstance::readRequest(QLocalSocket *socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > requestLimit) {
            socket->abort();
        }
        return;
    }
    const QByteArray line = socket->readLine(requestLimit);
    socket->disconnectFromServer();
    if (line != showRequest) {
        return;
    }
    if (m_delivering) {
        emit activationRequested();
    } else {
        m_held = true;
    }
}
