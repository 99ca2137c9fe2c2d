#pragma once

#include "base/app_exception.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <vector>

class QIODevice;

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// How far a request has come: bytes of the body sent and of the answer received, with their
// totals (-1 while unknown).
struct HttpProgress {
    qint64 sent = 0;
    qint64 sendTotal = -1;
    qint64 received = 0;
    qint64 receiveTotal = -1;
};

// One part of a multipart/form-data body sent while it is read (StreamedMultipartBody): its
// headers, and its content from memory or from a device opened for reading.
struct StreamedMultipartPart {
    QByteArray disposition; // the Content-Disposition header
    QByteArray contentType; // empty: no Content-Type header
    QByteArray body;
    // When set, the content is read from here while the body is sent, in place of body.
    std::shared_ptr<QIODevice> device;
};
using StreamedMultipartParts = std::vector<StreamedMultipartPart>;

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers;
    QByteArray body;
    // A multipart body read from its files while it is sent, in place of body (see
    // StreamedMultipartBody); it sets its own "Content-Type".
    std::shared_ptr<const StreamedMultipartParts> streamedBody;
    // The time limit from sending to the last byte of the answer (0: none); a request over it
    // fails with a time-out NetworkError. Time spent waiting for a free connection does not
    // count: the limit starts when the request goes out.
    int timeoutMs = 30000;
    // When above 0: the request also fails with a time-out when no byte moved either way for
    // that long (from the moment it went out). Transfers use this instead of timeoutMs, so that
    // a long transfer that keeps moving is never cut off.
    int stallTimeoutMs = 0;
    // The most bytes of answer body taken (0: no limit); a longer answer is given up as soon as
    // its Content-Length or the bytes received pass it, and fails with ResponseTooLarge.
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

// The failure kinds of a request without an answer, by the names and values of Qt's network
// reply errors (the module that holds the network stack passes them on as they are): one list for
// the enum, its names and the module's check that the values agree.
#define APP_NETWORK_ERROR_CODES(X)                                                                                     \
    X(NoError, 0)                                                                                                      \
    X(ConnectionRefusedError, 1)                                                                                       \
    X(RemoteHostClosedError, 2)                                                                                        \
    X(HostNotFoundError, 3)                                                                                            \
    X(TimeoutError, 4)                                                                                                 \
    X(OperationCanceledError, 5)                                                                                       \
    X(SslHandshakeFailedError, 6)                                                                                      \
    X(TemporaryNetworkFailureError, 7)                                                                                 \
    X(NetworkSessionFailedError, 8)                                                                                    \
    X(BackgroundRequestNotAllowedError, 9)                                                                             \
    X(TooManyRedirectsError, 10)                                                                                       \
    X(InsecureRedirectError, 11)                                                                                       \
    X(UnknownNetworkError, 99)                                                                                         \
    X(ProxyConnectionRefusedError, 101)                                                                                \
    X(ProxyConnectionClosedError, 102)                                                                                 \
    X(ProxyNotFoundError, 103)                                                                                         \
    X(ProxyTimeoutError, 104)                                                                                          \
    X(ProxyAuthenticationRequiredError, 105)                                                                           \
    X(UnknownProxyError, 199)                                                                                          \
    X(ContentAccessDenied, 201)                                                                                        \
    X(ContentOperationNotPermittedError, 202)                                                                          \
    X(ContentNotFoundError, 203)                                                                                       \
    X(AuthenticationRequiredError, 204)                                                                                \
    X(ContentReSendError, 205)                                                                                         \
    X(ContentConflictError, 206)                                                                                       \
    X(ContentGoneError, 207)                                                                                           \
    X(UnknownContentError, 299)                                                                                        \
    X(ProtocolUnknownError, 301)                                                                                       \
    X(ProtocolInvalidOperationError, 302)                                                                              \
    X(ProtocolFailure, 399)                                                                                            \
    X(InternalServerError, 401)                                                                                        \
    X(OperationNotImplementedError, 402)                                                                               \
    X(ServiceUnavailableError, 403)                                                                                    \
    X(UnknownServerError, 499)

// A request that got no HTTP answer: no connection, name resolution, TLS, time-out, a broken
// connection. Its text names the method, the host and port and the failure kind, never the
// path, the query or a header (Qt's own error strings carry the whole URL).
class NetworkError : public AppException {
public:
    enum Code {
#define APP_NETWORK_ERROR_CODE(name, value) name = value,
        APP_NETWORK_ERROR_CODES(APP_NETWORK_ERROR_CODE)
#undef APP_NETWORK_ERROR_CODE
    };

    NetworkError(Code code, const QByteArray &method, const QUrl &url);

    Code code() const { return m_code; }
    // The network could not be reached or the answer never came (the offline sentence applies).
    bool isOffline() const;
    bool isTimeout() const { return m_code == TimeoutError; }
    QString textForm() const override;

    // The code's name ("HostNotFoundError"), or its number when it has none.
    static QString codeName(Code code);

private:
    Code m_code;
};

// An answer whose body was longer than the request's maxResponseBytes. It was not read to its
// end; status is the answer's HTTP status.
class ResponseTooLarge : public AppException {
public:
    ResponseTooLarge(const QByteArray &method, const QUrl &url, qint64 limit, int status);
    int status() const { return m_status; }

private:
    int m_status;
};

// The one HTTP client of the process, on the UI thread. Redirects are followed only within the
// same origin, so a header never travels to another host.
class HttpClient {
public:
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
    std::shared_ptr<StreamedMultipartParts> m_parts = std::make_shared<StreamedMultipartParts>();
};
