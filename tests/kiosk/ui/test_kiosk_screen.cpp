#include "kiosk/ui/kiosk_test_support.h"
#include "phone/phone_fixture.h"
#include "phone/phone_test_support.h"
#include "test_env.h"
#include "test_registry.h"

#include "kiosk/kiosk_controller.h"
#include "kiosk/ui/kiosk_qr_scan_logic.h"
#include "kiosk/ui/kiosk_screen.h"
#include "phone/home/sip_home_screen.h"
#include "phone/phone_route_names.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "ui/app_style.h"
#include "ui/layer_host.h"
#include "ui/navigator.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using KioskTest::CountingWakeLock;

namespace {

// A credential store that cannot remove entries while refusing is set (a locked keychain).
class RefusingRemovalStore : public MemorySecureStoreBackend {
public:
    bool refusing = false;
    QCoro::Task<> remove(const QString &key) override
    {
        if (refusing) {
            throw SecureStoreError(QStringLiteral("locked"));
        }
        co_await MemorySecureStoreBackend::remove(key);
    }
};

} // namespace

class TestKioskScreen : public QObject {
    Q_OBJECT
    PhoneFixture f;
    std::unique_ptr<LayerHost> host;
    std::unique_ptr<KioskController> kiosk;
    QPointer<KioskScreen> screen;
    CountingWakeLock *wake = nullptr;
    int exits = 0;

    // The kiosk screen of a device in kiosk mode; notice: what the run before left to be said at
    // this start.
    void show(const QString &pin, const std::optional<QString> &notice = std::nullopt)
    {
        kiosk = std::make_unique<KioskController>();
        TestEnv::secureStore().setValueDirect("kiosk_device_uid", "uid-7");
        TestEnv::await(kiosk->activate(QStringLiteral("受付"), pin));
        if (notice) {
            KioskController::leaveStartNotice(*notice);
        }
        host = std::make_unique<LayerHost>();
        host->resize(430, 780);
        screen = new KioskScreen(kiosk.get(), [this] { ++exits; });
        host->navigator()->push(screen, QStringLiteral("home"));
        host->show();
        PhoneFixture::settle();
    }

    // The deepest widget under a point of the kiosk screen's corner, and that point in its terms.
    std::pair<QWidget *, QPoint> cornerTarget() const
    {
        const QPoint inScreen = screen->corner()->area().center();
        QWidget *target = screen->childAt(inScreen);
        if (!target) {
            target = screen;
        }
        return {target, target->mapFrom(screen, inScreen)};
    }

    void longPress()
    {
        const auto [target, pos] = cornerTarget();
        QTest::mousePress(target, Qt::LeftButton, {}, pos);
        Clock::advance(LongPressCorner::longPressMs);
        QTest::mouseRelease(target, Qt::LeftButton, {}, pos);
        PhoneFixture::settle();
    }

    InWindowDialog *pinDialog() const { return PhoneTest::openDialog(host.get()); }

    void answerPin(const QString &text, bool accept = true)
    {
        InWindowDialog *dialog = pinDialog();
        QVERIFY(dialog);
        auto *field = dialog->findChild<QLineEdit *>();
        QVERIFY(field);
        field->setText(text);
        dialog->done(accept ? TextInputDialog::acceptIndex : TextInputDialog::cancelIndex);
        PhoneFixture::settle();
    }

    // The banner lies over the corner while it is shown; it goes away before the next press.
    static void dismissBanner()
    {
        if (AppMessage *m = AppMessage::current()) {
            m->dismiss();
        }
        Clock::advance(AppMessage::animationMs + 1);
        PhoneFixture::settle();
    }

    bool kioskOn() const { return TestEnv::await(kiosk->isActive()); }

private slots:
    void initTestCase() { applyAppStyle(*qApp); }
    void init()
    {
        f.setUp();
        SipHomeLogic::resetSharedForTests();
        auto lock = std::make_unique<CountingWakeLock>();
        wake = lock.get();
        WakeLock::setInstanceForTests(std::move(lock));
        exits = 0;
    }
    void cleanup()
    {
        host.reset();
        PhoneFixture::settle();
        kiosk.reset();
        SipHomeLogic::resetSharedForTests();
        WakeLock::setInstanceForTests(nullptr);
        f.tearDown();
    }

    void showsThePhoneInTheChatFlavourWithoutTheWayToSignIn()
    {
        show(QString());
        SIPHomeScreen *phone = screen->phoneScreen();
        QVERIFY(phone->settings().autofocus);
        QCOMPARE(phone->settings().sipFlavorOverride, std::optional<bool>(false));
        QVERIFY(phone->settings().kiosk);
        QVERIFY(!phone->accountButton()->isVisible());
        QVERIFY(!phone->loginPrompt()->isVisible());
        QVERIFY(phone->historyButton()->isVisible());
        QCOMPARE(screen->corner()->area(), QRect(430 - 56, 0, 56, 56));
        Screenshots::save(host.get(), QStringLiteral("kiosk_screen"));
    }

    // A provisioning that could not be undone left the mode on: the kiosk screen that comes up at
    // the next start says why, once.
    void aStartLockedByAFailedUndoSaysWhy()
    {
        show(QString(), KioskQrScanLogic::startedLockedText);
        QCOMPARE(PhoneTest::currentMessage(), KioskQrScanLogic::startedLockedText);
        QVERIFY(!Preferences::instance().contains(KioskController::startNoticeKey));
        Clock::advance(AppMessage::animationMs + 1);
        PhoneFixture::settle();
        Screenshots::save(host.get(), QStringLiteral("kiosk_screen_started_locked"));
        dismissBanner();
        host.reset();
        PhoneFixture::settle();
        show(QString());
        QCOMPARE(PhoneTest::currentMessage(), QString());
    }

    void wakeLockLastsAsLongAsTheScreen()
    {
        show(QString());
        QCOMPARE(wake->acquired, 1);
        // A page opened from the phone screen covers the kiosk screen; the display stays awake.
        auto page = host->navigator()->push(new QWidget(), QStringLiteral("call-history"));
        PhoneFixture::settle();
        QVERIFY(host->navigator()->pop());
        PhoneFixture::settle();
        QCOMPARE(wake->acquired, 1);
        QCOMPARE(wake->released, 0);
        host.reset();
        PhoneFixture::settle();
        QCOMPARE(wake->released, 1);
        QVERIFY(!wake->held);
    }

    void longPressWithoutPinLeavesAtOnce()
    {
        show(QString());
        longPress();
        QVERIFY(!pinDialog());
        // The long press is the corner's own: the history button beneath is not clicked.
        QCOMPARE(host->navigator()->depth(), 1);
        QCOMPARE(exits, 1);
        QVERIFY(!wake->held);
        const auto &values = TestEnv::secureStore().values();
        QVERIFY(!values.count("kiosk_active") && !values.count("kiosk_pin") && !values.count("kiosk_label"));
        QCOMPARE(values.at("kiosk_device_uid"), QStringLiteral("uid-7"));
    }

    void shortPressesReachThePhoneScreen()
    {
        show(QStringLiteral("1234"));
        const auto [target, pos] = cornerTarget();
        // The corner lies over the history button, which a tap still opens.
        QCOMPARE(target, static_cast<QWidget *>(screen->phoneScreen()->historyButton()));
        QTest::mousePress(target, Qt::LeftButton, {}, pos);
        Clock::advance(LongPressCorner::longPressMs - 1);
        QTest::mouseRelease(target, Qt::LeftButton, {}, pos);
        PhoneFixture::settle();
        Clock::advance(LongPressCorner::longPressMs);
        PhoneFixture::settle();
        QVERIFY(!pinDialog());
        QCOMPARE(host->navigator()->topRouteName(), PhoneRouteName::callHistory);
        QVERIFY(host->navigator()->pop());

        // A press that moves away is no long press either.
        QTest::mousePress(target, Qt::LeftButton, {}, pos);
        QTest::mouseMove(target, pos + QPoint(-30, 20));
        Clock::advance(LongPressCorner::longPressMs);
        QTest::mouseRelease(target, Qt::LeftButton, {}, pos + QPoint(-30, 20));
        PhoneFixture::settle();
        QVERIFY(!pinDialog());

        // A long press outside the corner does nothing.
        QTest::mousePress(screen, Qt::LeftButton, {}, QPoint(200, 400));
        Clock::advance(LongPressCorner::longPressMs);
        QTest::mouseRelease(screen, Qt::LeftButton, {}, QPoint(200, 400));
        PhoneFixture::settle();
        QVERIFY(!pinDialog());
        QCOMPARE(exits, 0);
    }

    void pinDialogOutcomes_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<bool>("leaves");
        QTest::addColumn<QString>("message");
        QTest::newRow("right") << "1234" << true << true << "";
        QTest::newRow("right, padded") << " 1234 " << true << true << "";
        QTest::newRow("wrong") << "4321" << true << false << "PIN が違います";
        QTest::newRow("cancelled") << "1234" << false << false << "";
    }
    void pinDialogOutcomes()
    {
        QFETCH(QString, typed);
        QFETCH(bool, accept);
        QFETCH(bool, leaves);
        QFETCH(QString, message);
        show(QStringLiteral("1234"));
        longPress();
        InWindowDialog *dialog = pinDialog();
        QVERIFY(dialog);
        auto *field = dialog->findChild<QLineEdit *>();
        QCOMPARE(field->echoMode(), QLineEdit::Password);
        QCOMPARE(field->placeholderText(), QStringLiteral("解除 PIN"));
        QVERIFY(field->hasFocus());
        answerPin(typed, accept);
        QCOMPARE(exits, leaves ? 1 : 0);
        QCOMPARE(kioskOn(), !leaves);
        QCOMPARE(wake->held, !leaves);
        QCOMPARE(PhoneTest::currentMessage(), message);
        QCOMPARE(host->navigator()->depth(), 1);
    }

    void pinDialogScreenshot()
    {
        show(QStringLiteral("1234"));
        longPress();
        QVERIFY(pinDialog());
        QTest::keyClicks(pinDialog()->findChild<QLineEdit *>(), QStringLiteral("12"));
        Screenshots::save(host.get(), QStringLiteral("kiosk_pin_dialog"));
        answerPin(QStringLiteral("99"));
        Clock::advance(AppMessage::animationMs + 1);
        PhoneFixture::settle();
        QCOMPARE(PhoneTest::currentMessage(), KioskScreenLogic::wrongPinText);
        Screenshots::save(host.get(), QStringLiteral("kiosk_pin_wrong"));
    }

    // After five wrong PINs the corner refuses for a while; the PIN is never logged.
    void wrongPinsAreLimited()
    {
        show(QStringLiteral("8642"));
        for (int i = 0; i < 5; ++i) {
            longPress();
            answerPin(QStringLiteral("0000"));
            QCOMPARE(PhoneTest::currentMessage(), KioskScreenLogic::wrongPinText);
            dismissBanner();
        }
        longPress();
        QVERIFY(!pinDialog());
        QCOMPARE(PhoneTest::currentMessage(), KioskScreenLogic::refusedText(30000));
        dismissBanner();
        Clock::advance(28000);
        longPress();
        QVERIFY(!pinDialog());
        QCOMPARE(PhoneTest::currentMessage(), KioskScreenLogic::refusedText(1000));
        dismissBanner();
        Clock::advance(1000);
        longPress();
        answerPin(QStringLiteral("8642"));
        QCOMPARE(exits, 1);
        QVERIFY(!kioskOn());
        for (const QString &line : DebugLogger::instance().recentForTests()) {
            QVERIFY2(!line.contains(QStringLiteral("0000")) && !line.contains(QStringLiteral("8642")),
                     qPrintable(line));
        }
    }

    // A read of the store that fails during a long press (the PIN check before the dialog or the
    // comparison after it) tells the staff, changes nothing, and the next long press works.
    void aFailedStoreReadLeavesTheCornerUsable_data()
    {
        QTest::addColumn<bool>("afterTheDialog");
        QTest::newRow("asking for a PIN") << false;
        QTest::newRow("checking the PIN") << true;
    }
    void aFailedStoreReadLeavesTheCornerUsable()
    {
        QFETCH(bool, afterTheDialog);
        show(QStringLiteral("1234"));
        if (!afterTheDialog) {
            TestEnv::secureStore().failNextReads(1);
            longPress();
            QVERIFY(!pinDialog());
        } else {
            longPress();
            TestEnv::secureStore().failNextReads(1);
            answerPin(QStringLiteral("1234"));
        }
        QCOMPARE(PhoneTest::currentMessage(), KioskScreenLogic::storeUnreadableText);
        QCOMPARE(exits, 0);
        QVERIFY(kioskOn());
        QVERIFY(wake->held);
        dismissBanner();
        longPress();
        QVERIFY(pinDialog());
        answerPin(QStringLiteral("1234"));
        QCOMPARE(exits, 1);
        QVERIFY(!kioskOn());
    }

    // The switch cannot leave the store (a locked keychain): the staff is told that the device
    // stays a kiosk, it does (the switch and the PIN stay, the display is kept awake), and the
    // corner can be tried again once the store works.
    void anExitThatCannotRemoveTheSwitchSaysSoAndStays()
    {
        show(QStringLiteral("1234"));
        const auto values = TestEnv::secureStore().values();
        auto *store =
            static_cast<RefusingRemovalStore *>(SecureStore::setBackend(std::make_unique<RefusingRemovalStore>()));
        for (const auto &[key, value] : values) {
            store->setValueDirect(key, value);
        }
        store->refusing = true;
        longPress();
        answerPin(QStringLiteral("1234"));
        QCOMPARE(PhoneTest::currentMessage(), KioskScreenLogic::exitFailedText);
        QCOMPARE(exits, 0);
        QCOMPARE(store->values().at("kiosk_active"), QStringLiteral("1"));
        QCOMPARE(store->values().at("kiosk_pin"), QStringLiteral("1234"));
        QVERIFY(kioskOn());
        QVERIFY(wake->held);
        Clock::advance(AppMessage::animationMs + 1);
        PhoneFixture::settle();
        Screenshots::save(host.get(), QStringLiteral("kiosk_exit_failed"));
        dismissBanner();
        store->refusing = false;
        longPress();
        answerPin(QStringLiteral("1234"));
        QCOMPARE(exits, 1);
        QVERIFY(!store->values().count("kiosk_active"));
        QVERIFY(!kioskOn());
    }

    // The screen's parent owns the exit action (the shell switches itself back). When the parent
    // goes while the exit is under way, the exit still removes the kiosk keys, and the action is
    // not run on the owner that is gone.
    void anExitOutlivingItsOwnerRunsNoAction()
    {
        kiosk = std::make_unique<KioskController>();
        TestEnv::await(kiosk->activate(QStringLiteral("受付"), QString()));
        host = std::make_unique<LayerHost>();
        host->resize(430, 780);
        QPointer<QWidget> owner = new QWidget();
        auto *layout = new QVBoxLayout(owner);
        layout->setContentsMargins(0, 0, 0, 0);
        screen = new KioskScreen(
            kiosk.get(), [this] { ++exits; }, owner);
        layout->addWidget(screen);
        host->navigator()->push(owner, QStringLiteral("home"));
        host->show();
        PhoneFixture::settle();
        wake->releaseGate = std::make_shared<OneShotEvent>();
        longPress();
        QCOMPARE(wake->released, 1);
        delete owner.data();
        QVERIFY(!screen);
        wake->releaseGate->fire();
        PhoneFixture::settle();
        QVERIFY(!kioskOn());
        QCOMPARE(exits, 0);
    }

    void backDoesNothing()
    {
        show(QStringLiteral("1234"));
        QTest::keyClick(host->navigator(), Qt::Key_Escape);
        PhoneFixture::settle();
        QVERIFY(!host->navigator()->pop());
        QCOMPARE(host->navigator()->topPage(), static_cast<QWidget *>(screen));
        QCOMPARE(exits, 0);
        QVERIFY(kioskOn());
    }
};

APP_TEST(TestKioskScreen);
#include "test_kiosk_screen.moc"
