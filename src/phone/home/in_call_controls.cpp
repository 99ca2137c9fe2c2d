/*
 * Runs hold, transfer, park and DTMF on a connected call. Transfer and park hand holdThenAct a
 * coroutine that reports a HeldOutcome, and that outcome decides whether the call stays held or is
 * resumed. The session's hold flag moves only after the transport accepted the change, so a
 * refused hold leaves it as it was. Each coroutine may outlive this object, hence the QPointer
 * checks after awaits before members are touched.
 */
#include "phone/home/in_call_controls.h"

#include "base/task_util.h"
#include "core/errors/user_facing_error.h"
#include "core/log/debug_logger.h"
#include "core/log/log_line.h"
#include "phone/home/call_lifecycle.h"
#include "phone/home/call_session.h"
#include "phone/home/sip_home_view_link.h"
#include "sip/transport/call_transport.h"
#include "sip/utils/sip_reason.h"

#include <QPointer>

InCallControls::InCallControls(CallTransport &transport, CallSession &call, CallLifecycle &lifecycle,
                               const SipHomeViewLink &view, QObject *parent)
    : QObject(parent), m_transport(transport), m_call(call), m_lifecycle(lifecycle), m_view(view)
{}

bool InCallControls::available() const { return m_transport.inCallControlsAvailable().value(); }

QCoro::Task<> InCallControls::toggleHold()
{
    QPointer<InCallControls> self(this);
    // The target is fixed before the await, so the session is later told the state that was asked
    // for, even if its flag moved meanwhile.
    const bool target = !m_call.isOnHold();
    try {
        co_await m_transport.setHold(target);
        if (self) {
            m_call.held(target);
        }
    } catch (const std::exception &e) {
        const QString error = errorText(e);
        logLine(QStringLiteral("toggle hold failed: ") + error);
        if (self) {
            m_view.message(QStringLiteral("保留の切り替えに失敗しました: ") + humanizeSipReason(error));
        }
    }
}

QCoro::Task<bool> InCallControls::holdThenAct(QString holdFailureName, QString actionName, QString failurePrefix,
                                              std::function<QCoro::Task<HeldOutcome>()> action)
{
    QPointer<InCallControls> self(this);
    // A call already on hold is not held again, but a failing action still resumes it: the earlier
    // hold is not restored.
    if (!m_call.isOnHold()) {
        try {
            co_await m_transport.setHold(true);
            if (self) {
                m_call.held(true);
            }
        } catch (const std::exception &e) {
            const QString error = errorText(e);
            logLine(holdFailureName + QStringLiteral(" failed: ") + error);
            if (self) {
                m_view.message(QStringLiteral("保留に失敗しました: ") + humanizeSipReason(error));
            }
            // Without the hold the action never starts, so there is nothing to resume.
            co_return false;
        }
    }
    // The closure's captures must live until its coroutine ends; the action parameter, kept in
    // this coroutine's frame, holds them.
    const HeldOutcome outcome = co_await action();
    if (!self) {
        // The answer came after the phone logic had gone: nothing of it is touched any more.
        co_return false;
    }
    switch (outcome.kind) {
    case HeldOutcome::Kind::done:
        co_return true;
    case HeldOutcome::Kind::abandoned:
        co_return false;
    case HeldOutcome::Kind::withdrawn:
        co_await resumeAfterFailedTransfer();
        co_return false;
    case HeldOutcome::Kind::failed:
        break;
    }
    logLine(actionName + QStringLiteral(" failed: ") + outcome.failure);
    // The call is resumed before the failure is told, so the user can talk again by the time the
    // message appears; self is checked once more because the resume is awaited.
    co_await resumeAfterFailedTransfer();
    if (self) {
        m_view.message(failurePrefix + humanizeSipReason(outcome.failure));
    }
    co_return false;
}

QCoro::Task<InCallControls::HeldOutcome> InCallControls::transferTo(CallTransport &transport, QString destination)
{
    HeldOutcome outcome;
    // Turns an exception into an outcome, so holdThenAct handles a refusal in one place. Being
    // static and given the transport, it needs no live controls object.
    try {
        co_await transport.transfer(destination);
    } catch (const std::exception &e) {
        outcome.kind = HeldOutcome::Kind::failed;
        outcome.failure = errorText(e);
    }
    co_return outcome;
}

QCoro::Task<> InCallControls::transfer()
{
    QPointer<InCallControls> self(this);
    QString destination;
    // destination is captured by reference so the message after the transfer can name it. It lives
    // in this coroutine's frame, which waits for holdThenAct.
    auto promptAndTransfer = [this, self, &destination]() -> QCoro::Task<HeldOutcome> {
        if (!self || !m_view.canPrompt()) {
            co_return HeldOutcome{HeldOutcome::Kind::abandoned, {}};
        }
        const std::optional<QString> typed = co_await m_view.promptTransferDestination();
        if (!self) {
            co_return HeldOutcome{HeldOutcome::Kind::abandoned, {}};
        }
        // A cancelled prompt and one holding only spaces both give an empty destination, which
        // withdraws the transfer and resumes the call.
        destination = typed ? typed->trimmed() : QString();
        if (destination.isEmpty()) {
            co_return HeldOutcome{HeldOutcome::Kind::withdrawn, {}};
        }
        co_return co_await transferTo(m_transport, destination);
    };
    const bool done = co_await holdThenAct(QStringLiteral("hold before transfer"), QStringLiteral("transfer"),
                                           QStringLiteral("転送に失敗しました: "), promptAndTransfer);
    if (done && self) {
        m_view.message(destination + QStringLiteral(" へ転送しています…"));
    }
}

QCoro::Task<> InCallControls::park()
{
    QPointer<InCallControls> self(this);
    // Taken as a local reference so the action does not go through this object, which may be gone
    // once the hold has been answered.
    CallTransport &transport = m_transport;
    auto transferToPark = [&transport] { return transferTo(transport, parkExtension); };
    const bool done = co_await holdThenAct(QStringLiteral("hold before park"), QStringLiteral("park"),
                                           QStringLiteral("パーク保留に失敗しました: "), transferToPark);
    if (!done || !self) {
        co_return;
    }
    m_view.message(QStringLiteral("パーク保留しました"));
    // Runs only after the transfer to the park extension went out; hanging up earlier would end
    // the call instead of parking it.
    co_await m_lifecycle.hangUp();
}

QCoro::Task<> InCallControls::resumeAfterFailedTransfer()
{
    QPointer<InCallControls> self(this);
    try {
        co_await m_transport.setHold(false);
        if (self) {
            m_call.held(false);
        }
    } catch (const std::exception &e) {
        // A failed resume is only logged: the session goes on showing the call as held, which
        // matches the last change the transport accepted.
        logLine(QStringLiteral("unhold after failed transfer: ERROR ") + errorText(e));
    }
}

void InCallControls::sendDtmf(const QString &key)
{
    // Every key typed during the call goes to the SIP stack as it is, "+" too; a key the stack
    // cannot send as a tone is refused there, and the refusal is shown as any other.
    if (!available()) {
        logLine(QStringLiteral("sendDtmf: not available on this call path — ignored"));
        return;
    }
    // The lambda captures nothing and takes its values as parameters, because they are kept in the
    // coroutine's frame while the lambda itself goes away when sendDtmf returns.
    auto run = [](InCallControls *controls, QString digit) -> QCoro::Task<> {
        try {
            co_await whileAlive(controls, controls->m_transport.sendDtmf(digit));
        } catch (const std::exception &e) {
            const QString error = errorText(e);
            logLine(QStringLiteral("sendDtmf failed: ") + error);
            controls->m_view.message(QStringLiteral("DTMF 送信に失敗しました: ") + humanizeSipReason(error));
        }
    };
    fireAndForget(TASK_LABEL(InCallControls::sendDtmf), run(this, key));
}
