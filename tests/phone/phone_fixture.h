/*
 * Builds a phone for tests from the engine and the home logic, with fakes at its edges: channel,
 * reachability, view, ringtone and notifications. A test calls setUp, stores accounts or scripts
 * the channel as it needs, then calls make; tearDown comes last. Events enter through the channel
 * or the dial keys, and the outcome is read from the view's records, the alerts list and the
 * stored history. The helpers that drive the phone settle before they return, so a test can check
 * the outcome on its next line.
 */
#pragma once

#include "fake_network_reachability.h"
#include "fake_sip_channel.h"
#include "sip/sip_test_accounts.h"
#include "test_env.h"
#include "test_session.h"

#include "base/clock.h"
#include "core/brand/app_variant.h"
#include "core/call_alerts/local_notification_service.h"
#include "core/call_alerts/ringtone_player.h"
#include "core/log/debug_logger.h"
#include "phone/home/sip_home_logic.h"
#include "phone/phone_engine.h"
#include "platform/desktop_notifier.h"
#include "platform/looping_sound_player.h"
#include "platform/sip_agent_process.h"
#include "sip/account_repository.h"
#include "sip/call_history_repository.h"
#include "sip/call_ui_state.h"
#include "sip/sip_client.h"
#include "sip/sip_registration_status.h"
#include "sip/websocket/call_control_service.h"

#include <QStringList>

#include <memory>
#include <optional>

// What the logic asked of its widget.
class FakePhoneView : public SipHomeView {
public:
    QStringList messages;
    // Handed back by the transfer prompt; it starts as no answer and stays as set until a test
    // changes it.
    std::optional<QString> transferAnswer;
    int transferPrompts = 0;
    int microphoneDialogs = 0;
    QList<RegistrationDiagnosis> diagnoses;
    QStringList routes;
    // What an opened page gives back; an invalid QVariant unless a test sets one.
    QVariant routeResult;
    int focusRequests = 0;
    struct ActionMessage {
        QString text;
        QString actionLabel;
        // Kept and not run, so a test presses the action by calling this itself.
        std::function<void()> onAction;
    };
    QList<ActionMessage> actionMessages;

    void showMessage(const QString &text) override { messages << text; }
    void showMessageWithAction(const QString &text, const QString &actionLabel, std::function<void()> onAction) override
    {
        actionMessages.append({text, actionLabel, std::move(onAction)});
    }
    QCoro::Task<std::optional<QString>> promptTransferDestination() override
    {
        ++transferPrompts;
        // Nothing is awaited here, so the prompt is answered with what was set before it opened.
        const std::optional<QString> answer = transferAnswer;
        co_return answer;
    }
    void showMicrophoneDialog() override { ++microphoneDialogs; }
    void showConnectionDiagnosis(const RegistrationDiagnosis &diagnosis) override { diagnoses << diagnosis; }
    QCoro::Task<QVariant> openRoute(const QString &route, const PhoneRouteArgs &) override
    {
        routes << route;
        const QVariant result = routeResult;
        co_return result;
    }
    void requestDialerFocus() override { ++focusRequests; }
    QString lastMessage() const { return messages.isEmpty() ? QString() : messages.last(); }
};

// Writes into a list it does not own, which has to outlive it. Both tasks finish at once, and
// neither the sound's URL nor the looping flag is recorded.
class RecordingSoundPlayer : public LoopingSoundPlayer {
public:
    explicit RecordingSoundPlayer(QStringList *calls) : m_calls(calls) {}
    QCoro::Task<> stop() override
    {
        *m_calls << QStringLiteral("ringtone:stop");
        co_return;
    }
    void setLooping(bool) override {}
    QCoro::Task<> play(const QUrl &) override
    {
        *m_calls << QStringLiteral("ringtone:play");
        co_return;
    }

private:
    QStringList *m_calls;
};

class RecordingNotifier : public DesktopNotifier {
public:
    explicit RecordingNotifier(QStringList *calls) : m_calls(calls) {}
    QCoro::Task<> initialize(const QString &) override { co_return; }
    // Title and body are filled in by one call, so a percent sign followed by a digit in the title
    // is not taken for the body's place. show(7, "A", "B") is recorded as "toast:7:A/B".
    QCoro::Task<> show(quint32 id, const QString &title, const QString &body) override
    {
        *m_calls << QStringLiteral("toast:%1:%2/%3").arg(id).arg(title, body);
        co_return;
    }
    QCoro::Task<> remove(quint32 id) override
    {
        *m_calls << QStringLiteral("toast-remove:%1").arg(id);
        co_return;
    }

private:
    QStringList *m_calls;
};

// The phone logic over the fake SIP channel, with virtual time, in-memory stores and recording
// alerts. The hub is a closed port on loopback unless a test signs in to another.
struct PhoneFixture {
    // Nobody signed in, the hub a closed port on loopback.
    std::optional<TestSession> session;
    // Owned here; SipChannel is given the raw pointer.
    std::unique_ptr<FakeSipChannel> channel;
    std::unique_ptr<FakeNetworkReachability> reachability;
    // Declared before logic, which is built on it: members are destroyed in reverse order, so the
    // logic goes first even without tearDown.
    std::unique_ptr<PhoneEngine> engine;
    std::unique_ptr<SipHomeLogic> logic;
    FakePhoneView view;
    // One list for ringtone and toasts, so a test can check their order against each other. The
    // recorders point at it, so the fixture must stay in place while they are installed.
    QStringList alerts;
    QString clipboard;

    // Resets the process-wide state before the fakes go in, so nothing carries over from an
    // earlier test. Engine and logic are left to make, which gives a test room to store accounts
    // first.
    void setUp(AppVariantId variant = AppVariantId::sip)
    {
        TestEnv::reset();
        Clock::useVirtualTime();
        session.emplace();
        CallControlService::resetForTests();
        SipClient::resetForTests();
        AccountRepository::resetForTests();
        SipRegistrationStatus::resetForTests();
        resetCallUiStateForTests();
        AppVariant::setCurrentForTests(variant);
        RingtonePlayer::setPlayerForTests(std::make_unique<RecordingSoundPlayer>(&alerts));
        LocalNotificationService::setBackendForTests(std::make_unique<RecordingNotifier>(&alerts));
        channel = std::make_unique<FakeSipChannel>();
        SipChannel::setInstance(channel.get());
        // The standing answer is that no call is running; a test that wants one has to script it.
        channel->setDefault(QStringLiteral("hasActiveCall"), false);
        reachability = std::make_unique<FakeNetworkReachability>();
        view = FakePhoneView();
        alerts.clear();
        clipboard.clear();
    }

    // Takes things down from the user inwards: the logic points at the engine and the view, and
    // the engine works over the channel.
    void tearDown()
    {
        logic.reset();
        engine.reset();
        // Unset before the fake is destroyed, or the static pointer would dangle.
        SipChannel::setInstance(nullptr);
        channel.reset();
        reachability.reset();
        // The recorders hold a pointer to this fixture's alerts; left installed, they would write
        // to a dead list once the fixture is gone.
        RingtonePlayer::resetForTests();
        LocalNotificationService::resetForTests();
        session.reset();
        AppVariant::setCurrentForTests(std::nullopt);
    }

    // Start-up has run by the time this returns, so whatever the phone should find at its start
    // must be in place before the call.
    SipHomeLogic &make(std::optional<bool> sipFlavorOverride = std::nullopt)
    {
        engine = std::make_unique<PhoneEngine>();
        SipHomeLogicDependencies deps;
        deps.engine = engine.get();
        deps.reachability = reachability.get();
        // Read when the logic asks, so a test can change the clipboard after make.
        deps.clipboardText = [this] { return clipboard; };
        logic = std::make_unique<SipHomeLogic>(deps);
        SipHomeLogic::Settings settings;
        settings.sipFlavorOverride = sipFlavorOverride;
        logic->attach(&view, settings);
        settle();
        return *logic;
    }

    static void store(const QList<SipAccount> &accounts, const std::optional<QString> &activeId)
    {
        TestEnv::await(AccountRepository::saveAll(accounts));
        TestEnv::await(AccountRepository::saveActiveId(activeId));
    }

    static SipAccount udp(const QString &id = QStringLiteral("a1"),
                          const QString &server = QStringLiteral("pbx.example"))
    {
        return TestAccounts::make(id, server, QStringLiteral("sip:201@") + server);
    }
    static SipAccount orgExtension(const QString &id = QStringLiteral("org"))
    {
        return TestAccounts::make(id, QStringLiteral("pbx.example:5061"), QStringLiteral("sip:900@pbx.example"),
                                  QStringLiteral("TLS"), AccountOrigin::org, true);
    }

    // A room call to "営業部" as another screen asks for it, leaving through the organisation
    // extension of "pbx.example"; display: the outside number the dial field shows.
    static void requestRoomCall(const QString &number, OutgoingCallSource source,
                                const std::optional<QString> &display = std::nullopt)
    {
        OutgoingCallOptions room;
        room.isRoomCall = true;
        room.displayDestination = display;
        // The host alone, while orgExtension gives its server with a port.
        room.hubHost = QStringLiteral("pbx.example");
        OutgoingCallRequest::request(number, QStringLiteral("営業部"), source, room);
        settle();
    }

    // Lets queued events and zero-delay steps run.
    static void settle()
    {
        // A step that runs can queue another, so one round is not enough. The clock is not moved
        // here; advance does that.
        for (int i = 0; i < 8; ++i) {
            TestEnv::drainEvents();
        }
    }

    void push(const QVariantMap &event)
    {
        channel->pushEvent(event);
        settle();
    }
    void registered() { push(FakeSipChannel::registrationEvent(QStringLiteral("REGISTERED"), {}, 200)); }
    // The agent has stopped for good (it ended too often in a row), as the channel tells it: the
    // stopped state, then the active account's failure.
    void stopAgent()
    {
        // Set before the event, so code that handles the failure already finds the agent stopped.
        channel->setAgentStopped(true);
        push(FakeSipChannel::registrationEvent(QStringLiteral("FAILED"), SipAgentProcess::gaveUpText()));
    }
    void callEvent(const QString &state, const QString &reason = {}) { push(FakeSipChannel::callEvent(state, reason)); }
    void incoming(const QString &from) { push(FakeSipChannel::incomingCallEvent(from)); }

    // Types the number on the pad and presses the call button.
    void dial(const QString &number)
    {
        // Key by key, as a user does: "201" is three presses, then the call button.
        for (const QChar c : number) {
            logic->onDialKeyPressed(QString(c));
        }
        logic->onCallPressed();
        settle();
    }

    // A registered SIP-flavour phone in a confirmed outgoing call to the number.
    void connectedCall(const QString &number = QStringLiteral("0312345678"))
    {
        // Does not register the phone; call registered first, unlike with PhoneParts::connected.
        dial(number);
        callEvent(QStringLiteral("CALLING"));
        callEvent(QStringLiteral("RINGING"));
        callEvent(QStringLiteral("CONFIRMED"));
    }

    static void advance(qint64 ms)
    {
        Clock::advance(ms);
        settle();
    }

    // Read from the store and not from the logic, so it shows what was really saved.
    static QList<CallHistoryEntry> history() { return TestEnv::await(CallHistoryRepository::loadAll()); }
    static bool logged(const QString &fragment) { return DebugLogger::instance().loggedForTests(fragment); }
};
