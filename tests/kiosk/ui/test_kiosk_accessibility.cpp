/*
 * Walks the accessibility tree of two kiosk pages inside a phone-sized window and fails with the
 * walk's own report when it finds problems. One test activates a kiosk, reads its screen, then
 * opens the PIN dialog through a simulated long press and reads the window again. The other is
 * data-driven and reads the QR page with a camera and without one. Both rely on init() having
 * prepared the fixture, and both let the window settle before a reading is taken.
 */
#include "kiosk/ui/kiosk_test_support.h"
#include "phone/phone_fixture.h"
#include "phone/phone_test_support.h"
#include "test_env.h"
#include "test_registry.h"
#include "ui/accessibility_walk.h"

#include "base/clock.h"
#include "kiosk/kiosk_controller.h"
#include "kiosk/ui/kiosk_qr_scan_screen.h"
#include "kiosk/ui/kiosk_screen.h"
#include "phone/home/sip_home_logic.h"
#include "platform/secure_store.h"
#include "ui/accessibility.h"
#include "ui/app_style.h"
#include "ui/layer_host.h"
#include "ui/navigator.h"

#include <QApplication>
#include <QTest>

// The kiosk screen (and its PIN dialog behind the long-pressed corner) and the QR set-up page,
// read the way a screen reader reads them.
class TestKioskAccessibility : public QObject {
    Q_OBJECT
    PhoneFixture f;

private slots:
    void initTestCase()
    {
        applyAppStyle(*qApp);
        Accessibility::install();
    }
    void init()
    {
        f.setUp();
        SipHomeLogic::resetSharedForTests();
        // Put in place before a test builds its kiosk screen, and taken out again with nullptr in
        // cleanup().
        WakeLock::setInstanceForTests(std::make_unique<KioskTest::CountingWakeLock>());
    }
    void cleanup()
    {
        PhoneFixture::settle();
        SipHomeLogic::resetSharedForTests();
        WakeLock::setInstanceForTests(nullptr);
        f.tearDown();
    }

    void kioskScreenAndPinDialog()
    {
        KioskController kiosk;
        TestEnv::secureStore().setValueDirect("kiosk_device_uid", "uid-7");
        TestEnv::await(kiosk.activate(QStringLiteral("受付"), QStringLiteral("1234")));
        LayerHost host;
        host.resize(430, 780);
        auto *screen = new KioskScreen(&kiosk, [] {});
        host.navigator()->push(screen, QStringLiteral("home"));
        host.show();
        PhoneFixture::settle();
        AccessibilityWalk::Reading reading = AccessibilityWalk::read(&host);
        QVERIFY2(reading.problems.isEmpty(), qPrintable(reading.report()));
        QVERIFY(reading.texts.contains(QStringLiteral("電話番号")));

        // The hidden corner's long press opens the PIN dialog: a dialog with a named field.
        const QPoint inScreen = screen->corner()->area().center();
        // The press goes to the child under the point if there is one, else to the screen itself.
        // QTest sends the event straight to the widget it is given, so the point has to be in that
        // widget's coordinates.
        QWidget *target = screen->childAt(inScreen) ? screen->childAt(inScreen) : screen;
        const QPoint at = target->mapFrom(screen, inScreen);
        QTest::mousePress(target, Qt::LeftButton, {}, at);
        // The clock moves between press and release, so no real time is waited; releasing first
        // would make this a short tap.
        Clock::advance(LongPressCorner::longPressMs);
        QTest::mouseRelease(target, Qt::LeftButton, {}, at);
        PhoneFixture::settle();
        QVERIFY(PhoneTest::openDialog(&host));
        reading = AccessibilityWalk::read(&host);
        QVERIFY2(reading.problems.isEmpty(), qPrintable(reading.report()));
    }

    void qrSetUpPage_data()
    {
        QTest::addColumn<bool>("camera");
        QTest::newRow("camera") << true;
        QTest::newRow("no camera") << false;
    }
    void qrSetUpPage()
    {
        QFETCH(bool, camera);
        KioskController kiosk;
        LayerHost host;
        host.resize(430, 780);
        KioskQrScanScreen::Options options;
        options.scanner = new KioskTest::FakeQrScanner(camera);
        auto *page = new KioskQrScanScreen(
            &kiosk, [] {}, options);
        // A page underneath gives the QR page something to go back to.
        host.navigator()->push(new QWidget(), QStringLiteral("home"));
        host.navigator()->push(page, QStringLiteral("kiosk-setup"));
        host.show();
        PhoneFixture::settle();
        const AccessibilityWalk::Reading reading = AccessibilityWalk::read(&host);
        QVERIFY2(reading.problems.isEmpty(), qPrintable(reading.report()));
        QVERIFY(reading.texts.contains(QStringLiteral("戻る")));
        // Without a camera the page says so and offers a picture file instead, both read out.
        QCOMPARE(reading.texts.contains(QrCameraView::noCameraText), !camera);
        QCOMPARE(reading.texts.contains(QrCameraView::pickPictureText), !camera);
    }
};

APP_TEST(TestKioskAccessibility);

#include "test_kiosk_accessibility.moc"
