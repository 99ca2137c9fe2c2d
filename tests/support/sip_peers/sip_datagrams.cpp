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
    // RFC 3261 branches start with z9hG4bK. ack() relies on the exact prefix written here, hyphen
    // included.
    m += "Via: SIP/2.0/" + route.transport + " 127.0.0.1:" + QByteArray::number(route.localPort) + ";branch=z9hG4bK-"
         + callId + ";rport\r\n";
    m += "Max-Forwards: 70\r\n";
    m += "From: " + from + ";tag=t-" + callId + "\r\n";
    m += "To: <" + uri + ">\r\n";
    m += "Call-ID: " + callId + "\r\n";
    m += "CSeq: 1 " + method + "\r\n";
    // An INVITE sets up a dialog, and the far end addresses its later requests to this Contact.
    if (method == "INVITE") {
        m += "Contact: <sip:peer@127.0.0.1:" + QByteArray::number(route.localPort) + ">\r\n";
    }
    if (!contentType.isEmpty()) {
        m += "Content-Type: " + contentType + "\r\n";
    }
    // Counted in bytes from the body itself: "hello from a peer" gives 17, an empty body 0.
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
    // The length counts only the letters between the quotes: 3 gives "AAA".
    const QByteArray name(displayNameLength, 'A');
    return request("INVITE", route, '"' + name + "\" <sip:peer@127.0.0.1>", "application/sdp", sdpOffer());
}

QByteArray inviteWithMultipartWithoutBoundary(const Route &route)
{
    // The parts are delimited by "x", but the Content-Type passed below has no boundary parameter
    // to say so.
    const QByteArray body = "--x\r\nContent-Type: application/sdp\r\n\r\n" + sdpOffer() + "--x--\r\n";
    return request("INVITE", route, "<sip:peer@127.0.0.1>", "multipart/mixed", body);
}

QByteArray options(const Route &route) { return request("OPTIONS", route, "<sip:peer@127.0.0.1>", {}, {}); }

QByteArray unusualMethod(const Route &route)
{
    // Unusual, yet each character is allowed in a SIP token, so a parser should accept the method.
    const QByteArray method = "!interesting-Method0123456789_*+`.%indeed'~";
    const QByteArray uri = route.requestUri.toUtf8();
    const QByteArray callId = route.callId.toUtf8();
    QByteArray m = method + ' ' + uri + " SIP/2.0\r\n";
    m += "Via: SIP/2.0/" + route.transport + " 127.0.0.1:" + QByteArray::number(route.localPort)
         + ";branch=z9hG4bK-.!%66*_+`'~" + callId + "\r\n";
    // The NUL is added as a one-byte array because a string literal would be cut off at it. Each
    // control character follows a backslash, the escape within a quoted string.
    m += "To: \"BEL:\\\x07 NUL:\\" + QByteArray(1, '\0') + " DEL:\\\x7f\" <" + uri + ">\r\n";
    m +=
        "From: token1~` token2'+_ token3*%!.- <sip:mundane@127.0.0.1>;fromParam''~+*_!.-%="
        "\"\xd1\x80\xd0\xb0\xd0\xb1\xd0\xbe\xd1\x82\xd0\xb0\xd1\x8e\xd1\x89\xd0\xb8\xd0\xb9\";tag=_token~1'+`*%!-.\r\n";
    m += "Call-ID: " + callId + "\r\n";
    m += "CSeq: 139122385 " + method + "\r\n";
    m += "Max-Forwards: 255\r\n";
    m += "extensionHeader-!.%*+_`'~: \xef\xbb\xbf\xe5\xa4\xa7\xe5\x81\x9c\xe9\x9b\xbb\r\n";
    m += "Content-Length: 0\r\n\r\n";
    return m;
}

QByteArray withoutEscapedNul(const QByteArray &unusual)
{
    // The explicit length of 7 takes in the NUL at the end, which a plain literal would lose. The
    // replacement runs on a copy, so the caller's message stays whole.
    return QByteArray(unusual).replace(QByteArray(" NUL:\\\0", 7), "");
}

QByteArray ack(const QByteArray &invite, const QByteArray &answer)
{
    // The ACK of a 2xx answer goes to the answer's Contact, not to the URI of the INVITE. The
    // cutting expects the URI in angle brackets.
    QByteArray uri = header(answer, "Contact");
    uri = uri.mid(uri.indexOf('<') + 1);
    uri = uri.left(uri.indexOf('>'));
    QByteArray via = header(invite, "Via");
    // The ACK of a 2xx is a transaction of its own and needs a branch that differs from the
    // INVITE's.
    via.replace("branch=z9hG4bK-", "branch=z9hG4bK-ack-");
    QByteArray cseq = header(invite, "CSeq");
    // The number must equal the INVITE's, only the method changes: "1 INVITE" becomes "1 ACK".
    cseq = cseq.left(cseq.indexOf(' '));
    // From, To and Call-ID come from the answer because its To carries the tag the far end added,
    // without which the ACK would not match the dialog.
    return "ACK " + uri + " SIP/2.0\r\nVia: " + via + "\r\nMax-Forwards: 70\r\nFrom: " + header(answer, "From")
           + "\r\nTo: " + header(answer, "To") + "\r\nCall-ID: " + header(answer, "Call-ID") + "\r\nCSeq: " + cseq
           + " ACK\r\nContent-Length: 0\r\n\r\n";
}

QByteArray deviceBinding(int n)
{
    // The last group of a UUID has 12 digits: 7 becomes 000000000007 and port 40007. Each n thus
    // yields a distinct instance and port; the port stays valid up to n = 25535.
    const QByteArray number = QByteArray::number(n).rightJustified(12, '0');
    return "<sip:1001@192.0.2.1:" + QByteArray::number(40000 + n)
           + ";transport=tcp>;expires=3600;+sip.instance=\"<urn:uuid:5f0c6d1e-7a2b-4c3d-9e8f-" + number
           + ">\";reg-id=1";
}

QByteArray registeredWithBindings(const Route &route, int bindings)
{
    const QByteArray uri = route.requestUri.toUtf8();
    const QByteArray callId = route.callId.toUtf8();
    QByteArrayList contacts;
    for (int i = 0; i < bindings; ++i) {
        contacts << deviceBinding(i);
    }
    // The bindings share one Contact line, joined by commas, so that single header grows with
    // their number.
    return "SIP/2.0 200 OK\r\nVia: SIP/2.0/" + route.transport + " 127.0.0.1:" + QByteArray::number(route.localPort)
           + ";branch=z9hG4bK-" + callId + ";rport\r\nFrom: <" + uri + ">;tag=t-" + callId + "\r\nTo: <" + uri
           + ">;tag=registrar\r\nCall-ID: " + callId + "\r\nCSeq: 2 REGISTER\r\nContact: " + contacts.join(", ")
           + "\r\nServer: kamailio (5.6.3 (x86_64/linux))\r\nContent-Length: 0\r\n\r\n";
}

QByteArray firstLine(const QByteArray &message) { return message.left(message.indexOf("\r\n")); }

QByteArray header(const QByteArray &message, const QByteArray &name)
{
    // The search ends at the blank line, so a header inside a multipart body is not mistaken for
    // one of the message.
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
