#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

#include <sys/socket.h>

// What the agent lets reach the SIP stack's parser from a UDP datagram. The stack (and the
// library under it) has crashed on single short datagrams that no telephone system sends to a
// softphone; such datagrams are refused before the stack reads them, answered where SIP allows
// it, and logged in one short line.
//
// Refused:
//   - a datagram over maxDatagramBytes, or one whose Content-Length says it is (513 Message Too
//     Large). RFC 3261 (18.1.1) has a request
//     that may come within 200 bytes of the path MTU, or exceed 1300 bytes when the MTU is
//     unknown, go over TCP instead of UDP; the bound leaves six times that for the senders that
//     ignore it and fragment, far above what a PBX sends a phone over UDP.
//   - a datagram with a line of its head (the start line, or a header with its folded continuation
//     lines) over maxValueBytes (400), or, in a header that lists values separated by commas
//     (Contact, Via, Route, Record-Route and the like), one value over it. The library cuts a SIP
//     address of more than about 1,024 characters short and reads the rest back as garbage (a
//     From display name of 1,100 characters ends the process); 1,000 bytes cannot hold such an
//     address, and real values (a Via, a Contact with its instance, digest credentials, a STIR
//     Identity of some 600 bytes) stay well below it. A list as a whole is bounded only by the
//     message: a registrar answers REGISTER with every binding of the address in one Contact line
//     (ten devices of 126-byte contacts make 1,296 bytes), a proxy's Record-Route set grows with
//     the proxies on the path.
//   - a message without one of the headers every request and response carries (Via, From, To,
//     Call-ID, CSeq; RFC 3261 8.1.1): the stack crashes on a MESSAGE without a Call-ID, and
//     nothing can be answered without them.
//   - a message declared multipart without a boundary (400): the library's parser crashes on it.
//   - a message that is not whole (400; RFC 3261 18.3 has a datagram carry one whole message):
//     a head without its empty line, or a body shorter than its Content-Length. The stack takes
//     the rest from the sender's next datagram, so that the next request or answer from that
//     address is lost.
//   - a head that is not SIP's (400): a first line that is no request or status line, a header
//     line that is no "name: value", a control character outside a quoted-pair (a NUL, a CR
//     inside a line), a body without a Content-Length, a Content-Length that is no number
//     (1*DIGIT: leading zeros are allowed, and kamailio relays "0000000000005" as it came) or two
//     that differ, or one the stack reads otherwise. The stack reads on past such lines (the
//     library crashed on one), so it would parse what was never checked here; after some of
//     them (a NUL in the head) it drops every later datagram from that sender. Last, the head
//     must be one the stack's own parser reads: after a request line it cannot read (a request
//     URI it does not take) followed by a body, it drops every later datagram of the sender.
// What follows the body its Content-Length gives is dropped before the stack reads it (RFC 3261
// 18.3), so that it is never taken for a second message. A datagram of nothing but line ends
// (a keep-alive) passes.
namespace SipDatagramFilter {

inline constexpr qsizetype maxDatagramBytes = 8192;
inline constexpr qsizetype maxValueBytes = 1000;

struct Refusal {
    int status = 400;
    // For the log line, in the log's words.
    QString reason;
};

// Null when the datagram may reach the stack. wholeSize: its size on the wire (data may hold only
// the start of a bigger one). messageSize: how much of it the stack is given (what follows the
// body its Content-Length gives is dropped). maxBytes: the bound of a whole message (a stream's
// is not a datagram's).
std::optional<Refusal> check(const char *data, qsizetype size, qsizetype wholeSize, qsizetype *messageSize = nullptr,
                             qsizetype maxBytes = maxDatagramBytes);

// The refusal of a message of that size over that bound (513).
Refusal tooLarge(qint64 wholeSize, qsizetype maxBytes);

// The body length a head (up to its empty line) declares, none without a Content-Length; a
// refusal when it cannot be read (no number, a sign, two that differ). A value beyond any message
// reads as one (lengths are not told apart past 10^15).
std::optional<Refusal> bodyLength(const QByteArray &head, std::optional<qint64> *length);

// The stateless answer to a refused request (its Via, From, To with a tag, Call-ID and CSeq);
// empty when there is none to give: for a response, an ACK, a request that lacks one of them, or
// one where any of them holds a control character (a CR or LF in it would write headers, or a
// message, that the agent never meant to send).
QByteArray answer(const QByteArray &datagram, int status);

} // namespace SipDatagramFilter

// Puts SipDatagramFilter in front of the stack's SIP socket: every datagram the stack reads from
// the UDP socket bound to a watched port is checked first; a refused one is taken off the socket,
// answered to where it came from and reported, and the stack reads nothing (as if nothing had
// come). The stack reads through one function of its base library, which the agent's binaries
// provide themselves (the dynamic linker takes theirs first) and hand on to the library's own.
namespace SipReceiveGuard {

// Called on the thread that reads (the stack's), with the log line of each refusal.
using Report = std::function<void(const QString &line)>;
// Sees every datagram of a watched socket before the stack reads it (on the thread that reads):
// socket, the datagram (what the stack would be given of it), where it came from, and whether it
// passed the filter (only then is it a SIP message the stack's parser may read). True takes it
// off: the stack reads a keep-alive in its place and nothing is reported.
using Tap = std::function<bool(int socket, const QByteArray &datagram, const sockaddr_storage &from, bool passed)>;

void watch(int udpPort, Report report, Tap tap = {});
void unwatch(int udpPort);

// "127.0.0.1:5060", "[::1]:5060" for the log.
QString addressText(const sockaddr_storage &address);

} // namespace SipReceiveGuard
