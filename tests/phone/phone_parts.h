#pragma once

#include "phone/phone_fixture.h"

#include "phone/home/call_banner.h"
#include "phone/home/call_lifecycle.h"
#include "phone/home/call_session.h"
#include "phone/home/caller_selectors.h"
#include "phone/home/dial_field.h"
#include "phone/home/in_call_controls.h"
#include "phone/home/outgoing_call_placer.h"
#include "phone/home/phone_registration.h"
#include "phone/home/sip_home_view_link.h"
#include "phone/phone_engine.h"
#include "sip/sip_event.h"

#include <QStringList>

// The phone's parts around one call session, wired as the phone logic wires them but without it:
// nothing listens to the transport, so a test hands each event to the part it is about. The
// engine's transport talks to the fake SIP channel that PhoneFixture::setUp installs; make the
// parts after setUp and drop them before tearDown.
struct PhoneParts {
    // Who calls in the "ringIn" step.
    static inline const QString caller = QStringLiteral("\"佐藤\" <sip:0399998888@pbx.example>");

    FakePhoneView &view;
    PhoneEngine engine;
    SipHomeViewLink viewLink;
    CallSession call;
    DialField dialField{call};
    const DialPad &dialPad = dialField.pad();
    CallerSelectors selectors{viewLink};
    PhoneRegistration registration{engine, selectors, call, viewLink};
    OutgoingCallPlacer placer{engine, call, dialField, selectors, registration, viewLink};
    CallLifecycle lifecycle{engine.transport(), call, placer, registration, viewLink};
    InCallControls controls{engine.transport(), call, lifecycle, viewLink};
    CallBanner banner{call, dialPad, lifecycle};

    explicit PhoneParts(FakePhoneView &view, const SipHomeSettings &settings = {}) : view(view)
    {
        viewLink.attach(&view, settings);
    }

    // The active account as the agent reports it.
    void reportRegistration(RegistrationState state)
    {
        registration.onRegistrationEvent(RegistrationStateEvent(state));
    }
    void registered() { reportRegistration(RegistrationState::registered); }

    void report(CallState state, const QString &reason = {})
    {
        lifecycle.onCallStateEvent(CallStateEvent(state, reason));
        PhoneFixture::settle();
    }
    void ringIn(const QString &from)
    {
        lifecycle.onIncomingCall(IncomingCallEvent(from));
        PhoneFixture::settle();
    }

    // The number in the dial field, placed as the call button places it.
    void dial(const QString &number)
    {
        dialField.pick(number);
        TestEnv::await(placer.placeDialled(dialPad.requested()));
        PhoneFixture::settle();
    }
    // One step of a call's course by name, through the part that takes it in the phone: "dial"
    // (0312345678), "ringIn" (佐藤 from 0399998888), "answer", "hold" and "resume", "hangUp", a
    // report of the transport ("calling", "ringing", "confirmed", "ended", "failed"), "tick" (a
    // second of the call) and "endPause" (the pause after an end).
    void run(const QString &step)
    {
        static const QMap<QString, CallState> reports{{QStringLiteral("calling"), CallState::calling},
                                                      {QStringLiteral("ringing"), CallState::ringing},
                                                      {QStringLiteral("confirmed"), CallState::confirmed},
                                                      {QStringLiteral("ended"), CallState::ended},
                                                      {QStringLiteral("failed"), CallState::failed}};
        if (step == QLatin1String("dial")) {
            dial(QStringLiteral("0312345678"));
        } else if (step == QLatin1String("ringIn")) {
            ringIn(caller);
        } else if (step == QLatin1String("answer")) {
            TestEnv::await(lifecycle.answer());
        } else if (step == QLatin1String("hold") || step == QLatin1String("resume")) {
            TestEnv::await(controls.toggleHold());
        } else if (step == QLatin1String("hangUp")) {
            TestEnv::await(lifecycle.hangUp());
        } else if (step == QLatin1String("tick")) {
            PhoneFixture::advance(CallLifecycle::durationTickMs);
        } else if (step == QLatin1String("endPause")) {
            PhoneFixture::advance(CallLifecycle::endResetMs);
        } else if (reports.contains(step)) {
            report(reports.value(step));
        } else {
            qFatal("unknown step %s", qPrintable(step));
        }
        PhoneFixture::settle();
    }

    // An outgoing call to the number that the far end answered.
    void connected(const QString &number = QStringLiteral("0312345678"))
    {
        registered();
        dial(number);
        report(CallState::calling);
        report(CallState::ringing);
        report(CallState::confirmed);
    }
};

// PhoneFixture's environment and the parts over it, made and dropped in that order.
struct PartsFixture {
    PhoneFixture env;
    std::unique_ptr<PhoneParts> parts;

    void setUp(const SipHomeSettings &settings = {})
    {
        env.setUp();
        parts = std::make_unique<PhoneParts>(env.view, settings);
    }
    void tearDown()
    {
        parts.reset();
        env.tearDown();
    }
    // What the parts sent over the channel (callCommandsOf).
    QStringList commands() const;
};

// The commands the phone's parts sent over the channel, one word each: "call:201" (with
// "@account" for another account's route), "setHold:true", "transfer:201", "dtmf:5", "answer",
// "hangup"; the registrations' commands are left out.
inline QStringList callCommandsOf(const FakeSipChannel &channel)
{
    static const QMap<QString, QString> argumentOf{{QStringLiteral("call"), QStringLiteral("destination")},
                                                   {QStringLiteral("setHold"), QStringLiteral("hold")},
                                                   {QStringLiteral("transfer"), QStringLiteral("destination")},
                                                   {QStringLiteral("sendDtmf"), QStringLiteral("digit")},
                                                   {QStringLiteral("answer"), QString()},
                                                   {QStringLiteral("hangup"), QString()}};
    QStringList out;
    for (const FakeSipInvocation &invocation : channel.invocations()) {
        const auto it = argumentOf.constFind(invocation.method);
        if (it == argumentOf.constEnd()) {
            continue;
        }
        QString word = invocation.method == QLatin1String("sendDtmf") ? QStringLiteral("dtmf") : invocation.method;
        if (!it->isEmpty()) {
            word += QLatin1Char(':') + invocation.arg(*it).toString();
        }
        if (invocation.args().contains(QStringLiteral("accountId"))) {
            word += QLatin1Char('@') + invocation.arg(QStringLiteral("accountId")).toString();
        }
        out << word;
    }
    return out;
}

inline QStringList PartsFixture::commands() const { return callCommandsOf(*env.channel); }
