#include "fake_file_picker.h"
#include "phone/phone_fixture.h"
#include "test_env.h"
#include "test_pictures.h"
#include "test_registry.h"
#include "ui/action_walk.h"
#include "ui/ui_test_window.h"

#include "fake_hub/fake_hub.h"

#include "app/incoming_call_overlay.h"
#include "base/task_util.h"
#include "core/brand/app_variant.h"
#include "fax/ui/fax_send_screen.h"
#include "kiosk/kiosk_controller.h"
#include "kiosk/ui/kiosk_qr_scan_screen.h"
#include "kiosk/ui/kiosk_screen.h"
#include "phone/account_edit/sip_account_advanced_settings_screen.h"
#include "phone/account_edit/sip_account_edit_screen.h"
#include "phone/home/sip_home_screen.h"
#include "platform/qr_scanner.h"
#include "platform/wake_lock.h"
#include "sip/call_ui_state.h"
#include "ui/accessibility.h"
#include "ui/app_style.h"
#include "ui/layer_host.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// A machine without a camera: the QR page offers a picture file instead.
class NoCamera : public QrScanner {
public:
    bool isAvailable() const override { return false; }
    void start() override {}
    void stop() override {}
    void scanPicture(const QImage &) override { emit pictureWithoutCode(); }
};

// A display lock that holds nothing.
class IdleWakeLock : public WakeLock {
public:
    QCoro::Task<> acquire() override { co_return; }
    QCoro::Task<> release() override { co_return; }
};

} // namespace

// The screens of a call and the forms the shell opens, driven through the accessibility interface
// alone: every control's action does what a click on it does, and does something. The phone
// during a call (hold, resume, transfer, park, hang up), the incoming call over it (answer,
// decline), the SIP account form and its advanced settings, the fax form and its cover sheet,
// and the kiosk's phone and QR set-up pages.
class TestScreenActions : public QObject {
    Q_OBJECT
    PhoneFixture f;
    FakeHub hub;
    KioskController *kiosk = nullptr;
    QStringList answered;
    QTemporaryDir files;

    void freshState()
    {
        f.tearDown();
        f.setUp(AppVariantId::sip);
        f.session.emplace(hub.baseUrl());
        hub.clearRoutes();
        hub.clearRequests();
        SipHomeLogic::resetSharedForTests();
        answered.clear();
        delete kiosk;
        kiosk = nullptr;
    }

    std::function<QStringList()> outside()
    {
        return [this] {
            QStringList lines = ActionWalk::hubRequests(hub) + ActionWalk::sipCommands(*f.channel);
            lines << answered;
            return lines;
        };
    }

    // The page in a window of its own, once ready holds.
    static std::unique_ptr<QWidget> pushed(QWidget *page, const QString &route, const std::function<bool()> &ready = {})
    {
        UiTestWindow w(QSize(430, 780));
        fireAndForget("test", w.navigator()->push(page, route));
        // Active, as the window a user clicks in is (a combo box opens its list only then).
        w.window->activateWindow();
        return w.exposed() && QTest::qWaitForWindowActive(w.window.get()) && (!ready || QTest::qWaitFor(ready))
                   ? std::move(w.window)
                   : nullptr;
    }

    // The phone screen of a registered account in a connected call, on hold when asked. The chat
    // variant offers to park the call too (its phone dials as the SIP flavour here).
    std::unique_ptr<QWidget> inCall(bool onHold, bool chatVariant = false)
    {
        freshState();
        SIPHomeScreen::Settings settings;
        if (chatVariant) {
            AppVariant::setCurrentForTests(AppVariantId::chat);
            settings.sipFlavorOverride = true;
        }
        PhoneFixture::store({PhoneFixture::udp()}, QStringLiteral("a1"));
        f.engine = std::make_unique<PhoneEngine>();
        SipHomeLogicDependencies deps;
        deps.engine = f.engine.get();
        deps.reachability = f.reachability.get();
        deps.clipboardText = [this] { return f.clipboard; };
        f.logic = std::make_unique<SipHomeLogic>(deps);
        auto *screen = new SIPHomeScreen(settings, nullptr, f.logic.get());
        std::unique_ptr<QWidget> window = pushed(screen, QStringLiteral("home"));
        if (!window) {
            return nullptr;
        }
        f.registered();
        f.connectedCall();
        if (onHold) {
            TestEnv::await(f.logic->controls().toggleHold());
        }
        PhoneFixture::settle();
        const bool ready = QTest::qWaitFor([screen] {
            auto *hold = screen->findChild<QWidget *>(QStringLiteral("holdButton"));
            return hold && hold->isVisible();
        });
        return ready && f.logic->call().isOnHold() == onHold ? std::move(window) : nullptr;
    }

    // An incoming call over the phone screen.
    std::unique_ptr<QWidget> incoming()
    {
        freshState();
        auto *screen = new SIPHomeScreen({}, nullptr, nullptr);
        std::unique_ptr<QWidget> window = pushed(screen, QStringLiteral("home"));
        if (!window) {
            return nullptr;
        }
        auto *host = window->findChild<LayerHost *>();
        // The overlay as the main window lays it over everything.
        host->setIncomingCallOverlay(new IncomingCallOverlay);
        IncomingCallUiState::show(
            QStringLiteral("\"山田 太郎\" <sip:201@pbx.example.jp>"), [this] { answered << QStringLiteral("answer"); },
            [this] { answered << QStringLiteral("decline"); });
        PhoneFixture::settle();
        return QTest::qWaitFor([host] { return host->incomingCallOverlay()->isVisible(); }) ? std::move(window)
                                                                                            : nullptr;
    }

    std::unique_ptr<QWidget> accountForm()
    {
        freshState();
        return pushed(new SipAccountEditScreen(), SipAccountEditScreen::routeName);
    }

    std::unique_ptr<QWidget> advancedSettings()
    {
        freshState();
        AdvancedSettingsInput input;
        input.transport = QStringLiteral("TLS");
        return pushed(new SipAccountAdvancedSettingsScreen(input), SipAccountAdvancedSettingsScreen::routeName);
    }

    std::unique_ptr<QWidget> faxForm()
    {
        freshState();
        f.session->signIn(QStringLiteral("T"), 1);
        hub.on("GET", "/api/fax/rooms/42/sender").reply(200, R"({"phone_number":"0312345678","can_send":true})");
        auto *page = new FaxSendScreen(42, QByteArray("%PDF-doc"), QStringLiteral("見積書.pdf"), false);
        return pushed(page, FaxSendScreen::routeName, [this] { return hub.requests().size() >= 1; });
    }

    std::unique_ptr<QWidget> coverSheet()
    {
        freshState();
        return pushed(new FaxCoverSheetScreen(std::nullopt, QString()), FaxCoverSheetScreen::routeName);
    }

    std::unique_ptr<QWidget> kioskPhone()
    {
        freshState();
        kiosk = new KioskController;
        TestEnv::secureStore().setValueDirect("kiosk_device_uid", "uid-7");
        TestEnv::await(kiosk->activate(QStringLiteral("受付"), QStringLiteral("1234")));
        auto *screen = new KioskScreen(kiosk, [this] { answered << QStringLiteral("kiosk left"); });
        return pushed(screen, QStringLiteral("home"));
    }

    std::unique_ptr<QWidget> kioskSetUp()
    {
        freshState();
        kiosk = new KioskController;
        // The picture the user picks holds no code: the page says so.
        const QString picture = files.filePath(QStringLiteral("no-code.png"));
        QFile file(picture);
        if (!file.open(QIODevice::WriteOnly) || file.write(plainPng(64, 64)) < 0) {
            return nullptr;
        }
        file.close();
        FakeFilePicker::install().setAnswer(QStringList{picture});
        KioskQrScanScreen::Options options;
        options.scanner = new NoCamera;
        auto *page = new KioskQrScanScreen(
            kiosk, [this] { answered << QStringLiteral("kiosk activated"); }, options);
        return pushed(page, QStringLiteral("kiosk-setup"));
    }

private slots:
    void initTestCase()
    {
        applyAppStyle(*qApp);
        Accessibility::install();
        QVERIFY(hub.start());
        WakeLock::setInstanceForTests(std::make_unique<IdleWakeLock>());
    }
    void cleanupTestCase()
    {
        delete kiosk;
        kiosk = nullptr;
        WakeLock::setInstanceForTests(nullptr);
        f.tearDown();
    }
    void cleanup()
    {
        PhoneFixture::settle();
        resetCallUiStateForTests();
        SipHomeLogic::resetSharedForTests();
    }

    void actionsDoWhatClicksDo_data()
    {
        QTest::addColumn<ActionWalk::Screen>("screen");
        // The account button opens the account screen, walked by a row of its own.
        const QStringList account{QStringLiteral("Fernio ユーザー")};
        // The phone in a call has many controls: each is walked in parts.
        ActionWalk::addRows(
            QStringLiteral("in a call"),
            ActionWalk::Screen{[this] { return inCall(false); }, account, outside(), {"Hold", "Transfer", "Hang up"}},
            2);
        ActionWalk::addRows(QStringLiteral("in a call, chat variant"),
                            ActionWalk::Screen{[this] { return inCall(false, true); }, account, outside(), {"Park"}},
                            2);
        ActionWalk::addRows(QStringLiteral("on hold"),
                            ActionWalk::Screen{[this] { return inCall(true); }, account, outside(), {"Resume"}}, 2);
        QTest::newRow("incoming call") << ActionWalk::Screen{
            [this] { return incoming(); }, {}, outside(), {"応答", "拒否"}};
        // A combo box opens its list on the press, and the walk's click releases at once over the
        // list, choosing the current entry again: no click of the walk stands for a hand's. Their
        // reading is checked by the phone's accessibility tests.
        QTest::newRow("SIP account form")
            << ActionWalk::Screen{[this] { return accountForm(); }, {QStringLiteral("トランスポート")}, outside()};
        QTest::newRow("advanced settings")
            << ActionWalk::Screen{[this] { return advancedSettings(); },
                                  {QStringLiteral("送信方式"), QStringLiteral("送信方法"), QStringLiteral("暗号化")},
                                  outside()};
        QTest::newRow("fax form") << ActionWalk::Screen{[this] { return faxForm(); }, {}, outside()};
        QTest::newRow("cover sheet") << ActionWalk::Screen{[this] { return coverSheet(); }, {}, outside()};
        QTest::newRow("kiosk phone") << ActionWalk::Screen{[this] { return kioskPhone(); }, {}, outside()};
        QTest::newRow("kiosk set-up") << ActionWalk::Screen{[this] { return kioskSetUp(); }, {}, outside()};
    }
    void actionsDoWhatClicksDo()
    {
        QFETCH(ActionWalk::Screen, screen);
        FakeFilePicker::install();
        const ActionWalk::Result result = ActionWalk::check(screen);
        if (!result.problems.isEmpty()) {
            qInfo().noquote() << result.report();
        }
        QVERIFY2(result.problems.isEmpty(), qPrintable(result.report()));
    }
};

APP_TEST(TestScreenActions);

#include "test_screen_actions.moc"
