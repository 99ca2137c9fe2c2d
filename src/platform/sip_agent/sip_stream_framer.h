#pragma once

#include "platform/sip_agent/sip_datagram_filter.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <functional>
#include <optional>

// Cuts the bytes of one SIP stream (a TCP connection, or a TLS one after decryption) into
// messages, by the empty line that ends a head and the Content-Length that follows it (RFC 3261
// 18.3), and puts each whole message to the checks SipDatagramFilter makes of a datagram: the
// stack's parser is handed only whole messages that passed, and the line ends between messages
// (the CRLFCRLF keep-alives of RFC 5626 and their CRLF answers) at once, each run of them as at
// most one keep-alive (the stack reads nothing in them, and takes time for every byte of a long
// run). What belongs to no whole message yet is held for the next read.
//
// The bounds (a whole message of maxMessageBytes, each value of a head of
// SipDatagramFilter::maxValueBytes) leave room for what registrars and proxies send: kamailio
// answers REGISTER with every binding of the address in one Contact line (126 bytes a device), a
// Record-Route set grows by some 100 bytes a proxy, an offer with ICE candidates stays under
// 4 KiB; 32 KiB hold some 250 bindings. A held message (under 32 KiB) always fits beside what the
// stack's buffer of 64 KiB holds, so that it never waits for a read that no new byte on the
// socket would bring.
//   - A message over the bound whose head can be read is refused (513) and its body skipped; the
//     stream goes on after it, unless it announces more than maxSkippedBytes: no peer sends that,
//     and skipping it would leave the stream deaf to what follows for as long as the peer cares to
//     send.
//   - A message that fails a check is refused (400) and dropped; the stream goes on after it.
//   - A head that does not end within the bound, a Content-Length that cannot be read or is missing
//     (RFC 3261 18.3 has every message on a stream carry one), a body over maxSkippedBytes or a
//     run of line ends over maxLineEndBytes leave no way to tell where the next message starts:
//     the stream is broken and must be closed.
class SipStreamFramer {
public:
    static constexpr qsizetype maxMessageBytes = 32 * 1024;
    static constexpr qint64 maxSkippedBytes = 4 * maxMessageBytes;
    // Between two messages, as for a body skipped: keep-alives of both ends every 15 s for the
    // hour between two registrations come to some 2 KiB.
    static constexpr qsizetype maxLineEndBytes = maxSkippedBytes;

    struct Refused {
        // The message, or its head, or the start of a head that never ended: for the answer.
        QByteArray message;
        SipDatagramFilter::Refusal refusal;
    };
    struct Result {
        // For the stack, in the order they came.
        QByteArray accepted;
        // To be answered and dropped.
        QList<Refused> refused;
        // Set when the stream cannot be framed: answer it and close the connection; whatever
        // comes after is dropped.
        std::optional<Refused> broken;
    };

    // The bytes of the next read.
    Result feed(QByteArrayView bytes);
    // How many bytes of a message not yet whole are held.
    qsizetype held() const { return m_pending.size(); }
    // Whether the stream is inside a message: its start held, or its body being skipped.
    bool isWithinMessage() const { return !m_pending.isEmpty() || m_skip > 0; }
    bool isBroken() const { return m_broken; }

private:
    Result breaks(Result out, Refused why);

    QByteArray m_pending;
    qint64 m_skip = 0;
    // Line-end bytes since the last message.
    qsizetype m_lineEnds = 0;
    bool m_broken = false;
};

// What the agent writes on one SIP stream: the stack's own messages, and the answers to refused
// messages that the guard adds between them. An answer goes only where the stack's output is
// between two messages and nothing the stack wrote waits to be written again, and it goes whole:
// the stack writes again only once an answer that started is out. Nothing is dropped while the
// peer is slow to read; what cannot go now is queued, in order, for the next chance.
class SipStreamOutput {
public:
    // Writes on the stream as far as it goes: the bytes taken (> 0), 0 when none can go now, -1 when
    // the stream failed.
    using Write = std::function<qsizetype(QByteArrayView)>;

    // pendingWhenBlocked: a write that cannot go has taken its bytes all the same and must be made
    // again with them before anything else is written (TLS).
    SipStreamOutput() = default;
    explicit SipStreamOutput(bool pendingWhenBlocked) : m_pendingWhenBlocked(pendingWhenBlocked) {}

    // The stack's write took these bytes.
    void stackWrote(QByteArrayView bytes);
    // The stack's write could not go and is to be made again before anything else (TLS).
    void setStackWaiting(bool waiting) { m_stackWaiting = waiting; }

    // What waits for a peer that does not read is bounded: beyond it an answer is not queued. (A
    // refused message's answer is no longer than its head, so that this much waits only for a peer
    // that sent more and read none of it.)
    static constexpr qsizetype maxQueuedBytes = 1024 * 1024;

    // Queues an answer and writes what can go now; false when it was not queued (the bound).
    bool add(const QByteArray &answer, const Write &write);
    // Writes what is queued as far as it can go now. True when no answer is half out, so that the
    // stack may write.
    bool flush(const Write &write);

    bool hasQueued() const { return !m_queue.isEmpty(); }
    // Whether the stack's output is between two messages.
    bool stackBetweenMessages() const { return !m_inHead && m_body == 0; }

private:
    bool m_pendingWhenBlocked = false;
    QList<QByteArray> m_queue;
    qsizetype m_queuedBytes = 0;
    // Of the first answer: how much is out, and whether a write of it waits to be made again.
    qsizetype m_written = 0;
    bool m_blocked = false;
    bool m_stackWaiting = false;
    // The stack's message being written: its head so far, then how much of its body is to come.
    bool m_inHead = false;
    QByteArray m_head;
    qint64 m_body = 0;
};
