#include "sip_peers/sip_datagrams.h"
#include "test_registry.h"

#include "platform/sip_agent/sip_stream_guard.h"

#include <QtTest>

#include <bctoolbox/port.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Datagrams = SipPeers::SipDatagrams;

namespace {

// A TCP connection on loopback with little room on the way: the agent's end (read and written
// as the stack does, through the functions the guard puts itself in front of) sends into a small
// buffer, the peer's end takes little at a time.
struct Connection {
    int agent = -1;
    int peer = -1;

    bool open()
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0
            || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            ::close(listener);
            return false;
        }
        peer = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        ::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        if (::connect(peer, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(listener);
            return false;
        }
        agent = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        ::setsockopt(agent, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        for (const int s : {agent, peer}) {
            ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK);
        }
        return agent >= 0;
    }
    ~Connection()
    {
        for (const int s : {agent, peer}) {
            if (s >= 0) {
                ::close(s);
            }
        }
    }

    // What the peer sends arrives whole before the agent reads.
    void peerSends(const QByteArray &bytes)
    {
        QCOMPARE(::send(peer, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL),
                 static_cast<ssize_t>(bytes.size()));
        pollfd p{agent, POLLIN, 0};
        QVERIFY(::poll(&p, 1, 5000) == 1);
    }
    // One read of the stack: what it was handed ("" for nothing yet), or null at the end.
    std::optional<QByteArray> stackReads(qsizetype room = 65535)
    {
        QByteArray buffer(room, Qt::Uninitialized);
        const ssize_t n = bctbx_recv(agent, buffer.data(), static_cast<size_t>(buffer.size()), 0);
        if (n == 0) {
            return std::nullopt;
        }
        return n < 0 ? QByteArray() : buffer.left(n);
    }
    // The peer reads at most that much.
    QByteArray peerReads(qsizetype most)
    {
        QByteArray buffer(most, Qt::Uninitialized);
        const ssize_t n = ::recv(peer, buffer.data(), static_cast<size_t>(most), 0);
        return n > 0 ? buffer.left(n) : QByteArray();
    }
};

} // namespace

// The stream guard in this process, between a stack played by the test and a peer on the other end
// of a TCP connection: what the guard writes goes between the stack's messages and whole, however
// slowly the peer reads, and a connection the guard stops watching inside a message is never read
// past it.
class TestSipStreamGuard : public QObject {
    Q_OBJECT

private:
    QStringList m_lines;

private slots:
    void init()
    {
        m_lines.clear();
        SipStreamGuard::watch([this](const QString &line) { m_lines << line; });
    }
    void cleanup() { SipStreamGuard::unwatch(); }

    // The stack has written part of a long message when a refused request comes: its answer goes
    // after the stack's message, not inside it; nothing is lost while the peer reads slowly, and
    // once the stack has nothing left to write its poll writes what still waits.
    void answersBetweenTheStacksMessages()
    {
        Connection c;
        QVERIFY(c.open());
        const Datagrams::Route route{QStringLiteral("sip:1001@127.0.0.1"), 5099, QStringLiteral("stack"), "TCP"};
        const QByteArray stackMessage = Datagrams::registeredWithBindings(route, 200);
        qsizetype sent = 0;
        auto stackWrites = [&] {
            while (sent < stackMessage.size()) {
                const ssize_t n = bctbx_send(c.agent, stackMessage.constData() + sent,
                                             static_cast<size_t>(stackMessage.size() - sent), 0);
                if (n <= 0) {
                    QVERIFY(errno == EAGAIN || errno == EWOULDBLOCK);
                    return;
                }
                sent += n;
            }
        };
        stackWrites();
        QVERIFY2(sent < stackMessage.size(), "the socket took the whole message: no room was short");

        QList<QByteArray> refused;
        for (int i = 0; i < 3; ++i) {
            refused << Datagrams::inviteWithMultipartWithoutBoundary(
                {QStringLiteral("sip:1001@127.0.0.1"), 5099, QStringLiteral("refused-%1").arg(i), "TCP"});
        }
        c.peerSends(refused.at(0) + refused.at(1));
        QCOMPARE(c.stackReads(), std::optional<QByteArray>(QByteArray()));
        QCOMPARE(m_lines.size(), 2);

        QByteArray got;
        for (int turn = 0; turn < 10000 && got.size() < stackMessage.size(); ++turn) {
            got += c.peerReads(700);
            stackWrites();
            pollfd p{c.agent, POLLIN, 0};
            ::poll(&p, 1, 0);
        }
        QCOMPARE(sent, stackMessage.size());
        // A third refused while the first answers may still wait.
        c.peerSends(refused.at(2));
        QCOMPARE(c.stackReads(), std::optional<QByteArray>(QByteArray()));
        // The stack's message and three answers, each ending in its empty line.
        for (int turn = 0; turn < 10000 && got.count("\r\n\r\n") < 4; ++turn) {
            got += c.peerReads(300);
            pollfd p{c.agent, POLLIN, 0};
            ::poll(&p, 1, 0);
        }
        QVERIFY2(got.startsWith(stackMessage), got.left(300).constData());
        QByteArray answers = got.mid(stackMessage.size());
        for (int i = 0; i < 3; ++i) {
            const qsizetype end = answers.indexOf("\r\n\r\n");
            QVERIFY(end > 0);
            const QByteArray answer = answers.left(end + 4);
            answers.remove(0, end + 4);
            QVERIFY2(answer.startsWith("SIP/2.0 400 Bad Request\r\n"), answer.constData());
            QCOMPARE(Datagrams::header(answer, "Call-ID"), QByteArray("refused-") + QByteArray::number(i));
        }
        QVERIFY2(answers.isEmpty(), answers.constData());
    }

    // A stack that reads less than a message at a time is handed it across its reads; once the
    // message has passed, what is left of it needs no new byte on the socket: the stack's poll
    // finds the connection ready at once, until all of it is handed on.
    void handsOnWhatPassedWithoutWaitingForTheSocket()
    {
        Connection c;
        QVERIFY(c.open());
        const QByteArray message =
            Datagrams::options({QStringLiteral("sip:1001@127.0.0.1"), 5099, QStringLiteral("short-reads"), "TCP"});
        c.peerSends(message);
        QByteArray handed;
        for (int read = 0; read < 10000 && handed.size() < message.size(); ++read) {
            const auto got = c.stackReads(64);
            QVERIFY(got);
            handed += *got;
            if (!handed.isEmpty() && handed.size() < message.size()) {
                pollfd p{c.agent, POLLIN, 0};
                QCOMPARE(::poll(&p, 1, 0), 1);
                QVERIFY(p.revents & POLLIN);
            }
        }
        QCOMPARE(handed, message);
        pollfd p{c.agent, POLLIN, 0};
        QCOMPARE(::poll(&p, 1, 0), 0);
    }

    // Taken off inside a message (its start held), the guard hands the rest of it to no one: the
    // connection reads as ended. One taken off between messages reads on as it is.
    void handsNothingOnWithoutItsStart()
    {
        Connection inside;
        Connection between;
        QVERIFY(inside.open() && between.open());
        const QByteArray message =
            Datagrams::options({QStringLiteral("sip:1001@127.0.0.1"), 5099, QStringLiteral("cut"), "TCP"});
        inside.peerSends(message.left(40));
        QCOMPARE(inside.stackReads(), std::optional<QByteArray>(QByteArray()));
        between.peerSends(message);
        QCOMPARE(between.stackReads(), std::optional<QByteArray>(message));
        SipStreamGuard::unwatch();
        inside.peerSends(message.mid(40));
        QCOMPARE(inside.stackReads(), std::optional<QByteArray>());
        between.peerSends(message);
        QCOMPARE(between.stackReads(), std::optional<QByteArray>(message));
    }
};

APP_TEST(TestSipStreamGuard);
#include "test_sip_stream_guard.moc"
