/*
 * Offers one view of time over two sources: the system clock with QTimer, and a virtual clock that
 * moves when advance() is called. A single static state holds the virtual start, the elapsed
 * milliseconds and the list of virtual timers, which join it on construction and leave it on
 * destruction. advance() picks the due timers from that list, sets the clock to their due time and
 * fires them; delay() waits on such a timer too. Virtual time must be switched on before a timer
 * is made, since its constructor fixes the choice.
 */
#include "base/clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <coroutine>

#include <algorithm>
#include <memory>
#include <vector>

namespace {
struct VirtualState {
    bool enabled = false;
    QDateTime start;
    qint64 elapsed = 0; // ms since start
    quint64 sequence = 0;
    std::vector<AppTimer *> timers;
};

VirtualState &state()
{
    static VirtualState s;
    return s;
}

// Lets what the fired timers queued (coroutine resumptions, queued signals) run before time moves
// on, so a test's advance() sees the whole reaction to each timeout.
void flushPostedEvents()
{
    if (!QCoreApplication::instance()) {
        return;
    }
    // An event handled in one pass may post further ones, so several passes follow; ten is a
    // bound, not a promise that the queue ends up empty.
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

QElapsedTimer &monotonic()
{
    static QElapsedTimer t = [] {
        QElapsedTimer e;
        e.start();
        return e;
    }();
    return t;
}
} // namespace

QDateTime Clock::now()
{
    if (state().enabled) {
        return state().start.addMSecs(state().elapsed);
    }
    return QDateTime::currentDateTime();
}

qint64 Clock::epochMs() { return now().toMSecsSinceEpoch(); }

qint64 Clock::monotonicMs()
{
    if (state().enabled) {
        return state().elapsed;
    }
    return monotonic().elapsed();
}

void Clock::useVirtualTime(const QDateTime &start)
{
    state().enabled = true;
    state().start = start;
    state().elapsed = 0;
}

bool Clock::isVirtual() { return state().enabled; }

void Clock::useRealTime() { state().enabled = false; }

// Shifts the start and leaves the elapsed time alone, so due times stay put and no timer fires:
// with 5000 ms elapsed, setting 10:00:00 makes the start 09:59:55.
void Clock::setVirtualNow(const QDateTime &now) { state().start = now.addMSecs(-state().elapsed); }

int Clock::activeVirtualTimers()
{
    int n = 0;
    for (auto *t : state().timers) {
        n += t->m_virtualActive ? 1 : 0;
    }
    return n;
}

void Clock::advance(qint64 ms)
{
    auto &s = state();
    const qint64 target = s.elapsed + std::max<qint64>(ms, 0);
    for (;;) {
        // The search begins afresh after each firing, because a slot may start, stop, create or
        // destroy timers. Example: a repeating 40 ms timer, then an 80 ms single shot, advanced by
        // 100 ms. The repeat fires at 40 and takes a newer sequence number, so at 80 the single
        // shot goes first and the repeat second.
        AppTimer *next = nullptr;
        for (auto *t : s.timers) {
            if (!t->m_virtualActive || t->m_due > target) {
                continue;
            }
            if (!next || t->m_due < next->m_due || (t->m_due == next->m_due && t->m_sequence < next->m_sequence)) {
                next = t;
            }
        }
        if (!next) {
            break;
        }
        s.elapsed = std::max(s.elapsed, next->m_due);
        next->fireVirtual();
        flushPostedEvents();
    }
    s.elapsed = target;
    flushPostedEvents();
}

AppTimer::AppTimer(QObject *parent) : QObject(parent)
{
    if (state().enabled) {
        state().timers.push_back(this);
    } else {
        m_real = new QTimer(this);
        connect(m_real, &QTimer::timeout, this, &AppTimer::timeout);
    }
}

AppTimer::~AppTimer()
{
    auto &timers = state().timers;
    timers.erase(std::remove(timers.begin(), timers.end(), this), timers.end());
}

void AppTimer::setInterval(int ms)
{
    m_interval = ms;
    if (m_real) {
        m_real->setInterval(ms);
    }
}

void AppTimer::setSingleShot(bool singleShot)
{
    m_singleShot = singleShot;
    if (m_real) {
        m_real->setSingleShot(singleShot);
    }
}

bool AppTimer::isActive() const { return m_real ? m_real->isActive() : m_virtualActive; }

qint64 AppTimer::remainingMs() const
{
    if (m_real) {
        return m_real->isActive() ? m_real->remainingTime() : -1;
    }
    return m_virtualActive ? std::max<qint64>(0, m_due - state().elapsed) : -1;
}

void AppTimer::start(int ms)
{
    setInterval(ms);
    start();
}

void AppTimer::start()
{
    if (m_real) {
        m_real->start();
        return;
    }
    m_virtualActive = true;
    m_due = state().elapsed + std::max(m_interval, 0);
    m_sequence = ++state().sequence;
}

void AppTimer::stop()
{
    if (m_real) {
        m_real->stop();
        return;
    }
    m_virtualActive = false;
}

void AppTimer::fireVirtual()
{
    // The timer's state changes before the signal, so a stop or restart made by a slot stands.
    // Nothing is touched after the signal, as a slot may destroy the timer.
    if (m_singleShot) {
        m_virtualActive = false;
    } else {
        // Counted from the old due time, so repeats do not drift. At least 1 ms is added: a
        // repeating timer of interval 0 would otherwise stay due and keep advance() looping.
        m_due += std::max(m_interval, 1);
        m_sequence = ++state().sequence;
    }
    emit timeout();
}

void AppTimer::singleShot(int ms, QObject *context, std::function<void()> fn)
{
    // The context is both parent and receiver, so destroying it drops the pending timer together
    // with fn.
    auto *timer = new AppTimer(context);
    timer->setSingleShot(true);
    QObject::connect(timer, &AppTimer::timeout, context, [timer, fn = std::move(fn)] {
        timer->deleteLater();
        fn();
    });
    timer->start(ms);
}

namespace {
// Resumes the waiting coroutine through the event loop, never from inside the timer's own signal,
// so the timer may be destroyed by whatever the coroutine does next.
struct DelayAwaiter {
    int ms;
    std::unique_ptr<AppTimer> timer;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h)
    {
        timer = std::make_unique<AppTimer>();
        timer->setSingleShot(true);
        QObject::connect(timer.get(), &AppTimer::timeout, QCoreApplication::instance(), [h] {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
        });
        timer->start(ms);
    }
    void await_resume() const noexcept {}
};
} // namespace

QCoro::Task<> delay(int ms) { co_await DelayAwaiter{ms, nullptr}; }
