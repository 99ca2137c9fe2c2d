/*
 * Builds pages through PhonePageFactory for a table of route names and compares the class name of
 * the widget that comes back, then checks that the screens and PhoneRouteName agree on those
 * names. Each test, and each table row, gets its own running FakeHub and a TestSession that points
 * to its address, so the hub has to start before the session is made. Qt Test fills the table from
 * eachRouteBuildsItsPage_data before it runs eachRouteBuildsItsPage.
 */
#include "test_env.h"
#include "test_registry.h"
#include "test_session.h"

#include "fake_hub/fake_hub.h"

#include "auth/ui/fernio_account_screen.h"
#include "auth/ui/user_login_screen.h"
#include "phone/directory/directory_screen.h"
#include "phone/history/call_history_screen.h"
#include "phone/phone_page_factory.h"
#include "phone/phone_route_names.h"
#include "phone/settings/sip_settings_screen.h"
#include "ui/app_style.h"

#include <QTest>

#include <memory>

// The phone screen's route table: every route it opens, under its exact name, builds that
// route's page; a route it does not know builds none, so the phone screen opens nothing.
class TestPhoneRoutes : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeHub> hub;
    std::optional<TestSession> session;

private slots:
    void initTestCase() { applyAppStyle(*qApp); }
    void init()
    {
        TestEnv::reset();
        hub = std::make_unique<FakeHub>();
        QVERIFY(hub->start());
        session.emplace(hub->baseUrl());
    }
    void cleanup()
    {
        // Pending events run here, while the hub and the session they may use still exist.
        TestEnv::drainEvents();
        hub.reset();
        session.reset();
    }

    void eachRouteBuildsItsPage_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("page");
        QTest::newRow("call history") << PhoneRouteName::callHistory << "call-history"
                                      << "CallHistoryScreen";
        QTest::newRow("SIP accounts") << PhoneRouteName::sipSettings << "sip-settings"
                                      << "SipSettingsScreen";
        QTest::newRow("hub account") << PhoneRouteName::account << "account"
                                     << "FernioAccountScreen";
        QTest::newRow("sign-in") << PhoneRouteName::userLogin << "login"
                                 << "UserLoginScreen";
        QTest::newRow("directory pick") << DirectoryScreen::pickRouteName << "directory-pick"
                                        << "DirectoryScreen";
        // No page is built for this route, and the test turns that into an empty class name, which
        // equals the empty QString expected here.
        QTest::newRow("unknown") << QStringLiteral("chat-room/1") << "chat-room/1" << QString();
    }
    void eachRouteBuildsItsPage()
    {
        QFETCH(QString, route);
        QFETCH(QString, name);
        QFETCH(QString, page);
        // The literal name pins the constant's text: changing the constant alone fails this row.
        QCOMPARE(route, name);
        // Owns the page, so each row deletes what it built before cleanup() takes down the hub and
        // the session.
        std::unique_ptr<QWidget> built(PhonePageFactory::build(route, {}));
        QCOMPARE(built ? QString::fromLatin1(built->metaObject()->className()) : QString(), page);
    }

    // The phone asks for a page by the name the page itself is pushed under.
    void eachPageIsPushedUnderTheNameThePhoneAsksFor()
    {
        QCOMPARE(CallHistoryScreen::routeName, PhoneRouteName::callHistory);
        QCOMPARE(SipSettingsScreen::routeName, PhoneRouteName::sipSettings);
        QCOMPARE(FernioAccountScreen::routeName, PhoneRouteName::account);
        QCOMPARE(UserLoginScreen::routeName, PhoneRouteName::userLogin);
        QCOMPARE(DirectoryScreen::pickRouteName, PhoneRouteName::directoryPick);
    }
};

APP_TEST(TestPhoneRoutes);

#include "test_phone_routes.moc"
