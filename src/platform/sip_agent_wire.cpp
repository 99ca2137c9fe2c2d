/*
 * Turns typed messages into byte payloads and back, and carries those payloads as length-prefixed
 * frames over a socket. Going out, encode() makes a payload, send() queues it behind a four-byte
 * big-endian length, and writeQueued() pushes the queue until the socket is full, then resumes
 * when it is writable. Coming in, the frame reader gathers bytes across calls and cuts out whole
 * frames, which the wire emits for decode() to parse. A descriptor of -1 marks a closed wire, on
 * which sending does nothing.
 */
#include "platform/sip_agent_wire.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QIODevice>
#include <QPointer>
#include <QSocketNotifier>
#include <QtEndian>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace SipAgentMessage {

namespace {

// The first byte of each payload. No kind is 0, so an empty payload, which reads as 0, is rejected
// by decode().
enum Kind : quint8 {
    commandKind = 1,
    replyKind = 2,
    eventKind = 3,
    eventErrorKind = 4,
    dialogReportKind = 5,
    endDialogKind = 6,
};

// Both ends are built from the same sources; the version only pins the encoding.
constexpr QDataStream::Version streamVersion = QDataStream::Qt_6_4;

} // namespace

QByteArray encode(const Any &message)
{
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s.setVersion(streamVersion);
    struct Writer {
        QDataStream &s;
        void operator()(const Command &c)
        {
            // The flag keeps absent arguments distinct from an empty map. The map is written in
            // both cases, so decode() can read a fixed sequence of fields.
            s << quint8(commandKind) << c.id << c.method << c.arguments.has_value()
              << c.arguments.value_or(QVariantMap());
        }
        void operator()(const Reply &r) { s << quint8(replyKind) << r.id << r.ok << r.result << r.code << r.message; }
        void operator()(const Event &e) { s << quint8(eventKind) << e.map; }
        void operator()(const EventError &e) { s << quint8(eventErrorKind) << e.message; }
        void operator()(const DialogReport &d)
        {
            s << quint8(dialogReportKind) << d.key << d.record.has_value() << d.record.value_or(QVariantMap());
        }
        void operator()(const EndDialog &e) { s << quint8(endDialogKind) << e.record; }
    };
    std::visit(Writer{s}, message);
    return out;
}

// Fields must be read in exactly the order encode() writes them. An unknown kind gives nullopt.
std::optional<Any> decode(const QByteArray &payload)
{
    QDataStream s(payload);
    s.setVersion(streamVersion);
    quint8 kind = 0;
    s >> kind;
    std::optional<Any> out;
    switch (kind) {
    case commandKind: {
        Command c;
        bool hasArguments = false;
        QVariantMap arguments;
        s >> c.id >> c.method >> hasArguments >> arguments;
        if (hasArguments) {
            c.arguments = std::move(arguments);
        }
        out = std::move(c);
        break;
    }
    case replyKind: {
        Reply r;
        s >> r.id >> r.ok >> r.result >> r.code >> r.message;
        out = std::move(r);
        break;
    }
    case eventKind: {
        Event e;
        s >> e.map;
        out = std::move(e);
        break;
    }
    case eventErrorKind: {
        EventError e;
        s >> e.message;
        out = std::move(e);
        break;
    }
    case dialogReportKind: {
        DialogReport d;
        bool hasRecord = false;
        QVariantMap record;
        s >> d.key >> hasRecord >> record;
        if (hasRecord) {
            d.record = std::move(record);
        }
        out = std::move(d);
        break;
    }
    case endDialogKind: {
        EndDialog e;
        s >> e.record;
        out = std::move(e);
        break;
    }
    default:
        return std::nullopt;
    }
    // Checked once for all kinds: a short payload sets the stream status, and leftover bytes mean
    // the two ends disagree on the fields.
    if (s.status() != QDataStream::Ok || !s.atEnd()) {
        return std::nullopt;
    }
    return out;
}

} // namespace SipAgentMessage

// Needs a non-blocking descriptor, since the loop ends only on EAGAIN, an error or end of file.
// Frames completed before an end are still handed out along with its reason; an empty result means
// the connection goes on.
QString SipAgentFrames::read(int descriptor, std::vector<QByteArray> &frames)
{
    QString end;
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(descriptor, buffer, sizeof buffer);
        if (n > 0) {
            m_in.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        end = n == 0 ? QStringLiteral("the other end closed the connection")
                     : QString::fromLocal8Bit(std::strerror(errno));
        break;
    }
    qsizetype at = 0;
    while (m_in.size() - at >= 4) {
        const quint32 length = qFromBigEndian<quint32>(m_in.constData() + at);
        // Checked before waiting for the body, so that a huge length cannot make the buffer grow
        // without limit. Frames already cut out stay in the caller's list.
        if (length > maxFrameBytes) {
            m_in.clear();
            return QStringLiteral("a frame of %1 bytes").arg(length);
        }
        if (m_in.size() - at < 4 + static_cast<qsizetype>(length)) {
            break;
        }
        frames.push_back(m_in.mid(at + 4, length));
        at += 4 + length;
    }
    // An incomplete tail waits for the next call. With 11 bytes holding a frame of length 5 and
    // two bytes more, at becomes 9 and those two remain.
    m_in.remove(0, at);
    return end;
}

SipAgentWire::SipAgentWire(int descriptor, QObject *parent) : SipAgentWire(descriptor, Reading::here, parent) {}

// The wire owns the descriptor from here and closes it. Close-on-exec keeps programs started later
// from inheriting it, which would hold the connection open after this end closed.
SipAgentWire::SipAgentWire(int descriptor, Reading reading, QObject *parent) : QObject(parent), m_fd(descriptor)
{
    fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    fcntl(m_fd, F_SETFD, FD_CLOEXEC);
    if (reading == Reading::here) {
        m_read = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(m_read, &QSocketNotifier::activated, this, &SipAgentWire::onReadable);
    }
    m_write = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
    // A socket is writable nearly all the time, so this notifier is on only while queued bytes
    // wait; otherwise it would fire continuously.
    m_write->setEnabled(false);
    connect(m_write, &QSocketNotifier::activated, this, &SipAgentWire::onWritable);
}

SipAgentWire::~SipAgentWire() { close(); }

// Drops unsent bytes and emits nothing; a repeated call returns at once. The notifiers go off
// before the descriptor is closed, because the system may reuse its number.
void SipAgentWire::close()
{
    if (m_fd < 0) {
        return;
    }
    if (m_read) {
        m_read->setEnabled(false);
    }
    m_write->setEnabled(false);
    ::close(m_fd);
    m_fd = -1;
    m_out.clear();
}

void SipAgentWire::fail(const QString &reason)
{
    if (m_fd < 0) {
        return;
    }
    // Closing first means receivers of the signal see a closed wire, and a further failure is not
    // reported again.
    close();
    emit closed(reason);
}

// Tries to write at once, so closed() can be emitted from within this call. A payload of 300 bytes
// gets the prefix 00 00 01 2C.
void SipAgentWire::send(const QByteArray &payload)
{
    if (m_fd < 0) {
        return;
    }
    char length[4];
    qToBigEndian(static_cast<quint32>(payload.size()), length);
    m_out.append(length, 4);
    m_out.append(payload);
    writeQueued();
}

void SipAgentWire::writeQueued()
{
    while (!m_out.isEmpty() && m_fd >= 0) {
        // MSG_NOSIGNAL: an agent that is gone makes this fail, not end the program.
        const ssize_t n = ::send(m_fd, m_out.constData(), static_cast<size_t>(m_out.size()), MSG_NOSIGNAL);
        if (n > 0) {
            // The socket may take only part: if 1000 of 1504 bytes go, the other 504 stay at the
            // front, keeping the order.
            m_out.remove(0, n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            m_write->setEnabled(true);
            return;
        }
        fail(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    if (m_fd >= 0) {
        m_write->setEnabled(false);
    }
}

// Waits with poll() instead of the event loop, for at most about timeoutMs. Bytes still queued
// then stay queued.
void SipAgentWire::flush(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!m_out.isEmpty() && m_fd >= 0 && !deadline.hasExpired()) {
        pollfd p{m_fd, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
        writeQueued();
    }
}

void SipAgentWire::onWritable() { writeQueued(); }

void SipAgentWire::onReadable()
{
    // A receiver of frame() may delete the wire, so this pointer is tested before any member is
    // touched.
    QPointer<SipAgentWire> self(this);
    std::vector<QByteArray> frames;
    const QString end = m_in.read(m_fd, frames);
    // Every whole frame that came, also those just before an end. A receiver may close the
    // wire meanwhile: what follows is then not delivered.
    for (const QByteArray &payload : frames) {
        if (!self || m_fd < 0) {
            return;
        }
        emit frame(payload);
    }
    if (self && !end.isEmpty()) {
        fail(end);
    }
}
