/*
 * Classifies single log lines by plain substring search. One function turns a line into a short
 * failure text by trying its rules from the top, where the first match wins; the other checks a
 * line against a fixed list of fragments. Neither keeps state or needs the other to run first.
 */
#include "platform/sip_agent/sip_agent_text.h"

#include <QRegularExpression>

namespace SipAgentText {

QString transportCause(const QString &logLine)
{
    const QString l = logLine.toLower();
    const bool tls = l.contains(QLatin1String("tls")) || l.contains(QLatin1String("ssl"))
                     || l.contains(QLatin1String("x509")) || l.contains(QLatin1String("handshake"));
    // Must come before the handshake rule: "TLS handshake: certificate expired" fits both, and
    // here it gives "TLS certificate verification failed (expired)". The word x509 alone meets
    // both halves of the condition.
    if (tls
        && (l.contains(QLatin1String("certificate")) || l.contains(QLatin1String("verif"))
            || l.contains(QLatin1String("x509")) || l.contains(QLatin1String("cn-mismatch"))
            || l.contains(QLatin1String("not trusted")))) {
        QString detail;
        if (l.contains(QLatin1String("cn-mismatch"))) {
            detail = QStringLiteral(" (CN-mismatch)");
        } else if (l.contains(QLatin1String("not trusted")) || l.contains(QLatin1String("not-trusted"))) {
            detail = QStringLiteral(" (not trusted)");
        } else if (l.contains(QLatin1String("expired"))) {
            detail = QStringLiteral(" (expired)");
        }
        return QStringLiteral("TLS certificate verification failed") + detail;
    }
    // "handshake" also sets tls, so that word alone is enough; "alert" needs tls or ssl beside it.
    if (tls && (l.contains(QLatin1String("handshake")) || l.contains(QLatin1String("alert")))) {
        return QStringLiteral("TLS handshake failed");
    }
    // From here on tls no longer matters: "ssl: connection reset" falls through to the EOF rule.
    if (l.contains(QLatin1String("connection refused"))) {
        return QStringLiteral("Connection refused");
    }
    if (l.contains(QLatin1String("timed out")) || l.contains(QLatin1String("connection timeout"))) {
        return QStringLiteral("Connection timed out");
    }
    if (l.contains(QLatin1String("could not resolve")) || l.contains(QLatin1String("resolution failed"))
        || l.contains(QLatin1String("name or service not known")) || l.contains(QLatin1String("host not found"))) {
        return QStringLiteral("host not found");
    }
    if (l.contains(QLatin1String("connection reset")) || l.contains(QLatin1String("end of file"))
        || l.contains(QLatin1String("broken pipe"))) {
        return QStringLiteral("EOF: the server closed the connection");
    }
    return {};
}

bool isNoise(const QString &logLine)
{
    // Matched with case, unlike the rules above, so ALSA and alsa are separate entries.
    static const char *const noise[] = {
        "suitable soundcard", "linphone database", "bctbx_file_open", "ALSA", "alsa", "hold_music",
        "Cannot open file",   "playing file",      "Could not open",  "lime", "LIME", "No such file",
    };
    for (const char *n : noise) {
        if (logLine.contains(QLatin1String(n))) {
            return true;
        }
    }
    return false;
}

} // namespace SipAgentText
