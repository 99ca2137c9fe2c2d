#pragma once

#include "sip/call_ui_state.h"

#include <QObject>

#include <optional>

class CallLifecycle;
class CallSession;
class DialPad;

// The application's call banner follows the phone's call: shown (with its end button) while a
// call is placed (a park pickup once the transport has it), set up, answered or connected, with
// the seconds once it is connected; gone when there is no call, when it rings in, ends or was
// hung up.
class CallBanner : public QObject {
    Q_OBJECT
public:
    // lifecycle: the banner's end button hangs the call up through it.
    CallBanner(CallSession &call, const DialPad &dialPad, CallLifecycle &lifecycle, QObject *parent = nullptr);
    ~CallBanner() override;

    // What the banner shows of the call; none: no banner.
    static std::optional<RoomCallSnapshot> snapshotOf(const CallSession &call, const QString &dialled);

private:
    void follow();

    CallSession &m_call;
    const DialPad &m_dialPad;
    CallLifecycle &m_lifecycle;
    std::optional<RoomCallSnapshot> m_shown;
};
