#pragma once

#include "phone/home/sip_home_logic.h"

#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;
class QToolButton;
class SipHomeCallButtons;
class SipHomeCallCard;
class SipHomeCallerSelector;
class SipHomeDialPad;
class SipHomeLoginPrompt;
class SipHomeNumberRow;
class SipHomeStatusRow;
class SipOnboardingCard;

// The phone home screen: a thin view over the process's SipHomeLogic. It shows the status row,
// the caller selectors, the sign-in prompt, the active call card, the number display, the dial
// pad and the call buttons, and forwards clicks and keys to the logic. Destroying it cuts no call.
class SIPHomeScreen : public QWidget, public SipHomeView {
    Q_OBJECT
public:
    using Settings = SipHomeLogic::Settings;

    // logic: null takes SipHomeLogic::shared().
    explicit SIPHomeScreen(Settings settings, QWidget *parent = nullptr, SipHomeLogic *logic = nullptr);
    ~SIPHomeScreen() override;

    const Settings &settings() const { return m_settings; }
    void setAutofocus(bool autofocus);
    SipHomeLogic *logic() const { return m_logic.data(); }

    // SipHomeView
    void showMessage(const QString &text) override;
    void showMessageWithAction(const QString &text, const QString &actionLabel,
                               std::function<void()> onAction) override;
    QCoro::Task<std::optional<QString>> promptTransferDestination() override;
    void showMicrophoneDialog() override;
    void showConnectionDiagnosis(const RegistrationDiagnosis &diagnosis) override;
    QCoro::Task<QVariant> openRoute(const QString &route, const PhoneRouteArgs &args) override;
    void requestDialerFocus() override;

    // Parts a test reads or clicks.
    QPushButton *dialKey(const QString &digit) const;
    QPushButton *callButton() const;
    QPushButton *hangUpButton() const;
    QPushButton *answerButton() const;
    QPushButton *declineButton() const;
    QPushButton *holdButton() const;
    QPushButton *inCallHangUpButton() const;
    QPushButton *transferButton() const;
    QPushButton *parkButton() const;
    QToolButton *diagnosisButton() const;
    QWidget *agentStoppedNotice() const;
    QPushButton *reconnectButton() const;
    QToolButton *historyButton() const;
    QToolButton *settingsButton() const;
    QToolButton *accountButton() const;
    QWidget *activeCallCard() const;
    QWidget *loginPrompt() const;
    QString numberText() const;
    QString cardName() const;
    QString cardLabel() const;
    QString chipText() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void build();
    void updateView();

    Settings m_settings;
    // The process's logic outlives the screen except at quit, when it goes first.
    QPointer<SipHomeLogic> m_logic;

    SipHomeStatusRow *m_statusRow = nullptr;
    SipHomeCallerSelector *m_prefixSelector = nullptr;
    SipHomeCallerSelector *m_roomSelector = nullptr;
    SipHomeLoginPrompt *m_loginPrompt = nullptr;
    SipOnboardingCard *m_onboarding = nullptr;
    SipHomeCallCard *m_card = nullptr;
    SipHomeNumberRow *m_numberRow = nullptr;
    SipHomeDialPad *m_dialPad = nullptr;
    SipHomeCallButtons *m_callButtons = nullptr;
};
