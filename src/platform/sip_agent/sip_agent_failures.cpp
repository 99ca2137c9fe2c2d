#include "platform/sip_agent/sip_agent_failures.h"

#include "platform/sip_agent/sip_agent_text.h"

namespace {

// How long a transport cause seen in the log may explain a later "io error". The failure can
// come long after the line that names its cause: a request over UDP to a port that refuses is
// retransmitted until the transaction gives up after 64 x T1 = 32 s, and only then fails. 40 s
// covers that wait; a cause older than that belongs to another request.
constexpr qint64 transportCauseWindowMs = 40000;

} // namespace

void SipFailureReasons::noteLogLine(const QString &line)
{
    const QString cause = SipAgentText::transportCause(line);
    if (!cause.isEmpty()) {
        m_lastTransportError = cause;
        m_lastTransportErrorAt = m_clock.elapsed();
    }
}

QString SipFailureReasons::reasonFor(const std::shared_ptr<const linphone::ErrorInfo> &info, const std::string &message,
                                     int *code)
{
    const int protocolCode = info ? info->getProtocolCode() : 0;
    const linphone::Reason reason = info ? info->getReason() : linphone::Reason::None;
    QString phrase = info ? QString::fromStdString(info->getPhrase()) : QString();
    const bool transportFailure =
        reason == linphone::Reason::IOError || (protocolCode == 503 && phrase == QLatin1String("io error"));
    if (transportFailure) {
        *code = 0;
        const bool recent =
            !m_lastTransportError.isEmpty() && m_clock.elapsed() - m_lastTransportErrorAt < transportCauseWindowMs;
        if (recent) {
            return std::exchange(m_lastTransportError, QString());
        }
        return QStringLiteral("Connection timed out (no answer from the server)");
    }
    *code = protocolCode;
    if (!phrase.isEmpty()) {
        return phrase;
    }
    if (protocolCode == 408 || reason == linphone::Reason::NoResponse) {
        *code = protocolCode ? protocolCode : 408;
        return QStringLiteral("Request Timeout");
    }
    return QString::fromStdString(message);
}
