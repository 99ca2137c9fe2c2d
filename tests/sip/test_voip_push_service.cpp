/*
 * Drives VoipPushService against a FakeHub and checks the requests it sends, the values it
 * returns, its log lines and what it leaves in Preferences and SecureStore. init() gives each case
 * a started hub, a signed-in session and account providers that read m_stored and m_active when
 * the service asks. A case scripts the hub's answers and fills m_stored first, then awaits the
 * service call, then looks at the recorded requests. Time is virtual, so a debounce window is
 * passed by advancing Clock instead of waiting.
 */
#include "fake_hub/fake_hub.h"
#include "sip_test_accounts.h"
#include "test_env.h"
#include "test_registry.h"
#include "test_session.h"

#include "base/clock.h"
#include "base/json_util.h"
#include "base/one_shot.h"
#include "core/log/debug_logger.h"
#include "platform/platform_info.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "sip/voip_push_service.h"

#include <QJsonArray>
#include <QTest>

#include <memory>

namespace {

const QString enablePath = QStringLiteral("/api/push/enable");
// One GET of this path serves two readers: fetchStatusFromHub takes "enabled" from the answer,
// fetchUpstreamStates takes "upstreams".
const QString statusPath = QStringLiteral("/api/push/status");

// The id is also the SIP user, and the expected values build on it: personal("201") is reported
// with user 201 and password pw-201, personal("a") as label-a. The URI keeps the domain
// pbx.example even when the server argument carries a port.
SipAccount personal(const QString &id, const QString &server = QStringLiteral("pbx.example"))
{
    return TestAccounts::make(id, server, "sip:" + id + "@pbx.example", "UDP", AccountOrigin::hub);
}

// The account that upstream registration must pass over and that onAppResumed copies into the
// secure store. Its URI gives the user 300 and the domain org.example that the stored copy is
// checked for.
SipAccount orgExtension()
{
    return TestAccounts::make("ext", "org.example", "sip:300@org.example", "UDP", AccountOrigin::org, true);
}

// ordered_json keeps the keys in the order they were parsed, so comparing this list checks the
// order on the wire as well as the set of keys.
QStringList keysOf(const nlohmann::ordered_json &object)
{
    QStringList keys;
    for (auto it = object.begin(); it != object.end(); ++it) {
        keys << QString::fromStdString(it.key());
    }
    return keys;
}

// A credential store whose writes wait for the test to let them through.
class GatedSecureStore : public MemorySecureStoreBackend {
public:
    // Shared, so a write that is already waiting can hold the event by itself. The test fires it
    // to let the write go on.
    std::shared_ptr<OneShotEvent> gate = std::make_shared<OneShotEvent>();
    QCoro::Task<> write(const QString &key, const QString &value) override
    {
        // The local copy keeps the event alive in the coroutine frame across the suspension. key
        // and value stay references, so the caller has to keep both strings alive until the gate
        // opens and the base write has finished.
        const auto waiting = gate;
        co_await *waiting;
        co_await MemorySecureStoreBackend::write(key, value);
    }
};

} // namespace

class TestVoipPushService : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<FakeHub> m_hub;
    std::optional<TestSession> m_session;
    // What the accounts provider hands out. It is read at call time, so a case may change it
    // between two runs.
    QList<SipAccount> m_stored;
    std::optional<SipAccount> m_active;

    // Both lambdas capture this and copy the member on each call, so the providers need installing
    // once per case, however often the accounts change afterwards.
    void useStore()
    {
        // Copies first: GCC 12 moves from a member named in co_return.
        VoipPushService::setProvidersForTests(
            [this]() -> QCoro::Task<QList<SipAccount>> {
                QList<SipAccount> copy = m_stored;
                co_return copy;
            },
            [this]() -> QCoro::Task<std::optional<SipAccount>> {
                std::optional<SipAccount> copy = m_active;
                co_return copy;
            });
    }

private slots:
    // Set once for the whole class; the cases then step over debounce windows without sleeping.
    void initTestCase() { Clock::useVirtualTime(); }

    // The order matters: the resets come before the new state is built, the hub has to be started
    // before its base URL is read, and useStore() must follow resetForTests(), which drops
    // installed providers.
    void init()
    {
        TestEnv::reset();
        VoipPushService::resetForTests();
        m_hub = std::make_unique<FakeHub>();
        QVERIFY(m_hub->start());
        m_session.emplace(m_hub->baseUrl());
        // Requests of a signed-in case carry this token, which is why the header checks expect
        // "Bearer tok-1".
        m_session->signIn(QStringLiteral("tok-1"), 7);
        PlatformInfo::setPackageInfoForTests(PackageInfo{"1.2.3", "45"});
        m_stored.clear();
        m_active.reset();
        useStore();
        // Cleared after the setup, because signedOutSendsNothing compares the whole log with a
        // single line and any setup line left in it would fail that case.
        DebugLogger::instance().clearRecentForTests();
        // Keep later cases clear of an earlier case's debounce.
        Clock::advance(VoipPushService::debounceMs);
    }
    void cleanup()
    {
        m_hub.reset();
        m_session.reset();
    }

    // m_stored holds a personal account and an extension, so the missing sign-in is the reason
    // that nothing is sent. Each call ends with its neutral result: 0, nullopt or an empty map.
    void signedOutSendsNothing()
    {
        m_session->signIn(std::nullopt);
        m_stored = {personal("a"), orgExtension()};
        TestEnv::await(VoipPushService::onAppResumed());
        QCOMPARE(TestEnv::await(VoipPushService::ensureUpstreamGateways(m_stored)), 0);
        QCOMPARE(TestEnv::await(VoipPushService::fetchStatusFromHub()), std::nullopt);
        QCOMPARE(TestEnv::await(VoipPushService::fetchUpstreamStates()), (QMap<QString, QString>()));
        TestEnv::await(VoipPushService::releaseUpstreamGateway(personal("a")));
        QCOMPARE(m_hub->requestCount(), 0);
        // An exact comparison of the log: only ensureUpstreamGateways reports the skip, the
        // resume, the two status reads and the release stay silent.
        QCOMPARE(DebugLogger::instance().recentForTests(),
                 QStringList{"[VoipPush] ensureUpstreamGateways: skip (未ログイン)"});
    }

    // Signed in, but nothing remains once the extension is filtered out. The skip reason in the
    // log tells this apart from the signed-out case, which also returns 0.
    void onlyExtensionsSendsNothing()
    {
        QCOMPARE(TestEnv::await(VoipPushService::ensureUpstreamGateways({orgExtension()})), 0);
        QCOMPARE(m_hub->requestCount(), 0);
        QVERIFY(DebugLogger::instance().loggedForTests(
            "[VoipPush] ensureUpstreamGateways: skip (手動設定SIPアカウントが無い)"));
    }

    void answersTable()
    {
        // The three answers are used up in order, one per personal account: a gets the 200, b the
        // 422, c the 500. The extension stands between b and c in the list and must not consume
        // one.
        m_hub->on("POST", enablePath)
            .reply(200, "{}")
            .replyJson(422, QJsonObject{{"message", "このアカウントは登録できません"}})
            .reply(500, "oops");
        const int registered = TestEnv::await(
            VoipPushService::ensureUpstreamGateways({personal("a"), personal("b"), orgExtension(), personal("c")}));
        // Of four accounts three are sent and one succeeds. One failed account does not stop the
        // ones after it.
        QCOMPARE(registered, 1);
        QCOMPARE(m_hub->requestCount("POST", enablePath), 3);
        // Only b is listed, since its answer carried a message to show. c failed with a body that
        // is not JSON, so it appears in the log but not here.
        QCOMPARE(VoipPushService::lastUpstreamFailures(),
                 (QList<VoipPushService::UpstreamFailure>{{"label-b", "このアカウントは登録できません"}}));
        QVERIFY(DebugLogger::instance().loggedForTests(
            "[VoipPush] ensureUpstreamGateways: 3 件中 1 件を登録（理由の分かる失敗 1 件）"));
        QVERIFY(DebugLogger::instance().loggedForTests(
            "VoipPushService.ensureUpstreamGateways: label-c の代理登録に失敗 (POST /api/push/enable)"));
        const RecordedRequest first = m_hub->requests("POST", enablePath).first();
        QCOMPARE(first.header("Authorization"), QByteArray("Bearer tok-1"));
        QCOMPARE(first.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(first.header("Accept"), QByteArray("application/json"));
    }

    void failureMessages_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message"); // "" = not listed
        // The surrounding blanks are trimmed before the message is listed.
        QTest::newRow("hub message") << 422 << QByteArray(R"({"message":"  SIP サーバーに接続できません "})")
                                     << "SIP サーバーに接続できません";
        QTest::newRow("null message") << 500 << QByteArray(R"({"message":null})") << "";
        QTest::newRow("not json") << 502 << QByteArray("<html>") << "";
        // Three blanks trim to nothing, which counts as having no message.
        QTest::newRow("empty message") << 400 << QByteArray(R"({"message":"   "})") << "";
        // A message that is not a string is still listed in its text form, here the number 42 as
        // "42".
        QTest::newRow("number message") << 400 << QByteArray(R"({"message":42})") << "42";
    }
    // Each row is a failed registration, so the count is 0 throughout; the rows differ only in
    // whether the body gives a reason that can be listed under label-a.
    void failureMessages()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        m_hub->on("POST", enablePath).reply(status, body);
        QCOMPARE(TestEnv::await(VoipPushService::ensureUpstreamGateways({personal("a")})), 0);
        if (message.isEmpty()) {
            QVERIFY(VoipPushService::lastUpstreamFailures().isEmpty());
        } else {
            QCOMPARE(VoipPushService::lastUpstreamFailures(),
                     (QList<VoipPushService::UpstreamFailure>{{"label-a", message}}));
        }
    }

    void networkFailureCountsButIsNotListed()
    {
        // With the hub stopped there is no answer at all, hence no hub message to list. The
        // account is simply not counted as registered.
        m_hub->stop();
        QCOMPARE(TestEnv::await(VoipPushService::ensureUpstreamGateways({personal("a")})), 0);
        QVERIFY(VoipPushService::lastUpstreamFailures().isEmpty());
    }

    void nonJsonSuccessStillCounts()
    {
        // The status alone decides success. "OK" cannot be parsed as JSON, which is logged, and
        // the account still counts as 1.
        m_hub->on("POST", enablePath).reply(200, "OK");
        QCOMPARE(TestEnv::await(VoipPushService::ensureUpstreamGateways({personal("a")})), 1);
        QVERIFY(DebugLogger::instance().loggedForTests(
            "VoipPushService.sendEnable: enable レスポンスの JSON 解析に失敗（ext 未取得で続行）"));
    }

    // Pins the whole registration body: key order, value types and how each value derives from the
    // account. The server "pbx.example:5080" is split into ipaddr "pbx.example" and port 5080, and
    // the transport "tls" becomes "transport-tls".
    void registrationBody()
    {
        m_hub->on("POST", enablePath).reply(200, "{}");
        const SipAccount a = TestAccounts::withFields(personal("201", "pbx.example:5080"), [](SipAccountFields &f) {
            f.transport = "tls";
            f.codecs = {"PCMA/8000", "G722/16000"};
            f.dtmfMode = DtmfMode::rfc2833;
            f.keepAliveMethod = KeepAliveMethod::crlf;
            f.keepAliveInterval = 30;
            f.mediaEncryption = MediaEncryption::required;
        });
        TestEnv::await(VoipPushService::ensureUpstreamGateways({a}));
        // Parsed with the order kept, because QJsonObject sorts its keys and would hide a change
        // of order.
        const auto body = json::parseOrdered(m_hub->lastRequest("POST", enablePath).body);
        // QVERIFY leaves the test on failure, so the dereferences below are reached only with a
        // parsed object.
        QVERIFY(body && body->is_object());
        QCOMPARE(keysOf(*body),
                 (QStringList{"sip_domain", "ipaddr", "username", "password", "port", "transport_type_id", "bundle_id",
                              "app_version", "os_version", "sip_settings"}));
        // Without a sipDomain of its own the account's sip_domain equals ipaddr. The next case
        // sets one and the two differ.
        QCOMPARE(json::textForm((*body)["sip_domain"]), QStringLiteral("pbx.example"));
        QCOMPARE(json::textForm((*body)["ipaddr"]), QStringLiteral("pbx.example"));
        QCOMPARE(json::textForm((*body)["username"]), QStringLiteral("201"));
        QCOMPARE(json::textForm((*body)["password"]), QStringLiteral("pw-201"));
        // The port must travel as a JSON integer; the string "5080" would fail here.
        QVERIFY((*body)["port"].is_number_integer());
        QCOMPARE(json::asInteger((*body)["port"]), std::optional<qint64>(5080));
        QCOMPARE(json::textForm((*body)["transport_type_id"]), QStringLiteral("transport-tls"));
        QCOMPARE(json::textForm((*body)["bundle_id"]), QStringLiteral("fernio-client-tests"));
        // Version "1.2.3" and build "45" from init() are joined with a plus sign.
        QCOMPARE(json::textForm((*body)["app_version"]), QStringLiteral("1.2.3+45"));
        QVERIFY(json::textForm((*body)["os_version"]).startsWith("linux"));
        QVERIFY(json::textForm((*body)["os_version"]).size() <= 64);
        // body is const, and operator[] on a const object needs the key to exist. The key
        // comparison above has already established that.
        const auto &settings = (*body)["sip_settings"];
        QCOMPARE(keysOf(settings),
                 (QStringList{"dtmf_mode", "codecs", "keep_alive_method", "keep_alive_interval", "media_encryption"}));
        // The dump comparison also fixes the nested types: codecs stays a list in the account's
        // order and the interval is a bare number.
        QCOMPARE(
            QString::fromUtf8(json::dump(settings)),
            QStringLiteral(
                R"({"dtmf_mode":"rfc2833","codecs":["PCMA/8000","G722/16000"],"keep_alive_method":"crlf","keep_alive_interval":30,"media_encryption":"required"})"));
    }

    // Three variations of the body in one request: a separate SIP domain, digest authentication,
    // and a version that is too long.
    void bodyWithSipDomainDigestAndLongVersion()
    {
        m_hub->on("POST", enablePath).reply(200, "{}");
        // A version of 40 nines with no build, to see it cut to 32 characters in app_version.
        PlatformInfo::setPackageInfoForTests(PackageInfo{QString(40, QLatin1Char('9')), ""});
        const SipAccount a =
            TestAccounts::withFields(personal("201"), [](SipAccountFields &f) { f.sipDomain = "sip.example"; });
        QCOMPARE(UpstreamAuthPrefs::accountKey(a), QStringLiteral("201@sip.example"));
        UpstreamAuthPrefs::save(UpstreamAuthPrefs::accountKey(a), true, "  asterisk  ");
        QCOMPARE(UpstreamAuthPrefs::realm("201@sip.example"), QStringLiteral("asterisk"));
        TestEnv::await(VoipPushService::ensureUpstreamGateways({a}));
        const auto body = json::parseOrdered(m_hub->lastRequest("POST", enablePath).body);
        QVERIFY(body);
        // Digest adds auth_mode and realm, placed between os_version and sip_settings; without it
        // the two keys are absent, as registrationBody shows.
        QCOMPARE(keysOf(*body),
                 (QStringList{"sip_domain", "ipaddr", "username", "password", "port", "transport_type_id", "bundle_id",
                              "app_version", "os_version", "auth_mode", "realm", "sip_settings"}));
        QCOMPARE(json::textForm((*body)["sip_domain"]), QStringLiteral("sip.example"));
        QCOMPARE(json::textForm((*body)["ipaddr"]), QStringLiteral("pbx.example"));
        QCOMPARE(json::textForm((*body)["app_version"]), QString(32, QLatin1Char('9')));
        QCOMPARE(json::textForm((*body)["auth_mode"]), QStringLiteral("digest"));
        QCOMPARE(json::textForm((*body)["realm"]), QStringLiteral("asterisk"));
    }

    void unreadableVersionIsLeftOut()
    {
        // The request is still sent when the version cannot be read. app_version is then missing
        // from the body altogether, not sent as null.
        m_hub->on("POST", enablePath).reply(200, "{}");
        PlatformInfo::setPackageInfoForTests(std::nullopt, true);
        TestEnv::await(VoipPushService::ensureUpstreamGateways({personal("a")}));
        const QJsonObject body = m_hub->lastRequest("POST", enablePath).jsonObject();
        QVERIFY(!body.contains("app_version"));
        QVERIFY(DebugLogger::instance().loggedForTests("VoipPushService._appVersion: 取得に失敗（null を返す）"));
    }

    void optedOutAccountsNeverLeaveTheDevice()
    {
        m_hub->on("POST", enablePath).reply(200, "{}");
        // The password is a marker text that can be searched for in the raw bodies, so a leak
        // under any key would be found.
        const SipAccount kept = TestAccounts::withFields(personal("a"), [](SipAccountFields &f) {
            f.syncOptOut = true;
            f.password = "never-sent";
        });
        // Only b is sent and counted; the opted-out account neither fails nor uses up a request.
        QCOMPARE(TestEnv::await(VoipPushService::ensureUpstreamGateways({kept, personal("b")})), 1);
        QCOMPARE(m_hub->requestCount(), 1);
        QCOMPARE(m_hub->lastRequest().jsonObject().value("username").toString(), QStringLiteral("b"));
        for (const RecordedRequest &r : m_hub->requests()) {
            QVERIFY(!r.body.contains("never-sent"));
        }
        // With the opted-out account alone the request total stays at 1, so this second run sent
        // nothing.
        QCOMPARE(TestEnv::await(VoipPushService::ensureUpstreamGateways({kept})), 0);
        QCOMPARE(m_hub->requestCount(), 1);
    }

    void signInChangeStopsTheRun()
    {
        // Holding the first answer keeps the run suspended between a and b, the moment at which
        // the session is to change.
        m_hub->on("POST", enablePath).reply(FakeAnswer(200, "{}").held());
        auto run = VoipPushService::ensureUpstreamGateways({personal("a"), personal("b")});
        // Without this wait the new sign-in could come before a's request was out, and the case
        // would test something else.
        QVERIFY(m_hub->waitForHeld(1));
        m_session->signIn(QStringLiteral("tok-2"), 8);
        m_hub->release();
        // The answer for a still counts, giving 1, but the run notices the new session before it
        // turns to b, so only one request is recorded. The task is moved because a QCoro task
        // cannot be copied.
        QCOMPARE(TestEnv::await(std::move(run)), 1);
        QCOMPARE(m_hub->requestCount("POST", enablePath), 1);
    }

    // The first run is at 0, the resume at 5000 is skipped, and the run at 10000 goes through.
    // That also shows that a skipped call does not restart the window, since only 5000 have passed
    // since it.
    void debounce()
    {
        m_stored = {personal("a")};
        m_hub->on("POST", enablePath).reply(200, "{}");
        // onAppResumed also asks for the push status, so this answer is needed although the case
        // counts only the registrations.
        m_hub->on("GET", statusPath).replyJson(200, QJsonObject{{"enabled", true}});
        TestEnv::await(VoipPushService::onAppResumed());
        Clock::advance(5000);
        TestEnv::await(VoipPushService::onAppResumed());
        QCOMPARE(m_hub->requestCount("POST", enablePath), 1);
        QVERIFY(DebugLogger::instance().loggedForTests(
            "[VoipPush] ensureUpstreamGatewaysFromStore: skip (直前に実行済み)"));
        Clock::advance(5000);
        // Called directly, the store-driven run falls under the same debounce as the resume; it
        // returns 1 because the window is over by now.
        QCOMPARE(TestEnv::await(VoipPushService::ensureUpstreamGatewaysFromStore()), 1);
        QCOMPARE(m_hub->requestCount("POST", enablePath), 2);
        // The settings screen's direct run is not debounced.
        QCOMPARE(TestEnv::await(VoipPushService::ensureUpstreamGateways(m_stored)), 1);
        QCOMPARE(m_hub->requestCount("POST", enablePath), 3);
    }

    void withoutProviderNothingRuns()
    {
        // A second reset, which drops the providers installed by init().
        VoipPushService::resetForTests();
        QCOMPARE(TestEnv::await(VoipPushService::ensureUpstreamGatewaysFromStore()), 0);
        QVERIFY(DebugLogger::instance().loggedForTests(
            "[VoipPush] ensureUpstreamGatewaysFromStore: skip (accountsProvider が無い)"));
    }

    // Two resumes, with the hub reporting push as off both times. The first has an extension in
    // the account list and keeps its stored copy; the second has none and removes it.
    void resumeStoresTheExtensionAndFollowsTheHub()
    {
        m_stored = {personal("a"), orgExtension()};
        m_hub->on("POST", enablePath).reply(200, "{}");
        m_hub->on("GET", statusPath).replyJson(200, QJsonObject{{"enabled", false}});
        // The local state is set against the hub's answer, so the checks below prove that it was
        // overwritten and the old token dropped.
        Preferences::instance().setBool(VoipPushService::enabledKey, true);
        Preferences::instance().setString(VoipPushService::tokenKey, "old");
        TestEnv::await(VoipPushService::onAppResumed());
        QCOMPARE(TestEnv::await(SecureStore::instance().read(VoipPushService::extensionKey)),
                 std::optional<QString>(
                     R"({"username":"300","domain":"org.example","port":5060,"transport":"udp","password":"pw-ext"})"));
        QCOMPARE(Preferences::instance().getBool(VoipPushService::enabledKey), std::optional<bool>(false));
        QVERIFY(!Preferences::instance().contains(VoipPushService::tokenKey));
        QVERIFY(DebugLogger::instance().loggedForTests("[VoipPush] onAppResumed: org=label-ext"));
        QVERIFY(DebugLogger::instance().loggedForTests("[VoipPush] ensureOrgTokenRegistered: skip (token null/empty)"));
        // The extension is stored, so its copy stays although push is off.
        QVERIFY(TestEnv::await(SecureStore::instance().read(VoipPushService::extensionKey)).has_value());

        // Without an extension the copy goes when the hub says push is off.
        Clock::advance(VoipPushService::debounceMs);
        m_stored = {personal("a")};
        TestEnv::await(VoipPushService::onAppResumed());
        QVERIFY(!TestEnv::await(SecureStore::instance().read(VoipPushService::extensionKey)).has_value());
        QVERIFY(DebugLogger::instance().loggedForTests("[VoipPush] onAppResumed: org=null"));
        // Covers both resumes: following the hub changes local state only, and no disable or token
        // registration is sent back to it.
        QCOMPARE(m_hub->requestCount("POST", "/api/push/disable"), 0);
        QCOMPARE(m_hub->requestCount("POST", "/api/push/register-token"), 0);
    }

    void extensionWithoutPasswordIsNotStored()
    {
        // An otherwise complete extension, so the empty password is the only reason for the skip.
        m_stored = {TestAccounts::withFields(orgExtension(), [](SipAccountFields &f) { f.password.clear(); })};
        // The hub reports push as on; a missing copy therefore cannot be the result of the
        // clean-up done when push is off.
        m_hub->on("GET", statusPath).replyJson(200, QJsonObject{{"enabled", true}});
        TestEnv::await(VoipPushService::onAppResumed());
        QVERIFY(!TestEnv::await(SecureStore::instance().read(VoipPushService::extensionKey)).has_value());
        QVERIFY(DebugLogger::instance().loggedForTests(
            "[VoipPush] persistExtForPush: skip (password empty for label-ext)"));
    }

    // The sign-out (state cleared, then the purge removes the copy) lands while the resume is
    // out: the extension's details are not written back afterwards.
    void signOutDuringTheResumeLeavesNoExtensionCopy_data()
    {
        // The flag chooses where the resume is suspended when the sign-out arrives: at the account
        // load or inside the store's write.
        QTest::addColumn<bool>("duringTheWrite");
        QTest::newRow("while the accounts load") << false;
        QTest::newRow("while the write is out") << true;
    }
    void signOutDuringTheResumeLeavesNoExtensionCopy()
    {
        QFETCH(bool, duringTheWrite);
        // Ownership moves into setBackend; store is a plain pointer to the installed backend and
        // is valid only while that stays in place. The cast holds because the backend returned is
        // the one just passed in.
        auto *store = static_cast<GatedSecureStore *>(SecureStore::setBackend(std::make_unique<GatedSecureStore>()));
        const auto loaded = std::make_shared<OneShotEvent>();
        m_stored = {orgExtension()};
        VoipPushService::setProvidersForTests(
            [this, loaded]() -> QCoro::Task<QList<SipAccount>> {
                // The event is held by the coroutine itself, but m_stored is reached through the
                // lambda's captured this after the wait, so the lambda object has to outlive the
                // suspension.
                const auto waiting = loaded;
                co_await *waiting;
                QList<SipAccount> copy = m_stored;
                co_return copy;
            },
            {});
        m_hub->on("GET", statusPath).replyJson(200, QJsonObject{{"enabled", true}});
        auto resume = VoipPushService::onAppResumed();
        // Exactly one of the two waits is opened. In the first row the gate is already open, so a
        // write attempted after the sign-out would reach the store unhindered and fail the case.
        if (duringTheWrite) {
            loaded->fire(); // resolved and written, the write waits in the store
        } else {
            store->gate->fire();
        }
        TestEnv::drainEvents();
        m_session->session().clearState();
        // Started while the resume is still suspended, and not awaited yet: in the second row the
        // pending write has to be released first.
        auto purging = VoipPushService::clearStoredExtension();
        TestEnv::drainEvents();
        // Opens whichever wait is left. The other event was fired above and is fired a second time
        // here.
        loaded->fire();
        store->gate->fire();
        // Both tasks must be finished before the store is read, otherwise a late write could slip
        // past the check.
        TestEnv::await(std::move(purging));
        TestEnv::await(std::move(resume));
        QVERIFY(!store->values().count(VoipPushService::extensionKey));
        // Only the first row expects this line. In the second the details were already handed to
        // the store when the sign-out came, so removing them is up to the purge.
        if (!duringTheWrite) {
            QVERIFY(
                DebugLogger::instance().loggedForTests("[VoipPush] persistExtForPush: skip (ログイン状態が変わった)"));
        }
    }

    void signOutPurgeRemovesTheExtensionCopy()
    {
        // Written straight into the store, so the purge is tested without a resume before it.
        TestEnv::await(SecureStore::instance().write(VoipPushService::extensionKey, "{}"));
        TestEnv::await(VoipPushService::clearStoredExtension());
        QVERIFY(!TestEnv::await(SecureStore::instance().read(VoipPushService::extensionKey)).has_value());
    }

    void pushStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // Unknown is kept apart from off, because a resume acts on off by clearing the token and
        // possibly the extension copy.
        QTest::addColumn<int>("expected"); // -1 none, 0 false, 1 true
        QTest::addColumn<QString>("logLine");
        QTest::newRow("enabled") << 200 << QByteArray(R"({"enabled":true})") << 1 << "";
        QTest::newRow("disabled") << 200 << QByteArray(R"({"enabled":false})") << 0 << "";
        // The text "yes" is not converted to a boolean; the answer counts as unknown.
        QTest::newRow("not a boolean") << 200 << QByteArray(R"({"enabled":"yes"})") << -1 << "";
        QTest::newRow("array") << 200 << QByteArray("[]") << -1 << "";
        QTest::newRow("not json") << 200 << QByteArray("nope") << -1
                                  << "VoipPushService.fetchStatusFromHub: GET /api/push/status 通信失敗（判断不能）";
        QTest::newRow("server error") << 503 << QByteArray("{}") << -1
                                      << "VoipPushService.fetchStatusFromHub: GET /api/push/status 非200 "
                                         "status=503（判断不能・ローカル状態を維持）";
    }
    void pushStatus()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, expected);
        QFETCH(QString, logLine);
        m_hub->on("GET", statusPath).reply(status, body);
        const auto enabled = TestEnv::await(VoipPushService::fetchStatusFromHub());
        QCOMPARE(enabled, expected < 0 ? std::nullopt : std::optional<bool>(expected == 1));
        // An empty logLine means that the row makes no statement about the log, not that nothing
        // was logged.
        if (!logLine.isEmpty()) {
            QVERIFY(DebugLogger::instance().loggedForTests(logLine));
        }
        QCOMPARE(m_hub->lastRequest().header("Authorization"), QByteArray("Bearer tok-1"));
    }

    void upstreamStates_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("expected"); // "key=state"
        // Seven entries give three states. 201 appears first as text and then as a number, both
        // forming the key "201|pbx.example", so "expired" replaces "registered". A missing or null
        // domain leaves the part after the bar empty. An empty username, an empty state and a
        // non-object are dropped.
        QTest::newRow("states, later duplicate wins, incomplete skipped")
            << 200 << QByteArray(R"({"upstreams":[{"username":"201","sip_domain":"pbx.example","state":"registered"},
                                            {"username":"202","state":"failed"},
                                            {"username":"","sip_domain":"x","state":"registered"},
                                            {"username":"203","sip_domain":"x","state":""},
                                            "not an object",
                                            {"username":201,"sip_domain":"pbx.example","state":"expired"},
                                            {"username":"204","sip_domain":null,"state":"registered"}]})")
            << QStringList{"201|pbx.example=expired", "202|=failed", "204|=registered"};
        QTest::newRow("upstreams not a list") << 200 << QByteArray(R"({"upstreams":{}})") << QStringList();
        QTest::newRow("not an object") << 200 << QByteArray("[]") << QStringList();
        QTest::newRow("server error") << 500 << QByteArray("{}") << QStringList();
    }
    void upstreamStates()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, expected);
        m_hub->on("GET", statusPath).reply(status, body);
        const auto states = TestEnv::await(VoipPushService::fetchUpstreamStates());
        QStringList got;
        // QMap iterates in key order, so the expected list has to be sorted by key and does not
        // depend on the order of the entries in the answer.
        for (auto it = states.cbegin(); it != states.cend(); ++it) {
            got << it.key() + "=" + it.value();
        }
        QCOMPARE(got, expected);
        // The log texts below contain fixed numbers, 500 and 3. A new row with another error
        // status or another count of states needs them adapted.
        if (status != 200) {
            QVERIFY(DebugLogger::instance().loggedForTests(
                "VoipPushService.fetchUpstreamStates: GET /api/push/status 非200 status=500（判断不能・表示しない）"));
        } else if (!expected.isEmpty()) {
            QVERIFY(DebugLogger::instance().loggedForTests(
                "VoipPushService.fetchUpstreamStates: 3 件の登録状態を取得した"));
        }
    }

    // The session is signed in but no push token is stored. enable() fails without a message and
    // the release is skipped, both without a request, whereas ensureUpstreamGateways does send
    // without a token in the cases above.
    void tokenlessOperations()
    {
        QCOMPARE(VoipPushService::getToken(), std::nullopt);
        const auto result = TestEnv::await(VoipPushService::enable(personal("a")));
        QVERIFY(!result.ok);
        QVERIFY(!result.message);
        TestEnv::await(VoipPushService::releaseUpstreamGateway(personal("a")));
        QVERIFY(DebugLogger::instance().loggedForTests("[VoipPush] releaseUpstreamGateway: skip (token 無し) label-a"));
        QCOMPARE(m_hub->requestCount(), 0);
        QVERIFY(!VoipPushService::isEnabled());
    }

    void authPrefsFallBackOnFailure()
    {
        UpstreamAuthPrefs::save("k", true, " r ");
        QVERIFY(UpstreamAuthPrefs::useDigest("k"));
        // Saving the choice does not make it the active one; the two are read separately.
        QVERIFY(!UpstreamAuthPrefs::activeDigest("k"));
        // A failing read must give the defaults, no digest and an empty realm, although both were
        // saved just before.
        TestEnv::preferences().setFailReads(true);
        QVERIFY(!UpstreamAuthPrefs::useDigest("k"));
        QCOMPARE(UpstreamAuthPrefs::realm("k"), QString());
        TestEnv::preferences().setFailReads(false);
        TestEnv::preferences().setFailWrites(true);
        // The failed save neither throws nor changes the stored value: digest is still on when it
        // is read back after writes work again.
        UpstreamAuthPrefs::save("k", false, "x");
        TestEnv::preferences().setFailWrites(false);
        QVERIFY(UpstreamAuthPrefs::useDigest("k"));
    }
};
APP_TEST(TestVoipPushService);

#include "test_voip_push_service.moc"
