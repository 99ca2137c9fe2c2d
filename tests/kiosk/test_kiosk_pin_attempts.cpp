/*
 * Drives the PIN refusal on virtual time, switched on before the first case, so delays pass
 * through Clock::advance without waiting and can be checked to the millisecond.
 */
#include "test_env.h"
#include "test_registry.h"

#include "base/clock.h"
#include "kiosk/kiosk_pin_attempts.h"

#include <QTest>

// Wrong PINs after the fifth are refused for a delay that grows; the clock is driven.
class TestKioskPinAttempts : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { Clock::useVirtualTime(); }

    void refusalGrows()
    {
        KioskPinAttempts attempts;
        for (int i = 0; i < 4; ++i) {
            attempts.recordFailure();
            QCOMPARE(attempts.remainingRefusalMs(), 0);
        }
        attempts.recordFailure(); // the fifth
        QCOMPARE(attempts.remainingRefusalMs(), 30000);
        Clock::advance(29999);
        QCOMPARE(attempts.remainingRefusalMs(), 1);
        Clock::advance(1);
        QCOMPARE(attempts.remainingRefusalMs(), 0);
        // The count outlives the refusal: the sixth failure doubles 30000 to 60000, the seventh
        // gives 120000.
        attempts.recordFailure();
        QCOMPARE(attempts.remainingRefusalMs(), 60000);
        Clock::advance(60000);
        attempts.recordFailure();
        QCOMPARE(attempts.remainingRefusalMs(), 120000);
        // Failures count during a refusal too. Plain doubling would reach 30000 times 2 to the
        // 22nd, beyond 32 bits, so the limit must hold.
        for (int i = 0; i < 20; ++i) {
            attempts.recordFailure();
        }
        QCOMPARE(attempts.remainingRefusalMs(), KioskPinAttempts::maxDelayMs);
    }

    void rightPinClears()
    {
        KioskPinAttempts attempts;
        for (int i = 0; i < 5; ++i) {
            attempts.recordFailure();
        }
        QVERIFY(attempts.remainingRefusalMs() > 0);
        attempts.recordSuccess();
        QCOMPARE(attempts.remainingRefusalMs(), 0);
        // Four failures stay free only if the success also cleared the count.
        for (int i = 0; i < 4; ++i) {
            attempts.recordFailure();
        }
        QCOMPARE(attempts.remainingRefusalMs(), 0);
    }
};

APP_TEST(TestKioskPinAttempts);
#include "test_kiosk_pin_attempts.moc"
