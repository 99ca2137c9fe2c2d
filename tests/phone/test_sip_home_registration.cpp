/*
 * Drives the phone logic's account registration against a fake SIP channel and compares the
 * commands it sends, in order, with the expected ones. A test stores accounts, prepares the
 * channel's answers (held, failing or default) and then calls f.make(), which builds the logic and
 * starts the automatic connection; whatever must affect that first attempt has to be set up before
 * it. Afterwards f.registered() plays the registrar's success, f.push() other events, settle()
 * lets pending work run and advance() moves the time on. Tests of a later trigger first wait for
 * isConnecting() to end and clear the recorded invocations, so that only the trigger's own
 * commands are counted. The fixture is set up and torn down around each row.
 */
#include "app/account/account_wiring.h"
#include "phone/phone_fixture.h"
#include "test_registry.h"

#include "phone/phone_test_support.h"
#include "platform/app_lifecycle.h"
#include "platform/sip_agent_process.h"
#include "sip/account_registration.h"

#include <QTest>

namespace {

// Reduces the channel's record to the commands that change a registration, so that a test can
// compare the exact sequence without naming side calls such as hasActiveCall or warmUpAudio. An
// extra registration carries its account id, as in "registerAccount:org"; the active account's
// "register" stands alone.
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

// The accounts handed to "register" as the active one, in order (by the test accounts'
// password, "pw-" and the id).
QStringList activeRegistrations(const FakeSipChannel &channel)
{
    // For example "pw-a1" loses its first three characters and gives "a1". A password changed by a
    // test does not fit this scheme ("corrected" would give "rected"), so the tests of edits
    // compare the password argument itself.
    QStringList out;
    for (const auto &i : channel.invocations()) {
        if (i.method == "register") {
            out << i.arg("password").toString().mid(3);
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
    // Runs before each row. The wiring takes the account of f.session, so the fixture has to be
    // set up first.
    void init()
    {
        f.setUp();
        AccountWiring::install(f.session->account());
    }
    void cleanup() { f.tearDown(); }

    // Each row gives the stored accounts, the stored active id, the sign-in state and the flavour,
    // then the commands expected, the active id left in the store and the status of the org
    // extension. An empty id stands for none.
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
        // Without an active account the chat flavour still registers the extension, as an
        // additional account: there is no plain "register", and no active id is written.
        QTest::newRow("chat, no active, org extension")
            << QStringList{"org"} << "" << true << true << QStringList{"initialize", "registerAccount:org"} << ""
            << "dualRegistered";
        // A TLS account is not connected while signed out, and its active id is removed from the
        // store: "t1" goes in and nothing comes out. The next row differs in the sign-in only, and
        // there the account registers and keeps its id.
        QTest::newRow("tls while signed out") << QStringList{"tls"} << "t1" << false << false << QStringList{} << ""
                                              << "notProvisioned";
        QTest::newRow("tls while signed in")
            << QStringList{"tls"} << "t1" << true << false << QStringList{"initialize", "register"} << "t1"
            << "notProvisioned";
        // An id that matches no account connects nothing, but unlike the TLS case it stays in the
        // store as it was.
        QTest::newRow("active id of no account")
            << QStringList{"udp"} << "gone" << false << false << QStringList{} << "gone"
            << "notProvisioned";
        // The same two accounts in both flavours: sip registers only the active one and reports
        // the extension as onDemand, while chat adds registerAccount after the active account's
        // register.
        QTest::newRow("sip flavour, org extension on demand")
            << QStringList{"udp", "org"} << "a1" << true << false << QStringList{"initialize", "register"} << "a1"
            << "onDemand";
        QTest::newRow("chat flavour co-registers the org extension")
            << QStringList{"udp", "org"} << "a1" << true << true
            << QStringList{"initialize", "register", "registerAccount:org"} << "a1"
            << "dualRegistered";
        // When the extension itself is active it goes out once, through "register", and is not
        // registered a second time as an additional account.
        QTest::newRow("org extension is the active one")
            << QStringList{"org"} << "org" << true << true << QStringList{"initialize", "register"} << "org"
            << "activeItself";
    }

    // Stores the row's accounts, signs in if asked, and builds the logic last, since the automatic
    // connection reads both when it starts.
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
        // An empty column becomes nullopt, so that "no active id" is stored as absent and not as
        // an empty string.
        PhoneFixture::store(list, activeId.isEmpty() ? std::nullopt : std::optional<QString>(activeId));
        if (signedIn) {
            f.session->signIn(QStringLiteral("tok"), 7);
        }
        // The argument is the opposite of the column: true builds the sip flavour, false the chat
        // flavour.
        f.make(!chatFlavor);
        QTRY_VERIFY(!f.logic->registration().isConnecting());
        QCOMPARE(registrationCommands(*f.channel), commands);
        const auto stored = TestEnv::await(AccountRepository::loadActiveId());
        // An absent id and an empty one compare equal here, which lets the column write both as
        // "".
        QCOMPARE(stored.value_or(QString()), storedActiveId);
        // The org status is compared only when an account is stored; in the "no account" row its
        // column is not looked at.
        if (!list.isEmpty()) {
            QCOMPARE(valueName(SipRegistrationStatus::orgStatus()), orgStatus);
        }
        // The skip flag stands for an empty list alone. It stays false when accounts exist but
        // none could be connected, as in the row with the unknown id.
        QCOMPARE(f.logic->registration().skippedNoAccounts(), list.isEmpty());
    }

    // After an empty start the first account connects once, whether its active id is saved
    // before the list (a restored backup) or after it (the account list's own order).
    void aFirstStoredAccountConnectsOnce_data()
    {
        QTest::addColumn<bool>("activeIdFirst");
        QTest::newRow("active id, then the list") << true;
        QTest::newRow("the list, then the active id") << false;
    }
    // The logic starts on an empty store and has to try again when accounts appear. The two saves
    // are separate changes of the store, so the logic may see the first without the second.
    void aFirstStoredAccountConnectsOnce()
    {
        QFETCH(bool, activeIdFirst);
        f.make();
        QVERIFY(f.logic->registration().skippedNoAccounts());
        if (activeIdFirst) {
            TestEnv::await(AccountRepository::saveActiveId(QStringLiteral("a1")));
        }
        TestEnv::await(AccountRepository::saveAll({PhoneFixture::udp()}));
        PhoneFixture::settle();
        if (!activeIdFirst) {
            // The list alone is not enough: with no active id yet, nothing may be registered.
            QCOMPARE(f.channel->count("register"), 0);
            TestEnv::await(AccountRepository::saveActiveId(QStringLiteral("a1")));
            PhoneFixture::settle();
        }
        QTRY_COMPARE(f.channel->count("register"), 1);
        // A single initialize as well as a single register shows that the two changes of the store
        // did not lead to two attempts.
        QCOMPARE(f.channel->count("initialize"), 1);
        QVERIFY(PhoneFixture::logged("accounts changed after empty-skip"));
    }

    // The account list saves a first account typed in by hand, then its active id; a slow
    // registrar answers late. The account ends registered, and once.
    void aFirstAccountAddedByHandRegisters()
    {
        f.make();
        QVERIFY(f.logic->registration().skippedNoAccounts());
        PhoneTest::FakeSettingsView settingsView;
        // The settings logic gets the phone's switch function as its callback, as the account list
        // would use it, so the test covers both the saves and the handover that follows them.
        SipSettingsLogic settings(
            [this](std::optional<SipAccount> account) { return f.logic->onActiveAccountChanged(std::move(account)); },
            &settingsView);
        TestEnv::await(settings.load());
        // Queues the result that the account editor will give back, since addAccount() asks the
        // view for it.
        settingsView.editorResults.push_back(AccountEditResult::saved(PhoneFixture::udp()));
        // The store's first change finds the list without its active id.
        const int check = f.channel->hold(QStringLiteral("hasActiveCall"));
        // The attempt begun by the first change is stopped at hasActiveCall, so the active id is
        // saved while that attempt is under way. That is the order of events in which the new
        // account could be missed.
        TestEnv::await(settings.addAccount());
        PhoneFixture::settle();
        QCOMPARE(TestEnv::await(AccountRepository::loadActiveId()), std::optional<QString>("a1"));
        // Answers that no call is up, which lets the held attempt go on. By now the store names
        // a1.
        f.channel->release(check, false);
        QTRY_COMPARE(activeRegistrations(*f.channel), QStringList{"a1"});
        QTRY_VERIFY(!f.logic->registration().isConnecting());
        f.registered();
        QCOMPARE(f.logic->presenter().registrationChip()->text, QStringLiteral("登録済"));
        QCOMPARE(f.logic->registration().activeAccountLabel(), PhoneFixture::udp().label());
        // Compared again after the registrar's success, so that a late second registration would
        // be caught.
        QCOMPARE(activeRegistrations(*f.channel), QStringList{"a1"});
        // The attempt must find the account after the wait and must not have given up on a store
        // without an active id.
        QVERIFY(!PhoneFixture::logged("_autoConnect: no active account"));
    }

    // The account list stores the new active id and then hands the account over: whichever the
    // phone sees first, the account registers once. A tap on the active card leaves none, and a
    // second tap registers it again.
    void aSwitchInTheAccountListRegistersOnce()
    {
        const SipAccount a2 = TestAccounts::make("a2", "other.example", "sip:202@other.example");
        // Starts from a registered a1, so the first tap is a real change of account and not a
        // first connection.
        PhoneFixture::store({PhoneFixture::udp(), a2}, QStringLiteral("a1"));
        f.make();
        QTRY_VERIFY(!f.logic->registration().isConnecting());
        f.registered();
        PhoneTest::FakeSettingsView settingsView;
        SipSettingsLogic settings(
            [this](std::optional<SipAccount> account) { return f.logic->onActiveAccountChanged(std::move(account)); },
            &settingsView);
        TestEnv::await(settings.load());
        // Plays one tap on an account's card up to its end. The task is kept and not awaited at
        // once, because a switch waits for the registration's outcome, which the test itself has
        // to deliver with f.registered(). The last settle() gives a surplus registration the
        // chance to show before the caller counts.
        const auto tap = [&](const QString &id) {
            for (const SipAccount &a : settings.accounts()) {
                if (a.id() == id) {
                    auto switching = settings.setActive(a);
                    PhoneFixture::settle();
                    f.registered();
                    PhoneTest::awaitAdvancing(std::move(switching));
                    QTRY_VERIFY(!f.logic->registration().isConnecting());
                    PhoneFixture::settle();
                }
            }
        };
        f.channel->clearInvocations();
        tap(QStringLiteral("a2"));
        QCOMPARE(activeRegistrations(*f.channel), QStringList{"a2"});
        tap(QStringLiteral("a2"));
        // The list has not grown: the second tap on the active card took the choice back, and the
        // store no longer names an active account.
        QCOMPARE(activeRegistrations(*f.channel), QStringList{"a2"});
        QCOMPARE(TestEnv::await(AccountRepository::loadActiveId()), std::optional<QString>());
        tap(QStringLiteral("a2"));
        // The third tap adds one more entry, so the list counts registrations over the three taps.
        // The extra parentheses keep the comma within the braces from splitting the macro's
        // arguments.
        QCOMPARE(activeRegistrations(*f.channel), (QStringList{"a2", "a2"}));
        QCOMPARE(f.logic->registration().activeAccountLabel(), a2.label());
    }

    // Writes of the store that interleave with a registration under way: whatever the order,
    // the account the store names as active is the one registered last, and nothing follows it.
    void theStoresActiveAccountEndsRegistered_data()
    {
        QTest::addColumn<QString>("step");   // what holds the running attempt
        QTest::addColumn<QString>("change"); // what comes while it is held
        QTest::addColumn<QStringList>("registrations");
        // Where the attempt is held decides the result. At "register" the command for a1 has
        // already gone out, so a2 follows it; at "hasActiveCall" nothing has been sent yet, so the
        // attempt can still take a2 and a1 does not appear.
        QTest::newRow("active id written while a1 registers") << "register"
                                                              << "store" << QStringList{"a1", "a2"};
        QTest::newRow("active id written before a1 is registered") << "hasActiveCall"
                                                                   << "store" << QStringList{"a2"};
        QTest::newRow("switch while a1 registers") << "register"
                                                   << "switch" << QStringList{"a1", "a2"};
        QTest::newRow("switch before a1 is registered") << "hasActiveCall"
                                                        << "switch" << QStringList{"a2"};
    }
    void theStoresActiveAccountEndsRegistered()
    {
        QFETCH(QString, step);
        QFETCH(QString, change);
        QFETCH(QStringList, registrations);
        const SipAccount a2 = TestAccounts::make("a2", "other.example", "sip:202@other.example");
        PhoneFixture::store({PhoneFixture::udp(), a2}, QStringLiteral("a1"));
        // The hold has to be in place before f.make(), which starts the attempt that it is meant
        // to stop.
        const int held = f.channel->hold(step);
        f.make();
        QVERIFY(f.logic->registration().isConnecting());
        TestEnv::await(AccountRepository::saveActiveId(QStringLiteral("a2")));
        // Filled only in the "switch" rows. The task must be kept until the end of the test, as it
        // waits for an outcome that is delivered further down.
        std::optional<QCoro::Task<>> switching;
        if (change == "switch") {
            switching.emplace(f.logic->onActiveAccountChanged(a2));
        }
        PhoneFixture::settle();
        // Each held call needs an answer of its own kind: false, for no call up, to hasActiveCall,
        // and an empty value as plain success to register.
        f.channel->release(held, step == "hasActiveCall" ? QVariant(false) : QVariant());
        QTRY_VERIFY(!f.logic->registration().isConnecting());
        // Waits for the registration work still queued behind the released attempt. Without it the
        // comparison could come before a command that is yet to be sent.
        TestEnv::await(registrationChain().drain());
        PhoneFixture::settle();
        QCOMPARE(activeRegistrations(*f.channel), registrations);
        QCOMPARE(f.logic->registration().currentAccount()->id(), QStringLiteral("a2"));
        QCOMPARE(f.logic->registration().activeAccountLabel(), a2.label());
        // The success is delivered before the switch is awaited, since the switch ends with the
        // registration's outcome.
        f.registered();
        if (switching) {
            TestEnv::await(std::move(*switching));
        }
        // The second comparison shows that neither the success nor the end of the switch caused
        // another registration.
        QCOMPARE(activeRegistrations(*f.channel), registrations);
        QVERIFY(SipRegistrationStatus::activeEndpoint());
        // The user name 202 comes from the address of a2, so the published endpoint belongs to the
        // new account and not to a1.
        QCOMPARE(SipRegistrationStatus::activeEndpoint()->username, QStringLiteral("202"));
    }

    void aCallUpInTheStackIsNotCutByANewScreen()
    {
        PhoneFixture::store({PhoneFixture::udp()}, QStringLiteral("a1"));
        // The stack reports a call before the logic exists, as when the screen is built anew
        // during a call. The attempt then ends without initialize or register, either of which
        // could cut that call.
        f.channel->setDefault(QStringLiteral("hasActiveCall"), true);
        f.make();
        QTRY_VERIFY(!f.logic->registration().isConnecting());
        QCOMPARE(f.channel->count("initialize"), 0);
        QCOMPARE(f.channel->count("register"), 0);
    }

    void registrationEventsOfTheActiveAccountAndOfTheExtension()
    {
        f.make();
        // The last argument names the account. An event for "org" leaves the active account's
        // state at none, yet it counts as a first successful registration and asks for the audio
        // warm-up.
        f.push(FakeSipChannel::registrationEvent("REGISTERED", {}, 200, 0, "org"));
        QCOMPARE(f.logic->registration().regState(), RegistrationState::none);
        QCOMPARE(f.channel->count("warmUpAudio"), 1);
        // An event without an account id belongs to the active account. The code 401 gives the
        // chip its authentication text, where a failure of another kind shows 登録失敗.
        f.push(FakeSipChannel::registrationEvent("FAILED", "Unauthorized", 401));
        QCOMPARE(f.logic->registration().regState(), RegistrationState::failed);
        QCOMPARE(f.logic->presenter().registrationChip()->text, QStringLiteral("認証失敗"));
        QCOMPARE(SipRegistrationStatus::failReason(), QStringLiteral("Unauthorized"));
        f.registered();
        QCOMPARE(f.logic->registration().regState(), RegistrationState::registered);
        // A success also clears the text of the failure before it, so no old reason remains beside
        // a registered state.
        QCOMPARE(f.logic->registration().regFailureText(), QString());
        // The warm-up succeeded once: later registrations do not ask again.
        QCOMPARE(f.channel->count("warmUpAudio"), 1);
    }

    // No outcome is pushed after the switch, so only the time limit can end it.
    void anAccountSwitchWaitsAtMostFifteenSeconds()
    {
        const SipAccount a1 = PhoneFixture::udp();
        const SipAccount a2 = PhoneFixture::udp("a2", "other.example");
        PhoneFixture::store({a1, a2}, QStringLiteral("a1"));
        f.make();
        QTRY_VERIFY(!f.logic->registration().isConnecting());
        f.channel->clearInvocations();
        bool done = false;
        // A coroutine that sets a flag at its end makes the moment of completion visible. It
        // captures nothing and takes parameters, since captures live in the lambda object while
        // parameters are kept with the coroutine. The flag is a reference, so it must outlive the
        // task; here it is declared first and destroyed last.
        auto run = [](SipHomeLogic *logic, SipAccount account, bool &flag) -> QCoro::Task<> {
            co_await logic->onActiveAccountChanged(account);
            flag = true;
        };
        auto task = run(f.logic.get(), a2, done);
        PhoneFixture::settle();
        // A switch releases the old registration first, then initialises and registers the new
        // account. All three are sent before the wait for the outcome begins.
        QCOMPARE(registrationCommands(*f.channel), (QStringList{"unregister", "initialize", "register"}));
        QCOMPARE(f.logic->registration().activeAccountLabel(), a2.label());
        QVERIFY(!done);
        // Checks both sides of the limit: one millisecond short of it the switch still waits, and
        // with the last millisecond it ends.
        PhoneFixture::advance(PhoneRegistration::accountSwitchWaitMs - 1);
        QVERIFY(!done);
        PhoneFixture::advance(1);
        QVERIFY(done);
        // Running out of time is not reported as a failure: the user gets no message.
        QVERIFY(f.view.messages.isEmpty());
    }

    void anAccountSwitchEndsWithTheOutcomeOrShowsTheFailure()
    {
        const SipAccount a2 = PhoneFixture::udp("a2", "other.example");
        PhoneFixture::store({a2}, QStringLiteral("a2"));
        f.make();
        QTRY_VERIFY(!f.logic->registration().isConnecting());
        bool done = false;
        auto run = [](SipHomeLogic *logic, SipAccount account, bool &flag) -> QCoro::Task<> {
            co_await logic->onActiveAccountChanged(account);
            flag = true;
        };
        auto task = run(f.logic.get(), a2, done);
        PhoneFixture::settle();
        // The success ends the switch at once; the time is not moved on in this test.
        f.registered();
        QVERIFY(done);

        // From here the register command itself fails, so the second switch ends without any
        // registration event and tells the user why.
        f.channel->fail(QStringLiteral("register"), QStringLiteral("REGISTER_FAILED"), QStringLiteral("timed out"));
        // Both runs share the flag, so it has to be cleared, or the check below would pass on the
        // first run's result.
        done = false;
        auto again = run(f.logic.get(), a2, done);
        PhoneFixture::settle();
        QVERIFY(done);
        // Only the start of the message is fixed, as the reason follows it; on a mismatch the
        // whole text is printed.
        QVERIFY2(f.view.lastMessage().startsWith(QStringLiteral("再接続に失敗しました: ")),
                 qPrintable(f.view.lastMessage()));
    }

    // An edit of the registered account's connection registers it again; a new label does not.
    void editingTheActiveAccountReRegistersIt()
    {
        const SipAccount a1 = PhoneFixture::udp();
        PhoneFixture::store({a1}, QStringLiteral("a1"));
        f.make();
        QTRY_VERIFY(!f.logic->registration().isConnecting());
        QCOMPARE(f.channel->count("register"), 1);
        SipAccountChanges relabel;
        relabel.label = QStringLiteral("新しい名前");
        TestEnv::await(AccountRepository::saveAll({a1.copyWith(relabel)}));
        // Time for a wrong registration to show itself: a count that should stay the same proves
        // nothing if it is read at once.
        PhoneFixture::settle();
        QCOMPARE(f.channel->count("register"), 1);
        // The new label must still reach the phone, although it causes no registration.
        QTRY_COMPARE(f.logic->registration().activeAccountLabel(), QStringLiteral("新しい名前"));

        SipAccountChanges password;
        password.password = QStringLiteral("corrected");
        // This copy is made from a1 as well, so it differs from the first account in the password
        // only.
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
    // The same edit reaches the logic twice, as a change of the store and as a switch. Doing both
    // would register the account twice with the same settings.
    void anEditHandedOverByTheAccountListRegistersOnce()
    {
        QFETCH(bool, storeChangeFirst);
        const SipAccount a1 = PhoneFixture::udp();
        PhoneFixture::store({a1}, QStringLiteral("a1"));
        f.make();
        QTRY_VERIFY(!f.logic->registration().isConnecting());
        f.registered();
        f.channel->clearInvocations();
        SipAccountChanges password;
        password.password = QStringLiteral("corrected");
        const SipAccount edited = a1.copyWith(password);
        TestEnv::await(AccountRepository::saveAll({edited}));
        if (storeChangeFirst) {
            // Waits until the store's change has sent its registration, so that the switch finds
            // it under way. In the other row the switch is called straight after the save, with no
            // wait in between.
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
        // Moves past the time limit, so that the switch has ended in either order before the
        // registrations are counted.
        PhoneFixture::advance(PhoneRegistration::accountSwitchWaitMs);
        QTRY_VERIFY(done);
        QCOMPARE(f.channel->count("register"), 1);
        QCOMPARE(f.channel->last("register").arg("password").toString(), QStringLiteral("corrected"));
        QCOMPARE(f.logic->registration().regState(), RegistrationState::registered);

        // A later switch to the same account registers it again as usual.
        done = false;
        // The merging holds for that one edit and is not remembered: a new switch with the same
        // settings counts as a wish to register again, and the count goes from 1 to 2.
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
        QTRY_VERIFY(!f.logic->registration().isConnecting());
        // The resume is tested from a failed state, and the log line checked below names that
        // state as the reason for registering again.
        f.push(FakeSipChannel::registrationEvent("FAILED", "Request Timeout", 408));
        f.channel->clearInvocations();
        AppLifecycle::instance().emitResumedForTests();
        PhoneFixture::settle();
        QTRY_COMPARE(f.channel->count("register"), 1);
        QVERIFY(PhoneFixture::logged("lifecycle resumed & regState=failed"));

        f.registered();
        f.channel->clearInvocations();
        // The return is the change from "none" to a usable network, so both reports are needed.
        // The account is registered at this point, and it is registered again all the same.
        f.reachability->report({QStringLiteral("none")});
        f.reachability->report({QStringLiteral("wifi")});
        PhoneFixture::advance(2000);
        QTRY_COMPARE(f.channel->count("register"), 1);
        QVERIFY(PhoneFixture::logged("network 復帰 — 自動再登録する"));
    }

    // The SIP agent's process stopped: the status row says so while it is restarted by itself.
    // Once it is no longer restarted, the banner and the status row's notice offer the reconnect,
    // which starts it again and registers the account again.
    void aStoppedSipAgentIsShownAndOffersAReconnect_data()
    {
        QTest::addColumn<bool>("gaveUp");
        QTest::addColumn<QString>("chip");
        QTest::newRow("restarting") << false << "SIP 再接続中";
        QTest::newRow("no longer restarted") << true << "SIP 停止";
    }
    void aStoppedSipAgentIsShownAndOffersAReconnect()
    {
        QFETCH(bool, gaveUp);
        QFETCH(QString, chip);
        PhoneFixture::store({PhoneFixture::udp()}, QStringLiteral("a1"));
        f.make();
        QTRY_VERIFY(!f.logic->registration().isConnecting());
        f.registered();
        f.channel->clearInvocations();
        if (gaveUp) {
            f.stopAgent();
        } else {
            // While the agent is being restarted the phone sees an ordinary FAILED event; its
            // text, the agent's stopped text, is what sets it apart and gives the chip SIP 再接続中
            // instead of the general failure.
            f.push(FakeSipChannel::registrationEvent("FAILED", SipAgentProcess::stoppedText()));
        }
        QCOMPARE(f.logic->registration().regState(), RegistrationState::failed);
        QCOMPARE(f.logic->presenter().registrationChip()->text, chip);
        QVERIFY(f.logic->presenter().showsDiagnosisButton());
        QCOMPARE(f.logic->presenter().showsAgentStoppedNotice(), gaveUp);
        // Only the final stop offers an action. During a restart there is nothing for the user to
        // do, so neither the banner nor the notice appears.
        QCOMPARE(f.view.actionMessages.size(), gaveUp ? 1 : 0);
        PhoneFixture::settle();
        // Neither kind of stop makes the phone send a registration by itself.
        QCOMPARE(f.channel->count("register"), 0);
        if (!gaveUp) {
            return;
        }
        QCOMPARE(f.view.actionMessages.first().text, SipAgentProcess::gaveUpText());
        QCOMPARE(f.view.actionMessages.first().actionLabel, QStringLiteral("再接続"));
        QCOMPARE(f.channel->userRestarts(), 0);
        // Calls the banner's action as a click would. One click means one restart, and the notice
        // goes away before the registration has succeeded.
        f.view.actionMessages.first().onAction();
        QCOMPARE(f.channel->userRestarts(), 1);
        QVERIFY(!f.logic->presenter().showsAgentStoppedNotice());
        // There is no unregister in this sequence: the reconnect initialises and registers without
        // releasing anything first.
        QTRY_COMPARE(registrationCommands(*f.channel), (QStringList{"initialize", "register"}));
        QVERIFY(PhoneFixture::logged("SIP の再接続（ユーザー操作）"));
        // Started again, and registering until the new agent says otherwise.
        QCOMPARE(f.logic->presenter().registrationChip()->text, QStringLiteral("SIP 再接続中"));
        f.registered();
        QCOMPARE(f.logic->presenter().registrationChip()->text, QStringLiteral("登録済"));
    }

    // Only a user's action starts a stopped agent: a change of the store (an edit, a sync), the
    // network's return and a resume send it nothing. The change is registered once the agent
    // runs again.
    void automaticTriggersNeverStartAStoppedAgent()
    {
        const SipAccount a1 = PhoneFixture::udp();
        PhoneFixture::store({a1}, QStringLiteral("a1"));
        f.make();
        QTRY_VERIFY(!f.logic->registration().isConnecting());
        f.registered();
        f.stopAgent();
        // Cleared after the stop, so that the empty record checked below covers the three triggers
        // alone.
        f.channel->clearInvocations();
        SipAccountChanges password;
        password.password = QStringLiteral("corrected");
        // The first trigger is an edit of the active account, which would register it again if the
        // agent were running. The network's return and the resume follow.
        TestEnv::await(AccountRepository::saveAll({a1.copyWith(password)}));
        PhoneFixture::settle();
        f.reachability->report({QStringLiteral("none")});
        f.reachability->report({QStringLiteral("wifi")});
        PhoneFixture::advance(2000);
        AppLifecycle::instance().emitResumedForTests();
        PhoneFixture::settle();
        QCOMPARE(f.channel->userRestarts(), 0);
        // Compares every recorded method and not only the registration commands, so even a query
        // such as hasActiveCall would be noticed.
        QCOMPARE(f.channel->methods(), QStringList());
        QVERIFY(f.logic->registration().agentStopped());
        QCOMPARE(f.logic->presenter().registrationChip()->text, QStringLiteral("SIP 停止"));
        // The triggers are passed over in silence, too: the user sees the stopped chip but no
        // message about an attempt.
        QVERIFY(f.view.messages.isEmpty());

        f.channel->restartByUser();
        QTRY_COMPARE(registrationCommands(*f.channel), (QStringList{"initialize", "register"}));
        // The edit made during the stop was not lost: the first registration after the restart
        // uses the new password.
        QCOMPARE(f.channel->last("register").arg("password").toString(), QStringLiteral("corrected"));
    }

    // Choosing an account (the active one again, or another) starts a stopped agent and
    // registers the account; choosing none registers nothing and leaves the agent as it is.
    void choosingAnAccountStartsAStoppedAgentAndRegistersIt_data()
    {
        QTest::addColumn<QString>("chosen"); // "" = none
        QTest::addColumn<int>("restarts");
        QTest::addColumn<QStringList>("commands");
        // Choosing an account begins with unregister also when the agent is stopped. Choosing none
        // sends that unregister alone and asks for no restart.
        QTest::newRow("the active account again") << "a1" << 1 << QStringList{"unregister", "initialize", "register"};
        QTest::newRow("another account") << "a2" << 1 << QStringList{"unregister", "initialize", "register"};
        QTest::newRow("no account") << "" << 0 << QStringList{"unregister"};
    }
    void choosingAnAccountStartsAStoppedAgentAndRegistersIt()
    {
        QFETCH(QString, chosen);
        QFETCH(int, restarts);
        QFETCH(QStringList, commands);
        const SipAccount a1 = PhoneFixture::udp();
        const SipAccount a2 = PhoneFixture::udp("a2", "other.example");
        PhoneFixture::store({a1, a2}, QStringLiteral("a1"));
        f.make();
        QTRY_VERIFY(!f.logic->registration().isConnecting());
        f.registered();
        f.stopAgent();
        f.channel->clearInvocations();
        std::optional<SipAccount> account;
        if (!chosen.isEmpty()) {
            // The active account's id gives a1 and any other gives a2; an empty column leaves the
            // optional without a value, which stands for no account.
            account = chosen == a1.id() ? a1 : a2;
        }
        bool done = false;
        auto run = [](SipHomeLogic *logic, std::optional<SipAccount> account, bool &flag) -> QCoro::Task<> {
            co_await logic->onActiveAccountChanged(account);
            flag = true;
        };
        // The task is kept while the test reads the commands, because with an account chosen it
        // goes on waiting for the registration's outcome.
        auto task = run(f.logic.get(), account, done);
        PhoneFixture::settle();
        QCOMPARE(f.channel->userRestarts(), restarts);
        QCOMPARE(registrationCommands(*f.channel), commands);
        // With no account there is no outcome to deliver, so the row ends once the agent is seen
        // to be still stopped.
        if (!account) {
            QVERIFY(f.logic->registration().agentStopped());
            return;
        }
        QCOMPARE(activeRegistrations(*f.channel), QStringList{chosen});
        f.registered();
        QTRY_VERIFY(done);
        QCOMPARE(f.logic->presenter().registrationChip()->text, QStringLiteral("登録済"));
        QVERIFY(f.view.messages.isEmpty());
    }

    // 「再接続」 registers the active account again although the phone believes it registered
    // (the user asks because something does not work), also while an automatic connection runs:
    // then once that one has ended.
    void theReconnectRegistersAgainWhateverTheStateSays_data()
    {
        QTest::addColumn<bool>("whileConnecting");
        QTest::addColumn<QStringList>("commands");
        QTest::newRow("registered") << false << QStringList{"initialize", "register"};
        // The first register belongs to the automatic connection, whose own initialize was sent
        // before the record was cleared. The initialize and register after it are the reconnect's,
        // so the two run one after the other and do not mix.
        QTest::newRow("while an automatic connection runs")
            << true << QStringList{"register", "initialize", "register"};
    }
    void theReconnectRegistersAgainWhateverTheStateSays()
    {
        QFETCH(bool, whileConnecting);
        QFETCH(QStringList, commands);
        PhoneFixture::store({PhoneFixture::udp()}, QStringLiteral("a1"));
        // Holding initialize keeps the automatic connection running while the reconnect is asked
        // for. The 0 of the other row is not a handle in use: it is released only when
        // whileConnecting is true.
        const int held = whileConnecting ? f.channel->hold(QStringLiteral("initialize")) : 0;
        f.make();
        QCOMPARE(f.logic->registration().isConnecting(), whileConnecting);
        if (!whileConnecting) {
            f.registered();
        }
        f.channel->clearInvocations();
        // The call returns although the automatic connection is still held, so it cannot be
        // waiting for it: the reconnect is noted and carried out after the release.
        TestEnv::await(f.logic->reconnectByHand());
        if (whileConnecting) {
            f.channel->release(held);
        }
        QTRY_COMPARE(registrationCommands(*f.channel), commands);
        QTRY_VERIFY(!f.logic->registration().isConnecting());
        // The agent was running throughout, so a reconnect by hand must not restart it.
        QCOMPARE(f.channel->userRestarts(), 0);
    }

    void anAutomaticConnectionErrorIsShownAsAFailure()
    {
        PhoneFixture::store({PhoneFixture::udp()}, QStringLiteral("a1"));
        // The error comes from initialize, before any registration is tried, so no registration
        // event will ever report it. The logic has to turn the error itself into the failed state.
        f.channel->fail(QStringLiteral("initialize"), QStringLiteral("INIT_FAILED"), QStringLiteral("ECONNREFUSED"));
        f.make();
        QTRY_VERIFY(!f.logic->registration().isConnecting());
        QCOMPARE(f.logic->registration().regState(), RegistrationState::failed);
        QCOMPARE(f.logic->presenter().registrationChip()->text, QStringLiteral("登録失敗"));
        QVERIFY(f.logic->presenter().showsDiagnosisButton());
    }

    // Signing out deletes the synchronised accounts: their registrations are dropped before the
    // purge, and the phone shows what is left.
    void signingOutUnregistersThePurgedAccountsFirst_data()
    {
        QTest::addColumn<bool>("chatFlavor");
        QTest::addColumn<QString>("activeId");
        QTest::addColumn<QStringList>("released");      // registration commands before the purge
        QTest::addColumn<QStringList>("registrations"); // active accounts registered afterwards
        QTest::addColumn<bool>("ready");                // a typed number is dialled

        // In these rows h1 is the synchronised account and l1 a local one. The chat rows have one
        // command more than the sip rows for the extension, which only that flavour registers
        // beside the active account.
        QTest::newRow("sip, synced active, nothing left")
            << false << "h1" << QStringList{"unregister"} << QStringList{} << false;
        QTest::newRow("chat, synced active and the extension")
            << true << "h1" << QStringList{"unregister", "unregisterAccount"} << QStringList{} << false;
        // Once h1 is gone the remaining l1 takes its place and is registered, so a number can be
        // dialled again.
        QTest::newRow("sip, synced active, a local account left")
            << false << "h1" << QStringList{"unregister"} << QStringList{"l1"} << true;
        // l1 was active before and is not purged. Only the extension is released, and l1 keeps its
        // registration without a new command.
        QTest::newRow("chat, a local active account stays registered")
            << true << "l1" << QStringList{"unregisterAccount"} << QStringList{} << true;
    }
    void signingOutUnregistersThePurgedAccountsFirst()
    {
        QFETCH(bool, chatFlavor);
        QFETCH(QString, activeId);
        QFETCH(QStringList, released);
        QFETCH(QStringList, registrations);
        QFETCH(bool, ready);
        // A local account is stored if it is the active one or if the row expects a registration
        // after the purge, which only l1 could be the subject of.
        const bool localLeft = activeId == "l1" || !registrations.isEmpty();
        QList<SipAccount> accounts{
            TestAccounts::make("h1", "pbx.example", "sip:301@pbx.example", "UDP", AccountOrigin::hub),
            PhoneFixture::orgExtension()};
        if (localLeft) {
            accounts << TestAccounts::make("l1", "local.example", "sip:401@local.example");
        }
        PhoneFixture::store(accounts, activeId);
        f.session->signIn(QStringLiteral("tok"), 7);
        f.make(!chatFlavor);
        QTRY_VERIFY(!f.logic->registration().isConnecting());
        f.registered();
        f.channel->clearInvocations();

        // The registration commands sent up to the purge's first write of the store.
        QStringList beforePurge;
        bool purged = false;
        // Takes the commands sent so far at the first change of the store and ignores later
        // changes, which the flag sees to. An unregister sent after the purge had begun would be
        // missing from this list and fail the comparison.
        auto onRevision = connect(&AccountRepository::revision(), &Counter::changed, this, [&] {
            if (!purged) {
                purged = true;
                beforePurge = registrationCommands(*f.channel);
            }
        });
        TestEnv::await(f.session->account().logout());
        // The slot refers to local variables and its context object outlives them, so the
        // connection is cut as soon as the sign-out has ended, ahead of the checks that can leave
        // the function early.
        disconnect(onRevision);
        QVERIFY(purged);
        QCOMPARE(beforePurge, released);
        PhoneFixture::settle();
        QTRY_VERIFY(!f.logic->registration().isConnecting());
        // The next account is chosen and registered in the registration queue, so the queue has to
        // be empty before the result is read.
        TestEnv::await(registrationChain().drain());
        PhoneFixture::settle();
        QCOMPARE(activeRegistrations(*f.channel), registrations);
        // Whatever account the phone still holds must be a local one; holding none is right as
        // well when nothing is left.
        QVERIFY(!f.logic->registration().currentAccount()
                || f.logic->registration().currentAccount()->origin() == AccountOrigin::local);
        // A success is delivered only if a registration was sent. In the last row l1 is still
        // registered from before the sign-out.
        if (!registrations.isEmpty()) {
            f.registered();
        }
        QCOMPARE(f.logic->placer().isReadyToCall(), ready);
        QCOMPARE(f.logic->registration().activeAccountLabel(), localLeft ? QStringLiteral("label-l1") : QString());
        if (!ready) {
            const auto chip = f.logic->presenter().registrationChip();
            // With no usable account the sip flavour shows 未接続, while the chat flavour has no chip
            // text; a missing chip is compared as an empty text.
            QCOMPARE(chip ? chip->text : QString(), chatFlavor ? QString() : QStringLiteral("未接続"));
            QCOMPARE(SipRegistrationStatus::state(), RegistrationState::none);
            f.channel->clearInvocations();
            // Dialling a number shows the effect behind isReadyToCall(): no call command reaches
            // the channel.
            f.dial(QStringLiteral("0312345678"));
            QCOMPARE(f.channel->count("call"), 0);
        }
    }

    // Tests the choice of the next active account as a plain function over the remaining accounts,
    // without building the phone.
    void deletingTheActiveAccountPicksTheFirstVisibleOne()
    {
        const SipAccount pbx = PhoneFixture::orgExtension();
        const SipAccount b = TestAccounts::make("b", "pbx.example", "sip:b@pbx.example");
        // The label "zz" moves a behind b, although a comes first in the list and by id. Getting b
        // therefore shows that the choice follows the label.
        const SipAccount a = TestAccounts::withFields(TestAccounts::make("a", "pbx.example", "sip:a@pbx.example"),
                                                      [](SipAccountFields &x) { x.label = QStringLiteral("zz"); });
        QCOMPARE(activeAccountAfterDeletion({a, pbx, b})->id(), QStringLiteral("b"));
        // The org extension is not offered as a replacement: alone in the list it gives no
        // account, the same as an empty list.
        QVERIFY(!activeAccountAfterDeletion({pbx}));
        QVERIFY(!activeAccountAfterDeletion({}));
    }
};

APP_TEST(TestSipHomeRegistration);

#include "test_sip_home_registration.moc"
