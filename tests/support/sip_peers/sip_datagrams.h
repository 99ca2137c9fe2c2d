#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Hand-made SIP requests for tests that send single datagrams to the agent, directly or through
// the registrar: what a peer on the network may send to the user's SIP address.
namespace SipPeers::SipDatagrams {

// Where a request goes and where it says it comes from.
struct Route {
    QString requestUri; // "sip:1001@127.0.0.1:5060"
    int localPort = 0;  // the sender's own UDP port, for its Via
    QString callId;     // unique per request
};

// A well-formed out-of-dialog MESSAGE with a short text body.
QByteArray message(const Route &route);
// An INVITE with an SDP offer whose From display name has that many characters.
QByteArray inviteWithDisplayName(const Route &route, int displayNameLength);
// An INVITE whose body is declared "multipart/mixed" with no boundary parameter.
QByteArray inviteWithMultipartWithoutBoundary(const Route &route);
// An OPTIONS request; a SIP stack answers it, which shows what came before was taken.
QByteArray options(const Route &route);

// The first line of a SIP message ("SIP/2.0 400 Bad Request").
QByteArray firstLine(const QByteArray &message);
// The value of the first header of that name (case ignored), "" when absent.
QByteArray header(const QByteArray &message, const QByteArray &name);

} // namespace SipPeers::SipDatagrams
