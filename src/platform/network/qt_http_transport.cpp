#include "platform/network/qt_http_transport.h"

#include "base/clock.h"

#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Our failure kinds carry the values of Qt's.
#define APP_SAME_CODE(name, value)                                                                                     \
    static_assert(NetworkError::name == value && int(QNetworkReply::name) == value, #name);
APP_NETWORK_ERROR_CODES(APP_SAME_CODE)
#undef APP_SAME_CODE

NetworkError::Code codeOf(QNetworkReply::NetworkError code) { return static_cast<NetworkError::Code>(code); }

QHttpMultiPart *buildMultipart(const StreamedMultipartParts &parts)
{
    auto *multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (const StreamedMultipartPart &p : parts) {
        QHttpPart part;
        part.setRawHeader("Content-Disposition", p.disposition);
        if (!p.contentType.isEmpty()) {
            part.setRawHeader("Content-Type", p.contentType);
        }
        if (p.device) {
            part.setBodyDevice(p.device.get());
        } else {
            part.setBody(p.body);
        }
        multipart->append(part);
    }
    return multipart;
}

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

} // namespace

QNetworkAccessManager &QtHttpTransport::manager()
{
    static auto *m = [] {
        auto *nam = new QNetworkAccessManager();
        nam->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
        return nam;
    }();
    return *m;
}

QCoro::Task<HttpResponse> QtHttpTransport::send(HttpRequest request)
{
    QNetworkAccessManager &manager = QtHttpTransport::manager();
    QNetworkRequest req(request.url);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    for (const auto &[name, value] : request.headers) {
        req.setRawHeader(name, value);
    }

    // The multipart body goes with the reply: Qt reads it until the reply has finished.
    std::unique_ptr<QHttpMultiPart, void (*)(QHttpMultiPart *)> multipart(
        request.streamedBody ? buildMultipart(*request.streamedBody) : nullptr, [](QHttpMultiPart *m) {
            if (m) {
                m->deleteLater();
            }
        });
    QPointer<QNetworkReply> reply = multipart ? manager.sendCustomRequest(req, request.method, multipart.get())
                                              : manager.sendCustomRequest(req, request.method, request.body);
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
    // An answer over the request's bound is given up as soon as that shows: by its Content-Length
    // when its head arrives, else once the bytes waiting in the reply pass the bound, so no more
    // of it than the bound is ever read.
    bool tooLarge = false;
    int tooLargeStatus = 0;
    if (request.maxResponseBytes > 0) {
        const qint64 cap = request.maxResponseBytes;
        const auto judge = [&tooLarge, &tooLargeStatus, reply, cap] {
            if (!reply || tooLarge) {
                return;
            }
            bool known = false;
            const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
            if ((known && announced > cap) || reply->bytesAvailable() > cap) {
                tooLarge = true;
                tooLargeStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                reply->abort();
            }
        };
        links.all.push_back(QObject::connect(reply.data(), &QNetworkReply::metaDataChanged, reply.data(), judge));
        links.all.push_back(QObject::connect(reply.data(), &QNetworkReply::readyRead, reply.data(), judge));
    }

    if (!reply->isFinished()) {
        co_await qCoro(reply.data(), &QNetworkReply::finished);
    }
    limit.stop();
    stall.stop();

    if (timedOut) {
        throw NetworkError(NetworkError::TimeoutError, request.method, request.url);
    }
    if (cancelled) {
        throw NetworkError(NetworkError::OperationCanceledError, request.method, request.url);
    }
    if (tooLarge) {
        throw ResponseTooLarge(request.method, request.url, request.maxResponseBytes, tooLargeStatus);
    }
    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttr.isValid()) {
        const auto code =
            reply->error() == QNetworkReply::NoError ? QNetworkReply::UnknownNetworkError : reply->error();
        throw NetworkError(codeOf(code), request.method, request.url);
    }
    // An answer whose connection broke in the middle of the body is no answer: its first bytes
    // must not reach a parser as if they were all of it.
    if (isTransferFailure(reply->error())) {
        throw NetworkError(codeOf(reply->error()), request.method, request.url);
    }
    HttpResponse response;
    response.status = statusAttr.toInt();
    response.body = reply->readAll();
    if (bodyIsShort(request.method, response.status, reply.data(), response.body.size())) {
        throw NetworkError(NetworkError::RemoteHostClosedError, request.method, request.url);
    }
    for (const auto &pair : reply->rawHeaderPairs()) {
        response.headers.append(pair);
    }
    co_return response;
}
