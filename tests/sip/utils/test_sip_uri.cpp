/*
 * Checks the helpers that read names, numbers and hosts out of SIP headers and URIs, and those
 * that choose what an active call shows. The parsing tables include malformed and unusual input,
 * because each helper has a fallback whose exact result callers see. The call label and peer name
 * tables fix which input wins when several are present. Every function under test gets all it
 * needs as arguments, so no hub, session or call is set up.
 */
#include "test_registry.h"

#include "sip/utils/sip_uri.h"

#include <QTest>

// Makes both types usable as QTest columns. The optional is needed to tell an absent URI from an
// empty one.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(CallState)

class TestSipUri : public QObject {
    Q_OBJECT
private slots:
    // The order of preference is a quoted name, then a bare name before the angle bracket, then
    // the user part of the URI, and finally the text itself.
    void displayName_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("expected");
        QTest::newRow("quoted name") << "\"Alice\" <sip:201@pbx>"
                                     << "Alice";
        QTest::newRow("quoted name with spaces") << "\" Alice Smith \" <sip:201@pbx>"
                                                 << "Alice Smith";
        QTest::newRow("starts with angle") << "<sip:201@pbx>"
                                           << "201";
        // The header name From: is dropped first, otherwise it would become part of the name. The
        // row after it shows that its case does not matter and that no space is needed.
        QTest::newRow("from prefix bare name") << "From: Bob <sips:300@x;tag=1>"
                                               << "Bob";
        QTest::newRow("FROM upper") << "FROM:\"Carol\"<sip:4@h>"
                                    << "Carol";
        // An empty quoted name counts as no name, so the number 555 is shown rather than a blank.
        QTest::newRow("empty quotes fall back") << "\"\" <sip:555@pbx>"
                                                << "555";
        QTest::newRow("bare uri") << "sip:777@pbx.example"
                                  << "777";
        QTest::newRow("plain number") << "0312345678"
                                      << "0312345678";
        QTest::newRow("empty") << ""
                               << "";
    }
    void displayName()
    {
        QFETCH(QString, from);
        QFETCH(QString, expected);
        QCOMPARE(displayNameFromSipFrom(from), expected);
    }

    // When no sip: or sips: user part followed by an at sign is found, the whole text is returned
    // after cleaning, so the result can be something other than a number.
    void extractNumber_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("expected");
        QTest::newRow("sip") << "\"A\" <sip:201@pbx>"
                             << "201";
        QTest::newRow("sips") << "<sips:+8131@pbx;transport=tls>"
                              << "+8131";
        // The scheme is matched in lower case only. Here the match fails and just the angle
        // brackets are removed.
        QTest::newRow("case sensitive scheme") << "<SIP:201@pbx>"
                                               << "SIP:201@pbx";
        // Cleaning removes quotes, brackets and outer spaces but keeps the space inside, which
        // gives 0312 x.
        QTest::newRow("no uri strips quotes and brackets") << "  \"0312\" <x> "
                                                           << "0312 x";
        // Without an at sign there is no user part, so the scheme stays in the result.
        QTest::newRow("no at sign") << "<sip:pbx.example>"
                                    << "sip:pbx.example";
    }
    void extractNumber()
    {
        QFETCH(QString, from);
        QFETCH(QString, expected);
        QCOMPARE(extractNumberFromSipFrom(from), expected);
    }

    // An empty optional is the single answer for every input without a usable host; the function
    // must not return an empty string instead.
    void hostFromUri_data()
    {
        QTest::addColumn<std::optional<QString>>("uri");
        QTest::addColumn<std::optional<QString>>("expected");
        const std::optional<QString> none;
        QTest::newRow("absent") << none << none;
        QTest::newRow("empty") << std::optional<QString>(QString()) << none;
        // The host is what lies between the at sign and the port or parameters. Its capitals are
        // kept, so a caller that compares hosts has to deal with case itself.
        QTest::newRow("port and params keep case") << std::optional<QString>("sip:100@Host.Example:5061;transport=tls")
                                                   << std::optional<QString>("Host.Example");
        QTest::newRow("no scheme") << std::optional<QString>("100@pbx") << std::optional<QString>("pbx");
        QTest::newRow("no at") << std::optional<QString>("sip:pbx.example") << none;
        QTest::newRow("empty host") << std::optional<QString>("sip:100@:5060") << none;
        // Trimming comes after the cut at the semicolon, since the spaces surround the host and
        // not the whole URI.
        QTest::newRow("spaces trimmed") << std::optional<QString>("sip:1@ pbx ;x") << std::optional<QString>("pbx");
        // The split is at the first at sign, so a@b@c yields b@c, not c.
        QTest::newRow("upper scheme not removed, first at wins")
            << std::optional<QString>("SIP:a@b@c") << std::optional<QString>("b@c");
    }
    void hostFromUri()
    {
        QFETCH(std::optional<QString>, uri);
        QFETCH(std::optional<QString>, expected);
        QCOMPARE(hostFromSipUri(uri), expected);
    }

    // Accepted are ASCII digits, star, hash and plus. One other character anywhere makes the whole
    // text invalid, and so does an empty text.
    void dialString_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("expected");
        QTest::newRow("digits") << "0312345678" << true;
        QTest::newRow("prefix and hash") << "*842#0312345678" << true;
        QTest::newRow("plus") << "+81312345678" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("other host") << "100@other.example" << false;
        QTest::newRow("uri params") << "100;transport=tcp" << false;
        QTest::newRow("space") << "03 1234" << false;
        // Line breaks end a header line in SIP, so digits followed by CR LF must not pass as
        // something to dial.
        QTest::newRow("crlf") << "100\r\nX: y" << false;
        // Full-width digits are digits to QChar::isDigit, so the check has to compare against the
        // ASCII range.
        QTest::newRow("full-width digits") << "０３" << false;
    }
    void dialString()
    {
        QFETCH(QString, text);
        QFETCH(bool, expected);
        QCOMPARE(isDialString(text), expected);
    }

    // The caller's name from the From header wins, then the room name if this is a room call, then
    // the dialled text.
    void peerName_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("dialled");
        QTest::addColumn<bool>("isRoomCall");
        QTest::addColumn<QString>("roomName");
        QTest::addColumn<QString>("expected");
        QTest::newRow("from wins") << "\"Alice\" <sip:1@h>"
                                   << "999" << true << "営業"
                                   << "Alice";
        QTest::newRow("room name") << ""
                                   << "999" << true << "営業"
                                   << "営業";
        // A room call with an empty name falls back to the dialled number instead of showing
        // nothing.
        QTest::newRow("room without name") << ""
                                           << "999" << true << ""
                                           << "999";
        // The room name is ignored when the call is not a room call, even if one is given.
        QTest::newRow("not a room") << ""
                                    << "999" << false << "営業"
                                    << "999";
    }
    void peerName()
    {
        QFETCH(QString, from);
        QFETCH(QString, dialled);
        QFETCH(bool, isRoomCall);
        QFETCH(QString, roomName);
        QFETCH(QString, expected);
        QCOMPARE(activeCallPeerName(from, dialled, isRoomCall, roomName), expected);
    }

    // The expected times all come from the 65 seconds passed by the test, which the formatter
    // writes as 01:05.
    void callLabel_data()
    {
        QTest::addColumn<bool>("connecting");
        QTest::addColumn<bool>("onHold");
        QTest::addColumn<CallState>("state");
        QTest::addColumn<QString>("expected");
        QTest::newRow("connecting calling") << true << false << CallState::calling << "接続中...";
        // Once the call is confirmed the running time is shown, even if the connecting flag is
        // still set.
        QTest::newRow("connecting confirmed") << true << false << CallState::confirmed << "通話中 01:05";
        QTest::newRow("calling") << false << false << CallState::calling << "発信中...";
        QTest::newRow("ringing") << false << false << CallState::ringing << "呼出中";
        QTest::newRow("ended") << false << false << CallState::ended << "通話終了";
        QTest::newRow("failed") << false << false << CallState::failed << "接続失敗";
        QTest::newRow("none") << false << false << CallState::none << "";
        // Hold changes the word in front but keeps the time.
        QTest::newRow("held") << false << true << CallState::confirmed << "保留中 01:05";
    }
    void callLabel()
    {
        QFETCH(bool, connecting);
        QFETCH(bool, onHold);
        QFETCH(CallState, state);
        QFETCH(QString, expected);
        // Pads minutes and seconds to two digits: 65 / 60 is 1 and 65 % 60 is 5, giving 01:05.
        auto format = [](int s) {
            return QStringLiteral("%1:%2").arg(s / 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
        };
        QCOMPARE(activeCallLabel(format, connecting, onHold, 65, state), expected);
    }

    // textForm includes the type name, while valueName gives the value alone.
    void stateTextForms()
    {
        QCOMPARE(textForm(CallState::confirmed), QStringLiteral("CallState.confirmed"));
        QCOMPARE(textForm(RegistrationState::unregistering), QStringLiteral("RegistrationState.unregistering"));
        QCOMPARE(valueName(RegistrationState::failed), QStringLiteral("failed"));
    }
};
APP_TEST(TestSipUri);

#include "test_sip_uri.moc"
