// Figures of the room management screens (offscreen, against the fake hub over loopback), each
// beside a floor measured in the same run:
//  - the room files screen with 1,000 files: from building the screen to the first painted frame
//    of its list, beside the bare request of the same list plus a QListView over the 1,000 names
//    in a QStringListModel, painted;
//  - a category switch (chip clicked, answer of 1,000 files, list painted), beside the same floor;
//  - the participants screen with 500 members: from building the screen to the first painted frame
//    with every member row, beside a floor doing the same work: the same four requests (members
//    and organisation side by side, then devices and candidates), parsed by the same code, and a
//    QListView over the 500 names and roles, painted;
//  - the member list read again with the same 500 members (what follows every member change):
//    from the request to the painted frame, beside the same request and the plain list given the
//    same names and roles again, painted.
// Run: build/bench/room_admin_bench (not part of ctest).

#include "chat/models/chat_room.h"
#include "chat/screens/files/room_files_screen.h"
#include "chat/screens/participants/chat_room_participants_screen.h"
#include "chat/services/chat_api_service.h"
#include "screen_bench.h"
#include "test_env.h"
#include "ui/app_style.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QPushButton>
#include <QStringListModel>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace ScreenBench;

namespace {
constexpr int fileCount = 1000;
constexpr int memberCount = 500;
constexpr int runs = 7;
constexpr qint64 roomId = 7;

QString fileName(int i) { return QStringLiteral("資料_%1.%2").arg(i).arg(i % 3 == 0 ? "png" : "pdf"); }

QByteArray filesJson()
{
    QByteArray out = "{\"files\":[";
    for (int i = 0; i < fileCount; ++i) {
        if (i) {
            out += ',';
        }
        out += QStringLiteral("{\"path\":\"rooms/7/f%1\",\"name\":\"%2\",\"type\":\"%3\",\"size\":%4,"
                              "\"category\":\"%5\",\"user\":{\"name\":\"佐藤 %6\"}}")
                   .arg(i)
                   .arg(fileName(i), i % 3 == 0 ? QStringLiteral("image") : QStringLiteral("file"))
                   .arg(1000 + i * 37)
                   .arg(i % 3 == 0 ? QStringLiteral("写真") : QStringLiteral("書類"))
                   .arg(i % 40)
                   .toUtf8();
    }
    return out + "]}";
}

QString memberName(int i) { return QStringLiteral("山田 %1").arg(i); }

QByteArray usersJson()
{
    QByteArray out = "{\"room\":{\"owner_user_id\":1},\"users\":[";
    for (int i = 1; i <= memberCount; ++i) {
        if (i > 1) {
            out += ',';
        }
        out += QStringLiteral("{\"id\":%1,\"name\":\"%2\",\"role\":\"%3\"}")
                   .arg(i)
                   .arg(memberName(i), i == 1 ? QStringLiteral("owner") : QStringLiteral("member"))
                   .toUtf8();
    }
    return out + "]}";
}

// The floor: the bare request and a plain list view of its names, painted.
template <typename Fetch>
double floorRun(Fetch fetch, const std::function<QStringList()> &names)
{
    QElapsedTimer t;
    t.start();
    fetch();
    auto model = std::make_unique<QStringListModel>(names());
    QListView view;
    view.setModel(model.get());
    view.resize(480, 720);
    view.show();
    return untilPainted(view.viewport(), t, [&] { return model->rowCount() > 0; });
}

// The floor's load: what the participants screen asks the hub for, in the same order.
QCoro::Task<RoomUsers> floorMembersLoad()
{
    auto organisation = ChatApiService::fetchOrganizationMembers();
    RoomUsers users = co_await ChatApiService::fetchRoomUsers(roomId);
    co_await ChatApiService::fetchRoomDevices(roomId);
    co_await ChatApiService::fetchRoomDeviceCandidates(roomId);
    co_await std::move(organisation);
    co_return users;
}

QStringList memberLines(const QList<User> &users)
{
    QStringList lines;
    lines.reserve(users.size());
    for (const User &user : users) {
        lines << user.name + QLatin1Char('\n') + user.role;
    }
    return lines;
}

void print(const char *what, const std::vector<double> &screen, const std::vector<double> &floor)
{
    std::printf("%-44s median %8.1f ms   floor %8.1f ms\n", what, median(screen), median(floor));
}
} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // HTTP and WebSockets from the network code linked into the benchmark.
    TestEnv::useNetworkBackend();
    applyAppStyle(app);
    FakeHub hub;
    std::optional<TestSession> session;
    if (!startSignedInHub(hub, session)) {
        return 1;
    }
    const QByteArray files = filesJson();
    hub.on("GET", QStringLiteral("/api/chat/room/7/files")).reply(200, files);
    hub.on("GET", QStringLiteral("/api/chat/room/7/users")).reply(200, usersJson());
    hub.on("GET", QStringLiteral("/api/me/organization/users")).reply(200, "{\"members\":[]}");
    hub.on("GET", QStringLiteral("/api/chat/room/7/devices")).reply(200, "{\"devices\":[]}");
    hub.on("GET", QStringLiteral("/api/chat/room/7/device-candidates")).reply(200, "{\"devices\":[]}");
    // Thumbnails are not part of the figure: they fail at once.
    hub.on("GET", QStringLiteral("/api/image/")).reply(404, "{}");

    QStringList fileNames;
    for (int i = 0; i < fileCount; ++i) {
        fileNames << fileName(i);
    }
    QStringList memberNames;
    for (int i = 1; i <= memberCount; ++i) {
        memberNames << memberName(i);
    }

    std::vector<double> filesFirst, filesSwitch, filesFloor, membersFirst, membersFloor, membersReload, reloadFloor;
    for (int r = 0; r < runs; ++r) {
        {
            QElapsedTimer t;
            t.start();
            auto screen = std::make_unique<RoomFilesScreen>(roomId);
            screen->resize(480, 720);
            screen->show();
            QListView *list = screen->listView();
            filesFirst.push_back(untilPainted(
                list->viewport(), t, [&] { return list->isVisible() && list->model()->rowCount() == fileCount; }));
            QElapsedTimer s;
            s.start();
            screen->findChild<QPushButton *>(QStringLiteral("category_2"))->click();
            // Loading first, then the new answer painted.
            while (screen->logic()->listState() != RoomFilesLogic::ListState::loading && s.elapsed() < 20000) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            }
            filesSwitch.push_back(untilPainted(list->viewport(), s, [&] {
                return screen->logic()->listState() == RoomFilesLogic::ListState::loaded && list->isVisible();
            }));
        }
        filesFloor.push_back(
            floorRun([] { QCoro::waitFor(ChatApiService::fetchRoomFiles(roomId)); }, [&] { return fileNames; }));
        {
            ChatRoom room;
            room.id = roomId;
            room.name = QStringLiteral("営業部");
            QElapsedTimer t;
            t.start();
            auto screen = std::make_unique<ChatRoomParticipantsScreen>(room);
            screen->resize(480, 720);
            screen->show();
            membersFirst.push_back(untilPainted(screen.get(), t, [&] {
                return !screen->logic()->loadingMembers() && !screen->logic()->loadingDevices()
                       && screen->findChild<MemberList *>(QStringLiteral("memberList"))
                       && screen->findChild<MemberList *>(QStringLiteral("memberList"))->rowCount() == memberCount;
            }));
            // The member list read again; the page repaints whether or not a card was built again.
            QElapsedTimer s;
            s.start();
            QCoro::waitFor(screen->logic()->loadRoomUsers());
            screen->update();
            membersReload.push_back(untilPainted(screen.get(), s, [] { return true; }));
        }
        {
            // The floor: the same requests and data, a plain list of the members, painted; then the
            // member list read again and given to the list again.
            QElapsedTimer t;
            t.start();
            const RoomUsers users = QCoro::waitFor(floorMembersLoad());
            auto model = std::make_unique<QStringListModel>(memberLines(users.users));
            QListView view;
            view.setModel(model.get());
            view.resize(480, 720);
            view.show();
            membersFloor.push_back(untilPainted(view.viewport(), t, [&] { return model->rowCount() == memberCount; }));
            QElapsedTimer s;
            s.start();
            const RoomUsers again = QCoro::waitFor(ChatApiService::fetchRoomUsers(roomId));
            model->setStringList(memberLines(again.users));
            reloadFloor.push_back(untilPainted(view.viewport(), s, [&] { return model->rowCount() == memberCount; }));
        }
    }
    std::printf("room management screens, %d runs (offscreen, fake hub over loopback)\n", runs);
    print("files: first paint of 1,000 files", filesFirst, filesFloor);
    print("files: category switch (1,000 files)", filesSwitch, filesFloor);
    print("participants: first paint of 500 members", membersFirst, membersFloor);
    print("participants: 500 members read again", membersReload, reloadFloor);
    return 0;
}
