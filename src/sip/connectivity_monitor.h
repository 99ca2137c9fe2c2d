#pragma once

#include "platform/network_reachability.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class AppTimer;

// Watches the network reachability and, two seconds after the device came back online, runs
// the action it was given (the phone screen registers its accounts again). A return online
// within the two seconds replaces the pending timer, going offline cancels it.
class ConnectivityMonitor : public QObject {
    Q_OBJECT
public:
    using Action = std::function<QCoro::Task<>()>;
    static constexpr int regainDelayMs = 2000;

    // source: the reachability to follow; null follows the process's source once it is there
    // (NetworkReachability::whenAvailable), so a monitor made while the first screen is built
    // does not load the network module in front of the first frame.
    explicit ConnectivityMonitor(Action onRegained, NetworkReachability *source = nullptr, QObject *parent = nullptr);
    ~ConnectivityMonitor() override;

    // Subscribes to the changes unless already subscribed (or waiting for the process's source).
    void start();
    // Cancels the pending timer and the subscription.
    void dispose();

    // A list of kinds is online when any kind in it is not "none".
    static bool isOnline(const QStringList &kinds);

    bool hasPendingTimer() const;

private:
    void subscribe();
    void onChange(const QStringList &kinds);
    void onTimer();
    void cancelTimer();

    Action m_onRegained;
    QPointer<NetworkReachability> m_source;
    const bool m_followsProcessSource;
    bool m_waitingForSource = false;
    QMetaObject::Connection m_changed;
    QMetaObject::Connection m_failed;
    std::optional<QStringList> m_last;
    bool m_wasOnline = true;
    AppTimer *m_timer = nullptr;
};
