#pragma once

#include "sip/registration_coordinator.h"
#include "sip/sip_audio_warmup.h"
#include "sip/sip_client.h"
#include "sip/transport/call_transport.h"

#include <QObject>

#include <memory>

struct PhoneEngineDependencies {
    // How WebSocket calls reach the hub's media channel and the sound device.
    WebSocketCallDependencies webSocket;
};

// The call engine the phone screen drives, one per process: the SIP command client, the call
// transport over both call paths, the co-registration of the organisation extension and the
// audio warm-up. It outlives every phone screen, so a screen that is replaced (a sign-in change,
// the kiosk switched on or off) never cuts a call and never undoes a registration.
class PhoneEngine : public QObject {
    Q_OBJECT
public:
    using Dependencies = PhoneEngineDependencies;

    explicit PhoneEngine(Dependencies dependencies = {}, QObject *parent = nullptr);
    ~PhoneEngine() override;

    // The process's engine, made on first use.
    static PhoneEngine &instance();

    SipClient &client() { return m_client; }
    CallTransport &transport() { return *m_transport; }
    RegistrationCoordinator &coordinator() { return m_coordinator; }
    SipAudioWarmup &audioWarmup() { return m_warmup; }

    // Starts the transport's event forwarding once; later calls only resubscribe it.
    void startTransport();

    // Test control: the engine instance() gives from now on (none: a new one on next use).
    static void setInstanceForTests(std::unique_ptr<PhoneEngine> engine);

private:
    SipClient m_client;
    std::unique_ptr<CallTransport> m_transport;
    RegistrationCoordinator m_coordinator;
    SipAudioWarmup m_warmup;
};
