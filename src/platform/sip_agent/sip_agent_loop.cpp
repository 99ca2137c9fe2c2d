#include "platform/sip_agent/sip_agent_loop.h"

#include <belle-sip/belle-sip.h>

#include <climits>

#include <pthread.h>

// Interrupts the main loop's poll from another thread. Exported by belle-sip, not declared in
// its public headers: do_later alone only runs at the loop's next iteration, which a long sleep
// would put off until its timeout.
extern "C" void belle_sip_main_loop_wake_up(belle_sip_main_loop_t *ml);

namespace {

// Ends a sleep of the stack's main loop; scheduled from another thread with do_later, which
// wakes the loop's poll.
void quitSleep(void *mainLoop) { belle_sip_main_loop_quit(static_cast<belle_sip_main_loop_t *>(mainLoop)); }

} // namespace

SipAgentLoop::SipAgentLoop(std::function<void()> turn, SleepPolicy sleepMs)
    : m_turn(std::move(turn)), m_sleepMs(std::move(sleepMs))
{}

SipAgentLoop::~SipAgentLoop() { stop(); }

// A whole day: in practice "until the stack's next timer or socket event or a posted task".
int SipAgentLoop::idleSleepMs() { return 24 * 3600 * 1000; }

void SipAgentLoop::post(Task task)
{
    std::lock_guard lock(m_mutex);
    if (m_stopping) {
        return;
    }
    m_tasks.push_back(std::move(task));
    if (!m_thread.joinable()) {
        m_thread = std::thread([this] { run(); });
        return;
    }
    wakeLocked();
}

void SipAgentLoop::wakeLocked()
{
    if (m_mainLoop && m_sleeping) {
        belle_sip_main_loop_do_later(m_mainLoop, quitSleep, m_mainLoop);
        belle_sip_main_loop_wake_up(m_mainLoop);
    }
    m_wake.notify_one();
}

void SipAgentLoop::stop()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping && !m_thread.joinable()) {
            return;
        }
        m_stopping = true;
        wakeLocked();
    }
    if (m_thread.joinable() && !isLoopThread()) {
        m_thread.join();
    }
}

void SipAgentLoop::setMainLoop(belle_sip_main_loop *mainLoop)
{
    std::lock_guard lock(m_mutex);
    m_mainLoop = mainLoop;
}

void SipAgentLoop::interruptSleep()
{
    belle_sip_main_loop *ml = nullptr;
    {
        std::lock_guard lock(m_mutex);
        ml = m_sleeping ? m_mainLoop : nullptr;
    }
    if (ml) {
        belle_sip_main_loop_quit(ml);
    }
}

SipAgentLoop::Counters SipAgentLoop::counters() const
{
    return {m_turns.load(), m_sleeps.load(), m_idleSleeps.load(), m_lastSleepMs.load()};
}

void SipAgentLoop::run()
{
    pthread_setname_np(pthread_self(), "sip-agent");
    m_threadId = std::this_thread::get_id();
    std::unique_lock lock(m_mutex);
    while (true) {
        if (!m_tasks.empty()) {
            Task task = std::move(m_tasks.front());
            m_tasks.pop_front();
            lock.unlock();
            task();
            lock.lock();
            continue;
        }
        if (m_stopping) {
            break;
        }
        lock.unlock();
        m_turn();
        ++m_turns;
        lock.lock();
        if (!m_tasks.empty() || m_stopping) {
            continue;
        }
        belle_sip_main_loop *ml = m_mainLoop;
        if (!ml) {
            m_wake.wait(lock, [this] { return !m_tasks.empty() || m_stopping; });
            continue;
        }
        lock.unlock();
        const int ms = m_sleepMs();
        lock.lock();
        if (!m_tasks.empty() || m_stopping) {
            continue;
        }
        m_sleeping = true;
        lock.unlock();
        ++m_sleeps;
        if (ms >= idleSleepMs()) {
            ++m_idleSleeps;
        }
        m_lastSleepMs = ms;
        belle_sip_main_loop_sleep(ml, ms);
        lock.lock();
        m_sleeping = false;
    }
    m_threadId = std::thread::id();
}
