/*
 * Turns reachability reports into a delayed action after a return online. start subscribes to the
 * source, at once or when the process's source appears; onChange compares each report with the
 * state before it and starts or cancels the timer; onTimer launches the action without waiting for
 * it. After dispose, start can subscribe again.
 */
#include "sip/connectivity_monitor.h"

#include "base/app_exception.h"
#include "base/clock.h"
#include "base/task_util.h"
#include "core/log/debug_logger.h"
#include "core/log/log_line.h"

namespace {

constexpr LogLine monitorLog{u"[ConnectivityMonitor] "};

// Takes the action by value so that the coroutine keeps its own copy and can finish even if the
// monitor is destroyed meanwhile. An exception is logged and the action is not tried again.
QCoro::Task<> runRegained(ConnectivityMonitor::Action action)
{
    try {
        if (action) {
            co_await action();
        }
    } catch (...) {
        monitorLog(QStringLiteral("onRegained failed: ") + errorText(std::current_exception()));
    }
}

} // namespace

ConnectivityMonitor::ConnectivityMonitor(Action onRegained, NetworkReachability *source, QObject *parent)
    : QObject(parent), m_onRegained(std::move(onRegained)), m_source(source), m_followsProcessSource(!source)
{}

ConnectivityMonitor::~ConnectivityMonitor() { dispose(); }

void ConnectivityMonitor::start()
{
    if (m_changed || m_waitingForSource) {
        return;
    }
    if (!m_source && m_followsProcessSource) {
        m_waitingForSource = true;
        NetworkReachability::whenAvailable(this, [this](NetworkReachability &source) {
            // dispose clears the flag, so a source that appears afterwards must not be subscribed
            // to.
            if (!m_waitingForSource) {
                return;
            }
            m_waitingForSource = false;
            m_source = &source;
            subscribe();
        });
        return;
    }
    subscribe();
}

void ConnectivityMonitor::subscribe()
{
    // The QPointer turns null when the source is destroyed.
    if (!m_source) {
        return;
    }
    m_changed = connect(m_source, &NetworkReachability::changed, this, &ConnectivityMonitor::onChange);
    m_failed = connect(m_source, &NetworkReachability::failed, this,
                       [](const QString &error) { monitorLog(QStringLiteral("connectivity stream error: ") + error); });
}

void ConnectivityMonitor::dispose()
{
    m_waitingForSource = false;
    cancelTimer();
    disconnect(m_changed);
    disconnect(m_failed);
    m_changed = {};
    m_failed = {};
}

// An empty list is offline; "none" together with "wifi" is online.
bool ConnectivityMonitor::isOnline(const QStringList &kinds)
{
    for (const QString &kind : kinds) {
        if (kind != QLatin1String("none")) {
            return true;
        }
    }
    return false;
}

bool ConnectivityMonitor::hasPendingTimer() const { return m_timer != nullptr; }

// Only a step from offline to online starts the timer. m_wasOnline begins as true, so a first
// report of "wifi" does nothing; "none" followed by "wifi" starts the 2000 ms, while "wifi"
// followed by "mobile" does not.
void ConnectivityMonitor::onChange(const QStringList &kinds)
{
    // A report equal to the one before it is not a change.
    if (m_last && *m_last == kinds) {
        return;
    }
    m_last = kinds;
    const bool online = isOnline(kinds);
    const bool wasOffline = !m_wasOnline;
    m_wasOnline = online;
    if (!online) {
        monitorLog(QStringLiteral("offline (") + kinds.join(QLatin1Char(',')) + QStringLiteral(")"));
        cancelTimer();
        return;
    }
    if (!wasOffline) {
        return;
    }
    monitorLog(QStringLiteral("オンラインに復帰 — 2000ms 後に再登録をトリガ"));
    cancelTimer();
    m_timer = new AppTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &AppTimer::timeout, this, &ConnectivityMonitor::onTimer);
    m_timer->start(regainDelayMs);
}

void ConnectivityMonitor::onTimer()
{
    cancelTimer();
    monitorLog(QStringLiteral("再登録をトリガ"));
    fireAndForget(TASK_LABEL(runRegained), runRegained(m_onRegained));
}

void ConnectivityMonitor::cancelTimer()
{
    if (!m_timer) {
        return;
    }
    m_timer->stop();
    // onTimer gets here from this timer's own timeout signal, so deleting it directly would
    // destroy the sender while it is still emitting.
    m_timer->deleteLater();
    m_timer = nullptr;
}
