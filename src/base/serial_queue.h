#pragma once

#include "base/one_shot.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <type_traits>

// Runs asynchronous steps one at a time, in the order they were requested. A step starts when
// the one before it has finished, successfully or not; a failure reaches only its own caller.
class SerialQueue {
public:
    SerialQueue() : m_tail(std::make_shared<OneShotEvent>()) { m_tail->fire(); }
    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    // fn: a callable returning QCoro::Task<T>. The returned task yields fn's result.
    template <typename Fn>
    auto run(Fn fn) -> decltype(fn())
    {
        auto previous = m_tail;
        auto mine = std::make_shared<OneShotEvent>();
        m_tail = mine;
        ++m_queued;
        return runAfter(std::move(previous), std::move(mine), std::move(fn), &m_queued);
    }

    // Completes when every step requested before this call has finished.
    QCoro::Task<> drain()
    {
        auto tail = m_tail;
        co_await *tail;
    }

    // Steps requested and not yet finished.
    int pending() const { return m_queued; }

private:
    struct FireOnExit {
        std::shared_ptr<OneShotEvent> event;
        int *counter;
        ~FireOnExit()
        {
            --*counter;
            event->fire();
        }
    };

    template <typename Fn>
    static auto runAfter(std::shared_ptr<OneShotEvent> previous, std::shared_ptr<OneShotEvent> mine, Fn fn,
                         int *counter) -> decltype(fn())
    {
        co_await *previous;
        FireOnExit guard{std::move(mine), counter};
        co_return co_await fn();
    }

    std::shared_ptr<OneShotEvent> m_tail;
    int m_queued = 0;
};
