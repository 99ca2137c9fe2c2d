#pragma once

#include <QtGlobal>

#include <atomic>
#include <cstddef>
#include <new>
#include <utility>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/mman.h>
#include <unistd.h>
#endif

// An object that lives in memory of its own, fenced off the moment it is destroyed: the first
// read or write of that memory afterwards (code that still uses the object, or a QPointer taken
// of it) is caught and counted, in a plain build as under a sanitizer. The catch opens the memory
// again with the content the object had when it ended, so the late code goes on as it would over
// freed memory, and the test that owns the guard fails on usedAfterEnd() instead of crashing
// somewhere later.
//
// It stands for a page's logic or a service that goes with its page while a step of it waits:
//
//     GuardedObject<SipSettingsLogic> logic(callback, &view);
//     ... the step starts ...
//     logic.destroy();
//     ... the step ends ...
//     QVERIFY(!logic.usedAfterEnd());
template <typename T>
class GuardedObject;

namespace GuardedMemory {

#ifdef Q_OS_UNIX
// The regions of the guarded objects. A fenced region stays registered until the process ends: a
// touch after its guard has gone is still caught (and not counted anywhere) instead of crashing.
struct Region {
    std::atomic<char *> begin{nullptr};
    std::atomic<std::size_t> length{0};
    std::atomic<bool> fenced{false};
    std::atomic<bool> touched{false};
};

inline Region *regions()
{
    static Region table[256];
    return table;
}
inline constexpr int regionCount = 256;

inline struct sigaction &previousAction()
{
    static struct sigaction previous {};
    return previous;
}

inline void onFault(int signal, siginfo_t *info, void *)
{
    auto *address = static_cast<char *>(info->si_addr);
    for (int i = 0; i < regionCount; ++i) {
        Region &r = regions()[i];
        char *begin = r.begin.load();
        if (begin && address >= begin && address < begin + r.length.load() && r.fenced.load()) {
            // Open the region again and let the instruction run once more.
            ::mprotect(begin, r.length.load(), PROT_READ | PROT_WRITE);
            r.fenced.store(false);
            r.touched.store(true);
            return;
        }
    }
    // Not ours: the handler before this one (the test framework's crash report) is put back, and
    // the instruction, run again, faults into it as if this one had never been there.
    ::sigaction(signal, &previousAction(), nullptr);
}

// Puts the catch in front of whatever handles SIGSEGV now (the test framework installs its own for
// each test class).
inline void installHandler()
{
    struct sigaction current {};
    ::sigaction(SIGSEGV, nullptr, &current);
    if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == &onFault) {
        return;
    }
    previousAction() = current;
    struct sigaction action {};
    action.sa_sigaction = &onFault;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGSEGV, &action, nullptr);
}

inline std::size_t pageRounded(std::size_t size)
{
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (size + page - 1) / page * page;
}

inline Region *claim(char *begin, std::size_t length)
{
    for (int i = 0; i < regionCount; ++i) {
        Region &r = regions()[i];
        char *expected = nullptr;
        if (r.begin.compare_exchange_strong(expected, begin)) {
            r.length.store(length);
            r.fenced.store(false);
            r.touched.store(false);
            return &r;
        }
    }
    qFatal("GuardedObject: too many guarded objects in one process");
}
#endif

} // namespace GuardedMemory

template <typename T>
class GuardedObject {
public:
    template <typename... Args>
    explicit GuardedObject(Args &&...args)
    {
#ifdef Q_OS_UNIX
        m_length = GuardedMemory::pageRounded(sizeof(T));
        void *memory = ::mmap(nullptr, m_length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) {
            qFatal("GuardedObject: no memory");
        }
        m_memory = static_cast<char *>(memory);
        m_region = GuardedMemory::claim(m_memory, m_length);
#else
        m_memory = static_cast<char *>(::operator new(sizeof(T), std::align_val_t(alignof(T))));
#endif
        m_object = new (m_memory) T(std::forward<Args>(args)...);
    }
    // A guard whose object is still alive destroys it and gives its memory back; the memory of an
    // object ended by destroy() stays fenced (and caught) for the rest of the process.
    ~GuardedObject()
    {
        if (!m_object) {
            return;
        }
        m_object->~T();
        m_object = nullptr;
#ifdef Q_OS_UNIX
        ::munmap(m_memory, m_length);
        m_region->begin.store(nullptr);
#else
        ::operator delete(m_memory, std::align_val_t(alignof(T)));
#endif
    }
    GuardedObject(const GuardedObject &) = delete;
    GuardedObject &operator=(const GuardedObject &) = delete;

    T *get() const { return m_object; }
    T *operator->() const { return m_object; }
    T &operator*() const { return *m_object; }
    explicit operator bool() const { return m_object != nullptr; }

    // Runs the object's destructor and fences its memory off.
    void destroy()
    {
        if (!m_object) {
            return;
        }
        m_object->~T();
        m_object = nullptr;
#ifdef Q_OS_UNIX
        GuardedMemory::installHandler();
        m_region->fenced.store(true);
        ::mprotect(m_memory, m_length, PROT_NONE);
#endif
    }

    // Something read or wrote the object's memory after it was destroyed. (Without a way to fence
    // memory off, on systems other than Unix, this stays false.)
    bool usedAfterEnd() const
    {
#ifdef Q_OS_UNIX
        return m_region->touched.load();
#else
        return false;
#endif
    }

private:
    char *m_memory = nullptr;
    std::size_t m_length = 0;
#ifdef Q_OS_UNIX
    GuardedMemory::Region *m_region = nullptr;
#endif
    T *m_object = nullptr;
};
