/*
 * Tests the call history from its row texts up to its use from the phone screen. The text table
 * checks CallHistoryText against a fixed moment, the logic tests run CallHistoryLogic over a fake
 * view, and the screen tests push real pages in a window. Entries go in through
 * CallHistoryRepository and deletions are checked by loading from it again, so what counts is the
 * store and not just the rows. Two of the tests cover a page that goes away while its delete
 * question is still open.
 */
#include "phone/phone_fixture.h"
#include "phone_test_support.h"
#include "test_env.h"
#include "test_registry.h"
#include "ui/ui_test_window.h"

#include "base/clock.h"
#include "base/one_shot.h"
#include "phone/history/call_history_screen.h"
#include "phone/home/sip_home_screen.h"
#include "phone/phone_page_factory.h"
#include "phone/phone_route_names.h"
#include "sip/call_history_repository.h"
#include "ui/app_style.h"
#include "ui/layer_host.h"

#include <QPointer>
#include <QScopeGuard>
#include <QTest>
#include <QToolButton>

namespace {

// A fixed "today" for the text table, the same moment as the clock in init.
const QDateTime now(QDate(2024, 3, 5), QTime(18, 30));

QDateTime local(int day, int hour, int minute) { return QDateTime(QDate(2024, 3, day), QTime(hour, minute)); }

class FakeHistoryView : public CallHistoryView {
public:
    bool answer = true;
    // When set, the question stays open until the test gives its answer here.
    std::shared_ptr<OneShot<bool>> heldAnswer;
    QStringList asked;
    QStringList picked;
    QCoro::Task<bool> confirmDelete(const QString &, const QString &text) override
    {
        asked << text;
        // Holds its own share of the answer, so it stays alive while this waits, whatever happens
        // to the view's member.
        if (const auto held = heldAnswer) {
            co_return co_await *held;
        }
        const bool a = answer;
        co_return a;
    }
    // Only recorded; no page closes, so a test can go on using the logic after a pick.
    void closeWithNumber(const QString &number) override { picked << number; }
};

// Newest first, ten minutes apart: three from 09:40 are 09:40, 09:30 and 09:20.
QList<QDateTime> times(int n, const QDateTime &newest)
{
    QList<QDateTime> out;
    for (int i = 0; i < n; ++i) {
        out << newest.addSecs(-600 * i);
    }
    return out;
}

} // namespace

class TestCallHistoryScreen : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { applyAppStyle(*qApp); }
    void init()
    {
        Clock::useVirtualTime(local(5, 18, 30));
        TestEnv::reset();
    }

    void texts_data()
    {
        // The enums travel as int, and -1 in endedBy or 0 in duration stands for an absent value,
        // which texts turns into nullopt.
        QTest::addColumn<int>("direction");
        QTest::addColumn<QDateTime>("latest");
        QTest::addColumn<int>("duration");
        QTest::addColumn<int>("endedBy"); // -1 none
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("timeCount");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("repeat");
        QTest::addColumn<QString>("badge");
        const int out = int(CallDirection::outgoing);
        const int in = int(CallDirection::incoming);
        QTest::newRow("earlier today") << out << local(5, 9, 7) << 0 << -1 << 1 << 1 << "09:07"
                                       << ""
                                       << "";
        // Less than 19 hours before now, yet shown with its date: the calendar day decides, not
        // the hours passed.
        QTest::newRow("yesterday") << out << local(4, 23, 59) << 0 << -1 << 1 << 1 << "2024/03/04 23:59"
                                   << ""
                                   << "";
        // 75 s is 1:15. The wording names the side by its role in the call, so a local hang-up of
        // an outgoing call is the caller's.
        QTest::newRow("75 s hung up here")
            << out << local(5, 9, 7) << 75 << int(CallEndedBy::local) << 1 << 1 << "09:07 · 1:15 · 発信元から切断"
            << ""
            << "";
        QTest::newRow("unanswered incoming") << in << local(5, 9, 7) << 0 << -1 << 1 << 1 << "09:07"
                                             << ""
                                             << "";
        // 3725 s is 1 hour, 2 minutes and 5 seconds; minutes get two digits once there are hours.
        // Here the remote side is the caller.
        QTest::newRow("an hour and more")
            << in << local(5, 9, 7) << 3725 << int(CallEndedBy::remote) << 1 << 1 << "09:07 · 1:02:05 · 着信元から切断"
            << ""
            << "";
        // The newest call is in the subtitle, so the repeat line counts and lists only the other
        // two.
        QTest::newRow("three calls") << out << local(5, 9, 40) << 0 << -1 << 3 << 3 << "09:40"
                                     << "他 2 件の発信（09:30、09:20）"
                                     << "×3";
        // Only 20 times are kept for 30 calls. The 29 others and the badge come from the count,
        // and the list stops after four times with an ellipsis.
        QTest::newRow("thirty calls, twenty times") << in << local(5, 9, 40) << 0 << -1 << 30 << 20 << "09:40"
                                                    << "他 29 件の着信（09:30、09:20、09:10、09:00 …）"
                                                    << "×30";
    }
    void texts()
    {
        QFETCH(int, direction);
        QFETCH(QDateTime, latest);
        QFETCH(int, duration);
        QFETCH(int, endedBy);
        QFETCH(int, count);
        QFETCH(int, timeCount);
        QFETCH(QString, subtitle);
        QFETCH(QString, repeat);
        QFETCH(QString, badge);
        const CallHistoryEntry e(QStringLiteral("0312345678"), latest, CallDirection(direction),
                                 duration > 0 ? std::optional<int>(duration) : std::nullopt, count,
                                 times(timeCount, latest),
                                 endedBy < 0 ? std::nullopt : std::optional<CallEndedBy>(CallEndedBy(endedBy)));
        QCOMPARE(CallHistoryText::subtitle(e, now), subtitle);
        // An absent text and an empty one compare alike here, so the table writes both as "".
        QCOMPARE(CallHistoryText::repeat(e, now).value_or(QString()), repeat);
        QCOMPARE(CallHistoryText::badge(e).value_or(QString()), badge);
    }

    // A tap gives exactly the stored text; deleting one asks, then removes it from the store;
    // deleting all empties the store.
    void pickAndDelete()
    {
        TestEnv::await(CallHistoryRepository::record(QStringLiteral("201")));
        // A minute apart, so the order is certain: the incoming call is row 0 and "201" is row 1.
        Clock::advance(60000);
        TestEnv::await(CallHistoryRepository::record(QStringLiteral("+81-3-1234"), CallDirection::incoming));
        FakeHistoryView view;
        CallHistoryLogic logic(&view);
        TestEnv::await(logic.load());
        QCOMPARE(logic.entries().size(), 2);
        logic.pick(0);
        // The plus sign and hyphens come through as stored.
        QCOMPARE(view.picked, QStringList{"+81-3-1234"});

        view.answer = false;
        // A refused question is still asked, but the store keeps both entries.
        TestEnv::await(logic.deleteEntry(1));
        QCOMPARE(view.asked, QStringList{"201 の履歴を削除しますか？"});
        QCOMPARE(TestEnv::await(CallHistoryRepository::loadAll()).size(), 2);
        view.answer = true;
        TestEnv::await(logic.deleteEntry(1));
        QCOMPARE(logic.entries().size(), 1);
        QCOMPARE(TestEnv::await(CallHistoryRepository::loadAll()).first().number(), QStringLiteral("+81-3-1234"));

        TestEnv::await(logic.deleteAll());
        // Uses its own question text, and the answer is still yes from the step before.
        QCOMPARE(view.asked.last(), QStringLiteral("すべての通話履歴を削除しますか？"));
        QVERIFY(logic.entries().isEmpty());
        QVERIFY(!logic.showsDeleteAll());
        QVERIFY(TestEnv::await(CallHistoryRepository::loadAll()).isEmpty());
    }

    // The page goes (a tap on the call banner pops every page) while its delete question is open,
    // and the answer "削除" arrives afterwards: nothing is deleted, nothing of the page touched.
    void answerAfterThePageHasGoneDeletesNothing_data()
    {
        QTest::addColumn<bool>("all");
        QTest::newRow("one row") << false;
        QTest::newRow("all rows") << true;
    }
    void answerAfterThePageHasGoneDeletesNothing()
    {
        QFETCH(bool, all);
        TestEnv::await(CallHistoryRepository::record(QStringLiteral("201")));
        FakeHistoryView view;
        // Keeps the question open until the test answers it, which makes room to destroy the logic
        // in between.
        view.heldAnswer = std::make_shared<OneShot<bool>>();
        PhoneTest::OverwrittenWhenDestroyed<CallHistoryLogic> logic(&view);
        TestEnv::await(logic->load());
        // A QCoro task starts running at once, so it has already reached the question when the
        // next line counts it.
        auto deleting = all ? logic->deleteAll() : logic->deleteEntry(0);
        QCOMPARE(view.asked.size(), 1);
        // From here the logic's storage holds only the fill pattern, while the suspended task is
        // still to be resumed.
        logic.destroy();
        view.heldAnswer->set(true);
        TestEnv::await(std::move(deleting));
        // Catches a write into the dead logic; the store check after it catches a deletion that
        // went through regardless.
        QVERIFY(logic.untouched());
        QCOMPARE(TestEnv::await(CallHistoryRepository::loadAll()).size(), 1);
    }

    // The same on the screen: the bin's question closes with its page, answered as "キャンセル",
    // and it is not left over the first page for a later "削除".
    void binQuestionClosesWithItsPage()
    {
        TestEnv::await(CallHistoryRepository::record(QStringLiteral("201")));
        UiTestWindow w(QSize(480, 640));
        QVERIFY(w.exposed());
        auto *screen = new CallHistoryScreen();
        // Turns null when the screen is deleted, which shows that the popped page is really gone.
        QPointer<CallHistoryScreen> guard(screen);
        w.navigator()->push(screen, CallHistoryScreen::routeName);
        QTRY_COMPARE(screen->model()->rowCount(), 1);
        // The second argument picks the bin; with false the row itself is tapped.
        screen->clickRow(0, true);
        QTRY_VERIFY(PhoneTest::openDialog(w.window.get()));
        QCOMPARE(w.navigator()->popUntilFirst(), 1);
        // Checked without waiting: the question has to be gone by the time the pop returns.
        QVERIFY(!PhoneTest::openDialog(w.window.get()));
        QTRY_VERIFY(!guard);
        // A modal layer left behind would still cover the first page.
        QCOMPARE(w.host->topModal(), nullptr);
        QCOMPARE(TestEnv::await(CallHistoryRepository::loadAll()).size(), 1);
    }

    // The screen opened by the phone screen's route: rows, the picked number as the result, the
    // empty state after deleting all.
    void screenByRoute()
    {
        // Three calls to one number fold into a single row, so with the call from 201 the list has
        // two rows.
        for (int i = 0; i < 3; ++i) {
            TestEnv::await(CallHistoryRepository::record(QStringLiteral("0312345678")));
            Clock::advance(120000);
        }
        TestEnv::await(CallHistoryRepository::updateLatestDuration(QStringLiteral("0312345678"),
                                                                   CallDirection::outgoing, 75, CallEndedBy::remote));
        TestEnv::await(CallHistoryRepository::record(QStringLiteral("201"), CallDirection::incoming));
        UiTestWindow w(QSize(480, 640));
        QVERIFY(w.exposed());
        // Built by the factory, so the route's name is tested along with the page; the cast gives
        // null if the name leads to another kind of page.
        auto *screen = qobject_cast<CallHistoryScreen *>(PhonePageFactory::build(PhoneRouteName::callHistory, {}));
        QVERIFY(screen);
        QVariant result;
        bool closed = false;
        // Everything comes in as a parameter and not as a capture, because a coroutine keeps its
        // parameters in its frame but not the lambda's captures. The two references must outlive
        // the task, so their variables are declared before it.
        auto waiter = [](Navigator *n, QWidget *page, QVariant &r, bool &c) -> QCoro::Task<> {
            r = co_await n->push(page, CallHistoryScreen::routeName);
            c = true;
        };
        auto task = waiter(w.navigator(), screen, result, closed);
        QTRY_COMPARE(screen->model()->rowCount(), 2);
        QVERIFY(screen->deleteAllButton()->isVisible());
        PhoneTest::shot(w.window.get(), QStringLiteral("call_history"));
        // Row 0 is the later call from 201, so the folded number is row 1.
        screen->clickRow(1, false);
        QTRY_VERIFY(closed);
        QCOMPARE(result.toString(), QStringLiteral("0312345678"));

        // The pick closed the first page, so deleting needs a new one.
        auto *again = new CallHistoryScreen();
        w.navigator()->push(again, CallHistoryScreen::routeName);
        QTRY_COMPARE(again->model()->rowCount(), 2);
        again->deleteAllButton()->click();
        QTRY_VERIFY(PhoneTest::openDialog(w.window.get()));
        PhoneTest::shot(w.window.get(), QStringLiteral("call_history_delete_all"));
        // Finishes the question with the code that confirms it, as the empty view below shows.
        PhoneTest::openDialog(w.window.get())->done(1);
        QTRY_VERIFY(again->emptyView()->isVisible());
        QVERIFY(!again->deleteAllButton()->isVisible());
        PhoneTest::shot(w.window.get(), QStringLiteral("call_history_empty"));
    }

    // The phone screen's history button opens the screen over it; the tapped number lands in the
    // dial field.
    void phoneScreenButtonFillsTheDialField()
    {
        PhoneFixture f;
        f.setUp();
        // Declared after the fixture and before the host, so at the end the host and its pages go
        // first, then the logic they use is torn down.
        const auto tearDown = qScopeGuard([&f] { f.tearDown(); });
        PhoneFixture::store({PhoneFixture::udp()}, QStringLiteral("a1"));
        TestEnv::await(CallHistoryRepository::record(QStringLiteral("0312345678")));
        // Made by hand and not through make, which would attach the fake view; here the real
        // screen takes that place.
        f.engine = std::make_unique<PhoneEngine>();
        SipHomeLogicDependencies deps;
        deps.engine = f.engine.get();
        deps.reachability = f.reachability.get();
        f.logic = std::make_unique<SipHomeLogic>(deps);
        LayerHost host;
        host.resize(420, 820);
        // The screen works on the fixture's logic, which stays owned by the fixture.
        auto *phone = new SIPHomeScreen(SIPHomeScreen::Settings(), nullptr, f.logic.get());
        host.navigator()->push(phone, QStringLiteral("home"));
        host.show();
        PhoneFixture::settle();
        phone->historyButton()->click();
        QTRY_COMPARE(host.navigator()->topRouteName(), PhoneRouteName::callHistory);
        auto *history = qobject_cast<CallHistoryScreen *>(host.navigator()->topPage());
        QVERIFY(history);
        QTRY_COMPARE(history->model()->rowCount(), 1);
        // The history page closes with the number as its result, and the phone screen underneath
        // takes it from there.
        history->clickRow(0, false);
        QTRY_COMPARE(host.navigator()->topPage(), phone);
        QCOMPARE(phone->numberText(), QStringLiteral("0312345678"));
    }
};

APP_TEST(TestCallHistoryScreen);
#include "test_call_history_screen.moc"
