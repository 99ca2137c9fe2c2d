#pragma once

#include <QString>
#include <Qt>

#include <optional>

// A key event as the phone screen sees it.
struct DialKeyInput {
    int key = 0;
    QString text;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    bool isPress = true;
    bool isAutoRepeat = false;
};

// What a request to call (from another screen) says of the call beside the number it puts in the
// dial field: a room call leaves through the organisation extension of the hub host. The default
// is an ordinary number.
struct RequestedCall {
    bool isRoomCall = false;
    bool isConferenceCall = false;
    std::optional<QString> hubHost;
    QString label;
    bool operator==(const RequestedCall &) const = default;
};

// The dial field's value: the number dialled, the text shown in its place (a room call's outside
// number while the field holds its dial string), and what the request that filled it asked for.
// It knows nothing of calls; the phone's DialField writes it and decides when it may change.
class DialPad {
public:
    enum class KeyAction { none, backspace, enter, paste, digit };

    const QString &dialString() const { return m_dialString; }
    const QString &dialDisplay() const { return m_dialDisplay; }
    // The number display's text: the display text when set, else the dial string.
    QString shownNumber() const { return editingBase(m_dialString, m_dialDisplay); }
    // What an edit starts from: what is shown.
    static QString editingBase(const QString &dialString, const QString &dialDisplay);
    const RequestedCall &requested() const { return m_requested; }

    // An edit starts from what is shown and makes the field an ordinary number again (what the
    // request asked for is left to the owner: it goes only while no call runs).
    void append(const QString &text);
    // False when the field was empty already.
    bool backspace();
    void clear();
    // The number as it is dialled, shown as it is; what the request asked for stays.
    void setNumber(const QString &number);
    void clearDisplay() { m_dialDisplay.clear(); }
    // The dial characters of the text, the rest dropped; empty when none is left.
    static QString dialCharactersOf(const QString &text);
    // A picked or prefilled number replaces what was there, display text and requested room call
    // included: the number shown is the number dialled, as an ordinary call.
    void setFromPick(const QString &number);
    // A request to call fills the field with what it dials and what it shows.
    void setFromRequest(const QString &number, const QString &display, RequestedCall requested);
    // The field holds an ordinary number again.
    void forgetRequest() { m_requested = {}; }

    // What a key press does to the dial field; the owner decides whether it applies now.
    static KeyAction keyAction(const DialKeyInput &input);
    // The last three characters behind "…" (all of a shorter text), for log lines.
    static QString maskedTail(const QString &number);

    bool operator==(const DialPad &) const = default;

private:
    QString m_dialString;
    QString m_dialDisplay;
    RequestedCall m_requested;
};
