// Figures of the chat tab's room list and a room's message search (offscreen, against the fake
// hub over loopback, which answers on the same thread), each beside a floor written with Qt alone
// (the same request with QNetworkAccessManager, the answer read with QJsonDocument, a fresh
// QListView), measured in the same run; frames are counted once painted and flushed:
//  - the room list with 2,000 rooms: from building the screen to the first frame of its list,
//    beside the floor asking for the same list and showing the 2,000 names;
//  - a quiet refresh of that list (one room's unread count changed each time): CPU time of the UI
//    thread from starting the refresh to the list painted again, beside the floor asking again and
//    replacing its model's names;
//  - the search page over a room of 10,000 messages (the hub matches and answers the first 50):
//    from a keystroke in the search field to the matches shown, beside the floor making the same
//    search request and showing the 50 senders.
// Run: build/bench/room_frame_bench (not part of ctest).

#include "chat/screens/room_list/chat_room_list_logic.h"
#include "chat/screens/room_list/chat_room_list_screen.h"
#include "chat/screens/search/message_search_page.h"
#include "platform/media_module.h"
#include "screen_bench.h"
#include "test_env.h"
#include "ui/app_style.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListView>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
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

// A GET to the hub as Qt alone makes it; the answer's body once the reply has finished.
QByteArray plainGet(QNetworkAccessManager &network, const QString &base, const QString &pathAndQuery)
{
    QNetworkRequest request(QUrl(base + pathAndQuery));
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("Authorization", "Bearer " + AuthService::token().value_or(QString()).toUtf8());
    QNetworkReply *reply = network.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    return body;
}

// One text field of every object of the array at key (a path of object keys), read with QJsonDocument.
QStringList fieldOf(const QByteArray &answer, const QStringList &path, const QString &field)
{
    QJsonObject at = QJsonDocument::fromJson(answer).object();
    for (int i = 0; i + 1 < path.size(); ++i) {
        at = at.value(path.at(i)).toObject();
    }
    QStringList out;
    for (const QJsonValue &value : at.value(path.last()).toArray()) {
        out << value.toObject().value(field).toString();
    }
    return out;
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
    // HTTP and WebSockets from the network code linked into the benchmark; sound and camera from
    // the media module, loaded as the application loads it.
    TestEnv::useNetworkBackend();
    const QString mediaModule = QStringLiteral(APP_MEDIA_MODULE_PATH);
    MediaModule::setFactory(MediaModule::moduleFactory(mediaModule), MediaModule::modulePreload(mediaModule));
    applyAppStyle(app);
    FakeHub hub;
    std::optional<TestSession> session;
    if (!startSignedInHub(hub, session)) {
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

    QNetworkAccessManager network;
    const QString base = hub.baseUrl();
    const auto plainRooms = [&] {
        return fieldOf(plainGet(network, base, QStringLiteral("/api/chat/room")), {QStringLiteral("rooms")},
                       QStringLiteral("name"));
    };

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
            auto model = std::make_unique<QStringListModel>(plainRooms());
            QListView view;
            view.setModel(model.get());
            view.resize(480, 720);
            view.show();
            listFloor.push_back(untilPainted(view.viewport(), t, [&] { return model->rowCount() == roomCount; }));
            const double before = threadCpuMs();
            QElapsedTimer s;
            s.start();
            model->setStringList(plainRooms());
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
            const QString query = QString::fromLatin1(
                QUrl::toPercentEncoding(QStringLiteral("会議室 %1").arg(10 + r)).replace("%20", "+"));
            const QByteArray found = plainGet(
                network, base,
                QStringLiteral("/api/chat/room/%1/messages/search?q=%2&per_page=50&page=1").arg(roomId).arg(query));
            auto model = std::make_unique<QStringListModel>(
                fieldOf(found, {QStringLiteral("messages"), QStringLiteral("data")}, QStringLiteral("sender")));
            QListView view;
            view.setModel(model.get());
            view.resize(480, 720);
            view.show();
            searchFloor.push_back(untilPainted(view.viewport(), t, [&] { return model->rowCount() > 0; }));
        }
    }
    std::printf("room list and message search, %d runs (Debug builds read slower)\n", runs);
    print("room list, 2,000 rooms: first frame", "ms", listFirst, listFloor);
    print("room list: quiet refresh, UI-thread CPU", "ms", refreshCpu, refreshFloor);
    print("search, 10,000 messages: keystroke to matches shown", "ms", searchShown, searchFloor);
    return 0;
}
