#pragma once

#include "phone/home/call_session.h"
#include "phone/home/dial_pad.h"

#include <QObject>
#include <QString>

// The phone's dial field, and the one writer of its DialPad: it decides when the field may
// change, and tells every change through changed(). The user's edits wait while a call is being
// placed (the number stays as dialled) and make the field an ordinary number again while no call
// runs; the placer puts in what a request to call dials and shows, and the park slot it dials.
// The call's course it follows from the session, as the call banner does: each end the transport
// reports empties the field, the user's hang-up takes the text shown in the number's place away
// at once, and a call placed takes what its request asked for with it.
class DialField : public QObject {
    Q_OBJECT
public:
    explicit DialField(const CallSession &call, QObject *parent = nullptr);

    const DialPad &pad() const { return m_pad; }
    // The user may edit the number: not while a call is being placed.
    bool isEditable() const { return !m_call.isPlacingCall(); }
    // The clipboard may be pasted: no call rings, runs or is being placed.
    bool canPaste() const;

    // ---- the user's edits --------------------------------------------------------------------
    // A key of the dial pad or the keyboard.
    void type(const QString &key);
    void backspace();
    // The long press of the backspace key: both texts emptied.
    void clearAll();
    // The dial characters of the text, the rest dropped; nothing when none is left.
    void paste(const QString &text);
    // A picked number (the call history's, or a request's in the chat flavour) replaces what was
    // there while no call runs or is being placed.
    void pick(const QString &number);
    // A screen starts showing the phone: the field starts empty, unless a call runs.
    void startAfresh();

    // ---- what the placer puts in -------------------------------------------------------------
    // A request to call: what it dials, what it shows and what it asked for.
    void fillFromRequest(const QString &number, const QString &display, RequestedCall requested);
    // The park slot being dialled, shown as it is.
    void showSlot(const QString &slot);
    // A placing that went no further (hung up before the call went out, a park pickup not taken).
    void emptyAfterPlacing();

signals:
    void changed();

private:
    // Applies an edit of the user's: refused while a call is being placed; while no call runs,
    // what the request asked for goes with it.
    template <typename Edit>
    void userEdit(Edit edit);
    // Runs the change and tells it, when it changed anything.
    template <typename Change>
    void change(Change change);
    void follow();

    const CallSession &m_call;
    DialPad m_pad;
    CallSession::Phase m_phaseSeen = CallSession::Phase::idle;
    // The generation of the last end the field was emptied for.
    quint64 m_endSeen = 0;
    bool m_hangUpSeen = false;
};
