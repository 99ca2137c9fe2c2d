#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class CallLifecycle;
class CallSession;
class CallTransport;
class SipHomeViewLink;

// The controls of a connected call: hold and resume, transfer, park and DTMF. Transfer and park
// share one step: the call is put on hold first, then the action runs, and the call is resumed
// when the action fails (or is withdrawn). The hold state is the call session's: the controls move
// it when the transport took the change.
class InCallControls : public QObject {
    Q_OBJECT
public:
    static inline const QString parkExtension = QStringLiteral("700");

    // lifecycle: the parked call ends through it, as a hang-up of the user.
    InCallControls(CallTransport &transport, CallSession &call, CallLifecycle &lifecycle, const SipHomeViewLink &view,
                   QObject *parent = nullptr);

    // Hold, transfer, park and DTMF are possible on this call path.
    bool available() const;

    QCoro::Task<> toggleHold();
    QCoro::Task<> transfer();
    QCoro::Task<> park();
    // The call is taken off hold again after a transfer failed (also one the far end refused).
    QCoro::Task<> resumeAfterFailedTransfer();
    // Not awaited: a failure is told in the banner.
    void sendDtmf(const QString &key);

private:
    // What the action after the hold came to.
    struct HeldOutcome {
        enum class Kind {
            done,      // it went out
            failed,    // it was refused: the call is resumed and the failure told
            withdrawn, // the user took it back: the call is resumed
            abandoned, // nothing more happens (the call stays on hold)
        };
        Kind kind = Kind::done;
        QString failure;
    };
    // Holds the call first (unless it is on hold), then runs the action and resumes the call when
    // the action did not go out. holdFailureName and actionName name the steps in the log;
    // failurePrefix starts the banner's sentence of a refused action. True when the action went out.
    QCoro::Task<bool> holdThenAct(QString holdFailureName, QString actionName, QString failurePrefix,
                                  std::function<QCoro::Task<HeldOutcome>()> action);
    static QCoro::Task<HeldOutcome> transferTo(CallTransport &transport, QString destination);

    CallTransport &m_transport;
    CallSession &m_call;
    CallLifecycle &m_lifecycle;
    const SipHomeViewLink &m_view;
};
