#pragma once

#include <QElapsedTimer>
#include <QString>

#include <memory>

#include <linphone++/linphone.hh>

// The reason text of a failed request (a registration or a call) in the words the reason and
// diagnosis rules read: the SIP reason phrase of a final answer ("Unauthorized", "Busy Here"), or
// for a failure below SIP the transport's own error ("Connection refused", "timed out", a TLS
// certificate or handshake failure) with code 0.
//
// The stack reports a transport failure only as "io error": which error it was (refused, reset,
// certificate, handshake, name resolution) appears in its log alone. So the agent reads the
// stack's log lines (noteLogLine) and keeps the last transport cause for a while.
class SipFailureReasons {
public:
    SipFailureReasons() { m_clock.start(); }

    // A warning or error line of the stack's log.
    void noteLogLine(const QString &line);

    // The reason of a failure and its SIP code (0 below SIP).
    QString reasonFor(const std::shared_ptr<const linphone::ErrorInfo> &info, const std::string &message, int *code);

private:
    QString m_lastTransportError;
    qint64 m_lastTransportErrorAt = 0;
    QElapsedTimer m_clock;
};
