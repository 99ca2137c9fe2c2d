#include "phone/phone_fixture.h"
#include "sip_peers/kamailio_agent_fixture.h"
#include "test_env.h"
#include "test_registry.h"

#include "fake_hub/fake_hub.h"

#include "base/json_util.h"
#include "kiosk/kiosk_controller.h"
#include "kiosk/kiosk_credentials.h"
#include "kiosk/ui/kiosk_qr_scan_logic.h"
#include "sip/account_repository.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

// A scanned kiosk QR code provisions the device from the fake hub and registers the kiosk's
// account through the real agent with kamailio.
class TestKioskProvisioningEndToEnd : public QObject {
    Q_OBJECT
    std::unique_ptr<SipPeers::KamailioAgentFixture> m_peers;
    FakeHub m_hub;
    QStringList m_alerts;

    QJsonObject credentials() const
    {
        return QJsonObject{{"host", "127.0.0.1"}, {"port", m_peers->port()},     {"transport", "udp"},
                           {"username", "2001"},  {"password", "kiosk-pw-2001"}, {"domain", "127.0.0.1"},
                           {"label", "受付"},     {"kiosk_pin", "1357"}};
    }

    // Runs the set-up page's provisioning of the code; true once the kiosk is active.
    bool provision(KioskController &kiosk)
    {
        m_hub.on("POST", "/provisioning/e2e-token-000000001/kiosk-credentials")
            .reply(FakeAnswer::json(200, credentials()));
        int activated = 0;
        KioskQrScanLogic::Dependencies deps;
        deps.hubBaseUrl = [this] { return m_hub.baseUrl(); };
        KioskQrScanLogic logic(
            &kiosk, [&activated] { ++activated; }, deps);
        logic.handleDetection({QStringLiteral("https://admin.example.jp/provisioning/e2e-token-000000001")});
        return SipPeers::waitUntil([&] { return activated == 1 || !logic.busy(); }, 30000) && activated == 1;
    }

private slots:
    void initTestCase() { QVERIFY(m_hub.start()); }

    void init()
    {
        m_peers = std::make_unique<SipPeers::KamailioAgentFixture>();
        // Registrations of two seconds: their refreshes come within the test.
        QVERIFY2(m_peers->start(QStringLiteral("2001"), QStringLiteral("kiosk-pw-2001"), 2),
                 qPrintable(m_peers->log()));
        CallControlService::resetForTests();
        SipRegistrationStatus::resetForTests();
        resetCallUiStateForTests();
        AppVariant::setCurrentForTests(AppVariantId::sip);
        RingtonePlayer::setPlayerForTests(std::make_unique<RecordingSoundPlayer>(&m_alerts));
        LocalNotificationService::setBackendForTests(std::make_unique<RecordingNotifier>(&m_alerts));
    }

    void cleanup()
    {
        if (QTest::currentTestFailed()) {
            qInfo().noquote() << "kamailio log (tail):\n" << m_peers->log().right(4000);
        }
        m_peers.reset();
        RingtonePlayer::resetForTests();
        LocalNotificationService::resetForTests();
        AppVariant::setCurrentForTests(std::nullopt);
    }

    void scannedCodeRegistersTheKiosk()
    {
        KioskController kiosk;
        QVERIFY(provision(kiosk));
        QVERIFY2(m_peers->waitFor(RegistrationState::registered), qPrintable(m_peers->log().right(3000)));
        QVERIFY(TestEnv::await(kiosk.isActive()));
        QCOMPARE(TestEnv::await(AccountRepository::loadActiveId()), std::optional<QString>("kiosk-device-account"));
        QVERIFY(!m_hub.lastRequest().hasHeader("Authorization"));
    }

    // The kiosk's account is registered under the kiosk's User-Agent only: by the set-up, then by
    // the phone screen the kiosk holds (which finds it registered and keeps that registration),
    // and after a start in kiosk mode by that phone screen alone; every refresh keeps the text.
    void theKioskAccountRegistersUnderTheKioskUserAgent_data()
    {
        QTest::addColumn<bool>("provisioned");
        QTest::newRow("set up now") << true;
        QTest::newRow("started in kiosk mode") << false;
    }
    void theKioskAccountRegistersUnderTheKioskUserAgent()
    {
        QFETCH(bool, provisioned);
        PhoneEngine engine;
        FakeNetworkReachability reachability;
        SipHomeLogicDependencies deps;
        deps.engine = &engine;
        deps.reachability = &reachability;
        SipHomeLogic phone(deps);
        FakePhoneView view;
        KioskController kiosk;
        if (provisioned) {
            // Signed out with no account: the phone screen is shown when the set-up page opens.
            phone.attach(&view, {});
            QVERIFY(SipPeers::waitUntil(
                [&] { return phone.registration().skippedNoAccounts() && !phone.registration().isConnecting(); },
                5000));
            QVERIFY(provision(kiosk));
            QVERIFY2(m_peers->waitFor(RegistrationState::registered), qPrintable(m_peers->log().right(3000)));
            phone.detach(&view);
        } else {
            PhoneFixture::store(
                {sipAccountFromKioskCredentials(*json::parseOrdered(QJsonDocument(credentials()).toJson()),
                                                QStringLiteral("受付"))},
                kioskAccountId);
        }
        // The kiosk screen's phone screen.
        SipHomeLogic::Settings settings;
        settings.autofocus = true;
        settings.sipFlavorOverride = false;
        settings.kiosk = true;
        phone.attach(&view, settings);
        QVERIFY(SipPeers::waitUntil([&] { return !phone.registration().isConnecting(); }, 10000));
        TestEnv::await(registrationChain().drain(), 10000);
        QVERIFY2(SipPeers::waitUntil([&] { return phone.registration().regState() == RegistrationState::registered; },
                                     10000),
                 qPrintable(m_peers->log().right(3000)));

        // Two refreshes after the phone screen's start.
        const auto before = m_peers->kamailio().acceptedRegisters(QStringLiteral("2001")).size();
        QVERIFY2(SipPeers::waitUntil(
                     [&] { return m_peers->kamailio().acceptedRegisters(QStringLiteral("2001")).size() >= before + 2; },
                     15000),
                 qPrintable(m_peers->log().right(3000)));

        const QString kioskUserAgent = QStringLiteral("FernioSIP-Kiosk/") + phone.registration().appVersion();
        const auto registers = m_peers->kamailio().acceptedRegisters(QStringLiteral("2001"));
        QSet<QString> callIds;
        for (const auto &r : registers) {
            QCOMPARE(r.userAgent, kioskUserAgent);
            callIds.insert(r.callId);
        }
        // One registration, refreshed: never unregistered and registered anew.
        QCOMPARE(callIds.size(), 1);
        QCOMPARE(phone.registration().regState(), RegistrationState::registered);
        phone.detach(&view);
    }
};

APP_TEST(TestKioskProvisioningEndToEnd);
#include "test_kiosk_provisioning_e2e.moc"
