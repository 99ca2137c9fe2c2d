#include "phone_test_support.h"
#include "test_env.h"
#include "test_registry.h"
#include "ui/accessibility_walk.h"
#include "ui/ui_test_window.h"

#include "fake_hub/fake_hub.h"
#include "sip/sync/sync_fixtures.h"

#include "auth/auth_service.h"
#include "base/clock.h"
#include "core/brand/app_variant.h"
#include "core/brand/brand.h"
#include "phone/call_history_screen.h"
#include "phone/directory_screen.h"
#include "phone/sip_account_edit_screen.h"
#include "phone/sip_settings_screen.h"
#include "sip/account_repository.h"
#include "sip/call_history_repository.h"
#include "ui/accessibility.h"
#include "ui/app_style.h"
#include "ui/option_sheet.h"

#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

// The phone's list screens read the way a screen reader reads them: the call history and the
// directory (each painted row an item, in order, with everything it shows), the SIP account
// list and the account form.
class TestPhoneAccessibility : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeHub> hub;

    static QStringList modelRows(const QAbstractItemModel *model)
    {
        QStringList out;
        for (int i = 0; i < model->rowCount(); ++i) {
            out << model->index(i, 0).data(Qt::AccessibleTextRole).toString().trimmed();
        }
        return out;
    }

    // Presses row of the list the way a user does: a click at its middle, Enter on it, or the
    // row's accessible "Press".
    static bool pressRow(QListView *list, int row, const QString &way)
    {
        const QModelIndex index = list->model()->index(row, 0);
        if (way == "click") {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
            return true;
        }
        if (way == "Enter") {
            list->setFocus();
            list->setCurrentIndex(index);
            QTest::keyClick(list, Qt::Key_Return);
            return true;
        }
        return AccessibilityWalk::pressRow(list, row);
    }

private slots:
    void initTestCase()
    {
        applyAppStyle(*qApp);
        Accessibility::install();
    }
    void init()
    {
        Clock::useVirtualTime(QDateTime(QDate(2024, 3, 5), QTime(9, 7)));
        TestEnv::reset();
        AccountRepository::resetForTests();
        AuthService::resetForTests();
        AppVariant::setCurrentForTests(AppVariantId::sip);
        hub = std::make_unique<FakeHub>();
        QVERIFY(hub->start());
        Brand::setHubBaseUrlForTests(hub->baseUrl());
        AuthService::setStateForTests(QStringLiteral("tok"), 1);
    }
    void cleanup()
    {
        TestEnv::drainEvents();
        hub.reset();
        Brand::setHubBaseUrlForTests(std::nullopt);
        AppVariant::setCurrentForTests(std::nullopt);
        AuthService::resetForTests();
    }

    void screens_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("call history") << "history" << QStringList{"通話履歴", "戻る"};
        QTest::newRow("directory") << "directory" << QStringList{"連絡帳", "更新", "入力を消去"};
        QTest::newRow("account list") << "accounts" << QStringList{"SIPアカウント", "戻る"};
        QTest::newRow("account form") << "edit" << QStringList{"戻る"};
    }
    void screens()
    {
        QFETCH(QString, screen);
        QFETCH(QStringList, texts);
        TestEnv::await(CallHistoryRepository::record(QStringLiteral("0312345678")));
        TestEnv::await(CallHistoryRepository::record(QStringLiteral("201"), CallDirection::incoming));
        TestEnv::await(AccountRepository::saveAll({SyncFixtures::local(QStringLiteral("L1"))}));
        hub->on("GET", "/api/me/organization/directory").reply(200, R"({"directory_entries":[
                {"id":"member-42","type":"user","name":"山田 太郎","dial":{"value":"201","kind":"extension"},"subtitle":"営業部"},
                {"id":"external-1","type":"external","name":"Acme 商事","dial":{"value":"0312345678","kind":"external"}}]})");
        UiTestWindow w(QSize(480, 720));
        QVERIFY(w.exposed());
        QAbstractItemModel *model = nullptr;
        PhoneTest::ActivationRecorder activations;
        if (screen == "history") {
            auto *page = new CallHistoryScreen();
            w.navigator()->push(page, CallHistoryScreen::routeName);
            model = page->model();
        } else if (screen == "directory") {
            auto *page = new DirectoryScreen(false);
            w.navigator()->push(page, DirectoryScreen::routeName);
            model = page->model();
            page->searchField()->setText(QStringLiteral("山"));
        } else if (screen == "accounts") {
            auto *page = new SipSettingsScreen(activations.callback());
            w.navigator()->push(page, SipSettingsScreen::routeName);
            model = page->accountModel();
        } else {
            w.navigator()->push(new SipAccountEditScreen(), QStringLiteral("sip-account-edit"));
        }
        if (model) {
            QTRY_VERIFY(model->rowCount() > 0);
        }
        TestEnv::drainEvents();
        const AccessibilityWalk::Reading reading = AccessibilityWalk::read(w.window.get());
        QStringList missing;
        QVERIFY2(reading.problems.isEmpty() && reading.readsAll(texts, &missing), qPrintable(reading.report(missing)));
        if (model) {
            // Each painted row read, in the list's order, with what it shows.
            QVERIFY2(reading.rows.join('|').contains(modelRows(model).join('|')),
                     qPrintable(reading.rows.join(" | ") + "\nmodel: " + modelRows(model).join(" | ")));
        }
    }

    // A row of the call history, the directory and the SIP account list does the same when it
    // is clicked, when Enter is pressed on it and when assistive technology presses it: the
    // history hands its number back, the directory offers the entry's options, the account list
    // makes the account active.
    void rowPressDoesWhatAClickDoes_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("way");
        for (const char *screen : {"history", "directory", "accounts"}) {
            for (const char *way : {"click", "Enter", "Press"}) {
                QTest::addRow("%s, %s", screen, way) << screen << way;
            }
        }
    }
    void rowPressDoesWhatAClickDoes()
    {
        QFETCH(QString, screen);
        QFETCH(QString, way);
        UiTestWindow w(QSize(480, 720));
        QVERIFY(w.exposed());
        if (screen == "history") {
            TestEnv::await(CallHistoryRepository::record(QStringLiteral("0312345678")));
            auto *page = new CallHistoryScreen();
            std::optional<QVariant> result;
            auto waiter = [](Navigator *n, QWidget *p, std::optional<QVariant> &r) -> QCoro::Task<> {
                r = co_await n->push(p, CallHistoryScreen::routeName);
            };
            auto task = waiter(w.navigator(), page, result);
            QTRY_COMPARE(page->model()->rowCount(), 1);
            TestEnv::drainEvents();
            QVERIFY(pressRow(page->list(), 0, way));
            QTRY_VERIFY(result.has_value());
            QCOMPARE(result->toString(), QStringLiteral("0312345678"));
        } else if (screen == "directory") {
            hub->on("GET", "/api/me/organization/directory").reply(200, R"({"directory_entries":[
                {"id":"member-42","type":"user","name":"山田 太郎","dial":{"value":"201","kind":"extension"},"subtitle":"営業部"}]})");
            auto *page = new DirectoryScreen(false);
            w.navigator()->push(page, DirectoryScreen::routeName);
            int entry = -1;
            QTRY_VERIFY((entry = modelRows(page->model()).indexOf(QRegularExpression(QStringLiteral(".*山田 太郎.*"))))
                        >= 0);
            TestEnv::drainEvents();
            QVERIFY(pressRow(page->list(), entry, way));
            OptionSheet *sheet = nullptr;
            QTRY_VERIFY((sheet = w.window->findChild<OptionSheet *>()) != nullptr);
            QCOMPARE(sheet->optionButton(0)->text(), QStringLiteral("発信"));
        } else {
            TestEnv::await(AccountRepository::saveAll(
                {SyncFixtures::local(QStringLiteral("L1")), SyncFixtures::local(QStringLiteral("L2"))}));
            TestEnv::await(AccountRepository::saveActiveId(QStringLiteral("L1")));
            PhoneTest::ActivationRecorder activations;
            auto *page = new SipSettingsScreen(activations.callback());
            w.navigator()->push(page, SipSettingsScreen::routeName);
            QTRY_VERIFY(!page->logic()->loading());
            TestEnv::drainEvents();
            QVERIFY(pressRow(page->accountList(), 1, way));
            QTRY_VERIFY(page->switchingOverlay()->isVisible());
            Clock::advance(600);
            QTRY_COMPARE(activations.calls, QList<std::optional<QString>>{QStringLiteral("L2")});
            QCOMPARE(TestEnv::await(AccountRepository::loadActiveId()), std::optional<QString>("L2"));
        }
    }
};

APP_TEST(TestPhoneAccessibility);

#include "test_phone_accessibility.moc"
