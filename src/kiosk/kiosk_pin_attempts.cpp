/*
 * Turns the count of wrong PINs into a deadline on the monotonic clock.
 */
#include "kiosk/kiosk_pin_attempts.h"

#include "base/clock.h"

#include <algorithm>

qint64 KioskPinAttempts::remainingRefusalMs() const
{
    return std::max<qint64>(0, m_refusedUntilMs - Clock::monotonicMs());
}

void KioskPinAttempts::recordFailure()
{
    ++m_failures;
    if (m_failures < freeAttempts) {
        return;
    }
    qint64 delay = firstDelayMs;
    // Failure 5 skips the loop (30 s), failure 7 doubles twice (120 s); from failure 12 it stops
    // at 3840000, cut to an hour below.
    for (int i = freeAttempts; i < m_failures && delay < maxDelayMs; ++i) {
        delay *= 2;
    }
    m_refusedUntilMs = Clock::monotonicMs() + std::min(delay, maxDelayMs);
}

void KioskPinAttempts::recordSuccess()
{
    m_failures = 0;
    m_refusedUntilMs = 0;
}
