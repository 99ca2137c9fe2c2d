// Figures of the phone's list screens (offscreen), each beside a floor measured in the same run:
//  - the directory with 5,000 cached entries: from building the screen to the first painted frame
//    of its list, beside a QListView over the same 5,000 names in a QStringListModel;
//  - per-keystroke search over those entries (the field's text set, the list painted), median and
//    p99, beside the floor of the same queries as a plain contains() scan over the names feeding
//    that QStringListModel, painted;
//  - the SIP account list with 200 accounts: from building the screen to its first painted frame,
//    beside the floor list of 200 lines.
// Run: build/bench/phone_lists_bench (not part of ctest).

#include "auth/auth_service.h"
#include "core/brand/brand.h"
#include "phone/directory_screen.h"
#include "phone/sip_settings_screen.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "sip/account_repository.h"
#include "sip/directory/directory_repository.h"
#include "sip/organization_caches.h"
#include "ui/app_style.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QStringListModel>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int directorySize = 5000;
constexpr int accountCount = 200;
constexpr int runs = 7;

double percentile(std::vector<double> v, double p)
{
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    const auto index = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
    return v[std::min(index, v.size() - 1)];
}

double ms(const QElapsedTimer &t) { return static_cast<double>(t.nsecsElapsed()) / 1e6; }

const QStringList departments{"営業部", "総務部", "開発部", "経理部", "サポート", "人事部", "購買部", "広報室"};
const QStringList families{"山田", "佐藤", "鈴木", "高橋", "田中", "伊藤", "渡辺", "中村", "小林", "加藤"};
const QStringList readings{"やまだ", "さとう",   "すずき",   "たかはし", "たなか",
                           "いとう", "わたなべ", "なかむら", "こばやし", "かとう"};

QString nameOf(int i) { return families.at(i % 10) + QStringLiteral(" ") + QString::number(i); }

nlohmann::ordered_json directoryJson()
{
    auto array = nlohmann::ordered_json::array();
    for (int i = 0; i < directorySize; ++i) {
        const int kind = i % 10; // 6 users, 3 outside contacts, 1 device
        nlohmann::ordered_json e;
        const bool member = kind < 6;
        e["id"] = (member ? "member-" : "contact-") + std::to_string(i);
        e["type"] = member ? "user" : (kind < 9 ? "external" : "device");
        e["name"] = nameOf(i).toStdString();
        e["kana"] = (readings.at(i % 10) + QString::number(i)).toStdString();
        e["subtitle"] = departments.at(i % departments.size()).toStdString();
        const QString dial = member ? QString::number(2000 + i) : QStringLiteral("03%1").arg(10000000 + i * 7);
        e["dial"] = {{"value", dial.toStdString()}, {"kind", member ? "extension" : "external"}};
        array.push_back(e);
    }
    return array;
}

// Shows the widget in a window and runs events until its list has rows and has painted them.
double firstPaint(const std::function<QWidget *()> &build, const std::function<QListView *(QWidget *)> &listOf,
                  int rows)
{
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<QWidget> w(build());
    w->resize(480, 720);
    w->show();
    QListView *list = listOf(w.get());
    struct Watcher : QObject {
        QListView *list = nullptr;
        int rows = 0;
        double at = -1;
        QElapsedTimer *timer = nullptr;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint && at < 0 && list->model()->rowCount() >= rows) {
                at = ms(*timer);
            }
            return false;
        }
    } watcher;
    watcher.list = list;
    watcher.rows = rows;
    watcher.timer = &timer;
    list->viewport()->installEventFilter(&watcher);
    QElapsedTimer limit;
    limit.start();
    while (watcher.at < 0 && limit.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    list->viewport()->removeEventFilter(&watcher);
    return watcher.at;
}

double median(std::vector<double> v) { return percentile(std::move(v), 0.5); }

// Keystrokes: queries typed one character at a time, then erased one at a time.
QStringList keystrokes()
{
    QStringList out;
    for (const QString &word : {QStringLiteral("やまだ12"), QStringLiteral("営業"), QStringLiteral("0310"),
                                QStringLiteral("佐藤 4"), QStringLiteral("2417"), QStringLiteral("さ")}) {
        for (int i = 1; i <= word.size(); ++i) {
            out << word.left(i);
        }
        for (int i = word.size() - 1; i >= 0; --i) {
            out << word.left(i);
        }
    }
    return out;
}

void directoryFigures()
{
    OrganizationCaches::storeJson(OrganizationCaches::directoryEntriesKey, OrganizationCaches::directoryEtagKey,
                                  directoryJson(), std::nullopt);
    QStringList names;
    for (int i = 0; i < directorySize; ++i) {
        names << nameOf(i);
    }

    // Signed in, with the hub on a closed port: the refresh fails after the cache has been shown.
    AuthService::setStateForTests(QStringLiteral("tok"), 1);
    std::vector<double> cacheRead;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        auto read = DirectoryRepository::loadCached();
        const QList<DirectoryEntry> entries = QCoro::waitFor(read);
        cacheRead.push_back(ms(t));
    }
    std::vector<double> screen, floor;
    for (int r = 0; r < runs; ++r) {
        screen.push_back(firstPaint([] { return new DirectoryScreen(false); },
                                    [](QWidget *w) { return static_cast<DirectoryScreen *>(w)->list(); },
                                    directorySize));
        floor.push_back(firstPaint(
            [&names] {
                auto *view = new QListView;
                view->setModel(new QStringListModel(names, view));
                return view;
            },
            [](QWidget *w) { return static_cast<QListView *>(w); }, directorySize));
    }
    std::printf("directory, %d cached entries: first paint median %.1f ms, of which reading the cache %.1f ms "
                "(floor: plain list %.1f ms)\n",
                directorySize, median(screen), median(cacheRead), median(floor));

    const QStringList keys = keystrokes();
    std::vector<double> typed, plain;
    {
        DirectoryScreen screenWidget(false);
        screenWidget.resize(480, 720);
        screenWidget.show();
        QElapsedTimer limit;
        limit.start();
        while (screenWidget.model()->rowCount() == 0 && limit.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        for (int pass = 0; pass < 3; ++pass) {
            for (const QString &k : keys) {
                QElapsedTimer t;
                t.start();
                screenWidget.searchField()->setText(k);
                screenWidget.list()->viewport()->repaint();
                typed.push_back(ms(t));
            }
        }
    }
    {
        QListView view;
        auto *model = new QStringListModel(&view);
        view.setModel(model);
        view.resize(480, 720);
        view.show();
        QCoreApplication::processEvents();
        for (int pass = 0; pass < 3; ++pass) {
            for (const QString &k : keys) {
                QElapsedTimer t;
                t.start();
                const QString needle = k.trimmed().toLower();
                QStringList hits;
                for (const QString &n : std::as_const(names)) {
                    if (n.toLower().contains(needle)) {
                        hits << n;
                    }
                }
                model->setStringList(hits);
                view.viewport()->repaint();
                plain.push_back(ms(t));
            }
        }
    }
    std::printf("directory search, %zu keystrokes: median %.2f ms, p99 %.2f ms (floor: contains() scan "
                "and plain list, median %.2f ms, p99 %.2f ms)\n",
                typed.size(), median(typed), percentile(typed, 0.99), median(plain), percentile(plain, 0.99));
}

void accountFigures()
{
    AuthService::setStateForTests(std::nullopt);
    QList<SipAccount> accounts;
    QStringList lines;
    for (int i = 0; i < accountCount; ++i) {
        SipAccountFields f;
        f.id = QStringLiteral("a%1").arg(i);
        f.label = QStringLiteral("内線 %1").arg(200 + i);
        f.server = QStringLiteral("pbx%1.example").arg(i % 4);
        f.sipUri = QStringLiteral("sip:%1@pbx%2.example").arg(200 + i).arg(i % 4);
        f.password = QStringLiteral("pw-%1").arg(i);
        f.displayName = f.label;
        f.transport = i % 3 == 0 ? QStringLiteral("TLS") : QStringLiteral("UDP");
        accounts << SipAccount(f);
        lines << f.label + QStringLiteral(" ") + f.sipUri;
    }
    auto save = AccountRepository::saveAll(accounts);
    QCoro::waitFor(save);
    auto active = AccountRepository::saveActiveId(QStringLiteral("a0"));
    QCoro::waitFor(active);

    std::vector<double> screen, floor;
    for (int r = 0; r < runs; ++r) {
        screen.push_back(firstPaint(
            [] { return new SipSettingsScreen([](std::optional<SipAccount>) -> QCoro::Task<> { co_return; }); },
            [](QWidget *w) { return static_cast<SipSettingsScreen *>(w)->accountList(); }, accountCount));
        floor.push_back(firstPaint(
            [&lines] {
                auto *view = new QListView;
                view->setModel(new QStringListModel(lines, view));
                return view;
            },
            [](QWidget *w) { return static_cast<QListView *>(w); }, accountCount));
    }
    std::printf("account list, %d accounts: first paint median %.1f ms (floor: plain list %.1f ms)\n", accountCount,
                median(screen), median(floor));
}

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    qInstallMessageHandler(quiet);
    applyAppStyle(app);
    Preferences::setBackend(std::make_unique<MemoryPreferencesBackend>());
    SecureStore::setBackend(std::make_unique<MemorySecureStoreBackend>());
    // The hub on a closed loopback port: the screens show what is stored.
    Brand::setHubBaseUrlForTests(QStringLiteral("http://127.0.0.1:9"));
    directoryFigures();
    accountFigures();
    return 0;
}
