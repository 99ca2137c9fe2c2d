#pragma once

#include "platform/http_client.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

// One part of a multipart/form-data body.
struct MultipartPart {
    HttpHeaders headers;             // the part's own headers, in order, names as sent
    QString name;                    // name="..." of Content-Disposition, as sent
    std::optional<QString> fileName; // filename="..." as sent (no unescaping), none for a field
    QByteArray contentType;          // the part's Content-Type, empty when absent
    QByteArray data;                 // the part's bytes, without the CRLF before the next boundary

    // The first header of that name, compared without case; empty when absent.
    QByteArray header(const QByteArray &name) const;
};

namespace FakeMultipart {
// The boundary parameter of a "multipart/...; boundary=..." content type; empty when none.
QByteArray boundary(const QByteArray &contentType);
// Splits a multipart body into its parts. An unparsable body gives the parts found before the
// first problem (an empty list when the boundary is missing).
QList<MultipartPart> parse(const QByteArray &contentType, const QByteArray &body);
// Reads one parameter (name, filename, ...) of a header value such as Content-Disposition.
// Quoted values are returned without their quotes, backslash escapes undone.
std::optional<QByteArray> headerParameter(const QByteArray &headerValue, const QByteArray &parameter);
} // namespace FakeMultipart

// One request as the fake hub received it. Everything raw is exactly as it came over the wire:
// percent-encoding, header name case and header order are untouched.
struct RecordedRequest {
    int index = -1;                // arrival order in this hub, from 0 (never reused, not reset by clear)
    int connectionId = 0;          // requests on the same TCP connection share it
    QByteArray method;             // "GET", "POST", ... as sent
    QByteArray target;             // the raw request target, e.g. "/api/x?q=a%2Bb"
    QByteArray rawPath;            // target up to the first '?'
    QByteArray rawQuery;           // after the first '?', without it; empty when there is none
    bool hasQuery = false;         // the target held a '?' (even with nothing after it)
    QString path;                  // rawPath percent-decoded as UTF-8; routes match on this
    QByteArray httpVersion;        // "HTTP/1.1"
    HttpHeaders headers;           // all of them, in order, names as sent
    QByteArray body;               // the body bytes (chunked bodies de-chunked)
    bool webSocketUpgrade = false; // a WebSocket upgrade request (accepted or refused)
    bool matched = false;          // a scripted route or WebSocket endpoint took it (else the 404)
    QStringList captures;          // the capture groups of the regex route that took it

    bool isValid() const { return index >= 0; }

    // Headers, compared without case.
    QByteArray header(const QByteArray &name) const; // the first one; empty when absent
    QList<QByteArray> headerValues(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;

    // The query split at '&' and '=', each key and value percent-decoded ('+' stays '+').
    QList<QPair<QString, QString>> queryItems() const;
    QString queryValue(const QString &key) const; // the first one; empty when absent
    bool hasQueryItem(const QString &key) const;

    QJsonDocument json() const;     // the body parsed as JSON (null document when not JSON)
    QJsonObject jsonObject() const; // the body's JSON object (empty when it is none)

    bool isMultipart() const; // Content-Type multipart/...
    QList<MultipartPart> multipartParts() const;
    // The first part of that name; none when absent.
    std::optional<MultipartPart> multipartPart(const QString &name) const;

    // "GET /api/x?q=1" for messages of failed checks.
    QString summary() const;
};

// Splits a raw target into path and query and fills rawPath, rawQuery, hasQuery and path.
void splitRequestTarget(RecordedRequest &request);
