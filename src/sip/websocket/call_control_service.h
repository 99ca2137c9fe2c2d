#pragma once

#include "base/observable.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class AppTimer;
class WebSocket;

// The upstream options of a call placed on the WebSocket call path, in one place so the three
// values never trade places between the layers.
struct UpstreamOptions {
    bool useUpstream = false;
    QString username;
    QString domain;
};

// The process-wide client of the hub's call-control WebSocket. While the user is signed in it
// asks the hub whether calls go over the WebSocket path, keeps one control channel open to the
// URL the hub hands out (pings every 30 s, reconnects with back-off), carries the client's
// requests (place a call, answer or reject an incoming call, report how an answered call's
// audio started) and hands every other message of the hub to the call coordinator.
class CallControlService : public QObject {
    Q_OBJECT
public:
    static constexpr int pingIntervalMs = 30000;
    static constexpr int pongStaleMs = 45000;
    static constexpr int connectTimeoutMs = 15000;
    // The call-connection request fails after this long, as an ordinary failure.
    static constexpr int connectionQueryTimeoutMs = 15000;
    static constexpr int decisionMaxAgeMs = 30000;
    static constexpr int maxPendingReports = 10;
    static constexpr int rejectedWindowMs = 30000;

    static CallControlService &instance();

    // Follows the sign-in from now on: connects when signed in, disconnects when signed out.
    // Only the first call does anything.
    void watchAuth();

    // Clears the closed flag and makes one connection attempt, unless a channel is open or an
    // attempt is already under way; cancels a pending reconnection.
    QCoro::Task<> connect();
    // Stops the channel until the next connect(): no reconnection, no open channel, also for an
    // attempt that is still under way. The call path falls back to the native one.
    QCoro::Task<> disconnect();
    // The control URL the hub hands out for this user, or none.
    QCoro::Task<std::optional<QUrl>> fetchControlChannelUrl();

    // True when the place_call message went out on the open channel.
    bool placeCall(const QString &destination, const UpstreamOptions &upstream);
    // True when sent now; false when queued (no channel) or when sending failed.
    bool answerCall(const QString &callId);
    bool rejectCall(const QString &callId);
    // Queues one call report ("call_report" with the fields in their order and "at") and sends
    // the queue when connected.
    void reportCall(const std::vector<std::pair<QString, nlohmann::ordered_json>> &fields);

    Observable<bool> &connected() { return m_connected; }
    bool isConnected() const { return m_connected.value(); }
    bool usesWebSocket() const { return m_usesWebSocket; }

    // The place_call message, its keys in the hub's order.
    static nlohmann::ordered_json placeCallPayload(const QString &destination, const UpstreamOptions &upstream);
    // Seconds before the n-th ordinary reconnection: 1, 2, 4, 8, 16, then 30.
    static int backoffSeconds(int count);
    // Seconds for a rejected connection: 30, 60, 120, 240, then 300.
    static int rejectedBackoffSeconds(int count);
    // No pong seen yet and connected less than 30 s ago (monotonic milliseconds).
    static bool looksRejected(std::optional<qint64> connectedAtMs, qint64 nowMs, bool pongSeen);
    // Whether the control channel may be opened to this URL: wss://, or ws:// to a loopback
    // address while the hub itself is a plain-http loopback origin (a development build).
    static bool isAllowedControlUrl(const QUrl &url);
    // The URL as the log shows it: without user info, query or fragment.
    static QString loggableUrl(const QUrl &url);

    // Test control: back to the start state (channel closed, flags and queues cleared, the
    // sign-in no longer followed), and the source of the reconnection jitter (0 ... 999 ms).
    static void resetForTests();
    static void setJitterForTests(std::function<int()> jitterMs);
    // Reconnection is scheduled (the timer runs).
    bool reconnectPendingForTests() const;
    bool attemptRunningForTests() const { return m_attemptRunning; }

signals:
    // A decoded message of the hub other than "pong", in order of arrival.
    void message(const nlohmann::ordered_json &message);

private:
    struct PendingDecision {
        QString type;
        QString callId;
        qint64 queuedAtMs;
    };

    CallControlService();
    ~CallControlService() override;

    void onAuthChanged();
    QCoro::Task<> open();
    QCoro::Task<> openOnce(quint64 generation);
    void listen(WebSocket *socket);
    void onText(const QString &text);
    void scheduleReconnect(bool rejected);
    void clearChannel();
    void startPing();
    void onPingTick();
    bool sendJson(const nlohmann::ordered_json &message);
    bool sendIncomingDecision(const QString &type, const QString &callId);
    void flushReports();
    void flushDecisions();
    int jitterMs() const;

    QPointer<WebSocket> m_channel;
    bool m_closed = false;
    bool m_attemptRunning = false;
    bool m_watching = false;
    int m_retryCount = 0;
    int m_rejectedCount = 0;
    AppTimer *m_reconnectTimer = nullptr;
    AppTimer *m_pingTimer = nullptr;
    std::optional<qint64> m_connectedAtMs;
    qint64 m_lastPongMs = 0;
    bool m_pongSeen = false;
    Observable<bool> m_connected{false};
    bool m_usesWebSocket = false;
    QList<nlohmann::ordered_json> m_pendingReports;
    QList<PendingDecision> m_pendingDecisions;
    std::function<int()> m_jitter;
    QMetaObject::Connection m_authConnection;
    QString m_channelUrlForLog;
};
