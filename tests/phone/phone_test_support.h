#pragma once

#include "test_env.h"

#include "phone/account_edit/sip_account_advanced_settings_logic.h"
#include "phone/account_edit/sip_account_edit_logic.h"
#include "phone/settings/sip_settings_logic.h"
#include "ui/in_window_dialog.h"
#include "ui/widgets/app_message.h"

#include <QApplication>
#include <QList>
#include <QStringList>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <new>
#include <optional>
#include <utility>

namespace PhoneTest {

// The text of the app message now shown; empty when none.
inline QString currentMessage()
{
    AppMessage *m = AppMessage::current();
    return m && !m->isRemoved() ? m->message() : QString();
}

// The open in-window dialog of the window, if any.
inline InWindowDialog *openDialog(QWidget *window)
{
    for (auto *d : window->findChildren<InWindowDialog *>()) {
        if (!d->isFinished()) {
            return d;
        }
    }
    return nullptr;
}

// A screen without pixels for the account list logic: scripted editor results, confirmations
// and deletion decisions; records what the logic asked.
class FakeSettingsView : public SipSettingsView {
public:
    QStringList messages;
    std::deque<std::optional<AccountEditResult>> editorResults;
    QList<std::optional<SipAccount>> editorOpenedWith;
    bool confirmAnswer = true;
    QStringList confirmTexts;
    std::optional<SyncDeletionDecisions> decisions;
    int deletionDialogs = 0;
    // Runs inside openEditor, before its result is given (a sync run landing meanwhile).
    std::function<QCoro::Task<>()> whileEditorOpen;
    // Runs inside askDeletionDecisions, just before its answer is given.
    std::function<void()> beforeDeletionDecisions;

    void showMessage(const QString &text) override { messages << text; }
    QCoro::Task<std::optional<AccountEditResult>> openEditor(std::optional<SipAccount> account) override
    {
        editorOpenedWith << account;
        if (whileEditorOpen) {
            auto during = whileEditorOpen();
            co_await std::move(during);
        }
        std::optional<AccountEditResult> result;
        if (!editorResults.empty()) {
            result = editorResults.front();
            editorResults.pop_front();
        }
        co_return result;
    }
    QCoro::Task<bool> confirmDelete(const QString &, const QString &text) override
    {
        confirmTexts << text;
        const bool answer = confirmAnswer;
        co_return answer;
    }
    QCoro::Task<std::optional<SyncDeletionDecisions>> askDeletionDecisions(QList<SipAccount>) override
    {
        ++deletionDialogs;
        if (beforeDeletionDecisions) {
            beforeDeletionDecisions();
        }
        const auto answer = decisions;
        co_return answer;
    }
    QCoro::Task<> nextFrame() override { co_return; }
};

// An object whose storage is overwritten the moment it is destroyed, as a page's logic that
// goes with its page: code that still uses it afterwards reads garbage at once (a crash), not
// the old content that freed memory keeps for a while, and a write to it shows in untouched().
// The sanitizer sees no read that Qt makes (a QPointer taken of a dead object), this does.
template <typename T>
class OverwrittenWhenDestroyed {
public:
    template <typename... Args>
    explicit OverwrittenWhenDestroyed(Args &&...args) : m_object(new (m_storage) T(std::forward<Args>(args)...))
    {}
    ~OverwrittenWhenDestroyed() { destroy(); }
    OverwrittenWhenDestroyed(const OverwrittenWhenDestroyed &) = delete;
    OverwrittenWhenDestroyed &operator=(const OverwrittenWhenDestroyed &) = delete;

    T *get() const { return m_object; }
    T *operator->() const { return m_object; }
    void destroy()
    {
        if (m_object) {
            m_object->~T();
            m_object = nullptr;
            std::memset(m_storage, pattern, sizeof m_storage);
        }
    }
    // Nothing has written to the object since it was destroyed.
    bool untouched() const
    {
        return !m_object && std::all_of(std::begin(m_storage), std::end(m_storage), [](unsigned char byte) {
            return byte == pattern;
        });
    }

private:
    static constexpr unsigned char pattern = 0xA5;
    alignas(T) unsigned char m_storage[sizeof(T)];
    T *m_object;
};

// The re-registration callback of the phone screen, recorded.
struct ActivationRecorder {
    QList<std::optional<QString>> calls; // account ids, none for "no account"
    ActiveAccountChanged callback()
    {
        return [this](std::optional<SipAccount> account) -> QCoro::Task<> {
            calls << (account ? std::optional<QString>(account->id()) : std::nullopt);
            co_return;
        };
    }
};

} // namespace PhoneTest

namespace PhoneTest {
// Lets queued layout work run, then saves the screenshot (when SCREENSHOT_DIR is set).
inline void shot(QWidget *window, const QString &name)
{
    TestEnv::drainEvents();
    TestEnv::drainEvents();
    Screenshots::save(window, name);
}
} // namespace PhoneTest

#include "base/clock.h"

namespace PhoneTest {
// Awaits a task under virtual time, moving the clock on in steps while it has not finished (for
// flows that hold a minimum display time).
inline void awaitAdvancing(QCoro::Task<> task, int stepMs = 100, int maxSteps = 200)
{
    bool done = false;
    std::exception_ptr error;
    auto runner = [](QCoro::Task<> t, bool &d, std::exception_ptr &e) -> QCoro::Task<> {
        try {
            co_await std::move(t);
        } catch (...) {
            e = std::current_exception();
        }
        d = true;
    };
    auto r = runner(std::move(task), done, error);
    for (int i = 0; i < maxSteps && !done; ++i) {
        TestEnv::drainEvents();
        if (!done) {
            Clock::advance(stepMs);
        }
    }
    QCoreApplication::processEvents();
    if (!done) {
        throw std::runtime_error("task did not finish under the virtual clock");
    }
    if (error) {
        std::rethrow_exception(error);
    }
}
} // namespace PhoneTest
