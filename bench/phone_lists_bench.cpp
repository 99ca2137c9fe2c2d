// Figures of the phone's list screens (offscreen), each beside a floor written with Qt alone that
// reads the same store the screen reads, measured in the same run; each time is from building a
// fresh screen to the frame that shows its rows (painted and flushed):
//  - the directory with 5,000 cached entries, beside a QListView over the names read from the same
//    cached JSON with QJsonDocument, each entry's search text folded as it is read;
//  - per-keystroke search over those entries (the field's text set, the list painted), median and
//    p99, beside the floor matching the same queries against those folded texts (name, reading,
//    department, number) and feeding the names found to its QStringListModel, painted;
//  - the SIP account list with 200 accounts, beside a QListView of the labels and addresses read
//    from the same stored JSON;
//  - the call history with its 50 rows, beside a QListView of the numbers and times read from the
//    same stored JSON.
// Run: build/bench/phone_lists_bench (not part of ctest).

#include "auth/auth_service.h"
#include "auth/auth_session.h"
#include "auth/hub_account.h"
#include "hub/hub_client.h"
#include "painted_frame.h"
#include "phone/directory/directory_screen.h"
#include "phone/history/call_history_screen.h"
#include "phone/settings/sip_settings_screen.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "sip/account_repository.h"
#include "sip/call_history_repository.h"
#include "sip/directory/directory_repository.h"
#include "sip/organization_caches.h"
#include "ui/app_style.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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
// Where the repositories keep the account list and the call history in the preferences store.
const QString storedAccountsKey = QStringLiteral("sip_accounts_v2");
const QString storedCallHistoryKey = QStringLiteral("call_history_v2");

double percentile(std::vector<double> v, double p)
{
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    const auto index = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
    return v[std::min(index, v.size() - 1)];
}

using ScreenBench::ms;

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

// Builds the widget, shows it in a window and runs events until its list shows the rows; the time
// from the start of the build to that frame.
double firstFrame(const std::function<QWidget *()> &build, const std::function<QListView *(QWidget *)> &listOf,
                  int rows)
{
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<QWidget> w(build());
    w->resize(480, 720);
    w->show();
    QListView *list = listOf(w.get());
    return ScreenBench::untilPainted(list->viewport(), timer,
                                     [list, rows] { return list->model()->rowCount() >= rows; });
}

QListView *plainList(const QStringList &lines)
{
    auto *view = new QListView;
    view->setModel(new QStringListModel(lines, view));
    return view;
}

QListView *asList(QWidget *w) { return static_cast<QListView *>(w); }

// The JSON array stored under the key, as Qt reads it.
QJsonArray storedArray(const QString &key)
{
    return QJsonDocument::fromJson(Preferences::instance().getString(key).value_or(QString()).toUtf8()).array();
}

// What the directory floor keeps of an entry: the name it shows and the folded text it searches
// (name, reading, department and number; lower case in compatibility form, as typed queries are).
struct PlainEntry {
    QString name;
    QString haystack;
};

QString folded(const QString &text) { return text.normalized(QString::NormalizationForm_KC).toLower(); }

QList<PlainEntry> readPlainDirectory()
{
    const QJsonArray stored = storedArray(OrganizationCaches::directoryEntriesKey);
    QList<PlainEntry> out;
    out.reserve(stored.size());
    for (const QJsonValue &value : stored) {
        const QJsonObject e = value.toObject();
        const QString name = e.value("name").toString();
        const QString haystack = QStringList{name, e.value("kana").toString(), e.value("subtitle").toString(),
                                             e.value("dial").toObject().value("value").toString()}
                                     .join(QChar(0x1F));
        out.append({name, folded(haystack)});
    }
    return out;
}

QStringList namesOf(const QList<PlainEntry> &entries)
{
    QStringList names;
    names.reserve(entries.size());
    for (const PlainEntry &e : entries) {
        names << e.name;
    }
    return names;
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

void directoryFigures(AuthSession &session)
{
    OrganizationCaches::storeJson(OrganizationCaches::directoryEntriesKey, OrganizationCaches::directoryEtagKey,
                                  directoryJson(), std::nullopt);

    // Signed in, with the hub on a closed port: the refresh fails after the cache has been shown.
    session.setState(AuthState{QStringLiteral("tok"), 1, std::nullopt, std::nullopt, std::nullopt});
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
        screen.push_back(firstFrame([] { return new DirectoryScreen(false); },
                                    [](QWidget *w) { return static_cast<DirectoryScreen *>(w)->list(); },
                                    directorySize));
        floor.push_back(firstFrame([] { return plainList(namesOf(readPlainDirectory())); }, asList, directorySize));
    }
    std::printf("directory, %d cached entries: first frame median %.1f ms, of which reading the cache %.1f ms "
                "(floor: the cache read with QJsonDocument into a plain list %.1f ms)\n",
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
        const QList<PlainEntry> entries = readPlainDirectory();
        QListView view;
        auto *model = new QStringListModel(namesOf(entries), &view);
        view.setModel(model);
        view.resize(480, 720);
        view.show();
        QCoreApplication::processEvents();
        for (int pass = 0; pass < 3; ++pass) {
            for (const QString &k : keys) {
                QElapsedTimer t;
                t.start();
                const QString needle = folded(k.trimmed());
                QStringList hits;
                for (const PlainEntry &e : entries) {
                    if (e.haystack.contains(needle)) {
                        hits << e.name;
                    }
                }
                model->setStringList(hits);
                view.viewport()->repaint();
                plain.push_back(ms(t));
            }
        }
    }
    std::printf("directory search, %zu keystrokes: median %.2f ms, p99 %.2f ms (floor: contains() scan of the "
                "folded texts and plain list, median %.2f ms, p99 %.2f ms)\n",
                typed.size(), median(typed), percentile(typed, 0.99), median(plain), percentile(plain, 0.99));
}

void accountFigures(AuthSession &session)
{
    session.clearState();
    QList<SipAccount> accounts;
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
    }
    auto save = AccountRepository::saveAll(accounts);
    QCoro::waitFor(save);
    auto active = AccountRepository::saveActiveId(QStringLiteral("a0"));
    QCoro::waitFor(active);

    std::vector<double> screen, floor;
    for (int r = 0; r < runs; ++r) {
        screen.push_back(firstFrame(
            [] { return new SipSettingsScreen([](std::optional<SipAccount>) -> QCoro::Task<> { co_return; }); },
            [](QWidget *w) { return static_cast<SipSettingsScreen *>(w)->accountList(); }, accountCount));
        floor.push_back(firstFrame(
            [] {
                QStringList lines;
                for (const QJsonValue &value : storedArray(storedAccountsKey)) {
                    const QJsonObject a = value.toObject();
                    lines << a.value("label").toString() + QStringLiteral(" ") + a.value("sipUri").toString();
                }
                return plainList(lines);
            },
            asList, accountCount));
    }
    std::printf("account list, %d accounts: first frame median %.1f ms (floor: the stored list read with "
                "QJsonDocument into a plain list %.1f ms)\n",
                accountCount, median(screen), median(floor));
}

void callHistoryFigures()
{
    // Distinct numbers, both directions: every call is a row of its own.
    for (int i = 0; i < CallHistoryRepository::maxEntries; ++i) {
        const QString number = QStringLiteral("03%1").arg(50000000 + i * 37);
        const CallDirection direction = i % 3 == 0 ? CallDirection::incoming : CallDirection::outgoing;
        QCoro::waitFor(CallHistoryRepository::record(number, direction));
        QCoro::waitFor(
            CallHistoryRepository::updateLatestDuration(number, direction, 30 + i * 11, CallEndedBy::remote));
    }
    std::vector<double> screen, floor;
    for (int r = 0; r < runs; ++r) {
        screen.push_back(firstFrame([] { return new CallHistoryScreen; },
                                    [](QWidget *w) { return static_cast<CallHistoryScreen *>(w)->list(); },
                                    CallHistoryRepository::maxEntries));
        floor.push_back(firstFrame(
            [] {
                QStringList lines;
                for (const QJsonValue &value : storedArray(storedCallHistoryKey)) {
                    const QJsonObject row = value.toObject();
                    const QDateTime at = QDateTime::fromString(row.value("timestamp").toString(), Qt::ISODate);
                    const int seconds = row.value("durationSec").toInt();
                    lines
                        << row.value("number").toString() + QLatin1Char('\n')
                               + at.toLocalTime().toString(QStringLiteral("M/d HH:mm"))
                               + QStringLiteral("  %1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
                }
                return plainList(lines);
            },
            asList, CallHistoryRepository::maxEntries));
    }
    std::printf("call history, %d rows: first frame median %.1f ms (floor: the stored list read with "
                "QJsonDocument into a plain list %.1f ms)\n",
                CallHistoryRepository::maxEntries, median(screen), median(floor));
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
    AuthSession session;
    HubClient hub(QStringLiteral("http://127.0.0.1:9"), session);
    HubAccount account(hub, session);
    AuthService::use(&account);
    directoryFigures(session);
    accountFigures(session);
    callHistoryFigures();
    return 0;
}
