/*
 * Tests the check a datagram goes through before the SIP stack parses it, and the reply built for
 * a refused request. Many table rows take one well-formed message from the peer helpers and alter
 * a detail by text replacement, so the expected status follows from that detail. A replacement
 * whose search text is absent changes nothing, which ties the rows to the exact header text the
 * helpers write. The later tests cover the message size handed back, the total size given by the
 * caller and the header values that may be copied into a reply.
 */
#include "sip_peers/sip_datagrams.h"
#include "test_registry.h"

#include "platform/sip_agent/sip_datagram_filter.h"

#include <QtTest>

namespace Datagrams = SipPeers::SipDatagrams;

// The checks in front of the stack's parser, on their own: what passes, what is refused with
// which status, and the answer built for a refused request.
class TestSipDatagramFilter : public QObject {
    Q_OBJECT
private slots:
    // Malformed input expects 400 and oversized input 513. A row expecting 0 would still succeed
    // if its replacement found nothing, so look at the search texts again when the helper's output
    // changes.
    void check_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<int>("status"); // 0: passes
        // The replacements below search for this address and for the Call-ID c1, so these values
        // and the search texts change together.
        const Datagrams::Route r{QStringLiteral("sip:1001@127.0.0.1"), 5099, QStringLiteral("c1")};
        const QByteArray options = Datagrams::options(r);
        QTest::newRow("a plain OPTIONS") << options << 0;
        // Bare line ends have neither a start line nor headers and must still pass, so they cannot
        // be held to the rule of required headers.
        QTest::newRow("a keep-alive") << QByteArray("\r\n\r\n") << 0;
        // The short names v, f, t, i and l count as Via, From, To, Call-ID and Content-Length; a
        // search for the long names alone would refuse this request.
        QTest::newRow("compact header names")
            << QByteArray("OPTIONS sip:1001@127.0.0.1 SIP/2.0\r\nv: SIP/2.0/UDP 127.0.0.1:5099;branch=z9hG4bK-1\r\n"
                          "f: <sip:a@127.0.0.1>;tag=1\r\nt: <sip:1001@127.0.0.1>\r\ni: c1\r\nCSeq: 1 OPTIONS\r\n"
                          "l: 0\r\n\r\n")
            << 0;
        // The semicolon is inside the quotes: cutting parameters at every semicolon would leave an
        // unclosed boundary value.
        QTest::newRow("multipart with a quoted boundary")
            << QByteArray(options).replace("Content-Length: 0", "Content-Type: multipart/mixed;boundary=\"b;1\"\r\n"
                                                                "Content-Length: 0")
            << 0;
        QTest::newRow("a display name of 600") << Datagrams::inviteWithDisplayName(r, 600) << 0;
        // A name of 600 passes and one of 1,100 does not, so the bound lies between them; these
        // two rows do not fix the exact figure.
        QTest::newRow("a display name of 1,100") << Datagrams::inviteWithDisplayName(r, 1100) << 400;
        QTest::newRow("a request line over the bound")
            << QByteArray(options).replace("sip:1001@127.0.0.1 SIP", "sip:" + QByteArray(1000, '1') + "@127.0.0.1 SIP")
            << 400;
        QTest::newRow("multipart without a boundary") << Datagrams::inviteWithMultipartWithoutBoundary(r) << 400;
        // The boundary is present but empty, and its header is written in the short form c, so
        // both the name and the value have to be looked at.
        QTest::newRow("multipart with an empty boundary")
            << QByteArray(options).replace("Content-Length: 0", "c: multipart/related; boundary=\"\"\r\nl: 0") << 400;
        QTest::newRow("no Call-ID") << QByteArray(options).replace("Call-ID: c1\r\n", "") << 400;
        QTest::newRow("no CSeq") << QByteArray(options).replace("CSeq: 1 OPTIONS\r\n", "") << 400;
        // The explicit 12 counts 3 + 1 + 8 bytes. Without it the literal would end at the NUL and
        // the row would test a header called Max.
        QTest::newRow("a NUL in the head")
            << QByteArray(options).replace("Max-Forwards", QByteArray("Max\0Forwards", 12)) << 400;
        // The 24 bytes are 21 up to the end of the empty line and 3 of body. A NUL is refused in
        // the head only; body bytes are free.
        QTest::newRow("a NUL in the body")
            << QByteArray(options).replace("Content-Length: 0\r\n\r\n", QByteArray("Content-Length: 3\r\n\r\na\0b", 24))
            << 0;
        // Without its last two bytes the message lacks the empty line that closes the headers.
        QTest::newRow("a head without its end") << options.chopped(2) << 400;
        QTest::newRow("a short body") << QByteArray(options).replace("Content-Length: 0", "Content-Length: 1") << 400;
        QTest::newRow("a Content-Length that is no number")
            << QByteArray(options).replace("Content-Length: 0", "Content-Length: x") << 400;
        QTest::newRow("garbage") << QByteArray("[[[[{\"a\":") << 400;
        QTest::newRow("a start line broken by a CR")
            << QByteArray(options).replace("OPTIONS sip", "OPT\rIONS sip") << 400;
        // The literal is split because a hex escape takes in all hex digits after it: written in
        // one piece, the 01 would become part of the escape.
        QTest::newRow("a request URI beyond ASCII") << QByteArray(options).replace("sip:1001@", "sip:10\xb2"
                                                                                                "01@")
                                                    << 400;
        QTest::newRow("a request URI the stack does not read")
            << QByteArray(options).replace("sip:1001@", "sip*1001@") << 400;
        QTest::newRow("a status line") << QByteArray(options).replace("OPTIONS sip:1001@127.0.0.1 SIP/2.0",
                                                                      "SIP/2.0 200 OK")
                                       << 0;
        QTest::newRow("a status line without a code")
            << QByteArray(options).replace("OPTIONS sip:1001@127.0.0.1 SIP/2.0", "SIP/2.0 OK") << 400;
        // A reader that takes a lone CR as a line end would find a multipart type without a
        // boundary here, the very case refused above.
        QTest::newRow("a CR inside a header line")
            << QByteArray(options).replace("Max-Forwards: 70", "Max-Forwards: 70\rContent-Type: multipart/mixed")
            << 400;
        QTest::newRow("a header line ending in LF alone")
            << QByteArray(options).replace("Max-Forwards: 70\r\n", "Max-Forwards: 70\n") << 400;
        // Only the header goes; the empty line stays and four bytes follow it. The body's length
        // has to be stated, not inferred from the datagram's end.
        QTest::newRow("a body without Content-Length")
            << QByteArray(options).replace("Content-Length: 0\r\n\r\n", "\r\nbody") << 400;
        QTest::newRow("a header line without a colon")
            << QByteArray(options).replace("Max-Forwards: 70", "Max-Forwards 70") << 400;
        QTest::newRow("a header name that is no token")
            << QByteArray(options).replace("Max-Forwards: 70", "Max-\xe2"
                                                               "Forwards: 70")
            << 400;
        QTest::newRow("a control character in a value")
            << QByteArray(options).replace("Max-Forwards: 70", "Max-Forwards: 7\x10") << 400;
        QTest::newRow("a UTF-8 display name")
            << QByteArray(options).replace("From: <", "From: \"\xe5\x8f\x97\xe4\xbb\x98\" <") << 0;
        // Tab is the control character that is allowed in a value without an escape.
        QTest::newRow("a tab in a value") << QByteArray(options).replace("Max-Forwards: 70", "Max-Forwards:\t70") << 0;
        // The short and the long name are one header, so 0 and 4 contradict each other and the
        // body's end is ambiguous.
        QTest::newRow("two Content-Lengths")
            << QByteArray(options).replace("Content-Length: 0", "Content-Length: 0\r\nl: 4") << 400;
        // Thirteen digits with the value 5, matching the five bytes of hello: the value counts,
        // not the number of digits.
        QTest::newRow("a zero-padded Content-Length (as kamailio relays it)")
            << QByteArray(options).replace("Content-Length: 0\r\n\r\n", "Content-Length: 0000000000005\r\n\r\nhello")
            << 0;
        QTest::newRow("a Content-Length of thirty zeros")
            << QByteArray(options).replace("Content-Length: 0", "Content-Length: " + QByteArray(30, '0')) << 0;
        // The body is missing too, yet the answer is 513 and not 400, so the size bound is applied
        // before the body is found to be short.
        QTest::newRow("a Content-Length over the bound")
            << QByteArray(options).replace("Content-Length: 0", "Content-Length: 999999999999") << 513;
        // This number does not fit in 64 bits. It must be recognised as too large, not wrap around
        // or be reported as unreadable.
        QTest::newRow("a Content-Length of more digits than any message")
            << QByteArray(options).replace("Content-Length: 0", "Content-Length: 1" + QByteArray(30, '0')) << 513;
        // Repeated lengths are accepted when their values agree; 000 and 0 are compared as
        // numbers, not as text.
        QTest::newRow("zero-padded Content-Lengths of one value")
            << QByteArray(options).replace("Content-Length: 0", "Content-Length: 000\r\nl: 0") << 0;
        // A registrar lists every binding of the address in one Contact line; a proxy's
        // Record-Route set grows with the path. Each value is bounded, not the line.
        QTest::newRow("a 200 OK with ten bindings in one Contact line")
            << Datagrams::registeredWithBindings(r, 10) << 0;
        QTest::newRow("a 200 OK with fifty bindings in one Contact line")
            << Datagrams::registeredWithBindings(r, 50) << 0;
        // The long binding is 1,023 bytes by itself. Short neighbours in the same line do not make
        // up for it.
        QTest::newRow("a binding over the bound among short ones")
            << QByteArray(Datagrams::registeredWithBindings(r, 3))
                   .replace("Contact: ", "Contact: <sip:1001@192.0.2.1;x=" + QByteArray(1000, 'x') + ">, ")
            << 400;
        // Cut at the quoted comma, the value would fall into two pieces of roughly 500 bytes, each
        // short enough to pass. Whole, it is over 1,000 and refused.
        QTest::newRow("a comma in a quoted display name does not cut the value")
            << QByteArray(Datagrams::registeredWithBindings(r, 1))
                   .replace("Contact: ", "Contact: \"" + QByteArray(500, 'a') + ", " + QByteArray(500, 'b')
                                             + "\" <sip:x@192.0.2.1>, ")
            << 400;
        // Each route is 59 or 60 bytes, but the line's value comes to 1,210 with its commas. A
        // bound on the whole line would refuse it.
        QTest::newRow("a Record-Route set of twenty proxies in one line") << QByteArray(options).replace(
            "Max-Forwards: 70", "Record-Route: " + [] {
                QByteArrayList routes;
                for (int i = 0; i < 20; ++i) {
                    routes << "<sip:192.0.2." + QByteArray::number(i + 1)
                                  + ":5060;transport=tcp;lr;r2=on;ftag=a1b2c3d4e5>";
                }
                return routes.join(",");
            }() + "\r\nMax-Forwards: 70") << 0;
        // From is not a list, so its comma separates nothing. The two halves of 550 would each
        // pass if it were cut there.
        QTest::newRow("a From of 1,100 is one value whatever its commas") << QByteArray(options).replace(
            "From: <", "From: " + QByteArray(550, 'a') + ", " + QByteArray(550, 'b') + " <")
                                                                          << 400;
        QTest::newRow("a negative Content-Length")
            << QByteArray(options).replace("Content-Length: 0", "Content-Length: -999") << 400;
        // A general number parser would read +0 as zero; only digits are accepted here.
        QTest::newRow("a Content-Length with a sign")
            << QByteArray(options).replace("Content-Length: 0", "Content-Length: +0") << 400;
        // quoted-pair (RFC 3261 25.1): a backslash inside a quoted string escapes any byte up to
        // 0x7f but CR and LF; of them the stack cannot read a NUL.
        const QByteArray intmeth = Datagrams::unusualMethod(r);
        QTest::newRow("escaped control characters in a quoted string (RFC 4475 intmeth without its NUL)")
            << Datagrams::withoutEscapedNul(intmeth) << 0;
        QTest::newRow("an escaped NUL in a quoted string (RFC 4475 intmeth)") << intmeth << 400;
        // The CR LF followed by a space folds the line, so the quoted string is still open when
        // the escaped byte comes.
        QTest::newRow("an escaped control character in a folded quoted string")
            << QByteArray(options).replace("From: <", "From: \"a\r\n b\\\x01\" <") << 0;
        QTest::newRow("an escaped control character outside a quoted string")
            << QByteArray(options).replace("Max-Forwards: 70", "Max-Forwards: 70\\\x01") << 400;
        // The quotes close before the backslash, so it no longer escapes anything.
        QTest::newRow("an escaped NUL after a quoted string has ended")
            << QByteArray(options).replace("From: <", QByteArray("From: \"a\" \\\0 <", 12)) << 400;
        QTest::newRow("an escaped CR in a quoted string")
            << QByteArray(options).replace("From: <", "From: \"a\\\rb\" <") << 400;
        // The Call-ID opens a quote and never closes it. Were that state carried over to the X
        // line, its control character would count as escaped and pass.
        QTest::newRow("a quoted string does not go on past its line")
            << QByteArray(options)
                   .replace("From: <", "From: \"a\" <")
                   .replace("Call-ID: c1", "Call-ID: \"c1\r\nX: \\\x01")
            << 400;
    }
    void check()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(int, status);
        // The last argument is the size of the whole message, here the same as the bytes at hand.
        // An empty result means the datagram passed, which the next line maps to 0.
        const auto refusal = SipDatagramFilter::check(datagram.constData(), datagram.size(), datagram.size());
        QCOMPARE(refusal ? refusal->status : 0, status);
    }

    // What follows the body is not handed on: the stack never reads it as a second message.
    void dropsWhatFollowsTheBody()
    {
        const QByteArray first = Datagrams::options({QStringLiteral("sip:1001@127.0.0.1"), 5099, QStringLiteral("a")});
        // This second message is one that is refused on its own, so a pass for the pair shows that
        // it was not examined.
        const QByteArray second = Datagrams::inviteWithMultipartWithoutBoundary(
            {QStringLiteral("sip:1001@127.0.0.1"), 5099, QStringLiteral("b")});
        const QByteArray both = first + second;
        qsizetype messageSize = 0;
        QVERIFY(!SipDatagramFilter::check(both.constData(), both.size(), both.size(), &messageSize));
        QCOMPARE(messageSize, first.size());
    }

    // The bytes at hand form a complete, valid request; the 9,000 given as the whole size is the
    // only ground for refusal. A caller may thus pass less than it received, as long as it reports
    // the full size.
    void refusesByTheWholeSize()
    {
        const QByteArray head = Datagrams::options({QStringLiteral("sip:1001@127.0.0.1"), 5099, QStringLiteral("c")});
        const auto refusal = SipDatagramFilter::check(head.constData(), head.size(), 9000);
        QVERIFY(refusal);
        QCOMPARE(refusal->status, 513);
    }

    // The answer copies what a stateless answer must and adds a To tag; nothing is answered to a
    // response, an ACK or a request that lacks a header to copy.
    void answer()
    {
        const QByteArray invite =
            Datagrams::inviteWithDisplayName({QStringLiteral("sip:1001@127.0.0.1"), 5099, QStringLiteral("c9")}, 5);
        const QByteArray got = SipDatagramFilter::answer(invite, 400);
        QCOMPARE(Datagrams::firstLine(got), QByteArray("SIP/2.0 400 Bad Request"));
        for (const QByteArray &name :
             {QByteArray("Via"), QByteArray("From"), QByteArray("Call-ID"), QByteArray("CSeq")}) {
            QCOMPARE(Datagrams::header(got, name), Datagrams::header(invite, name));
        }
        // Only the start is compared, because the test does not lay down the value of the tag.
        QVERIFY(Datagrams::header(got, "To").startsWith(Datagrams::header(invite, "To") + ";tag="));
        QCOMPARE(Datagrams::header(got, "Content-Length"), QByteArray("0"));
        QCOMPARE(Datagrams::firstLine(SipDatagramFilter::answer(invite, 513)),
                 QByteArray("SIP/2.0 513 Message Too Large"));
        // Only the request line changes and CSeq still says INVITE, so the method has to be taken
        // from the request line.
        QVERIFY(SipDatagramFilter::answer(QByteArray(invite).replace("INVITE sip", "ACK sip"), 400).isEmpty());
        QVERIFY(SipDatagramFilter::answer("SIP/2.0 200 OK\r\n" + invite.mid(invite.indexOf('\n') + 1), 400).isEmpty());
        QVERIFY(SipDatagramFilter::answer(QByteArray(invite).replace("Call-ID: c9\r\n", ""), 400).isEmpty());
    }

    // A value copied into the answer holds no line end, nor any control character outside a
    // quoted string: the answer would carry headers (or a second message) the agent never wrote.
    void answersOnlyWithCleanValues_data()
    {
        // The columns from and to are a search text and its replacement in a valid INVITE, not the
        // SIP headers of those names.
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<bool>("answered");
        // Copied as it stands, this value would end the Call-ID line early and put a
        // Content-Length of 4000 into the reply.
        QTest::newRow("an LF in the Call-ID")
            << QByteArray("Call-ID: c9") << QByteArray("Call-ID: inj\nContent-Length: 4000\nX-A: b") << false;
        QTest::newRow("a CR in the Call-ID")
            << QByteArray("Call-ID: c9") << QByteArray("Call-ID: inj\rX-A: b") << false;
        QTest::newRow("a CR in the Via") << QByteArray(";rport") << QByteArray(";rp\rort") << false;
        QTest::newRow("a CR in the CSeq")
            << QByteArray("CSeq: 1 INVITE") << QByteArray("CSeq: 1 INVITE\rX: y") << false;
        QTest::newRow("a NUL in the From") << QByteArray("From: \"") << QByteArray("From: \"\0", 8) << false;
        // The one row that expects a reply: inside quotes and behind a backslash, the control
        // character is legal in a copied value.
        QTest::newRow("a control character escaped in a quoted To")
            << QByteArray("To: <") << QByteArray("To: \"a\\\x07\" <") << true;
    }
    void answersOnlyWithCleanValues()
    {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QFETCH(bool, answered);
        const QByteArray invite =
            Datagrams::inviteWithDisplayName({QStringLiteral("sip:1001@127.0.0.1"), 5099, QStringLiteral("c9")}, 5);
        // Guards the row itself: if the search text were missing, the request would stay unchanged
        // and the row would test nothing.
        QVERIFY(invite.contains(from));
        // Refused for a control character of its own, in a header that is not copied.
        const QByteArray refused =
            QByteArray(invite).replace(from, to).replace("Max-Forwards: 70", "Max-Forwards: 7\x10");
        // The row with the escaped character in To needs the extra fault, as nothing else in it
        // would be refused.
        QVERIFY(SipDatagramFilter::check(refused.constData(), refused.size(), refused.size()));
        const QByteArray got = SipDatagramFilter::answer(refused, 400);
        QCOMPARE(!got.isEmpty(), answered);
    }
};

APP_TEST(TestSipDatagramFilter);
#include "test_sip_datagram_filter.moc"
