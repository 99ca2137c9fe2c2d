#pragma once

#include "phone/home/sip_home_presenter.h"

#include <QPointer>
#include <QWidget>

class QPushButton;
class SipHomeLogic;

// The round call buttons under the phone home screen's dial pad, one row for each state: call;
// hang up while calling out; decline and answer while ringing; hold, hang up, transfer and park in
// a call.
class SipHomeCallButtons : public QWidget {
    Q_OBJECT
public:
    SipHomeCallButtons(SipHomeLogic *logic, QWidget *parent);

    // placing: a call is being placed (the call button reads "発信中").
    void showState(const CallButtonsModel &buttons, bool placing);

    QPushButton *callButton() const { return m_callButton; }
    QPushButton *hangUpButton() const { return m_hangUpButton; }
    QPushButton *answerButton() const { return m_answerButton; }
    QPushButton *declineButton() const { return m_declineButton; }
    QPushButton *holdButton() const { return m_holdButton; }
    QPushButton *inCallHangUpButton() const { return m_inCallHangUpButton; }
    QPushButton *transferButton() const { return m_transferButton; }
    QPushButton *parkButton() const { return m_parkButton; }

private:
    QPointer<SipHomeLogic> m_logic;
    QWidget *m_idleButtons = nullptr;
    QPushButton *m_callButton = nullptr;
    QWidget *m_outgoingButtons = nullptr;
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
