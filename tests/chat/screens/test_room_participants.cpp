/*
 * Drives the participants logic of a chat room, and the page built on it, against a scripted hub.
 * The earlier tests call the logic directly through a fake view that records messages and hands
 * out queued confirmations; the later ones open the real page in a test window, press its controls
 * and read its widgets. Both kinds start from the same scripted answers and replace single ones
 * before the load or reload that should see them. What is checked is the traffic the hub saw, the
 * messages shown and the state left behind, so a test first waits for the loads to settle and then
 * counts or compares.
 */
#include "room_screens_fixture.h"
#include "test_registry.h"
#include "ui/ui_test_window.h"

#include "base/task_util.h"
#include "chat/screens/participants/chat_room_participants_screen.h"
#include "ui/app_style.h"
#include "ui/in_window_dialog.h"
#include "ui/option_sheet.h"
#include "ui/plain_label.h"
#include "ui/widgets/toggle_switch.h"

#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace RoomScreensTest;

namespace {
// The 7 is spelled out here and in the invite paths, while room() takes its id from roomId. The
// two have to agree, or the logic would ask for paths that have no scripted answer.
QString roomPath(const QString &tail = QString()) { return QStringLiteral("/api/chat/room/7") + tail; }
const QString orgPath = QStringLiteral("/api/me/organization/users");

ChatRoom room()
{
    ChatRoom r;
    r.id = roomId;
    r.name = QStringLiteral("営業部");
    return r;
}

// Builds the member answer for a given owner. arg(owner) fills %1 first, then the two-argument
// arg() fills %2 and %3 in one pass. With owner == me user 1 gets the role 'owner'; with owner 2
// user 1 is 'member' and user 2 still has the role 'admin'. extraUsers goes straight behind the
// third object, so it has to begin with a comma.
QByteArray usersAnswer(qint64 owner, const QString &extraUsers = QString())
{
    return q(
        QStringLiteral("{'room':{'owner_user_id':%1},'users':[{'id':1,'name':'自分','role':'%2'},"
                       "{'id':2,'name':'佐藤 花子','role':'admin'},{'id':3,'name':'鈴木 一郎','role':'member'}%3]}")
            .arg(owner)
            .arg(owner == me ? QStringLiteral("owner") : QStringLiteral("member"), extraUsers));
}

// Members (owner as given), one device, one candidate and an organisation of three (two in the room).
void scriptRoom(FakeHub &hub, qint64 owner = me)
{
    hub.on("GET", roomPath(QStringLiteral("/users"))).reply(200, usersAnswer(owner));
    // User 1 is in the member answer too, so the invitable people come out as 4, 5 and 6. Number 5
    // has an empty name and only a phone number, which gives the page a row without a name to
    // draw.
    hub.on("GET", orgPath)
        .reply(200, q("{'members':[{'id':1,'name':'自分'},{'id':4,'name':'高橋 美咲','email':'misaki@example.jp'},"
                      "{'id':5,'name':'','phone_number':'09011112222'},{'id':6,'name':'田中'}]}"));
    // The device starts with ring on, so the ring tests switch it to off to see a change.
    hub.on("GET", roomPath(QStringLiteral("/devices")))
        .reply(200,
               q("{'devices':[{'id':11,'label':'受付の電話','vendor':'Yealink','identifier':'T54W-01','ring':true}]}"));
    // The empty label makes the candidate fall back to its vendor, which is why the messages about
    // device 12 say "Panasonic".
    hub.on("GET", roomPath(QStringLiteral("/device-candidates")))
        .reply(200, q("{'devices':[{'id':12,'label':'','vendor':'Panasonic'}]}"));
}

// Stands in for the page behind the logic. Messages pile up in the order they were shown, so a
// test that compares the whole list after a second step clears it first.
class FakeParticipantsView : public RoomParticipantsView {
public:
    QStringList messages;
    Answers<bool> detachAnswers;
    QStringList detachNames;

    void showMessage(const QString &text) override { messages << text; }
    // A test has to push its answer before it starts a detach, as the answer is taken from the
    // queue as soon as the question is asked. The name is noted first, so a declined detach leaves
    // its trace too. It comes by value, so the coroutine holds its own copy.
    QCoro::Task<bool> confirmDetach(QString name) override
    {
        detachNames << name;
        co_return detachAnswers.next();
    }
};

// The logic gets the address of the view beside it. The view is declared first and so outlives the
// logic on destruction, and a Logic must stay where it was built, since a move would leave that
// address behind. The unique_ptr lets a test end the logic early and still read the view.
struct Logic {
    FakeParticipantsView view;
    std::unique_ptr<RoomParticipantsLogic> logic;
    Logic() : logic(std::make_unique<RoomParticipantsLogic>(room(), &view)) {}
    bool settled() const { return !logic->loadingMembers() && !logic->loadingDevices() && !logic->loadingOrgMembers(); }
    // Settling is read from the loading flags alone, so open() has to have raised one of them by
    // the time it returns; otherwise the wait would end before an answer came. False means the
    // loads did not finish in time.
    bool openAndSettle()
    {
        logic->open();
        return waitUntil([this] { return settled(); });
    }
};

QStringList memberNames(const RoomParticipantsLogic &l)
{
    QStringList names;
    for (const User &u : l.members()) {
        names << u.name;
    }
    return names;
}

// Keeps the order of the logic's list, because the tests compare against an ordered list such as
// 4, 5, 6.
QList<qint64> invitableIds(const RoomParticipantsLogic &l)
{
    QList<qint64> ids;
    for (const OrganizationMember &m : l.invitableOrgMembers()) {
        ids << m.id;
    }
    return ids;
}
} // namespace

// One hub fixture serves all tests of the class: it is started once, reset before each test
// function and each data row, and finished at the end. A test that loads a room therefore scripts
// the hub before it opens the logic or the page.
class TestRoomParticipants : public QObject {
    Q_OBJECT
    HubFixture f;

    // Holds an open page together with the window it lives in. The screen belongs to the window's
    // navigator, so it is only watched through a QPointer, which turns null when the screen is
    // deleted.
    struct Page {
        std::unique_ptr<UiTestWindow> window;
        QPointer<ChatRoomParticipantsScreen> screen;
        // Shared with the coroutine that waits for the page, which can outlast this struct. The
        // optional stays empty until the page has closed, so "still open" and "closed with false"
        // can be told apart; hence the double star where it is read, once for the pointer and once
        // for the optional.
        std::shared_ptr<std::optional<QVariant>> result = std::make_shared<std::optional<QVariant>>();
        // Needs a living screen, so it is for use before back().
        bool settled() const
        {
            RoomParticipantsLogic *l = screen->logic();
            return !l->loadingMembers() && !l->loadingDevices() && !l->loadingOrgMembers();
        }
    };

    Page open(QSize size = QSize(520, 960))
    {
        Page p;
        p.window = std::make_unique<UiTestWindow>(size);
        // The lambda captures nothing and takes what it needs as parameters. Parameters are copied
        // into the coroutine's frame, while captures would stay in the closure object, which is
        // gone once open() returns and long before the page closes.
        auto run = [](QWidget *context, std::shared_ptr<std::optional<QVariant>> out) -> QCoro::Task<> {
            *out = co_await ChatRoomParticipantsScreen::open(context, room());
        };
        fireAndForget(QStringLiteral("test"), run(p.window->home, p.result));
        // Read straight after the start, because the coroutine runs at once up to its first real
        // wait, and by then the page has to be on top of the navigator. The cast gives null if
        // some other page is there.
        p.screen = qobject_cast<ChatRoomParticipantsScreen *>(p.window->navigator()->topPage());
        return p;
    }

    // The option sheet over the page once it is shown; none when it does not come.
    static OptionSheet *shownSheet(Page &p)
    {
        OptionSheet *sheet = nullptr;
        // The result of the wait is dropped because the pointer tells the same. The check is left
        // to the callers, as QVERIFY holds a plain return and does not compile in a function that
        // returns a value.
        waitUntil([&] {
            sheet = p.window->window->findChild<OptionSheet *>();
            return sheet != nullptr;
        });
        return sheet;
    }

    // Leaves the page by Escape and waits until the opening coroutine has stored its result. Read
    // the result only after this call, since the optional is empty before.
    static void back(Page &p)
    {
        QTest::keyClick(p.window->navigator(), Qt::Key_Escape);
        QVERIFY(waitUntil([&] { return p.result->has_value(); }));
    }

private slots:
    void initTestCase()
    {
        applyAppStyle(*qApp);
        // When this check fails, Qt Test runs none of the test functions, so they can count on a
        // running hub.
        QVERIFY(f.start());
    }
    void cleanupTestCase() { f.finish(); }
    void init() { f.reset(); }

    // Only the owner has no menu text, and only an admin is offered the removal of the right. Any
    // other role in the table, the unknown "guest" and the empty one included, is offered
    // promotion. The shown role is the text as sent, with "member" standing in for an empty one.
    void menuAndRowTexts_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("shownRole");
        QTest::newRow("owner: no menu") << "owner"
                                        << ""
                                        << "owner";
        QTest::newRow("admin") << "admin"
                               << "管理者権限を解除"
                               << "admin";
        QTest::newRow("member") << "member"
                                << "管理者にする"
                                << "member";
        QTest::newRow("guest: as the hub sent it") << "guest"
                                                   << "管理者にする"
                                                   << "guest";
        QTest::newRow("none sent") << ""
                                   << "管理者にする"
                                   << "member";
    }
    void menuAndRowTexts()
    {
        QFETCH(QString, role);
        QFETCH(QString, menu);
        QFETCH(QString, shownRole);
        // The owner's label is an empty optional; value_or turns it into an empty string so that
        // it compares equal to the "" in the table.
        QCOMPARE(RoomParticipantsRules::adminMenuLabel(role).value_or(QString()), menu);
        QCOMPARE(RoomParticipantsRules::roleText(role), shownRole);
    }

    // Walks through the fallbacks of the texts in a row. A device without a label is named by its
    // vendor, and its detail joins vendor and identifier with " / " only when both are there, so
    // clearing the vendor leaves "KX-1" without a stray separator.
    void deviceAndMemberLines()
    {
        RoomDevice vendorOnly;
        vendorOnly.vendor = QStringLiteral("Panasonic");
        QCOMPARE(vendorOnly.displayName(), QStringLiteral("Panasonic"));
        QCOMPARE(RoomParticipantsRules::deviceDetail(vendorOnly), QStringLiteral("Panasonic"));
        RoomDevice both = vendorOnly;
        both.identifier = QStringLiteral("KX-1");
        QCOMPARE(RoomParticipantsRules::deviceDetail(both), QStringLiteral("Panasonic / KX-1"));
        both.vendor.clear();
        QCOMPARE(RoomParticipantsRules::deviceDetail(both), QStringLiteral("KX-1"));

        QCOMPARE(RoomParticipantsRules::initialOf(QString()), QStringLiteral("?"));
        QCOMPARE(RoomParticipantsRules::initialOf(QStringLiteral("高橋")), QStringLiteral("高"));
        // A character outside the basic plane stays whole.
        QCOMPARE(RoomParticipantsRules::initialOf(QStringLiteral("𠮷田")), QStringLiteral("𠮷"));

        OrganizationMember m;
        // With neither mail nor phone there is no subtitle at all, so the optional may be
        // dereferenced only after one of them is set.
        QVERIFY(!RoomParticipantsRules::orgMemberSubtitle(m));
        m.phoneNumber = QStringLiteral("0901");
        QCOMPARE(*RoomParticipantsRules::orgMemberSubtitle(m), QStringLiteral("0901"));
        // The phone number is still set here, so this shows that the mail address wins when both
        // are known.
        m.email = QStringLiteral("a@b.jp");
        QCOMPARE(*RoomParticipantsRules::orgMemberSubtitle(m), QStringLiteral("a@b.jp"));
    }

    // The device load waits for the member list, so the owner still gets the candidates when the
    // member list answers late.
    void devicesWaitForTheMemberList()
    {
        scriptRoom(f.hub);
        // clearAnswers() drops the answer scriptRoom() gave for this path, and hold() keeps the
        // new one back until release(). The member list is thus under way but not there while the
        // next checks run.
        f.hub.on("GET", roomPath(QStringLiteral("/users"))).clearAnswers().reply(200, usersAnswer(me)).hold();
        Logic l;
        l.logic->open();
        QVERIFY(f.hub.waitForHeld(1));
        // The organisation request goes out although the member list is held, so these two loads
        // do not wait for each other. Seeing it first also gives the zero below its weight: the
        // logic had its turn to send and left the devices out.
        QVERIFY(f.hub.waitForRequests("GET", orgPath, 1));
        QCOMPARE(f.hub.requests("GET", roomPath(QStringLiteral("/devices"))).size(), 0);
        f.hub.release();
        QVERIFY(waitUntil([&] { return l.settled(); }));
        QCOMPARE(f.hub.requests("GET", roomPath(QStringLiteral("/devices"))).size(), 1);
        QCOMPARE(f.hub.requests("GET", roomPath(QStringLiteral("/device-candidates"))).size(), 1);
        QVERIFY(l.logic->canEdit());
        QCOMPARE(l.logic->candidates().size(), 1);
        QCOMPARE(invitableIds(*l.logic), (QList<qint64>{4, 5, 6}));
    }

    void nonOwnerIsNotAskedForCandidates()
    {
        // User 2 owns the room. scriptRoom() still has a candidate ready, so the empty list at the
        // end comes from the request not being made, as the count of zero shows.
        scriptRoom(f.hub, 2);
        Logic l;
        QVERIFY(l.openAndSettle());
        QVERIFY(!l.logic->canEdit());
        QCOMPARE(f.hub.requests("GET", roomPath(QStringLiteral("/device-candidates"))).size(), 0);
        QVERIFY(l.logic->candidates().isEmpty());
    }

    void loadFailures()
    {
        // All three loads of open() fail, but only the member list speaks to the user. The other
        // two failures hide their section and go to the log, which is why exactly one message is
        // expected.
        scriptRoom(f.hub);
        f.hub.on("GET", roomPath(QStringLiteral("/users"))).clearAnswers().reply(500, q("{'message':'x'}"));
        f.hub.on("GET", orgPath).clearAnswers().reply(500, "{}");
        f.hub.on("GET", roomPath(QStringLiteral("/devices"))).clearAnswers().reply(503, "{}");
        Logic l;
        QVERIFY(l.openAndSettle());
        QCOMPARE(l.view.messages.size(), 1);
        // Only the start of the message is fixed here; what follows the colon is the error's own
        // text.
        QVERIFY2(l.view.messages[0].startsWith(QStringLiteral("ユーザー一覧の取得失敗: ")),
                 qPrintable(l.view.messages[0]));
        // The organisation and devices sections are hidden, with a log line each.
        QVERIFY(!l.logic->showOrgCard());
        QVERIFY(!l.logic->showDevicesCard());
        const QString log = DebugLogger::instance().recentForTests().join(QLatin1Char('\n'));
        QVERIFY(log.contains(QStringLiteral("ルーム参加者: 組織ユーザーの取得に失敗（セクションを隠す）")));
        QVERIFY(log.contains(QStringLiteral("ルーム参加者: 電話機の取得に失敗（セクションを隠す）")));
        // Owner unknown: no candidates asked for.
        QCOMPARE(f.hub.requests("GET", roomPath(QStringLiteral("/device-candidates"))).size(), 0);
    }

    void failedCandidatesOfferNothing()
    {
        // The device list loads and only the candidates fail. The attached device has to stay
        // listed, and the user gets no message, just nothing to add and a line in the log.
        scriptRoom(f.hub);
        f.hub.on("GET", roomPath(QStringLiteral("/device-candidates"))).clearAnswers().reply(500, "{}");
        Logic l;
        QVERIFY(l.openAndSettle());
        QCOMPARE(l.logic->devices().size(), 1);
        QVERIFY(l.logic->candidates().isEmpty());
        QVERIFY(l.view.messages.isEmpty());
        QVERIFY(DebugLogger::instance()
                    .recentForTests()
                    .join(QLatin1Char('\n'))
                    .contains(QStringLiteral("ルーム参加者: 電話機の候補取得に失敗（追加の導線を表示しない）")));
    }

    // Path is the part behind the room's own path. Granting the right posts the user id in the
    // body, while taking it away and removing a member put the id into the path; an empty body
    // column means the body is not compared. The hub answers "{}" even with 403, so the permission
    // text in the refused rows comes from the status and not from the hub.
    void memberChanges_data()
    {
        QTest::addColumn<qint64>("userId");
        QTest::addColumn<QString>("action"); // "admin" or "remove"
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("changed");
        QTest::newRow("make admin") << qint64(3) << "admin" << QByteArray("POST") << "/admins" << 200
                                    << QByteArray("{\"user_id\":3}") << "鈴木 一郎 を管理者にしました" << true;
        QTest::newRow("take admin right") << qint64(2) << "admin" << QByteArray("DELETE") << "/admins/2" << 200
                                          << QByteArray() << "佐藤 花子 の管理者権限を解除しました" << true;
        QTest::newRow("remove") << qint64(3) << "remove" << QByteArray("DELETE") << "/users/3" << 200 << QByteArray()
                                << "鈴木 一郎 を削除しました" << true;
        QTest::newRow("admin refused") << qint64(3) << "admin" << QByteArray("POST") << "/admins" << 403
                                       << QByteArray("{\"user_id\":3}") << "権限変更失敗: 権限がありません" << false;
        QTest::newRow("removal refused") << qint64(3) << "remove" << QByteArray("DELETE") << "/users/3" << 403
                                         << QByteArray() << "削除失敗: 権限がありません" << false;
    }
    void memberChanges()
    {
        QFETCH(qint64, userId);
        QFETCH(QString, action);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(bool, changed);
        // The signed-in user is not the owner here, and each request still goes out. The logic
        // leaves the decision to the hub, and the 403 rows show what happens when the hub says no.
        scriptRoom(f.hub, 2);
        f.hub.on(method, roomPath(path)).reply(status, "{}");
        Logic l;
        QVERIFY(l.openAndSettle());
        // Counted after the first load has settled, so the comparison at the end sees only the
        // reload: one more after a success, none after a refusal.
        const int memberLoads = f.hub.requests("GET", roomPath(QStringLiteral("/users"))).size();
        // The member is taken from the loaded list with its role, as the role sets the direction
        // of the toggle: user 3 is a member and leads to POST, user 2 is an admin and leads to
        // DELETE.
        User member;
        for (const User &u : l.logic->members()) {
            if (u.id == userId) {
                member = u;
            }
        }
        TestEnv::await(action == QLatin1String("admin") ? l.logic->toggleAdmin(member) : l.logic->removeUser(member));
        QCOMPARE(f.hub.requests(method, roomPath(path)).size(), 1);
        if (!body.isEmpty()) {
            QCOMPARE(lastBody(f.hub, method, roomPath(path)), body);
        }
        QCOMPARE(l.view.messages, QStringList{message});
        QCOMPARE(l.logic->changed(), changed);
        // A success reloads the members before the message.
        QCOMPARE(f.hub.requests("GET", roomPath(QStringLiteral("/users"))).size(), memberLoads + (changed ? 1 : 0));
    }

    void addingAnOrganizationMember()
    {
        scriptRoom(f.hub);
        f.hub.on("POST", roomPath(QStringLiteral("/users"))).reply(200, "{}");
        Logic l;
        QVERIFY(l.openAndSettle());
        // Set only after the first load, so that the page of members starts with three and the
        // reload after the POST finds user 4 among them.
        f.hub.on("GET", roomPath(QStringLiteral("/users")))
            .clearAnswers()
            .reply(200, usersAnswer(me, QStringLiteral(",{'id':4,'name':'高橋 美咲','role':'member'}")));
        const OrganizationMember misaki = l.logic->invitableOrgMembers().first();
        auto task = l.logic->addOrgMember(misaki);
        // Checked before anything is awaited. The task runs at once up to its first wait, so the
        // mark for user 4 has to be set by then for the row to show as busy from the start.
        QVERIFY(l.logic->adding(4));
        TestEnv::await(std::move(task));
        QCOMPARE(lastBody(f.hub, "POST", roomPath(QStringLiteral("/users"))), QByteArray("{\"user_id\":4}"));
        QVERIFY(!l.logic->adding(4));
        QVERIFY(memberNames(*l.logic).contains(QStringLiteral("高橋 美咲")));
        // The hub's organisation answer still holds user 4. The entry goes away because the
        // invitable people are those of the organisation who are not in the member list.
        QCOMPARE(invitableIds(*l.logic), (QList<qint64>{5, 6}));
        QCOMPARE(l.view.messages, QStringList{QStringLiteral("高橋 美咲 を追加しました")});
        QVERIFY(l.logic->changed());

        // This time the refusal brings a text of its own, and that text, not a general one, has to
        // follow "追加失敗: ".
        f.hub.on("POST", roomPath(QStringLiteral("/users")))
            .clearAnswers()
            .reply(422, q("{'message':'追加できません'}"));
        l.view.messages.clear();
        // With user 4 in the room the first invitable person is now 5, so it is the mark of 5 that
        // must be gone after the failure.
        TestEnv::await(l.logic->addOrgMember(l.logic->invitableOrgMembers().first()));
        QCOMPARE(l.view.messages, QStringList{QStringLiteral("追加失敗: 追加できません")});
        QVERIFY(!l.logic->adding(5));
    }

    // The last column is what the field holds afterwards. It is emptied only when the invitation
    // was sent; blanks and a refused entry stay as typed, so the user can correct them.
    void invitations_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("posts");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("fieldAfter");
        QTest::newRow("blanks") << "   " << 200 << QByteArray("{}") << 0 << "メールアドレスか電話番号を入力してください"
                                << "   ";
        QTest::newRow("sent") << " taro@example.jp " << 200 << QByteArray("{}") << 1 << "招待を送信しました"
                              << "";
        QTest::newRow("refused") << "0901" << 422 << q("{'message':'電話番号が不正です'}") << 1
                                 << "招待失敗: 電話番号が不正です"
                                 << "0901";
    }
    void invitations()
    {
        QFETCH(QString, typed);
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(int, posts);
        QFETCH(QString, message);
        QFETCH(QString, fieldAfter);
        scriptRoom(f.hub);
        // Invitations live under /api/rooms/, not under the /api/chat/room/ prefix that roomPath()
        // builds, so the path is written out.
        const QString invitePath = QStringLiteral("/api/rooms/7/invite");
        f.hub.on("POST", invitePath).reply(status, answer);
        Logic l;
        QVERIFY(l.openAndSettle());
        l.logic->setInviteText(typed);
        TestEnv::await(l.logic->inviteByIdentifier());
        QCOMPARE(f.hub.requests("POST", invitePath).size(), posts);
        // The blank row sends nothing and so has no body to look at. In the "sent" row the typed
        // text has a space at each end, and the body must carry it without them.
        if (posts) {
            QCOMPARE(lastBody(f.hub, "POST", invitePath),
                     q(QStringLiteral("{'identifier':'%1'}").arg(typed.trimmed())));
        }
        QCOMPARE(l.view.messages, QStringList{message});
        QCOMPARE(l.logic->inviteText(), fieldAfter);
        QVERIFY(!l.logic->inviting());
        // An invitation is no change of the room's members.
        QVERIFY(!l.logic->changed());
    }

    // A second press of a control whose request is on its way sends nothing more: the invite
    // field's Enter beside its button, an organisation member's add, a device's attach.
    void oneRequestInFlightPerControl_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");
        QTest::newRow("invitation") << "invite" << QByteArray("POST") << "/api/rooms/7/invite"
                                    << "招待を送信しました";
        QTest::newRow("organisation member")
            << "member" << QByteArray("POST") << roomPath(QStringLiteral("/users")) << "高橋 美咲 を追加しました";
        QTest::newRow("device") << "device" << QByteArray("POST") << roomPath(QStringLiteral("/devices"))
                                << "Panasonic を追加しました";
    }
    void oneRequestInFlightPerControl()
    {
        QFETCH(QString, control);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QString, message);
        scriptRoom(f.hub);
        // The answer is held so that the first request is surely still open when the second press
        // comes.
        f.hub.on(method, path).reply(200, "{}").hold();
        Logic l;
        QVERIFY(l.openAndSettle());
        l.logic->setInviteText(QStringLiteral("taro@example.jp"));
        // Both are kept as copies and used for both presses, so the second press asks for the very
        // same person or device even if the lists have changed in between.
        const OrganizationMember member = l.logic->invitableOrgMembers().first();
        const RoomDevice device = l.logic->candidates().first();
        // A plain function that hands on the task of the logic, not a coroutine itself. The
        // captured references are used only during the call, so capturing them is fine here.
        auto press = [&]() -> QCoro::Task<> {
            if (control == QLatin1String("invite")) {
                return l.logic->inviteByIdentifier();
            }
            if (control == QLatin1String("member")) {
                return l.logic->addOrgMember(member);
            }
            return l.logic->addDevice(device);
        };
        auto first = press();
        QVERIFY(f.hub.waitForHeld(1));
        auto second = press();
        // Whatever was sent goes out, until both presses have ended.
        QVERIFY(waitUntil([&] {
            // Released again on each poll, because a second request could reach the hub only after
            // the first release. Left held, it would end the test in a timeout instead of at the
            // count below, which says what went wrong.
            f.hub.release();
            return first.isReady() && second.isReady();
        }));
        QCOMPARE(f.hub.requests(method, path).size(), 1);
        QCOMPARE(l.view.messages, QStringList{message});
    }

    // Enter in the invite field while the invitation is on its way.
    void enterTwiceInTheInviteField()
    {
        scriptRoom(f.hub);
        const QString invitePath = QStringLiteral("/api/rooms/7/invite");
        f.hub.on("POST", invitePath).reply(200, "{}").hold();
        Page p = open();
        QVERIFY(p.window->exposed());
        QVERIFY(waitUntil([&] { return p.settled(); }));
        auto *field = p.screen->findChild<QLineEdit *>(QStringLiteral("inviteField"));
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("taro@example.jp"));
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(f.hub.waitForHeld(1));
        QVERIFY(p.screen->logic()->inviting());
        // The field still takes the key while the invitation is out, so the disabled button alone
        // would not stop a second request; the logic has to turn it down.
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(!p.screen->findChild<QPushButton *>(QStringLiteral("sendInvite"))->isEnabled());
        // release() reports how many answers it let go: just one, so the second Enter has put no
        // further request on hold.
        QCOMPARE(f.hub.release(), 1);
        QVERIFY(waitUntil([&] { return currentMessage() == QStringLiteral("招待を送信しました"); }));
        QVERIFY(!p.screen->logic()->inviting());
        QCOMPARE(f.hub.requests("POST", invitePath).size(), 1);
        QCOMPARE(field->text(), QString());
    }

    void devices()
    {
        scriptRoom(f.hub);
        f.hub.on("PUT", roomPath(QStringLiteral("/devices/11/ring"))).reply(200, "{}");
        f.hub.on("POST", roomPath(QStringLiteral("/devices"))).reply(200, "{}");
        f.hub.on("DELETE", roomPath(QStringLiteral("/devices/11"))).reply(200, "{}");
        Logic l;
        QVERIFY(l.openAndSettle());

        // Ring: the list entry follows the hub; no change of the room.
        TestEnv::await(l.logic->toggleDeviceRing(l.logic->devices().first(), false));
        QCOMPARE(lastBody(f.hub, "PUT", roomPath(QStringLiteral("/devices/11/ring"))), QByteArray("{\"ring\":false}"));
        // The scripted device list keeps saying ring on, so a reload would bring back true. The
        // false comes from the logic changing its own entry after the PUT went through.
        QCOMPARE(l.logic->devices().first().ring, false);
        QVERIFY(!l.logic->changed());
        f.hub.on("PUT", roomPath(QStringLiteral("/devices/11/ring"))).clearAnswers().reply(500, "{}");
        TestEnv::await(l.logic->toggleDeviceRing(l.logic->devices().first(), true));
        // The hub refused to switch the ring on again, so the entry keeps the last value the hub
        // took, which is off.
        QCOMPARE(l.logic->devices().first().ring, false);
        QVERIFY(l.view.messages.last().startsWith(QStringLiteral("鳴動の変更に失敗: ")));

        // Detach: declined sends nothing; accepted sends and reloads.
        l.view.detachAnswers.push(false);
        // The question names the device by its label, and a "no" ends the matter before anything
        // is sent.
        TestEnv::await(l.logic->removeDevice(l.logic->devices().first()));
        QCOMPARE(l.view.detachNames, QStringList{QStringLiteral("受付の電話")});
        QCOMPARE(f.hub.requests("DELETE", roomPath(QStringLiteral("/devices/11"))).size(), 0);
        QVERIFY(!l.logic->changed());
        // The hub's list keeps device 11 even after the DELETE, so the reload cannot be seen by
        // the device going away. The number of list requests has to show it.
        const int loads = f.hub.requests("GET", roomPath(QStringLiteral("/devices"))).size();
        l.view.detachAnswers.push(true);
        auto detach = l.logic->removeDevice(l.logic->devices().first());
        // Waited for rather than checked at once, because the question to the user comes before
        // the request.
        QVERIFY(waitUntil([&] { return l.logic->deviceBusy(11); }));
        TestEnv::await(std::move(detach));
        QVERIFY(!l.logic->deviceBusy(11));
        QCOMPARE(f.hub.requests("DELETE", roomPath(QStringLiteral("/devices/11"))).size(), 1);
        QCOMPARE(f.hub.requests("GET", roomPath(QStringLiteral("/devices"))).size(), loads + 1);
        QVERIFY(l.logic->changed());

        // Attach: the candidate's shown name in the message.
        l.view.messages.clear();
        TestEnv::await(l.logic->addDevice(l.logic->candidates().first()));
        QCOMPARE(lastBody(f.hub, "POST", roomPath(QStringLiteral("/devices"))), QByteArray("{\"device_id\":12}"));
        QCOMPARE(l.view.messages, QStringList{QStringLiteral("Panasonic を追加しました")});
        f.hub.on("POST", roomPath(QStringLiteral("/devices"))).clearAnswers().reply(403, "{}");
        // The scripted candidate answer still holds device 12 after the first attach, so there is
        // one left to try the refusal with. It must not stay busy afterwards, or its row could not
        // be pressed again.
        TestEnv::await(l.logic->addDevice(l.logic->candidates().first()));
        QCOMPARE(l.view.messages.last(), QStringLiteral("電話機の追加に失敗: 権限がありません"));
        QVERIFY(!l.logic->deviceBusy(12));
    }

    void answersAfterClosingChangeNothing()
    {
        scriptRoom(f.hub);
        // A failure, because a failed member list would show a message if it still reached the
        // view. A success would leave nothing to see there.
        f.hub.on("GET", roomPath(QStringLiteral("/users"))).clearAnswers().reply(500, "{}").hold();
        auto l = std::make_unique<Logic>();
        l->logic->open();
        QVERIFY(f.hub.waitForHeld(1));
        // Only the logic goes, as it does when the page closes. The view stays alive so that a
        // late message would be recorded and not hit a dead object.
        l->logic.reset();
        f.hub.release();
        QVERIFY(f.hub.waitForRequests("GET", orgPath, 1));
        // Gives the released answer the chance to arrive before the check; without it the list of
        // messages would be empty for the wrong reason.
        TestEnv::drainEvents();
        QVERIFY(l->view.messages.isEmpty());
    }

    // ---- the page ----------------------------------------------------------------------------------

    void gatingByRole_data()
    {
        // The devices card is there when it has something to show: an attached device for anyone,
        // or a candidate the owner may add. So the owner without a device still gets the card with
        // one candidate row, and the member without a device gets none. An empty shot name means
        // no picture is saved.
        QTest::addColumn<qint64>("owner");
        QTest::addColumn<bool>("roomHasDevice");
        QTest::addColumn<bool>("ringEnabled");
        QTest::addColumn<int>("detachButtons");
        QTest::addColumn<int>("candidateRows");
        QTest::addColumn<bool>("devicesCard");
        QTest::addColumn<QString>("shot");
        QTest::newRow("owner") << me << true << true << 1 << 1 << true << "room_participants_owner";
        QTest::newRow("member") << qint64(2) << true << false << 0 << 0 << true << "room_participants_member";
        QTest::newRow("owner, no device") << me << false << false << 0 << 1 << true << "";
        QTest::newRow("member, no device") << qint64(2) << false << false << 0 << 0 << false << "";
    }
    void gatingByRole()
    {
        QFETCH(qint64, owner);
        QFETCH(bool, roomHasDevice);
        QFETCH(bool, ringEnabled);
        QFETCH(int, detachButtons);
        QFETCH(int, candidateRows);
        QFETCH(bool, devicesCard);
        QFETCH(QString, shot);
        scriptRoom(f.hub, owner);
        if (!roomHasDevice) {
            f.hub.on("GET", roomPath(QStringLiteral("/devices"))).clearAnswers().reply(200, q("{'devices':[]}"));
        }
        Page p = open();
        QVERIFY(p.window->exposed());
        QVERIFY(waitUntil([&] { return p.settled(); }));
        // A settled logic says nothing about the widgets. findChildren() also returns those that
        // still wait for deleteLater(), so pending events run before anything is counted.
        TestEnv::drainEvents();
        auto *screen = p.screen.data();
        QCOMPARE(screen->findChild<QFrame *>(QStringLiteral("devicesCard")) != nullptr, devicesCard);
        const auto rings = screen->findChildren<ToggleSwitch *>(QStringLiteral("deviceRing"));
        QCOMPARE(rings.size(), roomHasDevice ? 1 : 0);
        if (roomHasDevice) {
            QCOMPARE(rings.first()->isEnabled(), ringEnabled);
        }
        QCOMPARE(screen->findChildren<QToolButton *>(QStringLiteral("detachDevice")).size(), detachButtons);
        QCOMPARE(screen->findChildren<QWidget *>(QStringLiteral("candidateRow")).size(), candidateRows);
        // The owner's row has no menu; the two others have one.
        auto *members = screen->findChild<MemberList *>(QStringLiteral("memberList"));
        QCOMPARE(members->rowCount(), 3);
        // The role sent for a row decides. With owner 2, row 0 is 'member' and has a menu, and row
        // 1 is still sent as 'admin' and keeps its own, so all three rows have one. With the
        // signed-in user as owner, row 0 has none.
        QCOMPARE(members->hasMenu(0), owner != me);
        QVERIFY(members->hasMenu(1) && members->hasMenu(2));
        // The organisation card lists those not in the room; "?" for the nameless one.
        QCOMPARE(screen->findChildren<QWidget *>(QStringLiteral("orgMemberRow")).size(), 3);
        if (!shot.isEmpty()) {
            saveWholeColumn(screen->findChild<QWidget *>(QStringLiteral("roomAdminContent")), shot);
        }
    }

    void pageFlows()
    {
        scriptRoom(f.hub);
        f.hub.on("POST", roomPath(QStringLiteral("/users"))).reply(200, "{}");
        f.hub.on("PUT", roomPath(QStringLiteral("/devices/11/ring"))).reply(200, "{}");
        f.hub.on("POST", QStringLiteral("/api/rooms/7/invite")).reply(200, "{}");
        Page p = open();
        QVERIFY(p.window->exposed());
        QVERIFY(waitUntil([&] { return p.settled(); }));

        // The ring switch moves once the hub took it.
        auto *ring = p.screen->findChild<ToggleSwitch *>(QStringLiteral("deviceRing"));
        ring->click();
        // The switch is looked up anew on each poll, because a ring change rebuilds the devices
        // card and the pointer from before the click may no longer be valid.
        QVERIFY(waitUntil([&] {
            auto *r = p.screen->findChild<ToggleSwitch *>(QStringLiteral("deviceRing"));
            return r && !r->isChecked();
        }));

        // An invitation typed and sent empties the field.
        auto *field = p.screen->findChild<QLineEdit *>(QStringLiteral("inviteField"));
        QTest::keyClicks(field, QStringLiteral("taro@example.jp"));
        p.screen->findChild<QPushButton *>(QStringLiteral("sendInvite"))->click();
        QVERIFY(waitUntil([&] { return currentMessage() == QStringLiteral("招待を送信しました"); }));
        QCOMPARE(field->text(), QString());

        // Back after ring changes and invitations only: false.
        {
            // Moved into the inner block so that the first window is gone at its end, before the
            // second page opens. The false tells the opener that the room itself did not change.
            Page p2 = std::move(p);
            back(p2);
            QCOMPARE(**p2.result, QVariant(false));
        }

        // Adding an organisation member through its row, then back: true.
        f.hub.clearRequests();
        Page q2 = open();
        QVERIFY(waitUntil([&] { return q2.settled(); }));
        // Replaced only after the page has settled, so it opens with three members and meets the
        // fourth on the reload that follows the add.
        f.hub.on("GET", roomPath(QStringLiteral("/users")))
            .clearAnswers()
            .reply(200, usersAnswer(me, QStringLiteral(",{'id':4,'name':'高橋 美咲','role':'member'}")));
        q2.screen->findChild<QToolButton *>(QStringLiteral("addOrgMember"))->click();
        QVERIFY(waitUntil([&] { return currentMessage() == QStringLiteral("高橋 美咲 を追加しました"); }));
        // One person moves across: three rows here become two, and the three members below become
        // four.
        QCOMPARE(q2.screen->findChildren<QWidget *>(QStringLiteral("orgMemberRow")).size(), 2);
        QCOMPARE(q2.screen->findChild<MemberList *>(QStringLiteral("memberList"))->rowCount(), 4);
        back(q2);
        QCOMPARE(**q2.result, QVariant(true));
    }

    // A change of state touches only the cards whose content changed: the member list and the
    // rows of the other cards stay the same widgets when their data did not change.
    void stateChangesUpdateInPlace()
    {
        scriptRoom(f.hub);
        f.hub.on("PUT", roomPath(QStringLiteral("/devices/11/ring"))).reply(200, "{}");
        Page p = open();
        QVERIFY(p.window->exposed());
        QVERIFY(waitUntil([&] { return p.settled(); }));
        TestEnv::drainEvents();
        auto *screen = p.screen.data();
        // A deleted widget turns its QPointer null, so a rebuilt row fails the comparison. A raw
        // pointer could by chance match a new widget placed at the same address.
        const QPointer<MemberList> members = screen->findChild<MemberList *>(QStringLiteral("memberList"));
        const QPointer<QWidget> deviceRow = screen->findChild<QWidget *>(QStringLiteral("deviceRow"));
        const QPointer<QWidget> orgRow = screen->findChild<QWidget *>(QStringLiteral("orgMemberRow"));
        const QPointer<QWidget> send = screen->findChild<QPushButton *>(QStringLiteral("sendInvite"));
        QVERIFY(members && deviceRow && orgRow && send);
        // Finds the first widget of that name and compares it with the one from before.
        // isVisibleTo() asks whether it would show along with the screen, so a widget that was
        // kept but hidden does not pass.
        const auto same = [&](const QString &name, QWidget *before) {
            return screen->findChild<QWidget *>(name) == before && before->isVisibleTo(screen);
        };

        // Nothing changed: every card and row stays.
        emit screen->logic()->stateChanged();
        TestEnv::drainEvents();
        QVERIFY(same(QStringLiteral("memberList"), members));
        QVERIFY(same(QStringLiteral("deviceRow"), deviceRow));
        QVERIFY(same(QStringLiteral("orgMemberRow"), orgRow));
        QVERIFY(same(QStringLiteral("sendInvite"), send));

        // The member list read again with the same members: its rows stay.
        TestEnv::await(screen->logic()->loadRoomUsers());
        TestEnv::drainEvents();
        QVERIFY(same(QStringLiteral("memberList"), members));
        QVERIFY(same(QStringLiteral("orgMemberRow"), orgRow));

        // A ring change rebuilds the devices card alone.
        screen->findChild<ToggleSwitch *>(QStringLiteral("deviceRing"))->click();
        // The wait ends on the new state of a freshly found switch, so the devices card has been
        // rebuilt by the time the other cards are compared.
        QVERIFY(waitUntil([&] {
            auto *r = screen->findChild<ToggleSwitch *>(QStringLiteral("deviceRing"));
            return r && !r->isChecked();
        }));
        TestEnv::drainEvents();
        QVERIFY(same(QStringLiteral("memberList"), members));
        QVERIFY(same(QStringLiteral("orgMemberRow"), orgRow));
        QVERIFY(same(QStringLiteral("sendInvite"), send));
        QCOMPARE(members->rowCount(), 3);
    }

    void memberMenuThroughTheSheet()
    {
        scriptRoom(f.hub, 2);
        f.hub.on("DELETE", roomPath(QStringLiteral("/users/3"))).reply(403, q("{'message':'権限がありません'}"));
        Page p = open();
        QVERIFY(p.window->exposed());
        QVERIFY(waitUntil([&] { return p.settled(); }));
        auto *members = p.screen->findChild<MemberList *>(QStringLiteral("memberList"));
        // The menu is found by its rectangle in the list and not as a button of its own, so the
        // click goes to the list at that point, in the list's coordinates. Row 2 is user 3, the
        // one the DELETE is scripted for.
        QTest::mouseClick(members, Qt::LeftButton, {}, members->menuRect(2).center());
        OptionSheet *sheet = shownSheet(p);
        QVERIFY(sheet);
        QCOMPARE(sheet->optionButton(0)->text(), QStringLiteral("管理者にする"));
        QCOMPARE(sheet->optionButton(1)->text(), QStringLiteral("ユーザーを削除"));
        Screenshots::save(p.window->window.get(), QStringLiteral("room_participants_menu"));
        sheet->optionButton(1)->click();
        QVERIFY(waitUntil([&] { return currentMessage() == QStringLiteral("削除失敗: 権限がありません"); }));
        back(p);
        // The refused removal left the room as it was, so the page closes with false.
        QCOMPARE(**p.result, QVariant(false));
    }

    // The member rows are reached by the keyboard: Tab onto the list, the arrows to a member, and
    // Enter or the menu key opens the same menu a click does; the owner's row opens nothing.
    void memberMenuByKeyboard_data()
    {
        // Key and modifiers travel through the table as plain ints and are cast back to the Qt
        // types when the key is pressed.
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Enter") << int(Qt::Key_Return) << int(Qt::NoModifier);
        QTest::newRow("menu key") << int(Qt::Key_Menu) << int(Qt::NoModifier);
        QTest::newRow("Shift+F10") << int(Qt::Key_F10) << int(Qt::ShiftModifier);
    }
    void memberMenuByKeyboard()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        scriptRoom(f.hub);
        Page p = open();
        QVERIFY(p.window->exposed());
        QVERIFY(waitUntil([&] { return p.settled(); }));
        auto *members = p.screen->findChild<MemberList *>(QStringLiteral("memberList"));
        QVERIFY(members->focusPolicy() & Qt::TabFocus);
        members->setFocus(Qt::TabFocusReason);
        // The window system grants the focus in its own time, so the test waits for it; keys
        // pressed earlier might not count.
        QVERIFY(waitUntil([&] { return members->hasFocus(); }));
        QCOMPARE(members->currentRow(), 0);
        const auto press = [&] { QTest::keyClick(members, Qt::Key(key), Qt::KeyboardModifiers(modifiers)); };
        const auto sheetShown = [&] { return p.window->window->findChild<OptionSheet *>() != nullptr; };
        // Row 0 is the owner (the signed-in user here): no menu.
        QVERIFY(!members->hasMenu(0));
        press();
        // A sheet that opened by mistake might come only with the next events, so they run before
        // its absence is checked.
        TestEnv::drainEvents();
        QVERIFY(!sheetShown());
        QTest::keyClick(members, Qt::Key_Down);
        QTest::keyClick(members, Qt::Key_Down);
        QCOMPARE(members->currentRow(), 2);
        // The member list read again: the keyboard stays on the row.
        TestEnv::await(p.screen->logic()->loadRoomUsers());
        // Looked up again, so that the test holds whether the reload kept the list widget or put a
        // new one in its place. In both cases focus and current row must be as they were.
        members = p.screen->findChild<MemberList *>(QStringLiteral("memberList"));
        QVERIFY(waitUntil([&] { return members->hasFocus(); }));
        QCOMPARE(members->currentRow(), 2);
        Screenshots::save(p.window->window.get(), QStringLiteral("room_participants_keyboard_row"));
        press();
        OptionSheet *sheet = shownSheet(p);
        QVERIFY(sheet);
        // Row 2 is user 3 with the role 'member', so the first option offers to make an admin, the
        // same as with a click.
        QCOMPARE(sheet->optionButton(0)->text(), QStringLiteral("管理者にする"));
        QCOMPARE(sheet->optionButton(1)->text(), QStringLiteral("ユーザーを削除"));
    }
};

APP_TEST(TestRoomParticipants);

#include "test_room_participants.moc"
