#pragma once

#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

struct belle_sip_main_loop;

// The thread the SIP stack lives on, and how it waits.
//
// Tasks (the agent's commands, lines of the stack's log from other threads) are posted from any
// thread and run on this one in order of posting. Between tasks the stack turns (iterates) and
// then sleeps inside its own main loop for as long as the agent allows: the stack wakes by
// itself for its sockets and its due timers and handles them at once; a posted task or a stack
// callback ends the sleep, so the agent turns again without waiting for a tick. Before the stack
// exists the thread waits for tasks only; the thread itself starts with the first task.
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

    std::function<void()> m_turn;
    SleepPolicy m_sleepMs;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Task> m_tasks;
    bool m_stopping = false;
    belle_sip_main_loop *m_mainLoop = nullptr;
    bool m_sleeping = false;
    std::thread m_thread;
    std::atomic<std::thread::id> m_threadId{};
    std::atomic<qint64> m_turns{0};
    std::atomic<qint64> m_sleeps{0};
    std::atomic<qint64> m_idleSleeps{0};
    std::atomic<int> m_lastSleepMs{0};
};
