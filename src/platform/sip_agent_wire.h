#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>
#include <variant>
#include <vector>

class QSocketNotifier;

// What crosses the local socket between the application and its SIP agent process: the
// commands of SipChannel with their argument maps, the answer of each, and the agent's events,
// each value with its own type (an integer stays an integer, a missing argument map stays
// missing), so that the agent reads exactly what SipChannel was given; and, between the two only,
// what the application keeps of the agent's calls so that a dead agent's calls can be ended.
namespace SipAgentMessage {

struct Command {
    quint64 id = 0;
    QString method;
    std::optional<QVariantMap> arguments;
};

// The answer of the command of that id: its result, or the code and message of the
// NativeChannelError the agent refused it with.
struct Reply {
    quint64 id = 0;
    bool ok = true;
    QVariant result;
    QString code;
    QString message;
};

struct Event {
    QVariantMap map;
};

struct EventError {
    QString message;
};

// The agent's word on a dialog it holds (SipDialogRecord::toMap): set up or changed; or, without
// a record, over (ended by the stack, or ended by this agent for the one before it).
struct DialogReport {
    QString key;
    std::optional<QVariantMap> record;
};

// The application's word to an agent that replaces a dead one: end that dialog at the far end.
struct EndDialog {
    QVariantMap record;
};

using Any = std::variant<Command, Reply, Event, EventError, DialogReport, EndDialog>;

QByteArray encode(const Any &message);
// Null for anything that is not a whole message of the kinds above.
std::optional<Any> decode(const QByteArray &payload);

} // namespace SipAgentMessage

// The reading side of the local socket: whole frames of a length and a payload out of what the
// socket delivers, on whichever thread reads it.
class SipAgentFrames {
public:
    // A frame bigger than this ends the connection: no command or event comes near it.
    static constexpr qsizetype maxFrameBytes = 4 * 1024 * 1024;

    // Reads what the socket (non-blocking) has now and appends every whole frame it completes to
    // frames, also those just before an end. Returns why the connection ended (the other end
    // closed it, it failed, a frame was too big), empty while it stays open.
    QString read(int descriptor, std::vector<QByteArray> &frames);

private:
    QByteArray m_in;
};

// One end of the local socket (a connected Unix stream socket, handed over as a descriptor):
// whole frames of a length and a payload, written without blocking and read as they come, on
// the thread that owns it. It takes the descriptor over and closes it when it goes.
class SipAgentWire : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype maxFrameBytes = SipAgentFrames::maxFrameBytes;

    // Who reads the socket: this wire (frame, closed), or another thread with a descriptor of its
    // own for the same socket (the SIP agent's thread reads its commands itself); the wire then
    // only writes, and tells of an end it meets in writing.
    enum class Reading { here, elsewhere };

    explicit SipAgentWire(int descriptor, QObject *parent = nullptr);
    SipAgentWire(int descriptor, Reading reading, QObject *parent = nullptr);
    ~SipAgentWire() override;
    int descriptor() const { return m_fd; }

    // Queued when the socket is full; dropped once it is closed.
    void send(const QByteArray &payload);
    // Writes what is still queued, at most timeoutMs (for the last words before an end).
    void flush(int timeoutMs);
    bool isOpen() const { return m_fd >= 0; }
    // Closes the socket; the other end reads its end. Emits nothing.
    void close();

signals:
    void frame(const QByteArray &payload);
    // The other end closed its end, the socket failed, or a frame was too big; emitted once.
    void closed(const QString &reason);

private:
    void onReadable();
    void onWritable();
    void writeQueued();
    void fail(const QString &reason);

    int m_fd = -1;
    QSocketNotifier *m_read = nullptr;
    QSocketNotifier *m_write = nullptr;
    SipAgentFrames m_in;
    QByteArray m_out;
};
