/*
 * Turns raw HTTP/1.1 bytes into request heads, and scripted answers back into bytes. Input is
 * appended to one buffer, over which run() drives a state machine: a completed head is parsed and
 * queued for takeHead(), while body bytes are only counted off and dropped to find where the next
 * request starts. A malformed head, length or chunk size moves the scanner to Failed, which it
 * never leaves. serialize() writes the answer's own headers first and then adds only the defaults
 * those headers leave open. Header names are compared without case throughout.
 */
#include "fake_hub/http_wire.h"

namespace FakeHubWire {

namespace {
// Compares whole comma-separated elements, so "keep-alive, Upgrade" holds "upgrade" while
// "upgrade-x" does not. An absent header arrives here as an empty value and matches none of the
// tokens asked for.
bool hasToken(const QByteArray &value, const QByteArray &token)
{
    for (const QByteArray &part : value.split(',')) {
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// Tells a header that is present but empty from an absent one, which headerValue() cannot.
// serialize() needs that to let any header the answer names win over a default.
bool hasHeader(const HttpHeaders &headers, const QByteArray &name)
{
    for (const auto &[k, v] : headers) {
        if (k.compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}
} // namespace

// The first match wins, so a repeated header shows only its first value here.
QByteArray headerValue(const HttpHeaders &headers, const QByteArray &name)
{
    for (const auto &[k, v] : headers) {
        if (k.compare(name, Qt::CaseInsensitive) == 0) {
            return v;
        }
    }
    return {};
}

// Splits at LF and then drops a trailing CR, so lines ended by a bare LF parse too.
std::optional<RequestHead> parseHead(const QByteArray &head)
{
    QList<QByteArray> lines = head.split('\n');
    for (auto &line : lines) {
        if (line.endsWith('\r')) {
            line.chop(1);
        }
    }
    if (lines.isEmpty()) {
        return std::nullopt;
    }
    // Exactly two spaces are required: "GET /a b HTTP/1.1" splits into four pieces and is refused.
    // The version text is taken as it stands.
    const QList<QByteArray> requestLine = lines.first().split(' ');
    if (requestLine.size() != 3 || requestLine[0].isEmpty() || requestLine[1].isEmpty()) {
        return std::nullopt;
    }
    RequestHead out;
    out.method = requestLine[0];
    out.target = requestLine[1];
    out.version = requestLine[2];
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        if (line.isEmpty()) {
            continue;
        }
        // A folded line continues the value before it: "X: a" followed by "   b" gives "a b". With
        // no header before it there is nothing to extend, and the line must pass the colon check
        // below.
        if ((line.startsWith(' ') || line.startsWith('\t')) && !out.headers.isEmpty()) {
            out.headers.last().second += ' ' + line.trimmed(); // obsolete line folding
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // Zero means an empty name, and -1 means no colon; either one refuses the whole head, not
        // just the line.
        if (colon <= 0) {
            return std::nullopt;
        }
        out.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    return out;
}

// For "GET / HTTP/1.1\r\n\r\n" the match is at 14 and the result is 18, the index of the first
// byte after the head.
qsizetype headEnd(const QByteArray &data)
{
    const qsizetype i = data.indexOf("\r\n\r\n");
    return i < 0 ? -1 : i + 4;
}

// Both headers must agree. Connection is a list, so "keep-alive, Upgrade" passes.
bool isWebSocketUpgrade(const RequestHead &head)
{
    return hasToken(headerValue(head.headers, "Upgrade"), "websocket")
           && hasToken(headerValue(head.headers, "Connection"), "upgrade");
}

// The bytes may be cut anywhere, since an unfinished piece stays in the buffer for the next call.
// After a failure the start of the next request is unknown, so further input is dropped.
void RequestStreamScanner::feed(const QByteArray &bytes)
{
    if (m_state == State::Failed) {
        return;
    }
    m_buffer += bytes;
    run();
}

// Call only when hasHead() is true, because front() of an empty deque is undefined. Heads come out
// in arrival order.
RequestHead RequestStreamScanner::takeHead()
{
    RequestHead h = std::move(m_heads.front());
    m_heads.pop_front();
    return h;
}

// Inside the switch, break goes round again in the new state and return waits for more bytes. One
// feed() can therefore queue several pipelined requests.
void RequestStreamScanner::run()
{
    for (;;) {
        switch (m_state) {
        case State::Failed:
            return;
        case State::Head: {
            while (m_buffer.startsWith("\r\n")) {
                m_buffer.remove(0, 2); // empty lines before a request line are allowed
            }
            const qsizetype end = headEnd(m_buffer);
            if (end < 0) {
                return;
            }
            // The end index lies past the blank line, so the parser gets the head without it while
            // the buffer loses it too and then starts at the first body byte.
            auto head = parseHead(m_buffer.left(end - 4));
            m_buffer.remove(0, end);
            if (!head) {
                m_state = State::Failed;
                return;
            }
            const QByteArray te = headerValue(head->headers, "Transfer-Encoding");
            const QByteArray cl = headerValue(head->headers, "Content-Length");
            // Chunked framing wins over Content-Length when both are sent. With neither header the
            // request has no body and the state stays Head.
            if (hasToken(te, "chunked")) {
                m_state = State::ChunkSize;
            } else if (!cl.isEmpty()) {
                bool ok = false;
                m_remaining = cl.trimmed().toLongLong(&ok);
                if (!ok || m_remaining < 0) {
                    m_state = State::Failed;
                } else {
                    m_state = m_remaining > 0 ? State::Body : State::Head;
                }
            }
            // The head is queued even if its Content-Length has just failed the scanner, so
            // hasHead() and failed() can both be true.
            m_heads.push_back(std::move(*head));
            break;
        }
        case State::Body:
        case State::ChunkData: {
            // Takes what is there and remembers the rest: with 10 bytes remaining and 4 buffered,
            // 4 are removed, 6 remain and the scanner waits.
            const qint64 n = std::min<qint64>(m_remaining, m_buffer.size());
            m_buffer.remove(0, n);
            m_remaining -= n;
            if (m_remaining > 0) {
                return;
            }
            m_state = m_state == State::Body ? State::Head : State::ChunkSize;
            break;
        }
        case State::ChunkSize: {
            const qsizetype eol = m_buffer.indexOf("\r\n");
            if (eol < 0) {
                return;
            }
            QByteArray sizeText = m_buffer.left(eol);
            m_buffer.remove(0, eol + 2);
            // A chunk extension after ';' is cut off before the hexadecimal size is read: "1a;x=y"
            // gives 26.
            const qsizetype semi = sizeText.indexOf(';');
            if (semi >= 0) {
                sizeText.truncate(semi);
            }
            bool ok = false;
            const qint64 size = sizeText.trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0) {
                m_state = State::Failed;
                return;
            }
            if (size == 0) {
                m_state = State::Trailers;
            } else {
                // Counting the CRLF as data leaves the buffer at the next size line: a chunk of 5
                // skips 7 bytes.
                m_remaining = size + 2; // the data and its CRLF
                m_state = State::ChunkData;
            }
            break;
        }
        case State::Trailers: {
            // Without trailers the blank line follows the zero chunk directly. It must be tested
            // first, as headEnd() would search on into the next request for its "\r\n\r\n".
            if (m_buffer.startsWith("\r\n")) {
                m_buffer.remove(0, 2);
                m_state = State::Head;
                break;
            }
            const qsizetype end = headEnd(m_buffer);
            if (end < 0) {
                return;
            }
            m_buffer.remove(0, end);
            m_state = State::Head;
            break;
        }
        }
    }
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 101:
        return "Switching Protocols";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 422:
        return "Unprocessable Entity";
    case 423:
        return "Locked";
    case 426:
        return "Upgrade Required";
    case 428:
        return "Precondition Required";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    // An unlisted status still gets a phrase, so a test can script any number.
    default:
        return "Status";
    }
}

bool answerCloses(const FakeAnswer &answer) { return hasToken(headerValue(answer.headers, "Connection"), "close"); }

QByteArray serialize(const FakeAnswer &answer, bool headRequest, bool close)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonPhrase(answer.status) + "\r\n";
    for (const auto &[name, value] : answer.headers) {
        out += name + ": " + value + "\r\n";
    }
    // These statuses never carry a body in HTTP, so they get neither a default length nor chunked
    // framing, and a scripted body is left out.
    const bool noBody = (answer.status >= 100 && answer.status < 200) || answer.status == 204 || answer.status == 304;
    if (!answer.body.isEmpty() && !hasHeader(answer.headers, "Content-Type")) {
        out += "Content-Type: application/json\r\n";
    }
    // A HEAD answer passes through here as well, so it announces the length or encoding of the
    // body it omits.
    if (!noBody && answer.chunkedBody && !hasHeader(answer.headers, "Transfer-Encoding")) {
        out += "Transfer-Encoding: chunked\r\n";
    } else if (!noBody && !hasHeader(answer.headers, "Content-Length")
               && !hasHeader(answer.headers, "Transfer-Encoding")) {
        out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    }
    if (close && !hasHeader(answer.headers, "Connection")) {
        out += "Connection: close\r\n";
    }
    out += "\r\n";
    if (!headRequest && !noBody) {
        QByteArray body = answer.body;
        if (answer.chunkedBody) {
            // Chunks of at most 16 bytes, so a cut can fall inside the chunk stream.
            QByteArray chunks;
            // A 20-byte body becomes a chunk of size "10" (hexadecimal for 16), one of size "4"
            // and the closing zero chunk. An empty body yields the zero chunk alone.
            for (qsizetype i = 0; i < body.size(); i += 16) {
                const QByteArray part = body.mid(i, 16);
                chunks += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
            }
            body = chunks + "0\r\n\r\n";
        }
        // The headers are already written for the full body, so a cut leaves the client waiting
        // for bytes that were announced. With chunking the cut counts framing too: 10 bytes are
        // "10\r\n" and 6 bytes of data.
        out += answer.cutAfterBytes >= 0 ? body.left(answer.cutAfterBytes) : body;
    }
    return out;
}

} // namespace FakeHubWire
