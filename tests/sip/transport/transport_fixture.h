/*
 * Gives transport tests a signed-in user on a fake hub and records what a transport emits. setUp
 * must succeed first: it resets the process-wide services, installs the fakes and signs in.
 * useWebSocketPath then connects the control channel, and transports from makeTransport borrow the
 * fixture's objects, so they must be destroyed before tearDown.
 */
#pragma once

#include "fake_audio_device.h"
#include "fake_hub/fake_call_hub.h"
#include "fake_sip_channel.h"
#include "test_env.h"
#include "test_session.h"

#include "core/call_alerts/ringtone_player.h"
#include "core/log/debug_logger.h"
#include "sip/sip_client.h"
#include "sip/transport/call_transport.h"

#include <QStringList>

#include <memory>
#include <optional>

// What a transport emitted, as short texts: "calling", "failed:<reason>", "incoming:<from>".
class TransportEventLog : public QObject {
public:
    explicit TransportEventLog(CallTransport &transport)
    {
        // With this as context the connection ends when the log is destroyed, so the transport may
        // outlive it. Events of other kinds are dropped.
        connect(&transport, &CallTransport::event, this, [this](const SipEventPtr &e) {
            if (const auto *s = e->as<CallStateEvent>()) {
                entries << (s->reason.isEmpty() ? valueName(s->state) : valueName(s->state) + ":" + s->reason);
            } else if (const auto *i = e->as<IncomingCallEvent>()) {
                entries << QStringLiteral("incoming:") + i->from;
            } else if (const auto *r = e->as<RegistrationStateEvent>()) {
                entries << QStringLiteral("registration:") + valueName(r->state);
            }
        });
    }
    QStringList entries;
};

// A signed-in user on the fake hub with its call side, the fake native agent and the fake sound
// device; transports made by it use both.
struct TransportFixture {
    std::unique_ptr<FakeHub> hub;
    std::optional<TestSession> session;
    std::unique_ptr<FakeCallHub> calls;
    std::unique_ptr<FakeSipChannel> native;
    std::unique_ptr<FakeAudioDevice> device;

    bool setUp()
    {
        TestEnv::reset();
        session.reset();
        CallControlService::resetForTests();
        // Zero jitter keeps the service's timing the same from run to run.
        CallControlService::setJitterForTests([] { return 0; });
        RingtonePlayer::resetForTests();
        SipClient::resetForTests();
        native = std::make_unique<FakeSipChannel>();
        // Registers a plain pointer; native has to stay alive until tearDown clears it.
        SipChannel::setInstance(native.get());
        device = std::make_unique<FakeAudioDevice>();
        hub = std::make_unique<FakeHub>();
        if (!hub->start()) {
            return false;
        }
        session.emplace(hub->baseUrl());
        // The call side and the sign-in below use the same token, which ties the session to these
        // calls.
        calls = std::make_unique<FakeCallHub>(*hub, QStringLiteral("tok-1"));
        session->signIn(QStringLiteral("tok-1"), 7);
        return true;
    }

    void tearDown()
    {
        // Disconnects while the hub is still there, then unregisters the native channel before it
        // is destroyed. calls was built on the hub, so it goes first.
        TestEnv::await(CallControlService::instance().disconnect());
        CallControlService::resetForTests();
        SipChannel::setInstance(nullptr);
        calls.reset();
        hub.reset();
        native.reset();
        device.reset();
        session.reset();
    }

    std::unique_ptr<CallTransport> makeTransport(FakeAudioDevice *audio = nullptr)
    {
        WebSocketCallCoordinator::Dependencies deps;
        deps.session.urlBuilder = calls->mediaUrlBuilder();
        // Not owned: a caller's own device must outlive the transport. Null selects the fixture's
        // device.
        deps.session.audioDevice = audio ? audio : device.get();
        return std::make_unique<CallTransport>(SipClient(), deps);
    }

    // The hub chooses the WebSocket path and the control channel opens.
    bool useWebSocketPath()
    {
        // Must come before connect, which learns from the hub which path to use. The result also
        // requires that the hub has seen the control connection.
        calls->answerWebSocket();
        TestEnv::await(CallControlService::instance().connect());
        return CallControlService::instance().isConnected() && CallControlService::instance().usesWebSocket()
               && calls->waitForControl(1);
    }

    static bool logged(const QString &fragment) { return DebugLogger::instance().loggedForTests(fragment); }
};
