#pragma once

#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

struct belle_sip_main_loop;
struct belle_sip_source;

// The thread the SIP stack lives on, and how it waits.
//
// Tasks (the agent's commands, lines of the stack's log from other threads) are posted from any
// thread and run on this one in order of posting. Between tasks the stack turns (iterates) and
// then sleeps inside its own main loop for as long as the agent allows: the stack wakes by
// itself for its sockets and its due timers and handles them at once; a posted task or a stack
// callback ends the sleep, so the agent turns again without waiting for a tick. Before the stack
// exists the thread waits for tasks only; the thread itself starts with the first task.
//
// One descriptor of the agent's own may be watched beside (the socket the commands come on): the
// thread wakes for it wherever it sleeps, with or without a stack, and reads it itself.
class SipAgentLoop {
public:
    using Task = std::function<void()>;
    // How long the next sleep may last, in ms; idleSleepMs() when nothing is going on, so that
    // only the stack's own timers and sockets wake it.
    using SleepPolicy = std::function<int()>;

    SipAgentLoop(std::function<void()> turn, SleepPolicy sleepMs);
    ~SipAgentLoop();
    SipAgentLoop(const SipAgentLoop &) = delete;
    SipAgentLoop &operator=(const SipAgentLoop &) = delete;

    // Any thread. Tasks posted after stop() are dropped.
    void post(Task task);
    // Runs the tasks still queued, then ends the thread; from any thread but the loop's own.
    void stop();
    bool isLoopThread() const { return std::this_thread::get_id() == m_threadId.load(); }
    bool isRunning() const { return m_thread.joinable(); }

    // Loop thread: the stack's main loop to sleep in (null while there is no stack).
    void setMainLoop(belle_sip_main_loop *mainLoop);
    // Loop thread, inside the stack's callbacks: end the current sleep after this turn.
    void interruptSleep();

    // Loop thread: readable() runs on this thread whenever descriptor has something to read or has
    // ended, between tasks or inside a sleep (a task it posts ends the sleep); unwatch() ends that,
    // also from inside readable(). One descriptor at a time.
    void watch(int descriptor, std::function<void()> readable);
    void unwatch();

    static int idleSleepMs();

    // What the loop did, for tests and the benchmark.
    struct Counters {
        qint64 turns = 0;
        qint64 sleeps = 0;
        qint64 idleSleeps = 0;
        int lastSleepMs = 0;
    };
    Counters counters() const;

private:
    void run();
    void wakeLocked();
    // Waits for a task, or for the watched descriptor, while there is no stack.
    void waitIdle(std::unique_lock<std::mutex> &lock);
    void attachWatch();
    void detachWatch();
    static int onWatched(void *data, unsigned int events);

    std::function<void()> m_turn;
    SleepPolicy m_sleepMs;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Task> m_tasks;
    bool m_stopping = false;
    belle_sip_main_loop *m_mainLoop = nullptr;
    bool m_sleeping = false;
    // Waiting in waitIdle's poll; an eventfd that ends it.
    bool m_polling = false;
    int m_wakeFd = -1;
    // Loop thread: the watched descriptor, and its source in the stack's main loop while there is
    // one.
    int m_watchFd = -1;
    std::function<void()> m_readable;
    belle_sip_source *m_watchSource = nullptr;
    belle_sip_main_loop *m_watchLoop = nullptr;
    bool m_inWatch = false;
    belle_sip_source *m_droppedInWatch = nullptr;
    std::thread m_thread;
    std::atomic<std::thread::id> m_threadId{};
    std::atomic<qint64> m_turns{0};
    std::atomic<qint64> m_sleeps{0};
    std::atomic<qint64> m_idleSleeps{0};
    std::atomic<int> m_lastSleepMs{0};
};
