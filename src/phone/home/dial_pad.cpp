/*
 * Holds the text operations behind the dial field and the classification of its keys. The pad
 * keeps a dialled and a shown text; append and backspace work on the shown one, store the result
 * as the number to dial and drop the display text.
 */
#include "phone/home/dial_pad.h"

#include <QRegularExpression>

namespace {

const QRegularExpression &dialCharacter()
{
    static const QRegularExpression re(QStringLiteral("^[0-9*#+]$"));
    return re;
}

const QRegularExpression &notDialCharacter()
{
    // Unanchored, unlike the pattern above: it finds each unwanted character inside a longer text.
    static const QRegularExpression re(QStringLiteral("[^0-9*#+]"));
    return re;
}

} // namespace

QString DialPad::editingBase(const QString &dialString, const QString &dialDisplay)
{
    return dialDisplay.isEmpty() ? dialString : dialDisplay;
}

void DialPad::append(const QString &text)
{
    // With "*842#0300" to dial and "0300" shown, appending "5" gives "03005" to dial: the room
    // route is gone.
    m_dialString = editingBase(m_dialString, m_dialDisplay) + text;
    m_dialDisplay.clear();
}

bool DialPad::backspace()
{
    const QString base = editingBase(m_dialString, m_dialDisplay);
    if (base.isEmpty()) {
        return false;
    }
    m_dialDisplay.clear();
    m_dialString = base.left(base.size() - 1);
    return true;
}

void DialPad::clear()
{
    m_dialString.clear();
    m_dialDisplay.clear();
}

void DialPad::setNumber(const QString &number)
{
    m_dialString = number;
    m_dialDisplay.clear();
}

QString DialPad::dialCharactersOf(const QString &text)
{
    QString kept = text;
    kept.remove(notDialCharacter());
    return kept;
}

void DialPad::setFromPick(const QString &number)
{
    m_dialString = number;
    m_dialDisplay.clear();
    m_requested = {};
}

void DialPad::setFromRequest(const QString &number, const QString &display, RequestedCall requested)
{
    m_dialString = number;
    m_dialDisplay = display;
    m_requested = std::move(requested);
}

DialPad::KeyAction DialPad::keyAction(const DialKeyInput &input)
{
    if (input.key == Qt::Key_Backspace) {
        return KeyAction::backspace;
    }
    if (input.key == Qt::Key_Return || input.key == Qt::Key_Enter) {
        return KeyAction::enter;
    }
    if (input.key == Qt::Key_V && (input.modifiers & (Qt::ControlModifier | Qt::MetaModifier))) {
        return KeyAction::paste;
    }
    // Judged by the text, not the key code, so "*" or "#" counts whatever key combination produces
    // it.
    if (input.text.size() == 1 && dialCharacter().match(input.text).hasMatch()) {
        return KeyAction::digit;
    }
    return KeyAction::none;
}

QString DialPad::maskedTail(const QString &number)
{
    // "0300000123" becomes "…123", and "700" becomes "…700".
    return QStringLiteral("…") + (number.size() < 4 ? number : number.right(3));
}
