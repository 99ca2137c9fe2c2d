// A sign-in the hub no longer takes: a 401 to a request that carried the held token marks it,
// over real HTTP to the fake hub.

#include "test_env.h"
#include "test_registry.h"
#include "test_session.h"

#include "fake_hub/fake_hub.h"

#include <QSignalSpy>
#include <QTest>

class TestSignInRefusal : public QObject {
    Q_OBJECT
    FakeHub hub;
    // An optional, so that init can replace the session before each test and no mark is carried
    // over.
    std::optional<TestSession> s;

    // The request takes the token held at the time of this call; a later sign-in does not change
    // it.
    HttpRequest get(const QString &path)
    {
        HttpRequest request = s->hub().request("GET", s->hub().url(path), HubRequest::Headers::accept);
        request.shareable = true;
        return request;
    }
    // A 401 comes back as a plain status here and is not thrown.
    int status(HttpRequest request) { return TestEnv::await(s->hub().send(std::move(request))).status; }

private slots:
    void initTestCase() { QVERIFY(hub.start()); }
    void cleanupTestCase() { s.reset(); }
    void init()
    {
        TestEnv::reset();
        s.emplace(hub.baseUrl());
        hub.clearRoutes();
        hub.clearRequests();
    }

    void refusedTokenMarksTheSignIn()
    {
        AuthSession &session = s->session();
        s->signIn(QStringLiteral("T"), 5, QStringLiteral("山田"));
        // Counts changes of the mark, not refused requests.
        QSignalSpy refusals(&session.signInRefused(), &ObservableBase::changed);
        hub.on("GET", "/api/user").reply(200, "{}");
        QCOMPARE(status(get(QStringLiteral("/api/user"))), 200);
        QVERIFY(!session.signInRefused().value());

        // The route still says 200, but the fake hub now answers 401 to this token.
        hub.revokeToken("T");
        QCOMPARE(status(get(QStringLiteral("/api/user"))), 401);
        QVERIFY(session.signInRefused().value());
        // A 401 does not sign out.
        QVERIFY(session.isAuthenticated());
        // The sign-in is already marked, so a second 401 signals no change and the count stays at
        // 1.
        QCOMPARE(status(get(QStringLiteral("/api/user"))), 401);
        QCOMPARE(refusals.count(), 1);

        // The next sign-in is another one.
        s->signIn(QStringLiteral("U"), 5, QStringLiteral("山田"));
        QVERIFY(!session.signInRefused().value());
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
        s->signIn(QStringLiteral("OLD"), 5);
        // Built while OLD is held. In kind 1 the sign-in with NEW follows, so the 401 is about OLD
        // and must not mark NEW.
        HttpRequest request = get(QStringLiteral("/api/user"));
        hub.on("GET", "/api/user").reply(kind == 2 ? 403 : 401, "{}");
        if (kind == 0) {
            // Without a token in the request, its 401 says nothing about the one held.
            request = s->hub().request("GET", s->hub().url(QStringLiteral("/api/user")),
                                       HubRequest::Headers::acceptWithoutToken);
        }
        if (kind == 1) {
            s->signIn(QStringLiteral("NEW"), 5);
        }
        // Waits for the answer, so the mark is checked after the refusal was handled.
        status(std::move(request));
        QVERIFY(!s->session().signInRefused().value());
    }
};

APP_TEST(TestSignInRefusal);

#include "test_sign_in_refusal.moc"
