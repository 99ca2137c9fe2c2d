/*
 * Runs a WebSocketCallCoordinator against a fake hub that serves both the control channel and the
 * media sockets, with a fake audio device and virtual time. A test acts through the coordinator or
 * makes the hub send a message, then compares the emitted events, the control messages, the media
 * commands and the log. Since the two sockets and the coordinator work asynchronously, a test
 * waits for a sign that one step has arrived, often a log line, before it takes the next. Checks
 * that nothing happened come after such a sign, or after the event loop or the hub has gone quiet.
 */
#include "call_control_fixture.h"
#include "fake_audio_device.h"
#include "guarded_object.h"
#include "test_registry.h"

#include "core/call_alerts/ringtone_player.h"
#include "sip/call_history_repository.h"
#include "sip/websocket/websocket_call_coordinator.h"

#include <QJsonArray>
#include <QTest>

#include <memory>

namespace {

// What the coordinator emitted, as short texts: "calling", "failed:<reason>", "incoming:<from>".
class EventLog : public QObject {
public:
    explicit EventLog(WebSocketCallCoordinator &coordinator)
    {
        // The log is the context object of the connection, so destroying it also disconnects it.
        // Entries keep the order of emission, and events of other types are left out.
        connect(&coordinator, &WebSocketCallCoordinator::event, this, [this](const SipEventPtr &e) {
            if (const auto *s = e->as<CallStateEvent>()) {
                // The reason is added only when there is one: a failed state with reason X reads
                // "failed:X", a calling state without a reason just "calling".
                entries << (s->reason.isEmpty() ? valueName(s->state) : valueName(s->state) + ":" + s->reason);
            } else if (const auto *i = e->as<IncomingCallEvent>()) {
                entries << QStringLiteral("incoming:") + i->from;
            }
        });
    }
    QStringList entries;
};

// A part of a log line is enough, so some tests pass only its distinctive end.
bool logged(const QString &fragment) { return CallControlFixture::logged(fragment); }

} // namespace

class TestWebSocketCallCoordinator : public QObject {
    Q_OBJECT
private:
    // Declared first and so destroyed last: the hub outlives the coordinator and the device even
    // when cleanup has not released them.
    CallControlFixture f;
    // The coordinator gets this as a raw pointer through its dependencies, so the device has to
    // outlive it.
    std::unique_ptr<FakeAudioDevice> m_device;
    // In guarded memory: a step that reads it after it has gone is caught (usedAfterEnd).
    std::unique_ptr<GuardedObject<WebSocketCallCoordinator>> m_coordinator;
    std::unique_ptr<EventLog> m_events;

    // The first dereference opens the unique_ptr, the second the guarded object. Not to be used
    // once destroy() has run on it.
    WebSocketCallCoordinator &coordinator() { return **m_coordinator; }
    QStringList &events() { return m_events->entries; }
    // Gives an empty string before the first event, so a QTRY_COMPARE can poll it from the start.
    QString lastEvent() { return events().isEmpty() ? QString() : events().constLast(); }
    FakeMediaServer &media() { return f.calls->media(); }
    // A media script without the tone, for tests that look at signalling only. The form chooses
    // how MEDIA_START is sent; with none it is held back until the test calls sendStart.
    FakeMediaServer::Script silentScript(FakeMediaServer::StartForm form = FakeMediaServer::StartForm::json)
    {
        FakeMediaServer::Script s;
        s.form = form;
        s.sendTone = false;
        return s;
    }
    // Without a value the notifies_answer key is left out altogether, which is a different message
    // from one that says false. No call_id is sent, so the hub gives the call no id.
    void sendReady(const QString &mediaId, std::optional<bool> notifiesAnswer)
    {
        QJsonObject ready{{"type", "call_ready"}, {"media_host", "127.0.0.1"}, {"media_connection_id", mediaId}};
        if (notifiesAnswer) {
            ready.insert("notifies_answer", *notifiesAnswer);
        }
        f.calls->sendControl(ready);
    }
    // Places a call and lets the hub answer with call_ready; waits for calling.
    void place(const QString &mediaId, std::optional<bool> notifiesAnswer)
    {
        // A QVERIFY that fails in a helper returns from the helper only; the calling test is
        // marked as failed but runs on.
        QVERIFY(coordinator().placeCall(QStringLiteral("0312345678"), {}));
        QVERIFY(f.calls->waitForControlMessages("place_call"));
        sendReady(mediaId, notifiesAnswer);
    }
    // An incoming call that rings on this device.
    void ringIn(const QString &callId, const QString &caller = QStringLiteral("0312345678"))
    {
        // The hub names the media leg after the call: "c2" gets "in-c2", the id the tests use to
        // look the leg up.
        const QString mediaId = f.calls->ring(callId, caller);
        QTRY_VERIFY(events().contains(QStringLiteral("ringing")));
        QVERIFY(media().leg(mediaId));
    }
    static bool closedByClient(FakeMediaServer::Leg *leg)
    {
        // The close is awaited before the commands are read, so a HANGUP sent just ahead of it has
        // been recorded by then.
        return leg && leg->connection && leg->connection->waitForClosed() && leg->commands.contains("HANGUP");
    }

private slots:
    // Set once, before a coordinator exists. From here on the retry waits and the MEDIA_START
    // timeout pass when a test calls Clock::advance, not by real waiting.
    void initTestCase() { Clock::useVirtualTime(); }
    void init()
    {
        QVERIFY(f.setUp());
        // The ringtone player keeps state outside the fixture, so it is reset here to stop one
        // test's ringing from showing up in the next.
        RingtonePlayer::resetForTests();
        QVERIFY(f.connectChannel());
        m_device = std::make_unique<FakeAudioDevice>();
        WebSocketCallCoordinator::Dependencies deps;
        deps.session.urlBuilder = f.calls->mediaUrlBuilder();
        // Only the address is handed over; m_device keeps the ownership.
        deps.session.audioDevice = m_device.get();
        m_coordinator = std::make_unique<GuardedObject<WebSocketCallCoordinator>>(deps);
        // The log is attached before start(), so events emitted from the very start are recorded
        // too.
        m_events = std::make_unique<EventLog>(coordinator());
        coordinator().start();
        QVERIFY(logged(QStringLiteral("WebSocketCallCoordinator: 見張り始めた")));
    }
    void cleanup()
    {
        // A test may have destroyed the guarded object already; then there is nothing left to
        // dispose of, and coordinator() must not be called.
        if (m_coordinator && *m_coordinator) {
            TestEnv::await(coordinator().dispose());
        }
        // Released in order of dependence: the log that listens to the coordinator, the
        // coordinator that holds the device's address, the device, and last the hub they all
        // talked to.
        m_events.reset();
        m_coordinator.reset();
        m_device.reset();
        f.tearDown();
    }

    // ---- outgoing ------------------------------------------------------------------------------

    void outgoingCallReady_data()
    {
        // Only a JSON true makes the coordinator wait for call_answered. In the other rows the
        // call counts as confirmed as soon as its media has started, because no answer will be
        // announced.
        QTest::addColumn<int>("notifies"); // -1 absent, 0 false, 1 true, 2 the text "true"
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("no answer notification") << -1 << QStringList{"calling", "confirmed"};
        QTest::newRow("notifies_answer false") << 0 << QStringList{"calling", "confirmed"};
        QTest::newRow("notifies_answer as text counts as false") << 2 << QStringList{"calling", "confirmed"};
        QTest::newRow("notifies_answer true") << 1 << QStringList{"calling", "ringing"};
    }
    void outgoingCallReady()
    {
        QFETCH(int, notifies);
        QFETCH(QStringList, expected);
        QVERIFY(coordinator().placeCall(QStringLiteral("0312345678"), {}));
        QVERIFY(f.calls->waitForControlMessages("place_call"));
        QJsonObject ready{{"type", "call_ready"}, {"media_host", "127.0.0.1"}, {"media_connection_id", "out-1"}};
        if (notifies == 0 || notifies == 1) {
            ready.insert("notifies_answer", notifies == 1);
        } else if (notifies == 2) {
            ready.insert("notifies_answer", "true");
        }
        f.calls->sendControl(ready);
        QTRY_COMPARE(events(), expected);
        // Holds for the ringing row as well: the audio runs from the moment the media is up,
        // before the far end has answered.
        QVERIFY(m_device->isStarted());
        QVERIFY(media().leg("out-1")->commands.isEmpty()); // no ANSWER on an outgoing call
        // Only this row is still waiting, so only here does call_answered bring confirmed.
        if (notifies == 1) {
            QVERIFY(logged(QStringLiteral("WebSocketCallCoordinator: 音声に繋いだので相手の応答を待つ")));
            f.calls->sendControl(QJsonObject{{"type", "call_answered"}});
            QTRY_COMPARE(events(), (QStringList{"calling", "ringing", "confirmed"}));
            QVERIFY(logged(QStringLiteral("WebSocketCallCoordinator: 相手が応答した")));
        }
        QVERIFY(logged(QStringLiteral("WebSocketCallCoordinator: state=CallState.calling")));
    }

    // The far end answers while the media is still connecting: one confirmed, never ringing.
    void answerBeforeTheMediaIsUp()
    {
        // The leg opens but MEDIA_START stays back, which keeps the call in the connecting stage
        // while the answer arrives.
        media().script("out-1", silentScript(FakeMediaServer::StartForm::none));
        place("out-1", true);
        QVERIFY(media().waitForLeg("out-1"));
        f.calls->sendControl(QJsonObject{{"type", "call_answered"}});
        // The answer and MEDIA_START travel on different sockets, with no order between them.
        // Seeing this line first makes sure the answer was handled before the start is sent.
        QTRY_VERIFY(logged(QStringLiteral("WebSocketCallCoordinator: 音声に繋ぎ終わる前に相手が応答した")));
        media().sendStart("out-1");
        QTRY_COMPARE(events(), (QStringList{"calling", "confirmed"}));
        // The comparison above succeeds as soon as the list matches; the pending events are run so
        // that a late ringing or a second confirmed would still show.
        TestEnv::drainEvents();
        QCOMPARE(events(), (QStringList{"calling", "confirmed"}));
    }

    void answeredWithoutAWaitingCallIsOnlyLogged()
    {
        f.calls->sendControl(QJsonObject{{"type", "call_answered"}});
        // The log line proves that the message was handled; an empty event list checked without it
        // could simply mean that it had not arrived yet.
        QTRY_VERIFY(
            logged(QStringLiteral("WebSocketCallCoordinator: 応答の通知が届いたが、応答を待っている発信が無い")));
        QVERIFY(events().isEmpty());
    }

    void placingWithoutAChannelFails()
    {
        TestEnv::await(CallControlService::instance().disconnect());
        // The refusal is told twice: by the false return and by a failed event. No calling comes
        // before it.
        QVERIFY(!coordinator().placeCall(QStringLiteral("100"), {}));
        QTRY_COMPARE(events(), QStringList{"failed:制御チャネルに繋がっていません"});
    }

    // Four reasons have a text of their own; an unknown reason such as "busy" and a missing one
    // share the general text.
    void callFailedReasons_data()
    {
        QTest::addColumn<QJsonValue>("reason");
        QTest::addColumn<QString>("text");
        QTest::newRow("invalid_destination") << QJsonValue("invalid_destination") << "その番号へは発信できません";
        QTest::newRow("unavailable") << QJsonValue("unavailable") << "いま発信できません。時間をおいてお試しください";
        QTest::newRow("unauthenticated") << QJsonValue("unauthenticated") << "ログインし直してください";
        QTest::newRow("not_answered") << QJsonValue("not_answered") << "応答がありませんでした";
        QTest::newRow("another reason") << QJsonValue("busy") << "発信できませんでした。時間をおいてお試しください";
        QTest::newRow("no reason") << QJsonValue(QJsonValue::Undefined)
                                   << "発信できませんでした。時間をおいてお試しください";
    }
    void callFailedReasons()
    {
        QFETCH(QJsonValue, reason);
        QFETCH(QString, text);
        QVERIFY(coordinator().placeCall(QStringLiteral("100"), {}));
        QJsonObject failed{{"type", "call_failed"}};
        // Undefined stands for a missing reason, so the key is left out of the message.
        if (!reason.isUndefined()) {
            failed.insert("reason", reason);
        }
        // Sent in place of call_ready, so the call fails straight from calling and no media has
        // been named for it.
        f.calls->sendControl(failed);
        QTRY_COMPARE(events(), (QStringList{"calling", "failed:" + text}));
    }

    // Messages about a call that is not this client's change nothing: the running call goes on
    // and no media socket opens. Messages about its own call still act.
    void messagesAboutAnotherCall_data()
    {
        QTest::addColumn<QString>("call"); // "", "incoming", "outgoing", "outgoing o1", "ringing o1"
        QTest::addColumn<QJsonObject>("message");
        QTest::addColumn<QString>("outcome"); // "ignored", or the event it brings
        const QJsonObject failed{{"type", "call_failed"}, {"reason", "unavailable"}};
        const QString failedText = QStringLiteral("failed:いま発信できません。時間をおいてお試しください");
        // Takes the message by value, so the shared base object stays without a call_id for the
        // rows that name no call.
        auto with = [](QJsonObject o, const QString &callId) {
            o.insert("call_id", callId);
            return o;
        };
        const QJsonObject ready{
            {"type", "call_ready"}, {"media_host", "127.0.0.1"}, {"media_connection_id", "stray-1"}, {"call_id", "x9"}};
        const QJsonObject answered{{"type", "call_answered"}};

        // What counts is whether the message fits the current call. A call_failed without an id is
        // taken as being about an outgoing call but not about an answered incoming one. If the hub
        // gave the outgoing call no id, a message that does name one is ignored.
        QTest::newRow("call_failed naming another call, incoming call answered")
            << "incoming" << with(failed, "c9") << "ignored";
        QTest::newRow("call_failed naming no call, incoming call answered") << "incoming" << failed << "ignored";
        QTest::newRow("call_failed naming the incoming call") << "incoming" << with(failed, "c2") << failedText;
        QTest::newRow("call_failed naming another call, outgoing call")
            << "outgoing o1" << with(failed, "o9") << "ignored";
        QTest::newRow("call_failed naming a call, outgoing call the hub gave no id")
            << "outgoing" << with(failed, "o9") << "ignored";
        QTest::newRow("call_failed naming the outgoing call") << "outgoing o1" << with(failed, "o1") << failedText;
        QTest::newRow("call_failed naming no call, outgoing call") << "outgoing" << failed << failedText;
        QTest::newRow("call_failed without any call") << "" << with(failed, "c9") << "ignored";
        QTest::newRow("call_answered naming another call") << "ringing o1" << with(answered, "o9") << "ignored";
        QTest::newRow("call_answered naming the call") << "ringing o1" << with(answered, "o1") << "confirmed";
        QTest::newRow("call_ready while no call is placed") << "" << ready << "ignored";
        QTest::newRow("call_ready during an incoming call") << "incoming" << ready << "ignored";
        QTest::newRow("call_ready during an outgoing call") << "outgoing o1" << ready << "ignored";
    }
    void messagesAboutAnotherCall()
    {
        QFETCH(QString, call);
        QFETCH(QJsonObject, message);
        QFETCH(QString, outcome);
        QString mediaId;
        // The first word picks the stage to reach and a trailing " o1" gives the call its id.
        // "ringing o1" is thus an outgoing call known as o1 that waits for its answer, while
        // "outgoing" has no id and is confirmed once its media starts.
        if (call == QStringLiteral("incoming")) {
            ringIn("c2");
            QVERIFY(TestEnv::await(coordinator().answerIncoming()));
            mediaId = QStringLiteral("in-c2");
        } else if (!call.isEmpty()) {
            QVERIFY(coordinator().placeCall(QStringLiteral("0312345678"), {}));
            QVERIFY(f.calls->waitForControlMessages("place_call"));
            QJsonObject ready{{"type", "call_ready"},
                              {"media_host", "127.0.0.1"},
                              {"media_connection_id", "out-1"},
                              {"notifies_answer", call.startsWith(QStringLiteral("ringing"))}};
            if (call.endsWith(QStringLiteral(" o1"))) {
                ready.insert("call_id", "o1");
            }
            f.calls->sendControl(ready);
            mediaId = QStringLiteral("out-1");
        }
        // The call has to settle first; otherwise an event still on its way from the setup would
        // look like an effect of the message under test.
        if (!call.isEmpty()) {
            QTRY_COMPARE(lastEvent(), call.startsWith(QStringLiteral("ringing")) ? QStringLiteral("ringing")
                                                                                 : QStringLiteral("confirmed"));
        }
        const QStringList before = events();
        f.calls->sendControl(message);
        // Rows that bring an event are finished here; the checks below are about nothing having
        // changed.
        if (outcome != QStringLiteral("ignored")) {
            QTRY_COMPARE(lastEvent(), outcome);
            return;
        }
        // The line carries the message's own type, for example call_failed, so it shows that this
        // very message was seen and dropped.
        QTRY_VERIFY(logged(QStringLiteral("WebSocketCallCoordinator: この端末の通話ではない ")
                           + message.value("type").toString() + QStringLiteral(" を無視する")));
        // Media of a call keeps flowing: only the stray leg's path has to stay quiet.
        QVERIFY(f.hub->quietFor("GET", QStringLiteral("/media/stray-1")));
        QCOMPARE(events(), before);
        QVERIFY(media().leg("stray-1") == nullptr);
        // Counts requests as well as legs, so an attempt to connect that never became a leg would
        // be noticed too.
        QCOMPARE(f.hub->requestCount("GET", QStringLiteral("/media/stray-1")), 0);
        if (!mediaId.isEmpty()) {
            // An ignored message must neither close the running call's socket nor send HANGUP on
            // it.
            QVERIFY(media().leg(mediaId)->connection->isOpen());
            QVERIFY(!media().leg(mediaId)->commands.contains(QStringLiteral("HANGUP")));
            QVERIFY(coordinator().hasCall());
        } else {
            QVERIFY(!coordinator().hasCall());
        }
    }

    void callReadyThatCannotStart_data()
    {
        QTest::addColumn<QString>("mediaId");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("expected");
        // The rows fail at different points: without a media id there is nothing to join, the bad
        // host is refused, and alaw is turned down although the target is good. The texts are
        // compared exactly, including the closing full stop, which the similar text for
        // call_failed does not have.
        QTest::newRow("no media target") << ""
                                         << "127.0.0.1"
                                         << "ulaw"
                                         << "failed:発信できませんでした。時間をおいてお試しください。";
        QTest::newRow("a host that is not a host") << "out-1"
                                                   << "evil.example/x"
                                                   << "ulaw"
                                                   << "failed:通話を開始できませんでした。";
        QTest::newRow("a format it cannot play") << "out-1"
                                                 << "127.0.0.1"
                                                 << "alaw"
                                                 << "failed:通話を開始できませんでした。";
    }
    void callReadyThatCannotStart()
    {
        QFETCH(QString, mediaId);
        QFETCH(QString, host);
        QFETCH(QString, format);
        QFETCH(QString, expected);
        auto script = silentScript();
        // The format is announced by the media server, not by call_ready, so it is set in the
        // script for the leg.
        script.format = format;
        media().script("out-1", script);
        QVERIFY(coordinator().placeCall(QStringLiteral("100"), {}));
        f.calls->sendControl(
            QJsonObject{{"type", "call_ready"}, {"media_host", host}, {"media_connection_id", mediaId}});
        QTRY_COMPARE(events(), (QStringList{"calling", expected}));
        QVERIFY(!coordinator().hasCall());
    }

    // A hang-up while the outgoing call's media still connects ends it: HANGUP, close, ended,
    // and a MEDIA_START that comes later brings nothing back.
    void hangupWhileTheMediaConnects()
    {
        media().script("out-1", silentScript(FakeMediaServer::StartForm::none));
        place("out-1", false);
        QVERIFY(media().waitForLeg("out-1"));
        // The call already counts as one while it waits for MEDIA_START, which is what gives
        // hangup() something to end.
        QTRY_VERIFY(coordinator().hasCall());
        TestEnv::await(coordinator().hangup());
        QTRY_COMPARE(events(), (QStringList{"calling", "ended"}));
        QVERIFY(closedByClient(media().leg("out-1")));
        // A late start on the closed leg must neither confirm the call nor start the device, so
        // the events are drained and compared once more.
        media().sendStart("out-1");
        TestEnv::drainEvents();
        QCOMPARE(events(), (QStringList{"calling", "ended"}));
        QVERIFY(!m_device->isStarted());
        QVERIFY(!coordinator().hasCall());
    }

    // A hang-up before the hub named the media: ended at once; the media named later is joined
    // only to hang it up.
    void hangupBeforeCallReady()
    {
        QVERIFY(coordinator().placeCall(QStringLiteral("100"), {}));
        TestEnv::await(coordinator().hangup());
        QTRY_COMPARE(events(), (QStringList{"calling", "ended"}));
        // The hub names the media only after the call has ended on this side. The client still has
        // to join it, since HANGUP travels on the media socket and the hub would otherwise keep
        // the leg.
        sendReady("out-1", false);
        QVERIFY(media().waitForLeg("out-1"));
        QVERIFY(closedByClient(media().leg("out-1")));
        TestEnv::drainEvents();
        QCOMPARE(events(), (QStringList{"calling", "ended"}));
        // Counts the attempts, so it also rules out a start that was tried and stopped again.
        QCOMPARE(m_device->startCalls(), 0);
    }

    // The wait for MEDIA_START is bounded: after 15 s the call fails.
    void mediaStartNeverComes()
    {
        media().script("out-1", silentScript(FakeMediaServer::StartForm::none));
        place("out-1", false);
        QVERIFY(media().waitForLeg("out-1"));
        // waitForLeg shows the server's side only. The client must have noticed the connection
        // too, or the clock could be moved before its wait for MEDIA_START has begun.
        QVERIFY(FakeHubWait::until([] { return logged(QStringLiteral("WebSocketCallSession: メディアに繋いだ")); }));
        // Read from the default settings, so the test follows if the timeout is changed.
        Clock::advance(WebSocketCallSessionSettings{}.mediaStartTimeoutMs);
        QTRY_COMPARE(events(), (QStringList{"calling", "failed:通話を開始できませんでした。"}));
        QVERIFY(closedByClient(media().leg("out-1")));
    }

    void farEndHangsUpOnce()
    {
        place("out-1", false);
        QTRY_COMPARE(events(), (QStringList{"calling", "confirmed"}));
        media().hangUp("out-1");
        QTRY_COMPARE(events(), (QStringList{"calling", "confirmed", "ended"}));
        QVERIFY(logged(QStringLiteral("WebSocketCallCoordinator: 相手が切った")));
        // The call is already over, so hanging up now must not add a second ended.
        TestEnv::await(coordinator().hangup());
        TestEnv::drainEvents();
        QCOMPARE(events().count("ended"), 1);
        QVERIFY(!m_device->isStarted());
    }

    // ---- incoming ------------------------------------------------------------------------------

    void incomingRingsOnce()
    {
        ringIn("c2", "0312345678");
        QCOMPARE(events(), (QStringList{"incoming:0312345678", "ringing"}));
        QCOMPARE(coordinator().ringingCallId(), QStringLiteral("c2"));
        // The same call is announced a second time. It is recognised by its id: no new events, and
        // still a single media leg.
        f.calls->ring("c2", "0312345678");
        QTRY_VERIFY(logged(QStringLiteral("WebSocketCallCoordinator: 同じ通話が push でも届いていたので繋ぎ直さない")));
        QCOMPARE(events(), (QStringList{"incoming:0312345678", "ringing"}));
        QCOMPARE(media().legs().size(), 1);
    }

    void incomingWithoutAMediaTargetIsIgnored()
    {
        // There is no call to show yet, so a missing target is only logged; an outgoing call with
        // the same lack reports failed, because the user is waiting for it.
        f.calls->sendControl(QJsonObject{{"type", "incoming_call"}, {"media_host", ""}, {"call_id", "c1"}});
        QTRY_VERIFY(logged(QStringLiteral("WebSocketCallCoordinator: 繋ぎ先が欠けている（着信）")));
        QVERIFY(events().isEmpty());
    }

    // Another call during a call is declined and kept as a missed call; the running call goes on.
    void aSecondIncomingCallIsDeclinedAndRecorded()
    {
        ringIn("c2", "0311112222");
        QVERIFY(TestEnv::await(coordinator().answerIncoming()));
        QTRY_COMPARE(lastEvent(), QStringLiteral("confirmed"));
        f.calls->ring("c3", "0399998888");
        // The second call is turned down on the control channel by its id, without its media being
        // joined; hence no leg for in-c3 below.
        QVERIFY(f.calls->waitForControlMessages("reject_call"));
        QCOMPARE(f.calls->controlMessages("reject_call").first().value("call_id").toString(), QStringLiteral("c3"));
        // The entry is stored asynchronously and may come after reject_call, so the history is
        // polled.
        QTRY_COMPARE(TestEnv::await(CallHistoryRepository::loadAll()).size(), 1);
        const auto history = TestEnv::await(CallHistoryRepository::loadAll());
        QCOMPARE(history.first().number(), QStringLiteral("0399998888"));
        QCOMPARE(history.first().direction(), CallDirection::incoming);
        QCOMPARE(events(), (QStringList{"incoming:0311112222", "ringing", "confirmed"}));
        QVERIFY(media().leg("in-c3") == nullptr);
        QVERIFY(media().leg("in-c2")->connection->isOpen());
    }

    void cancelOfTheRingingCall_data()
    {
        QTest::addColumn<QString>("cancelId");
        QTest::addColumn<bool>("ends");
        QTest::newRow("its own id") << "c2" << true;
        // An empty id is taken to mean the call that is ringing; only an id that names a different
        // call is refused.
        QTest::newRow("no id") << "" << true;
        QTest::newRow("another call's id") << "c9" << false;
    }
    void cancelOfTheRingingCall()
    {
        QFETCH(QString, cancelId);
        QFETCH(bool, ends);
        ringIn("c2");
        f.calls->sendControl(QJsonObject{{"type", "call_cancelled"}, {"call_id", cancelId}});
        if (ends) {
            QTRY_COMPARE(lastEvent(), QStringLiteral("ended"));
            QVERIFY(closedByClient(media().leg("in-c2")));
            QVERIFY(coordinator().ringingCallId().isEmpty());
        } else {
            // Waiting for this line shows that the cancel was handled before the test checks that
            // the call still rings.
            QTRY_VERIFY(logged(QStringLiteral("WebSocketCallCoordinator: 取り消しが届いたが鳴っている着信と違う")));
            QCOMPARE(lastEvent(), QStringLiteral("ringing"));
        }
    }

    // Answering: answer_call on the control channel, "ANSWER" on the media, confirmed at once,
    // and a report once the audio runs.
    void answerStartsTheAudioAndReports()
    {
        FakeMediaServer::Script script;
        // MEDIA_START is sent only once the server has received ANSWER, so the audio cannot run
        // before the call is taken.
        script.startAfterAnswer = true;
        media().script("in-c2", script);
        ringIn("c2");
        QVERIFY(TestEnv::await(coordinator().answerIncoming()));
        QTRY_COMPARE(lastEvent(), QStringLiteral("confirmed"));
        QVERIFY(f.calls->waitForControlMessages("answer_call"));
        QCOMPARE(f.calls->controlMessages("answer_call").first().value("call_id").toString(), QStringLiteral("c2"));
        // ANSWER has to be the first command on the leg.
        QCOMPARE(media().leg("in-c2")->commands.first(), QStringLiteral("ANSWER"));
        QVERIFY(f.calls->waitForControlMessages("call_report"));
        const QJsonObject report = f.calls->controlMessages("call_report").first();
        QCOMPARE(report.value("outcome").toString(), QStringLiteral("audio_started"));
        QCOMPARE(report.value("attempts").toInt(), 1);
        QCOMPARE(report.value("ringtone_playing").toBool(), false);
        QVERIFY(!report.contains("error"));
        // The script keeps its default tone, so samples reaching the device show that the path
        // from the socket to playback works.
        QTRY_VERIFY(m_device->playedSampleCount() > 0);
        QVERIFY(coordinator().ringingCallId().isEmpty());
    }

    void answerWithoutACallIsFalse()
    {
        QVERIFY(!TestEnv::await(coordinator().answerIncoming()));
        QVERIFY(logged(QStringLiteral("WebSocketCallCoordinator: 応答する通話が無い")));
        QVERIFY(events().isEmpty());
    }

    // The device refuses four times and works the fifth: confirmed at once, the report says 5
    // attempts, 300 + 800 + 1500 + 3000 ms after answering.
    void audioRetriesWhenAnswering()
    {
        ringIn("c2");
        // The next four starts are refused; with the first try and four retries, the fifth attempt
        // succeeds.
        m_device->failStarts(4);
        const qint64 answeredAt = Clock::monotonicMs();
        QVERIFY(TestEnv::await(coordinator().answerIncoming()));
        QTRY_COMPARE(lastEvent(), QStringLiteral("confirmed"));
        for (int wait : {300, 800, 1500, 3000}) {
            // The retry must be scheduled before the clock moves. If time were advanced first, the
            // wait would start from the later time and the step would be lost.
            QVERIFY(FakeHubWait::until([wait] {
                return logged(
                    QStringLiteral("WebSocketCallSession: 音声を始められないので %1ms 後に再試行する").arg(wait));
            }));
            Clock::advance(wait);
        }
        QVERIFY(f.calls->waitForControlMessages("call_report"));
        // Exact equality is possible because the clock moves only by the steps above: 300 + 800 +
        // 1500 + 3000 = 5600.
        QCOMPARE(Clock::monotonicMs() - answeredAt, 5600);
        const QJsonObject report = f.calls->controlMessages("call_report").first();
        QCOMPARE(report.value("outcome").toString(), QStringLiteral("audio_started"));
        QCOMPARE(report.value("attempts").toInt(), 5);
        QCOMPARE(m_device->startCalls(), 5);
        QCOMPARE(events(), (QStringList{"incoming:0312345678", "ringing", "confirmed"}));
    }

    // The coordinator goes away (its phone screen closed) while the answered call's audio waits
    // to be tried again: the attempt ends without reading the coordinator (its memory is guarded,
    // so any read of it after its end is caught in every build) and reports nothing for a call
    // that ended with it.
    void goneWhileTheAnsweredAudioStarts()
    {
        ringIn("c2");
        m_device->failStarts(1);
        QVERIFY(TestEnv::await(coordinator().answerIncoming()));
        QVERIFY(FakeHubWait::until([] { return logged(QStringLiteral("300ms 後に再試行する")); }));
        // The log goes first, because it is connected to the coordinator that is destroyed next.
        // There is no dispose() here: destruction alone has to hang up the media.
        m_events.reset();
        m_coordinator->destroy();
        QVERIFY(closedByClient(media().leg("in-c2")));
        // Passes the moment at which the second attempt was due.
        Clock::advance(300);
        QVERIFY(f.hub->quietFor());
        QVERIFY(!m_coordinator->usedAfterEnd());
        // The one call is the refused first attempt; the retry must not have reached the device.
        QCOMPARE(m_device->startCalls(), 1);
        QVERIFY(f.calls->controlMessages("call_report").isEmpty());
    }

    // All five attempts fail: failed once, reported with the device's error, no ended after it.
    void audioThatNeverStarts()
    {
        ringIn("c2");
        // Five refusals use up the first try and all four retries. The second argument is the
        // device's error code, the third its message.
        m_device->failStarts(5, QStringLiteral("input_failed"), QStringLiteral("マイクを開けません"));
        QVERIFY(TestEnv::await(coordinator().answerIncoming()));
        for (int wait : {300, 800, 1500, 3000}) {
            // The short fragments stay distinct: "3000ms" does not contain "300ms", so each pass
            // waits for its own line.
            QVERIFY(FakeHubWait::until([wait] { return logged(QStringLiteral("%1ms 後に再試行する").arg(wait)); }));
            Clock::advance(wait);
        }
        QTRY_COMPARE(lastEvent(), QStringLiteral("failed:音声を開始できませんでした。"));
        QVERIFY(f.calls->waitForControlMessages("call_report"));
        const QJsonObject report = f.calls->controlMessages("call_report").first();
        QCOMPARE(report.value("outcome").toString(), QStringLiteral("audio_failed"));
        QCOMPARE(report.value("attempts").toInt(), 5);
        // The report carries the kind of error and the device's message, not the code
        // input_failed.
        QCOMPARE(report.value("error").toString(), QStringLiteral("AudioDeviceError: マイクを開けません"));
        QVERIFY(closedByClient(media().leg("in-c2")));
        // The failure also closes the media, and that close must not be taken for the far end
        // hanging up; a late ended would show after this.
        TestEnv::drainEvents();
        QCOMPARE(events(),
                 (QStringList{"incoming:0312345678", "ringing", "confirmed", "failed:音声を開始できませんでした。"}));
        QVERIFY(!coordinator().hasCall());
    }

    // Declining a ringing call: reject_call (queued while the channel is down), HANGUP and close
    // on the media, one ended.
    void declineWhileRinging_data()
    {
        QTest::addColumn<bool>("channelDown");
        QTest::newRow("channel up") << false;
        QTest::newRow("channel down") << true;
    }
    void declineWhileRinging()
    {
        QFETCH(bool, channelDown);
        ringIn("c2");
        if (channelDown) {
            // Set before the close, so an automatic reconnect is refused and the channel is still
            // down when the call is declined.
            f.calls->connectionRoute().reply(500, "{}"); // stays down for now
            f.calls->control()->close(QWebSocketProtocol::CloseCodeGoingAway);
            // The service has to know that it is disconnected before hangup(); otherwise
            // reject_call would be sent rather than kept back.
            QTRY_VERIFY(!CallControlService::instance().isConnected());
        }
        TestEnv::await(coordinator().hangup());
        QTRY_COMPARE(lastEvent(), QStringLiteral("ended"));
        QVERIFY(closedByClient(media().leg("in-c2")));
        if (channelDown) {
            QVERIFY(logged(QStringLiteral("reject_call を控えた（繋いだ時点で送る）")));
            // The hub accepts connections again, and connecting is what releases the message that
            // was held back.
            f.calls->answerWebSocket();
            TestEnv::await(CallControlService::instance().connect());
        }
        QVERIFY(f.calls->waitForControlMessages("reject_call"));
        QCOMPARE(f.calls->controlMessages("reject_call").first().value("call_id").toString(), QStringLiteral("c2"));
        QCOMPARE(events().count("ended"), 1);
    }

    // Another device took the call (409 on the media): nothing is shown, and a later hang-up
    // declines nothing.
    void anotherDeviceTookTheCall()
    {
        QWebSocket otherDevice;
        otherDevice.open(media().urlFor("in-c2"));
        // The other socket must hold the leg before the call is announced here, or this client
        // could be the one to get it.
        QVERIFY(media().waitForLeg("in-c2"));
        f.calls->ring("c2", "0312345678");
        QTRY_VERIFY(logged(QStringLiteral("WebSocketCallCoordinator: 別の接続が先に着信を取ったので何もしない")));
        QVERIFY(coordinator().ringingCallId().isEmpty());
        // The call never became this client's, so hanging up must send no reject_call: that would
        // decline a call another device is holding.
        TestEnv::await(coordinator().hangup());
        f.calls->sendControl(QJsonObject{{"type", "call_cancelled"}, {"call_id", "c2"}});
        QTRY_VERIFY(logged(QStringLiteral("取り消しが届いたが鳴っている着信と違う")));
        // Gives an unwanted reject_call time to reach the hub before its absence is checked.
        QVERIFY(f.hub->quietFor());
        QVERIFY(f.calls->controlMessages("reject_call").isEmpty());
        QVERIFY(events().isEmpty());
        otherDevice.close();
    }

    void incomingMediaThatFails()
    {
        // Any refusal here is a 500. Unlike the 409 for a call taken elsewhere, it is shown as
        // failed. The list holds nothing else, so incoming and ringing are emitted only after the
        // media could be joined.
        f.hub->webSocket(QStringLiteral("/media/")).decideUpgrade([](const RecordedRequest &) {
            return std::optional<FakeAnswer>(FakeAnswer(500, "{}"));
        });
        f.calls->ring("c2", "0312345678");
        QTRY_COMPARE(events(), QStringList{"failed:着信を受け取れませんでした。"});
        QVERIFY(coordinator().ringingCallId().isEmpty());
    }

    void missedCallGoesToTheHistory()
    {
        // The hub reports a call it handled itself. The spaces around the number are there to be
        // trimmed: " 0355556666 " is stored as "0355556666".
        f.calls->sendControl(
            QJsonObject{{"type", "missed_call"}, {"caller_number", " 0355556666 "}, {"reason", "busy"}});
        QTRY_VERIFY(logged(QStringLiteral("WebSocketCallCoordinator: 通話中に着信があった reason=busy")));
        QTRY_COMPARE(TestEnv::await(CallHistoryRepository::loadAll()).size(), 1);
        const auto entry = TestEnv::await(CallHistoryRepository::loadAll()).first();
        QCOMPARE(entry.number(), QStringLiteral("0355556666"));
        QCOMPARE(entry.direction(), CallDirection::incoming);
        QVERIFY(events().isEmpty());
    }

    void nothingAfterDispose()
    {
        ringIn("c2");
        // Disposing hangs up the ringing leg but emits no ended, as the final comparison shows.
        // cleanup() calls dispose() again on the same object, so a second call has to be harmless.
        TestEnv::await(coordinator().dispose());
        QVERIFY(closedByClient(media().leg("in-c2")));
        // Both a new call and a failure are sent, to show that neither kind of message is acted on
        // any more.
        f.calls->ring("c3", "0300000000");
        f.calls->sendControl(QJsonObject{{"type", "call_failed"}});
        TestEnv::drainEvents();
        QCOMPARE(events(), (QStringList{"incoming:0312345678", "ringing"}));
        QVERIFY(media().leg("in-c3") == nullptr);
    }
};
// The .moc include below is needed because a class with Q_OBJECT is defined in this source file
// rather than in a header.
APP_TEST(TestWebSocketCallCoordinator);

#include "test_websocket_call_coordinator.moc"
