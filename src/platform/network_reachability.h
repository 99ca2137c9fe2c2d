#pragma once

#include <QObject>
#include <QStringList>

#include <functional>

// The operating system's network reachability as a list of connection kinds ("wifi",
// "ethernet", "mobile", "bluetooth", "other", or "none" when offline). The system source
// follows Qt's network information; when no backend is available on this machine it stays
// silent and reports "other" (treated as online), so nothing reacts to a change that cannot be
// seen. Tests install a fake source.
class NetworkReachability : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~NetworkReachability() override = default;

    // The kinds now.
    virtual QStringList kinds() const = 0;

    // The source of the process: the installed one, else the system source of the network
    // backend (made on first use).
    static NetworkReachability &instance();
    // Hands the source of the process to `then` without loading the network module for it: at
    // once when a source is installed or the module is loaded, else in a later turn of context's
    // event loop once the module's first user (the credential store, after the first frame) has
    // loaded it. Nothing runs once the context is gone.
    static void whenAvailable(QObject *context, std::function<void(NetworkReachability &)> then);
    // Installs a source (tests); null restores the system source.
    static void setInstance(NetworkReachability *source);

signals:
    // The kinds after a change. Equal consecutive reports may occur; listeners drop them.
    void changed(const QStringList &kinds);
    // The source failed; reports may go on.
    void failed(const QString &error);
};
