#pragma once

#include "platform/http_client.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

// A client WebSocket: the realtime events, the call-control channel and the call's media. Made by
// the network backend (WebSocket::create); it behaves as Qt's own WebSocket client, whose signals
// it passes on as they come, in the same order.
class WebSocket : public QObject {
    Q_OBJECT
public:
    enum class State { unconnected, connecting, connected, closing };
    // The close codes this program sends (RFC 6455).
    enum CloseCode { closeNormal = 1000, closeGoingAway = 1001 };

    using QObject::QObject;
    ~WebSocket() override = default;

    // A new, closed socket from the process's network backend.
    static WebSocket *create(QObject *parent = nullptr);

    // Starts the opening handshake to url with these extra headers (e.g. "Authorization").
    virtual void open(const QUrl &url, const HttpHeaders &headers = {}) = 0;
    // Starts the closing handshake; disconnected follows.
    virtual void close(CloseCode code = closeNormal, const QString &reason = {}) = 0;
    // Drops the connection at once.
    virtual void abort() = 0;
    // Bytes taken for sending (0 or less when the socket cannot take them).
    virtual qint64 sendTextMessage(const QString &text) = 0;
    virtual qint64 sendBinaryMessage(const QByteArray &bytes) = 0;

    virtual State state() const = 0;
    // The last error's text (empty when there was none).
    virtual QString errorString() const = 0;
    // The code the peer closed with (1000 before any close).
    virtual int closeCode() const = 0;

signals:
    void connected();
    void disconnected();
    void textMessageReceived(const QString &text);
    void binaryMessageReceived(const QByteArray &bytes);
    // A failure of the connection; errorString() says what. disconnected may follow.
    void errorOccurred();
};
