#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Hand-made SIP requests for tests that send single datagrams to the agent, directly or through
// the registrar: what a peer on the network may send to the user's SIP address.
namespace SipPeers::SipDatagrams {

// Where a request goes and where it says it comes from.
struct Route {
    QString requestUri;           // "sip:1001@127.0.0.1:5060"
    int localPort = 0;            // the sender's own port, for its Via
    QString callId;               // unique per request
    QByteArray transport = "UDP"; // of the Via: "UDP", "TCP", "TLS"
};

// A well-formed out-of-dialog MESSAGE with a short text body.
QByteArray message(const Route &route);
// An INVITE with an SDP offer whose From display name has that many characters.
QByteArray inviteWithDisplayName(const Route &route, int displayNameLength);
// An INVITE whose body is declared "multipart/mixed" with no boundary parameter.
QByteArray inviteWithMultipartWithoutBoundary(const Route &route);
// An OPTIONS request; a SIP stack answers it, which shows what came before was taken.
QByteArray options(const Route &route);
// RFC 4475's valid request of unusual method, tokens and escapes (3.1.1.2, "intmeth"), sent by
// the route: a To display name with a BEL, a NUL and a DEL each escaped by a backslash.
QByteArray unusualMethod(const Route &route);
// The same without the escaped NUL, which no SIP stack of ours reads.
QByteArray withoutEscapedNul(const QByteArray &unusual);
// The ACK to a 2xx answer of an INVITE.
QByteArray ack(const QByteArray &invite, const QByteArray &answer);

// A registrar's 200 OK to a REGISTER of the route's address that lists that many bindings in one
// Contact line, as kamailio answers: each a device's contact of 126 bytes with its +sip.instance.
QByteArray registeredWithBindings(const Route &route, int bindings);
// That line's binding of device n.
QByteArray deviceBinding(int n);

// The first line of a SIP message ("SIP/2.0 400 Bad Request").
QByteArray firstLine(const QByteArray &message);
// The value of the first header of that name (case ignored), "" when absent.
QByteArray header(const QByteArray &message, const QByteArray &name);

} // namespace SipPeers::SipDatagrams
