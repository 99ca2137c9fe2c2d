#pragma once

#include "base/app_exception.h"

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QHttpMultiPart;
class QNetworkAccessManager;

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// How far a request has come: bytes of the body sent and of the answer received, with their
// totals (-1 while unknown).
struct HttpProgress {
    qint64 sent = 0;
    qint64 sendTotal = -1;
    qint64 received = 0;
    qint64 receiveTotal = -1;
};

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers;
    QByteArray body;
    // A multipart body read from its files while it is sent, in place of body (see
    // StreamedMultipartBody); it sets its own "Content-Type".
    std::shared_ptr<QHttpMultiPart> streamedBody;
    // The time limit from sending to the last byte of the answer (0: none); a request over it
    // fails with a time-out NetworkError. Time spent waiting for a free connection does not
    // count: the limit starts when the request goes out.
    int timeoutMs = 30000;
    // When above 0: the request also fails with a time-out when no byte moved either way for
    // that long (from the moment it went out). Transfers use this instead of timeoutMs, so that
    // a long transfer that keeps moving is never cut off.
    int stallTimeoutMs = 0;
    // The most bytes of answer body taken (0: no limit); a longer answer is cut off and fails
    // with ResponseTooLarge.
    qint64 maxResponseBytes = 0;
    // Told of every step forward of the transfer: the answer's head, and each time more bytes
    // were sent or received (may be empty).
    std::function<void(const HttpProgress &)> onProgress;
    // A GET whose caller takes the answer of an identical GET already on its way (see
    // HubRequest::send): loads that any fresh answer serves. A refresh asked for after a change
    // needs an answer of its own and leaves it unset.
    bool shareable = false;
    // When set: destroying this object (the screen that waits for the answer has closed) aborts
    // the request; it then fails with an OperationCanceledError NetworkError.
    QPointer<QObject> owner;
};

struct HttpResponse {
    int status = 0;
    QByteArray body;
    HttpHeaders headers;

    // The first header of that name, compared without case; empty when absent.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
};

// A request that got no HTTP answer: no connection, name resolution, TLS, time-out, a broken
// connection. Its text names the method, the host and port and the failure kind, never the
// path, the query or a header (Qt's own error strings carry the whole URL).
class NetworkError : public AppException {
public:
    NetworkError(QNetworkReply::NetworkError code, const QByteArray &method, const QUrl &url);

    QNetworkReply::NetworkError code() const { return m_code; }
    // The network could not be reached or the answer never came (the offline sentence applies).
    bool isOffline() const;
    bool isTimeout() const { return m_code == QNetworkReply::TimeoutError; }
    QString textForm() const override;

    static QString codeName(QNetworkReply::NetworkError code);

private:
    QNetworkReply::NetworkError m_code;
};

// An answer whose body was longer than the request's maxResponseBytes.
class ResponseTooLarge : public AppException {
public:
    ResponseTooLarge(const QByteArray &method, const QUrl &url, qint64 limit);
};

// The one HTTP client of the process, on the UI thread. Redirects are followed only within the
// same origin, so a header never travels to another host.
class HttpClient {
public:
    static QNetworkAccessManager &manager();

    // Sends the request. Any HTTP answer, 4xx and 5xx included, is returned; a request without a
    // whole answer throws NetworkError: no connection, a time-out, an abort, or a connection that
    // broke before the last byte of the body (fewer bytes than its Content-Length, a chunked
    // body without its end).
    static QCoro::Task<HttpResponse> send(HttpRequest request);

    // base + path + "?" + query, every query key and value percent-encoded by us ("+" as "%2B",
    // blank as "%20"), in the given order.
    static QUrl buildUrl(const QString &base, const QString &path, const QList<QPair<QString, QString>> &query = {});
    static QByteArray encodeQueryComponent(const QString &value);
    // One path segment, percent-encoded ("/" included), for ids placed in paths.
    static QString encodePathSegment(const QString &segment);
    // "host" or "host:port" of a URL, for error and log texts.
    static QString originLabel(const QUrl &url);
};

// A multipart/form-data body built in memory. File names are reduced to their base name and
// escaped (quotes, CR and LF) so they cannot break out of the part header.
class MultipartBody {
public:
    MultipartBody();

    void addField(const QString &name, const QString &value);
    void addFile(const QString &name, const QString &fileName, const QByteArray &contentType, const QByteArray &data);

    QByteArray contentType() const; // "multipart/form-data; boundary=..."
    QByteArray body() const;

    static QString sanitizedFileName(const QString &fileName);
    static QByteArray escapedHeaderValue(const QString &value);

private:
    QByteArray m_boundary;
    QByteArray m_body;
};

// A multipart/form-data body whose file parts are read from disk while it is sent, so a large
// file never sits in memory. File names get the same treatment as in MultipartBody.
class StreamedMultipartBody {
public:
    StreamedMultipartBody();

    void addField(const QString &name, const QString &value);
    // False when the file cannot be opened for reading (nothing is added then).
    bool addFile(const QString &name, const QString &fileName, const QByteArray &contentType, const QString &path);
    void addFileData(const QString &name, const QString &fileName, const QByteArray &contentType,
                     const QByteArray &data);

    // Puts the body on the request.
    void attachTo(HttpRequest &request) const;

private:
    std::shared_ptr<QHttpMultiPart> m_multipart;
};
