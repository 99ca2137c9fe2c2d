#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

// A file (a named pipe) whose content comes only once the UI thread's event loop has run after a
// reader opened it, as a large file on a slow disk or share would: code that reads it on the UI
// thread holds the window up, and uiRanWhileReading() says so. The wait is bounded (waitMs):
// then the content is written all the same, so such code ends, late, and the test fails on the
// answer instead of hanging. With Release::byTest the content also waits for release().
class LateFifo {
public:
    enum class Release { afterTheUiRan, byTest };

    LateFifo(const QString &path, QByteArray content, Release when = Release::afterTheUiRan, int waitMs = 10000)
        : m_path(path), m_state(std::make_shared<State>())
    {
        m_state->byTest = when == Release::byTest;
        m_made = ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
        if (!m_made) {
            return;
        }
        m_writer = std::thread([state = m_state, file = QFile::encodeName(path), content = std::move(content), waitMs] {
            // A reader that goes early must not end the process.
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            const int fd = ::open(file.constData(), O_WRONLY | O_CLOEXEC); // waits for a reader
            if (fd < 0) {
                return;
            }
            state->opened = true;
            // Queued to the UI thread: it runs only when its event loop does.
            QMetaObject::invokeMethod(
                qApp,
                [state] {
                    std::lock_guard lock(state->mutex);
                    state->uiRan = true;
                    state->changed.notify_all();
                },
                Qt::QueuedConnection);
            {
                std::unique_lock lock(state->mutex);
                state->changed.wait_for(lock, std::chrono::milliseconds(waitMs), [&state] {
                    return (state->uiRan && (!state->byTest || state->released)) || state->cancelled;
                });
                state->uiRanBeforeWrite = state->uiRan;
                if (state->cancelled) {
                    ::close(fd);
                    return;
                }
            }
            qsizetype done = 0;
            while (done < content.size()) {
                const ssize_t n = ::write(fd, content.constData() + done, static_cast<size_t>(content.size() - done));
                if (n <= 0) {
                    break;
                }
                done += n;
            }
            ::close(fd);
            state->written = true;
        });
    }
    ~LateFifo()
    {
        if (m_writer.joinable()) {
            {
                std::lock_guard lock(m_state->mutex);
                m_state->cancelled = true;
                m_state->changed.notify_all();
            }
            // A writer that no reader came for still waits in open(): a reader of our own lets it go.
            const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            m_writer.join();
            if (fd >= 0) {
                ::close(fd);
            }
        }
        if (m_made) {
            ::unlink(QFile::encodeName(m_path).constData());
        }
    }
    LateFifo(const LateFifo &) = delete;
    LateFifo &operator=(const LateFifo &) = delete;

    bool made() const { return m_made; }
    // Release::byTest: the content may go now.
    void release()
    {
        std::lock_guard lock(m_state->mutex);
        m_state->released = true;
        m_state->changed.notify_all();
    }
    QString path() const { return m_path; }
    // A reader opened the pipe.
    bool opened() const { return m_state->opened; }
    // The whole content went out.
    bool written() const { return m_state->written; }
    // The UI thread's event loop ran while the reader waited for the content.
    bool uiRanWhileReading() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->uiRanBeforeWrite;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool uiRan = false;
        bool uiRanBeforeWrite = false;
        bool cancelled = false;
        bool byTest = false;
        bool released = false;
        std::atomic<bool> opened{false};
        std::atomic<bool> written{false};
    };
    QString m_path;
    bool m_made = false;
    std::shared_ptr<State> m_state;
    std::thread m_writer;
};
