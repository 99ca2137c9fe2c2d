#pragma once

#include <QtGlobal>

// Wrong exit PINs in a row, and the refusal that follows them: after freeAttempts wrong PINs
// every further try is refused for a delay that doubles with each wrong PIN after it (30 s,
// 60 s, 120 s, ... at most an hour). A right PIN clears the count. Kept in memory only; the time
// is the monotonic clock, which tests drive.
class KioskPinAttempts {
public:
    static constexpr int freeAttempts = 5;
    static constexpr qint64 firstDelayMs = 30000;
    static constexpr qint64 maxDelayMs = 3600000;

    // Milliseconds until the next try is taken; 0 when it is taken now.
    qint64 remainingRefusalMs() const;
    void recordFailure();
    void recordSuccess();
    int failures() const { return m_failures; }

private:
    int m_failures = 0;
    qint64 m_refusedUntilMs = 0;
};
