/*
 * Starts the audio warm-up when a registration event reports registered, unless one is done or
 * running. Its flags sit in a shared State that the coroutine also holds, so a run can end after
 * the object is gone.
 */
#include "sip/sip_audio_warmup.h"

#include "base/task_util.h"

SipAudioWarmup::SipAudioWarmup(WarmUp warmUp) : m_state(std::make_shared<State>())
{
    m_state->warmUp = std::move(warmUp);
}

SipAudioWarmup::SipAudioWarmup(SipClient client)
    : SipAudioWarmup(WarmUp([client]() mutable { return client.warmUpAudio(); }))
{}

QCoro::Task<> SipAudioWarmup::run(std::shared_ptr<State> s)
{
    // Set before the co_await, so a registered event arriving meanwhile starts no second run.
    s->inFlight = true;
    try {
        co_await s->warmUp();
        s->done = true;
    } catch (...) {
        // The client has logged the failure; the next "registered" tries again.
    }
    s->inFlight = false;
}

void SipAudioWarmup::onRegistrationState(RegistrationState state)
{
    if (state != RegistrationState::registered || m_state->done || m_state->inFlight || !m_state->warmUp) {
        return;
    }
    fireAndForget(TASK_LABEL(SipAudioWarmup::run), run(m_state));
}
