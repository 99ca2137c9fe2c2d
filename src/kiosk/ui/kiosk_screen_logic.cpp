#include "kiosk/ui/kiosk_screen_logic.h"

#include "base/task_util.h"
#include "core/log/debug_logger.h"
#include "kiosk/kiosk_controller.h"
#include "platform/wake_lock.h"

#include <QPointer>

namespace {

QCoro::Task<> quietly(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        // The display may go dark; nothing else depends on it.
    }
}

} // namespace

KioskScreenLogic::KioskScreenLogic(KioskController *controller, std::function<void()> onExit, KioskScreenView *view,
                                   WakeLock *wakeLock, QObject *parent)
    : QObject(parent), m_controller(controller), m_onExit(std::move(onExit)), m_view(view),
      m_wakeLock(wakeLock ? wakeLock : &WakeLock::instance())
{}

KioskScreenLogic::~KioskScreenLogic()
{
    if (m_started) {
        fireAndForget(TASK_LABEL(WakeLock::release), quietly(m_wakeLock->release()));
    }
}

void KioskScreenLogic::start()
{
    if (m_started) {
        return;
    }
    m_started = true;
    fireAndForget(TASK_LABEL(WakeLock::acquire), quietly(m_wakeLock->acquire()));
}

void KioskScreenLogic::shown()
{
    if (m_told) {
        return;
    }
    m_told = true;
    // A provisioning that could not be undone left the mode on: the staff learn why the device
    // came up locked.
    if (const std::optional<QString> notice = KioskController::takeStartNotice()) {
        m_view->showMessage(*notice);
    }
}

QString KioskScreenLogic::refusedText(qint64 remainingMs)
{
    const qint64 seconds = (remainingMs + 999) / 1000;
    return QStringLiteral("PIN を続けて間違えたため、しばらく解除できません。%1 秒後にもう一度お試しください。")
        .arg(seconds);
}

QCoro::Task<> KioskScreenLogic::onLongPress()
{
    if (m_running) {
        co_return;
    }
    m_running = true;
    QPointer<KioskScreenLogic> self(this);
    try {
        co_await leave();
    } catch (const std::exception &e) {
        // The store could not be read (hasPin, verifyPin): nothing changed.
        DebugLogger::instance().log(QStringLiteral("kiosk: 解除 PIN を確認できませんでした"), e);
        if (self) {
            m_view->showMessage(storeUnreadableText);
        }
    }
    if (self) {
        m_running = false;
    }
}

QCoro::Task<> KioskScreenLogic::leave()
{
    KioskController *controller = m_controller;
    const bool hasPin = co_await whileAlive(this, controller->hasPin());
    if (!hasPin) {
        co_await exitMode();
        co_return;
    }
    KioskPinAttempts &attempts = controller->pinAttempts();
    if (const qint64 wait = attempts.remainingRefusalMs(); wait > 0) {
        m_view->showMessage(refusedText(wait));
        co_return;
    }
    const std::optional<QString> input = co_await whileAlive(this, m_view->askPin());
    if (!input) {
        co_return;
    }
    // A try that was open before a refusal began is refused all the same.
    if (const qint64 wait = attempts.remainingRefusalMs(); wait > 0) {
        m_view->showMessage(refusedText(wait));
        co_return;
    }
    const bool right = co_await whileAlive(this, controller->verifyPin(*input));
    if (!right) {
        attempts.recordFailure();
        DebugLogger::instance().log(QStringLiteral("kiosk: 解除 PIN が一致しません（失敗 ")
                                    + QString::number(attempts.failures()) + QStringLiteral(" 回目）"));
        m_view->showMessage(wrongPinText);
        co_return;
    }
    attempts.recordSuccess();
    co_await exitMode();
}

QCoro::Task<> KioskScreenLogic::exitMode()
{
    // Leaving the mode goes on to the end when the screen goes away meanwhile (the shell's exit
    // action must run): only the screen's own members are guarded. The controller is a copy (it
    // keeps nothing but its handle of the store) and the exit action guards its own owner: the
    // shell behind both may be gone by then.
    QPointer<KioskScreenLogic> self(this);
    KioskController controller = *m_controller;
    const auto onExit = m_onExit;
    co_await quietly(m_wakeLock->release());
    if (self) {
        m_started = false;
    }
    try {
        co_await controller.exit();
    } catch (const std::exception &e) {
        // "kiosk_active" is still in the store: this is still a kiosk, now and at the next start.
        DebugLogger::instance().log(QStringLiteral("kiosk: 据え置きモードを解除できませんでした"), e);
        if (self) {
            start();
            m_view->showMessage(exitFailedText);
        }
        co_return;
    }
    DebugLogger::instance().log(QStringLiteral("kiosk: 据え置きモードを解除しました"));
    if (onExit) {
        onExit();
    }
}
