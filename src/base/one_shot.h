#pragma once

#include <coroutine>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

// A one-shot event on the UI thread: co_await waits until fire() has been called (or returns at
// once when it already was). Waiters are resumed directly from fire(), in the order they began
// waiting. Not thread-safe: everything runs on one thread.
class OneShotEvent {
public:
    OneShotEvent() = default;
    OneShotEvent(const OneShotEvent &) = delete;
    OneShotEvent &operator=(const OneShotEvent &) = delete;

    bool isFired() const { return m_fired; }

    void fire()
    {
        if (m_fired) {
            return;
        }
        m_fired = true;
        auto waiters = std::move(m_waiters);
        m_waiters.clear();
        for (auto h : waiters) {
            h.resume();
        }
    }

    struct Awaiter {
        OneShotEvent *event;
        bool await_ready() const noexcept { return event->m_fired; }
        void await_suspend(std::coroutine_handle<> h) { event->m_waiters.push_back(h); }
        void await_resume() const noexcept {}
    };
    Awaiter operator co_await() { return Awaiter{this}; }

private:
    bool m_fired = false;
    std::vector<std::coroutine_handle<>> m_waiters;
};

// A one-shot value: set once, awaited by any number of waiters. The first set wins.
template <typename T>
class OneShot {
public:
    bool isSet() const { return m_event.isFired(); }
    void set(T value)
    {
        if (m_event.isFired()) {
            return;
        }
        m_value = std::move(value);
        m_event.fire();
    }
    void fail(std::exception_ptr error)
    {
        if (m_event.isFired()) {
            return;
        }
        m_error = std::move(error);
        m_event.fire();
    }
    const std::optional<T> &peek() const { return m_value; }

    struct Awaiter {
        OneShot *self;
        OneShotEvent::Awaiter inner;
        bool await_ready() const noexcept { return inner.await_ready(); }
        void await_suspend(std::coroutine_handle<> h) { inner.await_suspend(h); }
        T await_resume()
        {
            if (self->m_error) {
                std::rethrow_exception(self->m_error);
            }
            return *self->m_value;
        }
    };
    Awaiter operator co_await() { return Awaiter{this, m_event.operator co_await()}; }

private:
    OneShotEvent m_event;
    std::optional<T> m_value;
    std::exception_ptr m_error;
};
