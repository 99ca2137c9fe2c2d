#pragma once

#include <QString>

#include <functional>

// Puts SipStreamFramer in front of the stack's SIP streams, as SipReceiveGuard does for its UDP
// socket: every read the stack makes of a TCP connection, and of a TLS connection once the TLS
// library has decrypted it, is framed and checked first. The stack is handed whole messages that
// passed and the line ends between them; a refused message is answered on its connection (for
// TLS through the connection's TLS context) and dropped, and the connection goes on; a stream
// that cannot be framed is answered where it can be and closed. The stack's writes on those
// connections pass through the guard as well, so that an answer goes only between two of the
// stack's messages, never inside one or in front of a TLS record the stack must write again, and
// whole (SipStreamOutput); and the stack's poll, which otherwise wakes only for new bytes or room
// on a socket, wakes for what the guard still holds for the stack or the peer. The stack reads,
// writes and polls through functions of its base library and of the C library that the agent's
// binaries provide themselves (the dynamic linker takes theirs first) and hand on to the
// library's own. Only the stack reads SIP streams in the agent's
// process; the TLS contexts of media (DTLS-SRTP) never read a socket of their own and are let
// through.
//
// The same seam serves TLS verification: the TLS library matches a server's name against the DNS
// names of its certificate only, so that a server given by its IP address fails even when the
// certificate carries that address as a subjectAltName. With verification on, the one check of
// the name that failed is passed for a server given by an address that its certificate's
// subjectAltNames hold (SipTlsNames); the chain, the dates and every other check stay the library's.
namespace SipStreamGuard {

// Called on the thread that reads (the stack's), with the log line of each refusal.
using Report = std::function<void(const QString &line)>;

void watch(Report report);
// Once the stack has stopped: its last exchanges (the un-REGISTER and its answer) are read through
// the guard too, and nothing a connection held is handed on without its start.
void unwatch();

} // namespace SipStreamGuard
