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
    KioskController *controller = m_controller;
    const bool hasPin = co_await whileAlive(this, controller->hasPin());
    if (!hasPin) {
        co_await exitMode();
        co_return;
    }
    KioskPinAttempts &attempts = controller->pinAttempts();
    if (const qint64 wait = attempts.remainingRefusalMs(); wait > 0) {
        m_view->showMessage(refusedText(wait));
        m_running = false;
        co_return;
    }
    const std::optional<QString> input = co_await whileAlive(this, m_view->askPin());
    if (!input) {
        m_running = false;
        co_return;
    }
    // A try that was open before a refusal began is refused all the same.
    if (const qint64 wait = attempts.remainingRefusalMs(); wait > 0) {
        m_view->showMessage(refusedText(wait));
        m_running = false;
        co_return;
    }
    const bool right = co_await whileAlive(this, controller->verifyPin(*input));
    if (!right) {
        attempts.recordFailure();
        DebugLogger::instance().log(QStringLiteral("kiosk: 解除 PIN が一致しません（失敗 ")
                                    + QString::number(attempts.failures()) + QStringLiteral(" 回目）"));
        m_view->showMessage(wrongPinText);
        m_running = false;
        co_return;
    }
    attempts.recordSuccess();
    co_await exitMode();
}

QCoro::Task<> KioskScreenLogic::exitMode()
{
    // Leaving the mode goes on to the end when the screen goes away meanwhile (the shell's exit
    // action must run): only the screen's own flags are guarded.
    QPointer<KioskScreenLogic> self(this);
    KioskController *controller = m_controller;
    const auto onExit = m_onExit;
    co_await quietly(m_wakeLock->release());
    if (self) {
        m_started = false;
    }
    co_await controller->exit();
    DebugLogger::instance().log(QStringLiteral("kiosk: 据え置きモードを解除しました"));
    if (self) {
        m_running = false;
    }
    if (onExit) {
        onExit();
    }
}
