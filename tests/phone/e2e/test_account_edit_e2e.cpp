#include "phone/phone_test_support.h"
#include "sip/sip_test_accounts.h"
#include "sip_peers/kamailio_peer.h"
#include "sip_peers/peer_process.h"
#include "test_env.h"
#include "test_registry.h"

#include "auth/auth_service.h"
#include "phone/sip_settings_logic.h"
#include "platform/sip_agent/linphone_sip_agent.h"
#include "sip/account_registration.h"
#include "sip/account_repository.h"
#include "sip/sip_client.h"

#include <QTemporaryDir>
#include <QTest>

using SipPeers::KamailioPeer;

// Editing the password of the active account in the account list registers it anew through the
// real agent: kamailio first refuses the old password, then takes the corrected one.
class TestAccountEditEndToEnd : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    KamailioPeer m_kamailio;
    std::unique_ptr<LinphoneSipAgent> m_agent;
    std::unique_ptr<QObject> m_listener;
    QList<std::pair<RegistrationState, int>> m_seen; // active account only

    bool waitFor(RegistrationState state, int timeoutMs = 20000)
    {
        return SipPeers::waitUntil(
            [&] {
                return std::any_of(m_seen.cbegin(), m_seen.cend(), [&](const auto &s) { return s.first == state; });
            },
            timeoutMs);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        KamailioPeer::Options k;
        k.users = {{QStringLiteral("1001"), QStringLiteral("pw1001")}};
        QVERIFY2(m_kamailio.start(m_dir.path() + QStringLiteral("/kamailio"), k), qPrintable(m_kamailio.log()));
        TestEnv::reset();
        AuthService::resetForTests();
        AccountRepository::resetForTests();
        SipClient::resetForTests();
        LinphoneSipAgent::Options o;
        o.folder = m_dir.path() + QStringLiteral("/agent");
        o.bindAddress = QStringLiteral("127.0.0.1");
        o.audioMode = LinphoneSipAgent::AudioMode::files;
        m_agent = std::make_unique<LinphoneSipAgent>(o);
        SipChannel::setInstance(m_agent.get());
        m_listener = std::make_unique<QObject>();
        SipClient().eventStream().listen(
            m_listener.get(),
            [this](const SipEventPtr &e) {
                if (auto r = e->as<RegistrationStateEvent>(); r && !r->accountId) {
                    m_seen.append({r->state, r->code});
                }
            },
            [](const QString &) {});
    }

    void cleanupTestCase()
    {
        TestEnv::await(registrationChain().drain(), 30000);
        TestEnv::await(SipClient().dispose(), 15000);
        m_listener.reset();
        SipChannel::setInstance(nullptr);
        m_agent.reset();
    }

    void correctedPasswordRegisters()
    {
        const SipAccount stale = TestAccounts::withFields(
            TestAccounts::make(QStringLiteral("act"), QStringLiteral("127.0.0.1:%1").arg(m_kamailio.port()),
                               QStringLiteral("sip:1001@127.0.0.1")),
            [](SipAccountFields &f) { f.password = QStringLiteral("wrong"); });
        TestEnv::await(AccountRepository::saveAll({stale}));
        TestEnv::await(AccountRepository::saveActiveId(stale.id()));

        // What the phone screen hands over: unregister, then register the given account.
        ActiveAccountChanged reregister = [](std::optional<SipAccount> target) -> QCoro::Task<> {
            SipClient client;
            try {
                co_await client.unregister();
            } catch (...) {}
            if (target) {
                co_await registerSipAccount(client, *target, applicationSipUserAgent());
            }
        };
        TestEnv::await(reregister(stale), 20000);
        QVERIFY(waitFor(RegistrationState::failed));
        QCOMPARE(m_seen.last().second, 401);
        m_seen.clear();

        PhoneTest::FakeSettingsView view;
        SipSettingsLogic logic(reregister, &view);
        TestEnv::await(logic.load());
        view.editorResults.push_back(
            AccountEditResult::saved(logic.accounts().first().copyWith({.password = QStringLiteral("pw1001")})));
        TestEnv::await(logic.editAccount(logic.accounts().first()), 30000);
        QVERIFY2(waitFor(RegistrationState::registered), qPrintable(m_kamailio.log().right(3000)));
        QCOMPARE(TestEnv::await(AccountRepository::loadAll()).first().password(), QStringLiteral("pw1001"));
        QVERIFY(!logic.switching());
    }
};

APP_TEST(TestAccountEditEndToEnd);
#include "test_account_edit_e2e.moc"
