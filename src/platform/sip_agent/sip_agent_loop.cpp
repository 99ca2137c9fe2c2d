/*
 * Runs posted tasks one at a time on a single thread that the first post starts. With the queue
 * empty it calls the turn callback, then sleeps until something needs it. With a belle-sip main
 * loop set, the sleep is that loop's own; without one, it is a condition variable or a poll. One
 * watched descriptor is served in either case, as a source in the main loop or through the poll.
 * The mutex covers the queue and the flags that tell a poster which kind of sleep to end.
 */
#include "platform/sip_agent/sip_agent_loop.h"

#include <belle-sip/belle-sip.h>

#include <climits>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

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

SipAgentLoop::~SipAgentLoop()
{
    stop();
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
    }
}

// A whole day: in practice "until the stack's next timer or socket event or a posted task".
int SipAgentLoop::idleSleepMs() { return 24 * 3600 * 1000; }

// Tasks posted after stop() are dropped. The first accepted one starts the thread, which needs no
// wake because run() looks at the queue before it sleeps.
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

// Call with m_mutex held: m_sleeping and m_polling then tell truly which wait the loop thread is
// in or about to enter.
void SipAgentLoop::wakeLocked()
{
    if (isLoopThread()) {
        // Posted from inside a sleep (a watched descriptor's reader): the sleep ends after this.
        if (m_mainLoop && m_sleeping) {
            belle_sip_main_loop_quit(m_mainLoop);
        }
        return;
    }
    if (m_mainLoop && m_sleeping) {
        belle_sip_main_loop_do_later(m_mainLoop, quitSleep, m_mainLoop);
        belle_sip_main_loop_wake_up(m_mainLoop);
    }
    if (m_polling) {
        const uint64_t one = 1;
        // The result can be ignored: a non-blocking eventfd refuses this write only when its
        // counter is full, and then it is readable anyway.
        [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
    }
    m_wake.notify_one();
}

// Tasks already queued still run before the thread ends. Called on the loop thread it only sets
// the flag, since a thread cannot join itself; a later call from another thread does the join.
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
    {
        std::lock_guard lock(m_mutex);
        m_mainLoop = mainLoop;
    }
    // Detaching uses the old main loop, so that loop must still exist when this is called.
    if (m_watchLoop != mainLoop) {
        detachWatch();
        attachWatch();
    }
}

void SipAgentLoop::watch(int descriptor, std::function<void()> readable)
{
    unwatch();
    if (m_wakeFd < 0) {
        m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    }
    m_watchFd = descriptor;
    m_readable = std::move(readable);
    attachWatch();
}

void SipAgentLoop::unwatch()
{
    detachWatch();
    m_watchFd = -1;
    // A reader that unwatches itself is still running inside m_readable; destroying the function
    // here would pull its captures from under it, so the caller of the reader clears it
    // afterwards.
    if (!m_inWatch) {
        m_readable = nullptr;
    }
}

void SipAgentLoop::attachWatch()
{
    if (m_watchFd < 0 || !m_mainLoop || m_watchSource) {
        return;
    }
    m_watchLoop = m_mainLoop;
    m_watchSource =
        belle_sip_socket_source_new(&SipAgentLoop::onWatched, this, m_watchFd,
                                    BELLE_SIP_EVENT_READ | BELLE_SIP_EVENT_ERROR, static_cast<unsigned int>(-1));
    belle_sip_main_loop_add_source(m_watchLoop, m_watchSource);
}

void SipAgentLoop::detachWatch()
{
    if (!m_watchSource) {
        m_watchLoop = nullptr;
        return;
    }
    if (m_inWatch) {
        // Inside its own callback: the callback's answer takes it out of the main loop.
        m_droppedInWatch = m_watchSource;
    } else {
        belle_sip_main_loop_remove_source(m_watchLoop, m_watchSource);
        belle_sip_object_unref(m_watchSource);
    }
    m_watchSource = nullptr;
    m_watchLoop = nullptr;
}

int SipAgentLoop::onWatched(void *data, unsigned int)
{
    auto *self = static_cast<SipAgentLoop *>(data);
    self->m_inWatch = true;
    self->m_readable();
    self->m_inWatch = false;
    if (self->m_watchFd < 0) {
        self->m_readable = nullptr;
    }
    if (belle_sip_source *dropped = std::exchange(self->m_droppedInWatch, nullptr)) {
        // The main loop keeps its own reference until it has taken the source out.
        belle_sip_object_unref(dropped);
        return BELLE_SIP_STOP;
    }
    return BELLE_SIP_CONTINUE;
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
            // Run unlocked, because the mutex is not recursive and a task may itself post or stop.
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
        // A post made by the turn itself wakes nothing, as m_sleeping is still false; this check
        // is what finds its task.
        if (!m_tasks.empty() || m_stopping) {
            continue;
        }
        belle_sip_main_loop *ml = m_mainLoop;
        if (!ml) {
            waitIdle(lock);
            continue;
        }
        lock.unlock();
        const int ms = m_sleepMs();
        lock.lock();
        if (!m_tasks.empty() || m_stopping) {
            continue;
        }
        // Set under the same lock as the check above, so a post either is seen by that check or
        // sees the flag and ends the sleep.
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

void SipAgentLoop::waitIdle(std::unique_lock<std::mutex> &lock)
{
    if (m_watchFd < 0) {
        m_wake.wait(lock, [this] { return !m_tasks.empty() || m_stopping; });
        return;
    }
    // Set before unlocking: a post arriving before poll() starts leaves the eventfd readable, and
    // poll() returns at once.
    m_polling = true;
    lock.unlock();
    pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {m_watchFd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready > 0 && fds[0].revents) {
        uint64_t count = 0;
        // One read resets the counter, so three posts cost one wake-up.
        [[maybe_unused]] const ssize_t got = ::read(m_wakeFd, &count, sizeof count);
    }
    if (ready > 0 && fds[1].revents && m_watchFd >= 0) {
        m_inWatch = true;
        m_readable();
        m_inWatch = false;
        if (m_watchFd < 0) {
            m_readable = nullptr;
        }
    }
    lock.lock();
    m_polling = false;
}
