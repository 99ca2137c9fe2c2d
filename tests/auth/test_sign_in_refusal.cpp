// A sign-in the hub no longer takes: a 401 to a request that carried the held token marks it,
// over real HTTP to the fake hub.

#include "test_env.h"
#include "test_registry.h"

#include "fake_hub/fake_hub.h"

#include "auth/auth_service.h"
#include "core/brand/brand.h"
#include "hub/hub_request.h"

#include <QSignalSpy>
#include <QTest>

namespace {
HttpRequest get(const QString &path)
{
    HttpRequest request = HubRequest::request("GET", HubRequest::url(path), HubRequest::Headers::accept);
    request.shareable = true;
    return request;
}
} // namespace

class TestSignInRefusal : public QObject {
    Q_OBJECT
    FakeHub hub;

private slots:
    void initTestCase()
    {
        QVERIFY(hub.start());
        Brand::setHubBaseUrlForTests(hub.baseUrl());
    }
    void cleanupTestCase() { Brand::setHubBaseUrlForTests(std::nullopt); }
    void init()
    {
        TestEnv::reset();
        AuthService::resetForTests();
        hub.clearRoutes();
        hub.clearRequests();
    }

    void refusedTokenMarksTheSignIn()
    {
        AuthService::setStateForTests(QStringLiteral("T"), 5, QStringLiteral("山田"));
        QSignalSpy refusals(&AuthService::signInRefused(), &ObservableBase::changed);
        hub.on("GET", "/api/user").reply(200, "{}");
        QCOMPARE(TestEnv::await(HubRequest::send(get(QStringLiteral("/api/user")))).status, 200);
        QVERIFY(!AuthService::signInRefused().value());

        hub.revokeToken("T");
        QCOMPARE(TestEnv::await(HubRequest::send(get(QStringLiteral("/api/user")))).status, 401);
        QVERIFY(AuthService::signInRefused().value());
        // A 401 does not sign out.
        QVERIFY(AuthService::isAuthenticated());
        QCOMPARE(TestEnv::await(HubRequest::send(get(QStringLiteral("/api/user")))).status, 401);
        QCOMPARE(refusals.count(), 1);

        // The next sign-in is another one.
        AuthService::setStateForTests(QStringLiteral("U"), 5, QStringLiteral("山田"));
        QVERIFY(!AuthService::signInRefused().value());
        QCOMPARE(refusals.count(), 2);
    }

    // Only a refusal of the token held now counts.
    void otherRefusalsDoNotMarkTheSignIn_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("request without the token") << 0;
        QTest::newRow("the token of an earlier sign-in") << 1;
        QTest::newRow("403") << 2;
    }
    void otherRefusalsDoNotMarkTheSignIn()
    {
        QFETCH(int, kind);
        AuthService::setStateForTests(QStringLiteral("OLD"), 5);
        HttpRequest request = get(QStringLiteral("/api/user"));
        hub.on("GET", "/api/user").reply(kind == 2 ? 403 : 401, "{}");
        if (kind == 0) {
            request = HubRequest::request("GET", HubRequest::url(QStringLiteral("/api/user")),
                                          HubRequest::Headers::acceptWithoutToken);
        }
        if (kind == 1) {
            AuthService::setStateForTests(QStringLiteral("NEW"), 5);
        }
        TestEnv::await(HubRequest::send(std::move(request)));
        QVERIFY(!AuthService::signInRefused().value());
    }
};

APP_TEST(TestSignInRefusal);

#include "test_sign_in_refusal.moc"
