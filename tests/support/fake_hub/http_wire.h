#pragma once

#include "fake_hub/fake_answer.h"

#include <QByteArray>

#include <deque>
#include <optional>

// The fake hub's own view of the HTTP/1.1 byte stream: what the raw request heads were exactly
// as sent, and how an answer is written. Internal to the fake hub.
namespace FakeHubWire {

struct RequestHead {
    QByteArray method;
    QByteArray target;
    QByteArray version;
    HttpHeaders headers; // in order, names as sent
};

// Parses a request head: the request line and the header lines, without the empty line.
std::optional<RequestHead> parseHead(const QByteArray &head);
// The index just past the "\r\n\r\n" ending the head at the start of data; -1 when incomplete.
qsizetype headEnd(const QByteArray &data);
// "Upgrade: websocket" (with "Connection: upgrade").
bool isWebSocketUpgrade(const RequestHead &head);
QByteArray headerValue(const HttpHeaders &headers, const QByteArray &name);

// Follows the requests of one connection through their bodies (Content-Length or chunked) and
// collects each request head as it completes.
class RequestStreamScanner {
public:
    void feed(const QByteArray &bytes);
    bool hasHead() const { return !m_heads.empty(); }
    RequestHead takeHead();
    bool failed() const { return m_state == State::Failed; }

private:
    enum class State { Head, Body, ChunkSize, ChunkData, Trailers, Failed };
    void run();

    QByteArray m_buffer;
    State m_state = State::Head;
    qint64 m_remaining = 0;
    std::deque<RequestHead> m_heads;
};

QByteArray reasonPhrase(int status);
// The bytes of an answer of kind Reply. headRequest leaves the body out; close adds
// "Connection: close" unless the answer names a Connection header.
QByteArray serialize(const FakeAnswer &answer, bool headRequest, bool close);
// Whether the answer itself asks to close the connection (Connection: close).
bool answerCloses(const FakeAnswer &answer);

} // namespace FakeHubWire
