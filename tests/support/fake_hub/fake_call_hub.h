#pragma once

#include "fake_hub/fake_hub.h"
#include "fake_hub/fake_websocket.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

// The media side of the hub's WebSocket call path on the fake hub: per-call media WebSockets
// under "/media/<id>". Each call leg announces MEDIA_START (JSON or the plain line, on connect or
// after the client's "ANSWER"), then sends 160-byte µ-law frames of a 400 Hz tone every 20 ms
// (real timers), and records what the client sends (commands and audio). A second upgrade for a
// media id whose leg is still open is refused with 409, as when another device took the call.
class FakeMediaServer : public FakeWebSocketSpeaker {
    Q_OBJECT
public:
    enum class StartForm { json, plain, none };
    struct Script {
        StartForm form = StartForm::json;
        // Announce MEDIA_START only after the client sent "ANSWER" (incoming calls).
        bool startAfterAnswer = false;
        QString format = QStringLiteral("ulaw");
        int frameSize = 160;
        int ptime = 20;
        bool sendTone = true;
        // Send every received audio frame straight back (round-trip measurements).
        bool echo = false;
    };
    struct Leg {
        QString connectionId;
        QPointer<FakeWebSocketConnection> connection;
        QStringList commands;
        int framesReceived = 0;
        QList<int> frameSizesReceived;
        QByteArray audioReceived;
        int framesSent = 0;
        bool started = false;
        std::unique_ptr<QTimer> tone;
        double phase = 0.0;
    };

    static constexpr double toneHz = 400.0;
    static constexpr double toneAmplitude = 0.5;

    explicit FakeMediaServer(FakeWebSocketEndpoint &endpoint, quint16 port);
    ~FakeMediaServer() override;

    void setDefaultScript(const Script &script) { m_default = script; }
    void script(const QString &connectionId, const Script &script) { m_scripts.insert(connectionId, script); }

    // The URL the client's media URL builder should make for a connection id (loopback, this
    // hub's port, the id as one encoded segment).
    QUrl urlFor(const QString &connectionId) const;

    Leg *leg(const QString &connectionId) const; // the newest leg of that id, null when none
    QList<Leg *> legs() const;
    bool waitForLeg(const QString &connectionId, int timeoutMs = 5000) const;

    void sendText(const QString &connectionId, const QString &text);
    // MEDIA_START now (as JSON when the script announces none) and the tone after it.
    void sendStart(const QString &connectionId);
    // Closes the leg from the server's side (the far end hung up).
    void hangUp(const QString &connectionId);

    // The hub's own µ-law encoder (a segment search, written apart from the client's codec).
    static quint8 encodeSample(double sample);
    static double decodeSample(quint8 code);

protected:
    void onConnected(FakeWebSocketConnection *connection) override;
    void onText(FakeWebSocketConnection *connection, const QString &text) override;
    void onBinary(FakeWebSocketConnection *connection, const QByteArray &data) override;
    void onClosed(FakeWebSocketConnection *connection) override;

private:
    Leg *legOf(FakeWebSocketConnection *connection) const;
    Script scriptOf(const QString &connectionId) const;
    void announce(Leg &leg, bool forceJson = false);
    void sendToneFrame(Leg &leg);

    quint16 m_port;
    Script m_default;
    QHash<QString, Script> m_scripts;
    std::vector<std::unique_ptr<Leg>> m_legs;
    QSet<QString> m_claimed; // ids whose leg is open or being opened
};

// The call-control side of the hub on the fake hub: "/api/me/call-connection" (bearer checked),
// the control WebSocket "/control" (bearer checked on the upgrade, pings answered with pongs)
// and the media server. Tests script the hub's messages with sendControl() or the helpers.
class FakeCallHub : public QObject {
    Q_OBJECT
public:
    FakeCallHub(FakeHub &hub, QString token);
    ~FakeCallHub() override;

    FakeHub &hub() const { return m_hub; }
    const QString &token() const { return m_token; }
    // The control URL the call-connection answer hands out (with an optional raw query).
    QUrl controlUrl(const QString &rawQuery = {}) const;

    // GET /api/me/call-connection answers {"method":"websocket","control_channel_url":...} to
    // the right bearer and 401 to anything else.
    void answerWebSocket(const QString &rawQuery = {});
    // The route, for other answers.
    FakeRoute &connectionRoute();
    int connectionQueries() const;

    FakeWebSocketEndpoint &controlEndpoint() const { return *m_controlEndpoint; }
    // The newest control connection that is still open, null when none.
    FakeWebSocketConnection *control() const;
    int controlConnectionCount() const { return m_controlEndpoint->connectionCount(); }
    int openControlCount() const;
    bool waitForControl(int connections = 1, int timeoutMs = 5000) const;
    void setAnswerPings(bool answer) { m_answerPings = answer; }

    void sendControl(const QJsonObject &message);
    // Messages the client sent on any control connection (pings left out unless asked for), in
    // order; of one type when given.
    QList<QJsonObject> controlMessages(const QString &type = {}) const;
    bool waitForControlMessages(const QString &type, int count = 1, int timeoutMs = 5000) const;

    // Outgoing calls: answers each place_call with call_ready for a fresh media id
    // ("out-1", "out-2", ...), notifying the answer or not.
    void autoReadyCalls(bool notifiesAnswer);
    QString lastOutgoingMediaId() const { return m_lastOutgoing; }
    // Incoming call: sends incoming_call for media id "in-" + callId; returns the media id.
    QString ring(const QString &callId, const QString &callerNumber);

    FakeMediaServer &media() const { return *m_media; }
    // The builder to give the client: every media host maps to this hub's loopback port.
    std::function<QUrl(const QString &, const QString &)> mediaUrlBuilder() const;

private:
    class ControlSpeaker;

    FakeHub &m_hub;
    QString m_token;
    FakeWebSocketEndpoint *m_controlEndpoint = nullptr;
    std::unique_ptr<ControlSpeaker> m_control;
    std::unique_ptr<FakeMediaServer> m_media;
    bool m_answerPings = true;
    bool m_autoReady = false;
    bool m_notifiesAnswer = false;
    int m_outgoingCount = 0;
    QString m_lastOutgoing;
};
