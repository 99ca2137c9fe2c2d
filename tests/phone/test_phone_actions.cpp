#include "phone_test_support.h"
#include "test_env.h"
#include "test_registry.h"
#include "test_session.h"
#include "ui/action_walk.h"
#include "ui/ui_test_window.h"

#include "fake_hub/fake_hub.h"
#include "sip/sync/sync_fixtures.h"

#include "base/clock.h"
#include "core/brand/app_variant.h"
#include "phone/directory/directory_screen.h"
#include "phone/history/call_history_screen.h"
#include "phone/settings/sip_settings_screen.h"
#include "sip/account_repository.h"
#include "sip/call_history_repository.h"
#include "sip/ui/sync_status_bar.h"
#include "ui/app_style.h"

#include <QListView>
#include <QTest>

// The phone's list screens driven through the accessibility interface alone: every action of
// every control, row and button painted in a row does what a click on it does (a history entry
// hands its number back, a directory entry offers its options, an account card makes its account
// active, its pencil opens the editor).
class TestPhoneActions : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeHub> hub;
    std::optional<TestSession> session;
    PhoneTest::ActivationRecorder activations;

    void freshState()
    {
        hub.reset();
        TestEnv::reset();
        AccountRepository::resetForTests();
        AppVariant::setCurrentForTests(AppVariantId::sip);
        hub = std::make_unique<FakeHub>();
        if (!hub->start()) {
            qFatal("the fake hub did not start");
        }
        session.emplace(hub->baseUrl());
        session->signIn(QStringLiteral("tok"), 1);
        activations = PhoneTest::ActivationRecorder();
    }

    std::function<QStringList()> outside()
    {
        return [this] {
            QStringList lines = hub ? ActionWalk::hubRequests(*hub) : QStringList();
            for (const std::optional<QString> &id : activations.calls) {
                lines << QStringLiteral("activated ") + id.value_or(QStringLiteral("none"));
            }
            return lines;
        };
    }

    std::unique_ptr<QWidget> pushed(QWidget *page, const QString &route, const std::function<bool()> &ready)
    {
        UiTestWindow w(QSize(480, 720));
        fireAndForget(QStringLiteral("test"), w.navigator()->push(page, route));
        return w.exposed() && QTest::qWaitFor(ready) ? std::move(w.window) : nullptr;
    }

    std::unique_ptr<QWidget> history()
    {
        freshState();
        // The same times in every build, a minute apart, so the rows read and sort alike.
        Clock::useVirtualTime(QDateTime(QDate(2024, 3, 5), QTime(9, 7)));
        TestEnv::await(CallHistoryRepository::record(QStringLiteral("0312345678")));
        Clock::advance(60 * 1000);
        TestEnv::await(CallHistoryRepository::record(QStringLiteral("201"), CallDirection::incoming));
        auto *page = new CallHistoryScreen();
        return pushed(page, CallHistoryScreen::routeName, [page] { return page->model()->rowCount() == 2; });
    }

    std::unique_ptr<QWidget> directory()
    {
        freshState();
        hub->on("GET", "/api/me/organization/directory").reply(200, R"({"directory_entries":[
                {"id":"member-42","type":"user","name":"山田 太郎","dial":{"value":"201","kind":"extension"},"subtitle":"営業部"},
                {"id":"external-1","type":"external","name":"Acme 商事","dial":{"value":"0312345678","kind":"external"}}]})");
        auto *page = new DirectoryScreen(false);
        return pushed(page, DirectoryScreen::routeName, [page] { return page->model()->rowCount() >= 2; });
    }

    std::unique_ptr<QWidget> accounts()
    {
        freshState();
        Clock::useVirtualTime();
        TestEnv::await(AccountRepository::saveAll(
            {SyncFixtures::local(QStringLiteral("L1")), SyncFixtures::local(QStringLiteral("L2"))}));
        TestEnv::await(AccountRepository::saveActiveId(QStringLiteral("L1")));
        auto *page = new SipSettingsScreen(activations.callback());
        return pushed(page, SipSettingsScreen::routeName, [page] { return !page->logic()->loading(); });
    }

private slots:
    void initTestCase() { applyAppStyle(*qApp); }
    void cleanup()
    {
        TestEnv::drainEvents();
        Clock::useRealTime();
        hub.reset();
        session.reset();
        AppVariant::setCurrentForTests(std::nullopt);
    }

    void actionsDoWhatClicksDo_data()
    {
        QTest::addColumn<ActionWalk::Screen>("screen");
        QTest::newRow("call history") << ActionWalk::Screen{
            [this] { return history(); }, {}, outside(), {"0312345678", "この履歴を削除"}};
        // The search field's clear button has nothing to clear in a field left empty.
        QTest::newRow("directory") << ActionWalk::Screen{
            [this] { return directory(); }, {QStringLiteral("入力を消去")}, outside(), {"山田 太郎", "Acme 商事"}};
        // The device sync's steps and its status line run on the virtual clock, which the walk
        // moves past the line's going.
        ActionWalk::addRows(QStringLiteral("SIP accounts"),
                            ActionWalk::Screen{[this] { return accounts(); },
                                               {},
                                               outside(),
                                               {"編集", "label-L2", "デバイス間で設定を同期する", "今すぐ同期"},
                                               SyncStatusBar::removalMs + 2000},
                            2);
    }
    void actionsDoWhatClicksDo()
    {
        QFETCH(ActionWalk::Screen, screen);
        const ActionWalk::Result result = ActionWalk::check(screen);
        if (!result.problems.isEmpty()) {
            qInfo().noquote() << result.report();
        }
        QVERIFY2(result.problems.isEmpty(), qPrintable(result.report()));
    }
};

APP_TEST(TestPhoneActions);

#include "test_phone_actions.moc"
