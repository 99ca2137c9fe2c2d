#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

// One running client per user, brand and variant on one data folder: the stores that cache and
// write whole lists, the debug log, the exit marker and the SIP registration (one instance id)
// all assume it. The first start holds a lock file in the data folder and listens on a local
// socket in the user's runtime folder; a later start finds the lock held, asks the running one
// over that socket to show its window and leaves, having written nothing. A lock whose holder is
// gone (a crash, a kill) is taken over, by QLockFile's check of the holder's process.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    struct Location {
        QString lockFile;
        // The local socket's full path.
        QString serverName;
    };
    // The lock in the data folder, the socket in the runtime folder under a name made of the
    // application's name (which tells brands and variants apart), the user's id and the lock's
    // path (a start with another home is another client).
    static Location locationFor(const QString &applicationName, const QString &dataFolder,
                                const QString &runtimeFolder);
    // The running application's: its name, its data folder and the user's runtime folder.
    static Location applicationLocation();

    explicit SingleInstance(Location location, QObject *parent = nullptr);
    ~SingleInstance() override;

    enum class Role {
        // This process is the client: it holds the lock and listens (or the lock cannot be made
        // at all, a data folder it cannot write, and it runs unguarded).
        first,
        // The running client was asked to show its window: this process leaves.
        handedOver,
        // A running client holds the lock but does not listen within claimBoundMs.
        unreachable,
    };
    // Synchronous, before the event loop runs; writes nothing unless this process is the first.
    Role claim();

    // Requests that arrive before this (while the first start builds its window) are held, and
    // one is delivered now; later ones are delivered as they arrive.
    void deliverRequests();

    static constexpr int claimBoundMs = 3000;

signals:
    // Another start of the same client asks for the window to be shown, raised and activated.
    void activationRequested();

private:
    void listen();
    bool askRunningToShow() const;
    void takeConnections();
    void readRequest(QLocalSocket *socket);

    Location m_location;
    QLockFile m_lock;
    QLocalServer *m_server = nullptr;
    bool m_delivering = false;
    bool m_held = false;
};
