#pragma once

#include "platform/module_library.h"

#include <QDebug>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <coroutine>
#include <functional>
#include <optional>
#include <vector>

// A backend that the application takes from a shared module on its first use (sound and camera,
// the network): what a start does not use, it does not load. Holds the factory and its preload,
// the backend once made, and why there is none.
//
// The factory makes the backend (null with a reason when it cannot); the preload loads what the
// factory needs (the module and its libraries) and makes nothing, so it can run on a worker
// thread. A process without a factory, or whose module cannot be loaded, gets the fallback: a
// backend that does nothing and says why (failure()).
//
// Lives for the process and is never destroyed: the backends it holds live as long as their
// loaded module, and nothing may reach a destroyed list of them while the process exits.
template <typename Backend>
class LazyModule {
public:
    using Factory = std::function<Backend *(QString *failure)>;
    using Preload = std::function<void()>;

    // missingText: the reason when no factory was set. fallback: the backend then (made once).
    LazyModule(QString missingText, std::function<Backend *()> fallback)
        : m_missingText(std::move(missingText)), m_fallback(std::move(fallback))
    {}

    // Set once, before the first use.
    void setFactory(Factory factory, Preload preload)
    {
        m_factory = std::move(factory);
        m_preload = std::move(preload);
        m_preloading.reset();
    }

    // The backend, made by the factory on the first call (on the calling thread).
    Backend &backend()
    {
        if (m_backend) {
            return *m_backend;
        }
        QString failure;
        Backend *made = m_factory ? m_factory(&failure) : nullptr;
        if (made) {
            m_failure.clear();
            m_backend = made;
            return *made;
        }
        m_failure = failure.isEmpty() ? m_missingText : failure;
        qWarning("%s", qPrintable(m_failure));
        if (!m_unavailable) {
            m_unavailable = m_fallback();
        }
        m_backend = m_unavailable;
        return *m_backend;
    }

    // The backend, without holding up the calling thread while the module loads: the preload
    // runs on a worker thread (one preload however many wait for it), the factory on the caller's
    // thread in a later turn of its event loop.
    QCoro::Task<Backend *> load()
    {
        if (!isLoaded()) {
            if (!m_preloading) {
                // Copied: a reset for tests may replace it while the worker runs.
                const Preload preload = m_preload;
                m_preloading = QtConcurrent::run([preload] {
                    if (preload) {
                        preload();
                    }
                });
            }
            const QFuture<void> preloading = *m_preloading;
            co_await preloading;
            // A preload that is done already resumes at once; the factory still waits for the
            // event loop's next turn, so a caller's own next line never runs after it.
            co_await NextTurn{};
        }
        Backend *made = &backend();
        co_return made;
    }

    // Whether the factory has run (the module is loaded, or failed to load).
    bool isLoaded() const { return m_backend != nullptr; }
    QString failure() const { return m_failure; }

    // Forgets the backend made so far (it is not deleted: what it made may still live), so the
    // next use runs the factory again.
    void resetForTests()
    {
        if (m_backend && m_backend != m_unavailable) {
            m_forgotten.push_back(m_backend);
        }
        m_backend = nullptr;
        m_failure.clear();
        m_preloading.reset();
    }

    // A factory that loads the shared module at modulePath (all its symbols bound at once) and
    // makes the backend with its function `entry` (extern "C", no arguments). failurePrefix
    // starts the reason when the module cannot be loaded.
    static Factory moduleFactory(const QString &modulePath, const char *entry, const QString &failurePrefix)
    {
        return [modulePath, entry, failurePrefix](QString *failure) -> Backend * {
            using Create = Backend *(*)();
            QString error;
            auto create = reinterpret_cast<Create>(ModuleLibrary::resolve(modulePath, entry, &error));
            if (!create) {
                *failure = failurePrefix + error;
                return nullptr;
            }
            return create();
        };
    }

    // Loads the module at modulePath with its libraries (for the factory above to find it loaded).
    static Preload modulePreload(const QString &modulePath)
    {
        return [modulePath] { ModuleLibrary::preload(modulePath); };
    }

private:
    QString m_missingText;
    std::function<Backend *()> m_fallback;
    Factory m_factory;
    Preload m_preload;
    Backend *m_backend = nullptr;
    Backend *m_unavailable = nullptr;
    QString m_failure;
    std::optional<QFuture<void>> m_preloading;

    // Resumes the waiting coroutine from the event loop of the thread it waits on.
    struct NextTurn {
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h)
        {
            auto *context = new QObject;
            QMetaObject::invokeMethod(
                context,
                [context, h] {
                    context->deleteLater();
                    h.resume();
                },
                Qt::QueuedConnection);
        }
        void await_resume() const noexcept {}
    };

    // The backends a reset for tests forgot: kept for the process like the one in use.
    std::vector<Backend *> m_forgotten;
};
