#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class QPushButton;
class SipHomeLogic;

// The twelve keys of the phone home screen's dial pad, each a digit over its letters; a click
// dials the digit.
class SipHomeDialPad : public QWidget {
    Q_OBJECT
public:
    SipHomeDialPad(SipHomeLogic *logic, QWidget *parent);

    QPushButton *key(const QString &digit) const;
    void setKeysEnabled(bool enabled);

private:
    QPointer<SipHomeLogic> m_logic;
    QList<QPushButton *> m_keys;
};
