/*
 * Drives a stream framer from a table. Each row gives the reads, the bytes that should pass, the
 * statuses of the refusals, the status that breaks the stream and the bytes left over. The feed
 * slot runs once per row, and one framer takes all reads of that row in order, so what it keeps
 * from one read meets the next. Results are summed over the reads before they are compared: a row
 * fixes what comes out in total, not which read it came from.
 */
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
        // Offset of the first body byte, as the four bytes of the empty line count as head. The
        // cuts below are taken from here: bodyAt - 2 falls between the two line ends that close
        // the head, so the second read opens with a bare line end that must not pass for a
        // keep-alive.
        const qsizetype bodyAt = b.indexOf("\r\n\r\n") + 4;

        QTest::newRow("one message in one read") << Chunks{a} << a << QList<int>{} << 0 << 0;
        QTest::newRow("two messages in one read") << Chunks{a + b} << a + b << QList<int>{} << 0 << 0;
        QTest::newRow("a head cut inside its empty line")
            << Chunks{b.left(bodyAt - 2), b.mid(bodyAt - 2)} << b << QList<int>{} << 0 << 0;
        QTest::newRow("a body across three reads")
            << Chunks{b.left(bodyAt + 5), b.mid(bodyAt + 5, 20), b.mid(bodyAt + 25)} << b << QList<int>{} << 0 << 0;
        // The only row that ends with something held: a passes, and the 30 bytes of b wait for a
        // read that never comes.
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
        // The 400 is expected once although the message spans two reads, and the stream stays
        // usable for a.
        QTest::newRow("multipart without a boundary, cut across reads")
            << Chunks{multipart.left(100), multipart.mid(100), a} << a << QList<int>{400} << 0 << 0;
        // Gives a another length and puts a body behind it. The search text includes the empty
        // line, so it matches only while Content-Length is the last header and 0. The length is
        // plain text and need not agree with the body, which the rows on bad lengths depend on.
        auto withLength = [&a](const QByteArray &length, const QByteArray &body = {}) {
            return QByteArray(a).replace("Content-Length: 0\r\n\r\n", "Content-Length: " + length + "\r\n\r\n" + body);
        };
        // The first read has the head and the start of the body. The rest of the 40000 bytes must
        // be counted off exactly: one too few leaves an x in front of b, one too many eats its
        // first byte.
        const QByteArray big = withLength("40000", QByteArray(40000, 'x'));
        QTest::newRow("a message over the bound is skipped by its length")
            << Chunks{big.left(4000), big.mid(4000) + b} << b << QList<int>{513} << 0 << 0;
        QTest::newRow("a zero-padded Content-Length (as kamailio relays it)")
            << Chunks{withLength("0000000000005", "hello") + b} << withLength("0000000000005", "hello") + b
            << QList<int>{} << 0 << 0;
        QTest::newRow("a Content-Length of thirty zeros")
            << Chunks{withLength(QByteArray(30, '0')) + b} << withLength(QByteArray(30, '0')) + b << QList<int>{} << 0
            << 0;
        const QByteArray registered = Datagrams::registeredWithBindings(
            {QStringLiteral("sip:1001@127.0.0.1"), 5099, QStringLiteral("r"), "TCP"}, 200);
        QTest::newRow("a 200 OK with 200 bindings in one Contact line")
            << Chunks{registered.left(10000), registered.mid(10000) + a} << registered + a << QList<int>{} << 0 << 0;
        // This is the head alone, its body comes with the next read. At exactly maxSkippedBytes
        // the 513 is a refusal and b still passes; at one byte more, in the row after, the 513
        // breaks the stream and b is dropped.
        const QByteArray skippedAtMost = withLength(QByteArray::number(SipStreamFramer::maxSkippedBytes));
        QTest::newRow("a body of the most that is skipped")
            << Chunks{skippedAtMost, QByteArray(SipStreamFramer::maxSkippedBytes, 'x') + b} << b << QList<int>{513} << 0
            << 0;
        QTest::newRow("a body one byte over what is skipped ends the stream")
            << Chunks{withLength(QByteArray::number(SipStreamFramer::maxSkippedBytes + 1)) + b} << QByteArray()
            << QList<int>{} << 513 << 0;
        QTest::newRow("a huge Content-Length ends the stream")
            << Chunks{a + withLength("999999999999"), b} << a << QList<int>{} << 513 << 0;
        // A one with thirty zeros does not fit in 64 bits. It has to count as too large (513), not
        // as unreadable (400).
        QTest::newRow("a Content-Length of more digits than any message ends the stream")
            << Chunks{withLength("1" + QByteArray(30, '0')) + b} << QByteArray() << QList<int>{} << 513 << 0;
        QTest::newRow("a Content-Length that cannot be read ends the stream")
            << Chunks{a + QByteArray(b).replace("Content-Length: ", "Content-Length: -"), a} << a << QList<int>{} << 400
            << 0;
        // Without a length nothing tells where "body" stops and b starts, so only the message
        // before it passes.
        QTest::newRow("a request without Content-Length ends the stream")
            << Chunks{a + QByteArray(a).replace("Content-Length: 0\r\n", "") + "body" + b} << a << QList<int>{} << 400
            << 0;
        QTest::newRow("a response without Content-Length ends the stream")
            << Chunks{QByteArray(registered).replace("Content-Length: 0\r\n", ""), a} << QByteArray() << QList<int>{}
            << 400 << 0;
        // The 40000 bytes of h hold no line end, so the head never closes. Held is 0 at the end:
        // what was gathered is dropped with the stream.
        QTest::newRow("a head that does not end within the bound ends the stream")
            << Chunks{a + "OPTIONS sip:x SIP/2.0\r\n", QByteArray(20000, 'h'), QByteArray(20000, 'h'), a} << a
            << QList<int>{} << 513 << 0;
        // However many, line ends between messages reach the stack as one keep-alive a read, at
        // once: the stack reads nothing in them, and takes time for every byte of a long run.
        const QByteArray run = QByteArray("\r\n").repeated(32 * 1024);
        QTest::newRow("64 KiB of line ends and a message")
            << Chunks{run + a} << "\r\n\r\n" + a << QList<int>{} << 0 << 0;
        // Four line ends go in and four come out. The CR that ends the first read must be joined
        // to the LF of the second, neither lost nor counted twice.
        QTest::newRow("a run of line ends across reads, a CR cut from its LF")
            << Chunks{"\r\n\r", "\n\r\n", "\r\n" + a} << "\r\n\r\n\r\n\r\n" + a << QList<int>{} << 0 << 0;
        QTest::newRow("a pong and a ping")
            << Chunks{"\r\n", "\r\n\r\n", a} << "\r\n\r\n\r\n" + a << QList<int>{} << 0 << 0;
        QTest::newRow("line ends up to the bound and a message")
            << Chunks{run, run, a} << "\r\n\r\n\r\n\r\n" + a << QList<int>{} << 0 << 0;
        // Two runs make 131072 bytes and pass in the row above; two bytes more break the stream,
        // after the keep-alives of the first two reads were handed on. The expected bytes are
        // wrapped in QByteArray because QTest stores a bare literal as a QString, which would not
        // match the column.
        QTest::newRow("line ends beyond the bound end the stream")
            << Chunks{run, run, "\r\n" + a} << QByteArray("\r\n\r\n\r\n\r\n") << QList<int>{} << 400 << 0;
        // Each read brings the full 131072 bytes, so the second would go over the bound if the
        // count did not start again after a.
        QTest::newRow("a message resets the run of line ends")
            << Chunks{run + run + a, run + run + b} << "\r\n\r\n" + a + "\r\n\r\n" + b << QList<int>{} << 0 << 0;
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
            // A break is reported once: if a read after it reported another, the comparison with 0
            // would fail.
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
