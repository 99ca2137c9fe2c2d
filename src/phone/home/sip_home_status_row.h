#pragma once

#include "phone/home/sip_home_presenter.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class PlainLabel;
class QFrame;
class QIcon;
class QPushButton;
class QToolButton;
class SipHomeLogic;

// A flat icon button of the phone home screen's header rows, read as its tool tip.
QToolButton *makeHeaderButton(const QIcon &icon, const QString &toolTip, QWidget *parent);

// The status row at the top of the phone home screen: the control-channel and registration chips,
// the connection diagnosis, the active account, and the account, history and settings buttons;
// under them the upstream chip, and while the SIP agent has stopped for good, its notice with the
// 「再接続」 button (it stays until the agent runs again).
class SipHomeStatusRow : public QWidget {
    Q_OBJECT
public:
    SipHomeStatusRow(SipHomeLogic *logic, QWidget *parent);

    void showState(const SipHomeLogic &logic);

    QFrame *registrationChip() const { return m_regChip; }
    // The registration chip's text, shown or not.
    QString registrationText() const;
    QToolButton *diagnosisButton() const { return m_diagnosisButton; }
    QToolButton *accountButton() const { return m_accountButton; }
    QToolButton *historyButton() const { return m_historyButton; }
    QToolButton *settingsButton() const { return m_settingsButton; }
    QFrame *agentStoppedNotice() const { return m_stoppedNotice; }
    QPushButton *reconnectButton() const { return m_reconnectButton; }

private:
    void showChip(QFrame *chip, const std::optional<StatusChip> &model);

    QPointer<SipHomeLogic> m_logic;
    QFrame *m_regChip = nullptr;
    QFrame *m_controlChip = nullptr;
    QFrame *m_upstreamChip = nullptr;
    QToolButton *m_diagnosisButton = nullptr;
    PlainLabel *m_accountLabel = nullptr;
    QToolButton *m_accountButton = nullptr;
    QToolButton *m_historyButton = nullptr;
    QToolButton *m_settingsButton = nullptr;
    QFrame *m_stoppedNotice = nullptr;
    QPushButton *m_reconnectButton = nullptr;
};
