#pragma once

#include <QObject>

#include <functional>
#include <utility>

// Observable values carry cross-subsystem state. Listeners connect to changed() with the
// listening object as context, so destroying the listener disconnects it. Notification is
// synchronous, in the order listeners connected.
class ObservableBase : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Connects fn to changed() with context as the receiver; returns the connection.
    template <typename Fn>
    QMetaObject::Connection listen(const QObject *context, Fn &&fn) const
    {
        return QObject::connect(this, &ObservableBase::changed, context, std::forward<Fn>(fn), Qt::DirectConnection);
    }

signals:
    void changed();
};

template <typename T>
class Observable : public ObservableBase {
public:
    explicit Observable(T initial = T{}, QObject *parent = nullptr)
        : ObservableBase(parent), m_value(std::move(initial))
    {}

    const T &value() const { return m_value; }

    // Stores the value and tells listeners only when it differs from the held one.
    void set(T value)
    {
        if (m_value == value) {
            return;
        }
        m_value = std::move(value);
        emit changed();
    }

    // Stores the value and tells listeners on every call, even when it is unchanged.
    void publish(T value)
    {
        m_value = std::move(value);
        emit changed();
    }

private:
    T m_value;
};

// A change counter: its value only ever grows and every raise tells the listeners.
class Counter : public ObservableBase {
    Q_OBJECT
public:
    using ObservableBase::ObservableBase;

    int value() const { return m_value; }
    void raise()
    {
        ++m_value;
        emit changed();
    }
    // Only for tests that need a fresh process-wide counter.
    void resetForTests() { m_value = 0; }

private:
    int m_value = 0;
};
