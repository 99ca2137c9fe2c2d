#include "sip_peers/sip_datagrams.h"

namespace SipPeers::SipDatagrams {

namespace {

QByteArray sdpOffer()
{
    return "v=0\r\n"
           "o=peer 1 1 IN IP4 127.0.0.1\r\n"
           "s=-\r\n"
           "c=IN IP4 127.0.0.1\r\n"
           "t=0 0\r\n"
           "m=audio 40000 RTP/AVP 0\r\n"
           "a=rtpmap:0 PCMU/8000\r\n";
}

// The request line and the headers every request carries; contentType "" for none.
QByteArray request(const QByteArray &method, const Route &route, const QByteArray &from, const QByteArray &contentType,
                   const QByteArray &body)
{
    const QByteArray uri = route.requestUri.toUtf8();
    const QByteArray callId = route.callId.toUtf8();
    QByteArray m = method + ' ' + uri + " SIP/2.0\r\n";
    m += "Via: SIP/2.0/UDP 127.0.0.1:" + QByteArray::number(route.localPort) + ";branch=z9hG4bK-" + callId
         + ";rport\r\n";
    m += "Max-Forwards: 70\r\n";
    m += "From: " + from + ";tag=t-" + callId + "\r\n";
    m += "To: <" + uri + ">\r\n";
    m += "Call-ID: " + callId + "\r\n";
    m += "CSeq: 1 " + method + "\r\n";
    if (method == "INVITE") {
        m += "Contact: <sip:peer@127.0.0.1:" + QByteArray::number(route.localPort) + ">\r\n";
    }
    if (!contentType.isEmpty()) {
        m += "Content-Type: " + contentType + "\r\n";
    }
    m += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
    return m + body;
}

} // namespace

QByteArray message(const Route &route)
{
    return request("MESSAGE", route, "<sip:peer@127.0.0.1>", "text/plain", "hello from a peer");
}

QByteArray inviteWithDisplayName(const Route &route, int displayNameLength)
{
    const QByteArray name(displayNameLength, 'A');
    return request("INVITE", route, '"' + name + "\" <sip:peer@127.0.0.1>", "application/sdp", sdpOffer());
}

QByteArray inviteWithMultipartWithoutBoundary(const Route &route)
{
    const QByteArray body = "--x\r\nContent-Type: application/sdp\r\n\r\n" + sdpOffer() + "--x--\r\n";
    return request("INVITE", route, "<sip:peer@127.0.0.1>", "multipart/mixed", body);
}

QByteArray options(const Route &route) { return request("OPTIONS", route, "<sip:peer@127.0.0.1>", {}, {}); }

QByteArray firstLine(const QByteArray &message) { return message.left(message.indexOf("\r\n")); }

QByteArray header(const QByteArray &message, const QByteArray &name)
{
    const qsizetype end = message.indexOf("\r\n\r\n");
    const QByteArray head = end < 0 ? message : message.left(end);
    for (const QByteArray &line : head.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0) {
            return line.mid(colon + 1).trimmed();
        }
    }
    return {};
}

} // namespace SipPeers::SipDatagrams
