#pragma once

// The stack's INVITE client transaction keeps its retransmission timer (timer A, 500 ms on UDP)
// running after the first answer: it no longer resends the INVITE, but the timer still fires
// every 500 ms until the transaction ends, 32 s after a final answer (it stands that long to
// absorb a retransmitted answer: timer D after an error, timer M after a 2xx). Every call thus
// left the agent's thread waking twice a second per INVITE (the first one answered 407 and the
// one with credentials) for half a minute after it was set up.
//
// A provisional or final answer ends the retransmissions (RFC 3261 17.1.1.2); the transaction
// itself, and what it still owes (the ACK sent again for a retransmitted error, a retransmitted
// 2xx handed to the dialog, RFC 6026), stays as it was. The stack hands each answer to the
// transaction's owner through one function of its own exported interface, which the agent's
// binaries provide themselves (the dynamic linker takes theirs first) and hand on to the
// library's own, after stopping the timer.
namespace SipInviteRetransmissions {

// From now on, every INVITE client transaction of the process stops its retransmission timer at
// its first answer.
void stopAtFirstAnswer();

} // namespace SipInviteRetransmissions
