/*
 * Turns a socket's signals into awaitable open and close operations. Each one ties its signal
 * handlers and timer to a local context object, starts the operation, then waits for a shared
 * one-shot result that a queued call fills in. Afterwards it stops the timer, drops the
 * connections and aborts the socket on failure or time-out.
 */
#include "platform/websocket_open.h"

#include "base/clock.h"
#include "base/one_shot.h"

#include <QPointer>

#include <memory>

namespace {
struct Outcome {
    QString error;
    bool timedOut = false;
    bool failed = false;
};
} // namespace

QCoro::Task<> openWebSocket(WebSocket &socket, QUrl url, HttpHeaders headers, int timeoutMs)
{
    auto outcome = std::make_shared<OneShot<Outcome>>();
    QObject context;
    QPointer<QObject> guard(&context);
    // Every way out hops through the event loop before the waiting coroutine goes on.
    auto settle = [outcome, guard](Outcome value) {
        // Queued on context, so Qt discards a call still pending when the coroutine ends and
        // destroys it.
        QMetaObject::invokeMethod(
            guard.data(), [outcome, value] { outcome->set(value); }, Qt::QueuedConnection);
    };
    QObject::connect(&socket, &WebSocket::connected, &context, [settle] { settle(Outcome{}); });
    QObject::connect(&socket, &WebSocket::errorOccurred, &context, [settle, &socket] {
        settle(Outcome{socket.errorString(), false, true});
    });
    QObject::connect(&socket, &WebSocket::disconnected, &context, [settle, &socket, guard] {
        // One more hop, so the error the socket reports right after its end is the one kept.
        QMetaObject::invokeMethod(
            guard.data(),
            [settle, &socket] {
                const QString text = socket.errorString();
                // A close before the handshake completes counts as a failure even when the socket
                // gives no error text.
                settle(Outcome{text.isEmpty() ? QStringLiteral("接続が切れました") : text, false, true});
            },
            Qt::QueuedConnection);
    });
    AppTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &AppTimer::timeout, &context, [settle] {
        settle(Outcome{QStringLiteral("接続が時間内に完了しませんでした"), true, true});
    });
    timer.start(timeoutMs);
    // Started last, so that a signal emitted from within open() already finds its handler.
    socket.open(url, headers);
    const Outcome result = co_await *outcome;
    timer.stop();
    // Disconnected before abort(), whose own signals then no longer reach the handlers.
    QObject::disconnect(&socket, nullptr, &context, nullptr);
    if (result.failed) {
        socket.abort();
        throw WebSocketOpenError(result.error, result.timedOut);
    }
}

QCoro::Task<> closeWebSocket(WebSocket &socket, WebSocket::CloseCode code, int timeoutMs)
{
    // An unconnected socket has no disconnected signal to come, so waiting would only run into the
    // time-out.
    if (socket.state() == WebSocket::State::unconnected) {
        co_return;
    }
    auto done = std::make_shared<OneShot<bool>>();
    QObject context;
    QPointer<QObject> guard(&context);
    auto settle = [done, guard](bool closedInTime) {
        QMetaObject::invokeMethod(
            guard.data(), [done, closedInTime] { done->set(closedInTime); }, Qt::QueuedConnection);
    };
    QObject::connect(&socket, &WebSocket::disconnected, &context, [settle] { settle(true); });
    AppTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &AppTimer::timeout, &context, [settle] { settle(false); });
    timer.start(timeoutMs);
    socket.close(code);
    const bool closedInTime = co_await *done;
    timer.stop();
    QObject::disconnect(&socket, nullptr, &context, nullptr);
    // The peer did not finish the closing handshake in time, so the connection is dropped without
    // it.
    if (!closedInTime) {
        socket.abort();
    }
}

// Searches the whole text, ignoring case: status 409 looks for "status code: 409", which both
// wordings below contain.
bool webSocketRefusedWithStatus(const QString &errorText, int status)
{
    // Qt 6 words a refused upgrade as "...: Unhandled http status code: 409 (Conflict)."; the
    // wording other WebSocket clients use ("HTTP status code: 409") matches the same way.
    return errorText.contains(QStringLiteral("status code: ") + QString::number(status), Qt::CaseInsensitive);
}
