// Room screen benchmark: a room of 10,000 messages at the fake hub (real HTTP on 127.0.0.1, pages
// of 50). It measures, for the room screen's painted message list:
//   - the time from opening the room on a fresh screen to the frame with page 1 in it (page 1
//     fetched, laid out, painted and flushed), median of several opens;
//   - resident memory per 1,000 loaded messages, after every page has been loaded and the whole
//     list scrolled through once;
//   - the time to paint one frame while scrolling through all of them (median and p99).
// Beside it, in the same run, floors written with Qt alone: for the first page, a fresh QListView
// that asks the same hub for the same page with QNetworkAccessManager, reads it with
// QJsonDocument and shows each message's sender, time and text with word wrap, scrolled to the
// newest; for memory and scrolling, a QListView over a QStringListModel of the same texts with
// word wrap (Qt's own list, no bubbles, no avatars, no hit-testing).
// Usage: chat_room_bench [messages] [scroll step in px] [opens of page 1]
#include "base/task_util.h"
#include "chat/screens/room/chat_room_logic.h"
#include "chat/screens/room/chat_room_screen.h"
#include "chat/screens/room_fixture.h"
#include "chat/widgets/message_delegate.h"
#include "chat/widgets/message_list_model.h"
#include "chat/widgets/message_list_view.h"
#include "painted_frame.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "test_env.h"
#include "ui/app_style.h"
#include "ui/ui_test_window.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListView>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScrollBar>
#include <QStringListModel>
#include <QUrlQuery>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

using namespace RoomTest;

namespace {

double residentMb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0)
                             : 0;
}

// Counts paint events of a viewport.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return false;
    }
};

struct FrameFigures {
    double medianMs = 0;
    double p99Ms = 0;
    int frames = 0;
};

// Scrolls the view from the top to the end in steps and paints each frame at once.
FrameFigures paintWhileScrolling(QAbstractItemView *view, int step)
{
    QScrollBar *bar = view->verticalScrollBar();
    std::vector<double> ms;
    QElapsedTimer t;
    for (int value = 0; value <= bar->maximum(); value += step) {
        bar->setValue(value);
        t.start();
        view->viewport()->repaint();
        ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    FrameFigures out;
    out.frames = static_cast<int>(ms.size());
    if (!ms.empty()) {
        out.medianMs = ms[ms.size() / 2];
        out.p99Ms = ms[std::min(ms.size() - 1, static_cast<size_t>(static_cast<double>(ms.size()) * 0.99))];
    }
    return out;
}

QString text(int i)
{
    static const QStringList lines{
        QStringLiteral("了解です。資料は共有フォルダに置きました。"),
        QStringLiteral("明日の会議は 10 時からです。会議室 B に集合してください。"),
        QStringLiteral("@山田 見積もりの件、先方から返事がありました。来週の火曜日に打ち合わせを"
                       "お願いしたいとのことです。ご都合いかがでしょうか。"),
        QStringLiteral("03-1234-5678 に折り返しお願いします")};
    return lines[i % lines.size()] + QStringLiteral(" #") + QString::number(i);
}

// Closes the window's top page and deletes it, as leaving a screen does.
void leave(UiTestWindow &w)
{
    w.navigator()->pop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Opens the room on a fresh room screen; the time to the frame that shows page 1.
double roomFirstFrame(UiTestWindow &w)
{
    QElapsedTimer open;
    open.start();
    fireAndForget(QStringLiteral("bench.open"), ChatRoomScreen::openWithNavigator(w.navigator(), room()));
    auto *screen = qobject_cast<ChatRoomScreen *>(w.navigator()->topPage());
    const double at = ScreenBench::untilPainted(screen->messageList()->viewport(), open, [screen] {
        return screen->bodyState() == QLatin1String("list") && screen->logic()->timeline()->model()->count() > 0;
    });
    leave(w);
    return at;
}

// The same page as Qt alone shows it: a fresh list in the window, page 1 asked of the hub, read and
// shown newest at the bottom; the time to the frame that shows it.
double plainFirstFrame(UiTestWindow &w, QNetworkAccessManager &network, const QUrl &pageOne)
{
    QElapsedTimer open;
    open.start();
    auto *view = new QListView;
    auto *model = new QStringListModel(view);
    view->setModel(model);
    view->setWordWrap(true);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    fireAndForget(QStringLiteral("bench.plain"), w.navigator()->push(view, QStringLiteral("plain")));
    QNetworkRequest request(pageOne);
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("Authorization", "Bearer " + AuthService::token().value_or(QString()).toUtf8());
    QNetworkReply *reply = network.get(request);
    QObject::connect(reply, &QNetworkReply::finished, view, [reply, view, model] {
        reply->deleteLater();
        const QJsonArray page =
            QJsonDocument::fromJson(reply->readAll()).object().value("messages").toObject().value("data").toArray();
        QStringList rows;
        rows.reserve(page.size());
        for (const QJsonValue &value : page) {
            const QJsonObject m = value.toObject();
            const QDateTime at = QDateTime::fromString(m.value("created_at").toString(), Qt::ISODate);
            rows << m.value("sender").toString() + QStringLiteral("  ") + at.toString(QStringLiteral("HH:mm"))
                        + QLatin1Char('\n') + m.value("content").toString();
        }
        model->setStringList(rows);
        view->scrollToBottom();
    });
    const double at = ScreenBench::untilPainted(view->viewport(), open, [model] { return model->rowCount() > 0; });
    leave(w);
    return at;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // HTTP and WebSockets from the network code linked into the benchmark.
    TestEnv::useNetworkBackend();
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\nqt.*=false"));
    applyAppStyle(app);
    QApplication::setFont(QFont(QStringLiteral("Noto Sans CJK JP"), 10));
    // In-memory stores: the benchmark leaves no preferences or secrets behind.
    Preferences::setBackend(std::make_unique<MemoryPreferencesBackend>());
    SecureStore::setBackend(std::make_unique<MemorySecureStoreBackend>());
    const int count = argc > 1 ? std::max(100, atoi(argv[1])) : 10000;
    const int step = argc > 2 ? std::max(10, atoi(argv[2])) : 120;
    const int opens = argc > 3 ? std::max(1, atoi(argv[3])) : 7;

    FakeRoom hub;
    for (int i = 0; i < count; ++i) {
        hub.post(text(i), i % 5 == 0 ? me : 2 + i % 3);
    }

    // ---- the window every screen and floor opens in ----------------------------------------------
    UiTestWindow w(QSize(480, 800));
    if (!w.exposed()) {
        std::fprintf(stderr, "the window was not shown\n");
        return 1;
    }

    // ---- the first page, on a fresh screen each time, beside Qt alone --------------------------
    QNetworkAccessManager network;
    QUrl pageOne(hub.hub.baseUrl() + hub.messagesPath());
    pageOne.setQuery(
        QUrlQuery{{QStringLiteral("per_page"), QStringLiteral("50")}, {QStringLiteral("page"), QStringLiteral("1")}});
    std::vector<double> roomOpens, plainOpens;
    for (int r = 0; r < opens; ++r) {
        // Each goes first every other time: neither always meets what the other left warm.
        if (r % 2 == 0) {
            roomOpens.push_back(roomFirstFrame(w));
            plainOpens.push_back(plainFirstFrame(w, network, pageOne));
        } else {
            plainOpens.push_back(plainFirstFrame(w, network, pageOne));
            roomOpens.push_back(roomFirstFrame(w));
        }
    }
    const auto missed = [](const std::vector<double> &v) { return std::find(v.begin(), v.end(), -1.0) != v.end(); };
    if (missed(roomOpens) || missed(plainOpens)) {
        std::fprintf(stderr, "page 1 was not shown\n");
        return 1;
    }

    // ---- the room screen, every page loaded -----------------------------------------------------
    const double rssBefore = residentMb();
    fireAndForget(QStringLiteral("bench.open"), ChatRoomScreen::openWithNavigator(w.navigator(), room()));
    auto *screen = qobject_cast<ChatRoomScreen *>(w.navigator()->topPage());
    MessageListView *list = screen->messageList();
    PaintCounter painted;
    list->viewport()->installEventFilter(&painted);
    const bool firstPage = waitFor([&] {
        return screen->bodyState() == QLatin1String("list") && screen->logic()->timeline()->model()->count() > 0
               && painted.paints > 0;
    });
    if (!firstPage) {
        std::fprintf(stderr, "page 1 was not shown\n");
        return 1;
    }
    const double rssPageOne = residentMb();
    const int pageOneCount = screen->logic()->timeline()->model()->count();

    QElapsedTimer paging;
    paging.start();
    while (screen->logic()->timeline()->hasMore()) {
        TestEnv::await(screen->logic()->timeline()->loadMoreMessages(), 30000);
    }
    const double pagingMs = static_cast<double>(paging.nsecsElapsed()) / 1e6;
    const int loaded = screen->logic()->timeline()->model()->count();
    QCoreApplication::processEvents();
    const FrameFigures roomFrames = paintWhileScrolling(list, step);
    const double rssLoaded = residentMb();
    const double roomMbPer1000 = (rssLoaded - rssPageOne) / (static_cast<double>(loaded - pageOneCount) / 1000.0);
    const int layoutsHeld = list->messageDelegate()->layoutsHeld();

    // ---- the floor: Qt's plain list of the same texts -------------------------------------------
    // Like the room, it holds only page 1's texts at its first reading and makes the others after
    // it, each text its own (the room reads every page's texts from the hub's answers).
    w.navigator()->pop();
    QCoreApplication::processEvents();
    QStringList pageOneTexts;
    for (int i = count - pageOneCount; i < count; ++i) {
        pageOneTexts << text(i);
    }
    const double rssPlainBefore = residentMb();
    auto *plain = new QListView;
    auto *model = new QStringListModel(plain);
    model->setStringList(pageOneTexts);
    plain->setModel(model);
    plain->setWordWrap(true);
    plain->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    PaintCounter plainPainted;
    plain->viewport()->installEventFilter(&plainPainted);
    fireAndForget(QStringLiteral("bench.plain"), w.navigator()->push(plain, QStringLiteral("plain")));
    plain->scrollToBottom();
    waitFor([&] { return plainPainted.paints > 0; });
    const double rssPlainPageOne = residentMb();
    QStringList texts;
    for (int i = 0; i < count; ++i) {
        texts << text(i);
    }
    model->setStringList(texts);
    QCoreApplication::processEvents();
    const FrameFigures plainFrames = paintWhileScrolling(plain, step);
    const double rssPlainLoaded = residentMb();
    const double plainMbPer1000 =
        (rssPlainLoaded - rssPlainPageOne) / (static_cast<double>(count - pageOneCount) / 1000.0);

    std::printf("room of %d messages, viewport %dx%d, scroll step %d px\n", count, list->viewport()->width(),
                list->viewport()->height(), step);
    std::printf("%-34s %14s %14s\n", "", "room screen", "plain QListView");
    std::printf("%-34s %11.1f ms %11.1f ms   (Qt alone: QNetworkAccessManager, QJsonDocument, QListView)\n",
                "open to page 1 shown, median", ScreenBench::median(roomOpens), ScreenBench::median(plainOpens));
    std::printf("%-34s %11.2f MB %11.2f MB\n", "memory per 1,000 loaded messages", roomMbPer1000, plainMbPer1000);
    std::printf("%-34s %11.3f ms %11.3f ms\n", "frame while scrolling, median", roomFrames.medianMs,
                plainFrames.medianMs);
    std::printf("%-34s %11.3f ms %11.3f ms\n", "frame while scrolling, p99", roomFrames.p99Ms, plainFrames.p99Ms);
    std::printf("%-34s %14d %14d\n", "frames painted", roomFrames.frames, plainFrames.frames);
    std::printf("room: %d messages loaded in %.0f ms (%d pages over HTTP), %d row layouts held after the scroll, "
                "resident %.1f MB before opening\n",
                loaded, pagingMs, (loaded + 49) / 50, layoutsHeld, rssBefore);
    std::printf("plain list resident %.1f MB before it was filled\n", rssPlainBefore);
    return loaded == count ? 0 : 2;
}
