#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <utility>

// A signal whose slots are tasks, awaited one after the other by the one who emits it: what an
// owner must do at that moment before the emitter goes on (a step that may fail the emitter's
// operation, or that must have ended before it). A slot stays connected for as long as its owner
// lives.
template <typename... Args>
class AwaitedSignal {
public:
    using Slot = std::function<QCoro::Task<>(Args...)>;

    void connect(const QObject *owner, Slot slot) { m_slots.append(Connected{owner, std::move(slot)}); }

    // Awaits each slot whose owner still lives, in the order connected. A slot that throws ends
    // the emission with its error, unless onFailure is given: then it is told, and the next slot
    // runs.
    QCoro::Task<> emitted(Args... args, std::function<void(std::exception_ptr)> onFailure = {})
    {
        m_slots.removeIf([](const Connected &c) { return !c.owner; });
        // A copy: a slot may connect others while it runs.
        const QList<Connected> connected = m_slots;
        for (const Connected &c : connected) {
            if (!c.owner) {
                continue;
            }
            if (!onFailure) {
                co_await c.slot(args...);
                continue;
            }
            try {
                co_await c.slot(args...);
            } catch (...) {
                onFailure(std::current_exception());
            }
        }
    }

private:
    struct Connected {
        QPointer<const QObject> owner;
        Slot slot;
    };
    QList<Connected> m_slots;
};
