/*
 * Drives a call through PhoneParts step by step and records what RoomCallUiState publishes on the
 * way. The table test compares the whole record, so a superfluous publication fails it just as a
 * missing one does. The second test presses the published end button and checks its effect on the
 * channel, the call session and the banner itself. init builds fresh parts and starts listening
 * before each test, and cleanup drops them.
 */
#include "phone/phone_parts.h"
#include "test_registry.h"

#include <QTest>

// The application's call banner as the phone's call drives it: what it publishes at each step of
// a call (and that it publishes nothing when what it shows is unchanged), and its end button.
class TestCallBanner : public QObject {
    Q_OBJECT
private:
    PartsFixture f;
    // What the banner published, one word each: "<peer> waiting|connected <seconds>s", "none".
    QStringList published;

    // A step of PhoneParts::run, or one of a refusal: "callRefused" (the transport refuses the
    // call), "answerRefused", "parkPickup" (of slot 701).
    void run(const QString &step)
    {
        // The refusal has to be on the channel before the step runs, since the command is sent
        // within it.
        if (step == QLatin1String("callRefused")) {
            f.env.channel->fail(QStringLiteral("call"), QStringLiteral("CALL_FAILED"), QStringLiteral("ECONNREFUSED"));
            f.parts->run(QStringLiteral("dial"));
        } else if (step == QLatin1String("answerRefused")) {
            f.env.channel->fail(QStringLiteral("answer"), QStringLiteral("ANSWER_FAILED"), QStringLiteral("no call"));
            f.parts->run(QStringLiteral("answer"));
        } else if (step == QLatin1String("parkPickup")) {
            // Goes straight to the placer, past the dial field.
            TestEnv::await(f.parts->placer.handleParkPickup(QStringLiteral("701")));
            PhoneFixture::settle();
        } else {
            f.parts->run(step);
        }
    }

private slots:
    void init()
    {
        f.setUp();
        f.parts->registered();
        published.clear();
        // Reads the notifier's present value at each notification, so an entry is the banner as it
        // stood then, for instance "701 waiting 0s".
        RoomCallUiState::notifier().listen(&f.parts->engine, [this] {
            const std::optional<RoomCallSnapshot> &shown = RoomCallUiState::notifier().value();
            published << (shown ? QStringLiteral("%1 %2 %3s")
                                      .arg(shown->peerLabel,
                                           shown->connected ? QStringLiteral("connected") : QStringLiteral("waiting"))
                                      .arg(shown->elapsedSeconds)
                                : QStringLiteral("none"));
        });
    }
    void cleanup() { f.tearDown(); }

    void theBannerFollowsTheCall_data()
    {
        QTest::addColumn<QStringList>("course");
        QTest::addColumn<QStringList>("expected");
        const QString waiting = QStringLiteral("0312345678 waiting 0s");
        // Eleven steps give six entries: "calling" and "ringing" leave the waiting text as it is,
        // and "hold" and "resume" change nothing shown. The tick after them still counts on from 2
        // to 3, and "endPause" adds nothing because "ended" has already cleared the banner.
        QTest::newRow("an outgoing call to its end")
            << QStringList{"dial", "calling", "ringing", "confirmed", "tick",    "tick",
                           "hold", "resume",  "tick",    "ended",     "endPause"}
            << QStringList{waiting,
                           "0312345678 connected 0s",
                           "0312345678 connected 1s",
                           "0312345678 connected 2s",
                           "0312345678 connected 3s",
                           "none"};
        // The banner goes with the hang-up itself; the transport's later "ended" must not publish
        // a second "none".
        QTest::newRow("hung up while connected") << QStringList{"dial", "calling", "confirmed", "hangUp", "ended"}
                                                 << QStringList{waiting, "0312345678 connected 0s", "none"};
        QTest::newRow("hung up while it rings out")
            << QStringList{"dial", "calling", "ringing", "hangUp", "ended"} << QStringList{waiting, "none"};
        QTest::newRow("failed while it rings out")
            << QStringList{"dial", "calling", "ringing", "failed"} << QStringList{waiting, "none"};
        // The banner is up before the transport answers, so a refusal has to take it down again.
        QTest::newRow("refused by the transport") << QStringList{"callRefused"} << QStringList{waiting, "none"};
        // Ringing publishes nothing; the banner starts with the answer, under the caller's display
        // name.
        QTest::newRow("an incoming call answered")
            << QStringList{"ringIn", "answer", "confirmed", "tick", "ended"}
            << QStringList{"佐藤 waiting 0s", "佐藤 connected 0s", "佐藤 connected 1s", "none"};
        // Never answered, so there was no banner and not even a "none" is expected.
        QTest::newRow("an incoming call declined") << QStringList{"ringIn", "hangUp", "ended"} << QStringList{};
        QTest::newRow("an incoming call given up") << QStringList{"ringIn", "failed", "endPause"} << QStringList{};
        QTest::newRow("an answer refused")
            << QStringList{"ringIn", "answerRefused"} << QStringList{"佐藤 waiting 0s", "none"};
        QTest::newRow("a park pickup, once the transport has it")
            << QStringList{"parkPickup", "calling", "confirmed"} << QStringList{"701 waiting 0s", "701 connected 0s"};
    }
    void theBannerFollowsTheCall()
    {
        QFETCH(QStringList, course);
        QFETCH(QStringList, expected);
        for (const QString &step : course) {
            run(step);
        }
        QCOMPARE(published, expected);
        // The end button is there exactly while the banner is.
        QCOMPARE(bool(RoomCallUiState::hangUpAction()), RoomCallUiState::notifier().value().has_value());
    }

    // The banner's end button hangs the call up as the user's hang-up; a banner gone with the
    // phone's parts leaves no end button behind.
    void theEndButton()
    {
        for (const QString &step : QStringList{"dial", "calling", "confirmed"}) {
            run(step);
        }
        // Drops the call command sent by "dial", so the list below holds only what the button
        // causes.
        f.env.channel->clearInvocations();
        QVERIFY(RoomCallUiState::hangUpAction());
        // The first parentheses fetch the action, the second run it.
        RoomCallUiState::hangUpAction()();
        PhoneFixture::settle();
        QCOMPARE(f.commands(), QStringList{"hangup"});
        // Idle already, though no "ended" has been reported.
        QCOMPARE(f.parts->call.phase(), CallSession::Phase::idle);
        QVERIFY(f.parts->call.userHungUp());
        QVERIFY(!RoomCallUiState::notifier().value());
        QVERIFY(!RoomCallUiState::hangUpAction());

        // A second call on the same parts brings the button back, and this time the parts go while
        // the call is still up. The environment stays for cleanup, which copes with parts already
        // dropped.
        run("dial");
        QVERIFY(RoomCallUiState::hangUpAction());
        f.parts.reset();
        QVERIFY(!RoomCallUiState::hangUpAction());
    }
};

APP_TEST(TestCallBanner);

#include "test_call_banner.moc"
