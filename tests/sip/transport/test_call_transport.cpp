/*
 * Checks how CallTransport routes call commands to the native SIP agent or to the hub's WebSocket
 * control channel, and how the events of both paths arrive in one log. The path in force is looked
 * up for each new call, but a call already running on the WebSocket path is finished there. Native
 * failures come back as errors of the command, a WebSocket call that cannot start is reported as
 * an event. init() builds the transport without starting it, so a case that expects events calls
 * start() itself.
 */
#include "test_registry.h"
#include "transport_fixture.h"

#include <QSignalSpy>
#include <QTest>

#include <functional>

namespace {
bool logged(const QString &fragment) { return TransportFixture::logged(fragment); }
} // namespace

class TestCallTransport : public QObject {
    Q_OBJECT
private:
    TransportFixture f;
    std::unique_ptr<CallTransport> m_transport;
    std::unique_ptr<TransportEventLog> m_events;

    CallTransport &transport() { return *m_transport; }
    QStringList &events() { return m_events->entries; }
    // constLast() must not be called on an empty list, and QTRY_COMPARE polls this before the
    // first event has arrived.
    QString lastEvent() { return events().isEmpty() ? QString() : events().constLast(); }

private slots:
    void init()
    {
        QVERIFY(f.setUp());
        m_transport = f.makeTransport();
        m_events = std::make_unique<TransportEventLog>(*m_transport);
    }
    // The transport is disposed while its log still exists, and the log goes before the transport
    // it was built on. After nothingAfterDispose this is a second dispose(), which has to be
    // harmless.
    void cleanup()
    {
        TestEnv::await(m_transport->dispose());
        m_events.reset();
        m_transport.reset();
        f.tearDown();
    }

    // ---- the native path -------------------------------------------------------------------------

    void nativeCallCarriesTheAccountAndWaits()
    {
        transport().start();
        QVERIFY(logged(QStringLiteral("CallTransport: 見張り始めた websocket=false")));
        // The native agent keeps its answer back until the ticket is released, which makes it
        // visible that call() waits for it.
        const int ticket = f.native->hold(QStringLiteral("call"));
        bool done = false;
        // The lambda captures nothing and takes its state as references, so the suspended
        // coroutine does not depend on the lambda object; the transport and done outlive it in
        // this test.
        auto runner = [](CallTransport &t, bool &d) -> QCoro::Task<> {
            // Arguments named first: GCC 12 destroys temporaries of a co_await expression twice.
            const QString destination = QStringLiteral("0312345678");
            const std::optional<QString> account = QStringLiteral("org1");
            const UpstreamOptions upstream{true, QStringLiteral("u"), QStringLiteral("d")};
            co_await t.call(destination, account, upstream);
            d = true;
        };
        auto task = runner(transport(), done);
        // Gives a call() that returns too early the chance to set done, so the check that follows
        // means something.
        TestEnv::drainEvents();
        QVERIFY(!done);
        f.native->release(ticket);
        QTRY_VERIFY(done);
        const FakeSipInvocation call = f.native->last(QStringLiteral("call"));
        // The upstream options are given but do not show up here: the native call takes only the
        // destination and the account id.
        QCOMPARE(call.args(), (QVariantMap{{"destination", "0312345678"}, {"accountId", "org1"}}));
        // Neither an HTTP request nor a control message may come from a native call.
        QVERIFY(f.hub->quietFor());
        QVERIFY(f.calls->controlMessages().isEmpty());
    }

    void nativeFailuresReachTheCaller()
    {
        // Each command gets its own scripted failure, and each must surface as an error of the
        // awaited task.
        f.native->fail(QStringLiteral("call"), QStringLiteral("SIP"), QStringLiteral("no account"));
        const auto error = TestEnv::awaitError(transport().call(QStringLiteral("100")));
        QVERIFY(error && error->contains(QStringLiteral("no account")));
        f.native->fail(QStringLiteral("answer"), QStringLiteral("SIP"), QStringLiteral("nothing rings"));
        QVERIFY(TestEnv::awaitError(transport().answer()));
        f.native->fail(QStringLiteral("hangup"), QStringLiteral("SIP"), QStringLiteral("no call"));
        QVERIFY(TestEnv::awaitError(transport().hangup()));
    }

    void nativeAnswerAndHangup()
    {
        QVERIFY(TestEnv::await(transport().answer()));
        TestEnv::await(transport().hangup());
        QCOMPARE(f.native->methods(), (QStringList{"answer", "hangup"}));
        QVERIFY(!f.native->last(QStringLiteral("hangup")).hasArguments());
    }

    void startingTwiceDeliversEachEventOnce()
    {
        transport().start();
        // A second subscription to the native stream would show as "calling" twice.
        transport().start();
        f.native->pushEvent(FakeSipChannel::callEvent(QStringLiteral("CALLING")));
        TestEnv::drainEvents();
        QCOMPARE(events(), QStringList{"calling"});
    }

    void aNativeStreamErrorIsLoggedNotForwarded()
    {
        transport().start();
        // The code is the text "401" here. This event and the stream error that follows account
        // for the two log lines, and the RINGING after them is still delivered, so neither ends
        // the subscription.
        f.native->pushEvent(QVariantMap{{"type", "registrationState"}, {"state", "REGISTERED"}, {"code", "401"}});
        f.native->pushEventError(QStringLiteral("channel broke"));
        f.native->pushEvent(FakeSipChannel::callEvent(QStringLiteral("RINGING")));
        TestEnv::drainEvents();
        QCOMPARE(events(), QStringList{"ringing"});
        QCOMPARE(DebugLogger::instance()
                     .recentForTests()
                     .filter(QStringLiteral("CallTransport: PJSIP のイベントを受け取れない"))
                     .size(),
                 2);
    }

    void nothingAfterDispose()
    {
        transport().start();
        // The spy is created before the disposal so that it sees the signal, which must come
        // exactly once.
        QSignalSpy closed(&transport(), &CallTransport::closed);
        TestEnv::await(transport().dispose());
        QCOMPARE(closed.count(), 1);
        QVERIFY(transport().isDisposed());
        f.native->pushEvent(FakeSipChannel::callEvent(QStringLiteral("CALLING")));
        TestEnv::drainEvents();
        QVERIFY(events().isEmpty());
    }

    // ---- routing by the path in force -------------------------------------------------------------

    // The hub chose the WebSocket path but the control channel is down: the call fails as an
    // event, never as an error of call(), and the native agent is not asked.
    void webSocketCallWithoutTheChannelFailsAsAnEvent()
    {
        f.calls->answerWebSocket();
        // The hub's choice of path is in force although the connection is refused: usesWebSocket()
        // is true while the control channel is down.
        f.calls->controlEndpoint().refuse(503);
        TestEnv::await(CallControlService::instance().connect());
        QVERIFY(transport().usesWebSocket());
        QVERIFY(!transport().isControlChannelConnected());
        transport().start();
        QVERIFY(!TestEnv::awaitError(transport().call(QStringLiteral("100"), QStringLiteral("org1"))));
        QTRY_COMPARE(events(), QStringList{"failed:制御チャネルに繋がっていません"});
        QCOMPARE(f.native->count(QStringLiteral("call")), 0);
    }

    // The path is read at every call: once the hub's choice is in, calls go to the control
    // channel (the account id unused, the upstream options carried).
    void thePathIsReadAtEveryCall()
    {
        transport().start();
        TestEnv::await(transport().call(QStringLiteral("100")));
        QCOMPARE(f.native->count(QStringLiteral("call")), 1);
        // Switches the path under a transport that is already started; there is no restart in
        // between.
        QVERIFY(f.useWebSocketPath());
        TestEnv::await(transport().call(QStringLiteral("0312345678"), QStringLiteral("org1"),
                                        UpstreamOptions{true, QStringLiteral("201"), QStringLiteral("pbx.example")}));
        QVERIFY(f.calls->waitForControlMessages("place_call"));
        const QJsonObject placed = f.calls->controlMessages("place_call").first();
        QCOMPARE(placed.value("to").toString(), QStringLiteral("0312345678"));
        QCOMPARE(placed.value("use_upstream").toBool(), true);
        QCOMPARE(placed.value("upstream_username").toString(), QStringLiteral("201"));
        QCOMPARE(placed.value("upstream_domain").toString(), QStringLiteral("pbx.example"));
        // Still the one native call from before the switch.
        QCOMPARE(f.native->count(QStringLiteral("call")), 1);
        QTRY_COMPARE(events(), QStringList{"calling"});
        QVERIFY(!TestEnv::await(transport().answer())); // nothing rings on the WebSocket path
    }

    // Hold, transfer, park and DTMF cannot travel on the WebSocket path: refused with a clear
    // error and shown as unavailable while such a call lives; native again afterwards.
    void inCallControlsOnTheWebSocketPath()
    {
        QVERIFY(f.useWebSocketPath());
        transport().start();
        // The spy counts both changes: to unavailable when the call rings and back to available
        // when it ends, hence 2 further down.
        QSignalSpy availability(&transport().inCallControlsAvailable(), &ObservableBase::changed);
        f.calls->ring(QStringLiteral("c1"), QStringLiteral("0312345678"));
        QTRY_COMPARE(events(), (QStringList{"incoming:0312345678", "ringing"}));
        QVERIFY(!transport().inCallControlsAvailable().value());
        // Wrapped as functions so that each command starts only when its turn comes and its error
        // is collected before the next one begins.
        for (const auto &command : {std::function<QCoro::Task<>()>([this] { return transport().setHold(true); }),
                                    std::function<QCoro::Task<>()>([this] { return transport().transfer("200"); }),
                                    std::function<QCoro::Task<>()>([this] { return transport().sendDtmf("1"); })}) {
            const auto error = TestEnv::awaitError(command());
            QCOMPARE(error, std::optional<QString>(CallTransport::inCallControlsUnavailableText));
        }
        QCOMPARE(f.native->count(QStringLiteral("setHold")) + f.native->count(QStringLiteral("transfer"))
                     + f.native->count(QStringLiteral("sendDtmf")),
                 0);
        TestEnv::await(transport().hangup());
        QTRY_COMPARE(lastEvent(), QStringLiteral("ended"));
        QVERIFY(transport().inCallControlsAvailable().value());
        QCOMPARE(availability.count(), 2);
        // The hub's choice is still the WebSocket path, but with no call living there, hold goes
        // to the native agent again.
        TestEnv::await(transport().setHold(true));
        QCOMPARE(f.native->count(QStringLiteral("setHold")), 1);
    }

    // After sign-out the native path is in force again, so native calls work.
    void signOutReturnsToTheNativePath()
    {
        QVERIFY(f.useWebSocketPath());
        transport().start();
        QVERIFY(transport().usesWebSocket());
        // Has to run before the sign-out; the service then learns of it through the authRevision
        // raised below and drops the channel.
        CallControlService::instance().watchAuth();
        f.session->signIn(std::nullopt);
        f.session->session().authRevision().raise();
        // The disconnect happens asynchronously, so it is awaited before the path is checked.
        QTRY_VERIFY(!transport().isControlChannelConnected());
        QVERIFY(!transport().usesWebSocket());
        TestEnv::await(transport().call(QStringLiteral("100")));
        QCOMPARE(f.native->count(QStringLiteral("call")), 1);
    }

    // A call already on the WebSocket path finishes there even when the path changed meanwhile.
    void aRunningWebSocketCallIsHungUpThere()
    {
        QVERIFY(f.useWebSocketPath());
        transport().start();
        // Returns the media id of the ringing call, which is needed at the end to find its leg on
        // the fake media server.
        const QString media = f.calls->ring(QStringLiteral("c1"), QStringLiteral("0312345678"));
        QTRY_COMPARE(lastEvent(), QStringLiteral("ringing"));
        TestEnv::await(CallControlService::instance().disconnect()); // sign-out resets the choice
        QVERIFY(!transport().usesWebSocket());
        TestEnv::await(transport().hangup());
        QTRY_COMPARE(lastEvent(), QStringLiteral("ended"));
        QCOMPARE(f.native->count(QStringLiteral("hangup")), 0);
        // The hangup reached the call's own media leg although the control channel was already
        // disconnected, and the native agent was not asked.
        QVERIFY(f.calls->media().leg(media)->commands.contains(QStringLiteral("HANGUP")));
    }
};
APP_TEST(TestCallTransport);

#include "test_call_transport.moc"
