/*
 * Runs KioskController and the mapping from hub credentials to a SipAccount against a fake hub and
 * a secure store held in memory. The fetch cases script an answer on the hub, run
 * fetchFromScannedValue to its end through TestEnv::await, then check the result, the recorded
 * request or the stored values. The mode cases go through activate, verifyPin and exit and read
 * the store's keys directly. Cases that need the store to refuse or record an operation put their
 * own backend in with SecureStore::setBackend and end with TestEnv::reset.
 */
#include "test_env.h"
#include "test_registry.h"

#include "fake_hub/fake_hub.h"

#include "base/json_util.h"
#include "core/errors/api_exception.h"
#include "core/log/debug_logger.h"
#include "hub/hub_request.h"
#include "kiosk/kiosk_controller.h"
#include "kiosk/kiosk_credentials.h"
#include "platform/http_client.h"
#include "platform/secure_store.h"

#include <QTest>
#include <QUuid>

namespace {

// A store whose nth write (counted from 1) fails; every other operation works.
class FailingWriteBackend : public MemorySecureStoreBackend {
public:
    explicit FailingWriteBackend(int failingWrite) : m_failingWrite(failingWrite) {}
    QCoro::Task<> write(const QString &key, const QString &value) override
    {
        // The count goes up before the comparison and the throw comes before the base write, so
        // the refused value is not stored. With failingWrite 2 the first write is kept, the second
        // throws, and a third would be kept again.
        if (++m_writes == m_failingWrite) {
            throw SecureStoreError(QStringLiteral("write refused"));
        }
        co_await MemorySecureStoreBackend::write(key, value);
    }

private:
    int m_failingWrite;
    int m_writes = 0;
};

// A store that cannot remove the kiosk switch (a keychain locked meanwhile).
class StickySwitchStore : public MemorySecureStoreBackend {
public:
    QCoro::Task<> remove(const QString &key) override
    {
        // Just the switch is refused; other keys are still removed. The switch's value stays in
        // the store, so the mode still reads as on after the failed exit.
        if (key == KioskController::activeKey) {
            throw SecureStoreError(QStringLiteral("remove refused"));
        }
        co_await MemorySecureStoreBackend::remove(key);
    }
};

// The path the controller has to build from the scanned link below: the token ends at the question
// mark. The link's own host plays no part, since the request goes to the base URL handed to the
// fetch.
const QString provisioningPath = QStringLiteral("/provisioning/tok_ABCdef-123456789/kiosk-credentials");
const QString scanned = QStringLiteral("https://admin.example/provisioning/tok_ABCdef-123456789?x=1");

// value() throws when the text does not parse, so a mistyped answer in a case stops that case
// instead of giving an empty object.
nlohmann::ordered_json object(const QByteArray &text) { return json::parseOrdered(text).value(); }

} // namespace

class TestKioskController : public QObject {
    Q_OBJECT
    FakeHub hub;

private slots:
    // One hub serves all cases, so its base URL stays the same. If it cannot start, Qt Test runs
    // none of them.
    void initTestCase() { QVERIFY(hub.start()); }
    void init()
    {
        // Qt Test calls init before each data row too. Without the clearing, a row could get the
        // previous row's answer, and the checks on requestCount would count earlier requests.
        TestEnv::reset();
        hub.clearRoutes();
        hub.clearRequests();
    }

    void parseToken_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("token"); // empty: none
        // In a link the path marks the token, so its length does not matter: six characters here
        // and three in the next row are enough.
        QTest::newRow("query ends it") << "https://x/provisioning/Ab_9-z?q=1"
                                       << "Ab_9-z";
        QTest::newRow("segment ends it") << "https://x/provisioning/tok/more"
                                         << "tok";
        QTest::newRow("spaces around") << "  https://x/provisioning/tok  "
                                       << "tok";
        // Text that is no link is taken as a token from 16 characters on, counted after trimming;
        // the next row has 15 and gives none.
        QTest::newRow("bare 16") << "  abcdefghijklmnop  "
                                 << "abcdefghijklmnop";
        QTest::newRow("bare 15") << "abcdefghijklmno"
                                 << "";
        // Fifteen letters and the full stop make 16 characters, so it is the character that is
        // refused here and not the length.
        QTest::newRow("full stop") << "abcdefghijklmno."
                                   << "";
        QTest::newRow("question mark first") << "https://x/provisioning/?a=b"
                                             << "";
        // The capital P keeps the link form from matching, and the colon and slashes keep the
        // whole text from passing as a bare token.
        QTest::newRow("case-sensitive") << "https://x/Provisioning/tok"
                                        << "";
        // Trimming does not reach a line break inside the text. The 16 good characters before it
        // must not be accepted on their own.
        QTest::newRow("bare with newline") << "abcdefghijklmnop\nq"
                                           << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void parseToken()
    {
        QFETCH(QString, text);
        QFETCH(QString, token);
        const auto parsed = KioskController::parseToken(text);
        QCOMPARE(parsed.value_or(QString()), token);
        // value_or makes a missing token and an empty one look alike; this line tells them apart,
        // so an empty token is never reported as found.
        QCOMPARE(parsed.has_value(), !token.isEmpty());
    }

    void account_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("transport");
        // Host and port are joined with a colon and the transport is put in capitals: "h", 5061
        // and "tls" become "h:5061" and "TLS".
        QTest::newRow("port number") << QByteArray(R"({"host":"h","port":5061,"transport":"tls"})") << "h:5061"
                                     << "TLS";
        QTest::newRow("port text") << QByteArray(R"({"host":"h","port":"5070","transport":"tcp"})") << "h:5070"
                                   << "TCP";
        // Read by the text form every hub answer is read by: a fraction stays one.
        QTest::newRow("port as a whole fraction") << QByteArray(R"({"host":"h","port":5061.0})") << "h:5061.0"
                                                  << "UDP";
        // An empty port counts as no port, so no colon is left hanging after the host. A missing
        // transport becomes UDP.
        QTest::newRow("port empty") << QByteArray(R"({"host":"h","port":""})") << "h"
                                    << "UDP";
        QTest::newRow("port absent") << QByteArray(R"({"host":"h"})") << "h"
                                     << "UDP";
        // A JSON null is read as absent and not as the text "null"; without a host the server is
        // empty.
        QTest::newRow("nulls are absent") << QByteArray(R"({"host":null,"port":null,"transport":null})") << ""
                                          << "UDP";
    }
    void account()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, server);
        QFETCH(QString, transport);
        // The label is the caller's argument; the id is the same whatever the answer holds.
        const SipAccount a = sipAccountFromKioskCredentials(object(answer), "受付");
        QCOMPARE(a.server(), server);
        QCOMPARE(a.transport(), transport);
        QCOMPARE(a.id(), QStringLiteral("kiosk-device-account"));
        QCOMPARE(a.label(), QStringLiteral("受付"));
    }

    void accountFields()
    {
        const SipAccount a = sipAccountFromKioskCredentials(
            object(R"({"host":"pbx.example","port":5060,"username":"kiosk01","password":"pw","domain":"d.example"})"),
            "L");
        // The username goes in alone, without the domain, which has its own field.
        QCOMPARE(a.sipUri(), QStringLiteral("kiosk01"));
        QCOMPARE(a.sipDomain(), QStringLiteral("d.example"));
        QCOMPARE(a.password(), QStringLiteral("pw"));
        // From here on the answer has no matching member, so these are the fixed settings of a
        // kiosk account. The codec list is compared whole: a second codec would fail the case.
        QCOMPARE(a.displayName(), QString());
        QCOMPARE(a.allowBadCert(), false);
        QCOMPARE(a.keepAliveMethod(), KeepAliveMethod::options);
        QCOMPARE(a.keepAliveInterval(), 15);
        QCOMPARE(a.dtmfMode(), DtmfMode::autoMode);
        QCOMPARE(a.codecs(), QStringList{QStringLiteral("PCMU/8000")});
        QCOMPARE(a.mediaEncryption(), MediaEncryption::autoMode);
        QCOMPARE(a.origin(), AccountOrigin::local);
        QVERIFY(!a.syncId() && !a.updatedAt() && !a.callerIdPrefixGroupId());
        QVERIFY(!a.syncOptOut() && !a.isPbxExtension());
    }

    void statusText() { QCOMPARE(textForm(KioskEnterStatus::alreadyRegistered), "KioskEnterStatus.alreadyRegistered"); }

    void success_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("pin");
        QTest::newRow("label and pin") << QByteArray(R"({"host":"h","label":"受付 1","kiosk_pin":"1234"})") << "受付 1"
                                       << "1234";
        // A PIN sent as a number is turned into text, because the PIN is stored and compared as
        // text.
        QTest::newRow("pin number") << QByteArray(R"({"host":"h","label":"L","kiosk_pin":4321})") << "L"
                                    << "4321";
        // An empty label is replaced by the default one just as an absent label is, and a null PIN
        // comes out as an empty string, which means no PIN.
        QTest::newRow("label empty") << QByteArray(R"({"host":"h","label":"","kiosk_pin":null})") << "据え置き端末"
                                     << "";
        QTest::newRow("label absent") << QByteArray(R"({"host":"h"})") << "据え置き端末"
                                      << "";
    }
    void success()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, label);
        QFETCH(QString, pin);
        hub.on("POST", provisioningPath).reply(200, answer);
        KioskController kiosk;
        const auto result = TestEnv::await(kiosk.fetchFromScannedValue(hub.baseUrl(), scanned));
        QCOMPARE(result.status, KioskEnterStatus::success);
        QVERIFY(result.account);
        QCOMPARE(result.account->label(), label);
        QCOMPARE(result.pin, pin);

        const RecordedRequest r = hub.lastRequest();
        QCOMPARE(r.path, provisioningPath);
        // The request carries no login; what identifies it is the token in the path and the
        // device_uid in the body.
        QVERIFY(!r.hasHeader("Authorization"));
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(r.header("Accept"), QByteArray("application/json"));
        // The store holds no uid when the case begins, so this one was made by the fetch. It has
        // to be stored as well as sent, or the next fetch would present another device.
        const QString uid = TestEnv::secureStore().values().at(QStringLiteral("kiosk_device_uid"));
        QCOMPARE(json::textForm(object(r.body).at("device_uid")), uid);
        QCOMPARE(QUuid::fromString(uid).version(), QUuid::Random);
        // Provisioning stores nothing of the mode.
        QVERIFY(!TestEnv::secureStore().values().count(QStringLiteral("kiosk_active")));
    }

    void unsuccessful_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<KioskEnterStatus>("expected");
        // 409 is the one refusal with a status of its own; the other rows all end as failed.
        QTest::newRow("409") << 409 << QByteArray("{}") << KioskEnterStatus::alreadyRegistered;
        QTest::newRow("403") << 403 << QByteArray(R"({"message":"no"})") << KioskEnterStatus::failed;
        // The body is not JSON, yet the result is failed and no exception: on an error status the
        // body's form does not decide the outcome.
        QTest::newRow("503") << 503 << QByteArray("<html>down</html>") << KioskEnterStatus::failed;
        // Valid JSON that is not an object ends as failed, even when an object with a host lies
        // inside the list.
        QTest::newRow("200 list") << 200 << QByteArray(R"([{"host":"h"}])") << KioskEnterStatus::failed;
        QTest::newRow("200 text") << 200 << QByteArray(R"("ok")") << KioskEnterStatus::failed;
    }
    void unsuccessful()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(KioskEnterStatus, expected);
        hub.on("POST", provisioningPath).reply(status, body);
        KioskController kiosk;
        const auto result = TestEnv::await(kiosk.fetchFromScannedValue(hub.baseUrl(), scanned));
        QCOMPARE(result.status, expected);
        QVERIFY(!result.account);
        // One request also after the 503: the fetch does not try again by itself.
        QCOMPARE(hub.requestCount(), 1);
    }

    // A 200 whose body is not JSON throws, unlike valid JSON of the wrong shape, which ends as
    // failed. Callers must handle both. Parser errors often quote the input, which could put a
    // password into a message.
    void htmlSuccessThrowsWithoutQuotingTheBody()
    {
        hub.on("POST", provisioningPath).reply(200, "<html>password=hunter2</html>");
        KioskController kiosk;
        try {
            TestEnv::await(kiosk.fetchFromScannedValue(hub.baseUrl(), scanned));
            QFAIL("no error");
        } catch (const json::FormatError &e) {
            QVERIFY(!e.message().contains(QStringLiteral("hunter2")));
        }
    }

    // An answer longer than any real one is given up unread, as every answer of the hub is.
    void anAnswerOverTheBoundIsRefusedUnread()
    {
        // The header announces one byte more than the limit while the body is just "{}", which
        // would otherwise be a good answer. The refusal can therefore come from the announced
        // length alone.
        const QByteArray over = QByteArray::number(HubRequest::answerLimitBytes + 1);
        hub.on("POST", provisioningPath).reply(FakeAnswer(200, "{}").header("Content-Length", over).streamed());
        KioskController kiosk;
        try {
            TestEnv::await(kiosk.fetchFromScannedValue(hub.baseUrl(), scanned));
            QFAIL("an answer over the bound must not reach the reader");
        } catch (const ApiException &e) {
            QCOMPARE(e.statusCode(), 200);
            QCOMPARE(e.message(), HubRequest::answerTooLargeMessage);
        }
        // The announced length is never delivered, so the stream is ended here and not left open
        // for the next case.
        hub.cutStream();
    }

    void unreachableHubThrows()
    {
        // Starting and stopping a second hub yields an address where nothing listens any more, and
        // leaves the shared hub running for the other cases. The address is read before the stop.
        FakeHub gone;
        QVERIFY(gone.start());
        const QString base = gone.baseUrl();
        gone.stop();
        KioskController kiosk;
        QVERIFY_THROWS_EXCEPTION(NetworkError, TestEnv::await(kiosk.fetchFromScannedValue(base, scanned)));
    }

    // The token is checked before the device uid is made, so a wrong code leaves the store empty.
    void invalidQrSendsNothingAndMakesNoIdentity()
    {
        KioskController kiosk;
        const auto result = TestEnv::await(kiosk.fetchFromScannedValue(hub.baseUrl(), "https://x/other/abc"));
        QCOMPARE(result.status, KioskEnterStatus::invalidQr);
        QCOMPARE(hub.requestCount(), 0);
        QVERIFY(TestEnv::secureStore().values().empty());
    }

    // No log line carries the token, the SIP password or the PIN of the answer.
    void logLinesCarryNoSecrets()
    {
        hub.on("POST", provisioningPath)
            .reply(200, R"({"host":"h","username":"u","password":"Sip-Secret-77","kiosk_pin":"8642"})");
        KioskController kiosk;
        TestEnv::await(kiosk.fetchFromScannedValue(hub.baseUrl(), scanned));
        // The second answer takes the path where parsing fails, since an error's text could carry
        // the body into the log.
        hub.on("POST", provisioningPath).reply(200, "not json Sip-Secret-77");
        QVERIFY_THROWS_EXCEPTION(json::FormatError,
                                 TestEnv::await(kiosk.fetchFromScannedValue(hub.baseUrl(), scanned)));
        const QStringList lines = DebugLogger::instance().recentForTests();
        // Shows that the fetch did log something; with an empty log the loop below would pass
        // without checking a line.
        QVERIFY(DebugLogger::instance().loggedForTests(QStringLiteral("kiosk: 登録情報の応答 status=200")));
        for (const QString &line : lines) {
            QVERIFY2(!line.contains(QStringLiteral("tok_ABCdef")), qPrintable(line));
            QVERIFY2(!line.contains(QStringLiteral("Sip-Secret-77")), qPrintable(line));
            QVERIFY2(!line.contains(QStringLiteral("8642")), qPrintable(line));
        }
    }

    void sameIdentityAfterExit()
    {
        hub.on("POST", provisioningPath).reply(200, R"({"host":"h"})");
        KioskController kiosk;
        TestEnv::await(kiosk.fetchFromScannedValue(hub.baseUrl(), scanned));
        const QByteArray first = hub.lastRequest().body;
        // The mode is switched on first so that the exit has something to remove. The bodies are
        // then compared whole, so a new uid after the exit would show.
        TestEnv::await(kiosk.activate("L", ""));
        TestEnv::await(kiosk.exit());
        TestEnv::await(kiosk.fetchFromScannedValue(hub.baseUrl(), scanned));
        QCOMPARE(hub.lastRequest().body, first);
    }

    void pinAndExit_data()
    {
        QTest::addColumn<QString>("pin");
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("hasPin");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("right") << "1234"
                               << "1234" << true << true;
        // Spaces around the input are dropped before the comparison; the rows after this one show
        // that the rest must match in full, neither shorter nor longer.
        QTest::newRow("padded") << "1234"
                                << " 1234 " << true << true;
        QTest::newRow("wrong") << "1234"
                               << "1235" << true << false;
        QTest::newRow("prefix") << "1234"
                                << "123" << true << false;
        QTest::newRow("longer") << "1234"
                                << "12345" << true << false;
        QTest::newRow("empty input") << "1234"
                                     << "" << true << false;
        // The trimming applies to the input alone: "12" is compared with the stored " 12 " and
        // differs.
        QTest::newRow("stored padded") << " 12 "
                                       << "12" << true << false;
        // Without a PIN any input is accepted, so the exit is open to everyone.
        QTest::newRow("no pin") << ""
                                << "anything" << false << true;
    }
    void pinAndExit()
    {
        QFETCH(QString, pin);
        QFETCH(QString, input);
        QFETCH(bool, hasPin);
        QFETCH(bool, accepted);
        KioskController kiosk;
        // Put in before the activation, so that the check after the exit can tell a kept uid from
        // a newly made one.
        TestEnv::secureStore().setValueDirect("kiosk_device_uid", "uid-1");
        TestEnv::await(kiosk.activate("受付", pin));
        QVERIFY(TestEnv::await(kiosk.isActive()));
        QCOMPARE(TestEnv::secureStore().values().at("kiosk_label"), QStringLiteral("受付"));
        QCOMPARE(TestEnv::await(kiosk.hasPin()), hasPin);
        QCOMPARE(TestEnv::await(kiosk.verifyPin(input)), accepted);

        TestEnv::await(kiosk.exit());
        QVERIFY(!TestEnv::await(kiosk.isActive()));
        const auto &values = TestEnv::secureStore().values();
        QVERIFY(!values.count("kiosk_active") && !values.count("kiosk_pin") && !values.count("kiosk_label"));
        QCOMPARE(values.at("kiosk_device_uid"), QStringLiteral("uid-1"));
        // The exit removed the PIN, so even the input refused above is now accepted. A true from
        // verifyPin therefore does not show that the mode is on.
        QVERIFY(TestEnv::await(kiosk.verifyPin(input)));
    }

    // The notice of a mode left on by a failed undo goes with that state: a kiosk start asked for
    // since and an exit both take it away, so that neither a later deliberate start nor one after
    // an exit says that an undo failed. An exit that cannot switch the mode off leaves it.
    void startNoticeGoesWithTheState_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("noticeStays");
        QTest::newRow("a kiosk start") << "activate" << false;
        QTest::newRow("an exit") << "exit" << false;
        QTest::newRow("an exit the store refuses") << "stuck exit" << true;
    }
    void startNoticeGoesWithTheState()
    {
        QFETCH(QString, step);
        QFETCH(bool, noticeStays);
        const QString notice =
            QStringLiteral("前回の据え置きモードの登録を取り消せなかったため、据え置き画面で起動しました。");
        KioskController kiosk;
        TestEnv::await(kiosk.activate("受付", "1234"));
        // Left after the first activation, because an activation takes the notice away. It is set
        // through the class and not the object, so it does not belong to one controller.
        KioskController::leaveStartNotice(notice);
        if (step == "activate") {
            TestEnv::await(kiosk.activate("受付", "1234"));
        } else if (step == "exit") {
            TestEnv::await(kiosk.exit());
        } else {
            // SecureStore owns the new backend; the returned pointer is valid until the next
            // backend replaces it.
            auto *store =
                static_cast<MemorySecureStoreBackend *>(SecureStore::setBackend(std::make_unique<StickySwitchStore>()));
            // The new store starts empty, so the switch is set by hand; otherwise the mode would
            // already be off before the exit.
            store->setValueDirect(KioskController::activeKey, QStringLiteral("1"));
            QVERIFY_THROWS_EXCEPTION(SecureStoreError, TestEnv::await(kiosk.exit()));
            QVERIFY(TestEnv::await(kiosk.isActive()));
        }
        QCOMPARE(KioskController::takeStartNotice(), noticeStays ? std::optional<QString>(notice) : std::nullopt);
        TestEnv::reset();
    }

    // The PIN and the label reach the store before the switch; a failed write leaves the mode off.
    void failedActivationLeavesTheModeOff_data()
    {
        QTest::addColumn<int>("failingWrite");
        // The numbers follow the order in which activate writes: PIN 1, label 2, switch 3.
        QTest::newRow("pin") << 1;
        QTest::newRow("label") << 2;
        QTest::newRow("switch") << 3;
    }
    void failedActivationLeavesTheModeOff()
    {
        QFETCH(int, failingWrite);
        auto *store = static_cast<MemorySecureStoreBackend *>(
            SecureStore::setBackend(std::make_unique<FailingWriteBackend>(failingWrite)));
        KioskController kiosk;
        QVERIFY_THROWS_EXCEPTION(SecureStoreError, TestEnv::await(kiosk.activate("L", "1234")));
        QVERIFY(!TestEnv::await(kiosk.isActive()));
        QVERIFY(!store->values().count("kiosk_active"));
        // When the switch is refused, the PIN written before it stays in the store; the earlier
        // writes are not undone. The mode is still off, because it depends on the switch alone.
        if (failingWrite == 3) {
            QCOMPARE(store->values().at("kiosk_pin"), QStringLiteral("1234"));
        }
        TestEnv::reset();
    }

    void activationOrder()
    {
        KioskController kiosk;
        QStringList order;
        class Recording : public MemorySecureStoreBackend {
        public:
            // Holds a reference to the case's local list, so this backend must not be written to
            // once the case has returned; the reset below replaces it.
            explicit Recording(QStringList &o) : m_o(o) {}
            QCoro::Task<> write(const QString &key, const QString &value) override
            {
                m_o << key;
                co_await MemorySecureStoreBackend::write(key, value);
            }
            QStringList &m_o;
        };
        // The controller was made before this swap and its writes still arrive here, so it looks
        // up the current backend when it writes and keeps none from its construction.
        SecureStore::setBackend(std::make_unique<Recording>(order));
        TestEnv::await(kiosk.activate("L", "1"));
        // The switch comes last so that a start cut short leaves the mode off. Written first, it
        // could leave the mode on with no PIN stored, and then any input would open the exit.
        QCOMPARE(order, (QStringList{"kiosk_pin", "kiosk_label", "kiosk_active"}));
        TestEnv::reset();
    }
};

APP_TEST(TestKioskController);
#include "test_kiosk_controller.moc"
