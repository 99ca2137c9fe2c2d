#pragma once

#include <QFrame>
#include <QPointer>

class SipHomeLogic;

// The sign-in prompt of the phone home screen: what signing in to the hub adds, its close button,
// "ログイン" and, where the build has a usage guide, "使い方".
class SipHomeLoginPrompt : public QFrame {
    Q_OBJECT
public:
    SipHomeLoginPrompt(SipHomeLogic *logic, QWidget *parent);

private:
    QPointer<SipHomeLogic> m_logic;
};
