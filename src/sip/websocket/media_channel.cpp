/*
 * Runs one WebSocket to a media server: binary frames carry audio both ways, text frames carry
 * notices that start the media or pause and resume sending. The target host and connection id are
 * checked before a socket is created, and the log gets a masked URL. A start notice may come as
 * JSON or as plain words, and both forms end in the same field check. Normal order is connect(),
 * firstStart() for the audio format, sendAudio(), then close(). Losing the connection and calling
 * close() share one closed state, so waiters are told of the end once.
 */
#include "sip/websocket/media_channel.h"

#include "base/clock.h"
#include "base/json_fields.h"
#include "base/json_util.h"
#include "core/log/debug_logger.h"
#include "core/log/log_line.h"
#include "platform/http_client.h"
#include "platform/network_module.h"
#include "platform/websocket_open.h"

#include <QRegularExpression>

#include <memory>

namespace {

const QString startEvent = QStringLiteral("MEDIA_START");

// The one rule for both notice forms: the event must match and every field must be present,
// otherwise there is no start at all rather than a half-filled one. The connection id only has to
// exist; its value is neither kept nor compared.
std::optional<MediaStart> judge(const std::optional<QString> &event, bool connectionIdIsText,
                                const std::optional<QString> &format, std::optional<qint64> frameSize,
                                std::optional<qint64> ptime)
{
    if (event != startEvent || !connectionIdIsText || !format || !frameSize || !ptime) {
        return std::nullopt;
    }
    return MediaStart{*format, static_cast<int>(*frameSize), static_cast<int>(*ptime)};
}

// A missing key and text that is not wholly a number give the same empty result, so "20" yields 20
// while "20ms" yields nothing and makes judge() refuse the start.
std::optional<qint64> plainInteger(const QHash<QString, QString> &fields, const QString &key)
{
    const auto it = fields.constFind(key);
    if (it == fields.cend()) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 value = it->toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace

// ---- MediaStart -------------------------------------------------------------------------------

std::optional<MediaStart> MediaStart::tryParse(const nlohmann::ordered_json &object)
{
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto fields = json::Fields::tolerant(object);
    return judge(fields.text("event"), fields.text("connection_id").has_value(), fields.text("format"),
                 fields.integer("optimal_frame_size"), fields.integer("ptime"));
}

// Reads the form "MEDIA_START connection_id:abc format:x optimal_frame_size:160 ptime:20", with
// the pairs in any order.
std::optional<MediaStart> MediaStart::tryParsePlain(const QString &text)
{
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    const QStringList words = text.trimmed().split(whitespace, Qt::SkipEmptyParts);
    if (words.isEmpty() || words.first() != startEvent) {
        return std::nullopt;
    }
    QHash<QString, QString> fields;
    for (qsizetype i = 1; i < words.size(); ++i) {
        // Splits at the first colon, so "connection_id:a:b" keeps "a:b" as its value. Words
        // without a colon or with an empty key are skipped, and a repeated key keeps its last
        // value.
        const qsizetype colon = words[i].indexOf(QLatin1Char(':'));
        if (colon >= 1) {
            fields.insert(words[i].left(colon), words[i].mid(colon + 1));
        }
    }
    auto field = [&](const QString &key) -> std::optional<QString> {
        const auto it = fields.constFind(key);
        return it == fields.cend() ? std::nullopt : std::optional<QString>(*it);
    };
    return judge(startEvent, fields.contains(QStringLiteral("connection_id")), field(QStringLiteral("format")),
                 plainInteger(fields, QStringLiteral("optimal_frame_size")),
                 plainInteger(fields, QStringLiteral("ptime")));
}

// ---- MediaAlreadyConnectedException ----------------------------------------------------------

MediaAlreadyConnectedException::MediaAlreadyConnectedException(QUrl url, const QString &maskedUrl)
    : AppException(QStringLiteral("MediaAlreadyConnectedException: 別の接続が先に繋いでいた url=") + maskedUrl),
      m_url(std::move(url))
{}

// A refused handshake arrives only as error text, so the HTTP status 409 (Conflict) is looked for
// in there.
bool MediaAlreadyConnectedException::looksLikeConflict(const QString &errorText)
{
    return webSocketRefusedWithStatus(errorText, 409);
}

// ---- MediaChannel -----------------------------------------------------------------------------

MediaChannel::MediaChannel(QString connectionId, QString host, UrlBuilder builder, QObject *parent)
    : QObject(parent), m_connectionId(std::move(connectionId)), m_host(std::move(host)), m_builder(std::move(builder))
{}

MediaChannel::~MediaChannel()
{
    // Signals are cut before abort(), so a disconnect it reports cannot run a handler on a
    // half-destroyed channel. The socket has no parent, hence the explicit deletion.
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
    }
}

bool MediaChannel::isValidHost(const QString &host)
{
    if (host.isEmpty() || host.size() > 253) {
        return false;
    }
    // Address literals are settled before the name pattern, which would refuse the colons of IPv6.
    // A "%" marks a zone, which is not accepted.
    if (NetworkModule::backend().hostAddressKind(host) != HostAddressKind::notAnAddress) {
        // An IPv4 or IPv6 literal (IPv6 without brackets or a zone).
        return !host.contains(QLatin1Char('%'));
    }
    // Labels have 1 to 63 letters, digits or hyphens (1 + 61 + 1) and neither begin nor end with a
    // hyphen; one trailing dot is allowed.
    static const QRegularExpression dnsName(QStringLiteral(
        "^(?=.{1,253}$)([A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)(\\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}"
        "[A-Za-z0-9])?)*\\.?$"));
    return dnsName.match(host).hasMatch();
}

QUrl MediaChannel::buildUriWith(const QString &scheme, const QString &host, int port, const QString &connectionId)
{
    if (!isValidHost(host)) {
        throw MediaTargetError(QStringLiteral("メディアの接続先が不正です"));
    }
    if (connectionId.isEmpty()) {
        throw MediaTargetError(QStringLiteral("メディアの接続 ID がありません"));
    }
    // The path is set in tolerant mode because the id is already percent-encoded: "a/b" stays
    // "/media/a%2Fb", where decoded mode would escape the percent sign again.
    QUrl url;
    url.setScheme(scheme);
    url.setHost(host);
    url.setPort(port);
    // The id is one path segment whatever it holds ("/", "..", "?", "#" are encoded).
    url.setPath(QStringLiteral("/media/") + HttpClient::encodePathSegment(connectionId), QUrl::TolerantMode);
    return url;
}

QUrl MediaChannel::buildUri(const QString &host, const QString &connectionId)
{
    return buildUriWith(QStringLiteral("wss"), host, productionPort, connectionId);
}

QUrl MediaChannel::makeUrl() const
{
    // Checked here whatever the builder, so no hub-supplied text can change where we connect.
    if (!isValidHost(m_host)) {
        throw MediaTargetError(QStringLiteral("メディアの接続先が不正です"));
    }
    if (m_connectionId.isEmpty()) {
        throw MediaTargetError(QStringLiteral("メディアの接続 ID がありません"));
    }
    return m_builder ? m_builder(m_host, m_connectionId) : buildUri(m_host, m_connectionId);
}

// Gives an empty, invalid URL when the target is refused, for callers that cannot handle the
// exception makeUrl() throws.
QUrl MediaChannel::uri() const
{
    try {
        return makeUrl();
    } catch (const MediaTargetError &) {
        return {};
    }
}

// Keeps just enough of the last path segment, the connection id, to tell log lines apart:
// "abcdefgh" becomes "…efgh". Up to four characters only half is shown, so "abc" becomes "…c" and
// a single character is hidden entirely.
QString MediaChannel::maskUrl(const QUrl &url)
{
    if (!url.isValid()) {
        return QStringLiteral("(不正な URL)");
    }
    const QString path = url.path(QUrl::FullyEncoded);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString segment = path.mid(slash + 1);
    const QString masked = segment.size() <= 4 ? QStringLiteral("…") + segment.right(segment.size() / 2)
                                               : QStringLiteral("…") + segment.right(4);
    return url.toString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
           + path.left(slash + 1) + masked;
}

// False while connect() is still waiting, because m_socket is set only after the handshake has
// succeeded.
bool MediaChannel::isOpen() const { return m_socket && m_socket->state() == WebSocket::State::connected; }

QCoro::Task<> MediaChannel::connect()
{
    QUrl url;
    try {
        url = makeUrl();
    } catch (const MediaTargetError &e) {
        DebugLogger::instance().log(QStringLiteral("MediaChannel: 繋げない url=(作れない)"), e);
        throw;
    }
    const QString masked = maskUrl(url);
    // The socket has no parent: it is deleted from the event loop once nothing waits on it.
    auto *socket = WebSocket::create();
    // Frames are read from the first one on: the server may speak as soon as it has accepted.
    QObject::connect(socket, &WebSocket::binaryMessageReceived, this,
                     [this](const QByteArray &bytes) { emit audio(QByteArray(bytes.constData(), bytes.size())); });
    QObject::connect(socket, &WebSocket::textMessageReceived, this, &MediaChannel::onText);
    // The channel may be deleted during the wait below. The failure is therefore stored and
    // handled afterwards, once it is known whether members may still be touched.
    QPointer<MediaChannel> self(this);
    std::exception_ptr failure;
    try {
        co_await openWebSocket(*socket, url, {}, connectTimeoutMs);
    } catch (...) {
        failure = std::current_exception();
    }
    // At this point m_socket does not yet point to the socket, so neither the destructor nor
    // close() would delete it.
    if (!self || failure) {
        socket->disconnect();
        socket->deleteLater();
    }
    if (!self) {
        co_return;
    }
    // A conflict gets its own exception type so the caller can tell "someone else is already
    // connected" from an ordinary failure, which is rethrown unchanged.
    if (failure) {
        const QString text = errorText(failure);
        if (MediaAlreadyConnectedException::looksLikeConflict(text)) {
            logLine(QStringLiteral("MediaChannel: 別の接続が先に繋いでいた url=") + masked);
            throw MediaAlreadyConnectedException(url, masked);
        }
        DebugLogger::instance().log(QStringLiteral("MediaChannel: 繋げない url=") + masked, failure);
        std::rethrow_exception(failure);
    }
    m_socket = socket;
    // Cutting the signals first makes an error followed by a disconnect count as one end. The
    // comparison leaves the socket alone if m_socket no longer refers to it.
    auto ended = [this, socket] {
        socket->disconnect(this);
        if (m_socket == socket) {
            m_socket = nullptr;
            socket->deleteLater();
        }
        markClosed();
    };
    QObject::connect(socket, &WebSocket::errorOccurred, this, [socket, ended] {
        DebugLogger::instance().log(QStringLiteral("MediaChannel: エラー"), socket->errorString());
        ended();
    });
    QObject::connect(socket, &WebSocket::disconnected, this, [socket, ended] {
        logLine(QStringLiteral("MediaChannel: 切れた code=") + QString::number(socket->closeCode()));
        ended();
    });
    logLine(QStringLiteral("MediaChannel: 繋いだ url=") + masked);
    // The end handlers were attached only after the handshake, so an earlier disconnect would have
    // gone unnoticed and waiters would never hear of it.
    if (socket->state() != WebSocket::State::connected) {
        // Closed between the handshake and now.
        logLine(QStringLiteral("MediaChannel: 切れた code=") + QString::number(socket->closeCode()));
        ended();
    }
}

void MediaChannel::markClosed()
{
    // Waiters go on from the event loop, never from inside a socket signal.
    if (m_closed.isFired() || m_closeQueued) {
        return;
    }
    m_closeQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // close() may have fired the closed state between queuing and this call, so it is
            // checked again to keep channelClosed to a single emission.
            if (!m_closed.isFired()) {
                emit channelClosed();
                m_closed.fire();
            }
        },
        Qt::QueuedConnection);
}

// Takes the name from the "event" member of a JSON object, otherwise the text up to the first
// space, or the whole text if there is none. For a start notice with missing fields the event is
// set but start stays empty, which onText() logs and ignores.
MediaNotice MediaNotice::read(const QString &text)
{
    MediaNotice notice;
    std::optional<nlohmann::ordered_json> object;
    if (auto parsed = json::parseOrdered(text.toUtf8()); parsed && parsed->is_object()) {
        object = std::move(parsed);
        if (const auto *name = json::member(*object, "event"); name && !name->is_null()) {
            notice.event = json::asString(*name).value_or(json::textForm(*name));
        }
    }
    if (notice.event.isEmpty()) {
        const qsizetype space = text.indexOf(QLatin1Char(' '));
        notice.event = space < 0 ? text : text.left(space);
    }
    if (notice.event == startEvent) {
        notice.start = object ? MediaStart::tryParse(*object) : MediaStart::tryParsePlain(text);
    }
    return notice;
}

void MediaChannel::onText(const QString &text)
{
    const MediaNotice notice = MediaNotice::read(text);
    const QString &event = notice.event;
    if (event == startEvent) {
        const auto &start = notice.start;
        if (!start) {
            logLine(QStringLiteral("MediaChannel: MEDIA_START を読めない text=") + DebugLogger::outsideText(text));
            return;
        }
        m_start = start;
        logLine(QStringLiteral("MediaChannel: MEDIA_START format=") + DebugLogger::outsideText(start->format)
                + QStringLiteral(" frame=") + QString::number(start->optimalFrameSize) + QStringLiteral(" ptime=")
                + QString::number(start->ptime));
        // Later starts update m_start only. The first one is stored before the signal goes out, so
        // firstStart() finds it when it resumes and keeps returning the same value.
        if (!m_firstStartSeen) {
            m_firstStartSeen = true;
            m_firstStartValue = *start;
            emit startReceived();
        }
        return;
    }
    if (event == QStringLiteral("MEDIA_XOFF")) {
        m_paused = true;
        logLine(QStringLiteral("MediaChannel: MEDIA_XOFF（送信を止める）"));
        return;
    }
    if (event == QStringLiteral("MEDIA_XON")) {
        m_paused = false;
        logLine(QStringLiteral("MediaChannel: MEDIA_XON（送信を再開する）"));
        return;
    }
    logLine(QStringLiteral("MediaChannel: 未対応の通知 event=") + DebugLogger::outsideText(event));
}

namespace {
// At namespace scope: GCC 12 crashes optimising the coroutine below when the enum is local to it.
enum FirstStartOutcome { started, timedOut, closedFirst };
} // namespace

// Returns the first start at once if it has already come, even on a channel closed since.
// Otherwise it waits for whichever comes first of start, close and timeout, and throws for the
// last two.
QCoro::Task<MediaStart> MediaChannel::firstStart(int timeoutMs)
{
    if (m_firstStartSeen) {
        MediaStart first = m_firstStartValue;
        co_return first;
    }
    if (isClosed()) {
        throw AppException(QStringLiteral("MEDIA_START の前にメディアが切れた"));
    }
    auto outcome = std::make_shared<OneShot<int>>();
    // Owns the connections and queued calls of this wait: when the coroutine ends, the context
    // dies and late signals or a late timeout go nowhere.
    QObject context;
    QPointer<QObject> guard(&context);
    // Queued, so the waiting coroutine resumes from the event loop and not inside the signal
    // emission of onText() or close().
    auto settle = [outcome, guard](int value) {
        QMetaObject::invokeMethod(
            guard.data(), [outcome, value] { outcome->set(value); }, Qt::QueuedConnection);
    };
    QObject::connect(this, &MediaChannel::startReceived, &context, [settle] { settle(started); });
    QObject::connect(this, &MediaChannel::channelClosed, &context, [settle] { settle(closedFirst); });
    AppTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &AppTimer::timeout, &context, [settle] { settle(timedOut); });
    timer.start(timeoutMs);
    const int result = co_await *outcome;
    timer.stop();
    if (result == timedOut) {
        throw AppException(QStringLiteral("MEDIA_START が ") + QString::number(timeoutMs)
                           + QStringLiteral("ms 以内に届かない"));
    }
    // A start stored by the time the wait resumes still counts, even if the close was reported
    // first.
    if (result == closedFirst && !m_firstStartSeen) {
        throw AppException(QStringLiteral("MEDIA_START の前にメディアが切れた"));
    }
    MediaStart first = m_firstStartValue;
    co_return first;
}

void MediaChannel::sendCommand(const QString &word)
{
    if (m_socket) {
        if (m_socket->sendTextMessage(word) <= 0) {
            DebugLogger::instance().log(QStringLiteral("MediaChannel: ") + word + QStringLiteral(" を送れない"),
                                        m_socket->errorString());
            return;
        }
    }
    logLine(QStringLiteral("MediaChannel: ") + word + QStringLiteral(" を送った"));
}

// Audio offered while the server has paused sending, or without a socket, is dropped and not
// queued, so nothing stale goes out after MEDIA_XON. A failed send is logged and leaves the
// channel open.
void MediaChannel::sendAudio(const QByteArray &bytes)
{
    if (m_paused || !m_socket) {
        return;
    }
    if (m_socket->sendBinaryMessage(bytes) != bytes.size()) {
        DebugLogger::instance().log(QStringLiteral("MediaChannel: 音声を送れない"), m_socket->errorString());
    }
}

QCoro::Task<> MediaChannel::close()
{
    QPointer<MediaChannel> self(this);
    // The socket is detached from the channel before the wait, so its disconnected signal cannot
    // run the end handler and delete it a second time. Both pointers are guarded because either
    // object may be gone when the wait ends.
    if (QPointer<WebSocket> socket = m_socket) {
        socket->disconnect(this);
        m_socket = nullptr;
        co_await closeWebSocket(*socket, WebSocket::closeNormal);
        if (socket) {
            socket->deleteLater();
        }
    }
    if (!self) {
        co_return;
    }
    // Each end signal has its own flag, so calling close() again, or after the server has hung up,
    // repeats nothing already announced.
    if (!m_closed.isFired()) {
        emit channelClosed();
        m_closed.fire();
    }
    if (!m_audioEnded) {
        m_audioEnded = true;
        emit audioEnded();
    }
}
