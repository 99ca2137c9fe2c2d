/*
 * Drives the outgoing-call logic of a chat room, and the banner and number dialog around it,
 * against a scripted hub and a fake view. A case scripts the hub's answers, builds a RoomCallLogic
 * on a FakeCallView, starts a call, and then checks three things: what the view was told, which
 * requests reached the hub, and which OutgoingCallTarget was left in the process-wide notifier. An
 * outside call has two routes: if the telephony probe answers, the number is dialled through the
 * queue with a prefix; if it fails, the hub places the call and the user joins the conference
 * under a timeout. Time is virtual, so polls and timeouts move when a case advances the clock. The
 * notifier and the call state outlive a case, so they are reset around each one.
 */
#include "room_fixture.h"
#include "test_registry.h"

#include "base/json_util.h"
#include "base/task_util.h"
#include "chat/screens/room/room_call_dialogs.h"
#include "chat/screens/room/room_call_logic.h"
#include "chat/widgets/room_banners.h"
#include "phone/directory/directory_screen.h"
#include "sip/call_ui_state.h"
#include "ui/app_style.h"
#include "ui/navigator.h"
#include "ui/plain_label.h"
#include "ui/ui_test_window.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace RoomTest;

namespace {
// The 7 in the room paths is the same room number that the expected log lines carry as room=7. The
// membership path has no room in it, because it belongs to the user.
const QString telephonyPath = QStringLiteral("/api/chat/rooms/7/telephony-mode");
const QString callTargetPath = QStringLiteral("/api/chat/rooms/7/call-target");
const QString participantsPath = QStringLiteral("/api/chat/rooms/7/conference-participants");
const QString callsPath = QStringLiteral("/api/chat/rooms/7/calls");
const QString membershipPath = QStringLiteral("/api/me/organization");

// The room screen as the room's calls see it, scripted.
class FakeCallView : public RoomCallView {
public:
    QStringList messages;
    // An empty value plays the user cancelling the dialog, which is also the default, so a case
    // that prompts for a number must set it first.
    std::optional<QString> outsideNumber;
    // Both confirmations default to yes, so a case sets them just to play a refusal.
    bool confirmNumber = true;
    bool confirmPark = true;
    QStringList confirmedNumbers;
    QStringList parkSlots;
    int creditOverShown = 0;
    int returnsToShell = 0;
    int participantUpdates = 0;

    void showMessage(const QString &text) override { messages << text; }
    // None of these coroutines waits for anything, so the logic gets its answer without a turn of
    // the event loop.
    QCoro::Task<std::optional<QString>> askOutsideNumber() override
    {
        auto answer = outsideNumber;
        co_return answer;
    }
    QCoro::Task<bool> confirmOutsideNumber(QString number) override
    {
        // The question is recorded before the answer is given, so a case can tell "asked and
        // refused" from "never asked".
        confirmedNumbers << number;
        const bool answer = confirmNumber;
        co_return answer;
    }
    QCoro::Task<bool> confirmParkPickup(QString slot) override
    {
        parkSlots << slot;
        const bool answer = confirmPark;
        co_return answer;
    }
    QCoro::Task<> showCreditOver() override
    {
        ++creditOverShown;
        co_return;
    }
    void returnToShell() override { ++returnsToShell; }
    void participantsChanged() override { ++participantUpdates; }
};

// Builds n participants named 参加者1 to 参加者n. With named false the name key is still there but holds
// an empty string.
QJsonArray people(int n, bool named = true)
{
    QJsonArray out;
    for (int i = 0; i < n; ++i) {
        out.append(QJsonObject{{"name", named ? QStringLiteral("参加者%1").arg(i + 1) : QString()}});
    }
    return out;
}

// The call the logic last asked for, or empty if there was none. The value is shared by the whole
// process, so a second attempt within one case needs resetCallUiStateForTests() first, or the
// earlier target would still be seen.
std::optional<OutgoingCallTarget> requested() { return OutgoingCallRequest::notifier().value(); }

// The hub of one room's calls: the call target, the conference, the membership, the telephony
// probe and the hub-placed call, each scripted by the case.
struct CallHub {
    FakeRoom room;
    // Read when a poll arrives, not when the hub is scripted, so a case can change it between two
    // polls.
    int participants = 1;
    // Scripts the path where everything works: conference 9001 without a time limit, credit of 10
    // used out of 100, and a telephony probe that answers. Cases call on() again for the same
    // method and path to replace one of these answers, and leave the rest.
    CallHub()
    {
        room.hub.on("GET", callTargetPath)
            .replyJson(200, QJsonObject{{"conference_number", "9001"},
                                        {"sip_uri", "sip:x@pbx.example;transport=tls"},
                                        {"call_limit_seconds", 0}});
        // The handler keeps a pointer to this CallHub, so the object must stay where it was built:
        // a copy or a move would leave the handler reading the old one.
        room.hub.on("GET", participantsPath).handle([this](const RecordedRequest &) {
            return FakeAnswer::json(200, QJsonObject{{"participants", people(participants)}});
        });
        room.hub.on("GET", membershipPath)
            .replyJson(200, QJsonObject{{"belongs_to_organization", true},
                                        {"organization", QJsonObject{{"id", 3}}},
                                        {"credit", QJsonObject{{"over", false}, {"used", 10}, {"cap", 100}}}});
        // A 200 here selects the queue route. Cases that want the hub to place the call replace it
        // with a 500.
        room.hub.on("GET", telephonyPath).replyJson(200, QJsonObject{{"incoming_mode", "queue"}});
        room.hub.on("POST", callsPath).reply(202, "{}");
    }
    int count(const QByteArray &method, const QString &path) const { return room.hub.requestCount(method, path); }
};

// Runs the task to its end on the event loop.
void run(QCoro::Task<> task) { TestEnv::await(std::move(task)); }
} // namespace

// Data-driven cases come as a pair, with the rows in the _data slot. An empty expected number or
// text in a row generally stands for "this must not happen".
class TestRoomCalls : public QObject {
    Q_OBJECT

private slots:
    // Virtual time is switched on before any case creates a timer, so the long poll and timeout
    // periods pass through Clock::advance and not by waiting.
    void initTestCase()
    {
        Clock::useVirtualTime();
        applyAppStyle(*qApp);
        QApplication::setFont(QFont(QStringLiteral("Noto Sans CJK JP"), 10));
    }
    // The recent log is cleared as well, because two cases look for a log line and must not find
    // one left by an earlier case.
    void init()
    {
        TestEnv::reset();
        resetCallUiStateForTests();
        DebugLogger::instance().clearRecentForTests();
    }
    // Qt Test calls this after a failed case too, so a case that returns early from a QVERIFY does
    // not leave its call state behind.
    void cleanup() { resetCallUiStateForTests(); }

    // An empty number means no call may be requested. The messages column is the complete list, so
    // an extra message fails the row as well.
    void groupCall_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("hubHost");
        QTest::addColumn<QStringList>("messages");
        QTest::newRow("limit of 90 s")
            << 200
            << QByteArray(
                   R"({"conference_number":"9001","sip_uri":"sip:x@pbx.example;transport=tls","call_limit_seconds":90})")
            << "9001"
            << "pbx.example" << QStringList{"この通話は1分で終了します"};
        // Without a sip_uri there is no hub host, and the call still goes ahead. A limit of 0
        // means no limit, so nothing is announced.
        QTest::newRow("no limit, no host")
            << 200 << QByteArray(R"({"conference_number":"9002","call_limit_seconds":0})") << "9002"
            << "" << QStringList{};
        // The limit may arrive as a string: "600" is read as 600 s and announced as 10 minutes.
        QTest::newRow("limit as text") << 200
                                       << QByteArray(R"({"conference_number":"9003","call_limit_seconds":"600"})")
                                       << "9003"
                                       << "" << QStringList{"この通話は10分で終了します"};
        // A 200 with an empty conference number counts as a failure, because there is nothing to
        // dial.
        QTest::newRow("no conference number") << 200 << QByteArray(R"({"conference_number":""})") << ""
                                              << "" << QStringList{"通話先を取得できませんでした"};
        // A failed request gives the "could not start" prefix followed by the general error
        // sentence, unlike the row above, which has a sentence of its own.
        QTest::newRow("hub failure") << 500 << QByteArray("{}") << ""
                                     << ""
                                     << QStringList{"通話を開始できませんでした: "
                                                    "エラーが発生しました。ご不便をおかけし申し訳ございません。"};
    }
    void groupCall()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, target);
        QFETCH(QString, number);
        QFETCH(QString, hubHost);
        QFETCH(QStringList, messages);
        CallHub h;
        // Takes the place of the answer CallHub scripted for the same path.
        h.room.hub.on("GET", callTargetPath).reply(status, target);
        FakeCallView view;
        RoomCallLogic calls(room(), &view);
        run(calls.startRoomCall());
        QCOMPARE(view.messages, messages);
        if (number.isEmpty()) {
            QVERIFY(!requested());
            return;
        }
        QVERIFY(requested());
        const OutgoingCallTarget t = *requested();
        QCOMPARE(t.number, number);
        QCOMPARE(t.label, QStringLiteral("営業部"));
        QCOMPARE(t.source, OutgoingCallSource::chatRoom);
        QVERIFY(t.isRoomCall);
        QVERIFY(t.isConferenceCall);
        QVERIFY(!t.isParkPickup);
        // An unset host and an empty one compare equal here, which lets a row write "" for "no
        // host".
        QCOMPARE(t.hubHost.value_or(QString()), hubHost);
        // A separate number for display is set on the queue route, where the dialled string
        // carries a prefix. The conference number is dialled as it is.
        QVERIFY(!t.displayDestination);
    }

    // Credit over: no probe, no call; the credit dialog and the log line with room, org, used, cap.
    void creditOverStopsTheCall()
    {
        CallHub h;
        h.room.hub.on("GET", membershipPath)
            .replyJson(200, QJsonObject{{"belongs_to_organization", true},
                                        {"organization", QJsonObject{{"id", 3}}},
                                        {"credit", QJsonObject{{"over", true}, {"used", 120}, {"cap", 100}}}});
        FakeCallView view;
        RoomCallLogic calls(room(true), &view);
        run(calls.startRoomOutboundCall(QStringLiteral("0312345678")));
        QCOMPARE(view.creditOverShown, 1);
        QVERIFY(view.messages.isEmpty());
        // Neither the probe nor the hub-placed call was requested, so the credit check comes
        // before the choice of route.
        QCOMPARE(h.count("GET", telephonyPath), 0);
        QCOMPARE(h.count("POST", callsPath), 0);
        QVERIFY(!requested());
        QVERIFY(DebugLogger::instance().loggedForTests(QStringLiteral(
            "ChatRoomScreen._startRoomOutboundCall: 発信中止 reason=credit_over room=7 org=3 used=120 cap=100")));
    }

    // A membership that cannot be read lets the call go on (the hub checks the credit itself).
    void membershipFailureIsFailOpen()
    {
        CallHub h;
        h.room.hub.on("GET", membershipPath).reply(500, "{}");
        FakeCallView view;
        RoomCallLogic calls(room(true), &view);
        run(calls.startRoomOutboundCall(QStringLiteral("0312345678")));
        QVERIFY(DebugLogger::instance().loggedForTests(QStringLiteral(
            "ChatRoomScreen._startRoomOutboundCall: 与信状態の取得に失敗。発信は継続（fail-open） room=7")));
        // One probe shows that the logic went past the failed credit check and on to choosing a
        // route, which is then the queue.
        QCOMPARE(h.count("GET", telephonyPath), 1);
        QVERIFY(requested());
        QCOMPARE(requested()->number, QStringLiteral("*87#0312345678"));
    }

    // Telephony settings answer: through the room's queue, and back to the application shell.
    void queueRoute()
    {
        CallHub h;
        FakeCallView view;
        RoomCallLogic calls(room(true), &view);
        view.outsideNumber = QStringLiteral("0312345678");
        run(calls.promptRoomOutboundCall());
        QVERIFY(requested());
        const OutgoingCallTarget t = *requested();
        // The queue route dials the prefix *87# and the number as one string, while
        // displayDestination keeps the bare number for showing to the user.
        QCOMPARE(t.number, QStringLiteral("*87#0312345678"));
        QCOMPARE(t.displayDestination.value_or(QString()), QStringLiteral("0312345678"));
        QCOMPARE(t.label, QStringLiteral("営業部"));
        QCOMPARE(t.source, OutgoingCallSource::chatRoom);
        QVERIFY(t.isRoomCall);
        QVERIFY(!t.isConferenceCall);
        // The host comes from the call target's SIP address, so this route needs that request too.
        // The failure further down relies on it.
        QCOMPARE(t.hubHost.value_or(QString()), QStringLiteral("pbx.example"));
        QCOMPARE(view.returnsToShell, 1);
        QCOMPARE(h.count("POST", callsPath), 0);
        // The hub placed no call on this route, so there is no missing party to time out on.
        QVERIFY(!calls.outboundCallTimeoutArmed());

        // The call target failing on this route: the prefix, no request, the room stays.
        resetCallUiStateForTests();
        // The call state was reset but the view was not, so returnsToShell must stay at the 1 from
        // the first call, and the failure text must be the first message the view ever got.
        h.room.hub.on("GET", callTargetPath).reply(500, "{}");
        run(calls.startRoomOutboundCall(QStringLiteral("0312345678")));
        QVERIFY(!requested());
        QCOMPARE(view.returnsToShell, 1);
        QVERIFY(view.messages.value(0).startsWith(QStringLiteral("発信できませんでした: ")));

        // A cancelled dialog calls nothing.
        view.outsideNumber.reset();
        // The calls above have already read the membership, so the count is compared with its
        // present value and not with zero.
        const int before = h.count("GET", membershipPath);
        run(calls.promptRoomOutboundCall());
        QCOMPARE(h.count("GET", membershipPath), before);
    }

    // The probe fails: the hub places the call, the user joins the conference, and 45 s later with
    // fewer than two participants the call is given up and hung up.
    void hubRouteTimesOut()
    {
        CallHub h;
        h.room.hub.on("GET", telephonyPath).reply(500, "{}");
        int hangUps = 0;
        // The action is process-wide and holds a reference to a local counter, so it must not run
        // once the case has returned.
        RoomCallUiState::hangUpAction() = [&hangUps] { ++hangUps; };
        FakeCallView view;
        RoomCallLogic calls(room(true), &view);
        calls.start();
        // Waits for the poll that start() sends at once, so that the later poll counts begin from
        // a known 1.
        QVERIFY(h.room.hub.waitForRequests("GET", participantsPath, 1));
        run(calls.startRoomOutboundCall(QStringLiteral("0312345678")));
        // The hub gets the bare number without the queue prefix, since it does the dialling here.
        // The user's own call goes to conference 9001.
        QCOMPARE(h.room.hub.lastRequest("POST", callsPath).jsonObject(), QJsonObject({{"to", "0312345678"}}));
        QVERIFY(requested());
        QCOMPARE(requested()->number, QStringLiteral("9001"));
        QVERIFY(requested()->isConferenceCall);
        QVERIFY(calls.outboundCallTimeoutArmed());
        // Stops 1 ms before the timeout. Idle polls come every 15 s, so those at 15 s and 30 s
        // fall within this span and make 3 with the first one.
        Clock::advance(RoomCallLogic::connectTimeoutMs - 1);
        QVERIFY(h.room.hub.waitForRequests("GET", participantsPath, 3));
        // The answers must have been handled, not just requested, before the clock moves on. They
        // still report one participant, so none of them cancels the timeout.
        QTRY_VERIFY(view.participantUpdates >= 3);
        QCOMPARE(hangUps, 0);
        QVERIFY(!view.messages.contains(QStringLiteral("相手先に接続できませんでした。")));
        // The last millisecond: the message and the hang-up must both come now, and once.
        Clock::advance(1);
        QCOMPARE(view.messages.count(QStringLiteral("相手先に接続できませんでした。")), 1);
        QCOMPARE(hangUps, 1);
        // Once per arming.
        Clock::advance(RoomCallLogic::connectTimeoutMs);
        QCOMPARE(hangUps, 1);
    }

    // Two participants at a poll before the end: the timeout is cancelled and nothing happens.
    void hubRouteConnected()
    {
        CallHub h;
        h.room.hub.on("GET", telephonyPath).reply(500, "{}");
        int hangUps = 0;
        RoomCallUiState::hangUpAction() = [&hangUps] { ++hangUps; };
        FakeCallView view;
        RoomCallLogic calls(room(true), &view);
        calls.start();
        QVERIFY(h.room.hub.waitForRequests("GET", participantsPath, 1));
        run(calls.startRoomOutboundCall(QStringLiteral("0312345678")));
        QVERIFY(calls.outboundCallTimeoutArmed());
        // Set before the clock moves, so the poll at 15 s is the first to see the second
        // participant.
        h.participants = 2;
        Clock::advance(20000);
        QVERIFY(h.room.hub.waitForRequests("GET", participantsPath, 2));
        // The answer arrives through the event loop, so the list is waited for. The timeout is
        // cancelled while that poll is handled, which is why it can be checked right after.
        QTRY_COMPARE(calls.confParticipants().size(), 2);
        QVERIFY(!calls.outboundCallTimeoutArmed());
        // 20 s and 30 s make 50 s in all, past the 45 s at which the timeout would have fired.
        Clock::advance(30000);
        QVERIFY(!view.messages.contains(QStringLiteral("相手先に接続できませんでした。")));
        QCOMPARE(hangUps, 0);
    }

    // The hub placed the call but the group call could not be started: no timeout is armed, so
    // nothing ends whatever call is up 45 s later.
    void noTimeoutWithoutTheGroupCall()
    {
        CallHub h;
        h.room.hub.on("GET", telephonyPath).reply(500, "{}");
        // The call target answers, but without a number, so joining fails after the hub has
        // already accepted the call.
        h.room.hub.on("GET", callTargetPath).replyJson(200, QJsonObject{{"conference_number", ""}});
        int hangUps = 0;
        RoomCallUiState::hangUpAction() = [&hangUps] { ++hangUps; };
        FakeCallView view;
        RoomCallLogic calls(room(true), &view);
        run(calls.startRoomOutboundCall(QStringLiteral("0312345678")));
        // The POST went out before the join failed. The order is therefore: place the call, join
        // the conference, and arm the timeout only if the join worked.
        QCOMPARE(h.count("POST", callsPath), 1);
        QCOMPARE(view.messages, QStringList{"通話先を取得できませんでした"});
        QVERIFY(!calls.outboundCallTimeoutArmed());
        Clock::advance(RoomCallLogic::connectTimeoutMs + 1000);
        QCOMPARE(hangUps, 0);
        QCOMPARE(view.messages, QStringList{"通話先を取得できませんでした"});
    }

    // The hub's refusals of a room call show the hub's sentence alone, and nothing is dialled.
    void hubRefusals_data()
    {
        // The expected sentences differ from the "refused" in the answer's message field, so the
        // text shown to the user does not come from that field.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("monthly cap") << 402 << QByteArray("monthly_cap_exceeded")
                                     << "今月の通話上限に達したため発信できません。";
        QTest::newRow("free plan") << 403 << QByteArray("free_plan")
                                   << "外線発信は現在ご利用いただけません。組織の管理者にご確認ください。";
        QTest::newRow("no number") << 422 << QByteArray("no_room_number")
                                   << "このルームには電話番号が割り当てられていません。";
        QTest::newRow("originate failed")
            << 502 << QByteArray("originate_failed") << "発信に失敗しました。時間をおいて再度お試しください。";
    }
    void hubRefusals()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, code);
        QFETCH(QString, message);
        CallHub h;
        // Without a failing probe the call would take the queue and the POST would never be sent.
        h.room.hub.on("GET", telephonyPath).reply(500, "{}");
        h.room.hub.on("POST", callsPath).reply(status, "{\"code\":\"" + code + "\",\"message\":\"refused\"}");
        FakeCallView view;
        RoomCallLogic calls(room(true), &view);
        run(calls.startRoomOutboundCall(QStringLiteral("09012345678")));
        // One message and no "could not start" prefix, unlike a plain hub failure.
        QCOMPARE(view.messages, QStringList{message});
        QVERIFY(!requested());
        // The conference is not looked up once the hub has refused, so the user is not put into an
        // empty one.
        QCOMPARE(h.count("GET", callTargetPath), 0);
        QVERIFY(!calls.outboundCallTimeoutArmed());
    }

    // "room.call.failed": the label (trimmed, or the default); the hang-up only for the call this
    // screen placed and is waiting for, while a conference call is up.
    void failureFrames_data()
    {
        // The payload is a plain JSON value because it comes in two shapes, an object or a string
        // that holds JSON.
        QTest::addColumn<QJsonValue>("data");
        QTest::addColumn<bool>("armed");
        QTest::addColumn<bool>("conferenceUp");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("hangUps");
        const QJsonValue busy = QJsonObject{{"reason_label", "  相手が話し中です  "}};
        QTest::newRow("ours, label trimmed") << busy << true << true << "相手が話し中です" << 1;
        // The string holds a document with a data object of its own, so the label is found after
        // parsing the text and going one level down.
        QTest::newRow("ours, label as JSON text")
            << QJsonValue(QStringLiteral("{\"data\":{\"reason_label\":\"応答なし\"}}")) << true << true << "応答なし"
            << 1;
        // A label of spaces is empty once trimmed, so the default sentence takes its place.
        QTest::newRow("ours, blank label")
            << QJsonValue(QJsonObject{{"reason_label", "  "}}) << true << true << "相手先に接続できませんでした。" << 1;
        // No timeout is armed, so this screen is not waiting for a call. The reason is still
        // shown, but the user's current call must not be ended.
        QTest::newRow("another member's call") << busy << false << true << "相手が話し中です" << 0;
        // The timeout is armed, but there is no conference call to hang up, so the failure is just
        // shown.
        QTest::newRow("ours, but no conference call up") << busy << true << false << "相手が話し中です" << 0;
    }
    void failureFrames()
    {
        QFETCH(QJsonValue, data);
        QFETCH(bool, armed);
        QFETCH(bool, conferenceUp);
        QFETCH(QString, label);
        QFETCH(int, hangUps);
        CallHub h;
        int hung = 0;
        RoomCallUiState::hangUpAction() = [&hung] { ++hung; };
        RoomCallUiState::update(true, conferenceUp, QStringLiteral("営業部"), 3);
        FakeCallView view;
        RoomCallLogic calls(room(true), &view);
        if (armed) {
            // Arming directly puts the logic in the state of waiting for a hub-placed call,
            // without going through the whole call first.
            calls.armOutboundCallTimeout();
        }
        // Goes through text and back because the frame is built from the parser's ordered type and
        // not from a QJsonObject.
        const auto frame =
            json::parseOrdered(QJsonDocument(QJsonObject{{"event", "room.call.failed"}, {"data", data}}).toJson());
        QVERIFY(frame.has_value());
        calls.handleRoomCallFrame(RealtimeFrame(*frame));
        QCOMPARE(view.messages, QStringList{label});
        QCOMPARE(hung, hangUps);
        QVERIFY(!calls.outboundCallTimeoutArmed());
        // A full timeout period later the count is unchanged: the failure frame used up the
        // timeout, so the same call is not hung up twice.
        Clock::advance(RoomCallLogic::connectTimeoutMs);
        QCOMPARE(hung, hangUps);
    }

    // 15 s at open whatever the call state; 5 s once a call comes up; 15 s after it ends; a
    // failed poll empties the list; paused stops, resumed fetches at once.
    void pollCadence()
    {
        CallHub h;
        h.participants = 3;
        // A call is already up before the logic is created, and the period after start() must
        // still be the idle one.
        RoomCallUiState::update(true, true, QStringLiteral("営業部"), 1);
        FakeCallView view;
        RoomCallLogic calls(room(), &view);
        calls.start();
        QCOMPARE(calls.confPollInterval(), RoomCallLogic::idlePollMs);
        QVERIFY(h.room.hub.waitForRequests("GET", participantsPath, 1));
        QTRY_COMPARE(calls.confParticipants().size(), 3);
        // 14999 ms and then 1 ms pin the period from both sides: no poll before 15 s, and one
        // exactly at it.
        Clock::advance(14999);
        QCOMPARE(h.count("GET", participantsPath), 1);
        Clock::advance(1);
        QVERIFY(h.room.hub.waitForRequests("GET", participantsPath, 2));

        // The phone tells the call state every second: the first word after the opening moves the
        // period to 5 s, the repeats change nothing.
        RoomCallUiState::update(true, true, QStringLiteral("営業部"), 2);
        QVERIFY(calls.roomCallShown());
        QCOMPARE(calls.confPollInterval(), RoomCallLogic::callPollMs);
        // The third request comes without any advance of the clock, so changing the period also
        // fetches at once.
        QVERIFY(h.room.hub.waitForRequests("GET", participantsPath, 3));
        // A repeated state must not count as a change. If it fetched again, the count would reach
        // 4 before the 5 s are over.
        RoomCallUiState::update(true, true, QStringLiteral("営業部"), 3);
        Clock::advance(4999);
        QCOMPARE(h.count("GET", participantsPath), 3);
        Clock::advance(1);
        QVERIFY(h.room.hub.waitForRequests("GET", participantsPath, 4));
        Clock::advance(5000);
        QVERIFY(h.room.hub.waitForRequests("GET", participantsPath, 5));

        calls.armOutboundCallTimeout();
        // The end of the call does three things: it disarms the timeout, returns to the 15 s
        // period and fetches at once, which is request 6.
        RoomCallUiState::clear();
        QVERIFY(!calls.outboundCallTimeoutArmed());
        QCOMPARE(calls.confPollInterval(), RoomCallLogic::idlePollMs);
        QVERIFY(h.room.hub.waitForRequests("GET", participantsPath, 6));
        // 5 s without a poll shows that the short period is gone. The 10 s that follow complete
        // the 15 s.
        Clock::advance(5000);
        QCOMPARE(h.count("GET", participantsPath), 6);
        Clock::advance(10000);
        QVERIFY(h.room.hub.waitForRequests("GET", participantsPath, 7));

        // A failed poll hides the banner until the next tick.
        h.room.hub.on("GET", participantsPath).reply(500, "{}");
        Clock::advance(15000);
        QVERIFY(h.room.hub.waitForRequests("GET", participantsPath, 8));
        QTRY_VERIFY(calls.confParticipants().isEmpty());

        calls.stopConfPolling();
        // 40 s would have held two idle polls, at 15 s and 30 s.
        Clock::advance(40000);
        QCOMPARE(h.count("GET", participantsPath), 8);
        calls.startConfPolling();
        QVERIFY(h.room.hub.waitForRequests("GET", participantsPath, 9));

        // Closed: no poll and no answer is taken any more.
        calls.dispose();
        // Long enough for four idle polls, none of which may be sent after dispose().
        Clock::advance(60000);
        QCOMPARE(h.count("GET", participantsPath), 9);
        QVERIFY(!calls.confPollActive());
    }

    // A park slot is dialled exactly as confirmed, and only as 1 to 4 digits.
    void parkPickup_data()
    {
        // An empty "asked" means the slot was rejected before the dialog, and an empty "dialled"
        // means no call was requested. The cancelled row has the first filled and the second
        // empty.
        QTest::addColumn<qint64>("slot");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QString>("dialled");
        QTest::newRow("slot 12") << qint64(12) << true << "12"
                                 << "12";
        // The slot is a number, so a leading zero is already lost: 07 is asked for and dialled as
        // 7.
        QTest::newRow("slot 7 from 07") << qint64(7) << true << "7"
                                        << "7";
        QTest::newRow("slot 9999") << qint64(9999) << true << "9999"
                                   << "9999";
        QTest::newRow("cancelled") << qint64(12) << false << "12"
                                   << "";
        // 9999 is the largest slot accepted, so a fifth digit is refused without asking the user.
        QTest::newRow("five digits") << qint64(12345) << true << ""
                                     << "";
        // What 0312345678 becomes as a number. It must not be dialled as a park slot.
        QTest::newRow("an outside-looking number") << qint64(312345678) << true << ""
                                                   << "";
        QTest::newRow("negative") << qint64(-1) << true << ""
                                  << "";
    }
    void parkPickup()
    {
        QFETCH(qint64, slot);
        QFETCH(bool, confirm);
        QFETCH(QString, asked);
        QFETCH(QString, dialled);
        FakeCallView view;
        view.confirmPark = confirm;
        RoomCallLogic calls(room(), &view);
        run(calls.confirmParkPickup(slot));
        QCOMPARE(view.parkSlots, asked.isEmpty() ? QStringList() : QStringList{asked});
        if (dialled.isEmpty()) {
            QVERIFY(!requested());
            return;
        }
        QVERIFY(requested());
        // The slot goes out without the queue prefix and is marked as a pickup, not as a room
        // call.
        QCOMPARE(requested()->number, dialled);
        QCOMPARE(requested()->label, QStringLiteral("パーク取得"));
        QCOMPARE(requested()->source, OutgoingCallSource::parkPickup);
        QVERIFY(requested()->isParkPickup);
        QVERIFY(!requested()->isRoomCall);
    }

    // A number tapped in a message: asked first; only "発信" goes on to the outside call.
    void tappedNumber()
    {
        CallHub h;
        FakeCallView view;
        view.confirmNumber = false;
        RoomCallLogic calls(room(true), &view);
        run(calls.confirmCallExtractedNumber(QStringLiteral("0312345678")));
        QCOMPARE(view.confirmedNumbers, QStringList{"0312345678"});
        // The credit check is the first request of an outside call, so a count of 0 shows that the
        // refused number never got that far.
        QCOMPARE(h.count("GET", membershipPath), 0);
        view.confirmNumber = true;
        run(calls.confirmCallExtractedNumber(QStringLiteral("0312345678")));
        QVERIFY(requested());
        QCOMPARE(requested()->number, QStringLiteral("*87#0312345678"));
    }

    void callingBanner_data()
    {
        // At most five avatars are drawn and the rest become a count: 7 people give 5 avatars and
        // "+2", while exactly 5 leave the count empty.
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("named");
        QTest::addColumn<int>("avatars");
        QTest::addColumn<QString>("more");
        QTest::newRow("nobody") << 0 << true << 0 << "";
        QTest::newRow("three") << 3 << true << 3 << "";
        QTest::newRow("five") << 5 << true << 5 << "";
        QTest::newRow("seven") << 7 << true << 5 << "+2";
        QTest::newRow("nameless") << 2 << false << 2 << "";
    }
    void callingBanner()
    {
        QFETCH(int, count);
        QFETCH(bool, named);
        QFETCH(int, avatars);
        QFETCH(QString, more);
        QList<ConferenceParticipant> list;
        for (const auto &v : people(count, named)) {
            list << ConferenceParticipant::fromJson(
                ChatJson::Json::parse(QJsonDocument(v.toObject()).toJson().toStdString()));
        }
        QWidget host;
        host.resize(480, 60);
        auto *layout = new QVBoxLayout(&host);
        auto *banner = new CallingBanner(&host);
        layout->addWidget(banner);
        host.show();
        banner->setParticipants(list);
        // Visibility is taken relative to the host, so it tells whether the banner hid itself, as
        // it must with nobody in the call.
        QCOMPARE(banner->isVisibleTo(&host), count > 0);
        QCOMPARE(banner->avatarCount(), avatars);
        QCOMPARE(banner->moreText(), more);
        QCOMPARE(banner->accessibleName(), QStringLiteral("通話に参加"));
        if (!named && count > 0) {
            // A participant without a name still gets an avatar, with this fixed character in
            // place of an initial.
            QCOMPARE(banner->avatarInitials().value(0), QStringLiteral("通"));
        }
        if (count == 7) {
            Screenshots::save(&host, QStringLiteral("room_calling_banner_seven"));
        }
    }

    // The outside-number dialog: the error under the field until a valid number; the directory
    // pick replaces the text.
    void outsideNumberDialog()
    {
        FakeRoom r;
        UiTestWindow w(QSize(480, 640));
        QVERIFY(w.exposed());
        auto *dialog = new OutsideNumberDialog;
        // The outer optional says whether the dialog has finished, the inner one whether it gave a
        // number. An empty outer value is "still open", an empty inner one is "cancelled".
        std::optional<std::optional<QString>> result;
        // The lambda captures nothing and takes all it needs as parameters, because a coroutine
        // keeps its parameters but not the closure's captures. The result is passed by reference,
        // so it must outlive the task.
        auto asker = [](OutsideNumberDialog *d, QWidget *context,
                        std::optional<std::optional<QString>> &out) -> QCoro::Task<> {
            out = co_await d->ask(context);
        };
        // The task starts running at once, so the dialog is already open on the next line. It is
        // kept in a variable and not awaited, since the case itself has to act as the user.
        auto running = asker(dialog, w.home, result);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->field()->placeholderText(), QStringLiteral("0XXXXXXXXXX"));
        QTRY_VERIFY(dialog->field()->hasFocus());
        Screenshots::save(w.window.get(), QStringLiteral("room_outside_number_dialog"));

        // Letters do not go in at all.
        QTest::keyClicks(dialog->field(), QStringLiteral("03a12-345"));
        // The letter and the hyphen are dropped while the digits around them stay: 03a12-345
        // becomes 0312345.
        QCOMPARE(dialog->field()->text(), QStringLiteral("0312345"));
        dialog->button(OutsideNumberDialog::callIndex)->click();
        // Seven digits are not accepted even with a leading 0, so the dialog stays open and its
        // asker keeps waiting.
        QVERIFY(!result);
        QCOMPARE(dialog->errorLabel()->text(), QStringLiteral("0 から始まる電話番号を入力してください"));
        QVERIFY(dialog->errorLabel()->isVisible());
        Screenshots::save(w.window.get(), QStringLiteral("room_outside_number_dialog_error"));

        // The directory in pick mode, on the window's navigator; the dialog steps aside meanwhile.
        dialog->contactsButton()->click();
        QTRY_COMPARE(w.navigator()->topRouteName(), DirectoryScreen::pickRouteName);
        QVERIFY(!dialog->isVisible());
        // Popping the route with a value plays the user picking an entry, and that value is what
        // the dialog gets back.
        QVERIFY(w.navigator()->pop(QStringLiteral("0311112222")));
        QTRY_VERIFY(dialog->isVisible());
        // The picked number replaces the typed digits and does not follow them, and the error for
        // the old text goes away with it.
        QCOMPARE(dialog->field()->text(), QStringLiteral("0311112222"));
        QVERIFY(dialog->errorLabel()->text().isEmpty());

        // Return in the field submits the number just as the call button does.
        QTest::keyClick(dialog->field(), Qt::Key_Return);
        QTRY_VERIFY(result.has_value());
        QCOMPARE(result->value_or(QString()), QStringLiteral("0311112222"));
    }

    void outsideNumberDialogCancel()
    {
        UiTestWindow w;
        auto *dialog = new OutsideNumberDialog;
        std::optional<std::optional<QString>> result;
        auto asker = [](OutsideNumberDialog *d, QWidget *context,
                        std::optional<std::optional<QString>> &out) -> QCoro::Task<> {
            out = co_await d->ask(context);
        };
        auto running = asker(dialog, w.home, result);
        // A valid number is in the field on purpose: cancelling must give an empty answer even
        // when the text could be dialled.
        dialog->field()->setText(QStringLiteral("0312345678"));
        dialog->button(OutsideNumberDialog::cancelIndex)->click();
        QTRY_VERIFY(result.has_value());
        QVERIFY(!result->has_value());
    }
};

// The class with Q_OBJECT is defined in a .cpp, so its moc file has to be included here, after the
// definition.
APP_TEST(TestRoomCalls);
#include "test_room_calls.moc"
