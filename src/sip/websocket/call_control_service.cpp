/*
 * Keeps a WebSocket control channel to the hub open while the user is signed in, and carries call
 * commands, decisions and reports over it. Auth changes lead to connect() or disconnect(); open()
 * fetches the channel's URL, checks it and runs the handshake. A failed or lost channel goes
 * through scheduleReconnect(), whose timer leads back to open(). The sign-in generation, read
 * before a wait and compared after it, tells whether a result still applies. Reports and decisions
 * made without a channel are queued and flushed once one opens, and incoming objects other than
 * pongs are passed on as message signals.
 */
#include "sip/websocket/call_control_service.h"

#include "auth/auth_service.h"
#include "base/backoff.h"
#include "base/clock.h"
#include "base/json_fields.h"
#include "base/json_util.h"
#include "base/task_util.h"
#include "base/text_forms.h"
#include "core/log/debug_logger.h"
#include "core/log/log_line.h"
#include "hub/hub_request.h"
#include "platform/http_client.h"
#include "platform/network_module.h"
#include "platform/websocket_open.h"

#include <QRandomGenerator>

#include <algorithm>

namespace {

// Gives the text form of whatever JSON value the field holds, and a null string when the field is
// absent.
QString fieldText(const nlohmann::ordered_json &object, const char *key)
{
    const auto *v = json::member(object, key);
    return v ? json::textForm(*v) : QString();
}

// The name localhost is matched as text in any letter case; every other host is left to the
// network backend to classify.
bool isLoopbackHost(const QString &host)
{
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    return NetworkModule::backend().hostAddressKind(host) == HostAddressKind::loopback;
}

// A control URL the client will not open; counts as a rejection (the hub handed it out).
class RefusedControlUrl : public AppException {
public:
    using AppException::AppException;
};

} // namespace

CallControlService &CallControlService::instance()
{
    static CallControlService *service = new CallControlService(); // lives for the whole process
    return *service;
}

CallControlService::CallControlService()
{
    m_reconnectTimer = new AppTimer(this);
    // Single shot, so isActive() means exactly that a reconnection is pending. scheduleReconnect()
    // and open() both depend on that.
    m_reconnectTimer->setSingleShot(true);
    QObject::connect(m_reconnectTimer, &AppTimer::timeout, this,
                     [this] { fireAndForget(TASK_LABEL(CallControlService::open), open()); });
    m_pingTimer = new AppTimer(this);
    m_pingTimer->setSingleShot(false);
    QObject::connect(m_pingTimer, &AppTimer::timeout, this, &CallControlService::onPingTick);
}

CallControlService::~CallControlService() = default;

int CallControlService::jitterMs() const
{
    const int value = m_jitter ? m_jitter() : static_cast<int>(QRandomGenerator::global()->bounded(1000));
    // The clamp also bounds a value injected by a test, so jitter adds less than one second to a
    // delay.
    return std::clamp(value, 0, 999);
}

// ---- static rules ----------------------------------------------------------------------------

int CallControlService::backoffSeconds(int count) { return ::backoffSeconds(count); }

int CallControlService::rejectedBackoffSeconds(int count)
{
    // Counts 0, 1, 2 and 3 give 30, 60, 120 and 240 seconds; from 4 on, 480 is cut to 300.
    // Clamping the exponent also keeps the shift in range however high the count climbs.
    const int exponent = std::clamp(count, 0, 4);
    return std::clamp(30 * (1 << exponent), 30, 300);
}

bool CallControlService::looksRejected(std::optional<qint64> connectedAtMs, qint64 nowMs, bool pongSeen)
{
    // A channel that closes soon after opening without a single pong is taken as turned away by
    // the hub, which selects the longer backoff. Without a connection time the answer is false.
    return !pongSeen && connectedAtMs && nowMs - *connectedAtMs < rejectedWindowMs;
}

bool CallControlService::isAllowedControlUrl(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (url.host().isEmpty()) {
        return false;
    }
    if (scheme == QStringLiteral("wss")) {
        return true;
    }
    if (scheme == QStringLiteral("ws")) {
        // Plain text only on this machine, and only when the hub itself is a development origin.
        const QUrl hub(HubRequest::baseUrl());
        return isLoopbackHost(url.host()) && hub.scheme() == QStringLiteral("http") && isLoopbackHost(hub.host());
    }
    return false;
}

QString CallControlService::loggableUrl(const QUrl &url)
{
    // User info, query and fragment can carry credentials, so they are removed before the URL
    // reaches a log line.
    return DebugLogger::outsideText(url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment));
}

nlohmann::ordered_json CallControlService::placeCallPayload(const QString &destination, const UpstreamOptions &upstream)
{
    nlohmann::ordered_json message;
    message["type"] = "place_call";
    message["to"] = json::toJson(destination);
    // The upstream username and domain are sent even when this is false, so the message has the
    // same fields in both cases.
    message["use_upstream"] = upstream.useUpstream;
    message["upstream_username"] = json::toJson(upstream.username);
    message["upstream_domain"] = json::toJson(upstream.domain);
    return message;
}

// ---- following the sign-in -------------------------------------------------------------------

void CallControlService::watchAuth()
{
    if (m_watching) {
        return;
    }
    m_watching = true;
    m_authConnection = AuthService::authRevision().listen(this, [this] { onAuthChanged(); });
    // Runs once by hand because the listener reports only later changes; a user who is already
    // signed in would otherwise get no channel.
    onAuthChanged();
}

void CallControlService::onAuthChanged()
{
    if (AuthService::isAuthenticated()) {
        // The auth revision can change while the user stays signed in, and an open channel is then
        // left as it is.
        if (!isConnected()) {
            fireAndForget(TASK_LABEL(CallControlService::connect), connect());
        }
        return;
    }
    fireAndForget(TASK_LABEL(CallControlService::disconnect), disconnect());
}

QCoro::Task<> CallControlService::connect()
{
    // Cleared before the early return because a running attempt reads it. After a sign-out and a
    // new sign-in during that attempt, open() must find it false to start over for the new
    // generation.
    m_closed = false;
    // One channel at a time: a pending reconnection gives way to this attempt, and an open
    // channel or a running attempt makes it unnecessary.
    if (m_channel || m_attemptRunning) {
        co_return;
    }
    m_reconnectTimer->stop();
    co_await open();
}

QCoro::Task<> CallControlService::disconnect()
{
    // Set before anything suspends: an attempt waiting for the hub or the handshake then finds
    // itself stale, and scheduleReconnect() does nothing.
    m_closed = true;
    m_reconnectTimer->stop();
    m_pingTimer->stop();
    // Calls go back to the native path once the user has signed out.
    m_usesWebSocket = false;
    // The handlers are cut and m_channel is cleared before the wait, so closing on purpose does
    // not look like a lost channel. The QPointer shows afterwards whether the socket still exists.
    if (QPointer<WebSocket> socket = m_channel) {
        socket->disconnect(this);
        m_channel = nullptr;
        co_await closeWebSocket(*socket, WebSocket::closeNormal);
        if (socket) {
            socket->deleteLater();
        }
    }
    m_connected.set(false);
    m_connectedAtMs.reset();
    logLine(QStringLiteral("CallControlService: 制御チャネルを閉じた"));
}

// ---- the call-connection request -------------------------------------------------------------

QCoro::Task<std::optional<QUrl>> CallControlService::fetchControlChannelUrl()
{
    if (!AuthService::isAuthenticated()) {
        logLine(QStringLiteral("CallControlService: 未ログインなので繋がない"));
        co_return std::nullopt;
    }
    // Read before the request goes out, so that an answer arriving after a sign-out or a change of
    // user can be recognised and dropped.
    const quint64 generation = AuthService::signInGeneration();
    try {
        HttpRequest request = HubRequest::request("GET", HubRequest::url(QStringLiteral("/api/me/call-connection")),
                                                  HubRequest::Headers::accept, connectionQueryTimeoutMs);
        const HttpResponse answer = co_await HubRequest::send(std::move(request));
        if (generation != AuthService::signInGeneration() || !AuthService::isAuthenticated()) {
            // The answer belongs to a sign-in that has ended.
            co_return std::nullopt;
        }
        // A failed request leaves m_usesWebSocket as it was: a passing hub error does not move
        // calls to the other path. Only an answer that could be read changes it.
        if (answer.status != 200) {
            logLine(QStringLiteral("CallControlService: 接続方式を取得できない status=")
                    + QString::number(answer.status) + QStringLiteral(" body=")
                    + DebugLogger::outsideText(QString::fromUtf8(answer.body)));
            co_return std::nullopt;
        }
        const auto value = json::parseOrdered(answer.body);
        if (!value) {
            throw AppException(QStringLiteral("応答が JSON ではない"));
        }
        if (!value->is_object()) {
            logLine(QStringLiteral("CallControlService: 応答を解釈できない"));
            co_return std::nullopt;
        }
        const auto fields = json::Fields::tolerant(*value);
        const auto method = fields.text("method");
        const auto url = fields.text("control_channel_url");
        if (method == QStringLiteral("websocket") && url && !url->isEmpty()) {
            const QUrl control(*url);
            if (control.isValid() && !control.host().isEmpty() && !HubRequest::isHubHost(control)) {
                // The channel's handshake carries the hub token: it goes to the hub's own hosts
                // only, and calls stay on the native path.
                m_usesWebSocket = false;
                logLine(
                    QStringLiteral("CallControlService: 制御チャネルの URL がハブのホストではないので繋がない host=")
                    + DebugLogger::outsideText(control.host()));
                co_return std::nullopt;
            }
            // A URL that is invalid or has no host also gets here, since the host check above
            // skips it. openOnce() then refuses it before any handshake.
            m_usesWebSocket = true;
            std::optional<QUrl> result = control;
            co_return result;
        }
        m_usesWebSocket = false;
        logLine(QStringLiteral("CallControlService: WebSocket 方式ではないので繋がない method=")
                + DebugLogger::outsideText(fields.textForm("method", QStringLiteral("null"))));
        co_return std::nullopt;
    } catch (const std::exception &e) {
        DebugLogger::instance().log(QStringLiteral("CallControlService: 接続方式の取得に失敗"), e);
    }
    co_return std::nullopt;
}

// ---- connection attempts ---------------------------------------------------------------------

QCoro::Task<> CallControlService::open()
{
    if (m_attemptRunning) {
        co_return;
    }
    m_attemptRunning = true;
    // The destructor clears the flag on every way out of the coroutine, an exception included. A
    // flag left set would block all later attempts.
    struct Running {
        bool &flag;
        ~Running() { flag = false; }
    } running{m_attemptRunning};
    for (;;) {
        const quint64 generation = AuthService::signInGeneration();
        co_await openOnce(generation);
        // A sign-in as someone else while the attempt ran: that attempt was dropped, start over
        // with the new sign-in.
        const bool again = !m_closed && !m_channel && !m_reconnectTimer->isActive() && AuthService::isAuthenticated()
                           && generation != AuthService::signInGeneration();
        if (!again) {
            break;
        }
    }
}

QCoro::Task<> CallControlService::openOnce(quint64 generation)
{
    if (!AuthService::isAuthenticated()) {
        co_return;
    }
    // Asked again after each wait below, because sign-out or a new sign-in can happen whenever the
    // coroutine is suspended.
    auto stale = [this, generation] { return m_closed || generation != AuthService::signInGeneration(); };
    const std::optional<QUrl> url = co_await fetchControlChannelUrl();
    if (stale()) {
        co_return;
    }
    // No URL can mean a failed request or a hub that does not offer the WebSocket method. Both are
    // retried with the ordinary backoff, so a later change at the hub is noticed.
    if (!url) {
        scheduleReconnect(false);
        co_return;
    }
    const QString shown = loggableUrl(*url);
    bool rejected = false;
    std::exception_ptr failure;
    // Until the handshake succeeds the socket is known only to this attempt, so each early exit
    // has to delete it. Once it is stored in m_channel, clearChannel() or disconnect() takes over
    // that duty.
    auto *socket = WebSocket::create();
    // The hub may speak as soon as it has accepted: frames are read from the first one on.
    QObject::connect(socket, &WebSocket::textMessageReceived, this, &CallControlService::onText);
    try {
        const QString scheme = url->scheme().toLower();
        if (!url->isValid() || url->host().isEmpty()) {
            throw AppException(QStringLiteral("URL を解釈できない"));
        }
        // A wrong scheme or a forbidden plain-text URL counts as a rejection and gets the longer
        // backoff, while the unreadable URL above is an ordinary failure.
        if (scheme != QStringLiteral("ws") && scheme != QStringLiteral("wss")) {
            throw RefusedControlUrl(QStringLiteral("ws でも wss でもない scheme=") + scheme);
        }
        if (!isAllowedControlUrl(*url)) {
            throw RefusedControlUrl(QStringLiteral("暗号化されていない制御チャネルには繋がない"));
        }
        logLine(QStringLiteral("CallControlService: 制御チャネルに繋ぐ url=") + shown);
        co_await openWebSocket(*socket, *url, HubRequest::channelHeaders(*url), connectTimeoutMs);
    } catch (const RefusedControlUrl &) {
        rejected = true;
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        socket->disconnect(this);
        socket->deleteLater();
        // After a sign-out or a change of user the failure no longer matters: no reconnection is
        // scheduled, and open() decides whether to start over.
        if (stale()) {
            co_return;
        }
        DebugLogger::instance().log(QStringLiteral("CallControlService: 制御チャネルに繋げない url=") + shown
                                        + QStringLiteral(" rejected=") + boolText(rejected),
                                    failure);
        scheduleReconnect(rejected);
        co_return;
    }
    if (stale()) {
        // Signed out (or signed in as someone else) while the handshake ran: this channel
        // belongs to a sign-in that has ended and must not stay open.
        logLine(QStringLiteral("CallControlService: 繋ぐ途中でログイン状態が変わったので閉じる"));
        socket->disconnect(this);
        QPointer<WebSocket> guard(socket);
        co_await closeWebSocket(*socket, WebSocket::closeNormal);
        if (guard) {
            guard->deleteLater();
        }
        co_return;
    }
    // Set before listen(), whose handlers ignore any socket that is not m_channel and read the
    // connection time to judge a rejection.
    m_channel = socket;
    m_channelUrlForLog = shown;
    m_connected.set(true);
    m_connectedAtMs = Clock::monotonicMs();
    // Counts the connection as the latest sign of life; otherwise the first ping tick would
    // measure from an earlier channel's pong, or from 0, and close the new channel.
    m_lastPongMs = *m_connectedAtMs;
    m_pongSeen = false;
    listen(socket);
    m_retryCount = 0;
    m_rejectedCount = 0;
    startPing();
    logLine(QStringLiteral("CallControlService: 制御チャネルに繋いだ url=") + shown);
    // Needs m_channel to be set, since sending goes through it. Queued reports go out before
    // queued decisions.
    flushReports();
    flushDecisions();
    // A close that came before listen() attached its handlers raised no reconnection, so the state
    // is checked by hand. If a handler has already dealt with the loss, m_channel no longer equals
    // the socket and nothing is scheduled twice.
    if (socket->state() != WebSocket::State::connected && m_channel == socket) {
        // Closed between the handshake and now.
        const bool rejectedNow = looksRejected(m_connectedAtMs, Clock::monotonicMs(), m_pongSeen);
        logLine(QStringLiteral("CallControlService: 制御チャネルが切れた code=") + QString::number(socket->closeCode())
                + QStringLiteral(" rejected=") + boolText(rejectedNow));
        scheduleReconnect(rejectedNow);
    }
}

void CallControlService::listen(WebSocket *socket)
{
    QObject::connect(socket, &WebSocket::binaryMessageReceived, this, [](const QByteArray &) {
        DebugLogger::instance().log(QStringLiteral("CallControlService: 受け取った内容を解釈できない"),
                                    QStringLiteral("テキストではないフレーム"));
    });
    QObject::connect(socket, &WebSocket::errorOccurred, this, [this, socket] {
        // A signal from a socket that has been replaced or dropped must not tear down the current
        // channel.
        if (m_channel != socket) {
            return;
        }
        DebugLogger::instance().log(QStringLiteral("CallControlService: 制御チャネルでエラー"), socket->errorString());
        // Cuts the handlers first, so a disconnected signal following the error is not handled as
        // a second loss. Errors get the ordinary backoff, however young the channel is.
        socket->disconnect(this);
        scheduleReconnect(false);
    });
    QObject::connect(socket, &WebSocket::disconnected, this, [this, socket] {
        if (m_channel != socket) {
            return;
        }
        const bool rejected = looksRejected(m_connectedAtMs, Clock::monotonicMs(), m_pongSeen);
        logLine(QStringLiteral("CallControlService: 制御チャネルが切れた code=") + QString::number(socket->closeCode())
                + QStringLiteral(" rejected=") + boolText(rejected));
        socket->disconnect(this);
        scheduleReconnect(rejected);
    });
}

// Drops the channel at once, without a closing handshake. m_usesWebSocket is left alone, unlike in
// disconnect(), so calls keep their path while a reconnection is pending.
void CallControlService::clearChannel()
{
    if (WebSocket *socket = m_channel) {
        // Comes before abort(), which can emit disconnected and would lead back into
        // scheduleReconnect().
        socket->disconnect(this);
        m_channel = nullptr;
        if (socket->state() != WebSocket::State::unconnected) {
            socket->abort();
        }
        socket->deleteLater();
    }
    m_connected.set(false);
    m_pingTimer->stop();
}

void CallControlService::scheduleReconnect(bool rejected)
{
    // The first report of a loss wins: while the timer runs, further calls change neither the
    // delay nor the counters. After disconnect() nothing is scheduled.
    if (m_closed || m_reconnectTimer->isActive()) {
        return;
    }
    clearChannel();
    int seconds = 0;
    if (rejected) {
        // Counted before the delay is computed, so the first rejection waits 60 seconds and not
        // 30. The ordinary branch counts afterwards and so starts from backoffSeconds(0).
        ++m_rejectedCount;
        seconds = rejectedBackoffSeconds(m_rejectedCount);
    } else {
        seconds = backoffSeconds(m_retryCount);
        ++m_retryCount;
    }
    // A second rejection in a row with a jitter of 250 gives 120 * 1000 + 250 = 120250 ms.
    const int delayMs = seconds * 1000 + jitterMs();
    logLine(QStringLiteral("CallControlService: ") + QString::number(delayMs)
            + QStringLiteral("ms 後に繋ぎ直す (retry=") + QString::number(m_retryCount) + QStringLiteral(" rejected=")
            + QString::number(m_rejectedCount) + QStringLiteral(")"));
    m_reconnectTimer->start(delayMs);
}

bool CallControlService::reconnectPendingForTests() const { return m_reconnectTimer->isActive(); }

// ---- ping ------------------------------------------------------------------------------------

void CallControlService::startPing()
{
    m_pingTimer->stop();
    m_pingTimer->start(pingIntervalMs);
}

void CallControlService::onPingTick()
{
    // While the last pong is recent enough, the tick sends the next ping. A ping that cannot be
    // sent is only logged; the socket's own signals or a stale pong lead to the reconnection.
    if (Clock::monotonicMs() - m_lastPongMs <= pongStaleMs) {
        if (m_channel) {
            nlohmann::ordered_json ping;
            ping["type"] = "ping";
            if (!sendJson(ping)) {
                DebugLogger::instance().log(QStringLiteral("CallControlService: ping を送れない"),
                                            m_channel ? m_channel->errorString() : QString());
            }
        }
        return;
    }
    logLine(QStringLiteral("CallControlService: pong が返らないので繋ぎ直す"));
    if (m_channel) {
        // Only asks for the close. The disconnected handler set up in listen() judges the loss and
        // schedules the reconnection.
        m_channel->close(WebSocket::closeGoingAway);
    }
}

// ---- receiving -------------------------------------------------------------------------------

void CallControlService::onText(const QString &text)
{
    auto value = json::parseOrdered(text.toUtf8());
    if (!value) {
        DebugLogger::instance().log(QStringLiteral("CallControlService: 受け取った内容を解釈できない"),
                                    QStringLiteral("JSON ではない"));
        return;
    }
    if (!value->is_object()) {
        return;
    }
    const auto fields = json::Fields::tolerant(*value);
    if (fields.text("type") == QStringLiteral("pong")) {
        m_lastPongMs = Clock::monotonicMs();
        // One pong shows that the hub accepted the channel, so a later close is not taken for a
        // rejection, even a quick one.
        m_pongSeen = true;
        return;
    }
    const QString typeText = fields.textForm("type", QStringLiteral("null"));
    logLine(QStringLiteral("CallControlService: 受け取った type=") + DebugLogger::outsideText(typeText));
    // Listeners hear it from the event loop, in order of arrival.
    QMetaObject::invokeMethod(
        this, [this, object = std::move(*value)] { emit message(object); }, Qt::QueuedConnection);
}

// ---- sending ---------------------------------------------------------------------------------

bool CallControlService::sendJson(const nlohmann::ordered_json &message)
{
    // A socket can still be held in m_channel while it is closing, so its state is checked too.
    if (!m_channel || m_channel->state() != WebSocket::State::connected) {
        return false;
    }
    const QString text = QString::fromUtf8(json::dump(message));
    // True means the text was handed to the socket, not that the hub has received it.
    return m_channel->sendTextMessage(text) > 0;
}

bool CallControlService::placeCall(const QString &destination, const UpstreamOptions &upstream)
{
    // A call request is not queued, unlike answer and reject decisions: without a channel the
    // caller learns at once that it failed. The log gives the number of digits and not the number
    // itself.
    if (!m_channel) {
        logLine(QStringLiteral("CallControlService: 制御チャネルに繋いでいないので発信を依頼できない"));
        return false;
    }
    logLine(QStringLiteral("CallControlService: 発信を依頼する 桁数=") + QString::number(destination.size())
            + QStringLiteral(" 上流=") + boolText(upstream.useUpstream));
    if (!sendJson(placeCallPayload(destination, upstream))) {
        DebugLogger::instance().log(QStringLiteral("CallControlService: 発信を依頼できない"),
                                    m_channel ? m_channel->errorString() : QString());
        return false;
    }
    return true;
}

bool CallControlService::sendIncomingDecision(const QString &type, const QString &callId)
{
    if (!m_channel) {
        if (!callId.isEmpty()) {
            // Queued with a monotonic time, so changing the system clock does not alter its age.
            // The false returned below means not sent yet; flushDecisions() tries again when a
            // channel opens. A decision without a call ID is not kept.
            m_pendingDecisions.append(PendingDecision{type, callId, Clock::monotonicMs()});
        }
        logLine(QStringLiteral("CallControlService: 制御チャネルに繋いでいないので ") + type
                + QStringLiteral(" を控えた（繋いだ時点で送る）"));
        return false;
    }
    if (callId.isEmpty()) {
        logLine(QStringLiteral("CallControlService: 通話 ID が無いので ") + type + QStringLiteral(" を送れない"));
        return false;
    }
    logLine(QStringLiteral("CallControlService: ") + type + QStringLiteral(" を送る"));
    nlohmann::ordered_json message;
    message["type"] = json::toJson(type);
    message["call_id"] = json::toJson(callId);
    if (!sendJson(message)) {
        DebugLogger::instance().log(QStringLiteral("CallControlService: ") + type + QStringLiteral(" を送れない"),
                                    m_channel ? m_channel->errorString() : QString());
        return false;
    }
    return true;
}

bool CallControlService::answerCall(const QString &callId)
{
    return sendIncomingDecision(QStringLiteral("answer_call"), callId);
}

bool CallControlService::rejectCall(const QString &callId)
{
    return sendIncomingDecision(QStringLiteral("reject_call"), callId);
}

void CallControlService::flushDecisions()
{
    // Takes the list out first, because sendIncomingDecision() appends to m_pendingDecisions when
    // the channel is gone and would otherwise change the list being walked.
    const QList<PendingDecision> decisions = std::exchange(m_pendingDecisions, {});
    const qint64 now = Clock::monotonicMs();
    for (const PendingDecision &d : decisions) {
        // A decision as old as decisionMaxAgeMs is still sent; anything older is dropped.
        if (now - d.queuedAtMs <= decisionMaxAgeMs) {
            sendIncomingDecision(d.type, d.callId);
        } else {
            logLine(QStringLiteral("CallControlService: 控えた ") + d.type + QStringLiteral(" は古いので送らない"));
        }
    }
}

void CallControlService::reportCall(const std::vector<std::pair<QString, nlohmann::ordered_json>> &fields)
{
    nlohmann::ordered_json report;
    report["type"] = "call_report";
    for (const auto &[key, value] : fields) {
        report[key.toStdString()] = value;
    }
    // The time of the report, not of its sending, so a report that waited in the queue keeps its
    // own moment. Written last, it replaces a field of the same name given by the caller.
    report["at"] = json::toJson(Clock::now().toUTC().toString(Qt::ISODateWithMs));
    logLine(QStringLiteral("CallControlService: 通話の経過 outcome=") + fieldText(report, "outcome")
            + QStringLiteral(" call_id=") + DebugLogger::outsideText(fieldText(report, "call_id")));
    // Goes through the queue even when a channel is open, so older reports leave first. Beyond
    // maxPendingReports the oldest are discarded.
    m_pendingReports.append(report);
    while (m_pendingReports.size() > maxPendingReports) {
        m_pendingReports.removeFirst();
    }
    if (m_channel) {
        flushReports();
    }
}

void CallControlService::flushReports()
{
    // The queue is emptied before sending, so each report gets one attempt; one that cannot be
    // sent is logged and not put back.
    const QList<nlohmann::ordered_json> reports = std::exchange(m_pendingReports, {});
    for (const auto &report : reports) {
        if (!sendJson(report)) {
            DebugLogger::instance().log(QStringLiteral("CallControlService: 通話の経過を送れない"),
                                        m_channel ? m_channel->errorString() : QString());
        }
    }
}

// ---- tests -----------------------------------------------------------------------------------

void CallControlService::resetForTests()
{
    CallControlService &s = instance();
    QObject::disconnect(s.m_authConnection);
    s.m_watching = false;
    s.m_reconnectTimer->stop();
    s.m_pingTimer->stop();
    if (WebSocket *socket = s.m_channel) {
        // Handlers are cut before the abort here too, so the reset does not schedule a
        // reconnection.
        socket->disconnect(&s);
        socket->abort();
        socket->deleteLater();
    }
    s.m_channel = nullptr;
    s.m_closed = false;
    s.m_attemptRunning = false;
    s.m_retryCount = 0;
    s.m_rejectedCount = 0;
    s.m_connectedAtMs.reset();
    s.m_lastPongMs = 0;
    s.m_pongSeen = false;
    s.m_connected.set(false);
    s.m_usesWebSocket = false;
    s.m_pendingReports.clear();
    s.m_pendingDecisions.clear();
    s.m_jitter = {};
    // The null receiver and method remove every listener of the message signal, so none carries
    // over into the next test.
    QObject::disconnect(&s, &CallControlService::message, nullptr, nullptr);
}

// An empty function brings back the random jitter.
void CallControlService::setJitterForTests(std::function<int()> jitterMs) { instance().m_jitter = std::move(jitterMs); }
