#include "room_fixture.h"
#include "test_registry.h"

#include <QSignalSpy>
#include <QTest>

using namespace RoomTest;

// The room's members against the fake hub: in the hub's order and told once they are there; a
// failed load keeps them as they were; once the room closed, a late answer changes nothing.
class TestRoomMembers : public QObject {
    Q_OBJECT

private slots:
    void init() { TestEnv::reset(); }

    void loadKeepAndClose()
    {
        FakeRoom r;
        RoomMembers members(roomId);
        QSignalSpy changed(&members, &RoomMembers::changed);
        TestEnv::await(members.loadRoomUsers());
        QCOMPARE(members.names(), (QStringList{"自分", "山田", "山田太郎"}));
        QCOMPARE(members.users().at(2).id, 3);
        QCOMPARE(changed.size(), 1);

        const QString usersPath = QStringLiteral("/api/chat/room/%1/users").arg(roomId);
        r.hub.on("GET", usersPath).reply(500, "{}");
        TestEnv::await(members.loadRoomUsers());
        QCOMPARE(members.names(), (QStringList{"自分", "山田", "山田太郎"}));
        QCOMPARE(changed.size(), 1);

        r.hub.on("GET", usersPath).reply(FakeAnswer(200, R"({"users":[{"id":2,"name":"山田"}]})").held());
        auto late = members.loadRoomUsers();
        QVERIFY(r.hub.waitForHeld(1));
        members.close();
        r.hub.release();
        TestEnv::await(std::move(late));
        QCOMPARE(members.names(), (QStringList{"自分", "山田", "山田太郎"}));
        QCOMPARE(changed.size(), 1);
    }
};

APP_TEST(TestRoomMembers);
#include "test_room_members.moc"
