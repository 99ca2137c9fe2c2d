/*
 * Applies changes to the dial field's pad and reports them. Typing and deleting pass through
 * userEdit, which refuses them while a call is being placed; paste, pick and startAfresh carry
 * their own guards, and the placer's writes go straight to change. follow runs whenever the call
 * session changes and compares phase, generation and hang-up flag with the values last seen, so a
 * state that merely persists has no second effect.
 */
#include "phone/home/dial_field.h"

DialField::DialField(const CallSession &call, QObject *parent) : QObject(parent), m_call(call)
{
    connect(&m_call, &CallSession::changed, this, &DialField::follow);
}

bool DialField::canPaste() const { return !m_call.isInCall() && !m_call.ringsInApp() && !m_call.isPlacingCall(); }

template <typename Change>
void DialField::change(Change change)
{
    // Comparing whole pads folds several steps into one signal: clear() and forgetRequest() on an
    // already empty, ordinary field emit nothing.
    const DialPad before = m_pad;
    change(m_pad);
    if (m_pad != before) {
        emit changed();
    }
}

template <typename Edit>
void DialField::userEdit(Edit edit)
{
    if (!isEditable()) {
        return;
    }
    change([&](DialPad &pad) {
        // The edit runs first: a backspace on an empty field returns false and leaves the request
        // in place.
        if (edit(pad) && !m_call.isInCall()) {
            pad.forgetRequest();
        }
    });
}

void DialField::type(const QString &key)
{
    userEdit([&](DialPad &pad) {
        pad.append(key);
        return true;
    });
}

void DialField::backspace()
{
    userEdit([](DialPad &pad) { return pad.backspace(); });
}

void DialField::clearAll()
{
    userEdit([](DialPad &pad) {
        pad.clear();
        return true;
    });
}

void DialField::paste(const QString &text)
{
    // Separators go before the check, so "03-00 (12)" appends "030012" and a text of letters alone
    // changes nothing.
    const QString dialled = DialPad::dialCharactersOf(text);
    if (dialled.isEmpty() || !canPaste()) {
        return;
    }
    change([&](DialPad &pad) {
        pad.append(dialled);
        pad.forgetRequest();
    });
}

void DialField::pick(const QString &number)
{
    if (m_call.isInCall() || m_call.isPlacingCall()) {
        return;
    }
    change([&](DialPad &pad) { pad.setFromPick(number); });
}

void DialField::startAfresh()
{
    if (m_call.isInCall()) {
        return;
    }
    change([](DialPad &pad) {
        pad.clear();
        pad.forgetRequest();
    });
}

void DialField::fillFromRequest(const QString &number, const QString &display, RequestedCall requested)
{
    change([&](DialPad &pad) { pad.setFromRequest(number, display, std::move(requested)); });
}

void DialField::showSlot(const QString &slot)
{
    change([&](DialPad &pad) { pad.setNumber(slot); });
}

void DialField::emptyAfterPlacing()
{
    change([](DialPad &pad) { pad.clear(); });
}

void DialField::follow()
{
    using Phase = CallSession::Phase;
    const Phase phase = m_call.phase();
    const bool placingBegan = phase == Phase::placing && m_phaseSeen != Phase::placing;
    // Every report raises the generation: each end the transport reports counts once.
    const bool endReported = (phase == Phase::ended || phase == Phase::failed) && m_call.generation() != m_endSeen;
    const bool hangUp = m_call.userHungUp() && !m_hangUpSeen;
    // The seen values are stored before change() emits, so a listener that leads back here does
    // not handle the same end twice.
    m_phaseSeen = phase;
    m_hangUpSeen = m_call.userHungUp();
    if (endReported) {
        m_endSeen = m_call.generation();
    }
    change([&](DialPad &pad) {
        if (placingBegan && !m_call.isParkPickup()) {
            // The session has the room call's facts now; a park pickup leaves what the field asked for.
            pad.forgetRequest();
        }
        if (hangUp) {
            // The number dialled stays until the call's end.
            pad.clearDisplay();
        }
        if (endReported) {
            pad.clear();
        }
    });
}
