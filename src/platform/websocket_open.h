#pragma once

#include "base/app_exception.h"
#include "platform/web_socket.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

// A WebSocket that could not be opened: refused handshake, network or TLS failure, time-out, or
// closed before the handshake completed. Its text is the socket's own error text (for a refused
// handshake Qt names the HTTP status there) or the time-out sentence.
class WebSocketOpenError : public AppException {
public:
    WebSocketOpenError(QString message, bool timedOut = false) : AppException(std::move(message)), m_timedOut(timedOut)
    {}
    bool timedOut() const { return m_timedOut; }
    QString textForm() const override { return QStringLiteral("WebSocketOpenError: ") + message(); }

private:
    bool m_timedOut;
};

// Opens the socket to url with the headers and completes once the handshake has completed.
// Throws WebSocketOpenError when it fails or takes longer than timeoutMs (on Clock's timers); the
// socket is aborted then. Resumes its caller from the event loop, never from inside one of the
// socket's signals, so the caller may delete the socket afterwards.
QCoro::Task<> openWebSocket(WebSocket &socket, QUrl url, HttpHeaders headers, int timeoutMs);

// Closes the socket with the code and waits until it has closed, at most timeoutMs (then it is
// aborted). Nothing happens when it is not open. Never throws.
QCoro::Task<> closeWebSocket(WebSocket &socket, WebSocket::CloseCode code, int timeoutMs = 3000);

// True when Qt's error text says the server answered the handshake with that HTTP status.
bool webSocketRefusedWithStatus(const QString &errorText, int status);
