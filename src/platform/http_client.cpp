#include "platform/http_client.h"

#include "base/clock.h"

#include "base/one_shot.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QUuid>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <vector>

QByteArray HttpResponse::header(const QByteArray &name) const
{
    for (const auto &[k, v] : headers) {
        if (k.compare(name, Qt::CaseInsensitive) == 0) {
            return v;
        }
    }
    return {};
}

bool HttpResponse::hasHeader(const QByteArray &name) const
{
    for (const auto &[k, v] : headers) {
        if (k.compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

NetworkError::NetworkError(QNetworkReply::NetworkError code, const QByteArray &method, const QUrl &url)
    : AppException(QStringLiteral("%1 %2 failed (%3)")
                       .arg(QString::fromLatin1(method), HttpClient::originLabel(url), codeName(code))),
      m_code(code)
{}

ResponseTooLarge::ResponseTooLarge(const QByteArray &method, const QUrl &url, qint64 limit)
    : AppException(QStringLiteral("%1 %2: answer longer than %3 bytes")
                       .arg(QString::fromLatin1(method), HttpClient::originLabel(url))
                       .arg(limit))
{}

QString NetworkError::textForm() const { return QStringLiteral("HttpException: ") + message(); }

QString NetworkError::codeName(QNetworkReply::NetworkError code)
{
    const auto meta = QMetaEnum::fromType<QNetworkReply::NetworkError>();
    const char *key = meta.valueToKey(code);
    return key ? QString::fromLatin1(key) : QString::number(static_cast<int>(code));
}

bool NetworkError::isOffline() const
{
    switch (m_code) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownProxyError:
    // An answer that breaks HTTP itself is no answer either.
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::ProtocolUnknownError:
        return true;
    default:
        return false;
    }
}

QNetworkAccessManager &HttpClient::manager()
{
    static auto *m = [] {
        auto *nam = new QNetworkAccessManager();
        nam->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
        return nam;
    }();
    return *m;
}

namespace {

// The errors Qt reports for a transfer that broke off (no connection, a closed or reset
// connection, a proxy failure, an HTTP stream Qt could not follow), as against the errors it
// derives from an answer's status.
bool isTransferFailure(QNetworkReply::NetworkError code)
{
    // A redirect Qt would not follow is a whole answer (its status and body), not a break.
    if (code == QNetworkReply::InsecureRedirectError || code == QNetworkReply::TooManyRedirectsError) {
        return false;
    }
    const int value = static_cast<int>(code);
    return (value > 0 && value < 200) || code == QNetworkReply::ProtocolUnknownError
           || code == QNetworkReply::ProtocolFailure;
}

// Fewer body bytes than the answer's Content-Length announced. A compressed answer is left
// alone: Qt hands over the decompressed body, whose size says nothing about the length sent.
bool bodyIsShort(const QByteArray &method, int status, QNetworkReply *reply, qsizetype received)
{
    if (method == "HEAD" || status == 204 || status == 304 || (status >= 100 && status < 200)) {
        return false;
    }
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity") {
        return false;
    }
    if (!reply->hasRawHeader("Content-Length")) {
        return false;
    }
    bool ok = false;
    const qint64 announced = reply->rawHeader("Content-Length").trimmed().toLongLong(&ok);
    return ok && announced > received;
}

// Requests to one origin that run at once: as many as Qt opens connections to one host over
// HTTP/1.1. The rest wait here, in order, and not in Qt's own queue: Qt 6.4 does not tell which
// of its queued requests went out when, and a time limit must count from sending, so that
// requests held back behind hung ones do not use up their time waiting.
constexpr int connectionsPerOrigin = 6;

struct Ticket {
    OneShotEvent ready;
    bool granted = false;
    bool cancelled = false;
};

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
            m_ticket->ready.fire();
        } else {
            queue.waiting.push_back(m_ticket);
        }
    }
    ~Slot()
    {
        OriginQueue &queue = originQueues()[m_origin];
        if (!m_ticket->granted) {
            std::erase(queue.waiting, m_ticket);
            return;
        }
        --queue.running;
        while (!queue.waiting.empty() && queue.running < connectionsPerOrigin) {
            const std::shared_ptr<Ticket> next = queue.waiting.front();
            queue.waiting.pop_front();
            ++queue.running;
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
        if (m_ticket->granted) {
            return;
        }
        m_ticket->cancelled = true;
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
    const bool hasOwner = !request.owner.isNull();
    Slot slot(originKey(request.url));
    if (!slot.ticket()->ready.isFired()) {
        QObject waiting;
        if (request.owner) {
            QObject::connect(
                request.owner.data(), &QObject::destroyed, &waiting, [&slot] { slot.cancel(); }, Qt::QueuedConnection);
        }
        const std::shared_ptr<Ticket> ticket = slot.ticket();
        co_await ticket->ready;
        if (ticket->cancelled || (hasOwner && request.owner.isNull())) {
            throw NetworkError(QNetworkReply::OperationCanceledError, request.method, request.url);
        }
    }

    QNetworkRequest req(request.url);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    for (const auto &[name, value] : request.headers) {
        req.setRawHeader(name, value);
    }

    QPointer<QNetworkReply> reply = request.streamedBody
                                        ? manager().sendCustomRequest(req, request.method, request.streamedBody.get())
                                        : manager().sendCustomRequest(req, request.method, request.body);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(reply.data(), [](QNetworkReply *r) {
        if (r) {
            r->deleteLater();
        }
    });

    // Both limits run from now: the request has a connection of its own.
    bool timedOut = false;
    bool cancelled = false;
    AppTimer limit;
    limit.setSingleShot(true);
    AppTimer stall;
    stall.setSingleShot(true);
    const auto expire = [&timedOut, reply] {
        timedOut = true;
        if (reply) {
            reply->abort();
        }
    };
    QObject::connect(&limit, &AppTimer::timeout, reply.data(), expire);
    QObject::connect(&stall, &AppTimer::timeout, reply.data(), expire);
    if (request.timeoutMs > 0) {
        limit.start(request.timeoutMs);
    }
    const auto moved = [&stall, &request] {
        if (request.stallTimeoutMs > 0) {
            stall.start(request.stallTimeoutMs);
        }
    };
    moved();
    HttpProgress progress;
    // The connections below call into this frame; they end with it, whichever way it ends.
    struct Links {
        std::vector<QMetaObject::Connection> all;
        ~Links()
        {
            for (const auto &c : all) {
                QObject::disconnect(c);
            }
        }
    } links;
    // Only a step forward counts: the same counts told again (Qt repeats them, and its held-back
    // downloadProgress can come after readyRead told of the same bytes) are no movement and must
    // not restart the stall limit.
    const auto told = [&] {
        moved();
        if (request.onProgress) {
            request.onProgress(progress);
        }
    };
    links.all.push_back(
        QObject::connect(reply.data(), &QNetworkReply::uploadProgress, reply.data(), [&](qint64 done, qint64 total) {
            if (done > progress.sent || (total != progress.sendTotal && total > 0)) {
                progress.sent = std::max(progress.sent, done);
                progress.sendTotal = total;
                told();
            }
        }));
    const auto received = [&](qint64 done, qint64 total, bool head) {
        const bool newTotal = total >= 0 && total != progress.receiveTotal;
        if (head || done > progress.received || newTotal) {
            progress.received = std::max(progress.received, done);
            if (total >= 0) {
                progress.receiveTotal = total;
            }
            told();
        }
    };
    links.all.push_back(QObject::connect(reply.data(), &QNetworkReply::downloadProgress, reply.data(),
                                         [&received](qint64 done, qint64 total) { received(done, total, false); }));
    // Qt holds back downloadProgress to one signal per 100 ms; the head and every piece of the
    // body also arrive as these two, one for each arrival. The body is read only at the end, so
    // what waits in the reply is what has arrived.
    const auto arrived = [&received, reply](bool head) {
        if (reply) {
            bool known = false;
            const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
            received(reply->bytesAvailable(), known ? length : -1, head);
        }
    };
    links.all.push_back(
        QObject::connect(reply.data(), &QNetworkReply::metaDataChanged, reply.data(), [&arrived] { arrived(true); }));
    links.all.push_back(
        QObject::connect(reply.data(), &QNetworkReply::readyRead, reply.data(), [&arrived] { arrived(false); }));
    if (request.owner) {
        // Queued: the owner is in the middle of its destruction when it signals.
        links.all.push_back(QObject::connect(
            request.owner.data(), &QObject::destroyed, reply.data(),
            [&cancelled, reply] {
                cancelled = true;
                if (reply) {
                    reply->abort();
                }
            },
            Qt::QueuedConnection));
    }
    bool tooLarge = false;
    if (request.maxResponseBytes > 0) {
        const qint64 cap = request.maxResponseBytes;
        links.all.push_back(QObject::connect(reply.data(), &QNetworkReply::downloadProgress, reply.data(),
                                             [&tooLarge, reply, cap](qint64 received, qint64 total) {
                                                 if ((received > cap || total > cap) && reply && !tooLarge) {
                                                     tooLarge = true;
                                                     reply->abort();
                                                 }
                                             }));
    }

    if (!reply->isFinished()) {
        co_await qCoro(reply.data(), &QNetworkReply::finished);
    }
    limit.stop();
    stall.stop();

    if (timedOut) {
        throw NetworkError(QNetworkReply::TimeoutError, request.method, request.url);
    }
    if (cancelled) {
        throw NetworkError(QNetworkReply::OperationCanceledError, request.method, request.url);
    }
    if (tooLarge) {
        throw ResponseTooLarge(request.method, request.url, request.maxResponseBytes);
    }
    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttr.isValid()) {
        const auto code =
            reply->error() == QNetworkReply::NoError ? QNetworkReply::UnknownNetworkError : reply->error();
        throw NetworkError(code, request.method, request.url);
    }
    // An answer whose connection broke in the middle of the body is no answer: its first bytes
    // must not reach a parser as if they were all of it.
    if (isTransferFailure(reply->error())) {
        throw NetworkError(reply->error(), request.method, request.url);
    }
    HttpResponse response;
    response.status = statusAttr.toInt();
    response.body = reply->readAll();
    if (bodyIsShort(request.method, response.status, reply.data(), response.body.size())) {
        throw NetworkError(QNetworkReply::RemoteHostClosedError, request.method, request.url);
    }
    for (const auto &pair : reply->rawHeaderPairs()) {
        response.headers.append(pair);
    }
    co_return response;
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

QUrl HttpClient::buildUrl(const QString &base, const QString &path, const QList<QPair<QString, QString>> &query)
{
    QByteArray text = base.toUtf8() + path.toUtf8();
    if (!query.isEmpty()) {
        QByteArray q;
        for (const auto &[k, v] : query) {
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
    if (url.port() > 0) {
        return url.host() + QLatin1Char(':') + QString::number(url.port());
    }
    return url.host();
}

MultipartBody::MultipartBody() : m_boundary("----fernio" + QUuid::createUuid().toString(QUuid::Id128).toLatin1()) {}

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

QByteArray MultipartBody::body() const { return m_body + "--" + m_boundary + "--\r\n"; }

StreamedMultipartBody::StreamedMultipartBody()
    : m_multipart(new QHttpMultiPart(QHttpMultiPart::FormDataType), [](QHttpMultiPart *m) { m->deleteLater(); })
{}

void StreamedMultipartBody::addField(const QString &name, const QString &value)
{
    QHttpPart part;
    part.setRawHeader("Content-Disposition", "form-data; name=\"" + MultipartBody::escapedHeaderValue(name) + "\"");
    part.setBody(value.toUtf8());
    m_multipart->append(part);
}

namespace {
QHttpPart filePart(const QString &name, const QString &fileName, const QByteArray &contentType)
{
    QHttpPart part;
    part.setRawHeader("Content-Disposition",
                      "form-data; name=\"" + MultipartBody::escapedHeaderValue(name) + "\"; filename=\""
                          + MultipartBody::escapedHeaderValue(MultipartBody::sanitizedFileName(fileName)) + "\"");
    part.setRawHeader("Content-Type", contentType.isEmpty() ? QByteArray("application/octet-stream") : contentType);
    return part;
}
} // namespace

bool StreamedMultipartBody::addFile(const QString &name, const QString &fileName, const QByteArray &contentType,
                                    const QString &path)
{
    auto *file = new QFile(path, m_multipart.get());
    if (!file->open(QIODevice::ReadOnly) || file->isSequential()) {
        delete file;
        return false;
    }
    QHttpPart part = filePart(name, fileName, contentType);
    part.setBodyDevice(file);
    m_multipart->append(part);
    return true;
}

void StreamedMultipartBody::addFileData(const QString &name, const QString &fileName, const QByteArray &contentType,
                                        const QByteArray &data)
{
    QHttpPart part = filePart(name, fileName, contentType);
    part.setBody(data);
    m_multipart->append(part);
}

void StreamedMultipartBody::attachTo(HttpRequest &request) const
{
    request.body.clear();
    request.streamedBody = m_multipart;
}
