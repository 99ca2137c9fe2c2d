#include "phone/phone_fixture.h"
#include "test_registry.h"

#include "platform/app_lifecycle.h"

#include <QTest>

namespace {

QStringList registrationCommands(const FakeSipChannel &channel)
{
    QStringList out;
    for (const auto &i : channel.invocations()) {
        if (i.method == "initialize" || i.method == "register" || i.method == "registerAccount"
            || i.method == "unregister" || i.method == "unregisterAccount") {
            out << (i.method == "registerAccount" ? "registerAccount:" + i.arg("accountId").toString() : i.method);
        }
    }
    return out;
}

} // namespace

// Registration driving of the phone logic: the automatic connection, account switches, edits of
// the active account, network return and resume, against the fake SIP channel.
class TestSipHomeRegistration : public QObject {
    Q_OBJECT
private:
    PhoneFixture f;

private slots:
    void init() { f.setUp(); }
    void cleanup() { f.tearDown(); }

    void autoConnect_data()
    {
        QTest::addColumn<QStringList>("accounts"); // "udp" / "tls" / "org"
        QTest::addColumn<QString>("activeId");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("chatFlavor");
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<QString>("storedActiveId");
        QTest::addColumn<QString>("orgStatus");

        QTest::newRow("no account") << QStringList{} << "" << false << false << QStringList{} << ""
                                    << "notProvisioned";
        QTest::newRow("chat, no active, org extension")
            << QStringList{"org"} << "" << true << true << QStringList{"initialize", "registerAccount:org"} << ""
            << "dualRegistered";
        QTest::newRow("tls while signed out") << QStringList{"tls"} << "t1" << false << false << QStringList{} << ""
                                              << "notProvisioned";
        QTest::newRow("tls while signed in")
            << QStringList{"tls"} << "t1" << true << false << QStringList{"initialize", "register"} << "t1"
            << "notProvisioned";
        QTest::newRow("active id of no account")
            << QStringList{"udp"} << "gone" << false << false << QStringList{} << "gone"
            << "notProvisioned";
        QTest::newRow("sip flavour, org extension on demand")
            << QStringList{"udp", "org"} << "a1" << true << false << QStringList{"initialize", "register"} << "a1"
            << "onDemand";
        QTest::newRow("chat flavour co-registers the org extension")
            << QStringList{"udp", "org"} << "a1" << true << true
            << QStringList{"initialize", "register", "registerAccount:org"} << "a1"
            << "dualRegistered";
        QTest::newRow("org extension is the active one")
            << QStringList{"org"} << "org" << true << true << QStringList{"initialize", "register"} << "org"
            << "activeItself";
    }

    void autoConnect()
    {
        QFETCH(QStringList, accounts);
        QFETCH(QString, activeId);
        QFETCH(bool, signedIn);
        QFETCH(bool, chatFlavor);
        QFETCH(QStringList, commands);
        QFETCH(QString, storedActiveId);
        QFETCH(QString, orgStatus);

        QList<SipAccount> list;
        for (const QString &kind : accounts) {
            if (kind == "udp") {
                list << PhoneFixture::udp();
            } else if (kind == "tls") {
                list << TestAccounts::make("t1", "pbx.example", "sip:202@pbx.example", "TLS");
            } else {
                list << PhoneFixture::orgExtension();
            }
        }
        PhoneFixture::store(list, activeId.isEmpty() ? std::nullopt : std::optional<QString>(activeId));
        if (signedIn) {
            AuthService::setStateForTests(QStringLiteral("tok"), 7);
        }
        f.make(!chatFlavor);
        QTRY_VERIFY(!f.logic->isConnecting());
        QCOMPARE(registrationCommands(*f.channel), commands);
        const auto stored = TestEnv::await(AccountRepository::loadActiveId());
        QCOMPARE(stored.value_or(QString()), storedActiveId);
        if (!list.isEmpty()) {
            QCOMPARE(valueName(SipRegistrationStatus::orgStatus()), orgStatus);
        }
        QCOMPARE(f.logic->skippedNoAccounts(), list.isEmpty());
    }

    // After an empty start the first account connects once, whether its active id is saved
    // before the list (a restored backup) or after it (the account list's own order).
    void aFirstStoredAccountConnectsOnce_data()
    {
        QTest::addColumn<bool>("activeIdFirst");
        QTest::newRow("active id, then the list") << true;
        QTest::newRow("the list, then the active id") << false;
    }
    void aFirstStoredAccountConnectsOnce()
    {
        QFETCH(bool, activeIdFirst);
        f.make();
        QVERIFY(f.logic->skippedNoAccounts());
        if (activeIdFirst) {
            TestEnv::await(AccountRepository::saveActiveId(QStringLiteral("a1")));
        }
        TestEnv::await(AccountRepository::saveAll({PhoneFixture::udp()}));
        PhoneFixture::settle();
        if (!activeIdFirst) {
            QCOMPARE(f.channel->count("register"), 0);
            TestEnv::await(AccountRepository::saveActiveId(QStringLiteral("a1")));
            PhoneFixture::settle();
        }
        QTRY_COMPARE(f.channel->count("register"), 1);
        QCOMPARE(f.channel->count("initialize"), 1);
        QVERIFY(PhoneFixture::logged("accounts changed after empty-skip"));
    }

    void aCallUpInTheStackIsNotCutByANewScreen()
    {
        PhoneFixture::store({PhoneFixture::udp()}, QStringLiteral("a1"));
        f.channel->setDefault(QStringLiteral("hasActiveCall"), true);
        f.make();
        QTRY_VERIFY(!f.logic->isConnecting());
        QCOMPARE(f.channel->count("initialize"), 0);
        QCOMPARE(f.channel->count("register"), 0);
    }

    void registrationEventsOfTheActiveAccountAndOfTheExtension()
    {
        f.make();
        f.push(FakeSipChannel::registrationEvent("REGISTERED", {}, 200, 0, "org"));
        QCOMPARE(f.logic->regState(), RegistrationState::none);
        QCOMPARE(f.channel->count("warmUpAudio"), 1);
        f.push(FakeSipChannel::registrationEvent("FAILED", "Unauthorized", 401));
        QCOMPARE(f.logic->regState(), RegistrationState::failed);
        QCOMPARE(f.logic->registrationChip()->text, QStringLiteral("認証失敗"));
        QCOMPARE(SipRegistrationStatus::failReason(), QStringLiteral("Unauthorized"));
        f.registered();
        QCOMPARE(f.logic->regState(), RegistrationState::registered);
        QCOMPARE(f.logic->regFailureText(), QString());
        // The warm-up succeeded once: later registrations do not ask again.
        QCOMPARE(f.channel->count("warmUpAudio"), 1);
    }

    void anAccountSwitchWaitsAtMostFifteenSeconds()
    {
        const SipAccount a1 = PhoneFixture::udp();
        const SipAccount a2 = PhoneFixture::udp("a2", "other.example");
        PhoneFixture::store({a1, a2}, QStringLiteral("a1"));
        f.make();
        QTRY_VERIFY(!f.logic->isConnecting());
        f.channel->clearInvocations();
        bool done = false;
        auto run = [](SipHomeLogic *logic, SipAccount account, bool &flag) -> QCoro::Task<> {
            co_await logic->onActiveAccountChanged(account);
            flag = true;
        };
        auto task = run(f.logic.get(), a2, done);
        PhoneFixture::settle();
        QCOMPARE(registrationCommands(*f.channel), (QStringList{"unregister", "initialize", "register"}));
        QCOMPARE(f.logic->activeAccountLabel(), a2.label());
        QVERIFY(!done);
        PhoneFixture::advance(SipHomeLogic::accountSwitchWaitMs - 1);
        QVERIFY(!done);
        PhoneFixture::advance(1);
        QVERIFY(done);
        QVERIFY(f.view.messages.isEmpty());
    }

    void anAccountSwitchEndsWithTheOutcomeOrShowsTheFailure()
    {
        const SipAccount a2 = PhoneFixture::udp("a2", "other.example");
        PhoneFixture::store({a2}, QStringLiteral("a2"));
        f.make();
        QTRY_VERIFY(!f.logic->isConnecting());
        bool done = false;
        auto run = [](SipHomeLogic *logic, SipAccount account, bool &flag) -> QCoro::Task<> {
            co_await logic->onActiveAccountChanged(account);
            flag = true;
        };
        auto task = run(f.logic.get(), a2, done);
        PhoneFixture::settle();
        f.registered();
        QVERIFY(done);

        f.channel->fail(QStringLiteral("register"), QStringLiteral("REGISTER_FAILED"), QStringLiteral("timed out"));
        done = false;
        auto again = run(f.logic.get(), a2, done);
        PhoneFixture::settle();
        QVERIFY(done);
        QVERIFY2(f.view.lastMessage().startsWith(QStringLiteral("再接続に失敗しました: ")),
                 qPrintable(f.view.lastMessage()));
    }

    // An edit of the registered account's connection registers it again; a new label does not.
    void editingTheActiveAccountReRegistersIt()
    {
        const SipAccount a1 = PhoneFixture::udp();
        PhoneFixture::store({a1}, QStringLiteral("a1"));
        f.make();
        QTRY_VERIFY(!f.logic->isConnecting());
        QCOMPARE(f.channel->count("register"), 1);
        SipAccountChanges relabel;
        relabel.label = QStringLiteral("新しい名前");
        TestEnv::await(AccountRepository::saveAll({a1.copyWith(relabel)}));
        PhoneFixture::settle();
        QCOMPARE(f.channel->count("register"), 1);
        QTRY_COMPARE(f.logic->activeAccountLabel(), QStringLiteral("新しい名前"));

        SipAccountChanges password;
        password.password = QStringLiteral("corrected");
        TestEnv::await(AccountRepository::saveAll({a1.copyWith(password)}));
        QTRY_COMPARE(f.channel->count("register"), 2);
        QCOMPARE(f.channel->last("register").arg("password").toString(), QStringLiteral("corrected"));
    }

    // The account list saves an edit of the active account and then hands it over as a switch:
    // whichever of the two the logic sees first, the edited settings register once.
    void anEditHandedOverByTheAccountListRegistersOnce_data()
    {
        QTest::addColumn<bool>("storeChangeFirst");
        QTest::newRow("store change handled first") << true;
        QTest::newRow("switch right after the save") << false;
    }
    void anEditHandedOverByTheAccountListRegistersOnce()
    {
        QFETCH(bool, storeChangeFirst);
        const SipAccount a1 = PhoneFixture::udp();
        PhoneFixture::store({a1}, QStringLiteral("a1"));
        f.make();
        QTRY_VERIFY(!f.logic->isConnecting());
        f.registered();
        f.channel->clearInvocations();
        SipAccountChanges password;
        password.password = QStringLiteral("corrected");
        const SipAccount edited = a1.copyWith(password);
        TestEnv::await(AccountRepository::saveAll({edited}));
        if (storeChangeFirst) {
            QTRY_COMPARE(f.channel->count("register"), 1);
        }
        bool done = false;
        auto run = [](SipHomeLogic *logic, SipAccount account, bool &flag) -> QCoro::Task<> {
            co_await logic->onActiveAccountChanged(account);
            flag = true;
        };
        auto task = run(f.logic.get(), edited, done);
        PhoneFixture::settle();
        f.registered();
        PhoneFixture::advance(SipHomeLogic::accountSwitchWaitMs);
        QTRY_VERIFY(done);
        QCOMPARE(f.channel->count("register"), 1);
        QCOMPARE(f.channel->last("register").arg("password").toString(), QStringLiteral("corrected"));
        QCOMPARE(f.logic->regState(), RegistrationState::registered);

        // A later switch to the same account registers it again as usual.
        done = false;
        auto again = run(f.logic.get(), edited, done);
        PhoneFixture::settle();
        QCOMPARE(f.channel->count("register"), 2);
        f.registered();
        QTRY_VERIFY(done);
    }

    void networkReturnAndResumeRegisterAgainOnTheNativePath()
    {
        PhoneFixture::store({PhoneFixture::udp()}, QStringLiteral("a1"));
        f.make();
        QTRY_VERIFY(!f.logic->isConnecting());
        f.push(FakeSipChannel::registrationEvent("FAILED", "Request Timeout", 408));
        f.channel->clearInvocations();
        AppLifecycle::instance().emitResumedForTests();
        PhoneFixture::settle();
        QTRY_COMPARE(f.channel->count("register"), 1);
        QVERIFY(PhoneFixture::logged("lifecycle resumed & regState=failed"));

        f.registered();
        f.channel->clearInvocations();
        f.reachability->report({QStringLiteral("none")});
        f.reachability->report({QStringLiteral("wifi")});
        PhoneFixture::advance(2000);
        QTRY_COMPARE(f.channel->count("register"), 1);
        QVERIFY(PhoneFixture::logged("network 復帰 — 自動再登録する"));
    }

    void anAutomaticConnectionErrorIsShownAsAFailure()
    {
        PhoneFixture::store({PhoneFixture::udp()}, QStringLiteral("a1"));
        f.channel->fail(QStringLiteral("initialize"), QStringLiteral("INIT_FAILED"), QStringLiteral("ECONNREFUSED"));
        f.make();
        QTRY_VERIFY(!f.logic->isConnecting());
        QCOMPARE(f.logic->regState(), RegistrationState::failed);
        QCOMPARE(f.logic->registrationChip()->text, QStringLiteral("登録失敗"));
        QVERIFY(f.logic->showsDiagnosisButton());
    }

    void deletingTheActiveAccountPicksTheFirstVisibleOne()
    {
        const SipAccount pbx = PhoneFixture::orgExtension();
        const SipAccount b = TestAccounts::make("b", "pbx.example", "sip:b@pbx.example");
        const SipAccount a = TestAccounts::withFields(TestAccounts::make("a", "pbx.example", "sip:a@pbx.example"),
                                                      [](SipAccountFields &x) { x.label = QStringLiteral("zz"); });
        QCOMPARE(activeAccountAfterDeletion({a, pbx, b})->id(), QStringLiteral("b"));
        QVERIFY(!activeAccountAfterDeletion({pbx}));
        QVERIFY(!activeAccountAfterDeletion({}));
    }
};

APP_TEST(TestSipHomeRegistration);

#include "test_sip_home_registration.moc"
