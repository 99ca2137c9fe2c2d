#pragma once

#include "onboarding/auto_hiding_widget.h"
#include "onboarding/onboarding_step.h"

#include <QList>
#include <QString>

#include <functional>

class OnboardingChecklist;

// The getting-started card of the phone home screen in the SIP flavour: one required step, make
// calling ready by setting up a SIP account. It follows the hub sign-in (its description), the
// return to the foreground and its readiness input. Once closed it stays closed for the rest of
// the process, also in cards made later.
class SipOnboardingCard : public AutoHidingWidget {
    Q_OBJECT
public:
    SipOnboardingCard(bool isReady, std::function<void()> onOpenSipSettings, QWidget *parent = nullptr);

    // Calling became possible or impossible (registered, or the call-control channel connected).
    void setReady(bool isReady);

    bool isReady() const { return m_isReady; }
    OnboardingChecklist *checklist() const { return m_checklist; }

    bool hasContent() const override;

    static QString title();
    static QList<OnboardingStep> buildSteps(bool isReady, bool signedIn, std::function<void()> onOpenSipSettings);

    // Whether a SIP card has been closed in this process.
    static bool dismissedThisRun();
    // Test control: as at the start of the process.
    static void resetDismissedForTests();

private:
    void refresh();
    void dismiss();

    bool m_isReady;
    std::function<void()> m_onOpenSipSettings;
    bool m_dismissed;
    OnboardingChecklist *m_checklist = nullptr;
};
