#include "chat/services/reverb_service.h"

#include "base/app_exception.h"
#include "base/backoff.h"
#include "base/clock.h"
#include "base/json_fields.h"
#include "base/json_util.h"
#include "base/one_shot.h"
#include "base/task_util.h"
#include "build_settings/build_settings.h"
#include "chat/services/chat_api_service.h"
#include "chat/services/chat_config.h"
#include "core/log/debug_logger.h"
#include "core/log/log_line.h"
#include "hub/hub_request.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QRandomGenerator>

#include <algorithm>

Q_LOGGING_CATEGORY(lcReverb, "fernio.realtime")

namespace {

void console(const QString &line) { qCInfo(lcReverb).noquote() << line; }

std::exception_ptr failure(const QString &message) { return std::make_exception_ptr(AppException(message)); }

// A frame's data as the server wrote it: lists and objects as compact JSON, other values in
// their text form.
QString compactJson(const nlohmann::ordered_json &value)
{
    return value.is_structured() ? QString::fromUtf8(json::dump(value)) : json::textForm(value);
}

// Sends one frame as JSON text on that socket; throws when the socket cannot take it.
void sendOn(WebSocket *socket, const nlohmann::ordered_json &frame)
{
    if (!socket || socket->state() != WebSocket::State::connected) {
        throw AppException(QStringLiteral("WebSocket が接続されていない"));
    }
    const QString text = QString::fromUtf8(json::dump(frame));
    if (socket->sendTextMessage(text) <= 0) {
        throw AppException(QStringLiteral("WebSocket に書き込めない: ") + socket->errorString());
    }
}

} // namespace

// The connection wait of one attempt. It is settled once, by the first of: the confirmation,
// a socket error or end, the time limit, or the socket being retired. The waiting coroutine is
// resumed from the event loop, never from inside a socket's signal, so whatever its caller does
// next (even deleting the client) cannot pull the socket away under its own signal.
struct ReverbService::Wait : std::enable_shared_from_this<ReverbService::Wait> {
    bool settled = false;
    // A failure that the attempt itself does not report (the client was closed or replaced it).
    bool quiet = false;
    OneShot<bool> result;

    void succeed() { settle(nullptr); }
    void fail(std::exception_ptr error, bool quietly = false)
    {
        if (!settled) {
            quiet = quietly;
        }
        settle(std::move(error));
    }

private:
    void settle(std::exception_ptr error)
    {
        if (settled) {
            return;
        }
        settled = true;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self = shared_from_this(), error] {
                if (error) {
                    self->result.fail(error);
                } else {
                    self->result.set(true);
                }
            },
            Qt::QueuedConnection);
    }
};

ReverbService::ReverbService(QObject *parent)
    : QObject(parent), m_url(endpointUrl()), m_connectTimer(new AppTimer(this)), m_reconnectTimer(new AppTimer(this)),
      m_activityTimer(new AppTimer(this))
{
    m_connectTimer->setSingleShot(true);
    QObject::connect(m_connectTimer, &AppTimer::timeout, this, [this] { onConnectTimeout(m_socket); });
    m_reconnectTimer->setSingleShot(true);
    QObject::connect(m_reconnectTimer, &AppTimer::timeout, this, &ReverbService::onReconnectTimer);
    m_activityTimer->setSingleShot(true);
    QObject::connect(m_activityTimer, &AppTimer::timeout, this, &ReverbService::onActivityTimer);
}

ReverbService::~ReverbService()
{
    *m_alive = false;
    m_closed = true;
    retireSocket(failure(QStringLiteral("ReverbService は破棄された")));
}

QUrl ReverbService::endpointUrl()
{
    const QUrl base(HubRequest::baseUrl());
    const QString host = ChatConfig::host();
    // Plain ws only where the hub itself is a plain-http loopback origin (development, tests).
    const bool loopback = host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost");
    const bool plain = base.scheme() == QLatin1String("http") && loopback;
    QUrl url;
    url.setScheme(plain ? QStringLiteral("ws") : QStringLiteral("wss"));
    url.setHost(host);
    url.setPort(plain ? base.port(80) : 443);
    url.setPath(QStringLiteral("/app/") + QString::fromUtf8(BuildSettings::realtimeAppKey()));
    url.setQuery(QStringLiteral("protocol=7&client=") + QLatin1String(clientName) + QStringLiteral("&version=1.0"));
    return url;
}

bool ReverbService::isPrivateChannel(const QString &channel)
{
    return channel.startsWith(QLatin1String("private-")) || channel.startsWith(QLatin1String("presence-"));
}

nlohmann::ordered_json ReverbService::buildSubscribePayload(const QString &channel, const std::optional<QString> &auth)
{
    nlohmann::ordered_json data = nlohmann::ordered_json::object();
    data["channel"] = json::toJson(channel);
    if (auth) {
        data["auth"] = json::toJson(*auth);
    }
    nlohmann::ordered_json frame = nlohmann::ordered_json::object();
    frame["event"] = "pusher:subscribe";
    frame["data"] = std::move(data);
    return frame;
}

QString ReverbService::hostLabel() const { return m_url.host() + QLatin1Char(':') + QString::number(m_url.port()); }

ReverbService::AfterServerEnd ReverbService::afterServerEnd(int code)
{
    if (code >= 4000 && code <= 4099) {
        return AfterServerEnd::stop; // the same request would be refused again
    }
    if (code >= 4200 && code <= 4299) {
        return AfterServerEnd::soon;
    }
    return AfterServerEnd::backOff; // 4100-4199 asks for it; any other end gets it too
}

bool ReverbService::isSubscriptionRetryPending(const QString &channel) const
{
    return m_subscriptionRetries.value(channel).pending;
}

// ---- connecting --------------------------------------------------------------------------

QCoro::Task<> ReverbService::connect()
{
    m_closed = false;
    m_stoppedByServer = false;
    // This attempt replaces a scheduled one, so two sockets never race for the client.
    m_reconnectTimer->stop();
    m_reconnectPending = false;
    co_await open();
}

QCoro::Task<> ReverbService::open()
{
    const std::shared_ptr<bool> alive = m_alive;
    ++m_attempts;
    retireSocket(failure(QStringLiteral("新しい接続に置き換えられた")));

    auto *socket = WebSocket::create(this);
    auto wait = std::make_shared<Wait>();
    m_socket = socket;
    m_wait = wait;
    QObject::connect(socket, &WebSocket::textMessageReceived, this,
                     [this, socket](const QString &text) { onText(socket, text); });
    QObject::connect(socket, &WebSocket::errorOccurred, this, [this, socket] { onSocketError(socket); });
    QObject::connect(socket, &WebSocket::disconnected, this, [this, socket] { onSocketEnd(socket); });
    m_connectTimer->start(connectTimeoutMs);
    socket->open(m_url);

    try {
        co_await wait->result;
    } catch (...) {
        if (*alive && !wait->quiet) {
            console(QStringLiteral("Reverb: connect failed"));
            logLine(QStringLiteral("ReverbService: connect 失敗 host=") + hostLabel(), std::current_exception());
        }
        throw;
    }
    if (!*alive) {
        throw AppException(QStringLiteral("ReverbService は破棄された"));
    }
}

void ReverbService::retireSocket(std::exception_ptr waitError)
{
    if (m_wait && !m_wait->settled) {
        m_wait->fail(std::move(waitError), true);
    }
    m_wait.reset();
    m_connectTimer->stop();
    m_activityTimer->stop();
    m_pingSentMs = -1;
    // The owner subscribes again on the next connection.
    m_subscriptionRetries.clear();
    WebSocket *socket = m_socket;
    m_socket = nullptr;
    if (!socket) {
        return;
    }
    // Nothing of this socket reaches the client any more; it closes on its own and goes away.
    socket->disconnect(this);
    socket->setParent(nullptr);
    if (socket->state() == WebSocket::State::unconnected) {
        socket->deleteLater();
        return;
    }
    QObject::connect(socket, &WebSocket::disconnected, socket, &QObject::deleteLater);
    // A close that cannot finish (a dead path still holding what the client wrote, a server that
    // never ends the handshake) is cut short: the socket is dropped after its grace time.
    AppTimer::singleShot(closeGraceMs, socket, [socket, host = hostLabel()] {
        logLine(QStringLiteral("ReverbService: WebSocket のクローズが ") + QString::number(closeGraceMs / 1000)
                + QStringLiteral(" 秒で終わらないため破棄 host=") + host);
        socket->abort();
        socket->deleteLater();
    });
    socket->close(WebSocket::closeNormal);
}

void ReverbService::disconnect()
{
    m_closed = true;
    m_reconnectTimer->stop();
    m_reconnectPending = false;
    retireSocket(failure(QStringLiteral("切断された")));
}

// ---- frames ------------------------------------------------------------------------------

std::optional<RealtimeFrame> ReverbService::decodeFrame(const QString &text)
{
    // The house reader: a frame nested deeper than any the protocol sends is not read at all.
    auto frame = json::parseOrdered(text.toUtf8());
    if (!frame || !frame->is_object()) {
        return std::nullopt;
    }
    return RealtimeFrame(std::move(*frame));
}

ReverbService::ConnectionReading ReverbService::readConnection(const RealtimeFrame &frame)
{
    ConnectionReading reading;
    const nlohmann::ordered_json *data = frame.data();
    if (!data && frame.rawData().is_string()) {
        // Read again only to say why it is not JSON.
        try {
            json::parseOrderedOrThrow(QByteArray::fromStdString(frame.rawData().get_ref<const std::string &>()));
            reading.parseError = QStringLiteral("JSON として読めない");
        } catch (const json::FormatError &e) {
            reading.parseError = e.message();
        }
        return reading;
    }
    const json::Fields fields = json::Fields::tolerant(data ? *data : frame.rawData());
    reading.socketId = fields.textForm("socket_id");
    if (const auto seconds = fields.integerOrDecimalText("activity_timeout"); seconds && *seconds > 0) {
        reading.activityTimeoutMs = static_cast<int>(std::min<qint64>(*seconds, maxActivityTimeoutMs / 1000) * 1000);
    }
    return reading;
}

ReverbService::ServerError ReverbService::readServerError(const RealtimeFrame &frame)
{
    const nlohmann::ordered_json &raw = frame.rawData();
    const auto text = json::asString(raw);
    const nlohmann::ordered_json *decoded = frame.data();
    const json::Fields details = json::Fields::tolerant(decoded ? *decoded : raw);
    const auto code = details.textForm("code");
    const auto message = details.textForm("message");
    ServerError error;
    error.code = details.integerOrDecimalText("code");
    error.line = QStringLiteral("ReverbService: サーバからエラー通知 code=")
                 + (code ? DebugLogger::outsideText(*code) : QStringLiteral("不明")) + QStringLiteral(" message=")
                 + DebugLogger::outsideText(message ? *message : (text ? *text : compactJson(raw)));
    return error;
}

void ReverbService::onText(WebSocket *socket, const QString &text)
{
    if (socket != m_socket) {
        return;
    }
    // Whatever the server sends shows the path is alive.
    m_lastHeardMs = Clock::monotonicMs();
    const std::optional<RealtimeFrame> decoded = decodeFrame(text);
    if (!decoded) {
        // A frame the protocol does not allow (a list, a bare value, broken text): dropped.
        logLine(QStringLiteral("ReverbService: JSON オブジェクトではないフレームを破棄 length=")
                + QString::number(text.size()));
        return;
    }
    const RealtimeFrame &frame = *decoded;
    // Listeners first, in every case; one of them may close or delete the client.
    const QPointer<ReverbService> self(this);
    emit messages(frame);
    if (!self || socket != m_socket) {
        return;
    }
    const QString &event = frame.event();
    if (event == QLatin1String("pusher:connection_established")) {
        handleConnectionEstablished(frame);
    } else if (event == QLatin1String("pusher:ping")) {
        handlePing(socket);
    } else if (event == QLatin1String("pusher:error")) {
        handleServerError(frame);
    } else if (event == QLatin1String("pusher:subscription_error")) {
        handleSubscriptionError(frame);
    } else if (event == QLatin1String("pusher_internal:subscription_succeeded")) {
        handleSubscribed(frame);
    }
}

void ReverbService::handleConnectionEstablished(const RealtimeFrame &frame)
{
    if (!m_wait || m_wait->settled) {
        return; // a repeat on a confirmed socket is only broadcast
    }
    const ConnectionReading reading = readConnection(frame);
    if (reading.parseError) {
        logLine(QStringLiteral("ReverbService: connection_established の socket_id 解析に失敗"),
                failure(*reading.parseError));
    }
    m_socketId = reading.socketId;
    m_retryCount = 0;
    m_connectTimer->stop();
    m_activityTimeoutMs = reading.activityTimeoutMs;
    m_pingSentMs = -1;
    m_lastSentMs = Clock::monotonicMs();
    m_activityTimer->start(m_activityTimeoutMs);
    console(QStringLiteral("Reverb: connection established"));
    m_wait->succeed();
}

void ReverbService::onActivityTimer()
{
    if (!m_socket) {
        return;
    }
    const qint64 now = Clock::monotonicMs();
    if (m_pingSentMs >= 0) {
        if (m_lastHeardMs < m_pingSentMs) {
            // Nothing at all came back: the path is gone even though the socket looks open.
            console(QStringLiteral("Reverb: no answer to ping"));
            logLine(QStringLiteral("ReverbService: pusher:ping に ") + QString::number(pongTimeoutMs / 1000)
                    + QStringLiteral(" 秒応答がないため切断して再接続 host=") + hostLabel());
            scheduleReconnect();
            return;
        }
        m_pingSentMs = -1;
    }
    // The timer runs from the last check; frames since then move the next one on. A server that
    // hears nothing from the client takes it for gone even while it sends the client events, so
    // the client's own silence counts as well.
    const qint64 unheard = now - m_lastHeardMs;
    const qint64 unsent = now - m_lastSentMs;
    const qint64 quiet = std::max(unheard, unsent);
    if (quiet < m_activityTimeoutMs) {
        m_activityTimer->start(static_cast<int>(m_activityTimeoutMs - quiet));
        return;
    }
    if (unheard >= m_activityTimeoutMs) {
        logLine(QStringLiteral("ReverbService: サーバから ") + QString::number(unheard / 1000)
                + QStringLiteral(" 秒受信がないため pusher:ping を送信"));
    } else {
        logLine(QStringLiteral("ReverbService: サーバへ ") + QString::number(unsent / 1000)
                + QStringLiteral(" 秒送信していないため pusher:ping を送信"));
    }
    m_pingSentMs = now;
    send(nlohmann::ordered_json{{"event", "pusher:ping"}, {"data", nlohmann::ordered_json::object()}});
    m_activityTimer->start(pongTimeoutMs);
}

void ReverbService::handleServerError(const RealtimeFrame &frame)
{
    const ServerError error = readServerError(frame);
    logLine(error.line);
    // A code of the protocol's closing ranges ends this connection, whether or not the server's
    // close follows.
    if (!error.code || *error.code < 4000 || *error.code > 4299) {
        return;
    }
    const int code = static_cast<int>(*error.code);
    if (m_wait && !m_wait->settled) {
        m_wait->fail(failure(QStringLiteral("サーバが接続を終了 code=") + QString::number(code)));
    }
    followServerEnd(code);
}

void ReverbService::handleSubscriptionError(const RealtimeFrame &frame)
{
    static const nlohmann::ordered_json none;
    const QString &channel = frame.channel();
    const auto *data = json::member(frame.json(), "data");
    const json::Fields details = json::Fields::tolerant(frame.data() ? *frame.data() : none);
    console(QStringLiteral("Reverb: subscription refused"));
    logLine(QStringLiteral("ReverbService: サーバが購読を拒否 channel=") + DebugLogger::outsideText(channel)
            + QStringLiteral(" status=") + DebugLogger::outsideText(details.textForm("status", QStringLiteral("不明")))
            + QStringLiteral(" error=")
            + DebugLogger::outsideText(details.textForm("error", data ? compactJson(*data) : QStringLiteral("不明"))));
    if (!channel.isEmpty()) {
        scheduleSubscriptionRetry(channel);
    }
}

void ReverbService::handleSubscribed(const RealtimeFrame &frame) { m_subscriptionRetries.remove(frame.channel()); }

void ReverbService::scheduleSubscriptionRetry(const QString &channel)
{
    SubscriptionRetry &retry = m_subscriptionRetries[channel];
    if (retry.pending || m_closed) {
        return;
    }
    const int delayMs =
        backoffSeconds(retry.count) * 1000 + static_cast<int>(QRandomGenerator::global()->bounded(1000));
    ++retry.count;
    retry.pending = true;
    logLine(QStringLiteral("ReverbService: 購読を ") + QString::number(delayMs)
            + QStringLiteral("ms 後に再試行 channel=") + DebugLogger::outsideText(channel) + QStringLiteral(" (retry=")
            + QString::number(retry.count) + QStringLiteral(")"));
    const int attempt = m_attempts;
    AppTimer::singleShot(delayMs, this, [this, channel, attempt] {
        // Only on the socket that refused it: a new connection is subscribed again by its owner.
        const auto it = m_subscriptionRetries.find(channel);
        if (m_closed || attempt != m_attempts || it == m_subscriptionRetries.end() || !it->pending) {
            return;
        }
        it->pending = false;
        // A new authorisation each time: the one refused may have been out of step.
        fireAndForget(TASK_LABEL(ReverbService::retrySubscription), retrySubscription(channel));
    });
}

QCoro::Task<> ReverbService::retrySubscription(QString channel)
{
    const std::shared_ptr<bool> alive = m_alive;
    const int attempt = m_attempts;
    const Subscribing outcome = co_await subscribeOnce(channel);
    // A hub that could not authorise it this time is asked again on the same back-off, for as
    // long as this connection lasts.
    if (outcome == Subscribing::notAuthorised && *alive && !m_closed && m_socket && attempt == m_attempts) {
        scheduleSubscriptionRetry(channel);
    }
}

void ReverbService::handlePing(WebSocket *socket)
{
    // The pong goes back on the socket that pinged.
    try {
        sendOn(socket, nlohmann::ordered_json{{"event", "pusher:pong"}});
        m_lastSentMs = Clock::monotonicMs();
    } catch (...) {
        logLine(QStringLiteral("ReverbService: pong の送信に失敗（再接続に任せる）"), std::current_exception());
    }
    logLine(QStringLiteral("ReverbService: pusher:ping に pong を返した"));
}

// ---- errors, ends and reconnection -------------------------------------------------------

void ReverbService::onSocketError(WebSocket *socket)
{
    if (socket != m_socket) {
        return;
    }
    const QString error = socket->errorString();
    console(QStringLiteral("Reverb: socket error"));
    logLine(QStringLiteral("ReverbService: WebSocket 受信エラー host=") + hostLabel(), error);
    if (m_wait) {
        m_wait->fail(failure(error));
    }
    // The server's close frame, when one came before the error, still says what follows.
    followServerEnd(socket->closeCode());
}

void ReverbService::onSocketEnd(WebSocket *socket)
{
    if (socket != m_socket) {
        return;
    }
    console(QStringLiteral("Reverb: socket closed"));
    if (m_wait && !m_wait->settled) {
        logLine(QStringLiteral("ReverbService: 接続確立前に WebSocket がクローズ host=") + hostLabel());
        m_wait->fail(failure(QStringLiteral("WebSocket closed before connect")));
    }
    followServerEnd(socket->closeCode());
}

void ReverbService::followServerEnd(int code)
{
    const bool coded = code >= 4000 && code <= 4299;
    const auto logCode = [code, coded](const QString &follows) {
        if (coded) {
            logLine(QStringLiteral("ReverbService: サーバが code=") + QString::number(code) + QStringLiteral(" で切断")
                    + follows);
        }
    };
    switch (afterServerEnd(code)) {
    case AfterServerEnd::stop:
        // Until the owner connects again (a new sign-in, the window coming back).
        logCode(QStringLiteral("（再接続しない）"));
        console(QStringLiteral("Reverb: refused by the server, not reconnecting"));
        m_stoppedByServer = true;
        retireSocket(failure(QStringLiteral("サーバが接続を拒否 code=") + QString::number(code)));
        break;
    case AfterServerEnd::soon:
        logCode(QStringLiteral("（すぐに再接続）"));
        scheduleReconnect(true);
        break;
    case AfterServerEnd::backOff:
        logCode(QStringLiteral("（間をおいて再接続）"));
        scheduleReconnect();
        break;
    }
}

void ReverbService::onConnectTimeout(WebSocket *socket)
{
    if (!socket || socket != m_socket || !m_wait || m_wait->settled) {
        return;
    }
    m_wait->fail(failure(QStringLiteral("pusher:connection_established が ") + QString::number(connectTimeoutMs)
                         + QStringLiteral("ms 以内に届かない")));
    // A socket that never confirmed is closed, and the client tries again on the back-off.
    retireSocket(nullptr);
    scheduleReconnect();
}

void ReverbService::scheduleReconnect(bool soon)
{
    if (m_closed || m_stoppedByServer || m_reconnectPending) {
        return;
    }
    retireSocket(failure(QStringLiteral("再接続を待つ")));
    const int delayMs = (soon ? soonReconnectMs : backoffSeconds(m_retryCount) * 1000)
                        + static_cast<int>(QRandomGenerator::global()->bounded(1000));
    ++m_retryCount;
    logLine(QStringLiteral("ReverbService: WebSocket 切断、再接続を ") + QString::number(delayMs)
            + QStringLiteral("ms 後に試行 (retry=") + QString::number(m_retryCount) + QStringLiteral(")"));
    m_reconnectPending = true;
    m_reconnectTimer->start(delayMs);
}

void ReverbService::onReconnectTimer()
{
    // No longer pending while it runs: a failure of this attempt may schedule the next one.
    m_reconnectPending = false;
    if (m_closed) {
        return;
    }
    fireAndForget(TASK_LABEL(ReverbService::reconnectAttempt), reconnectAttempt());
}

QCoro::Task<> ReverbService::reconnectAttempt()
{
    const std::shared_ptr<bool> alive = m_alive;
    const int attempt = m_attempts + 1;
    bool connected = false;
    try {
        co_await open();
        connected = true;
    } catch (...) {}
    // Closed, gone or overtaken by a newer attempt (the owner's own connect): nothing to do here.
    if (!*alive || m_closed || attempt != m_attempts) {
        co_return;
    }
    if (!connected) {
        // Usually scheduled already by the error, end or time-out of this attempt's socket.
        scheduleReconnect();
        co_return;
    }
    console(QStringLiteral("Reverb: reconnected"));
    if (m_onReconnected) {
        const auto hook = m_onReconnected;
        hook();
    }
}

// ---- subscribing and sending -------------------------------------------------------------

QCoro::Task<bool> ReverbService::subscribe(QString channel)
{
    co_return co_await subscribeOnce(std::move(channel)) == Subscribing::sent;
}

QCoro::Task<ReverbService::Subscribing> ReverbService::subscribeOnce(QString channel)
{
    const std::shared_ptr<bool> alive = m_alive;
    if (!m_socket) {
        console(QStringLiteral("Reverb: not connected, cannot subscribe"));
        logLine(QStringLiteral("ReverbService: 未接続のため購読できず破棄 channel=") + channel);
        co_return Subscribing::dropped;
    }
    std::optional<QString> auth;
    if (isPrivateChannel(channel)) {
        if (!m_socketId) {
            console(QStringLiteral("Reverb: cannot authorize private channel"));
            logLine(QStringLiteral("ReverbService: private channel を認可できず破棄 channel=") + channel
                    + QStringLiteral(" socketId=null authorizer=あり"));
            co_return Subscribing::dropped;
        }
        auth = co_await ChatApiService::authorizeChannel(*m_socketId, channel);
        if (!*alive) {
            co_return Subscribing::dropped;
        }
        if (!auth) {
            console(QStringLiteral("Reverb: authorization failed, not subscribing"));
            logLine(QStringLiteral("ReverbService: broadcasting 認可に失敗し購読を中止 channel=") + channel);
            co_return Subscribing::notAuthorised;
        }
    }
    if (!send(buildSubscribePayload(channel, auth))) {
        co_return Subscribing::dropped;
    }
    console(QStringLiteral("Reverb: subscribed to ") + channel);
    co_return Subscribing::sent;
}

bool ReverbService::send(const nlohmann::ordered_json &frame)
{
    if (!m_socket) {
        return false;
    }
    try {
        sendOn(m_socket, frame);
        m_lastSentMs = Clock::monotonicMs();
        return true;
    } catch (...) {
        console(QStringLiteral("Reverb: send error"));
        logLine(QStringLiteral("ReverbService: WebSocket 送信に失敗 event=")
                    + json::Fields::tolerant(frame).text("event").value_or(QString()),
                std::current_exception());
        return false;
    }
}
