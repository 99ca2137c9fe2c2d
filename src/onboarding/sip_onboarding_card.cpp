/*
 * Shows a single required step that is done once calling is ready, so the card disappears at that
 * moment. Readiness, the sign-in revision and a return to the foreground lead to refresh(), which
 * builds the step anew for the nested checklist and then updates the card's visibility. Closing is
 * remembered twice: in the card itself and in a flag shared by the whole process, which later
 * cards read when they are made.
 */
#include "onboarding/sip_onboarding_card.h"

#include "auth/auth_service.h"
#include "core/brand/brand.h"
#include "onboarding/onboarding_checklist.h"
#include "platform/app_lifecycle.h"

#include <QVBoxLayout>

namespace {
bool &dismissedFlag()
{
    static bool dismissed = false;
    return dismissed;
}
} // namespace

// The shared flag is copied once. Closing one card therefore affects cards made afterwards, not
// others already alive, and resetDismissedForTests() does not bring back a closed card.
SipOnboardingCard::SipOnboardingCard(bool isReady, std::function<void()> onOpenSipSettings, QWidget *parent)
    : AutoHidingWidget(parent), m_isReady(isReady), m_onOpenSipSettings(std::move(onOpenSipSettings)),
      m_dismissed(dismissedFlag())
{
    setObjectName(QStringLiteral("sipOnboardingCard"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Built once with its steps; a refresh changes only what differs.
    m_checklist = new OnboardingChecklist(
        title(),
        m_dismissed ? QList<OnboardingStep>()
                    : buildSteps(m_isReady, AuthService::isAuthenticated(), m_onOpenSipSettings),
        [this] { dismiss(); }, this);
    layout->addWidget(m_checklist);
    // Hides a card that starts closed or ready, and notes that it hid itself, so it can reappear
    // if readiness is lost.
    updateAutoVisibility();

    AuthService::authRevision().listen(this, [this] { refresh(); });
    connect(&AppLifecycle::instance(), &AppLifecycle::resumed, this, [this] { refresh(); });
}

QString SipOnboardingCard::title() { return QStringLiteral("はじめに — 次の操作"); }

// signedIn changes only the description. That is enough for the checklist to replace the row,
// because shows() compares descriptions.
QList<OnboardingStep> SipOnboardingCard::buildSteps(bool isReady, bool signedIn,
                                                    std::function<void()> onOpenSipSettings)
{
    OnboardingStep step;
    step.title = QStringLiteral("SIP アカウントを準備する");
    step.description =
        signedIn ? QStringLiteral("通話には SIP アカウントが必要です。組織から配信される場合は自動で同期されます。"
                                  "ご自身で設定が必要か分からないときは、組織の管理者にお問い合わせください。")
                 : QStringLiteral(
                     "通話には SIP アカウントが必要です。組織から配信される場合は、ログインすると自動で同期されます。"
                     "ご自身で設定が必要か分からないときは、組織の管理者にお問い合わせください。");
    step.isDone = isReady;
    step.isRequired = true;
    step.actionLabel = QStringLiteral("SIP 設定を確認");
    step.onAction = std::move(onOpenSipSettings);
    step.guideUrl = Brand::guideUrl(QStringLiteral("/guide/sip-sync#personal"));
    return {step};
}

bool SipOnboardingCard::hasContent() const { return !m_dismissed && m_checklist && m_checklist->isDrawn(); }

void SipOnboardingCard::setReady(bool isReady)
{
    // An unchanged answer is dropped here, so repeated reports cause no redraw.
    if (m_isReady == isReady) {
        return;
    }
    m_isReady = isReady;
    refresh();
}

void SipOnboardingCard::refresh()
{
    if (!m_dismissed) {
        m_checklist->setContent(title(), buildSteps(m_isReady, AuthService::isAuthenticated(), m_onOpenSipSettings));
    }
    updateAutoVisibility();
}

void SipOnboardingCard::dismiss()
{
    // Must be set before the visibility update, which asks hasContent().
    m_dismissed = true;
    dismissedFlag() = true;
    updateAutoVisibility();
}

bool SipOnboardingCard::dismissedThisRun() { return dismissedFlag(); }

void SipOnboardingCard::resetDismissedForTests() { dismissedFlag() = false; }
