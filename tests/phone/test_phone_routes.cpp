#include "test_env.h"
#include "test_registry.h"

#include "fake_hub/fake_hub.h"

#include "auth/auth_service.h"
#include "core/brand/brand.h"
#include "phone/directory_screen.h"
#include "phone/phone_routes.h"
#include "ui/app_style.h"

#include <QTest>

#include <memory>

// The phone screen's route table: every route it opens, under its exact name, builds that
// route's page; a route it does not know builds none, so the phone screen opens nothing.
class TestPhoneRoutes : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeHub> hub;

private slots:
    void initTestCase() { applyAppStyle(*qApp); }
    void init()
    {
        TestEnv::reset();
        AuthService::resetForTests();
        hub = std::make_unique<FakeHub>();
        QVERIFY(hub->start());
        Brand::setHubBaseUrlForTests(hub->baseUrl());
    }
    void cleanup()
    {
        TestEnv::drainEvents();
        hub.reset();
        Brand::setHubBaseUrlForTests(std::nullopt);
    }

    void eachRouteBuildsItsPage_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("page");
        QTest::newRow("call history") << PhoneRoute::callHistory << "call-history"
                                      << "CallHistoryScreen";
        QTest::newRow("SIP accounts") << PhoneRoute::sipSettings << "sip-settings"
                                      << "SipSettingsScreen";
        QTest::newRow("hub account") << PhoneRoute::account << "account"
                                     << "FernioAccountScreen";
        QTest::newRow("sign-in") << PhoneRoute::userLogin << "login"
                                 << "UserLoginScreen";
        QTest::newRow("directory pick") << DirectoryScreen::pickRouteName << "directory-pick"
                                        << "DirectoryScreen";
        QTest::newRow("unknown") << QStringLiteral("chat-room/1") << "chat-room/1" << QString();
    }
    void eachRouteBuildsItsPage()
    {
        QFETCH(QString, route);
        QFETCH(QString, name);
        QFETCH(QString, page);
        QCOMPARE(route, name);
        std::unique_ptr<QWidget> built(PhoneRoutes::build(route, {}));
        QCOMPARE(built ? QString::fromLatin1(built->metaObject()->className()) : QString(), page);
    }
};

APP_TEST(TestPhoneRoutes);

#include "test_phone_routes.moc"
