#pragma once

#include "platform/sip_agent/sip_datagram_filter.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <sys/socket.h>

class SipAgentEvents;
class SipAgentStack;

// The keep-alive of each account that registers over UDP, sent by the agent itself from the
// stack's own SIP socket (the socket whose mapping a router must keep) to the address the
// account's registrar answers from, at the account's own period:
//   "options": an OPTIONS request to the registrar (Request-URI the account's domain, From and To
//              its address of record, the stack's own Via sent-by with rport);
//   "stun":    a STUN binding request (RFC 5389: 20 bytes, no attributes);
//   "crlf":    a double CRLF (4 bytes), which nothing answers;
//   "none":    nothing.
//
// The answer to an OPTIONS (its top Via's received and rport) and to a STUN request (its
// XOR-MAPPED-ADDRESS) say from which address and port the registrar sees the agent. When that
// changes, the router has mapped the socket anew (its public address changed, or a mapping that
// had expired was made again on another port), and the registrar's binding points where nothing
// arrives any more: the account registers again at once, from the new mapping. The answers are
// taken off the socket before the stack reads them.
//
// An account's keep-alive starts when its registrar accepts a REGISTER (the answer, on the
// socket, gives the registrar's address, the stack's own Via sent-by and the address of record);
// the first request of an answered method leaves at once, so that what it sees is the mapping the
// registration was made from. TCP and TLS accounts have none here: the stack's keep-alive on
// their connection serves them.
//
// Everything runs on the agent's SIP thread: the answers are seen while the stack reads its
// socket (tap()), the keep-alives leave from timers in the stack's main loop.
class SipAgentKeepAlive {
public:
    struct Account {
        QString id; // empty: the active account
        // For the log: "アクティブアカウント", "組織アカウント org".
        QString who;
        QString username;
        QString domain;
        QString method; // "options", "stun", "crlf", "none"
        int intervalSeconds = 0;
    };
    // Registers the account of that id again (a refresh of its registration).
    using Reregister = std::function<void(const QString &id)>;

    SipAgentKeepAlive(SipAgentStack &stack, SipAgentEvents &events, Reregister reregister);
    ~SipAgentKeepAlive();
    SipAgentKeepAlive(const SipAgentKeepAlive &) = delete;
    SipAgentKeepAlive &operator=(const SipAgentKeepAlive &) = delete;

    // A UDP account, replacing one of the same id; "none" (or no period) sends nothing.
    void add(const Account &account);
    void remove(const QString &id);
    // Every account goes (before the stack is released).
    void clear();

    // What the stack's SIP socket receives passes here first (see SipReceiveGuard::Tap).
    SipReceiveGuard::Tap tap();

    // The method a SIP message's CSeq names ("REGISTER" for an answer to a REGISTER), empty when
    // it has none.
    static QByteArray cseqMethod(const QByteArray &message);
    // The wire forms, for the tests of their parsing.
    static QByteArray stunBindingRequest(const QByteArray &transactionId);
    // The mapped address ("198.51.100.7:40001", "[2001:db8::1]:40001") of a STUN binding
    // success answer to that transaction; none for anything else.
    static std::optional<QString> stunMappedAddress(const QByteArray &datagram, const QByteArray &transactionId);

    struct Target;

private:
    bool onDatagram(int socket, const QByteArray &datagram, const sockaddr_storage &from, bool passed);
    void onRegistered(int socket, const sockaddr_storage &from, const QString &username, const QString &host,
                      const QByteArray &addressOfRecord, const QByteArray &sentBy);
    bool onOptionsAnswer(const QByteArray &callId, const QString &seenAs);
    bool onStunAnswer(const QByteArray &datagram);
    void observe(Target &target, const QString &seenAs);
    void send(Target &target);
    void stopTimers(Target &target);
    static int onTimer(void *data, unsigned int events);
    static int onReregisterDue(void *data, unsigned int events);

    SipAgentStack &m_stack;
    SipAgentEvents &m_events;
    Reregister m_reregister;
    std::vector<std::unique_ptr<Target>> m_targets;
};
