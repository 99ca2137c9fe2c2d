/*
 * Checks the channel that carries one call's audio and text commands over a WebSocket, with a fake
 * media server at the other end. A socket test scripts the server for a media id, connects a
 * channel to that id, lets the server send text or audio, and reads the result from the channel's
 * state, its signals, the log and the server's record of the leg. The script has to be set before
 * connecting, since it decides what the server sends on its own. MediaStart parsing, the wording
 * of a conflict and the production URL are checked as tables, without a network.
 */
#include "fake_hub/fake_call_hub.h"
#include "test_env.h"
#include "test_registry.h"

#include "base/json_util.h"
#include "core/log/debug_logger.h"
#include "sip/websocket/media_channel.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

// Lets std::optional<MediaStart> travel in a test table, whose cells are stored as QVariant. The
// macro must stand outside any namespace, and before the first use of the type in a column.
Q_DECLARE_METATYPE(std::optional<MediaStart>)

namespace {
bool logged(const QString &fragment) { return DebugLogger::instance().loggedForTests(fragment); }
} // namespace

class TestMediaChannel : public QObject {
    Q_OBJECT
private:
    // The fake call hub is built on this one, so this is declared first and destroyed last.
    std::unique_ptr<FakeHub> m_hub;
    std::unique_ptr<FakeCallHub> m_calls;

    // The host is not contacted: the builder passed here leads to the fake server. It must still
    // be a valid host, because the channel checks it before using the builder.
    std::unique_ptr<MediaChannel> channel(const QString &id, const QString &host = QStringLiteral("media.example"))
    {
        return std::make_unique<MediaChannel>(id, host, m_calls->mediaUrlBuilder());
    }

    // A channel to media "m1", connected, whose server announces nothing and sends no tone; null
    // when the server never saw it.
    std::unique_ptr<MediaChannel> silentChannel()
    {
        // With no announcement and no tone, what the test sends later is the only media text the
        // channel gets, so waits and log checks have a single possible cause.
        FakeMediaServer::Script script;
        script.form = FakeMediaServer::StartForm::none;
        script.sendTone = false;
        m_calls->media().script(QStringLiteral("m1"), script);
        auto c = channel(QStringLiteral("m1"));
        TestEnv::await(c->connect());
        // Null tells the caller that the server did not see the leg; QVERIFY cannot be used here
        // because it returns without a value. Callers check the pointer first.
        return m_calls->media().waitForLeg(QStringLiteral("m1")) ? std::move(c) : nullptr;
    }

private slots:
    void init()
    {
        TestEnv::reset();
        m_hub = std::make_unique<FakeHub>();
        QVERIFY(m_hub->start());
        m_calls = std::make_unique<FakeCallHub>(*m_hub, QStringLiteral("tok-1"));
    }
    void cleanup()
    {
        // Reverse order of creation: the call hub goes before the hub it was built on.
        m_calls.reset();
        m_hub.reset();
    }

    // ---- MEDIA_START shapes -------------------------------------------------------------------

    void readsMediaStart_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<MediaStart>>("expected");
        // 160 bytes are 20 ms of ulaw: 8000 one-byte samples a second × 0.02 s. The connection id
        // is required in the message but is not part of the result.
        const std::optional<MediaStart> ulaw = MediaStart{QStringLiteral("ulaw"), 160, 20};
        const std::optional<MediaStart> none;
        QTest::newRow("json")
            << R"({"event":"MEDIA_START","connection_id":"c1","format":"ulaw","optimal_frame_size":160,"ptime":20})"
            << ulaw;
        QTest::newRow("plain line") << "MEDIA_START connection_id:c1 format:ulaw optimal_frame_size:160 ptime:20"
                                    << ulaw;
        // Runs of spaces and tabs separate the words, and a word without a colon is skipped
        // instead of spoiling the line.
        QTest::newRow("plain, extra spaces and a stray word")
            << "  MEDIA_START   connection_id:c1 junk format:ulaw\toptimal_frame_size:160  ptime:20 " << ulaw;
        // Each word is split at its first colon, so the id here is "a:b:c". Of the two formats the
        // later one wins, giving ulaw.
        QTest::newRow("plain, a value with colons, a repeated key keeps the last")
            << "MEDIA_START connection_id:a:b:c format:alaw format:ulaw optimal_frame_size:160 ptime:20" << ulaw;
        // JSON types are taken strictly: a number in quotes is not converted, although in the
        // plain form the same digits are read from text.
        QTest::newRow("json frame size as text")
            << R"({"event":"MEDIA_START","connection_id":"c1","format":"ulaw","optimal_frame_size":"160","ptime":20})"
            << none;
        // A whole number written as 160.0 is a floating-point value in JSON parsing and is refused
        // like any other fraction.
        QTest::newRow("json frame size with a fraction")
            << R"({"event":"MEDIA_START","connection_id":"c1","format":"ulaw","optimal_frame_size":160.0,"ptime":20})"
            << none;
        QTest::newRow("json ptime missing")
            << R"({"event":"MEDIA_START","connection_id":"c1","format":"ulaw","optimal_frame_size":160})" << none;
        QTest::newRow("json connection id a number")
            << R"({"event":"MEDIA_START","connection_id":1,"format":"ulaw","optimal_frame_size":160,"ptime":20})"
            << none;
        // The id has to be there as a string, but it is not compared with the call the channel
        // belongs to.
        QTest::newRow("json connection id of another call still counts")
            << R"({"event":"MEDIA_START","connection_id":"other","format":"ulaw","optimal_frame_size":160,"ptime":20})"
            << ulaw;
        QTest::newRow("plain, frame size not a number")
            << "MEDIA_START connection_id:c1 format:ulaw optimal_frame_size:x ptime:20" << none;
        QTest::newRow("plain, no connection id") << "MEDIA_START format:ulaw optimal_frame_size:160 ptime:20" << none;
        // The word with an empty key is passed over and the rest of the line still counts.
        QTest::newRow("plain, key without a name")
            << "MEDIA_START :c1 connection_id:c1 format:ulaw optimal_frame_size:160 ptime:20" << ulaw;
    }
    void readsMediaStart()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<MediaStart>, expected);
        // Text that parses as a JSON object goes to the strict reader, and everything else to the
        // plain one. A plain line is not JSON, so it takes the second way.
        const auto object = json::parseOrdered(text.toUtf8());
        const auto parsed =
            object && object->is_object() ? MediaStart::tryParse(*object) : MediaStart::tryParsePlain(text);
        // Checked first because a failed QCOMPARE leaves the function, so *parsed below is reached
        // only when both sides hold a value.
        QCOMPARE(parsed.has_value(), expected.has_value());
        if (expected) {
            QCOMPARE(*parsed, *expected);
        }
    }

    // Over the socket: both forms complete the first-MEDIA_START wait; an unreadable one is
    // logged and the wait stays open for a later readable one.
    void firstMediaStartOverTheSocket_data()
    {
        // The form travels as an int, which a test table can hold without registering the enum,
        // and is cast back in the test.
        QTest::addColumn<int>("form");
        QTest::newRow("json") << static_cast<int>(FakeMediaServer::StartForm::json);
        QTest::newRow("plain") << static_cast<int>(FakeMediaServer::StartForm::plain);
    }
    void firstMediaStartOverTheSocket()
    {
        QFETCH(int, form);
        FakeMediaServer::Script script;
        script.form = static_cast<FakeMediaServer::StartForm>(form);
        script.sendTone = false;
        m_calls->media().script(QStringLiteral("m1"), script);
        auto c = channel(QStringLiteral("m1"));
        TestEnv::await(c->connect());
        // The server may announce before or after this call; the wait is met in both cases,
        // because the first readable MEDIA_START is remembered. The argument is the limit in
        // milliseconds.
        const MediaStart start = TestEnv::await(c->firstStart(5000));
        QCOMPARE(start, (MediaStart{QStringLiteral("ulaw"), 160, 20}));
        QVERIFY(logged(QStringLiteral("MediaChannel: MEDIA_START format=ulaw frame=160 ptime=20")));
        TestEnv::await(c->close());
    }

    // Two values are kept apart: start() holds the latest readable announcement, while
    // firstStart() stays with the first one. After the frame sizes "160" (refused), 160 and 320,
    // start() gives 320 and firstStart() still 160.
    void laterMediaStartReplacesOnlyTheLatest()
    {
        auto c = silentChannel();
        QVERIFY(c);
        m_calls->media().sendText(
            QStringLiteral("m1"),
            R"({"event":"MEDIA_START","connection_id":"m1","format":"ulaw","optimal_frame_size":"160","ptime":20})");
        QTRY_VERIFY(logged(QStringLiteral("MediaChannel: MEDIA_START を読めない text=")));
        // An unreadable announcement leaves nothing behind, so start() is still empty.
        QVERIFY(!c->start());
        m_calls->media().sendText(QStringLiteral("m1"),
                                  "MEDIA_START connection_id:m1 format:ulaw optimal_frame_size:160 ptime:20");
        QCOMPARE(TestEnv::await(c->firstStart(5000)).optimalFrameSize, 160);
        m_calls->media().sendText(QStringLiteral("m1"),
                                  "MEDIA_START connection_id:m1 format:ulaw optimal_frame_size:320 ptime:40");
        QTRY_COMPARE(c->start()->optimalFrameSize, 320);
        QCOMPARE(TestEnv::await(c->firstStart(5000)).optimalFrameSize, 160);
        TestEnv::await(c->close());
    }

    // The server announces nothing, so the 100 ms limit is the only thing that can end this wait.
    // It ends as an error whose text names the limit.
    void firstMediaStartIsBounded()
    {
        auto c = silentChannel();
        QVERIFY(c);
        const auto error = TestEnv::awaitError(c->firstStart(100));
        QVERIFY(error);
        QVERIFY2(error->contains(QStringLiteral("MEDIA_START が 100ms 以内に届かない")), qPrintable(*error));
        TestEnv::await(c->close());
    }

    // The name is the "event" value in JSON and the first word in a plain text. JSON without an
    // event has no name, so the text itself is logged in its place.
    void unknownEventsAreLoggedByName_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("line");
        QTest::newRow("json event") << R"({"event":"MEDIA_STOP"})"
                                    << "MediaChannel: 未対応の通知 event=MEDIA_STOP";
        QTest::newRow("plain word") << "HELLO there"
                                    << "MediaChannel: 未対応の通知 event=HELLO";
        QTest::newRow("json without event") << R"({"foo":1})"
                                            << R"(MediaChannel: 未対応の通知 event={"foo":1})";
    }
    void unknownEventsAreLoggedByName()
    {
        QFETCH(QString, text);
        QFETCH(QString, line);
        auto c = channel(QStringLiteral("m1"));
        TestEnv::await(c->connect());
        QVERIFY(m_calls->media().waitForLeg(QStringLiteral("m1")));
        m_calls->media().sendText(QStringLiteral("m1"), text);
        QTRY_VERIFY(logged(line));
        TestEnv::await(c->close());
    }

    // The media server's texts reach the log cut to 300 characters with their length, on one line.
    void outsideTextIsCutInTheLog_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("line");
        const QString million(1000000, QLatin1Char('x'));
        // The expected form of a cut text: its first 300 characters, then a note giving the full
        // length.
        const QString cut = QString(300, QLatin1Char('x')) + QStringLiteral("…（全 1000000 文字）");
        QTest::newRow("an unknown event of a million characters")
            << million << QStringLiteral("MediaChannel: 未対応の通知 event=") + cut;
        // The cut counts from the start of the whole text: "MEDIA_START " takes 12 of the 300
        // characters, which leaves 288 for the filler, and the total becomes 1000012.
        QTest::newRow("an unreadable MEDIA_START of a million characters")
            << QStringLiteral("MEDIA_START ") + million
            << QStringLiteral("MediaChannel: MEDIA_START を読めない text=MEDIA_START ") + QString(288, QLatin1Char('x'))
                   + QStringLiteral("…（全 1000012 文字）");
        // This announcement is readable, so the cut applies to the format alone, and the frame
        // size and ptime still follow it on the line.
        QTest::newRow("a format of a million characters")
            << QStringLiteral("MEDIA_START connection_id:m1 format:") + million
                   + QStringLiteral(" optimal_frame_size:160 ptime:20")
            << QStringLiteral("MediaChannel: MEDIA_START format=") + cut + QStringLiteral(" frame=160 ptime=20");
        // JSON parsing turns \n into a real line break. The expected line, a raw string, holds a
        // backslash and an n instead, so the break is escaped and the text after it cannot look
        // like a log line of its own.
        QTest::newRow("an event name with a line break")
            << R"({"event":"MEDIA_STOP\n2026-01-01T00:00:00.000 [FernioSIP] 偽の行"})"
            << R"(MediaChannel: 未対応の通知 event=MEDIA_STOP\n2026-01-01T00:00:00.000 [FernioSIP] 偽の行)";
    }
    void outsideTextIsCutInTheLog()
    {
        QFETCH(QString, text);
        QFETCH(QString, line);
        // Clears earlier lines, so that the loop at the end judges what this row logged.
        DebugLogger::instance().clearRecentForTests();
        auto c = silentChannel();
        QVERIFY(c);
        m_calls->media().sendText(QStringLiteral("m1"), text);
        // Here contains() is asked of a list, so a whole entry must equal the expected line; a
        // longer entry that merely includes it does not match.
        QTRY_VERIFY(DebugLogger::instance().recentForTests().contains(line));
        for (const QString &entry : DebugLogger::instance().recentForTests()) {
            QVERIFY2(entry.size() < 500 && !entry.contains(QLatin1Char('\n')), qPrintable(entry.left(200)));
        }
        TestEnv::await(c->close());
    }

    // ---- flow control, audio, commands ---------------------------------------------------------

    void xoffDropsAudioUntilXon()
    {
        FakeMediaServer::Script script;
        script.sendTone = false;
        m_calls->media().script(QStringLiteral("m1"), script);
        auto c = channel(QStringLiteral("m1"));
        TestEnv::await(c->connect());
        QVERIFY(m_calls->media().waitForLeg(QStringLiteral("m1")));
        m_calls->media().sendText(QStringLiteral("m1"), QStringLiteral("MEDIA_XOFF"));
        QTRY_VERIFY(c->isPaused());
        // The frame sent while paused must be dropped, not kept for later. Had it been queued, it
        // would have reached the server ahead of the 'b' frame, and the audio compared below would
        // begin with 'a'.
        c->sendAudio(QByteArray(160, 'a'));
        m_calls->media().sendText(QStringLiteral("m1"), QStringLiteral("MEDIA_XON"));
        // The second frame may be sent only once the channel has read the XON; sent earlier, it
        // would be dropped as well.
        QTRY_VERIFY(!c->isPaused());
        c->sendAudio(QByteArray(160, 'b'));
        auto *leg = m_calls->media().leg(QStringLiteral("m1"));
        QTRY_COMPARE(leg->framesReceived, 1);
        QCOMPARE(leg->audioReceived, QByteArray(160, 'b'));
        QVERIFY(logged(QStringLiteral("MediaChannel: MEDIA_XOFF（送信を止める）")));
        QVERIFY(logged(QStringLiteral("MediaChannel: MEDIA_XON（送信を再開する）")));
        TestEnv::await(c->close());
    }

    void receivesAudioAndSendsBareCommands()
    {
        auto c = channel(QStringLiteral("m1"));
        // Connected before the channel is, because the server starts its tone by itself and the
        // first frames could otherwise be missed.
        QSignalSpy audio(c.get(), &MediaChannel::audio);
        TestEnv::await(c->connect());
        QTRY_VERIFY(audio.count() >= 2);
        // One signal carries one frame: 160 bytes, or 20 ms of ulaw.
        QCOMPARE(audio.first().first().toByteArray().size(), 160);
        c->answer();
        c->hangup();
        auto *leg = m_calls->media().leg(QStringLiteral("m1"));
        // The commands travel as single words without JSON around them, and in the order of the
        // calls.
        QTRY_COMPARE(leg->commands, (QStringList{QStringLiteral("ANSWER"), QStringLiteral("HANGUP")}));
        TestEnv::await(c->close());
        QTRY_VERIFY(!leg->connection || !leg->connection->isOpen());
        // The leg may already have let go of its connection, so the close code is compared only
        // while there is one to ask.
        QCOMPARE(leg->connection ? leg->connection->closeCode() : 1000, 1000);
    }

    // ---- closing ---------------------------------------------------------------------------------

    void serverCloseCompletesClosedOnceAndCloseEndsAudio()
    {
        auto c = channel(QStringLiteral("m1"));
        QSignalSpy closedSpy(c.get(), &MediaChannel::channelClosed);
        QSignalSpy ended(c.get(), &MediaChannel::audioEnded);
        TestEnv::await(c->connect());
        QVERIFY(m_calls->media().waitForLeg(QStringLiteral("m1")));
        m_calls->media().hangUp(QStringLiteral("m1"));
        // The server's close completes the channel without a call to close(), but it does not end
        // the audio: that signal is still at 0 here.
        QTRY_VERIFY(c->isClosed());
        QCOMPARE(closedSpy.count(), 1);
        QCOMPARE(ended.count(), 0);
        QVERIFY(logged(QStringLiteral("MediaChannel: 切れた code=1000")));
        // Still needed after the server has closed, since this is what ends the audio. It must not
        // report the close a second time, so the first spy stays at 1.
        TestEnv::await(c->close());
        QCOMPARE(closedSpy.count(), 1);
        QCOMPARE(ended.count(), 1);
    }

    // ---- refusals, URLs and what the log shows --------------------------------------------------

    void conflictOn409()
    {
        // Holds the id for the length of the test, so that the fake server answers the second
        // handshake for it with 409.
        auto first = channel(QStringLiteral("m9"));
        TestEnv::await(first->connect());
        auto second = channel(QStringLiteral("m9"));
        const auto error = TestEnv::awaitError(second->connect());
        QVERIFY(error);
        // The conflict has an error type of its own, so that a caller can tell "someone else is
        // connected" from an ordinary failure.
        QVERIFY2(error->startsWith(QStringLiteral("MediaAlreadyConnectedException: 別の接続が先に繋いでいた url=")),
                 qPrintable(*error));
        QVERIFY(logged(QStringLiteral("MediaChannel: 別の接続が先に繋いでいた url=")));
        TestEnv::await(first->close());
    }

    // A conflict is recognised from the error's wording alone. The two positive rows share "status
    // code: 409" and differ around it; a 404 in the same Qt sentence must not match.
    void conflictIsReadFromQtsOwnWording_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("conflict");
        QTest::newRow("Qt 6") << "QWebSocketPrivate::processHandshake: Unhandled http status code: 409 (Conflict)."
                              << true;
        QTest::newRow("other clients") << "WebSocketException: HTTP status code: 409" << true;
        QTest::newRow("another status")
            << "QWebSocketPrivate::processHandshake: Unhandled http status code: 404 (Not Found)." << false;
        QTest::newRow("network") << "Connection refused" << false;
    }
    void conflictIsReadFromQtsOwnWording()
    {
        QFETCH(QString, text);
        QFETCH(bool, conflict);
        QCOMPARE(MediaAlreadyConnectedException::looksLikeConflict(text), conflict);
    }

    void otherRefusalIsRethrown()
    {
        // Registered for the path in front of the ids, so it also answers for m1. A 503 is refused
        // like a 409 but must keep its own error.
        m_hub->webSocket(QStringLiteral("/media/")).decideUpgrade([](const RecordedRequest &) {
            return std::optional<FakeAnswer>(FakeAnswer(503, "{}"));
        });
        auto c = channel(QStringLiteral("m1"));
        const auto error = TestEnv::awaitError(c->connect());
        QVERIFY(error);
        QVERIFY(!error->contains(QStringLiteral("MediaAlreadyConnectedException")));
        QVERIFY(logged(QStringLiteral("MediaChannel: 繋げない url=")));
    }

    void buildsTheProductionUrl_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("url"); // empty: refused
        QTest::newRow("plain") << "media.example.jp"
                               << "abc123"
                               << "wss://media.example.jp:8089/media/abc123";
        QTest::newRow("ipv4") << "192.0.2.10"
                              << "x"
                              << "wss://192.0.2.10:8089/media/x";
        // The slashes become %2F, so the id stays a single path segment and the dots cannot climb
        // out of /media/.
        QTest::newRow("id with slash and dots stays one segment") << "media.example"
                                                                  << "../../admin"
                                                                  << "wss://media.example:8089/media/..%2F..%2Fadmin";
        // Left as they are, ? and # would start a query and a fragment, and the server would see
        // just "a" as the id.
        QTest::newRow("id with query and fragment characters") << "media.example"
                                                               << "a?b#c"
                                                               << "wss://media.example:8089/media/a%3Fb%23c";
        // The host must be a bare name or address. This row and the three after it add a path,
        // user info, a port and a query, each of which would change where the URL points.
        QTest::newRow("host with a path") << "evil.example/x"
                                          << "a"
                                          << "";
        QTest::newRow("host with user info") << "user@evil.example"
                                             << "a"
                                             << "";
        QTest::newRow("host with a port") << "media.example:443"
                                          << "a"
                                          << "";
        QTest::newRow("host with a query") << "media.example?x"
                                           << "a"
                                           << "";
        QTest::newRow("empty host") << ""
                                    << "a"
                                    << "";
        QTest::newRow("empty id") << "media.example"
                                  << ""
                                  << "";
    }
    void buildsTheProductionUrl()
    {
        QFETCH(QString, host);
        QFETCH(QString, id);
        QFETCH(QString, url);
        // No builder is passed, so the channel forms its production URL. It is not connected, and
        // the test needs no server at that address.
        MediaChannel c(id, host);
        // Compared fully encoded, so that the percent forms of the id show up in the text.
        QCOMPARE(c.uri().toString(QUrl::FullyEncoded), url);
        if (!url.isEmpty()) {
            // The host is read back from the finished URL, to show that the whole input ended up
            // as the host and no part of it elsewhere.
            QCOMPARE(c.uri().host(), host);
            QCOMPARE(c.uri().port(), 8089);
        }
    }

    // An invalid host never reaches the builder or the network, whatever the builder.
    void refusesABadHostBeforeAnyTraffic()
    {
        auto c = channel(QStringLiteral("m1"), QStringLiteral("127.0.0.1/x"));
        // Compared as a difference, so the check does not depend on what the hub has seen before.
        const int before = m_hub->requestCount();
        QVERIFY(TestEnv::awaitError(c->connect()));
        QCOMPARE(m_hub->requestCount(), before);
        QVERIFY(m_calls->media().legs().isEmpty());
    }

    // The connection id is the media socket's only credential: the log keeps its last 4
    // characters only.
    void logsTheUrlWithTheIdMasked()
    {
        const QString id = QStringLiteral("secret-media-id-7f3a");
        auto c = channel(id);
        TestEnv::await(c->connect());
        QVERIFY(logged(QStringLiteral("MediaChannel: 繋いだ url=")));
        // The masked form is an ellipsis followed by the last four characters of the id.
        QVERIFY(logged(QStringLiteral("…7f3a")));
        // Goes through the recent lines and not just the one for the connection, since other steps
        // of connecting may log the URL too.
        for (const QString &line : DebugLogger::instance().recentForTests()) {
            QVERIFY2(!line.contains(QStringLiteral("secret-media")), qPrintable(line));
        }
        TestEnv::await(c->close());
    }
};
APP_TEST(TestMediaChannel);

#include "test_media_channel.moc"
