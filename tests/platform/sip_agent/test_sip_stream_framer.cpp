#include "sip_peers/sip_datagrams.h"
#include "test_registry.h"

#include "platform/sip_agent/sip_stream_framer.h"

#include <QtTest>

namespace Datagrams = SipPeers::SipDatagrams;

using Chunks = QList<QByteArray>;

// The framing of a SIP stream on its own: however the reads cut the stream, the stack is handed
// the whole messages that pass and the line ends between them, each refused message is answered
// by its status, and a stream that cannot be framed is given up.
class TestSipStreamFramer : public QObject {
    Q_OBJECT
private slots:
    void feed_data()
    {
        QTest::addColumn<Chunks>("reads");
        QTest::addColumn<QByteArray>("accepted");
        QTest::addColumn<QList<int>>("refused"); // the status of each, in order
        QTest::addColumn<int>("broken");         // its status, 0 while the stream can be framed
        QTest::addColumn<int>("held");           // bytes kept for the next read at the end
        const Datagrams::Route r{QStringLiteral("sip:1001@127.0.0.1"), 5099, QStringLiteral("a"), "TCP"};
        const QByteArray a = Datagrams::options(r);
        const QByteArray b = Datagrams::inviteWithDisplayName(
            {QStringLiteral("sip:1001@127.0.0.1"), 5099, QStringLiteral("b"), "TCP"}, 20);
        const QByteArray longName = Datagrams::inviteWithDisplayName(
            {QStringLiteral("sip:1001@127.0.0.1"), 5099, QStringLiteral("c"), "TCP"}, 1100);
        const QByteArray multipart = Datagrams::inviteWithMultipartWithoutBoundary(
            {QStringLiteral("sip:1001@127.0.0.1"), 5099, QStringLiteral("d"), "TCP"});
        const qsizetype bodyAt = b.indexOf("\r\n\r\n") + 4;

        QTest::newRow("one message in one read") << Chunks{a} << a << QList<int>{} << 0 << 0;
        QTest::newRow("two messages in one read") << Chunks{a + b} << a + b << QList<int>{} << 0 << 0;
        QTest::newRow("a head cut inside its empty line")
            << Chunks{b.left(bodyAt - 2), b.mid(bodyAt - 2)} << b << QList<int>{} << 0 << 0;
        QTest::newRow("a body across three reads")
            << Chunks{b.left(bodyAt + 5), b.mid(bodyAt + 5, 20), b.mid(bodyAt + 25)} << b << QList<int>{} << 0 << 0;
        QTest::newRow("a message and the start of the next")
            << Chunks{a + b.left(30)} << a << QList<int>{} << 0 << static_cast<int>(30);
        QTest::newRow("byte by byte") << [&] {
            Chunks bytes;
            for (const char c : a) {
                bytes << QByteArray(1, c);
            }
            return bytes;
        }() << a << QList<int>{} << 0 << 0;
        QTest::newRow("keep-alives and their answers between messages")
            << Chunks{"\r\n\r\n", "\r\n", a + "\r\n\r\n" + b} << "\r\n\r\n\r\n" + a + "\r\n\r\n" + b << QList<int>{}
            << 0 << 0;
        QTest::newRow("a refused message between two that pass")
            << Chunks{a + longName + b} << a + b << QList<int>{400} << 0 << 0;
        QTest::newRow("multipart without a boundary, cut across reads")
            << Chunks{multipart.left(100), multipart.mid(100), a} << a << QList<int>{400} << 0 << 0;
        QByteArray big = a;
        big.replace("Content-Length: 0\r\n\r\n", "Content-Length: 9000\r\n\r\n" + QByteArray(9000, 'x'));
        QTest::newRow("a message over the bound is skipped by its length")
            << Chunks{big.left(4000), big.mid(4000) + b} << b << QList<int>{513} << 0 << 0;
        QTest::newRow("a Content-Length that cannot be read ends the stream")
            << Chunks{a + QByteArray(b).replace("Content-Length: ", "Content-Length: -"), a} << a << QList<int>{} << 400
            << 0;
        QTest::newRow("a head that does not end within the bound ends the stream")
            << Chunks{a + "OPTIONS sip:x SIP/2.0\r\n", QByteArray(5000, 'h'), QByteArray(5000, 'h'), a} << a
            << QList<int>{} << 513 << 0;
    }
    void feed()
    {
        QFETCH(Chunks, reads);
        QFETCH(QByteArray, accepted);
        QFETCH(QList<int>, refused);
        QFETCH(int, broken);
        QFETCH(int, held);
        SipStreamFramer framer;
        QByteArray gotAccepted;
        QList<int> gotRefused;
        int gotBroken = 0;
        for (const QByteArray &read : reads) {
            const SipStreamFramer::Result result = framer.feed(read);
            gotAccepted += result.accepted;
            for (const auto &r : result.refused) {
                gotRefused << r.refusal.status;
                // What is answered is the refused message's own head.
                QVERIFY(!r.message.isEmpty());
            }
            if (result.broken) {
                QCOMPARE(gotBroken, 0);
                gotBroken = result.broken->refusal.status;
            }
        }
        QCOMPARE(gotAccepted, accepted);
        QCOMPARE(gotRefused, refused);
        QCOMPARE(gotBroken, broken);
        QCOMPARE(framer.isBroken(), broken != 0);
        QCOMPARE(framer.held(), static_cast<qsizetype>(held));
    }
};

APP_TEST(TestSipStreamFramer);
#include "test_sip_stream_framer.moc"
