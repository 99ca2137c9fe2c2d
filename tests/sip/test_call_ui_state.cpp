/*
 * Checks the process-wide holders that connect call logic with the screens: the room call, the
 * incoming call, the outgoing request and the choice of a default room. A writer sets a value, the
 * notifier tells its listeners, and a clear or consume empties it again. Actions are kept beside
 * the notifiers, and the tests fix which of them outlive a clear. Since this state is shared by
 * the process, it is reset before each test.
 */
#include "test_registry.h"

#include "sip/call_ui_state.h"

#include <QTest>

namespace {

// A local type is enough for resolveDefaultFromRoom(), which shows that the function is not tied
// to one room class.
struct Room {
    int id = 0;
    QString name;
};

// Fixes the element type, so a table row can be written as nested braces without naming Room each
// time.
QList<Room> rooms(std::initializer_list<Room> list) { return QList<Room>(list); }

} // namespace

// The data table stores these types in its columns, and QFETCH gets them back through Qt's
// metatype system.
Q_DECLARE_METATYPE(QList<Room>)
Q_DECLARE_METATYPE(std::optional<Room>)

// The process-wide call state's edge cases: what listeners are told, and what is left behind.
class TestCallUiState : public QObject {
    Q_OBJECT
private slots:
    void init() { resetCallUiStateForTests(); }

    // An update equal to the last one is still reported. A holder that dropped equal values would
    // give one snapshot here instead of two.
    void roomCallUpdateTellsListenersEveryTime()
    {
        QList<RoomCallSnapshot> seen;
        QObject context;
        RoomCallUiState::notifier().listen(&context, [&] {
            // The listener is given no argument and reads the current value itself, which is empty
            // after a clear.
            if (const auto &s = RoomCallUiState::notifier().value()) {
                seen << *s;
            }
        });
        RoomCallUiState::update(true, false, QStringLiteral("山田"), 12);
        RoomCallUiState::update(true, false, QStringLiteral("山田"), 12);
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen.at(0), seen.at(1));
        // The snapshot lists name and number before the two flags, while update() takes the flags
        // first.
        QCOMPARE(seen.at(0), (RoomCallSnapshot{QStringLiteral("山田"), 12, true, false}));
    }

    // clear() empties the snapshot only. The action belongs to whoever set it, so it is still
    // there afterwards and still runs.
    void roomCallClearLeavesTheHangUpActionToItsWriter()
    {
        int hangUps = 0;
        RoomCallUiState::hangUpAction() = [&] { ++hangUps; };
        RoomCallUiState::update(false, true, QString(), 0);
        RoomCallUiState::clear();
        QVERIFY(!RoomCallUiState::notifier().value());
        QVERIFY(RoomCallUiState::hangUpAction());
        RoomCallUiState::hangUpAction()();
        QCOMPARE(hangUps, 1);
    }

    // show() stores the actions before it tells the listeners; clear() forgets them, so a late tap
    // on the incoming-call layer's buttons finds nothing to run.
    void incomingCallClearLeavesNoAction()
    {
        int answered = 0;
        int declined = 0;
        // Recorded inside the listener, because a check after show() would pass even if the
        // actions were stored too late.
        bool actionsWhenShown = false;
        QObject context;
        IncomingCallUiState::notifier().listen(&context, [&] {
            if (IncomingCallUiState::notifier().value()) {
                actionsWhenShown = IncomingCallUiState::answerAction() && IncomingCallUiState::declineAction();
            }
        });
        IncomingCallUiState::show(
            QStringLiteral("\"山田\" <sip:201@pbx.example>"), [&] { ++answered; }, [&] { ++declined; });
        QVERIFY(actionsWhenShown);
        QCOMPARE(IncomingCallUiState::notifier().value()->from, QStringLiteral("\"山田\" <sip:201@pbx.example>"));

        IncomingCallUiState::clear();
        QVERIFY(!IncomingCallUiState::notifier().value());
        QVERIFY(!IncomingCallUiState::answerAction());
        QVERIFY(!IncomingCallUiState::declineAction());
        // What the layer's buttons do: run the action when there is one.
        for (const auto &action : {IncomingCallUiState::answerAction(), IncomingCallUiState::declineAction()}) {
            // Both actions are empty by now, so neither runs and the two counters stay at 0.
            if (action) {
                action();
            }
        }
        QCOMPARE(answered, 0);
        QCOMPARE(declined, 0);
    }

    // Requests are not queued: 200 replaces 100 before anyone has read it, and one consume()
    // leaves nothing pending.
    void onlyTheLastOutgoingRequestIsSeen()
    {
        OutgoingCallRequest::request(QStringLiteral("100"), QStringLiteral("受付"), OutgoingCallSource::directory);
        OutgoingCallOptions options;
        options.hubHost = QStringLiteral("hub.example");
        options.isRoomCall = true;
        OutgoingCallRequest::request(QStringLiteral("200"), QStringLiteral("営業"), OutgoingCallSource::chatRoom,
                                     options);
        // Bound by reference, so it is not used again once consume() has emptied the value; the
        // last check asks the notifier anew.
        const auto &pending = OutgoingCallRequest::notifier().value();
        QVERIFY(pending);
        QCOMPARE(pending->number, QStringLiteral("200"));
        QVERIFY(pending->isRoomCall);
        // Was not set in the options, so this checks the default.
        QVERIFY(!pending->isConferenceCall);
        OutgoingCallRequest::consume();
        QVERIFY(!OutgoingCallRequest::notifier().value());
    }

    // The order of choice is the preferred room if its ID is in the list, otherwise the first
    // room, and none for an empty list.
    void resolveDefaultFromRoom_data()
    {
        QTest::addColumn<QList<Room>>("list");
        QTest::addColumn<std::optional<Room>>("preferred");
        QTest::addColumn<int>("id"); // 0: none
        QTest::addColumn<QString>("name");
        const Room chosen{2, QStringLiteral("前に選んだ部屋")};
        // The room with ID 2 has another name here than in chosen, so the name tells which of the
        // two objects was returned.
        const QList<Room> two = rooms({{1, QStringLiteral("受付")}, {2, QStringLiteral("読み直した部屋")}});
        QTest::newRow("empty list") << QList<Room>() << std::optional<Room>() << 0 << QString();
        QTest::newRow("empty list with a preferred room")
            << QList<Room>() << std::optional<Room>(chosen) << 0 << QString();
        QTest::newRow("the preferred room itself, not the list's copy")
            << two << std::optional<Room>(chosen) << 2 << QStringLiteral("前に選んだ部屋");
        // ID 3 is not in the list, so the result falls back to the first room, ID 1.
        QTest::newRow("preferred room gone: the first")
            << two << std::optional<Room>(Room{3, QStringLiteral("消えた部屋")}) << 1 << QStringLiteral("受付");
        QTest::newRow("nothing preferred: the first") << two << std::optional<Room>() << 1 << QStringLiteral("受付");
    }
    void resolveDefaultFromRoom()
    {
        QFETCH(QList<Room>, list);
        QFETCH(std::optional<Room>, preferred);
        QFETCH(int, id);
        QFETCH(QString, name);
        // The leading :: is needed: inside the class the test method of the same name hides the
        // free function.
        const std::optional<Room> resolved = ::resolveDefaultFromRoom(list, preferred);
        if (id == 0) {
            QVERIFY(!resolved);
            return;
        }
        QVERIFY(resolved);
        QCOMPARE(resolved->id, id);
        QCOMPARE(resolved->name, name);
    }
};

APP_TEST(TestCallUiState);

#include "test_call_ui_state.moc"
