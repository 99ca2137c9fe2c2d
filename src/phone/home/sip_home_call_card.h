#pragma once

#include <QFrame>

class PlainLabel;
class QLabel;
class SipHomeLogic;

// The active call card of the phone home screen: the call's state icon, the peer's name and the
// state line, in the state's colour.
class SipHomeCallCard : public QFrame {
    Q_OBJECT
public:
    explicit SipHomeCallCard(QWidget *parent);

    void showState(const SipHomeLogic &logic);
    QString name() const;
    QString label() const;

private:
    QLabel *m_icon = nullptr;
    PlainLabel *m_name = nullptr;
    PlainLabel *m_label = nullptr;
};
