#pragma once

#include "fake_room_settings_view.h"
#include "room_screens_fixture.h"

#include "chat/screens/settings/room_settings_logic.h"

#include <QString>

#include <memory>

namespace RoomSettingsTest {
using namespace RoomScreensTest;

inline QString roomPath(const QString &tail = QString()) { return QStringLiteral("/api/chat/room/7") + tail; }
inline QString roomsPath(const QString &tail) { return QStringLiteral("/api/chat/rooms/7") + tail; }

inline ChatRoom room()
{
    ChatRoom r;
    r.id = roomId;
    r.name = QStringLiteral("営業部");
    r.notificationLevel = QStringLiteral("all");
    return r;
}

// A telephony record of a room with a number, in the given mode.
inline QByteArray telephony(const QString &mode = QStringLiteral("confbridge"), const QString &extra = QString())
{
    return q(QStringLiteral("{'has_phone_number':true,'incoming_mode':'%1','no_answer_action':'voicemail',"
                            "'ring_timeout':30,'can_edit_settings':true%2}")
                 .arg(mode, extra));
}

// The routes of the four loaders (and the webhook list): the signed-in user owns the room unless
// owner says otherwise; the room has no number.
inline void scriptRoom(FakeHub &hub, qint64 owner = me)
{
    hub.on("GET", roomPath(QStringLiteral("/users")))
        .reply(200, q(QStringLiteral("{'room':{'owner_user_id':%1},'users':[{'id':1,'name':'自分'}]}").arg(owner)));
    hub.on("GET", roomsPath(QStringLiteral("/phone-number-request"))).reply(200, q("{'is_org_admin':true}"));
    hub.on("GET", roomsPath(QStringLiteral("/telephony-mode"))).reply(200, q("{'has_phone_number':false}"));
    hub.on("GET", roomPath())
        .reply(200, q("{'room':{'id':7,'name':'営業部','notify_window':{'start':'09:00','end':'18:00'}}}"));
    hub.on("GET", roomPath(QStringLiteral("/webhooks"))).reply(200, q("{'webhooks':[]}"));
}

// A logic over a fake view whose four loaders have run to their end (in the order open() starts
// them; open() itself is tested apart).
struct Screen {
    FakeRoomSettingsView view;
    std::unique_ptr<RoomSettingsLogic> logic;

    explicit Screen(ChatRoom r = room())
    {
        logic = std::make_unique<RoomSettingsLogic>(std::move(r), &view);
        TestEnv::await(logic->loadRoomUsers());
        TestEnv::await(logic->loadPhoneInfo());
        TestEnv::await(logic->loadTelephony());
        TestEnv::await(logic->loadNotifyWindow());
    }
};

} // namespace RoomSettingsTest
