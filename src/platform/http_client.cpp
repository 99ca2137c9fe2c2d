#include "platform/http_client.h"

#include "base/clock.h"

#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QUuid>

#include <qcoro/qcorosignal.h>

#include <memory>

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

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request)
{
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

    bool timedOut = false;
    AppTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &AppTimer::timeout, reply.data(), [&timedOut, reply] {
        timedOut = true;
        if (reply) {
            reply->abort();
        }
    });
    if (request.timeoutMs > 0) {
        timer.start(request.timeoutMs);
    }
    bool tooLarge = false;
    if (request.maxResponseBytes > 0) {
        const qint64 limit = request.maxResponseBytes;
        QObject::connect(reply.data(), &QNetworkReply::downloadProgress, reply.data(),
                         [&tooLarge, reply, limit](qint64 received, qint64 total) {
                             if ((received > limit || total > limit) && reply && !tooLarge) {
                                 tooLarge = true;
                                 reply->abort();
                             }
                         });
    }

    if (!reply->isFinished()) {
        co_await qCoro(reply.data(), &QNetworkReply::finished);
    }
    timer.stop();

    if (timedOut) {
        throw NetworkError(QNetworkReply::TimeoutError, request.method, request.url);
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
    HttpResponse response;
    response.status = statusAttr.toInt();
    response.body = reply->readAll();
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
