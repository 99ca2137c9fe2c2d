/*
 * Runs a settings edit against a live registrar. A stored account with a wrong password goes
 * through a re-register callback and is refused with 401, then SipSettingsLogic, built on the same
 * callback, edits it. A fake view stands in for the editor and hands back a queued result with the
 * corrected password. The outcome is judged twice: by the registration state the fixture sees and
 * by the password the repository holds afterwards.
 */
#include "phone/phone_test_support.h"
#include "sip/sip_test_accounts.h"
#include "sip_peers/kamailio_agent_fixture.h"
#include "test_env.h"
#include "test_registry.h"

#include "auth/auth_service.h"
#include "phone/settings/sip_settings_logic.h"
#include "sip/account_registration.h"
#include "sip/account_repository.h"
#include "sip/sip_client.h"

#include <QTest>

// Editing the password of the active account in the account list registers it anew through the
// real agent: kamailio first refuses the old password, then takes the corrected one.
class TestAccountEditEndToEnd : public QObject {
    Q_OBJECT
    SipPeers::KamailioAgentFixture m_peers;

private slots:
    void initTestCase()
    {
        QVERIFY2(m_peers.start(QStringLiteral("1001"), QStringLiteral("pw1001")), qPrintable(m_peers.log()));
    }

    void cleanupTestCase() { m_peers.stop(); }

    void correctedPasswordRegisters()
    {
        const SipAccount stale = TestAccounts::withFields(
            TestAccounts::make(QStringLiteral("act"), QStringLiteral("127.0.0.1:%1").arg(m_peers.port()),
                               QStringLiteral("sip:1001@127.0.0.1")),
            [](SipAccountFields &f) { f.password = QStringLiteral("wrong"); });
        // Stored and marked active before the logic loads, so that the edit further down concerns
        // the active account.
        TestEnv::await(AccountRepository::saveAll({stale}));
        TestEnv::await(AccountRepository::saveActiveId(stale.id()));

        // What the phone screen hands over: unregister, then register the given account.
        ActiveAccountChanged reregister = [](std::optional<SipAccount> target) -> QCoro::Task<> {
            SipClient client;
            // A failed unregister is swallowed so that the registration below still runs. With no
            // target the sequence ends here.
            try {
                co_await client.unregister();
            } catch (...) {}
            if (target) {
                co_await registerSipAccount(client, *target, applicationSipUserAgent());
            }
        };
        TestEnv::await(reregister(stale), 20000);
        QVERIFY(m_peers.waitFor(RegistrationState::failed));
        QCOMPARE(m_peers.seen().last().code, 401);
        // Forgets the refused attempt, so that the wait after the edit looks at what the edit
        // itself brought about.
        m_peers.clearSeen();

        PhoneTest::FakeSettingsView view;
        SipSettingsLogic logic(reregister, &view);
        TestEnv::await(logic.load());
        // Queued before editAccount is called, since nobody is there to fill in the editor while
        // it is awaited.
        view.editorResults.push_back(
            AccountEditResult::saved(logic.accounts().first().copyWith({.password = QStringLiteral("pw1001")})));
        TestEnv::await(logic.editAccount(logic.accounts().first()), 30000);
        QVERIFY2(m_peers.waitFor(RegistrationState::registered), qPrintable(m_peers.log().right(3000)));
        QCOMPARE(TestEnv::await(AccountRepository::loadAll()).first().password(), QStringLiteral("pw1001"));
        QVERIFY(!logic.switching());
    }
};

APP_TEST(TestAccountEditEndToEnd);
#include "test_account_edit_e2e.moc"
