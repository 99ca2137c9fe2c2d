#pragma once

#include <QPointer>
#include <QWidget>

class PlainLabel;
class QToolButton;
class SipHomeLogic;

// The number display of the phone home screen: the typed number, cut with an ellipsis when long,
// with its paste menu, and the backspace button (a tap removes one character, holding it clears
// the field).
class SipHomeNumberRow : public QWidget {
    Q_OBJECT
public:
    SipHomeNumberRow(SipHomeLogic *logic, QWidget *parent);

    void setNumber(const QString &number);
    // The number as typed, however much of it is seen.
    QString number() const;
    void setBackspaceShown(bool shown);
    void setEditable(bool editable);

private:
    void showPasteMenu(const QPoint &globalPos);

    QPointer<SipHomeLogic> m_logic;
    PlainLabel *m_number = nullptr;
    QToolButton *m_backspace = nullptr;
};
