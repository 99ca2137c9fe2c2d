/*
 * Drives CallKitService and IncomingCallPayload from outside and judges them mainly by the exact
 * lines they log. Call states enter either as signals from WebSocketEvents, which the service
 * follows between attach and detach, or through direct coroutine calls that TestEnv::await runs to
 * their end. The lines come back through logged(), and one test also follows the breadcrumb into
 * the marker file. The service, the logger and the exit marker are shared by the whole process, so
 * init() rebuilds their state before each test. The payload class is tested by a table that
 * flattens each parsed result into one string.
 */
#include "test_env.h"
#include "test_registry.h"

#include "core/log/abnormal_exit_marker.h"
#include "core/log/debug_logger.h"
#include "sip/call_kit_service.h"
#include "sip/incoming_call_payload.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>

namespace {
// Stands in for the WebSocket call path's event stream.
class WebSocketEvents : public QObject {
    Q_OBJECT
signals:
    // Both signals are handed to attachWebSocketEvents() as member pointers, so the tests choose
    // the moment of each event by emitting it.
    void event(const SipEventPtr &event);
    void error(const QString &error);
};

SipEventPtr callState(CallState state) { return std::make_shared<CallStateEvent>(state); }

// The name-based UUID of version 5 computed from RFC 4122 directly: SHA-1 over the namespace's
// 16 bytes and the name, version and variant bits set, written 8-4-4-4-12.
QString rfc4122v5(const QByteArray &namespaceBytes, const QByteArray &name)
{
    // SHA-1 yields 20 bytes and a UUID holds 16, so the last four are dropped.
    QByteArray hash = QCryptographicHash::hash(namespaceBytes + name, QCryptographicHash::Sha1).left(16);
    // The high half of byte 6 becomes the version and the low half stays hash: 0xA3 gives 0x03 |
    // 0x50 = 0x53.
    hash[6] = char((hash[6] & 0x0F) | 0x50);
    // The top two bits of byte 8 become binary 10 and the other six stay hash: 0xD4 gives 0x14 |
    // 0x80 = 0x94. The first digit of the fourth group is therefore 8, 9, a or b.
    hash[8] = char((hash[8] & 0x3F) | 0x80);
    // The 16 bytes become 32 lower-case digits, which the offsets 0, 8, 12, 16 and 20 below cut
    // into the five groups.
    const QByteArray hex = hash.toHex();
    return QString::fromLatin1(hex.mid(0, 8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' + hex.mid(16, 4) + '-'
                               + hex.mid(20, 12));
}

// A file that cannot be opened reads as an empty string, so a caller that polls for some text
// simply tries again until the file is there.
QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Pending events are drained before the list is read, so that lines written by queued work are
// counted too. Each check on the log goes through here.
QStringList logged()
{
    TestEnv::drainEvents();
    return DebugLogger::instance().recentForTests();
}
} // namespace

class TestCallKitService : public QObject {
    Q_OBJECT
private slots:
    // The order matters: the logger needs the new directory, and the marker is reset before it is
    // started again. Both starts are awaited, so no test begins with one half done.
    void init()
    {
        TestEnv::reset();
        CallKitService::resetForTests();
        // The assignment also deletes the directory of the previous test, as QTemporaryDir removes
        // its directory when destroyed.
        m_dir = std::make_unique<QTemporaryDir>();
        TestEnv::await(DebugLogger::instance().initAt(m_dir->path()));
        AbnormalExitMarker::instance().resetForTests();
        TestEnv::await(AbnormalExitMarker::instance().init(QStringLiteral("1.0.0+1")));
        // The set-up may log lines of its own. They are cleared last, because the tests compare
        // the whole list and not just its end.
        DebugLogger::instance().clearRecentForTests();
    }
    void cleanup() { CallKitService::resetForTests(); }

    // Follows a call through its states in two steps. No UUID is known to the service here, so the
    // fields show "-" and the final endCall is skipped, yet the breadcrumb is still written.
    void aWebSocketCallThatEndsWritesItsLinesAndTheBreadcrumb()
    {
        WebSocketEvents events;
        CallKitService::attachWebSocketEvents(&events, &WebSocketEvents::event, &WebSocketEvents::error);

        // Calling and ringing give only the event line.
        emit events.event(callState(CallState::calling));
        emit events.event(callState(CallState::ringing));
        QCOMPARE(logged(), (QStringList{QStringLiteral("[CallKit] websocket event: call state=calling"),
                                        QStringLiteral("[CallKit] websocket event: call state=ringing")}));
        // Without this the two lines above would stand at the head of the next comparison.
        DebugLogger::instance().clearRecentForTests();

        emit events.event(callState(CallState::confirmed));
        // It must leave no trace: the list below goes straight from the two lines of confirmed to
        // the three of ended.
        emit events.event(std::make_shared<RegistrationStateEvent>(RegistrationState::registered)); // not a call state
        emit events.event(callState(CallState::ended));
        QCOMPARE(
            logged(),
            (QStringList{
                QStringLiteral("[CallKit] websocket event: call state=confirmed"),
                QStringLiteral("[CallKit] sip event: call confirmed（通話確立） answered=false answering=false uuid=-"),
                QStringLiteral("[CallKit] websocket event: call state=ended"),
                QStringLiteral(
                    "[CallKit] sip event: call ended via=- answered=false rangForMs=- uuid=- → CallKit を畳む"),
                QStringLiteral("[CallKit] endCall: skipped (uuid なし・既に終話済み)")}));
        // The breadcrumb may be set after the event has been handled, so it is polled. The file is
        // polled separately, since the value in memory can be there before the text is on disk.
        QTRY_COMPARE(AbnormalExitMarker::instance().breadcrumb(), QStringLiteral("終話（通話なし）"));
        // The dereference needs a marker that has a path, which is why init() starts the marker
        // before each test.
        const QString markerPath = *AbnormalExitMarker::instance().markerPath();
        QTRY_VERIFY(readFile(markerPath).contains(QStringLiteral("終話（通話なし）")));
    }

    // Differs from the ended case only in the word "failed" in the line.
    void aFailedCallIsFoldedLikeAnEndedOne()
    {
        WebSocketEvents events;
        CallKitService::attachWebSocketEvents(&events, &WebSocketEvents::event, &WebSocketEvents::error);
        emit events.event(callState(CallState::failed));
        // Index 0 is the websocket event line and index 1 the one that folds the call. value()
        // gives an empty string when the line is absent, so the test fails with a readable
        // difference instead of asserting inside the list.
        QCOMPARE(logged().value(1),
                 QStringLiteral(
                     "[CallKit] sip event: call failed via=- answered=false rangForMs=- uuid=- → CallKit を畳む"));
    }

    void streamErrorsAreLoggedAndDetachingStopsFollowing()
    {
        WebSocketEvents events;
        CallKitService::attachWebSocketEvents(&events, &WebSocketEvents::event, &WebSocketEvents::error);
        // A second attach replaces the first: each event is followed once.
        CallKitService::attachWebSocketEvents(&events, &WebSocketEvents::event, &WebSocketEvents::error);
        // An error is logged but does not end the subscription: the ringing event after it still
        // gives its line.
        emit events.error(QStringLiteral("制御チャネルが閉じた"));
        emit events.event(callState(CallState::ringing));
        QCOMPARE(
            logged(),
            (QStringList{
                QStringLiteral("CallKitService: WebSocket 方式の通話状態を受け取れない  ERROR: 制御チャネルが閉じた"),
                QStringLiteral("[CallKit] websocket event: call state=ringing")}));
        CallKitService::detachWebSocketEvents();
        DebugLogger::instance().clearRecentForTests();
        // The emitter is still alive and emitting, so an empty log shows that the service itself
        // has let go.
        emit events.event(callState(CallState::ended));
        QVERIFY(logged().isEmpty());
    }

    // The expected values are fixed text, so a mistake shared by callUuid() and rfc4122v5() would
    // still show. In the "abc" row the third group, 55b4, starts with the version digit 5, and the
    // fourth, 945d, starts with 9, which is binary 1001 and so carries the variant bits 10.
    void callUuidIsVersion5InTheUrlNamespace_data()
    {
        QTest::addColumn<QString>("callId");
        QTest::addColumn<QString>("expected"); // computed elsewhere (a standard UUID library)
        QTest::newRow("abc") << "abc"
                             << "68661508-f3c4-55b4-945d-ae2b4dfe5db4";
        QTest::newRow("call-123") << "call-123"
                                  << "bcabc81b-42c7-5d8b-a064-edd75a19503a";
        QTest::newRow("digits") << "42"
                                << "5c2b23de-4bad-58ee-a4b3-f22f3b9cfd7d";
        QTest::newRow("non-ASCII, as UTF-8") << QStringLiteral("着信-7") << "06948683-829c-527b-b7fc-201833d1637f";
    }
    void callUuidIsVersion5InTheUrlNamespace()
    {
        QFETCH(QString, callId);
        QFETCH(QString, expected);
        QCOMPARE(CallKitService::callUuid(callId), expected);
        // The same call must give the same UUID each time, since a later cancel has only the call
        // ID from which to find the entry.
        QCOMPARE(CallKitService::callUuid(callId), CallKitService::callUuid(callId));
        // The hash takes the namespace as 16 raw bytes. Its written form with digits would give a
        // different UUID.
        const QByteArray urlNamespace = QByteArray::fromHex("6ba7b8119dad11d180b400c04fd430c8");
        // The name is hashed as UTF-8, which matters for the row with Japanese characters, where
        // another encoding gives other bytes.
        QCOMPARE(CallKitService::callUuid(callId), rfc4122v5(urlNamespace, callId.toUtf8()));
    }

    // With no call ID no UUID is derived: the first line shows uuid=- and the second says that
    // there is nothing to fold.
    void cancelWithoutACallIdHasNothingToFold()
    {
        TestEnv::await(CallKitService::cancelIncoming(QString()));
        QCOMPARE(
            logged(),
            (QStringList{QStringLiteral("[CallKit] cancelIncoming: 着信キャンセルを受信 call_id= uuid=- currentUuid=- "
                                        "active=false answered=false rangForMs=-"),
                         QStringLiteral("[CallKit] cancelIncoming: 畳む対象が無い（uuid 不明・既に終話済み）")}));
    }

    // This desktop has no system call screen: ending the entry fails and is logged, every time
    // with the same UUID for the same call.
    void cancelWithACallIdTriesToEndItsEntry()
    {
        const QString uuid = CallKitService::callUuid(QStringLiteral("abc"));
        // The second round shows that a failed attempt leaves nothing behind that would change the
        // next one. The log is cleared in each round so that exactly two lines are expected both
        // times.
        for (int i = 0; i < 2; ++i) {
            DebugLogger::instance().clearRecentForTests();
            TestEnv::await(CallKitService::cancelIncoming(QStringLiteral("abc")));
            const QStringList lines = logged();
            QCOMPARE(lines.size(), 2);
            QCOMPARE(lines[0], QStringLiteral("[CallKit] cancelIncoming: 着信キャンセルを受信 call_id=abc uuid=") + uuid
                                   + QStringLiteral(" currentUuid=- active=false answered=false rangForMs=-"));
            // Only the start of the line is compared, because the error text after it is not part
            // of what this test fixes. The full line is printed on failure.
            QVERIFY2(lines[1].startsWith(QStringLiteral("CallKitService.cancelIncoming: CallKit endCall に失敗 uuid=")
                                         + uuid + QStringLiteral(" error=")),
                     qPrintable(lines[1]));
        }

        // Where a system service exists it is asked to end exactly that entry.
        QStringList ended;
        // endCallRequest() gives a reference to the replaceable hook. The closure writes to the
        // local list, and id is taken by value so that the coroutine keeps its own copy.
        CallKitService::endCallRequest() = [&](QString id) -> QCoro::Task<> {
            ended << id;
            co_return;
        };
        DebugLogger::instance().clearRecentForTests();
        TestEnv::await(CallKitService::cancelIncoming(QStringLiteral("abc")));
        // Comparing the whole list proves both the UUID and that it was asked for just once.
        QCOMPARE(ended, QStringList{uuid});
        QCOMPARE(logged().value(1), QStringLiteral("[CallKit] cancelIncoming: CallKit を畳んだ uuid=") + uuid);
    }

    // First the hook is left as it is and reading the system's calls fails, which gives one error
    // line. Then a reader is put in its place and the entries are counted.
    void systemCallEntriesOnResume()
    {
        TestEnv::await(CallKitService::logOsCallPresence());
        QStringList lines = logged();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith(QStringLiteral("CallKitService: OS 側の通話を読めない (fernio_hub#5360) "
                                                    "reason=resumed-in-call  ERROR: ")),
                 qPrintable(lines[0]));

        CallKitService::activeCallsReader() = []() -> QCoro::Task<QList<CallKitService::OsCallEntry>> {
            // Three entries of which two are true, hence count=3 accepted=2 in the line.
            co_return QList<CallKitService::OsCallEntry>{{true}, {false}, {true}};
        };
        DebugLogger::instance().clearRecentForTests();
        TestEnv::await(CallKitService::logOsCallPresence());
        QCOMPARE(logged(),
                 QStringList{QStringLiteral(
                     "CallKitService: OS 側の通話 (fernio_hub#5360) reason=resumed-in-call count=3 accepted=2")});
    }

    // Neither push shows a call here, as supported=false in both lines tells. The lines differ
    // only in the payload: null for nullopt, present for a map whose call_id alone is enough for
    // parse() to succeed.
    void pushedIncomingCallIsOnlyLogged()
    {
        TestEnv::await(CallKitService::showIncomingFromBackground(std::nullopt));
        TestEnv::await(CallKitService::showIncomingFromBackground(
            IncomingCallPayload::parse(QVariantMap{{QStringLiteral("call_id"), QStringLiteral("c1")}})));
        QCOMPARE(logged(),
                 (QStringList{QStringLiteral("[CallKit] nativeIncoming: ignored (supported=false payload=null)"),
                              QStringLiteral("[CallKit] nativeIncoming: ignored (supported=false payload=present)")}));
    }

private:
    // Keeps the log directory in existence for the length of a test; init() replaces it.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Checks which push data make a payload and how the values are turned into text. A caller number
// or a call ID that is not empty is required; a name by itself is not enough.
class TestIncomingCallPayload : public QObject {
    Q_OBJECT
private slots:
    void parse_data()
    {
        QTest::addColumn<QVariantMap>("data");
        // "-" marks an extension that is missing, so it can be told from one that is present but
        // empty: "0312345678|||-" against "|c-9||".
        QTest::addColumn<QString>("expected"); // "none" or number|id|name|ext
        QTest::newRow("only caller_name") << QVariantMap{{"caller_name", "山田"}} << "none";
        QTest::newRow("both empty") << QVariantMap{{"caller_number", ""}, {"call_id", ""}, {"caller_name", "x"}}
                                    << "none";
        // Two kinds of null, an invalid QVariant and one holding nullptr, must both count as
        // absent.
        QTest::newRow("nulls") << QVariantMap{{"caller_number", QVariant()}, {"call_id", QVariant::fromValue(nullptr)}}
                               << "none";
        QTest::newRow("number only") << QVariantMap{{"caller_number", "0312345678"}} << "0312345678|||-";
        // The integers 77 and 201 come out as text, and the name loses its outer spaces but keeps
        // the one inside.
        QTest::newRow("values written as text") << QVariantMap{{"caller_number", "0312345678"},
                                                               {"call_id", 77},
                                                               {"caller_name", "  山田 太郎 "},
                                                               {"destination_ext", 201}}
                                                << "0312345678|77|山田 太郎|201";
        QTest::newRow("id only, empty extension")
            << QVariantMap{{"call_id", "c-9"}, {"destination_ext", ""}} << "|c-9||";
    }
    void parse()
    {
        QFETCH(QVariantMap, data);
        QFETCH(QString, expected);
        const auto payload = IncomingCallPayload::parse(data);
        if (expected == QLatin1String("none")) {
            QVERIFY(!payload);
            return;
        }
        // QVERIFY leaves the function on failure, so the dereferences below are not reached
        // without a payload.
        QVERIFY(payload);
        QCOMPARE(payload->callerNumber + QLatin1Char('|') + payload->callId + QLatin1Char('|') + payload->callerName
                     + QLatin1Char('|') + payload->destinationExt.value_or(QStringLiteral("-")),
                 expected);
        // The original map is kept as it came, with 77 still a number and the name still
        // untrimmed.
        QCOMPARE(payload->data, data);
    }

    void noDataGivesNone() { QVERIFY(!IncomingCallPayload::parse(std::nullopt)); }
};

APP_TEST(TestCallKitService);
APP_TEST(TestIncomingCallPayload);

#include "test_call_kit_service.moc"
