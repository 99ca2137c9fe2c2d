/*
 * Answers questions about a received request from its raw bytes. Headers, query items, JSON and
 * multipart parts are worked out anew on each call and nothing is cached, so the results follow
 * the public fields as they stand. The path and query fields are the exception:
 * splitRequestTarget() stores them, and must run again if the target changes. Multipart reading
 * takes the boundary from the Content-Type header, cuts the body at the delimiters and reads each
 * part's name and file name from its Content-Disposition.
 */
#include "fake_hub/recorded_request.h"

#include <QJsonParseError>

namespace {
QByteArray firstHeader(const HttpHeaders &headers, const QByteArray &name)
{
    for (const auto &[k, v] : headers) {
        if (k.compare(name, Qt::CaseInsensitive) == 0) {
            return v;
        }
    }
    return {};
}

// More lenient than the parser for request heads: a line with no colon or an empty name is skipped
// and the rest still count.
HttpHeaders parseHeaderBlock(const QByteArray &block)
{
    HttpHeaders headers;
    for (const QByteArray &line : block.split('\n')) {
        QByteArray l = line;
        if (l.endsWith('\r')) {
            l.chop(1);
        }
        const int colon = l.indexOf(':');
        if (colon <= 0) {
            continue;
        }
        headers.append({l.left(colon), l.mid(colon + 1).trimmed()});
    }
    return headers;
}
} // namespace

QByteArray MultipartPart::header(const QByteArray &name) const { return firstHeader(headers, name); }

namespace FakeMultipart {
// Walks the parameters after the first ';' and returns the first whose name matches without case.
// In form-data; name="a;b"; filename=x, the quotes keep the inner ';' from ending the value, so
// filename gives x. A parameter without '=' gives an empty value, while an absent one gives none.
std::optional<QByteArray> headerParameter(const QByteArray &headerValue, const QByteArray &parameter)
{
    const QByteArray &s = headerValue;
    qsizetype i = s.indexOf(';');
    if (i < 0) {
        return std::nullopt;
    }
    ++i;
    while (i < s.size()) {
        // The scan of the previous parameter stops on its ';', which is stepped over here together
        // with any doubled ones.
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == ';')) {
            ++i;
        }
        const qsizetype keyStart = i;
        while (i < s.size() && s[i] != '=' && s[i] != ';') {
            ++i;
        }
        const QByteArray key = s.mid(keyStart, i - keyStart).trimmed();
        QByteArray value;
        if (i < s.size() && s[i] == '=') {
            ++i;
            while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) {
                ++i;
            }
            if (i < s.size() && s[i] == '"') {
                ++i;
                while (i < s.size() && s[i] != '"') {
                    // The character after a backslash is taken literally, so an escaped quote does
                    // not end the value.
                    if (s[i] == '\\' && i + 1 < s.size()) {
                        ++i;
                    }
                    value += s[i];
                    ++i;
                }
                // If the quote never closes, this leaves the index one past the size; the bounds
                // tests that follow still hold.
                ++i; // the closing quote
                while (i < s.size() && s[i] != ';') {
                    ++i;
                }
            } else {
                const qsizetype valueStart = i;
                while (i < s.size() && s[i] != ';') {
                    ++i;
                }
                value = s.mid(valueStart, i - valueStart).trimmed();
            }
        }
        if (key.compare(parameter, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

// Only the copy used for the type check is lowered. The boundary keeps its case, because the
// delimiters in the body are matched byte for byte.
QByteArray boundary(const QByteArray &contentType)
{
    if (!contentType.trimmed().toLower().startsWith("multipart/")) {
        return {};
    }
    return headerParameter(contentType, "boundary").value_or(QByteArray());
}

// With boundary b, the body "--b\r\n\r\nhi\r\n--b--" has its part start at 5 and the next
// delimiter's CRLF at 9. The raw part is "\r\nhi", which gives no headers and the data "hi".
QList<MultipartPart> parse(const QByteArray &contentType, const QByteArray &body)
{
    QList<MultipartPart> parts;
    const QByteArray b = boundary(contentType);
    if (b.isEmpty()) {
        return parts;
    }
    const QByteArray delimiter = "--" + b;
    qsizetype pos = body.startsWith(delimiter) ? 0 : body.indexOf("\r\n" + delimiter);
    if (pos < 0) {
        return parts;
    }
    if (pos > 0) {
        pos += 2; // the CRLF that ends the preamble
    }
    for (;;) {
        qsizetype after = pos + delimiter.size();
        // Whatever follows the closing delimiter is ignored.
        if (body.mid(after, 2) == "--") {
            break; // the closing delimiter
        }
        // Padding with spaces or tabs is accepted between a delimiter and its line end.
        while (after < body.size() && (body[after] == ' ' || body[after] == '\t')) {
            ++after;
        }
        if (body.mid(after, 2) != "\r\n") {
            break;
        }
        const qsizetype partStart = after + 2;
        const qsizetype next = body.indexOf("\r\n" + delimiter, partStart);
        // A part with no delimiter after it is incomplete and is dropped; the parts before it are
        // kept.
        if (next < 0) {
            break;
        }
        const QByteArray raw = body.mid(partStart, next - partStart);
        MultipartPart part;
        qsizetype headEnd = -1;
        // A part that opens with the blank line has no headers. It is tested first, since a
        // "\r\n\r\n" further on would then belong to the data.
        if (raw.startsWith("\r\n")) {
            part.data = raw.mid(2);
        } else if ((headEnd = raw.indexOf("\r\n\r\n")) >= 0) {
            part.headers = parseHeaderBlock(raw.left(headEnd));
            part.data = raw.mid(headEnd + 4);
        } else {
            part.headers = parseHeaderBlock(raw);
        }
        const QByteArray disposition = part.header("Content-Disposition");
        part.name = QString::fromUtf8(headerParameter(disposition, "name").value_or(QByteArray()));
        // An empty filename="" still sets fileName, which tells a file field from a plain one. A
        // missing name, by contrast, just becomes empty.
        if (const auto fileName = headerParameter(disposition, "filename")) {
            part.fileName = QString::fromUtf8(*fileName);
        }
        part.contentType = part.header("Content-Type");
        parts.append(part);
        // Moves past the CRLF to the delimiter that ended this part, since the same delimiter
        // opens the next one.
        pos = next + 2;
    }
    return parts;
}
} // namespace FakeMultipart

QByteArray RecordedRequest::header(const QByteArray &name) const { return firstHeader(headers, name); }

// Keeps repeated headers apart, in arrival order, where header() shows just the first.
QList<QByteArray> RecordedRequest::headerValues(const QByteArray &name) const
{
    QList<QByteArray> values;
    for (const auto &[k, v] : headers) {
        if (k.compare(name, Qt::CaseInsensitive) == 0) {
            values.append(v);
        }
    }
    return values;
}

// Also true for a header sent with an empty value, which header() cannot tell from an absent one.
bool RecordedRequest::hasHeader(const QByteArray &name) const
{
    for (const auto &[k, v] : headers) {
        if (k.compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// Splits before decoding, so an encoded %26 or %3D stays inside its key or value. "a=1&&b&c=x=y"
// gives a with "1", b with an empty value and c with "x=y", as only the first '=' separates.
QList<QPair<QString, QString>> RecordedRequest::queryItems() const
{
    QList<QPair<QString, QString>> items;
    if (rawQuery.isEmpty()) {
        return items;
    }
    for (const QByteArray &pair : rawQuery.split('&')) {
        if (pair.isEmpty()) {
            continue;
        }
        const int eq = pair.indexOf('=');
        const QByteArray key = eq < 0 ? pair : pair.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        items.append({QString::fromUtf8(QByteArray::fromPercentEncoding(key)),
                      QString::fromUtf8(QByteArray::fromPercentEncoding(value))});
    }
    return items;
}

// The key is compared in decoded form and with case. An empty result can also mean "key=", which
// hasQueryItem() tells apart.
QString RecordedRequest::queryValue(const QString &key) const
{
    for (const auto &[k, v] : queryItems()) {
        if (k == key) {
            return v;
        }
    }
    return {};
}

bool RecordedRequest::hasQueryItem(const QString &key) const
{
    for (const auto &[k, v] : queryItems()) {
        if (k == key) {
            return true;
        }
    }
    return false;
}

QJsonDocument RecordedRequest::json() const
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    return error.error == QJsonParseError::NoError ? doc : QJsonDocument();
}

// A body holding a JSON array is valid for json() but gives an empty object here.
QJsonObject RecordedRequest::jsonObject() const { return json().object(); }

bool RecordedRequest::isMultipart() const
{
    return header("Content-Type").trimmed().toLower().startsWith("multipart/");
}

QList<MultipartPart> RecordedRequest::multipartParts() const
{
    return FakeMultipart::parse(header("Content-Type"), body);
}

// Parses the body again on each call and returns a copy, because the list of parts lives only as
// long as the loop. The name is matched with case.
std::optional<MultipartPart> RecordedRequest::multipartPart(const QString &name) const
{
    for (const auto &part : multipartParts()) {
        if (part.name == name) {
            return part;
        }
    }
    return std::nullopt;
}

// Shows the target still percent-encoded, as the client sent it.
QString RecordedRequest::summary() const
{
    if (!isValid()) {
        return QStringLiteral("(no request)");
    }
    return QString::fromLatin1(method) + QLatin1Char(' ') + QString::fromUtf8(target);
}

// Splits at the first '?' before any decoding, so an encoded %3F stays part of the path. "/x?" has
// a query that is empty, and "/x" has none.
void splitRequestTarget(RecordedRequest &request)
{
    const qsizetype q = request.target.indexOf('?');
    request.hasQuery = q >= 0;
    request.rawPath = q >= 0 ? request.target.left(q) : request.target;
    request.rawQuery = q >= 0 ? request.target.mid(q + 1) : QByteArray();
    // An absolute-form target ("http://host/path") is reduced to its path for matching.
    QByteArray p = request.rawPath;
    if (p.startsWith("http://") || p.startsWith("https://")) {
        const qsizetype slash = p.indexOf('/', p.indexOf("//") + 2);
        p = slash >= 0 ? p.mid(slash) : QByteArray("/");
    }
    request.path = QString::fromUtf8(QByteArray::fromPercentEncoding(p));
}
