#pragma once

#include "platform/sip_channel_contract.h"

#include <QObject>
#include <QString>

#include <map>
#include <optional>

// Ends the calls an agent left when it ended without a word (SipDialogRecord): a BYE within each
// dialog, sent by the agent that replaces it. The stack knows nothing of those dialogs, so the
// request is written and sent here, on the thread that owns the ender, as a user agent client of
// RFC 3261 does for one non-INVITE request:
//   - to the account's server over the account's transport when the dialog has a route set (the
//     proxy that recorded the route is on the account's path, and a proxy forwards by the Route
//     headers), otherwise to the far end's target (its host and port, the transport its URI names,
//     UDP by default);
//   - with the route set, a CSeq above the last one the dialog used and a new Via branch;
//   - over TLS, the server's certificate verified as the account's registration verifies it (the
//     same certificate authorities, the host name, unless the account accepts a bad certificate);
//   - over UDP from the port the dialog's requests left from when it is free (some far ends
//     answer where a dialog's requests come from rather than where their Via says), repeated
//     (from retransmitMs, doubling up to 4 s) until an answer comes;
//   - answered with a challenge (401, 407): sent once more with the account's credentials.
// A final answer ends it, as does no answer within timeoutMs or a connection that fails; the log
// line says which answer came (the call ended, already over at the far end, or the BYE refused).
class SipDialogEnder : public QObject {
    Q_OBJECT
public:
    struct Options {
        // PEM bundle of the trusted certificate authorities; empty: the system's.
        QString rootCaPath;
        // Local address to send from; empty: any.
        QString bindAddress;
        int retransmitMs = 500;
        int timeoutMs = 32000;
    };

    explicit SipDialogEnder(Options options, QObject *parent = nullptr);
    ~SipDialogEnder() override;

    // Sends the BYE; ended() follows. The same dialog again while its BYE is on its way is not
    // sent twice.
    void end(const SipDialogRecord &record);

signals:
    // The dialog is over for this agent: its BYE was answered, or could not be sent, or no
    // answer came. logLine says which, for the log.
    void ended(const QString &key, const QString &logLine);

private:
    class Bye;
    void finished(const QString &key, const QString &logLine);

    Options m_options;
    std::map<QString, Bye *> m_byes;
};

// The parts of SIP the ender reads and writes, apart for tests.
namespace SipDialogEnding {

// Where a URI (a bare URI, or one between angle brackets with parameters after them) points.
struct UriTarget {
    QString host; // without brackets
    int port = 0; // 0: none given
    bool secure = false;
    QString transport; // lower case, "" when the URI names none
    bool looseRouting = false;
    bool valid = false;
};
UriTarget parseUri(const QString &text);

// One SIP response as far as the ender needs it: its status code and reason phrase (control
// characters replaced, shortened), the branch of its top Via, the number and method of its CSeq,
// and its challenges.
struct Response {
    int code = 0;
    QString reason;
    QString branch;
    qint64 cseq = -1;
    QString cseqMethod;
    QString wwwAuthenticate;
    QString proxyAuthenticate;
};
// Null when the text is no SIP response.
std::optional<Response> parseResponse(const QByteArray &message);
// The length of the first whole message at the start of a stream's data, 0 while it is not
// whole yet, -1 when the stream cannot be read as SIP messages.
qsizetype messageLength(const QByteArray &stream);

// The credentials header value answering a digest challenge for a request of that method and
// Request-URI; "" when the challenge cannot be answered (not digest, an unknown algorithm, a
// value that could not be written back safely).
QString digestAnswer(const QString &challenge, const QString &method, const QString &requestUri,
                     const QString &username, const QString &password, const QString &cnonce);

} // namespace SipDialogEnding
