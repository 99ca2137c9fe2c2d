/*
 * Adapts a QWebSocket to the application's WebSocket interface. Signals of the inner socket are
 * relayed from construction on, calls go straight down to it, and Qt's connection states are
 * reduced to the four the interface knows.
 */
#include "platform/network/qt_web_socket.h"

#include <QNetworkRequest>

QtWebSocket::QtWebSocket(QObject *parent)
    : WebSocket(parent), m_socket(QString(), QWebSocketProtocol::VersionLatest, this)
{
    connect(&m_socket, &QWebSocket::connected, this, &WebSocket::connected);
    connect(&m_socket, &QWebSocket::disconnected, this, &WebSocket::disconnected);
    connect(&m_socket, &QWebSocket::textMessageReceived, this, &WebSocket::textMessageReceived);
    connect(&m_socket, &QWebSocket::binaryMessageReceived, this, &WebSocket::binaryMessageReceived);
    // The error code is dropped here; a listener gets the reason as text from errorString().
    connect(&m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this](QAbstractSocket::SocketError) { emit errorOccurred(); });
}

void QtWebSocket::open(const QUrl &url, const HttpHeaders &headers)
{
    QNetworkRequest request(url);
    for (const auto &[name, value] : headers) {
        request.setRawHeader(name, value);
    }
    m_socket.open(request);
}

void QtWebSocket::close(CloseCode code, const QString &reason)
{
    // The cast keeps the number as it is, so the values of CloseCode must stay equal to the codes
    // Qt and the WebSocket protocol use.
    m_socket.close(static_cast<QWebSocketProtocol::CloseCode>(code), reason);
}

void QtWebSocket::abort() { m_socket.abort(); }

qint64 QtWebSocket::sendTextMessage(const QString &text) { return m_socket.sendTextMessage(text); }

qint64 QtWebSocket::sendBinaryMessage(const QByteArray &bytes) { return m_socket.sendBinaryMessage(bytes); }

WebSocket::State QtWebSocket::state() const
{
    // There is no default case, so a compiler can warn when a state is not handled. Every step
    // before the connection stands, from host lookup on, counts as connecting.
    switch (m_socket.state()) {
    case QAbstractSocket::ConnectedState:
        return State::connected;
    case QAbstractSocket::ClosingState:
        return State::closing;
    case QAbstractSocket::HostLookupState:
    case QAbstractSocket::ConnectingState:
    case QAbstractSocket::BoundState:
        return State::connecting;
    case QAbstractSocket::UnconnectedState:
    case QAbstractSocket::ListeningState:
        break;
    }
    return State::unconnected;
}

QString QtWebSocket::errorString() const { return m_socket.errorString(); }

int QtWebSocket::closeCode() const { return static_cast<int>(m_socket.closeCode()); }
