#pragma once

#include "chat/models/chat_room.h"
#include "phone/home/call_banner.h"
#include "phone/home/call_lifecycle.h"
#include "phone/home/call_session.h"
#include "phone/home/caller_selectors.h"
#include "phone/home/dial_field.h"
#include "phone/home/dial_pad.h"
#include "phone/home/in_call_controls.h"
#include "phone/home/outgoing_call_placer.h"
#include "phone/home/phone_registration.h"
#include "phone/home/sip_home_presenter.h"
#include "phone/home/sip_home_view.h"
#include "phone/home/sip_home_view_link.h"
#include "phone/phone_engine.h"
#include "sip/call_history_entry.h"
#include "sip/caller_id_prefix/caller_id_prefix.h"
#include "sip/sip_account.h"
#include "sip/utils/connection_diagnosis.h"
#include "sip/utils/sip_states.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class AppTimer;
class ConnectivityMonitor;
class NetworkReachability;
class OneShotEvent;

// What the phone logic works with; every member has the process's own as default.
struct SipHomeLogicDependencies {
    // Null: the process's engine.
    PhoneEngine *engine = nullptr;
    // Null: the platform's reachability.
    NetworkReachability *reachability = nullptr;
    // The clipboard's plain text; empty: the application clipboard.
    std::function<QString()> clipboardText;
};

// The logic of the phone home screen, without pixels: registration of the active account and of
// the organisation extension, placing, answering, controlling and ending calls, the status row,
// the dial field and the keyboard. One instance serves the process (shared()), so the state of a
// running call survives the screen widget: a new widget attaches to it and shows the call.
// It wires the parts that do the work (PhoneRegistration, CallerSelectors, OutgoingCallPlacer,
// CallLifecycle, InCallControls, CallBanner and the DialField around the CallSession they observe)
// and keeps the screen's own entry points; the screen binds the parts it shows, SipHomePresenter
// for what it shows among them.
class SipHomeLogic : public QObject {
    Q_OBJECT
public:
    using Settings = SipHomeSettings;

    using Dependencies = SipHomeLogicDependencies;

    explicit SipHomeLogic(Dependencies dependencies = {}, QObject *parent = nullptr);
    ~SipHomeLogic() override;

    // The process's phone logic, made on first use over PhoneEngine::instance().
    static SipHomeLogic &shared();
    // Test control: the next shared() makes a new one (the old one is deleted).
    static void resetSharedForTests();

    // ---- screen instances --------------------------------------------------------------------
    // A screen widget starts showing this logic with its settings: the start of a screen (the
    // automatic connection, the account label, the selectors' lists). A view attached before is
    // replaced; nothing of a running call is touched.
    void attach(SipHomeView *view, const Settings &settings);
    // The widget goes away. Registrations and calls go on.
    void detach(SipHomeView *view);
    void setAutofocus(bool autofocus);
    const Settings &settings() const { return m_viewLink.settings(); }
    bool isChatFlavor() const { return m_viewLink.isChatFlavor(); }

    // ---- the parts the screen binds ------------------------------------------------------------
    const SipHomePresenter &presenter() const { return *m_presenter; }
    const CallSession &call() const { return *m_call; }
    const DialField &dialField() const { return *m_dialField; }
    const DialPad &dialPad() const { return m_dialField->pad(); }
    PhoneRegistration &registration() { return *m_registration; }
    const PhoneRegistration &registration() const { return *m_registration; }
    CallerSelectors &selectors() { return *m_selectors; }
    const CallerSelectors &selectors() const { return *m_selectors; }
    OutgoingCallPlacer &placer() { return *m_placer; }
    const OutgoingCallPlacer &placer() const { return *m_placer; }
    InCallControls &controls() { return *m_controls; }

    // ---- entry points ------------------------------------------------------------------------
    QCoro::Task<> onActiveAccountChanged(std::optional<SipAccount> account)
    {
        return m_registration->onActiveAccountChanged(std::move(account));
    }
    QCoro::Task<> onNetworkRegained() { return m_registration->onNetworkRegained(); }
    // The 「再接続」 of a stopped SIP agent (the status row's button, the banner's action).
    QCoro::Task<> reconnectByHand() { return m_registration->reconnectByHand(); }
    // The application came back to the foreground.
    void onResumed();
    void onCallPressed() { m_placer->onCallPressed(); }
    // Places the number of the dial field, as the request that filled it asked for.
    QCoro::Task<> handleCall();
    QCoro::Task<> handleAnswer() { return m_lifecycle->answer(); }
    QCoro::Task<> handleHangup() { return m_lifecycle->hangUp(); }

    // ---- dial field and keyboard -------------------------------------------------------------
    void onDialKeyPressed(const QString &key);
    void onBackspace();
    // The long press of the backspace key: both texts emptied.
    void clearDial();
    bool canPaste() const { return m_dialField->canPaste(); }
    void pasteFromClipboard();
    // True when the key was handled.
    bool handleKeyEvent(const DialKeyInput &input);

    // ---- header buttons and prompt -----------------------------------------------------------
    QCoro::Task<> openSipSettings();
    QCoro::Task<> openCallHistory();
    QCoro::Task<> openAccount();
    QCoro::Task<> openUserLogin();
    void dismissLoginPrompt();
    void showConnectionDiagnosis();

signals:
    // Something the screen shows changed.
    void changed();

private:
    // start steps
    void listenOnce();
    QCoro::Task<> checkPermissions();

    // events
    void onSipEvent(const SipEventPtr &event);

    void rebuild() { emit changed(); }

    PhoneEngine &m_engine;
    Dependencies m_deps;
    SipHomeViewLink m_viewLink;
    bool m_listening = false;
    ConnectivityMonitor *m_connectivity = nullptr;
    CallerSelectors *m_selectors = nullptr;
    InCallControls *m_controls = nullptr;
    PhoneRegistration *m_registration = nullptr;
    OutgoingCallPlacer *m_placer = nullptr;
    CallLifecycle *m_lifecycle = nullptr;
    CallBanner *m_banner = nullptr;
    CallSession *m_call = nullptr;
    DialField *m_dialField = nullptr;
    std::unique_ptr<SipHomePresenter> m_presenter;
};
