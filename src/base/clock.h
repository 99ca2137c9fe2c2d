#pragma once

#include <QDateTime>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>

// Time as the application sees it. In production this is the system clock and Qt timers; a
// test can switch to virtual time before it creates the objects under test and then drive
// every AppTimer and delay() with Clock::advance, so no test sleeps.
class Clock {
public:
    static QDateTime now();      // local date and time
    static qint64 epochMs();     // milliseconds since the epoch
    static qint64 monotonicMs(); // never jumps; for elapsed-time checks

    // Test control.
    static void useVirtualTime(const QDateTime &start = QDateTime(QDate(2026, 1, 5), QTime(9, 0)));
    static bool isVirtual();
    // Back to the system clock; timers made under virtual time stay virtual.
    static void useRealTime();
    // Moves virtual time forward, firing due timers in order of their due time.
    static void advance(qint64 ms);
    static void setVirtualNow(const QDateTime &now);
    // Number of virtual timers that are running.
    static int activeVirtualTimers();
};

// A timer that follows Clock: a QTimer in real time, a virtual timer under virtual time.
class AppTimer : public QObject {
    Q_OBJECT
public:
    explicit AppTimer(QObject *parent = nullptr);
    ~AppTimer() override;

    void setInterval(int ms);
    int interval() const { return m_interval; }
    void setSingleShot(bool singleShot);
    bool isActive() const;
    // Milliseconds until the next timeout, -1 when stopped.
    qint64 remainingMs() const;

    void start();
    void start(int ms);
    void stop();

    // Runs fn once after ms, unless context is destroyed first.
    static void singleShot(int ms, QObject *context, std::function<void()> fn);

signals:
    void timeout();

private:
    friend class Clock;
    void fireVirtual();

    class QTimer *m_real = nullptr;
    int m_interval = 0;
    bool m_singleShot = false;
    bool m_virtualActive = false;
    qint64 m_due = 0;
    quint64 m_sequence = 0;
};

// Completes after ms milliseconds (driven by Clock under virtual time).
QCoro::Task<> delay(int ms);
