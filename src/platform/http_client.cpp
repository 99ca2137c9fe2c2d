/*
 * Sends HTTP requests with a cap on how many run at once to one origin, and builds the URLs,
 * multipart bodies and error texts that go with them. A request first takes a Slot from its
 * origin's queue, waits there if six are running, then loads the network backend and hands itself
 * over; the Slot ends with the coroutine and passes its place on. The queues are shared state
 * without a lock, so requests have to be sent from one thread. Multipart bodies come either as one
 * byte string or as a part list shared with the request.
 */
#include "platform/http_client.h"

#include "base/one_shot.h"

#include "platform/network_module.h"

#include <QCoreApplication>
#include <QFile>
#include <QUuid>

#include <deque>
#include <map>
#include <memory>
#include <utility>

QByteArray HttpResponse::header(const QByteArray &name) const
{
    for (const auto &[k, v] : headers) {
        if (k.compare(name, Qt::CaseInsensitive) == 0) {
            return v;
        }
    }
    return {};
}

// Tells an absent header from one present with an empty value, which header() returns alike.
bool HttpResponse::hasHeader(const QByteArray &name) const
{
    for (const auto &[k, v] : headers) {
        if (k.compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

NetworkError::NetworkError(Code code, const QByteArray &method, const QUrl &url)
    : AppException(QStringLiteral("%1 %2 failed (%3)")
                       .arg(QString::fromLatin1(method), HttpClient::originLabel(url), codeName(code))),
      m_code(code)
{}

ResponseTooLarge::ResponseTooLarge(const QByteArray &method, const QUrl &url, qint64 limit, int status)
    : AppException(QStringLiteral("%1 %2: answer longer than %3 bytes (status %4)")
                       .arg(QString::fromLatin1(method), HttpClient::originLabel(url))
                       .arg(limit)
                       .arg(status)),
      m_status(status)
{}

QString NetworkError::textForm() const { return QStringLiteral("HttpException: ") + message(); }

QString NetworkError::codeName(Code code)
{
    // Expanded from the same list as the enum, so a code added there gets its name here too.
    static const std::pair<Code, const char *> names[] = {
#define APP_NETWORK_ERROR_NAME(name, value) {name, #name},
        APP_NETWORK_ERROR_CODES(APP_NETWORK_ERROR_NAME)
#undef APP_NETWORK_ERROR_NAME
    };
    for (const auto &[value, name] : names) {
        if (value == code) {
            return QString::fromLatin1(name);
        }
    }
    // A value outside the list, such as 300, comes out as "300".
    return QString::number(static_cast<int>(code));
}

// A code not listed here, a newly added one included, counts as not offline. The cancellation that
// send() throws does count as offline.
bool NetworkError::isOffline() const
{
    switch (m_code) {
    case ConnectionRefusedError:
    case RemoteHostClosedError:
    case HostNotFoundError:
    case TimeoutError:
    case OperationCanceledError:
    case SslHandshakeFailedError:
    case TemporaryNetworkFailureError:
    case NetworkSessionFailedError:
    case BackgroundRequestNotAllowedError:
    case UnknownNetworkError:
    case ProxyConnectionRefusedError:
    case ProxyConnectionClosedError:
    case ProxyNotFoundError:
    case ProxyTimeoutError:
    case UnknownProxyError:
    // An answer that breaks HTTP itself is no answer either.
    case ProtocolFailure:
    case ProtocolUnknownError:
        return true;
    default:
        return false;
    }
}

namespace {

// Requests to one origin that run at once: as many as Qt opens connections to one host over
// HTTP/1.1. The rest wait here, in order, and not in Qt's own queue: Qt 6.4 does not tell which
// of its queued requests went out when, and a time limit must count from sending, so that
// requests held back behind hung ones do not use up their time waiting.
constexpr int connectionsPerOrigin = 6;

// Shared by the Slot, the queue and a pending wake-up. At most one of the two flags gets set:
// cancel() leaves a granted ticket alone, and a cancelled one has left the queue and can't be
// granted.
struct Ticket {
    OneShotEvent ready;
    bool granted = false;
    bool cancelled = false;
};

// Requests wait only while running is at the limit, because each place given back is refilled at
// once.
struct OriginQueue {
    int running = 0;
    std::deque<std::shared_ptr<Ticket>> waiting;
};

std::map<QString, OriginQueue> &originQueues()
{
    static std::map<QString, OriginQueue> queues;
    return queues;
}

QString originKey(const QUrl &url)
{
    return url.scheme() + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':')
           + QString::number(url.port(url.scheme() == QLatin1String("https") ? 443 : 80));
}

// A place among the requests to one origin: granted at once while fewer than the limit run,
// else when one ends. Giving it back (or leaving the queue) happens when it goes out of scope.
class Slot {
    // The waiting request resumes from the event loop, not from inside the frame or the signal
    // that decided it.
    static void wake(const std::shared_ptr<Ticket> &ticket)
    {
        // The lambda holds its own reference to the ticket, so the event outlives a Slot destroyed
        // before this call is delivered.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [ticket] { ticket->ready.fire(); }, Qt::QueuedConnection);
    }

public:
    explicit Slot(QString origin) : m_origin(std::move(origin)), m_ticket(std::make_shared<Ticket>())
    {
        OriginQueue &queue = originQueues()[m_origin];
        if (queue.running < connectionsPerOrigin) {
            ++queue.running;
            m_ticket->granted = true;
            // Nobody awaits the event yet, so it can fire directly; send() sees it fired and skips
            // the wait.
            m_ticket->ready.fire();
        } else {
            queue.waiting.push_back(m_ticket);
        }
    }
    ~Slot()
    {
        OriginQueue &queue = originQueues()[m_origin];
        // Without a grant no place was counted, so running must stay as it is. After cancel() the
        // ticket is already out and the erase finds nothing.
        if (!m_ticket->granted) {
            std::erase(queue.waiting, m_ticket);
            return;
        }
        --queue.running;
        // With six running and two waiting, running drops to 5, the first in line raises it to 6
        // again, and the second keeps waiting.
        while (!queue.waiting.empty() && queue.running < connectionsPerOrigin) {
            const std::shared_ptr<Ticket> next = queue.waiting.front();
            queue.waiting.pop_front();
            ++queue.running;
            // The place belongs to the next request from here on, before its coroutine resumes. If
            // that request gives up instead, its own destructor passes the place on.
            next->granted = true;
            wake(next);
        }
    }
    Slot(const Slot &) = delete;
    Slot &operator=(const Slot &) = delete;

    const std::shared_ptr<Ticket> &ticket() const { return m_ticket; }
    // Leaves the queue (the owner went away while the request waited).
    void cancel()
    {
        // Too late to leave the queue: the place is held already. send() checks the owner again
        // after the wait, and the destructor then frees the place.
        if (m_ticket->granted) {
            return;
        }
        m_ticket->cancelled = true;
        // Taken out now and not when the coroutine resumes, so a place that frees in between goes
        // to a request that still wants it.
        std::erase(originQueues()[m_origin].waiting, m_ticket);
        wake(m_ticket);
    }

private:
    QString m_origin;
    std::shared_ptr<Ticket> m_ticket;
};

} // namespace

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request)
{
    // Noted up front because the QPointer turns null when the owner dies, which would then look
    // like a request that never had one.
    const bool hasOwner = !request.owner.isNull();
    Slot slot(originKey(request.url));
    if (!slot.ticket()->ready.isFired()) {
        // Context of the connection below: leaving this block destroys it and drops the
        // connection, so the lambda can't run later with a dangling slot reference.
        QObject waiting;
        if (request.owner) {
            QObject::connect(
                request.owner.data(), &QObject::destroyed, &waiting, [&slot] { slot.cancel(); }, Qt::QueuedConnection);
        }
        const std::shared_ptr<Ticket> ticket = slot.ticket();
        co_await ticket->ready;
        // The second test covers an owner that died after the place was granted, when cancel() no
        // longer does anything.
        if (ticket->cancelled || (hasOwner && request.owner.isNull())) {
            throw NetworkError(NetworkError::OperationCanceledError, request.method, request.url);
        }
    }

    NetworkBackend *network = co_await NetworkModule::load();
    // The first request of the run waits for the network module to load; its owner may have gone
    // meanwhile.
    if (hasOwner && request.owner.isNull()) {
        throw NetworkError(NetworkError::OperationCanceledError, request.method, request.url);
    }
    // Awaited here and not just passed on, so that the Slot in this frame keeps its place until
    // the backend has finished.
    co_return co_await network->send(std::move(request));
}

QByteArray HttpClient::encodeQueryComponent(const QString &value)
{
    // Unreserved characters stay; everything else, "+" and blanks included, is percent-encoded.
    return QUrl::toPercentEncoding(value);
}

QString HttpClient::encodePathSegment(const QString &segment)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(segment));
}

// Only the query is encoded here; base and path must arrive percent-encoded, since strict parsing
// gives an invalid URL for malformed text. The pair ("q", "a b+c") becomes "?q=a%20b%2Bc".
QUrl HttpClient::buildUrl(const QString &base, const QString &path, const QList<QPair<QString, QString>> &query)
{
    QByteArray text = base.toUtf8() + path.toUtf8();
    if (!query.isEmpty()) {
        QByteArray q;
        for (const auto &[k, v] : query) {
            // After the first pair q holds at least "=", so the separator is right even for an
            // empty key and value.
            if (!q.isEmpty()) {
                q += '&';
            }
            q += encodeQueryComponent(k) + '=' + encodeQueryComponent(v);
        }
        text += '?' + q;
    }
    return QUrl::fromEncoded(text, QUrl::StrictMode);
}

QString HttpClient::originLabel(const QUrl &url)
{
    // port() is -1 when the URL names none, so a default port is not added to the label.
    if (url.port() > 0) {
        return url.host() + QLatin1Char(':') + QString::number(url.port());
    }
    return url.host();
}

MultipartBody::MultipartBody() : m_boundary("----fernio" + QUuid::createUuid().toString(QUuid::Id128).toLatin1()) {}

// "C:\dir\a.png" gives "a.png"; "dir/" leaves nothing and gives "file". Line breaks go before the
// emptiness test, so a name made only of them also becomes "file". Quotes stay for
// escapedHeaderValue() to handle.
QString MultipartBody::sanitizedFileName(const QString &fileName)
{
    QString name = fileName;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    name = name.section(QLatin1Char('/'), -1);
    name.remove(QLatin1Char('\r'));
    name.remove(QLatin1Char('\n'));
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
        name = QStringLiteral("file");
    }
    return name;
}

QByteArray MultipartBody::escapedHeaderValue(const QString &value)
{
    QByteArray out;
    // Going byte by byte is fine for UTF-8: the bytes of a multi-byte character are all 0x80 or
    // above and never match these three.
    for (const char c : value.toUtf8()) {
        if (c == '"') {
            out += "%22";
        } else if (c == '\r') {
            out += "%0D";
        } else if (c == '\n') {
            out += "%0A";
        } else {
            out += c;
        }
    }
    return out;
}

void MultipartBody::addField(const QString &name, const QString &value)
{
    m_body += "--" + m_boundary + "\r\n";
    m_body += "Content-Disposition: form-data; name=\"" + escapedHeaderValue(name) + "\"\r\n\r\n";
    m_body += value.toUtf8() + "\r\n";
}

void MultipartBody::addFile(const QString &name, const QString &fileName, const QByteArray &contentType,
                            const QByteArray &data)
{
    m_body += "--" + m_boundary + "\r\n";
    m_body += "Content-Disposition: form-data; name=\"" + escapedHeaderValue(name) + "\"; filename=\""
              + escapedHeaderValue(sanitizedFileName(fileName)) + "\"\r\n";
    m_body +=
        "Content-Type: " + (contentType.isEmpty() ? QByteArray("application/octet-stream") : contentType) + "\r\n\r\n";
    m_body += data + "\r\n";
}

QByteArray MultipartBody::contentType() const { return "multipart/form-data; boundary=" + m_boundary; }

// The closing delimiter goes on a copy, so more parts can be added after a call.
QByteArray MultipartBody::body() const { return m_body + "--" + m_boundary + "--\r\n"; }

StreamedMultipartBody::StreamedMultipartBody() = default;

void StreamedMultipartBody::addField(const QString &name, const QString &value)
{
    StreamedMultipartPart part;
    part.disposition = "form-data; name=\"" + MultipartBody::escapedHeaderValue(name) + "\"";
    part.body = value.toUtf8();
    m_parts->push_back(std::move(part));
}

namespace {
StreamedMultipartPart filePart(const QString &name, const QString &fileName, const QByteArray &contentType)
{
    StreamedMultipartPart part;
    part.disposition = "form-data; name=\"" + MultipartBody::escapedHeaderValue(name) + "\"; filename=\""
                       + MultipartBody::escapedHeaderValue(MultipartBody::sanitizedFileName(fileName)) + "\"";
    part.contentType = contentType.isEmpty() ? QByteArray("application/octet-stream") : contentType;
    return part;
}
} // namespace

bool StreamedMultipartBody::addFile(const QString &name, const QString &fileName, const QByteArray &contentType,
                                    const QString &path)
{
    auto file = std::make_shared<QFile>(path);
    // Sequential devices such as pipes are refused as well: they have no size known in advance and
    // can't be rewound.
    if (!file->open(QIODevice::ReadOnly) || file->isSequential()) {
        return false;
    }
    StreamedMultipartPart part = filePart(name, fileName, contentType);
    // The open file belongs to the part and closes when its last holder lets go.
    part.device = std::move(file);
    m_parts->push_back(std::move(part));
    return true;
}

void StreamedMultipartBody::addFileData(const QString &name, const QString &fileName, const QByteArray &contentType,
                                        const QByteArray &data)
{
    StreamedMultipartPart part = filePart(name, fileName, contentType);
    part.body = data;
    m_parts->push_back(std::move(part));
}

void StreamedMultipartBody::attachTo(HttpRequest &request) const
{
    request.body.clear();
    // The list is shared, not copied, so a part added later also shows up in a request attached
    // earlier.
    request.streamedBody = m_parts;
}
