#include "sip_peers/kamailio_agent_fixture.h"
#include "test_env.h"
#include "test_registry.h"

#include "fake_hub/fake_hub.h"

#include "auth/auth_service.h"
#include "kiosk/kiosk_controller.h"
#include "kiosk/ui/kiosk_qr_scan_logic.h"
#include "sip/account_repository.h"

#include <QJsonObject>
#include <QTest>

// A scanned kiosk QR code provisions the device from the fake hub and registers the kiosk's
// account through the real agent with kamailio.
class TestKioskProvisioningEndToEnd : public QObject {
    Q_OBJECT
    SipPeers::KamailioAgentFixture m_peers;
    FakeHub m_hub;

private slots:
    void initTestCase()
    {
        QVERIFY(m_hub.start());
        QVERIFY2(m_peers.start(QStringLiteral("2001"), QStringLiteral("kiosk-pw-2001")), qPrintable(m_peers.log()));
    }

    void cleanupTestCase() { m_peers.stop(); }

    void scannedCodeRegistersTheKiosk()
    {
        m_hub.on("POST", "/provisioning/e2e-token-000000001/kiosk-credentials")
            .reply(FakeAnswer::json(200, QJsonObject{{"host", "127.0.0.1"},
                                                     {"port", m_peers.port()},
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
        QVERIFY2(m_peers.waitFor(RegistrationState::registered), qPrintable(m_peers.log().right(3000)));
        QVERIFY(TestEnv::await(kiosk.isActive()));
        QCOMPARE(TestEnv::await(AccountRepository::loadActiveId()), std::optional<QString>("kiosk-device-account"));
        QVERIFY(!m_hub.lastRequest().hasHeader("Authorization"));
    }
};

APP_TEST(TestKioskProvisioningEndToEnd);
#include "test_kiosk_provisioning_e2e.moc"
