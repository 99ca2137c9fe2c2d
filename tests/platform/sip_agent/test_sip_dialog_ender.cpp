/*
 * Covers what is needed to end a call from a stored dialog record: validating the record, reading
 * SIP URIs, framing and parsing responses, computing digest credentials, and sending the BYE
 * itself. The parsing and digest tests call free functions with fixed text. The one test that uses
 * the network plays the far end on a local UDP socket, hands a record to the ender and waits for
 * its signal with the record's key and the log text.
 */
#include "test_registry.h"

#include "platform/sip_agent/sip_dialog_ender.h"
#include "platform/sip_channel_contract.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QtTest>

using namespace SipDialogEnding;

namespace {
// A complete, valid record. The tests change one value in its map or its fields, so a refusal can
// be put down to that value alone.
SipDialogRecord sampleRecord()
{
    SipDialogRecord r;
    r.callId = QStringLiteral("a84b4c76e66710");
    r.localTag = QStringLiteral("1928301774");
    r.remoteTag = QStringLiteral("a6c85cf");
    r.localUri = QStringLiteral("sip:1001@127.0.0.1");
    r.remoteUri = QStringLiteral("sip:5000@127.0.0.1");
    r.remoteTarget = QStringLiteral("sip:5000@127.0.0.1:5070;transport=udp");
    r.routeSet = {QStringLiteral("<sip:127.0.0.1:5060;lr>")};
    r.localCSeq = 20;
    r.serverHost = QStringLiteral("127.0.0.1");
    r.serverPort = 5060;
    r.username = QStringLiteral("1001");
    r.password = QStringLiteral("pw");
    r.domain = QStringLiteral("127.0.0.1");
    return r;
}
} // namespace

// What the agent keeps of a dialog and the SIP it reads and writes to end one, without a peer.
class SipDialogEnderTest : public QObject {
    Q_OBJECT

private slots:
    // A record crosses to the supervisor and back unchanged; one whose values could break out of
    // their header line (or out of the Request-URI) is refused.
    void aDialogRecordIsCheckedAsItCrosses_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("taken");
        // An empty key leaves the map as it is. The accepting branch compares with the unchanged
        // sample, so a row that alters a value cannot be marked as taken.
        QTest::newRow("as read") << "" << QVariant() << true;
        QTest::newRow("line break in the Call-ID") << "callId" << QVariant(QStringLiteral("x\r\nVia: evil")) << false;
        // A space ends the Request-URI in a request line, so the rest of the target would be read
        // as the SIP version.
        QTest::newRow("space in the target") << "remoteTarget" << QVariant(QStringLiteral("sip:a b@h")) << false;
        QTest::newRow("line break in a route")
            << "routeSet" << QVariant(QStringList{QStringLiteral("<sip:p;lr>\r\nX: y")}) << false;
        QTest::newRow("empty remote tag") << "remoteTag" << QVariant(QString()) << false;
        // SIP keeps CSeq below 2^31 and the BYE needs a number above the last one used. After
        // 2147483647 there is none left.
        QTest::newRow("CSeq out of range") << "localCSeq" << QVariant(qint64(0x7fffffff)) << false;
        // The text is the sample's own number, so the type is the only thing wrong with it.
        QTest::newRow("CSeq as text") << "localCSeq" << QVariant(QStringLiteral("20")) << false;
        QTest::newRow("unknown transport") << "transport" << QVariant(QStringLiteral("sctp")) << false;
    }
    void aDialogRecordIsCheckedAsItCrosses()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(bool, taken);
        QVariantMap map = sampleRecord().toMap();
        if (!key.isEmpty()) {
            map.insert(key, value);
        }
        if (taken) {
            QCOMPARE(SipDialogRecord::fromMap(map), sampleRecord());
            // The key joins the Call-ID, the local tag and the remote tag in that order, the three
            // values that identify a dialog.
            QCOMPARE(sampleRecord().key(), QStringLiteral("a84b4c76e66710;1928301774;a6c85cf"));
        } else {
            // Passes only if this exception type is thrown; a default record returned for bad
            // input would fail the row.
            QVERIFY_THROWS_EXCEPTION(NativeChannelError, SipDialogRecord::fromMap(map));
        }
    }

    // A port of 0 and an empty transport mean that the URI names none. The parser reports this and
    // leaves the choice of a default to its caller.
    void urisArePointedAt_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("transport");
        QTest::addColumn<bool>("secure");
        QTest::addColumn<bool>("loose");
        // The transport is expected in lower case although the URI has UDP in capitals.
        QTest::newRow("contact") << "sip:5000@127.0.0.1:5070;transport=UDP"
                                 << "127.0.0.1" << 5070 << "udp" << false << false;
        // secure stays false despite transport=tls, since it reflects the sips scheme and not the
        // transport. The lr parameter counts with a value as well as without.
        QTest::newRow("record route") << "<sip:127.0.0.1:5061;transport=tls;r2=on;lr=on>"
                                      << "127.0.0.1" << 5061 << "tls" << false << true;
        QTest::newRow("no port, sips") << "sips:bob@pbx.example"
                                       << "pbx.example" << 0 << "" << true << false;
        // The colons inside the square brackets belong to the address; the port is what follows
        // the closing bracket. The host is returned without brackets, and x=1 lies outside the
        // URI.
        QTest::newRow("IPv6, header parameters after the brackets") << "<sip:[::1]:5080;lr>;x=1"
                                                                    << "::1" << 5080 << "" << false << true;
        // The part from the question mark on must be cut off before the port is read, or 5060
        // would not be a number.
        QTest::newRow("user part with an at sign escaped") << "sip:a%40b@host:5060?Subject=x"
                                                           << "host" << 5060 << "" << false << false;
    }
    void urisArePointedAt()
    {
        QFETCH(QString, uri);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, transport);
        QFETCH(bool, secure);
        QFETCH(bool, loose);
        const UriTarget t = parseUri(uri);
        QVERIFY(t.valid);
        QCOMPARE(t.host, host);
        QCOMPARE(t.port, port);
        QCOMPARE(t.transport, transport);
        QCOMPARE(t.secure, secure);
        QCOMPARE(t.looseRouting, loose);
        // None of these may give a target: another scheme, a port above 65535, an angle bracket
        // left open and a URI without a host.
        for (const QString &bad : {QStringLiteral("tel:+81312345678"), QStringLiteral("sip:host:99999"),
                                   QStringLiteral("<sip:host"), QStringLiteral("sip:")}) {
            QVERIFY2(!parseUri(bad).valid, qPrintable(bad));
        }
    }

    // Answers read from a stream one whole message at a time; what cannot be read as SIP ends it.
    void answersAreFramedAndRead()
    {
        const QByteArray ok =
            "SIP/2.0 200 OK\r\nVia: SIP/2.0/TCP 127.0.0.1:4000;rport=4000;branch=z9hG4bKabc, "
            "SIP/2.0/UDP 10.0.0.1;branch=z9hG4bKother\r\nCSeq: 21 BYE\r\nContent-Length: 4\r\n\r\nbody";
        // 0 asks for more bytes. The first cut falls inside the Via header, the second leaves
        // three of the four body bytes.
        QCOMPARE(messageLength(ok.left(40)), 0);
        QCOMPARE(messageLength(ok.left(ok.size() - 1)), 0);
        // The four bytes of leading line ends are counted in, so removing the returned length from
        // the buffer also clears them. The start of the next message is not counted.
        QCOMPARE(messageLength("\r\n\r\n" + ok + "SIP/2.0"), ok.size() + 4);
        // -1 means the stream cannot be framed any more. A negative length gives no place where
        // the next message could start.
        QCOMPARE(messageLength("SIP/2.0 200 OK\r\nl: -1\r\n\r\n"), -1);
        // No end of the headers in 70,000 bytes: the reader gives up here, so a peer cannot make
        // the buffer grow without limit.
        QCOMPARE(messageLength(QByteArray(70000, 'x')), -1);
        const auto r = parseResponse(ok);
        QVERIFY(r);
        QCOMPARE(r->code, 200);
        // Both Via entries share one line. The first belongs to the sender of the request, and its
        // branch is what matches a response to its transaction.
        QCOMPARE(r->branch, QStringLiteral("z9hG4bKabc"));
        QCOMPARE(r->cseq, 21);
        QCOMPARE(r->cseqMethod, QStringLiteral("BYE"));
        // This response uses the short name v and has no Content-Length, and it must still be read
        // in full.
        const auto challenge =
            parseResponse("SIP/2.0 407 Proxy Authentication Required\r\nv: SIP/2.0/UDP h;branch=b\r\n"
                          "Proxy-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\nCSeq: 22 BYE\r\n\r\n");
        QVERIFY(challenge);
        QCOMPARE(challenge->branch, QStringLiteral("b"));
        QCOMPARE(challenge->proxyAuthenticate, QStringLiteral("Digest realm=\"r\", nonce=\"n\""));
        QVERIFY(!parseResponse("BYE sip:x SIP/2.0\r\n\r\n"));
        // A status code has exactly three digits, so both 99 and 2000 are rejected.
        QVERIFY(!parseResponse("SIP/2.0 99 Odd\r\n\r\n"));
        QVERIFY(!parseResponse("SIP/2.0 2000 OK\r\n\r\n"));
        QCOMPARE(r->reason, QStringLiteral("OK"));
        // The control character becomes a question mark, which keeps it out of the log line that
        // quotes the phrase.
        QCOMPARE(parseResponse("SIP/2.0 500 Bad\x01Thing\r\n\r\n")->reason, QStringLiteral("Bad?Thing"));
        // A status line without a phrase is still a valid response; the reason is then empty.
        QCOMPARE(parseResponse("SIP/2.0 481\r\n\r\n")->reason, QString());
    }

    // The far end's final answer to the BYE is what the log says: the call ended there, it was
    // over there already, or the BYE was refused, with the status and its phrase. A challenge
    // whose qop lists options with spaces between them ("auth-int, auth") is answered with auth.
    // Against a far end of the test on UDP that answers as a user agent server does.
    void theFinalAnswerIsLogged_data()
    {
        QTest::addColumn<QByteArrayList>("answers"); // status lines, in order
        QTest::addColumn<QString>("logged");
        QTest::newRow("ended") << QByteArrayList{"200 OK"}
                               << "停止した SIP エージェントの通話を相手側で終了しました（BYE への応答: 200 OK）";
        // 481 means the far end no longer knows the dialog. It is logged as a call already over,
        // not as a refusal like the 500 below.
        QTest::newRow("no such call")
            << QByteArrayList{"481 Call/Transaction Does Not Exist"}
            << "停止した SIP エージェントの通話は相手側で既に終わっていました（BYE への応答: 481 "
               "Call/Transaction Does Not Exist）";
        QTest::newRow("refused")
            << QByteArrayList{"500 Server Internal Error"}
            << "停止した SIP エージェントの通話への BYE を相手側が受け付けませんでした（BYE への応答: "
               "500 Server Internal Error）";
        // Two answers call for two BYEs. The 401 is an intermediate step, and only the final 200
        // appears in the log.
        QTest::newRow("challenged with a list of qop options")
            << QByteArrayList{"401 Unauthorized", "200 OK"}
            << "停止した SIP エージェントの通話を相手側で終了しました（"
               "BYE への応答: 200 OK）";
    }
    void theFinalAnswerIsLogged()
    {
        QFETCH(QByteArrayList, answers);
        QFETCH(QString, logged);
        QUdpSocket farEnd;
        // Port 0 lets the system pick a free port, which is written into the record's target
        // further down.
        QVERIFY(farEnd.bind(QHostAddress::LocalHost, 0));
        QByteArrayList byes;
        connect(&farEnd, &QUdpSocket::readyRead, this, [&] {
            while (farEnd.hasPendingDatagrams()) {
                const QNetworkDatagram request = farEnd.receiveDatagram();
                const QByteArray data = request.data();
                // A BYE beyond the scripted answers is ignored, which keeps the index into the
                // list valid when one is repeated.
                if (!data.startsWith("BYE ") || byes.size() >= answers.size()) {
                    continue;
                }
                byes.append(data);
                QByteArray answer = "SIP/2.0 " + answers.at(byes.size() - 1) + "\r\n";
                // Copying these headers from the request, above all Via with its branch and CSeq,
                // lets the sender match the answer to its BYE. Splitting at LF leaves a CR on each
                // line, which trimmed() removes.
                for (const QByteArray &line : data.split('\n')) {
                    for (const char *name : {"Via:", "From:", "To:", "Call-ID:", "CSeq:"}) {
                        if (line.startsWith(name)) {
                            answer += line.trimmed() + "\r\n";
                        }
                    }
                }
                if (answers.at(byes.size() - 1).startsWith("401")) {
                    answer +=
                        "WWW-Authenticate: Digest realm=\"127.0.0.1\", nonce=\"5f1c\", qop=\"auth-int, auth\"\r\n";
                }
                farEnd.writeDatagram(answer + "Content-Length: 0\r\n\r\n", request.senderAddress(),
                                     request.senderPort());
            }
        });
        SipDialogRecord record = sampleRecord();
        // With no route left, the target alone names the place to send to, and the next line
        // points it at the test's socket.
        record.routeSet.clear();
        record.remoteTarget = QStringLiteral("sip:5000@127.0.0.1:%1").arg(farEnd.localPort());
        SipDialogEnder ender({{}, QStringLiteral("127.0.0.1"), 500, 32000});
        // The spy has to be in place before end() is called, or an early signal would be missed.
        QSignalSpy ended(&ender, &SipDialogEnder::ended);
        ender.end(record);
        QVERIFY(ended.wait(10000));
        QCOMPARE(ended.first().at(0).toString(), record.key());
        QCOMPARE(ended.first().at(1).toString(), logged);
        // Further BYEs are not recorded, so this shows that every scripted answer was used: one
        // BYE for a direct answer, two after a challenge.
        QCOMPARE(byes.size(), answers.size());
        if (answers.size() > 1) {
            // The leading line end makes sure that the header is Authorization itself, as a 401
            // demands, and not the tail of Proxy-Authorization.
            QVERIFY2(byes.last().contains("\r\nAuthorization: Digest username=\"1001\", realm=\"127.0.0.1\""),
                     byes.last().constData());
            // The count is 1 because this nonce is used for the first time. The client nonce is
            // left out of the comparison, since its value is not known here.
            QVERIFY2(byes.last().contains(", qop=auth, nc=00000001, cnonce="), byes.last().constData());
        }
    }

    // The digest answer of RFC 2617 (3.5) and one without qop; challenges that cannot be answered
    // safely get none.
    void challengesAreAnswered()
    {
        // The client nonce is passed in as an argument, so the result is repeatable and can be
        // compared with the published hash.
        const QString rfc = digestAnswer(
            QStringLiteral("Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
                           "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""),
            QStringLiteral("GET"), QStringLiteral("/dir/index.html"), QStringLiteral("Mufasa"),
            QStringLiteral("Circle Of Life"), QStringLiteral("0a4f113b"));
        QVERIFY2(rfc.contains(QLatin1String("response=\"6629fae49393a05397450978507c4ef1\"")), qPrintable(rfc));
        QVERIFY(rfc.contains(QLatin1String("qop=auth, nc=00000001, cnonce=\"0a4f113b\"")));
        QVERIFY(rfc.contains(QLatin1String("opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"")));
        // RFC 7616 writes the list with a space after each comma.
        for (const QString &qop : {QStringLiteral("auth-int, auth"), QStringLiteral(" auth , auth-int")}) {
            const QString spaced = digestAnswer(QStringLiteral("Digest realm=\"r\", nonce=\"n\", qop=\"%1\"").arg(qop),
                                                QStringLiteral("BYE"), QStringLiteral("sip:x"), QStringLiteral("1001"),
                                                QStringLiteral("pw"), QStringLiteral("c"));
            QVERIFY2(spaced.contains(QLatin1String(", qop=auth, nc=00000001, cnonce=\"c\"")), qPrintable(spaced));
        }
        // MD5("1001:r:pw"), MD5("BYE:sip:x"), then MD5(HA1:n:HA2).
        const QString plain = digestAnswer(QStringLiteral("Digest realm=r,nonce=n"), QStringLiteral("BYE"),
                                           QStringLiteral("sip:x"), QStringLiteral("1001"), QStringLiteral("pw"), {});
        const QByteArray ha1 = QCryptographicHash::hash("1001:r:pw", QCryptographicHash::Md5).toHex();
        const QByteArray ha2 = QCryptographicHash::hash("BYE:sip:x", QCryptographicHash::Md5).toHex();
        // Both inner hashes enter as lower-case hex text, not as raw bytes; raw bytes would give a
        // different response.
        const QByteArray expected = QCryptographicHash::hash(ha1 + ":n:" + ha2, QCryptographicHash::Md5).toHex();
        QVERIFY2(plain.contains(QLatin1String("response=\"") + QString::fromLatin1(expected)), qPrintable(plain));
        QVERIFY(!plain.contains(QLatin1String("qop")));
        // In order: another scheme, no nonce, an algorithm that is not supported, a realm with a
        // line break that would start a header of its own once echoed, and a quote that is never
        // closed. An empty string is the sign that no credentials can be sent.
        for (const QString &refused :
             {QStringLiteral("Basic realm=\"r\""), QStringLiteral("Digest realm=\"r\""),
              QStringLiteral("Digest realm=\"r\", nonce=\"n\", algorithm=SHA-512-256"),
              QStringLiteral("Digest realm=\"r\\\"\r\nX: y\", nonce=\"n\""), QStringLiteral("Digest nonce=\"open")}) {
            QVERIFY2(digestAnswer(refused, QStringLiteral("BYE"), QStringLiteral("sip:x"), QStringLiteral("u"),
                                  QStringLiteral("p"), QStringLiteral("c"))
                         .isEmpty(),
                     qPrintable(refused));
        }
    }
};

APP_TEST(SipDialogEnderTest);
#include "test_sip_dialog_ender.moc"
