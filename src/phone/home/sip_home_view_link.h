#pragma once

#include "phone/home/sip_home_view.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// The phone screen's widget as the phone's parts reach it: the one attached now (or none), with
// the settings it showed the phone with. What is meant for a widget while none is attached is
// logged instead, or not asked for.
class SipHomeViewLink {
public:
    void attach(SipHomeView *view, const SipHomeSettings &settings);
    // False when another view is attached.
    bool detach(SipHomeView *view);

    SipHomeView *view() const { return m_view; }
    const SipHomeSettings &settings() const { return m_settings; }
    SipHomeSettings &settings() { return m_settings; }
    // The flavour of the attached screen's settings.
    static bool isChatFlavor(const std::optional<bool> &sipFlavorOverride);
    bool isChatFlavor() const { return isChatFlavor(m_settings.sipFlavorOverride); }

    // The application's message banner.
    void message(const QString &text) const;
    // The banner with one button; without a view the text alone is told.
    void messageWithAction(const QString &text, const QString &actionLabel, std::function<void()> onAction) const;
    // A call could not be placed: the microphone dialog or the banner's sentence.
    void showCallFailed(const QString &errorText) const;
    // The transfer prompt: the text as typed, or none when cancelled or when no view shows it.
    bool canPrompt() const { return m_view != nullptr; }
    QCoro::Task<std::optional<QString>> promptTransferDestination() const;

    // The sign-in prompt was closed on the screen attached now.
    bool loginPromptDismissed() const { return m_loginPromptDismissed; }
    void dismissLoginPrompt() { m_loginPromptDismissed = true; }

private:
    SipHomeView *m_view = nullptr;
    SipHomeSettings m_settings;
    bool m_loginPromptDismissed = false;
};
