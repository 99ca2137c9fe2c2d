// Figures of the chat tab's room list and a room's message search (offscreen, against the fake
// hub over loopback, which answers on the same thread), each beside a floor measured in the same
// run:
//  - the room list with 2,000 rooms: from building the screen to the first painted frame of its
//    list, beside the bare request of the same list plus a QListView over the 2,000 names, painted;
//  - a quiet refresh of that list (one room's unread count changed each time): CPU time of the UI
//    thread from starting the refresh to the list painted again, beside the bare request plus
//    the plain list's model replaced and painted;
//  - the search page over a room of 10,000 messages (the hub matches and answers the first 50):
//    from a keystroke in the search field to the matches painted, beside the bare search request
//    plus a plain QListView of the 50 senders, painted.
// Run: build/bench/room_frame_bench (not part of ctest).

#include "chat/screens/chat_room_list_logic.h"
#include "chat/screens/chat_room_list_screen.h"
#include "chat/screens/message_search_page.h"
#include "chat/services/chat_api_service.h"
#include "screen_bench.h"
#include "test_env.h"
#include "ui/app_style.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListView>
#include <QStringListModel>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

using namespace ScreenBench;

namespace {
constexpr int roomCount = 2000;
constexpr int messageCount = 10000;
constexpr int runs = 7;
constexpr qint64 roomId = 7;

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

QString roomName(int i) { return QStringLiteral("営業部 第%1グループ").arg(i); }

QByteArray roomsJson(int changed)
{
    QJsonArray rooms;
    for (int i = 1; i <= roomCount; ++i) {
        rooms.append(QJsonObject{
            {"id", i},
            {"name", roomName(i)},
            {"updated_at", QStringLiteral("2026-01-05T09:%1:00Z").arg(i % 60, 2, 10, QLatin1Char('0'))},
            {"unread_count", i == changed ? 5 : i % 4},
            {"flavor", "chat"},
            {"messages", QJsonArray{QJsonObject{{"content", QStringLiteral("最後のメッセージ %1").arg(i)}}}}});
    }
    return QJsonDocument(QJsonObject{{"rooms", rooms}}).toJson(QJsonDocument::Compact);
}

void print(const char *what, const char *unit, const std::vector<double> &screen, const std::vector<double> &floor)
{
    std::printf("%-52s median %8.1f %s   floor %8.1f %s\n", what, median(screen), unit, median(floor), unit);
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
    if (!startSignedInHub(hub)) {
        return 1;
    }

    // The answers are written before the run, so the hub's share of the UI thread is sending them.
    int changed = 0;
    std::vector<QByteArray> roomAnswers;
    for (int i = 0; i <= runs; ++i) {
        roomAnswers.push_back(roomsJson(i));
    }
    hub.on("GET", QStringLiteral("/api/chat/room")).handle([&changed, &roomAnswers](const RecordedRequest &) {
        return FakeAnswer(200, roomAnswers.at(static_cast<size_t>(changed)));
    });
    hub.on("GET", QStringLiteral("/api/chat/dm")).reply(200, "{\"dms\":[]}");

    // The room's 10,000 messages; the hub matches the query and answers the first 50.
    QList<QJsonObject> messages;
    for (int i = 1; i <= messageCount; ++i) {
        messages.append(
            QJsonObject{{"id", i},
                        {"user_id", 2 + i % 7},
                        {"sender", QStringLiteral("送信者%1").arg(i % 7)},
                        {"sender_type", "user"},
                        {"content", QStringLiteral("議事録 %1 の件、会議室 %2 で確認します").arg(i).arg(i % 97)},
                        {"created_at", "2026-01-05T09:00:00Z"}});
    }
    hub.on("GET", QStringLiteral("/api/chat/room/7/messages/search")).handle([&messages](const RecordedRequest &r) {
        const QString q = r.queryValue(QStringLiteral("q")).replace(QLatin1Char('+'), QLatin1Char(' '));
        QJsonArray data;
        for (const QJsonObject &m : messages) {
            if (m.value("content").toString().contains(q)) {
                data.append(m);
                if (data.size() == 50) {
                    break;
                }
            }
        }
        return FakeAnswer::json(200, QJsonObject{{"messages", QJsonObject{{"data", data}}}});
    });

    QStringList names;
    for (int i = 1; i <= roomCount; ++i) {
        names << roomName(i);
    }

    std::vector<double> listFirst, listFloor, refreshCpu, refreshFloor, searchShown, searchFloor;
    for (int r = 0; r < runs; ++r) {
        {
            QElapsedTimer t;
            t.start();
            auto screen = std::make_unique<ChatRoomListScreen>();
            screen->resize(480, 720);
            screen->show();
            QListView *list = screen->roomList();
            listFirst.push_back(untilPainted(
                list->viewport(), t, [&] { return list->isVisible() && list->model()->rowCount() == roomCount; }));
            // A quiet refresh in which one room changed.
            changed = r + 1;
            const double before = threadCpuMs();
            QElapsedTimer s;
            s.start();
            QCoro::waitFor(screen->logic()->silentReloadRooms());
            untilPainted(list->viewport(), s, [] { return true; });
            refreshCpu.push_back(threadCpuMs() - before);
        }
        {
            QElapsedTimer t;
            t.start();
            QCoro::waitFor(ChatApiService::fetchRooms());
            auto model = std::make_unique<QStringListModel>(names);
            QListView view;
            view.setModel(model.get());
            view.resize(480, 720);
            view.show();
            listFloor.push_back(untilPainted(view.viewport(), t, [&] { return model->rowCount() == roomCount; }));
            const double before = threadCpuMs();
            QElapsedTimer s;
            s.start();
            const QList<ChatRoom> again = QCoro::waitFor(ChatApiService::fetchRooms());
            QStringList fresh;
            for (const ChatRoom &room : again) {
                fresh << room.name;
            }
            model->setStringList(fresh);
            untilPainted(view.viewport(), s, [] { return true; });
            refreshFloor.push_back(threadCpuMs() - before);
        }
        {
            auto page = std::make_unique<MessageSearchDelegate>(roomId);
            page->resize(480, 720);
            page->show();
            QCoreApplication::processEvents();
            const QString query = QStringLiteral("会議室 %1").arg(10 + r);
            QElapsedTimer t;
            t.start();
            page->searchField()->setText(query);
            searchShown.push_back(untilPainted(page->list()->viewport(), t, [&] {
                return page->logic()->body() == MessageSearchLogic::Body::results && page->list()->isVisible();
            }));
        }
        {
            QElapsedTimer t;
            t.start();
            const QList<Message> found =
                QCoro::waitFor(ChatApiService::searchMessages(roomId, QStringLiteral("会議室 %1").arg(10 + r)));
            QStringList senders;
            for (const Message &m : found) {
                senders << m.sender;
            }
            auto model = std::make_unique<QStringListModel>(senders);
            QListView view;
            view.setModel(model.get());
            view.resize(480, 720);
            view.show();
            searchFloor.push_back(untilPainted(view.viewport(), t, [&] { return model->rowCount() > 0; }));
        }
    }
    std::printf("room list and message search, %d runs (Debug builds read slower)\n", runs);
    print("room list, 2,000 rooms: first paint", "ms", listFirst, listFloor);
    print("room list: quiet refresh, UI-thread CPU", "ms", refreshCpu, refreshFloor);
    print("search, 10,000 messages: keystroke to matches shown", "ms", searchShown, searchFloor);
    return 0;
}
