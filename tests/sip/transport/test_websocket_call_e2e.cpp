/*
 * Runs calls from start to end through a CallTransport and compares three views of them: the event
 * texts the transport emitted, what the fake hub's media leg recorded, and what the fake sound
 * device played. init opens the control channel and starts the transport before a test body runs;
 * cleanup takes them down. Audio is judged by level and sign changes, not sample by sample, so
 * neither phase nor µ-law rounding has to match. Events arrive asynchronously, so the tests poll
 * for the expected list first.
 */
#include "test_registry.h"
#include "transport_fixture.h"

#include <QTest>

#include <cmath>

// Whole calls on the WebSocket call path over real WebSockets on loopback, in real time: the
// control channel, the media channel with the hub's 20 ms µ-law frames, the audio bridge and
// the fake sound device, through the call transport as the phone screen uses it.
namespace {

// Root mean square and sign changes of samples.
struct ToneFigures {
    double rms = 0.0;
    // Stands for the frequency, as a tone changes sign twice per period: 400 Hz over 1600 samples
    // at 8000 a second is 80 periods, so 160.
    int crossings = 0;
};
// The range must lie inside samples. A count of 0 gives 0/0, NaN, which fails the callers' "less
// than" checks.
ToneFigures figures(const QVector<float> &samples, qsizetype from, qsizetype count)
{
    ToneFigures f;
    double sum = 0.0;
    for (qsizetype i = from; i < from + count; ++i) {
        sum += samples[i] * samples[i];
        // The first sample of the range has no predecessor in it. Zero counts as not negative, so
        // 0.1, 0, -0.1 is one change, not two.
        if (i > from && (samples[i - 1] < 0.0f) != (samples[i] < 0.0f)) {
            ++f.crossings;
        }
    }
    f.rms = std::sqrt(sum / static_cast<double>(count));
    return f;
}

// 20 ms of a 1 kHz tone at amplitude 0.3, continuing from the given sample index.
QVector<float> microphoneBatch(int &index)
{
    QVector<float> batch(160);
    for (float &s : batch) {
        // index advances in the caller, so the next batch goes on without a jump. A period is 8
        // samples, a batch 20 whole periods.
        s = static_cast<float>(0.3 * std::sin(2.0 * M_PI * 1000.0 * index++ / 8000.0));
    }
    return batch;
}

} // namespace

class TestWebSocketCallE2e : public QObject {
    Q_OBJECT
private:
    // Declared before the transport and so destroyed after it: the transport is given a plain
    // pointer to the fixture's sound device.
    TransportFixture f;
    std::unique_ptr<CallTransport> m_transport;
    std::unique_ptr<TransportEventLog> m_events;

    CallTransport &transport() { return *m_transport; }
    QStringList &events() { return m_events->entries; }

    // The hub's tone reached the sound device decoded: 400 Hz at amplitude 0.5.
    void verifyHubToneWasPlayed()
    {
        // 1600 samples are 0.2 s. More may have been played by the time the wait ends, so just the
        // first 1600 are measured.
        QTRY_VERIFY(f.device->playedSampleCount() >= 1600);
        const ToneFigures t = figures(f.device->playedSamples(), 0, 1600);
        // The level of a sine is its amplitude over √2, here about 0.354. Silence inside the
        // stretch would pull it down.
        QVERIFY2(std::abs(t.rms - 0.5 / std::sqrt(2.0)) < 0.01, qPrintable(QString::number(t.rms)));
        QVERIFY2(std::abs(t.crossings - 160) <= 2, qPrintable(QString::number(t.crossings)));
    }

    // The microphone's audio reached the hub: whole 160-byte frames that decode to the tone.
    void verifyMicrophoneReachedTheHub(FakeMediaServer::Leg *leg)
    {
        int index = 0;
        // 25 batches of 160 samples make 4000, or 0.5 s, handed over at once instead of one every
        // 20 ms.
        for (int i = 0; i < 25; ++i) {
            f.device->capture(microphoneBatch(index));
        }
        QTRY_COMPARE(leg->framesReceived, 25);
        for (int size : leg->frameSizesReceived) {
            QCOMPARE(size, 160);
        }
        QVector<float> decoded;
        for (char c : leg->audioReceived) {
            // Where char is signed, a byte from 0x80 up would be negative without the cast.
            decoded << static_cast<float>(FakeMediaServer::decodeSample(static_cast<quint8>(c)));
        }
        const ToneFigures t = figures(decoded, 0, decoded.size());
        QVERIFY2(std::abs(t.rms - 0.3 / std::sqrt(2.0)) < 0.01, qPrintable(QString::number(t.rms)));
        // 0.5 s of 1 kHz: 1000 sign changes.
        QVERIFY2(std::abs(t.crossings - 1000) <= 2, qPrintable(QString::number(t.crossings)));
    }

private slots:
    void init()
    {
        QVERIFY(f.setUp());
        QVERIFY(f.useWebSocketPath());
        m_transport = f.makeTransport();
        // Attached before start, so that events from the very beginning are recorded.
        m_events = std::make_unique<TransportEventLog>(*m_transport);
        m_transport->start();
        QVERIFY(logged(QStringLiteral("CallTransport: 見張り始めた websocket=true")));
    }
    void cleanup()
    {
        // Disposal is awaited while the hub still runs. The transport must be gone before tearDown
        // destroys the sound device it points to.
        TestEnv::await(m_transport->dispose());
        m_events.reset();
        m_transport.reset();
        f.tearDown();
    }

    // Not run as a test although it is a private slot: Qt Test calls just those that return void
    // and take no parameters.
    static bool logged(const QString &fragment) { return TransportFixture::logged(fragment); }

    void outgoingCallWithAudioBothWays()
    {
        // With this off the call goes from calling straight to confirmed; with it on, as in the
        // next test, it rings and waits for call_answered.
        f.calls->autoReadyCalls(false);
        TestEnv::await(transport().call(QStringLiteral("0312345678")));
        QTRY_COMPARE(events(), (QStringList{"calling", "confirmed"}));
        FakeMediaServer::Leg *leg = f.calls->media().leg(f.calls->lastOutgoingMediaId());
        QVERIFY(leg);
        verifyHubToneWasPlayed();
        verifyMicrophoneReachedTheHub(leg);
        TestEnv::await(transport().hangup());
        QTRY_COMPARE(events(), (QStringList{"calling", "confirmed", "ended"}));
        // Waits for the close before reading its code; 1000 is the normal closure of the WebSocket
        // protocol.
        QVERIFY(leg->connection->waitForClosed());
        QCOMPARE(leg->commands, QStringList{"HANGUP"});
        QCOMPARE(leg->connection->closeCode(), 1000);
        QVERIFY(!f.device->isStarted());
        // The native agent must see no call when the WebSocket path carries it.
        QCOMPARE(f.native->count(QStringLiteral("call")), 0);
    }

    void outgoingCallThatTheFarEndAnswersAndHangsUp()
    {
        f.calls->autoReadyCalls(true);
        TestEnv::await(transport().call(QStringLiteral("0312345678")));
        QTRY_COMPARE(events(), (QStringList{"calling", "ringing"}));
        // The answer arrives on the control channel, the later hangup on the media channel; both
        // have to move the same call on.
        f.calls->sendControl(QJsonObject{{"type", "call_answered"}});
        QTRY_COMPARE(events(), (QStringList{"calling", "ringing", "confirmed"}));
        verifyHubToneWasPlayed();
        f.calls->media().hangUp(f.calls->lastOutgoingMediaId());
        QTRY_COMPARE(events(), (QStringList{"calling", "ringing", "confirmed", "ended"}));
        QTRY_VERIFY(!f.device->isStarted());
    }

    void incomingCallAnswered()
    {
        FakeMediaServer::Script script;
        script.form = FakeMediaServer::StartForm::plain;
        script.startAfterAnswer = true;
        // Must be set before ring, because the media leg is already opened while the call rings.
        // Its id is "in-" plus the call id.
        f.calls->media().script(QStringLiteral("in-c2"), script);
        f.calls->ring(QStringLiteral("c2"), QStringLiteral("0312345678"));
        QTRY_COMPARE(events(), (QStringList{"incoming:0312345678", "ringing"}));
        QVERIFY(TestEnv::await(transport().answer()));
        QTRY_COMPARE(events(), (QStringList{"incoming:0312345678", "ringing", "confirmed"}));
        QVERIFY(f.calls->waitForControlMessages("answer_call"));
        FakeMediaServer::Leg *leg = f.calls->media().leg(QStringLiteral("in-c2"));
        QCOMPARE(leg->commands.first(), QStringLiteral("ANSWER"));
        QVERIFY(f.calls->waitForControlMessages("call_report"));
        QCOMPARE(f.calls->controlMessages("call_report").first().value("outcome").toString(),
                 QStringLiteral("audio_started"));
        verifyHubToneWasPlayed();
        verifyMicrophoneReachedTheHub(leg);
        // The far end hangs up.
        f.calls->media().hangUp(QStringLiteral("in-c2"));
        QTRY_COMPARE(events(), (QStringList{"incoming:0312345678", "ringing", "confirmed", "ended"}));
    }

    void incomingCallDeclined()
    {
        f.calls->ring(QStringLiteral("c3"), QStringLiteral("0311112222"));
        QTRY_COMPARE(events(), (QStringList{"incoming:0311112222", "ringing"}));
        // Hanging up a ringing call declines it on both channels: reject_call on control, HANGUP
        // on the media leg.
        TestEnv::await(transport().hangup());
        QTRY_COMPARE(events(), (QStringList{"incoming:0311112222", "ringing", "ended"}));
        QVERIFY(f.calls->waitForControlMessages("reject_call"));
        QCOMPARE(f.calls->controlMessages("reject_call").first().value("call_id").toString(), QStringLiteral("c3"));
        FakeMediaServer::Leg *leg = f.calls->media().leg(QStringLiteral("in-c3"));
        QVERIFY(leg->connection->waitForClosed());
        QCOMPARE(leg->commands, QStringList{"HANGUP"});
        // The sound device must not be opened at all for a call that was never answered.
        QCOMPARE(f.device->startCalls(), 0);
    }

    // Two devices of one user hear the same incoming call: the first to reach the media rings,
    // the second is refused with 409 and stays silent.
    void aSecondDeviceGets409AndStaysSilent()
    {
        // Declared before the transport that points to it, so it is destroyed later.
        FakeAudioDevice otherSpeaker;
        auto other = f.makeTransport(&otherSpeaker);
        TransportEventLog otherEvents(*other);
        other->start();
        f.calls->ring(QStringLiteral("c4"), QStringLiteral("0322223333"));
        QTRY_VERIFY(events().size() + otherEvents.entries.size() >= 2);
        // Waits until the loser has been turned away; before that, its empty event list would
        // prove nothing.
        QTRY_VERIFY(logged(QStringLiteral("WebSocketCallCoordinator: 別の接続が先に着信を取ったので何もしない")));
        const QStringList ringing{"incoming:0322223333", "ringing"};
        // Either transport may win the race, so both outcomes pass, but a mix of events in the two
        // lists does not.
        QVERIFY2((events() == ringing && otherEvents.entries.isEmpty())
                     || (otherEvents.entries == ringing && events().isEmpty()),
                 qPrintable(events().join(',') + " / " + otherEvents.entries.join(',')));
        QCOMPARE(f.hub->webSocket(QStringLiteral("/media/")).refusedCount(), 1);
        // cleanup disposes just the fixture's main transport, so this one is disposed here.
        TestEnv::await(other->dispose());
    }
};
APP_TEST(TestWebSocketCallE2e);

#include "test_websocket_call_e2e.moc"
