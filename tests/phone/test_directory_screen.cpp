/*
 * Checks the organisation directory: what its logic lists, groups and offers for a tap, and what
 * its page draws and hands back. The logic tests run DirectoryLogic against a fake hub, with a
 * recording view in place of widgets; the last three drive the real page in a window. Data starts
 * as JSON text built by the helpers here, is served on one hub route and ends in entries(), which
 * filtered() and rows() point into by index. init() starts the hub before the session takes its
 * URL, and cleanup() takes back the process-wide settings that would outlive a test.
 */
#include "phone_test_support.h"
#include "test_env.h"
#include "test_registry.h"
#include "test_session.h"
#include "ui/ui_test_window.h"

#include "fake_hub/fake_hub.h"

#include "base/clock.h"
#include "core/brand/app_variant.h"
#include "core/brand/brand_terms.h"
#include "core/log/debug_logger.h"
#include "phone/directory/directory_screen.h"
#include "phone/phone_page_factory.h"
#include "phone/phone_route_names.h"
#include "sip/call_ui_state.h"
#include "sip/directory/directory_repository.h"
#include "ui/app_style.h"
#include "ui/option_sheet.h"
#include "ui/plain_label.h"

#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace {

const QString directoryPath = QStringLiteral("/api/me/organization/directory");

// One directory entry as the hub sends it. An empty dial value leaves "dial" out.
QString entry(const QString &id, const QString &type, const QString &name, const QString &dial,
              const QString &kind = QStringLiteral("external"), const QString &extra = QString())
{
    // The values go into the JSON unescaped, so a quote or backslash in an argument would break
    // the text. The three-argument arg() replaces all places in one pass, so a "%2" inside an id
    // would not be filled in by accident.
    QString text = QStringLiteral(R"({"id":"%1","type":"%2","name":"%3")").arg(id, type, name);
    if (!dial.isEmpty()) {
        text += QStringLiteral(R"(,"dial":{"value":"%1","kind":"%2"})").arg(dial, kind);
    }
    // The closing brace comes last, so `extra` has to bring its own leading comma, as in
    // `,"kana":"さとう"`.
    return text + extra + QLatin1Char('}');
}

QByteArray directory(const QStringList &entries)
{
    // An empty list gives `{"directory_entries":[]}`, a valid answer without entries;
    // emptyDirectory() relies on that.
    return (QStringLiteral(R"({"directory_entries":[)") + entries.join(QLatin1Char(',')) + QStringLiteral("]}"))
        .toUtf8();
}

// A small organisation: two users, outside contacts in several spellings, a fax-only contact and a
// device entry, in the hub's order.
QByteArray organisation()
{
    // Other tests count on this list: eight entries, which make eleven rows with three headings,
    // and two that pick mode keeps. "member-x" stands after "external-1" on purpose of the
    // grouping test, which expects it to move up to the other user. An entry added here changes
    // those numbers.
    return directory({
        entry("member-42", "user", "山田 太郎", "201", "extension", R"(,"kana":"やまだ たろう","subtitle":"営業部")"),
        entry("external-1", "external", "Acme 商事", "0312345678", "external", R"(,"subtitle":"取引先")"),
        entry("member-x", "user", "受付", "200", "extension"),
        entry("external-2", "external", "国際 窓口", "+81312345678"),
        entry("external-3", "external", "ハイフン 窓口", "03-1234-5678"),
        entry("external-4", "external", "携帯 佐藤", "09012345678", "external", R"(,"kana":"さとう")"),
        entry("external-5", "external", "本社 FAX", "", "external", R"(,"fax":"0311112222")"),
        entry("device-1", "device", "会議室 A", "300", "extension"),
    });
}

// filtered() yields positions in entries(), not entries, so the ids have to be looked up through
// the full list.
QStringList idsOf(const DirectoryLogic &logic)
{
    QStringList out;
    for (int i : logic.filtered()) {
        out << logic.entries().at(i).id;
    }
    return out;
}

// Flattens headings and entries into one list, a heading marked by "# ", so that one comparison
// covers both the order and the place of the headings. entryIndex is read only for rows that are
// no heading.
QStringList rowTexts(const DirectoryLogic &logic)
{
    QStringList out;
    for (const DirectoryRow &r : logic.rows()) {
        out << (r.isHeader ? QStringLiteral("# ") + r.header : logic.entries().at(r.entryIndex).id);
    }
    return out;
}

// Returns a copy, which a test may change without touching the logic. Callers dereference the
// result unchecked, so the id has to be in the directory.
std::optional<DirectoryEntry> entryOf(const DirectoryLogic &logic, const QString &id)
{
    for (const DirectoryEntry &e : logic.entries()) {
        if (e.id == id) {
            return e;
        }
    }
    return std::nullopt;
}

// The position is the one in entries(), which tap() takes; it is not the row number on the page,
// where headings count too. An unknown id gives -1, and the callers pass that on unchecked.
int indexOf(const DirectoryLogic &logic, const QString &id)
{
    for (int i = 0; i < logic.entries().size(); ++i) {
        if (logic.entries().at(i).id == id) {
            return i;
        }
    }
    return -1;
}

// A screen without pixels: the sheet's answer is scripted; rooms opened and messages are recorded.
class FakeDirectoryView : public DirectoryView {
public:
    // What the sheet answers: no value stands for a dismissed sheet. It stays set until a test
    // changes it, so two taps in a row get the same answer.
    std::optional<DirectoryAction> answer;
    QList<QList<DirectoryAction>> offered;
    QStringList sheetTitles;
    QList<ChatRoom> opened;
    QStringList messages;
    QStringList picked;

    void showMessage(const QString &text) override { messages << text; }
    QCoro::Task<std::optional<DirectoryAction>> chooseAction(const QString &title,
                                                             QList<DirectoryAction> actions) override
    {
        sheetTitles << title;
        offered << actions;
        // The title and the actions are recorded before the answer is given, so a test can check
        // what was offered even when the sheet counts as dismissed.
        const auto a = answer;
        co_return a;
    }
    QCoro::Task<> openRoom(ChatRoom room) override
    {
        opened << room;
        co_return;
    }
    void closeWithNumber(const QString &number) override { picked << number; }
};

} // namespace

// QtTest runs init() and cleanup() around every row of a data table, not just around every
// function, so the rows share neither hub nor session.
class TestDirectoryScreen : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeHub> hub;
    // Optional because it can be built only once the hub is running and has a base URL.
    std::optional<TestSession> session;

    // Sets the hub's answer and waits until the load is over, so the caller can check the logic at
    // once. Tests that look at the state during a load have to call load() themselves.
    void loadInto(DirectoryLogic &logic, const QByteArray &answer = organisation())
    {
        hub->on("GET", directoryPath).reply(200, answer);
        TestEnv::await(logic.load());
    }

private slots:
    void initTestCase() { applyAppStyle(*qApp); }
    void init()
    {
        // The fixed time decides the name of a new room: 5 March 2024, 09:07 gives
        // "新規ルーム-2024-03-05-09:07", which chatInNewRoom() expects in the request.
        Clock::useVirtualTime(QDateTime(QDate(2024, 3, 5), QTime(9, 7)));
        TestEnv::reset();
        AppVariant::setCurrentForTests(AppVariantId::sip);
        hub = std::make_unique<FakeHub>();
        QVERIFY(hub->start());
        session.emplace(hub->baseUrl());
        session->signIn(QStringLiteral("tok"), 1);
        // The outgoing call request is held statically. One left by an earlier test would break
        // callAction(), which first checks that there is none.
        OutgoingCallRequest::consume();
    }
    void cleanup()
    {
        hub.reset();
        session.reset();
        AppVariant::setCurrentForTests(std::nullopt);
        // screen() installs an opener that refers to one of its local variables, so it must not
        // stay installed once that test has returned.
        DirectoryScreen::setRoomOpener({});
    }

    void roomName()
    {
        QCOMPARE(newRoomNameFromDate(QDateTime(QDate(2024, 3, 5), QTime(9, 7))),
                 QStringLiteral("新規ルーム-2024-03-05-09:07"));
        // The seconds are cut off, not rounded: 23:59:59 stays 23:59 of the same day.
        QCOMPARE(newRoomNameFromDate(QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59))),
                 QStringLiteral("新規ルーム-2024-12-31-23:59"));
    }

    // What is left for a query, in both modes. Pick mode keeps only outside numbers of a 0 and 9
    // or 10 digits; the query matches name, kana, subtitle and number, ignoring case and width.
    void filtering_data()
    {
        QTest::addColumn<bool>("pickMode");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("ids");
        const QStringList all{"member-42",  "external-1", "member-x",   "external-2",
                              "external-3", "external-4", "external-5", "device-1"};
        QTest::newRow("no query") << false << "" << all;
        QTest::newRow("blanks show all") << false << "   " << all;
        QTest::newRow("kana") << false << "やまだ" << QStringList{"member-42"};
        QTest::newRow("subtitle") << false << "営業" << QStringList{"member-42"};
        QTest::newRow("name, any case") << false << "ACME" << QStringList{"external-1"};
        QTest::newRow("surrounding blanks") << false << "  acme " << QStringList{"external-1"};
        // The four numbers hold "1234" in different spellings: 0312345678, +81312345678,
        // 03-1234-5678 and 09012345678.
        QTest::newRow("digits of the number")
            << false << "1234" << QStringList{"external-1", "external-2", "external-3", "external-4"};
        QTest::newRow("full-width digits") << false << "２０１" << QStringList{"member-42"};
        // "1111" occurs only in the fax number 0311112222 of "external-5", so a match here would
        // mean that fax numbers are searched.
        QTest::newRow("fax number is not searched") << false << "1111" << QStringList{};
        QTest::newRow("nothing") << false << "該当なし" << QStringList{};
        // "external-1" has ten digits and "external-4" eleven. "external-2" drops out for its +81,
        // "external-3" for its hyphens, "external-5" for having no dial value, and the users and
        // the device for being extensions.
        QTest::newRow("pick mode") << true << "" << QStringList{"external-1", "external-4"};
        QTest::newRow("pick mode with query") << true << "さとう" << QStringList{"external-4"};
        QTest::newRow("pick mode hides extensions") << true << "201" << QStringList{};
    }
    void filtering()
    {
        QFETCH(bool, pickMode);
        QFETCH(QString, query);
        QFETCH(QStringList, ids);
        // The view is declared before the logic that gets its address, so it is destroyed after
        // it.
        FakeDirectoryView view;
        DirectoryLogic logic(pickMode, &view);
        loadInto(logic);
        // The query is set after the load; the list has to follow from the entries already held,
        // without asking the hub again.
        logic.setQuery(query);
        QCOMPARE(idsOf(logic), ids);
        if (ids.isEmpty()) {
            // The text about missing outside numbers is for pick mode without a query. Pick mode
            // with "201" is empty too, but there the query is the reason, so the ordinary no-match
            // text is expected.
            const bool pickEmpty = pickMode && query.trimmed().isEmpty();
            QCOMPARE(logic.emptyText().value_or(QString()),
                     pickEmpty ? QStringLiteral("発信できる外線番号の連絡先がありません")
                               : QStringLiteral("一致する連絡先がありません"));
        } else {
            QVERIFY(!logic.emptyText());
        }
    }

    // Sections in a fixed order, each only with entries; the directory's order inside them.
    void grouping()
    {
        FakeDirectoryView view;
        DirectoryLogic logic(false, &view);
        loadInto(logic);
        // Eight entries and three headings. "member-x" comes before "external-1" here although the
        // hub sends it after, because the section counts first and the hub's order only within it.
        QCOMPARE(rowTexts(logic),
                 (QStringList{"# 組織のユーザー（内線番号）", "member-42", "member-x", "# 社外連絡先", "external-1",
                              "external-2", "external-3", "external-4", "external-5", "# 端末の連絡帳", "device-1"}));
        logic.setQuery(QStringLiteral("窓口"));
        QCOMPARE(rowTexts(logic), (QStringList{"# 社外連絡先", "external-2", "external-3"}));

        // The query "窓口" is still set and does not match this user. The lookup works because
        // entries() keeps the whole directory and only filtered() and rows() shrink.
        const DirectoryEntry member = *entryOf(logic, "member-42");
        QCOMPARE(DirectoryLogic::secondLine(member), QStringLiteral("営業部"));
        QCOMPARE(DirectoryLogic::trailing(member), QStringLiteral("201"));
        const DirectoryEntry noSubtitle = *entryOf(logic, "member-x");
        // Without a subtitle the second line falls back to the number.
        QCOMPARE(DirectoryLogic::secondLine(noSubtitle), QStringLiteral("200"));
        const DirectoryEntry fax = *entryOf(logic, "external-5");
        QCOMPARE(DirectoryLogic::trailing(fax), QStringLiteral("FAX 0311112222"));
        DirectoryEntry bareFax = fax;
        bareFax.fax.reset();
        // With neither a dial value nor a fax number the label remains alone, with its trailing
        // blank.
        QCOMPARE(DirectoryLogic::trailing(bareFax), QStringLiteral("FAX "));
    }

    // The message of an empty directory, by what the hub said.
    void emptyDirectory_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("403") << true << 403 << "組織連絡帳は現在ご利用いただけません。組織の管理者にご確認ください。";
        // Signed out, the text follows from the session and not from an answer, so the status 0 is
        // only a filler.
        QTest::newRow("signed out") << false << 0
                                    << BrandTerms::current().userLabel + "でログインすると連絡帳を表示できます";
        QTest::newRow("empty list") << true << 200 << "連絡帳に表示できる連絡先がありません";
        // A failing hub reads like an empty directory; of the statuses tried here, only 403 has a
        // text of its own.
        QTest::newRow("hub down") << true << 503 << "連絡帳に表示できる連絡先がありません";
    }
    void emptyDirectory()
    {
        QFETCH(bool, signedIn);
        QFETCH(int, status);
        QFETCH(QString, text);
        if (!signedIn) {
            session->signIn(std::nullopt);
        }
        hub->on("GET", directoryPath).reply(status, status == 200 ? directory({}) : QByteArray("{}"));
        FakeDirectoryView view;
        DirectoryLogic logic(false, &view);
        // Before load() has run, the logic already counts as loading and gives no empty text.
        // Otherwise a page would show "no contacts" for a moment before the answer is there.
        QVERIFY(logic.loading());
        QVERIFY(!logic.emptyText());
        TestEnv::await(logic.load());
        QVERIFY(!logic.loading());
        QCOMPARE(logic.emptyText().value_or(QString()), text);
    }

    // The cache shows at once, without the loading state; the refresh replaces it. A failed
    // refresh keeps what is shown.
    void cacheThenRefresh()
    {
        FakeDirectoryView view;
        {
            DirectoryLogic first(false, &view);
            // This load fills the cache. The first logic is gone after the block, so the second
            // can get the eight entries only from there.
            loadInto(first);
        }
        // Drops the route that still answers with the organisation; the new answer is held back,
        // so the state between cache and refresh can be looked at.
        hub->clearRoutes();
        hub->on("GET", directoryPath)
            .reply(200, directory({entry("external-9", "external", "新しい 連絡先", "0399998888")}))
            .hold();
        DirectoryLogic logic(false, &view);
        bool done = false;
        // The lambda captures nothing and takes its references as parameters. They stay valid
        // while the coroutine is suspended because `logic` and `done` are declared before the task
        // and outlive it.
        auto run = [](DirectoryLogic &l, bool &d) -> QCoro::Task<> {
            co_await l.load();
            d = true;
        };
        auto task = run(logic, done);
        // The hub's answer is still held and has one entry, so a count of eight can come only from
        // the cache.
        QTRY_COMPARE(logic.entries().size(), 8);
        QVERIFY(!logic.loading());
        QVERIFY(logic.refreshing());
        QVERIFY(hub->waitForHeld(1));
        hub->release();
        QTRY_VERIFY(done);
        QCOMPARE(idsOf(logic), QStringList{"external-9"});
        QVERIFY(!logic.refreshing());

        hub->clearRoutes();
        // The connection is dropped without an answer. The list must stay at the last good
        // refresh, "external-9", and neither become empty nor go back to the older eight entries.
        hub->on("GET", directoryPath).drop();
        TestEnv::await(logic.refresh());
        QCOMPARE(idsOf(logic), QStringList{"external-9"});
    }

    // What a tap offers, top to bottom. A new room only when there is someone to add.
    void actions_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QStringList>("actions");
        QTest::newRow("organisation user")
            << "member-42" << QStringList{"発信", "新規ルームでチャット", "シークレットDM"};
        // The user id for a chat is taken from the digits after "member-". "x" gives none, so both
        // chat actions fall away and only the call is left.
        QTest::newRow("member id not digits") << "member-x" << QStringList{"発信"};
        QTest::newRow("outside number") << "external-1" << QStringList{"発信", "新規ルームでチャット"};
        // A number starting with +81 can be called, but it does not have the form of an outside
        // number that can be invited, so no new room is offered.
        QTest::newRow("number with country code") << "external-2" << QStringList{"発信"};
        QTest::newRow("fax only") << "external-5" << QStringList{};
        QTest::newRow("device") << "device-1" << QStringList{"発信"};
    }
    void actions()
    {
        QFETCH(QString, id);
        QFETCH(QStringList, actions);
        FakeDirectoryView view;
        DirectoryLogic logic(false, &view);
        loadInto(logic);
        // The scripted answer is empty here, so the tap ends as a dismissed sheet and only what
        // was offered is recorded.
        TestEnv::await(logic.tap(indexOf(logic, id)));
        if (actions.isEmpty()) {
            QVERIFY(view.offered.isEmpty()); // no empty sheet
            return;
        }
        QStringList texts;
        // value(0) gives an empty list when no sheet was offered, so the comparison below fails
        // normally where first() would abort on an empty list.
        for (DirectoryAction a : view.offered.value(0)) {
            texts << DirectoryLogic::actionText(a);
        }
        QCOMPARE(texts, actions);
        QCOMPARE(view.sheetTitles, QStringList{entryOf(logic, id)->name});
    }

    // A dial value with anything after the number (a line break the hub left in) is no outside
    // number: no new room with it, and it is not dialled as one.
    void aNumberWithALineBreakIsNoOutsideNumber()
    {
        DirectoryEntry entry;
        entry.id = QStringLiteral("external-9");
        entry.name = QStringLiteral("改行 窓口");
        // The break stands at the very end because that is the case a pattern closed with "$" lets
        // through: "$" also matches before a final line break.
        entry.dialValue = QStringLiteral("0312345678\n");
        QVERIFY(!DirectoryLogic::isExternalDialable(entry));
        // The call stays on offer, since there is a dial value; only the room with an invitation
        // goes.
        QCOMPARE(DirectoryLogic::actionsFor(entry), QList<DirectoryAction>{DirectoryAction::call});
    }

    // "発信" hands the number to the phone screen; dismissing the sheet does nothing.
    void callAction()
    {
        FakeDirectoryView view;
        DirectoryLogic logic(false, &view);
        loadInto(logic);
        // No answer is scripted yet, so this tap is the dismissed sheet; the second one, after the
        // answer is set, is the call.
        TestEnv::await(logic.tap(indexOf(logic, "member-42")));
        QVERIFY(!OutgoingCallRequest::notifier().value());
        view.answer = DirectoryAction::call;
        TestEnv::await(logic.tap(indexOf(logic, "member-42")));
        const auto target = OutgoingCallRequest::notifier().value();
        QVERIFY(target);
        QCOMPARE(target->number, QStringLiteral("201"));
        QCOMPARE(target->label, QStringLiteral("山田 太郎"));
        QCOMPARE(target->source, OutgoingCallSource::directory);
        // Choosing the call only leaves a request for the phone screen; apart from loading the
        // directory nothing may be sent to the hub.
        QCOMPARE(hub->requestsWhere([](const RecordedRequest &r) { return r.method != "GET"; }).size(), 0);
    }

    // A new room named by the time, the user added (or the outside number invited), then opened.
    void chatInNewRoom_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("addPath");
        QTest::addColumn<QString>("addBody");
        // The 7 in both paths is the id that the faked room creation returns, so the second
        // request shows that the id was carried over. The body holds 42, a number, cut from
        // "member-42".
        QTest::newRow("organisation user") << "member-42"
                                           << "/api/chat/room/7/users"
                                           << R"({"user_id":42})";
        // An outside contact has no user id, so it goes through another route, with its number as
        // the identifier.
        QTest::newRow("outside number") << "external-1"
                                        << "/api/rooms/7/invite"
                                        << R"({"identifier":"0312345678"})";
    }
    void chatInNewRoom()
    {
        QFETCH(QString, id);
        QFETCH(QString, addPath);
        QFETCH(QString, addBody);
        hub->on("POST", "/api/chat/room").reply(200, R"({"id":7,"name":"新規ルーム-2024-03-05-09:07"})");
        hub->on("POST", addPath).reply(200, "{}");
        FakeDirectoryView view;
        view.answer = DirectoryAction::chatInNewRoom;
        DirectoryLogic logic(false, &view);
        loadInto(logic);
        TestEnv::await(logic.tap(indexOf(logic, id)));
        const RecordedRequest create = hub->lastRequest("POST", "/api/chat/room");
        QCOMPARE(create.json().object().value("name").toString(), QStringLiteral("新規ルーム-2024-03-05-09:07"));
        QCOMPARE(create.json().object().value("flavor").toString(), AppVariant::currentName());
        // Both sides are compared as parsed JSON, so blanks and the order of keys do not matter.
        QCOMPARE(hub->lastRequest("POST", addPath).json(), QJsonDocument::fromJson(addBody.toUtf8()));
        QCOMPARE(view.opened.size(), 1);
        QCOMPARE(view.opened.first().id, 7);
        QVERIFY(view.messages.isEmpty());
    }

    // A failed invitation says so and removes the room it just made; a failed creation leaves
    // nothing to remove.
    void chatFailures()
    {
        // The answers are used in order: the first tap gets its room 7, the second a 500.
        hub->on("POST", "/api/chat/room").reply(200, R"({"id":7,"name":"x"})").reply(500, "{}");
        hub->on("POST", "/api/rooms/7/invite").reply(422, R"({"message":"招待できない番号です"})");
        hub->on("DELETE", "/api/chat/room/7").reply(200, "{}");
        FakeDirectoryView view;
        view.answer = DirectoryAction::chatInNewRoom;
        DirectoryLogic logic(false, &view);
        loadInto(logic);
        TestEnv::await(logic.tap(indexOf(logic, "external-1")));
        QCOMPARE(view.messages, QStringList{"チャットを開始できませんでした: 招待できない番号です"});
        // The room exists by the time the invitation is refused, so it has to be deleted again or
        // an empty room would be left behind.
        QCOMPARE(hub->requestCount("DELETE", "/api/chat/room/7"), 1);
        QVERIFY(view.opened.isEmpty());
        // The log line names the user id; an outside contact has none, hence "null". The second
        // failure below logs 42.
        QVERIFY(DebugLogger::instance().loggedForTests(
            QStringLiteral("DirectoryScreen: チャット開始に失敗 memberUserId=null")));

        TestEnv::await(logic.tap(indexOf(logic, "member-42")));
        QCOMPARE(view.messages.size(), 2);
        // This answer carries no message of the hub, so only the fixed beginning of the text is
        // checked.
        QVERIFY(view.messages.last().startsWith(QStringLiteral("チャットを開始できませんでした: ")));
        QCOMPARE(hub->requestCount("POST", "/api/chat/room/7/users"), 0);
        QVERIFY(DebugLogger::instance().loggedForTests(
            QStringLiteral("DirectoryScreen: チャット開始に失敗 memberUserId=42")));
        // Still one deletion, the one from the first tap: the second never got a room.
        QCOMPARE(hub->requestCount("DELETE", "/api/chat/room/7"), 1);
    }

    // A secret direct message with the organisation user opens as a secret room; a refusal says so.
    void secretDm()
    {
        hub->on("POST", "/api/chat/dm")
            .reply(200, R"({"room":{"id":11,"peer":{"name":"山田 太郎"}}})")
            .reply(403, R"({"message":"DM は許可されていません"})");
        FakeDirectoryView view;
        view.answer = DirectoryAction::secretDm;
        DirectoryLogic logic(false, &view);
        loadInto(logic);
        TestEnv::await(logic.tap(indexOf(logic, "member-42")));
        QCOMPARE(hub->lastRequest("POST", "/api/chat/dm").json(), QJsonDocument::fromJson(R"({"user_id":42})"));
        QCOMPARE(view.opened.size(), 1);
        QCOMPARE(view.opened.first().id, 11);
        // The answer says nothing about secrecy; the flag has to be set by the code that opens the
        // direct message.
        QVERIFY(view.opened.first().isSecret);

        TestEnv::await(logic.tap(indexOf(logic, "member-42")));
        QCOMPARE(view.messages, QStringList{"DM を開始できませんでした: DM は許可されていません"});
        QVERIFY(DebugLogger::instance().loggedForTests(QStringLiteral("DirectoryScreen: DM 開始に失敗 userId=42")));
        // The refused second attempt opens nothing, so the count stays at the one from the first.
        QCOMPARE(view.opened.size(), 1);
    }

    // Pick mode by route: only dialable outside numbers, the tapped one as the result; back gives
    // none.
    void pickModeByRoute()
    {
        hub->on("GET", directoryPath).reply(200, organisation());
        UiTestWindow w(QSize(480, 640));
        QVERIFY(w.exposed());
        std::optional<QString> result;
        bool closed = false;
        auto picker = [](QWidget *context, std::optional<QString> &r, bool &c) -> QCoro::Task<> {
            r = co_await DirectoryScreen::pickNumber(context);
            c = true;
        };
        // The coroutine runs at once up to its first wait, so the page is already on top in the
        // next line. `result` and `closed` are declared before the task, which writes to them when
        // the page closes.
        auto task = picker(w.home, result, closed);
        auto *screen = qobject_cast<DirectoryScreen *>(w.navigator()->topPage());
        QVERIFY(screen);
        QCOMPARE(w.navigator()->topRouteName(), DirectoryScreen::pickRouteName);
        QTRY_COMPARE(screen->model()->rowCount(), 3); // heading and two entries
        QVERIFY(screen->list()->isVisible());
        PhoneTest::shot(w.window.get(), QStringLiteral("directory_pick"));
        screen->clickRow(0); // the heading does nothing
        QVERIFY(!closed);
        // Row 0 is the heading and row 1 "external-1", so row 2 is "external-4" with 09012345678.
        screen->clickRow(2);
        QTRY_VERIFY(closed);
        QCOMPARE(result, std::optional<QString>(QStringLiteral("09012345678")));

        // Reset for the second round. `result` keeps the number of the first on purpose of the
        // last check: it is empty at the end only if going back really returns no number.
        closed = false;
        auto again = picker(w.home, result, closed);
        auto *second = qobject_cast<DirectoryScreen *>(w.navigator()->topPage());
        QVERIFY(second);
        second->searchField()->setText(QStringLiteral("該当なし"));
        QTRY_VERIFY(second->emptyView()->isVisible());
        QCOMPARE(second->emptyLabel()->text(), QStringLiteral("一致する連絡先がありません"));
        QVERIFY(w.navigator()->pop());
        QTRY_VERIFY(closed);
        QVERIFY(!result);

        // The phone screen's route table builds the same page.
        std::unique_ptr<QWidget> built(PhonePageFactory::build(DirectoryScreen::pickRouteName, {}));
        // The cast shows that the route yields the directory page itself; the unique_ptr deletes
        // the page, which is never pushed on a navigator.
        auto *byRoute = qobject_cast<DirectoryScreen *>(built.get());
        QVERIFY(byRoute);
        QVERIFY(byRoute->pickMode());
    }

    // Signed out, with nothing cached: the sign-in hint, and no request to the hub.
    void signedOutScreen()
    {
        session->signIn(std::nullopt);
        UiTestWindow w(QSize(480, 640));
        QVERIFY(w.exposed());
        auto *screen = new DirectoryScreen(false);
        w.navigator()->push(screen, DirectoryScreen::routeName);
        QTRY_VERIFY(screen->emptyView()->isVisible());
        QCOMPARE(screen->emptyLabel()->text(),
                 BrandTerms::current().userLabel + QStringLiteral("でログインすると連絡帳を表示できます"));
        // Being signed out has to be noticed before a request is sent, not learned from a refusal
        // by the hub.
        QCOMPARE(hub->requestCount(), 0);
        PhoneTest::shot(w.window.get(), QStringLiteral("directory_signed_out"));
    }

    // The contacts tab: sections, search, the action sheet, a room opened through the installed
    // opener, the empty states. Hub texts are drawn as they are, never as markup.
    void screen()
    {
        // Three answers in order: the organisation, held back to show the loading state; one entry
        // with markup for the refresh button; a 403 for F5.
        hub->on("GET", directoryPath)
            .reply(200, organisation())
            .hold()
            .reply(200, directory({entry("member-43", "user", "<b>太字</b> 名前", "202", "extension")}))
            .reply(403, "{}");
        hub->on("POST", "/api/chat/dm").reply(200, R"({"room":{"id":11,"peer":{"name":"山田 太郎"}}})");
        QList<qint64> opened;
        DirectoryScreen::setRoomOpener([&opened](QWidget *, ChatRoom room) -> QCoro::Task<> {
            opened << room.id;
            co_return;
        });
        UiTestWindow w(QSize(480, 720));
        QVERIFY(w.exposed());
        auto *screen = new DirectoryScreen(false);
        w.navigator()->push(screen, DirectoryScreen::routeName);
        QVERIFY(hub->waitForHeld(1));
        // While the first load runs without a cache, neither the list nor the empty text is shown.
        QVERIFY(!screen->list()->isVisible());
        QVERIFY(!screen->emptyView()->isVisible());
        PhoneTest::shot(w.window.get(), QStringLiteral("directory_loading"));
        hub->release();
        // Eight entries and three headings.
        QTRY_COMPARE(screen->model()->rowCount(), 11);
        QVERIFY(screen->list()->isVisible());
        QCOMPARE(screen->searchField()->placeholderText(), QStringLiteral("名前・番号・部署で検索"));
        QCOMPARE(screen->refreshButton()->toolTip(), QStringLiteral("更新"));
        PhoneTest::shot(w.window.get(), QStringLiteral("directory"));

        screen->searchField()->setText(QStringLiteral("窓口"));
        QCOMPARE(screen->model()->rowCount(), 3);
        PhoneTest::shot(w.window.get(), QStringLiteral("directory_search"));
        screen->searchField()->setText(QStringLiteral("該当なし"));
        QVERIFY(screen->emptyView()->isVisible());
        QCOMPARE(screen->emptyLabel()->text(), QStringLiteral("一致する連絡先がありません"));
        PhoneTest::shot(w.window.get(), QStringLiteral("directory_no_match"));
        // The search has to be cleared before the click below, so that row 1 is "member-42" again,
        // right under the first heading.
        screen->searchField()->clear();

        screen->clickRow(1);
        OptionSheet *sheet = nullptr;
        // The sheet may appear only after the event loop has run, so the search for it is repeated
        // until it finds one; the assignment inside the condition keeps the pointer for the lines
        // below.
        QTRY_VERIFY((sheet = w.window->findChild<OptionSheet *>()) != nullptr);
        QCOMPARE(sheet->optionCount(), 3);
        QCOMPARE(sheet->optionButton(0)->text(), QStringLiteral("発信"));
        QCOMPARE(sheet->optionButton(2)->text(), QStringLiteral("シークレットDM"));
        PhoneTest::shot(w.window.get(), QStringLiteral("directory_sheet"));
        sheet->optionButton(2)->click();
        // 11 is the room id in the answer for the direct message, so this covers the way from the
        // sheet through the hub to the installed opener.
        QTRY_COMPARE(opened, QList<qint64>{11});

        // The refresh keeps the list shown while it runs; markup in a name stays text.
        screen->refreshButton()->click();
        QTRY_COMPARE(screen->model()->rowCount(), 2);
        // The row's text joins name, second line and trailing number. This user has no subtitle,
        // so the second line is the number as well and 202 appears twice.
        QCOMPARE(screen->model()->index(1).data().toString(), QStringLiteral("<b>太字</b> 名前、202、202"));
        PhoneTest::shot(w.window.get(), QStringLiteral("directory_plain_text"));

        QTest::keyClick(screen, Qt::Key_F5);
        // Unlike a dropped connection, a 403 does not keep the old list: the entry shown before
        // gives way to the hint.
        QTRY_VERIFY(screen->emptyView()->isVisible());
        QCOMPARE(screen->emptyLabel()->text(),
                 QStringLiteral("組織連絡帳は現在ご利用いただけません。組織の管理者にご確認ください。"));
        QCOMPARE(screen->emptyLabel()->textFormat(), Qt::PlainText);
        PhoneTest::shot(w.window.get(), QStringLiteral("directory_forbidden"));
    }
};

// The class is declared in a .cpp file with Q_OBJECT, so the moc output has to be included after
// it for the signals and slots to be linked in.
APP_TEST(TestDirectoryScreen);
#include "test_directory_screen.moc"
