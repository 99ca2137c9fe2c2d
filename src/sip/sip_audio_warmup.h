#pragma once

#include "sip/sip_client.h"
#include "sip/utils/sip_states.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

// Asks the SIP agent once to prepare its audio devices, on the first successful registration,
// so the first call does not wait for them. A failed warm-up is tried again on the next
// "registered"; after one success it never acts again.
class SipAudioWarmup {
public:
    using WarmUp = std::function<QCoro::Task<>()>;

    explicit SipAudioWarmup(WarmUp warmUp);
    explicit SipAudioWarmup(SipClient client);

    // Pass the state of every registration event (those with an account id too).
    void onRegistrationState(RegistrationState state);

    bool isDone() const { return m_state->done; }
    bool isInFlight() const { return m_state->inFlight; }

private:
    struct State {
        WarmUp warmUp;
        bool done = false;
        bool inFlight = false;
    };
    static QCoro::Task<> run(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};
