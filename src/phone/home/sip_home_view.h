#pragma once

#include "sip/sip_account.h"
#include "sip/utils/connection_diagnosis.h"

#include <QString>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// What a page opened by the phone screen may need from it.
struct PhoneRouteArgs {
    // The SIP account list runs it after it stored a new active account (or none).
    std::function<QCoro::Task<>(std::optional<SipAccount>)> onActiveAccountChanged;
    // The sign-in page's kiosk set-up action.
    std::function<void()> onKioskSetup;
};

// What the phone screen's logic asks of the widget that shows it. Every operation may be called
// while a call runs; none of them may cut it.
class SipHomeView {
public:
    virtual ~SipHomeView() = default;
    // The application's message banner.
    virtual void showMessage(const QString &text) = 0;
    // The banner with one button; onAction runs when it is pressed.
    virtual void showMessageWithAction(const QString &text, const QString &actionLabel,
                                       std::function<void()> onAction) = 0;
    // The transfer prompt: the text as typed, or none when cancelled.
    virtual QCoro::Task<std::optional<QString>> promptTransferDestination() = 0;
    virtual void showMicrophoneDialog() = 0;
    virtual void showConnectionDiagnosis(const RegistrationDiagnosis &diagnosis) = 0;
    // Opens the page of the route and completes with its result when it closes.
    virtual QCoro::Task<QVariant> openRoute(const QString &route, const PhoneRouteArgs &args) = 0;
    // Gives the keyboard focus to the dial pad.
    virtual void requestDialerFocus() = 0;
};

// How a screen widget shows the phone.
struct SipHomeSettings {
    bool autofocus = false;
    // Absent: the build's variant decides; true: the SIP flavour; false: the chat flavour.
    std::optional<bool> sipFlavorOverride;
    std::function<void()> onEnterKioskSetup;
    // The screen of a shared kiosk terminal: no way to a hub sign-in (no sign-in prompt, no
    // account button), so a passer-by cannot sign in and leave the session behind.
    bool kiosk = false;
};
