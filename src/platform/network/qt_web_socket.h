#pragma once

#include "platform/web_socket.h"

#include <QWebSocket>

// WebSocket over Qt WebSockets: every signal of the inner socket is passed on as it comes.
class QtWebSocket : public WebSocket {
    Q_OBJECT
public:
    explicit QtWebSocket(QObject *parent = nullptr);

    void open(const QUrl &url, const HttpHeaders &headers) override;
    void close(CloseCode code, const QString &reason) override;
    void abort() override;
    qint64 sendTextMessage(const QString &text) override;
    qint64 sendBinaryMessage(const QByteArray &bytes) override;
    State state() const override;
    QString errorString() const override;
    int closeCode() const override;

private:
    QWebSocket m_socket;
};
