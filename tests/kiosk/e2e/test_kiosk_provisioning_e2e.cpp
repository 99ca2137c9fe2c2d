#include "sip_peers/kamailio_peer.h"
#include "sip_peers/peer_process.h"
#include "test_env.h"
#include "test_registry.h"

#include "fake_hub/fake_hub.h"

#include "auth/auth_service.h"
#include "kiosk/kiosk_controller.h"
#include "kiosk/ui/kiosk_qr_scan_logic.h"
#include "platform/sip_agent/linphone_sip_agent.h"
#include "sip/account_registration.h"
#include "sip/account_repository.h"
#include "sip/sip_client.h"

#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using SipPeers::KamailioPeer;

// A scanned kiosk QR code provisions the device from the fake hub and registers the kiosk's
// account through the real agent with kamailio.
class TestKioskProvisioningEndToEnd : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    KamailioPeer m_kamailio;
    FakeHub m_hub;
    std::unique_ptr<LinphoneSipAgent> m_agent;
    std::unique_ptr<QObject> m_listener;
    QList<RegistrationState> m_seen; // active account only

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(m_hub.start());
        KamailioPeer::Options k;
        k.users = {{QStringLiteral("2001"), QStringLiteral("kiosk-pw-2001")}};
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
                    m_seen.append(r->state);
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

    void scannedCodeRegistersTheKiosk()
    {
        m_hub.on("POST", "/provisioning/e2e-token-000000001/kiosk-credentials")
            .reply(FakeAnswer::json(200, QJsonObject{{"host", "127.0.0.1"},
                                                     {"port", m_kamailio.port()},
                                                     {"transport", "udp"},
                                                     {"username", "2001"},
                                                     {"password", "kiosk-pw-2001"},
                                                     {"domain", "127.0.0.1"},
                                                     {"label", "受付"},
                                                     {"kiosk_pin", "1357"}}));
        KioskController kiosk;
        int activated = 0;
        KioskQrScanLogic::Dependencies deps;
        deps.hubBaseUrl = [this] { return m_hub.baseUrl(); };
        KioskQrScanLogic logic(
            &kiosk, [&activated] { ++activated; }, deps);
        logic.handleDetection({QStringLiteral("https://admin.example.jp/provisioning/e2e-token-000000001")});
        QVERIFY(SipPeers::waitUntil([&] { return activated == 1 || !logic.busy(); }, 30000));
        QCOMPARE(logic.statusText(), KioskQrScanLogic::registeringText);
        QVERIFY2(SipPeers::waitUntil([&] { return m_seen.contains(RegistrationState::registered); }, 20000),
                 qPrintable(m_kamailio.log().right(3000)));
        QVERIFY(TestEnv::await(kiosk.isActive()));
        QCOMPARE(TestEnv::await(AccountRepository::loadActiveId()), std::optional<QString>("kiosk-device-account"));
        QVERIFY(!m_hub.lastRequest().hasHeader("Authorization"));
    }
};

APP_TEST(TestKioskProvisioningEndToEnd);
#include "test_kiosk_provisioning_e2e.moc"
