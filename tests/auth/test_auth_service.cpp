/*
 * Checks how the sign-in state reaches the hub's request headers and how it is kept between runs.
 * The header tests sign a session in with a given token and compare the headers built for a URL.
 * The persistence tests drive an AuthSession against the test credential store and the
 * preferences: setState changes the state, persist writes it out, init loads it and removeStored
 * erases it. These calls are asynchronous, so each is awaited before the stores are looked at. The
 * token belongs in the credential store, the other fields in the preferences.
 */
#include "test_env.h"
#include "test_registry.h"
#include "test_session.h"

#include "auth/auth_session.h"
#include "core/log/debug_logger.h"
#include "hub/hub_request.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"

#include <QSignalSpy>
#include <QTest>

namespace {
// Returns the value of the first header whose name matches byte for byte, so a different letter
// case counts as missing. An absent header and an empty one both give an empty array; only `found`
// tells them apart, and it is written on both paths, so one variable can serve several calls.
QByteArray headerValue(const HttpHeaders &headers, const QByteArray &name, bool *found = nullptr)
{
    for (const auto &[k, v] : headers) {
        if (k == name) {
            if (found) {
                *found = true;
            }
            return v;
        }
    }
    if (found) {
        *found = false;
    }
    return {};
}
} // namespace

// Qt Test runs init and cleanup around each data row, so every row gets a session of its own and
// no token carries over from the row before.
class TestAuthHeaders : public QObject {
    Q_OBJECT
    std::optional<TestSession> session;

private slots:
    void init() { session.emplace(QStringLiteral("http://127.0.0.1:18080")); }
    void cleanup() { session.reset(); }

    // Qt Test pairs this table with the test of the same name without the _data suffix. Values are
    // streamed in the order the columns are added, and each must have its column's type.
    void authorizationFollowsTheToken_data()
    {
        QTest::addColumn<std::optional<QString>>("token");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("hasAuthorization");
        QTest::addColumn<QByteArray>("authorization");
        QTest::newRow("no token") << std::optional<QString>() << "http://127.0.0.1:18080/api/user" << false << false
                                  << QByteArray();
        QTest::newRow("token") << std::optional<QString>("abc") << "http://127.0.0.1:18080/api/user" << true << true
                               << QByteArray("Bearer abc");
        // An empty token differs from no token: the session does not count as signed in, yet the
        // header goes out as "Bearer " with nothing after the space.
        QTest::newRow("empty token still sent") << std::optional<QString>("") << "http://127.0.0.1:18080/api/user"
                                                << false << true << QByteArray("Bearer ");
        // Only the port differs, 18081 against the session's 18080. That is enough to withhold the
        // token although the session is signed in.
        QTest::newRow("other origin gets no token")
            << std::optional<QString>("abc") << "http://127.0.0.1:18081/api/user" << true << false << QByteArray();
    }
    void authorizationFollowsTheToken()
    {
        QFETCH(std::optional<QString>, token);
        QFETCH(QString, url);
        QFETCH(bool, signedIn);
        QFETCH(bool, hasAuthorization);
        QFETCH(QByteArray, authorization);
        session->signIn(token);
        QCOMPARE(session->session().isAuthenticated(), signedIn);
        const auto headers = session->hub().headersFor(HubRequest::Headers::json, QUrl(url));
        QCOMPARE(headerValue(headers, "Content-Type"), QByteArray("application/json"));
        QCOMPARE(headerValue(headers, "Accept"), QByteArray("application/json"));
        bool found = false;
        const auto value = headerValue(headers, "Authorization", &found);
        QCOMPARE(found, hasAuthorization);
        QCOMPARE(value, authorization);
        // Content-Type and Accept make two headers and Authorization a third, so the count also
        // catches a header that none of the lookups ask for.
        QCOMPARE(headers.size(), hasAuthorization ? 3 : 2);

        // The accept kind leaves out Content-Type but follows the same rule for the token as the
        // json kind.
        const auto accept = session->hub().headersFor(HubRequest::Headers::accept, QUrl(url));
        QCOMPARE(headerValue(accept, "Content-Type", &found), QByteArray());
        QVERIFY(!found);
        QCOMPARE(headerValue(accept, "Authorization", &found), authorization);
        QCOMPARE(found, hasAuthorization);
    }

    // The callers not handed the client reach the one made.
    void baseUrlIsTheClientsHub() { QCOMPARE(HubRequest::baseUrl(), QStringLiteral("http://127.0.0.1:18080")); }
};

// Works on a bare AuthSession, without a hub client. Each test fills the stores directly, runs the
// session over them and then inspects both stores.
class TestAuthPersistence : public QObject {
    Q_OBJECT
    std::optional<AuthSession> session;

private slots:
    void init()
    {
        // The stores are reset before the session is made; several tests below count on finding no
        // token or preference from an earlier one.
        TestEnv::reset();
        session.emplace();
    }

    void legacyTokenMovesToSecureStore()
    {
        Preferences::instance().setString("auth_token", "t1");
        // The spy is attached before init so that a change signalled during loading would be
        // counted. Moving the token between stores must not count as a new revision.
        QSignalSpy revision(&session->authRevision(), &Counter::changed);
        TestEnv::await(session->init());
        QCOMPARE(session->token().value_or("-"), QStringLiteral("t1"));
        QCOMPARE(TestEnv::secureStore().values().at("auth_token"), QStringLiteral("t1"));
        QVERIFY(!Preferences::instance().contains("auth_token"));
        QCOMPARE(revision.count(), 0);
    }

    void secureTokenWinsAndPlainCopyIsRemoved()
    {
        // With a token in both places the credential store's one is used and kept, and the plain
        // one is dropped rather than copied over it.
        TestEnv::secureStore().setValueDirect("auth_token", "secure");
        Preferences::instance().setString("auth_token", "plain");
        TestEnv::await(session->init());
        QCOMPARE(session->token().value_or("-"), QStringLiteral("secure"));
        QCOMPARE(TestEnv::secureStore().values().at("auth_token"), QStringLiteral("secure"));
        QVERIFY(!Preferences::instance().contains("auth_token"));
    }

    void failingSecureStoreKeepsTokenOutOfPreferences()
    {
        Preferences::instance().setString("auth_token", "t1");
        TestEnv::secureStore().setFailing(true);
        QSignalSpy failed(&SecureStore::instance(), &SecureStore::failed);
        TestEnv::await(session->init());
        // Usable for this run, told to the user in Japanese, and never left in plain text.
        QCOMPARE(session->token().value_or("-"), QStringLiteral("t1"));
        QVERIFY(!Preferences::instance().contains("auth_token"));
        QCOMPARE(failed.count(), 1);
        QVERIFY(failed.at(0).at(0).toString().contains(QStringLiteral("資格情報ストア")));
        // The store's own token could not be read, so nothing was written over it.
        QVERIFY(TestEnv::secureStore().values().empty());

        // The fields are, in order, token, user id, name, e-mail and scheduled deletion time. The
        // store is still failing here, so this covers a new sign-in as well as the moved token
        // above.
        session->setState(AuthState{QStringLiteral("t2"), 5, std::nullopt, std::nullopt, std::nullopt});
        TestEnv::await(session->persist());
        QVERIFY(!Preferences::instance().contains("auth_token"));
        // Searches the values under all keys, not just auth_token, so the token cannot hide in the
        // preferences under another name. A key that yields no string is treated as empty.
        for (const auto &key : Preferences::instance().keys()) {
            QVERIFY2(!Preferences::instance().getString(key).value_or("").contains("t2"), qPrintable(key));
        }
        QVERIFY(TestEnv::secureStore().values().empty());
        // The run-only copy survives being read (a second init in this run finds it).
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(TestEnv::await(SecureStore::instance().read("auth_token")).value_or("-"), QStringLiteral("t2"));
        }
    }

    // A store that fails one read: this run starts signed out, and the stored token stays for the
    // next start.
    void unreadableTokenIsNotOverwritten()
    {
        TestEnv::secureStore().setValueDirect("auth_token", "secure");
        Preferences::instance().setInt("auth_user_id", 7);
        TestEnv::secureStore().failNextReads(1);
        TestEnv::await(session->init());
        QVERIFY(!session->isAuthenticated());
        // The user id comes from the preferences, so it loads even though the token could not be
        // read.
        QCOMPARE(session->userId().value_or(-1), 7);
        QVERIFY(DebugLogger::instance().loggedForTests(
            QStringLiteral("AuthService.init: 保存済みのトークンを読めませんでした")));
        QCOMPARE(TestEnv::secureStore().values().at("auth_token"), QStringLiteral("secure"));
        // The one planned failure is used up, so this second load reads the stored token.
        TestEnv::await(session->init());
        QCOMPARE(session->token().value_or("-"), QStringLiteral("secure"));
    }

    void loadsFieldsAndIgnoresBadDeletionDate()
    {
        TestEnv::secureStore().setValueDirect("auth_token", "tok");
        auto &prefs = Preferences::instance();
        prefs.setInt("auth_user_id", 42);
        prefs.setString("auth_user_name", "山田");
        prefs.setString("auth_user_email", "y@example.jp");
        // A date that cannot be parsed leaves just this field empty; the id, name, e-mail and
        // token still load.
        prefs.setString("auth_scheduled_deletion_at", "garbage");
        TestEnv::await(session->init());
        QCOMPARE(session->userId().value_or(-1), 42);
        QCOMPARE(session->userName().value_or("-"), QStringLiteral("山田"));
        QCOMPARE(session->userEmail().value_or("-"), QStringLiteral("y@example.jp"));
        QVERIFY(!session->scheduledDeletionAt().has_value());
        QVERIFY(session->isAuthenticated());

        prefs.setString("auth_scheduled_deletion_at", "2024-03-31T16:00:00.000Z");
        prefs.setString("auth_user_id", "42"); // wrong type reads as absent
        TestEnv::await(session->init());
        QCOMPARE(session->scheduledDeletionAt().value_or(QDateTime()),
                 QDateTime(QDate(2024, 3, 31), QTime(16, 0), Qt::UTC));
        QVERIFY(!session->userId().has_value());
    }

    void persistWritesPresentAndRemovesOptional()
    {
        auto &prefs = Preferences::instance();
        prefs.setInt("auth_user_id", 7);
        prefs.setString("auth_user_name", "old");
        prefs.setString("auth_user_email", "old@example.jp");
        prefs.setString("auth_scheduled_deletion_at", "2024-01-01T00:00:00.000Z");
        // No token is set in the state persisted next, so this one must survive that write.
        TestEnv::secureStore().setValueDirect("auth_token", "kept");

        // Absent token, id and name never erase stored ones; absent e-mail and time remove theirs.
        session->setState(AuthState{});
        TestEnv::await(session->persist());
        QCOMPARE(TestEnv::secureStore().values().at("auth_token"), QStringLiteral("kept"));
        QCOMPARE(prefs.getInt("auth_user_id").value_or(-1), 7);
        QCOMPARE(prefs.getString("auth_user_name").value_or("-"), QStringLiteral("old"));
        QVERIFY(!prefs.contains("auth_user_email"));
        QVERIFY(!prefs.contains("auth_scheduled_deletion_at"));

        AuthState next;
        next.token = QStringLiteral("new");
        next.userId = 9;
        next.userName = QStringLiteral("N");
        next.userEmail = QStringLiteral("n@example.jp");
        // 01:00 on 1 April at nine hours ahead of UTC is 16:00 on 31 March in UTC. The stored text
        // is therefore the UTC time, with the day and month changed and milliseconds written out.
        next.scheduledDeletionAt = QDateTime(QDate(2024, 4, 1), QTime(1, 0), Qt::OffsetFromUTC, 9 * 3600);
        session->setState(next);
        TestEnv::await(session->persist());
        QCOMPARE(TestEnv::secureStore().values().at("auth_token"), QStringLiteral("new"));
        QCOMPARE(prefs.getInt("auth_user_id").value_or(-1), 9);
        QCOMPARE(prefs.getString("auth_user_email").value_or("-"), QStringLiteral("n@example.jp"));
        QCOMPARE(prefs.getString("auth_scheduled_deletion_at").value_or("-"),
                 QStringLiteral("2024-03-31T16:00:00.000Z"));
        QVERIFY(!prefs.contains("auth_token"));

        // What was written loads back.
        session.emplace();
        // The session has just been replaced by a new one, so what it holds now can come from the
        // stores alone and not from the state set before.
        TestEnv::await(session->init());
        // The deletion time is expected in UTC, as it was stored, although it was set with an
        // offset.
        const AuthState written{next.token, 9, "N", "n@example.jp",
                                QDateTime(QDate(2024, 3, 31), QTime(16, 0), Qt::UTC)};
        QCOMPARE(session->state(), written);
    }

    void removeStoredClearsEveryKey()
    {
        session->setState(AuthState{QStringLiteral("tok"), 3, QStringLiteral("n"), QStringLiteral("e"), std::nullopt});
        TestEnv::await(session->persist());
        // A plain-text token is planted because persist does not leave one there; removal has to
        // clear the preferences' copy as well as the credential store's.
        Preferences::instance().setString("auth_token", "leftover");
        session->clearState();
        TestEnv::await(session->removeStored());
        QVERIFY(TestEnv::secureStore().values().empty());
        for (const auto key :
             {"auth_token", "auth_user_id", "auth_user_name", "auth_user_email", "auth_scheduled_deletion_at"}) {
            QVERIFY2(!Preferences::instance().contains(key), key);
        }
        QVERIFY(!session->isAuthenticated());
    }

    // The generation changes when the token or the user id does, and when the state is cleared. A
    // new name or e-mail for the same user leaves it alone. Values are compared just for being
    // equal or different, so the size of a step is not fixed here.
    void generationFollowsIdentityOnly()
    {
        session->setState(AuthState{QStringLiteral("a"), 1, QStringLiteral("n"), std::nullopt, std::nullopt});
        const auto start = session->signInGeneration();
        auto s = session->state();
        s.userName = QStringLiteral("renamed");
        s.userEmail = QStringLiteral("x@example.jp");
        session->setState(s);
        QCOMPARE(session->signInGeneration(), start);
        // Token and user id are changed in separate steps, each compared with the value just
        // before it, so that each is shown to be enough by itself.
        s.token = QStringLiteral("b");
        session->setState(s);
        const auto afterToken = session->signInGeneration();
        QVERIFY(afterToken != start);
        s.userId = 2;
        session->setState(s);
        QVERIFY(session->signInGeneration() != afterToken);
        const auto beforeClear = session->signInGeneration();
        session->clearState();
        QVERIFY(session->signInGeneration() != beforeClear);
        QVERIFY(!session->token().has_value());
    }
};

APP_TEST(TestAuthHeaders);
APP_TEST(TestAuthPersistence);

#include "test_auth_service.moc"
