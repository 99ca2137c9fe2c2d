#pragma once

#include "platform/sip_agent/sip_datagram_filter.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

// Cuts the bytes of one SIP stream (a TCP connection, or a TLS one after decryption) into
// messages, by the empty line that ends a head and the Content-Length that follows it (RFC 3261
// 18.3), and puts each whole message to the checks SipDatagramFilter makes of a datagram: the
// stack's parser is handed only whole messages that passed, and the line ends between messages
// (the CRLF keep-alives of RFC 5626 and their answers) as they came. What belongs to no whole
// message yet is held for the next read.
//
// The bounds are the datagram's (SipDatagramFilter::maxDatagramBytes, maxLineBytes): a stream
// carries what would not fit a datagram, but nothing a PBX sends a phone comes near 8 KiB, and
// the held start of a message then stays far below what one read of the stack takes (so that it
// never has to wait for a read that no new byte on the socket would bring).
//   - A message over the bound whose head can be read is refused (513) and its body skipped; the
//     stream goes on after it.
//   - A message that fails a check is refused (400) and dropped; the stream goes on after it.
//   - A head that does not end within the bound, or a Content-Length that cannot be read, leaves
//     no way to tell where the next message starts: the stream is broken and must be closed.
class SipStreamFramer {
public:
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
    bool isBroken() const { return m_broken; }

private:
    QByteArray m_pending;
    qint64 m_skip = 0;
    bool m_broken = false;
};
