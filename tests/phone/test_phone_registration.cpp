#include "phone/phone_parts.h"
#include "test_registry.h"

#include <QSignalSpy>
#include <QTest>

Q_DECLARE_METATYPE(RegistrationState)
Q_DECLARE_METATYPE(AccountOrigin)

namespace {

// A registration event by a short form: "[ext/]state[:reason[:code[:status]]]", "ext/" for the
// organisation extension's registration, the state by its text form ("registered", "failed"...).
RegistrationStateEvent eventOf(const QString &form)
{
    static const QMap<QString, RegistrationState> states{
        {QStringLiteral("none"), RegistrationState::none},
        {QStringLiteral("registering"), RegistrationState::registering},
        {QStringLiteral("registered"), RegistrationState::registered},
        {QStringLiteral("unregistered"), RegistrationState::unregistered},
        {QStringLiteral("failed"), RegistrationState::failed}};
    QString rest = form;
    std::optional<QString> accountId;
    if (rest.startsWith(QLatin1String("ext/"))) {
        accountId = QStringLiteral("org");
        rest = rest.mid(4);
    }
    const QStringList parts = rest.split(QLatin1Char(':'));
    if (!states.contains(parts.value(0))) {
        qFatal("unknown registration state %s", qPrintable(form));
    }
    return RegistrationStateEvent(states.value(parts.value(0)), parts.value(1), accountId, parts.value(2).toInt(),
                                  parts.value(3).toInt());
}

SipAccount withPassword(const SipAccount &account, const QString &password)
{
    SipAccountChanges changes;
    changes.password = password;
    return account.copyWith(changes);
}

} // namespace

// The registration part on its own: what it keeps of the transport's registration events and
// publishes, which outcome ends the waits it owns, what it releases before the synchronised
// accounts are purged, and when a change of the store is registered.
class TestPhoneRegistration : public QObject {
    Q_OBJECT
private:
    PartsFixture f;

    PhoneRegistration &registration() { return f.parts->registration; }
    FakeSipChannel &channel() { return *f.env.channel; }
    void report(const QString &form)
    {
        registration().onRegistrationEvent(eventOf(form));
        PhoneFixture::settle();
    }
    // The active account stored and connected automatically, as the phone starts.
    void connect(const SipAccount &account)
    {
        PhoneFixture::store({account}, account.id());
        TestEnv::await(registration().autoConnect());
        PhoneFixture::settle();
        QCOMPARE(channel().count(QStringLiteral("register")), 1);
    }

private slots:
    void init() { f.setUp(); }
    void cleanup() { f.tearDown(); }

    // Only the active account's events move the state the status row shows and the published
    // status record; a failure's text stays until the next event of the active account.
    void theActiveAccountsEventsSetTheStateAndPublishIt_data()
    {
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<RegistrationState>("state");
        QTest::addColumn<QString>("failureText");
        QTest::addColumn<QString>("publishedReason");

        QTest::newRow("a refusal") << QStringList{"failed:Unauthorized:401"} << RegistrationState::failed
                                   << "Unauthorized"
                                   << "Unauthorized";
        QTest::newRow("a registration after a refusal")
            << QStringList{"failed:Unauthorized:401", "registered"} << RegistrationState::registered << ""
            << "";
        QTest::newRow("registering again after a refusal")
            << QStringList{"failed:Unauthorized:401", "registering"} << RegistrationState::registering << ""
            << "";
        QTest::newRow("the extension's refusal alone")
            << QStringList{"ext/failed:Forbidden:403"} << RegistrationState::none << ""
            << "";
        QTest::newRow("the extension's refusal after the active account's registration")
            << QStringList{"registered", "ext/failed:Forbidden:403"} << RegistrationState::registered << ""
            << "";
        QTest::newRow("the extension's registration after the active account's refusal")
            << QStringList{"failed:Unauthorized:401", "ext/registered"} << RegistrationState::failed << "Unauthorized"
            << "Unauthorized";
    }
    void theActiveAccountsEventsSetTheStateAndPublishIt()
    {
        QFETCH(QStringList, events);
        QFETCH(RegistrationState, state);
        QFETCH(QString, failureText);
        QFETCH(QString, publishedReason);
        QSignalSpy changed(&registration(), &PhoneRegistration::changed);
        int activeEvents = 0;
        for (const QString &event : events) {
            report(event);
            activeEvents += event.startsWith(QLatin1String("ext/")) ? 0 : 1;
        }
        QCOMPARE(registration().regState(), state);
        QCOMPARE(registration().regFailureText(), failureText);
        QCOMPARE(SipRegistrationStatus::state(), state);
        QCOMPARE(SipRegistrationStatus::failReason(), publishedReason);
        QCOMPARE(changed.count(), activeEvents);
    }

    // The connection diagnosis reads the registered account's server and the active account's
    // last failure; the extension's events do not enter it, a registration forgets the failure,
    // and a stopped agent is named as the cause whatever the last failure said.
    void theDiagnosisReadsTheAccountAndItsLastFailure_data()
    {
        QTest::addColumn<bool>("withAccount");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<bool>("agentStopped");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("status");

        QTest::newRow("no account") << false << QStringList{} << false << "" << 0 << 0;
        QTest::newRow("a refusal") << true << QStringList{"failed:Unauthorized:401"} << false << "Unauthorized" << 401
                                   << 0;
        QTest::newRow("the stack's time-out")
            << true << QStringList{"failed:Request Timeout:0:408"} << false << "Request Timeout" << 0 << 408;
        QTest::newRow("registered after a refusal")
            << true << QStringList{"failed:Unauthorized:401", "registered"} << false << "" << 0 << 0;
        QTest::newRow("the extension's refusal")
            << true << QStringList{"registered", "ext/failed:Forbidden:403:408"} << false << "" << 0 << 0;
        QTest::newRow("a stopped agent") << true << QStringList{"failed:Unauthorized:401"} << true
                                         << SipAgentProcess::gaveUpText() << 401 << 0;
    }
    void theDiagnosisReadsTheAccountAndItsLastFailure()
    {
        QFETCH(bool, withAccount);
        QFETCH(QStringList, events);
        QFETCH(bool, agentStopped);
        QFETCH(QString, reason);
        QFETCH(int, code);
        QFETCH(int, status);
        const SipAccount account = TestAccounts::make(QStringLiteral("t1"), QStringLiteral("pbx.example:5061"),
                                                      QStringLiteral("sip:202@pbx.example"), QStringLiteral("TLS"));
        f.env.session->signIn(QStringLiteral("tok"), 7);
        if (withAccount) {
            connect(account);
        }
        for (const QString &event : events) {
            report(event);
        }
        channel().setAgentStopped(agentStopped);
        const RegistrationDiagnosis expected =
            withAccount
                ? diagnoseRegistration(QStringLiteral("pbx.example"), status, 5061, reason, code, QStringLiteral("TLS"))
                : diagnoseRegistration(QString(), status, 0, reason, code, QStringLiteral("UDP"));
        QCOMPARE(registration().connectionDiagnosis().technicalDetails, expected.technicalDetails);
        QCOMPARE(registration().connectionDiagnosis(), expected);
    }

    // The user's switch to another account waits for that account's outcome, a call that started
    // the stopped agent again for the active account's outcome (the extension's, which the agent
    // may report first, ends neither), each at most its bound; a call with the agent running does
    // not wait.
    void whatEndsAWait_data()
    {
        QTest::addColumn<QString>("wait");  // switch, call, call with the agent running
        QTest::addColumn<QString>("event"); // "" = none
        QTest::addColumn<bool>("ends");

        for (const QString &wait : {QStringLiteral("switch"), QStringLiteral("call")}) {
            const QByteArray w = wait.toUtf8();
            QTest::newRow(w + ", registered") << wait << "registered" << true;
            QTest::newRow(w + ", refused") << wait << "failed:Unauthorized:401" << true;
            QTest::newRow(w + ", registering") << wait << "registering" << false;
            QTest::newRow(w + ", the extension registered") << wait << "ext/registered" << false;
            QTest::newRow(w + ", the extension refused") << wait << "ext/failed:Forbidden:403" << false;
            QTest::newRow(w + ", no answer") << wait << "" << false;
        }
        QTest::newRow("call with the agent running") << "running"
                                                     << "" << true;
    }
    void whatEndsAWait()
    {
        QFETCH(QString, wait);
        QFETCH(QString, event);
        QFETCH(bool, ends);
        const SipAccount a1 = PhoneFixture::udp();
        const SipAccount a2 = PhoneFixture::udp(QStringLiteral("a2"), QStringLiteral("other.example"));
        connect(a1);
        PhoneFixture::store({a1, a2}, a2.id());
        channel().clearInvocations();
        const bool isSwitch = wait == QLatin1String("switch");
        channel().setAgentStopped(wait == QLatin1String("call"));
        bool done = false;
        auto run = [](QCoro::Task<> waiting, bool &flag) -> QCoro::Task<> {
            co_await std::move(waiting);
            flag = true;
        };
        auto task = run(
            isSwitch ? registration().onActiveAccountChanged(a2) : registration().restartStoppedAgentForCall(), done);
        PhoneFixture::settle();
        QCOMPARE(channel().userRestarts(), wait == QLatin1String("call") ? 1 : 0);
        if (isSwitch) {
            QCOMPARE(channel().last(QStringLiteral("register")).arg(QStringLiteral("password")).toString(),
                     QStringLiteral("pw-a2"));
        }
        if (wait == QLatin1String("running")) {
            QVERIFY(done);
            return;
        }
        QVERIFY(!done);
        if (!event.isEmpty()) {
            report(event);
        }
        QCOMPARE(done, ends);
        if (ends) {
            return;
        }
        const int bound = isSwitch ? PhoneRegistration::accountSwitchWaitMs : PhoneRegistration::agentRestartWaitMs;
        PhoneFixture::advance(bound - 1);
        QVERIFY(!done);
        PhoneFixture::advance(1);
        QVERIFY(done);
        QVERIFY(f.env.view.messages.isEmpty());
    }

    // Before a sign-out purges the synchronised accounts, a synchronised active account's
    // registration is released and its state forgotten; a local account stays as it is.
    void aSyncedAccountIsReleasedBeforeThePurge_data()
    {
        QTest::addColumn<AccountOrigin>("origin");
        QTest::addColumn<bool>("released");
        QTest::newRow("local") << AccountOrigin::local << false;
        QTest::newRow("from the hub") << AccountOrigin::hub << true;
        QTest::newRow("the organisation's") << AccountOrigin::org << true;
    }
    void aSyncedAccountIsReleasedBeforeThePurge()
    {
        QFETCH(AccountOrigin, origin);
        QFETCH(bool, released);
        f.env.session->signIn(QStringLiteral("tok"), 7);
        connect(TestAccounts::make(QStringLiteral("a1"), QStringLiteral("pbx.example"),
                                   QStringLiteral("sip:201@pbx.example"), QStringLiteral("UDP"), origin));
        report(QStringLiteral("failed:Unauthorized:401"));
        channel().clearInvocations();
        QSignalSpy changed(&registration(), &PhoneRegistration::changed);

        TestEnv::await(registration().releaseSyncedRegistrations());
        PhoneFixture::settle();
        QCOMPARE(channel().count(QStringLiteral("unregister")), released ? 1 : 0);
        QCOMPARE(registration().currentAccount().has_value(), !released);
        QCOMPARE(registration().regState(), released ? RegistrationState::none : RegistrationState::failed);
        QCOMPARE(registration().regFailureText(), released ? QString() : QStringLiteral("Unauthorized"));
        QCOMPARE(SipRegistrationStatus::activeEndpoint().has_value(), !released);
        QCOMPARE(changed.count() > 0, released);
        QCOMPARE(registration().connectionDiagnosis().technicalDetails.contains(QStringLiteral("pbx.example")),
                 !released);
    }

    // An edit of the active account during a call is registered once the call is over, not in
    // the middle of it.
    void anEditDuringACallIsRegisteredAfterIt()
    {
        const SipAccount a1 = PhoneFixture::udp();
        connect(a1);
        f.parts->connected();
        TestEnv::await(AccountRepository::saveAll({withPassword(a1, QStringLiteral("corrected"))}));
        channel().clearInvocations();
        TestEnv::await(registration().followStore());
        PhoneFixture::settle();
        QCOMPARE(channel().count(QStringLiteral("register")), 0);
        QVERIFY(!registration().isConnecting());

        f.parts->run(QStringLiteral("hangUp"));
        f.parts->run(QStringLiteral("ended"));
        QCOMPARE(channel().count(QStringLiteral("register")), 0);
        f.parts->run(QStringLiteral("endPause"));
        QTRY_COMPARE(channel().count(QStringLiteral("register")), 1);
        QCOMPARE(channel().last(QStringLiteral("register")).arg(QStringLiteral("password")).toString(),
                 QStringLiteral("corrected"));
    }

    // While the agent is stopped for good a change of the store registers nothing; the stop is
    // offered for a reconnect, and the change is registered once the agent runs again.
    void aChangeWhileTheAgentIsStoppedIsRegisteredOnceItRuns()
    {
        const SipAccount a1 = PhoneFixture::udp();
        connect(a1);
        report(QStringLiteral("registered"));
        channel().setAgentStopped(true);
        registration().onAgentStoppedChanged(true);
        QCOMPARE(f.env.view.actionMessages.size(), 1);
        QCOMPARE(f.env.view.actionMessages.first().text, SipAgentProcess::gaveUpText());
        QCOMPARE(f.env.view.actionMessages.first().actionLabel, QStringLiteral("再接続"));

        TestEnv::await(AccountRepository::saveAll({withPassword(a1, QStringLiteral("corrected"))}));
        channel().clearInvocations();
        TestEnv::await(registration().followStore());
        TestEnv::await(registration().autoConnect());
        PhoneFixture::settle();
        QCOMPARE(channel().methods(), QStringList());
        QCOMPARE(channel().userRestarts(), 0);

        channel().setAgentStopped(false);
        registration().onAgentStoppedChanged(false);
        QTRY_COMPARE(channel().count(QStringLiteral("register")), 1);
        QCOMPARE(channel().last(QStringLiteral("register")).arg(QStringLiteral("password")).toString(),
                 QStringLiteral("corrected"));
        QCOMPARE(f.env.view.actionMessages.size(), 1);
    }
};

APP_TEST(TestPhoneRegistration);

#include "test_phone_registration.moc"
