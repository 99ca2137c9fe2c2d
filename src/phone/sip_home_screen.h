/*
 * Declares a widget that is also the SipHomeView of a call logic object, so the logic can ask for
 * messages, dialogs, routes and dialer focus without knowing any button or label. The screen
 * refers to the logic through a guarded pointer and does not own it. Questions to the user are
 * coroutines whose answers come back as task results. The remaining accessors expose single
 * widgets and displayed texts so that a test can drive and read the screen.
 */
#pragma once

#include "phone/sip_home_logic.h"

#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

// The names are enough here because the members hold pointers; code that calls into one of these
// types has to include its header.
class PlainLabel;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;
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

    // Refers to the member itself, so the reference is valid no longer than the screen.
    const Settings &settings() const { return m_settings; }
    void setAutofocus(bool autofocus);
    // Gives null once the logic has been destroyed, because QPointer clears itself; callers have
    // to check the result during shutdown.
    SipHomeLogic *logic() const { return m_logic.data(); }

    // SipHomeView
    void showMessage(const QString &text) override;
    void showMessageWithAction(const QString &text, const QString &actionLabel,
                               std::function<void()> onAction) override;
    // The optional keeps "no destination" apart from a destination string that happens to be
    // empty.
    QCoro::Task<std::optional<QString>> promptTransferDestination() override;
    void showMicrophoneDialog() override;
    void showConnectionDiagnosis(const RegistrationDiagnosis &diagnosis) override;
    QCoro::Task<QVariant> openRoute(const QString &route, const PhoneRouteArgs &args) override;
    void requestDialerFocus() override;

    // Parts a test reads or clicks.
    QPushButton *dialKey(const QString &digit) const;
    QPushButton *callButton() const { return m_callButton; }
    QPushButton *hangUpButton() const { return m_hangUpButton; }
    QPushButton *answerButton() const { return m_answerButton; }
    QPushButton *declineButton() const { return m_declineButton; }
    QPushButton *holdButton() const { return m_holdButton; }
    QPushButton *inCallHangUpButton() const { return m_inCallHangUpButton; }
    QPushButton *transferButton() const { return m_transferButton; }
    QPushButton *parkButton() const { return m_parkButton; }
    QToolButton *diagnosisButton() const { return m_diagnosisButton; }
    QToolButton *historyButton() const { return m_historyButton; }
    QToolButton *settingsButton() const { return m_settingsButton; }
    QToolButton *accountButton() const { return m_accountButton; }
    QWidget *activeCallCard() const { return m_card; }
    QWidget *loginPrompt() const { return m_loginPrompt; }
    QString numberText() const;
    QString cardName() const;
    QString cardLabel() const;
    QString chipText() const;

protected:
    // Qt passes a key on to this widget when the focused child leaves the event unaccepted, so a
    // child that consumes a key hides it from here.
    void keyPressEvent(QKeyEvent *event) override;
    // Qt sends a show event on each return to visibility, not once per lifetime, so work done here
    // has to bear repetition.
    void showEvent(QShowEvent *event) override;

private:
    void build();
    QWidget *buildStatusRow();
    QWidget *buildLoginPrompt();
    QWidget *buildCard();
    QWidget *buildDialPad();
    QWidget *buildCallButtons();
    void updateView();
    // One routine serves a chip frame given by the caller; the model is optional, so the case
    // without a status has to be handled too.
    void updateChip(QFrame *chip, const std::optional<StatusChip> &model);
    void showPasteMenu(const QPoint &globalPos);

    Settings m_settings;
    // The process's logic outlives the screen except at quit, when it goes first.
    QPointer<SipHomeLogic> m_logic;
    bool m_updating = false;

    // The widget pointers start null, so a method that can run before they are assigned must not
    // dereference them.
    QFrame *m_regChip = nullptr;
    QFrame *m_controlChip = nullptr;
    QFrame *m_upstreamChip = nullptr;
    QToolButton *m_diagnosisButton = nullptr;
    PlainLabel *m_accountLabel = nullptr;
    QToolButton *m_accountButton = nullptr;
    QToolButton *m_historyButton = nullptr;
    QToolButton *m_settingsButton = nullptr;

    QWidget *m_prefixRow = nullptr;
    QComboBox *m_prefixCombo = nullptr;
    QWidget *m_roomRow = nullptr;
    QComboBox *m_roomCombo = nullptr;
    QWidget *m_loginPrompt = nullptr;

    QFrame *m_card = nullptr;
    QLabel *m_cardIcon = nullptr;
    PlainLabel *m_cardName = nullptr;
    PlainLabel *m_cardLabel = nullptr;

    SipOnboardingCard *m_onboarding = nullptr;
    QWidget *m_numberRow = nullptr;
    PlainLabel *m_number = nullptr;
    QToolButton *m_backspace = nullptr;
    QList<QPushButton *> m_keys;

    QWidget *m_idleButtons = nullptr;
    QPushButton *m_callButton = nullptr;
    QWidget *m_outgoingButtons = nullptr;
    // There are two hang-up buttons, this one and m_inCallHangUpButton, so a change to hanging up
    // has to cover both.
    QPushButton *m_hangUpButton = nullptr;
    QWidget *m_ringingButtons = nullptr;
    QPushButton *m_declineButton = nullptr;
    QPushButton *m_answerButton = nullptr;
    QWidget *m_inCallButtons = nullptr;
    QPushButton *m_holdButton = nullptr;
    QPushButton *m_inCallHangUpButton = nullptr;
    QPushButton *m_transferButton = nullptr;
    QPushButton *m_parkButton = nullptr;
};
