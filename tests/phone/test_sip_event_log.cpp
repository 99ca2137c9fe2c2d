/*
 * Pins down the text that SipEventLog writes for SIP events, in two table-driven tests that need
 * no running phone. The first builds an event with eventOf from a kind and a text, and compares
 * what lineFor returns, or a dash for no line. The second sends raw stack messages through
 * sanitizedLine and again through lineFor as a SipLogEvent, and expects the same text both ways.
 * The rows share no state, so their order does not matter.
 */
#include "test_registry.h"

#include "phone/home/sip_event_log.h"
#include "sip/sip_event.h"

#include <QTest>

#include <memory>

namespace {

// The event of a kind with its one text: the call's or the registration's reason, the caller's
// From header, the stack's log line.
std::unique_ptr<SipEvent> eventOf(const QString &kind, const QString &text)
{
    // The states are fixed here, confirmed for a call and failed for a registration, so the
    // expected lines in the table have to name exactly these.
    if (kind == QLatin1String("call")) {
        return std::make_unique<CallStateEvent>(CallState::confirmed, text);
    }
    if (kind == QLatin1String("registration")) {
        return std::make_unique<RegistrationStateEvent>(RegistrationState::failed, text);
    }
    if (kind == QLatin1String("incoming")) {
        return std::make_unique<IncomingCallEvent>(text);
    }
    // The text is ignored for a transfer: the event carries a status of 200 and a flag instead,
    // which is why that row passes an empty text.
    if (kind == QLatin1String("transfer")) {
        return std::make_unique<TransferStatusEvent>(200, true);
    }
    if (kind == QLatin1String("log")) {
        return std::make_unique<SipLogEvent>(text);
    }
    // A kind that matches no branch ends here, so a misspelt kind in a row shows up as an
    // UnknownSipEvent line rather than as an error. The text becomes the map's type.
    return std::make_unique<UnknownSipEvent>(QVariantMap{{QStringLiteral("type"), text}});
}

} // namespace

// What the SIP events leave in the debug log: one line an event, the stack's keep-alive lines
// left out, and whatever a peer or the stack wrote freed of digest values, media keys and line
// breaks and bounded in length.
class TestSipEventLog : public QObject {
    Q_OBJECT
private slots:
    void theLineOfEachEvent_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("line"); // "-" = none

        QTest::newRow("a call's state") << "call"
                                        << "200 OK"
                                        << "event: CallStateEvent state=CallState.confirmed reason=200 OK";
        QTest::newRow("a registration's state")
            << "registration"
            << "Unauthorized"
            << "event: RegistrationStateEvent state=RegistrationState.failed reason=Unauthorized";
        QTest::newRow("a caller over two lines")
            << "incoming"
            << "\"佐藤\" <sip:0399998888@pbx.example>\r\nX-Evil: 1"
            << "event: IncomingCallEvent from=\"佐藤\" <sip:0399998888@pbx.example> ⏎ X-Evil: 1";
        // The expected line ends in a blank: this event has no detail in the log, and its status
        // 200 does not appear. The unknown event below likewise leaves out its type.
        QTest::newRow("a transfer's progress") << "transfer"
                                               << ""
                                               << "event: TransferStatusEvent ";
        QTest::newRow("an unknown event") << "unknown"
                                          << "conference"
                                          << "event: UnknownSipEvent ";
        QTest::newRow("a stack line") << "log"
                                      << "REGISTER sent\nCSeq: 2"
                                      << "REGISTER sent ⏎ CSeq: 2";
        QTest::newRow("a keep-alive line") << "log"
                                           << "OPTIONS/cseq=42 keep-alive"
                                           << "-";
        // Guards the keep-alive filter against being too wide: the word OPTIONS alone must not
        // drop a line.
        QTest::newRow("another line about OPTIONS") << "log"
                                                    << "OPTIONS sent"
                                                    << "OPTIONS sent";
    }
    void theLineOfEachEvent()
    {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        QFETCH(QString, line);
        const std::optional<QString> out = SipEventLog::lineFor(*eventOf(kind, text));
        // The dash stands for an empty optional, so no row may expect a real line that consists of
        // just a dash.
        QCOMPARE(out.value_or(QStringLiteral("-")), line);
    }

    // Each digest header keeps its name and scheme only; digest values elsewhere and SRTP keys
    // keep their names; line breaks become one mark; past 2000 characters the line is cut.
    void whatALineKeeps_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("kept");

        QTest::newRow("a challenge") << "WWW-Authenticate: Digest realm=\"pbx\", nonce=\"n0\"\r\nCSeq: 1 REGISTER"
                                     << "WWW-Authenticate: Digest *** ⏎ CSeq: 1 REGISTER";
        // Header and scheme are matched without regard to case, and the spelling that came in is
        // kept.
        QTest::newRow("a proxy's challenge") << "proxy-authenticate: digest realm=\"pbx\", nonce=\"n0\""
                                             << "proxy-authenticate: digest ***";
        QTest::newRow("an answer without a blank") << "Authorization:Digest username=\"201\", response=\"ab\""
                                                   << "Authorization:Digest ***";
        // Quoted and bare values are both masked, the separators between them stay, and nc=1 is
        // left readable.
        QTest::newRow("digest values outside a header") << "retry nonce=\"n0\", cnonce=abc, response=\"0123\" nc=1"
                                                        << "retry nonce=***, cnonce=***, response=*** nc=1";
        // This header has no scheme before its values, so everything after its name goes, up to
        // the line break. The next header survives.
        QTest::newRow("the server's answer")
            << "Authentication-Info: rspauth=\"deadbeef\", nextnonce=\"n1\"\r\nCSeq: 2 REGISTER"
            << "Authentication-Info: *** ⏎ CSeq: 2 REGISTER";
        QTest::newRow("a proxy's answer") << "Proxy-Authentication-Info:rspauth=\"deadbeef\""
                                          << "Proxy-Authentication-Info: ***";
        QTest::newRow("the server's answer outside a header") << "got rspauth=\"deadbeef\" nextnonce=n1 qop=auth"
                                                              << "got rspauth=*** nextnonce=*** qop=auth";
        QTest::newRow("a key in upper case") << "A=CRYPTO:2 AES_256_CM_HMAC_SHA1_80 inline:c2VjcmV0a2V5|2^31"
                                             << "A=CRYPTO:2 AES_256_CM_HMAC_SHA1_80 inline:***|2^31";
        QTest::newRow("blank lines") << "a\r\n\r\nb\n\nc"
                                     << "a ⏎ b ⏎ c";
        QTest::newRow("2000 characters") << QString(2000, QLatin1Char('x')) << QString(2000, QLatin1Char('x'));
        QTest::newRow("2001 characters") << QString(2001, QLatin1Char('x'))
                                         << QString(2000, QLatin1Char('x')) + QStringLiteral("…");
        // The bound applies after the replacement. The source has 1998 + 1 + 1 = 2000 characters
        // and would fit, but the line break grows into blank, mark, blank, which makes 2002.
        // Cutting at 2000 drops the last blank and the y, then the ellipsis follows.
        QTest::newRow("line breaks count towards the bound")
            << QString(1998, QLatin1Char('x')) + QStringLiteral("\ny")
            << QString(1998, QLatin1Char('x')) + QStringLiteral(" ⏎") + QStringLiteral("…");
    }
    void whatALineKeeps()
    {
        QFETCH(QString, message);
        QFETCH(QString, kept);
        QCOMPARE(SipEventLog::sanitizedLine(message), kept);
        // A stack line gets no "event:" prefix, so lineFor must return the sanitised text
        // unchanged.
        QCOMPARE(SipEventLog::lineFor(SipLogEvent(message)), std::optional<QString>(kept));
    }
};

APP_TEST(TestSipEventLog);

#include "test_sip_event_log.moc"
