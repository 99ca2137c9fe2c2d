/*
 * Builds the twelve dial keys from a fixed table and passes a clicked key's text to the logic,
 * which decides whether it is typed or sent as a tone. Each key is a plain button with two labels
 * laid over it. The text is also kept as a property on the button, and key() uses that to find it
 * again.
 */
#include "phone/home/sip_home_dial_pad.h"

#include "phone/home/sip_home_logic.h"
#include "ui/accessibility.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

SipHomeDialPad::SipHomeDialPad(SipHomeLogic *logic, QWidget *parent) : QWidget(parent), m_logic(logic)
{
    struct Key {
        const char *digit;
        const char *letters;
    };
    // Rows from top to bottom, as they are laid out. An empty second string means a key without
    // letters.
    static const Key keys[4][3] = {{{"1", ""}, {"2", "ABC"}, {"3", "DEF"}},
                                   {{"4", "GHI"}, {"5", "JKL"}, {"6", "MNO"}},
                                   {{"7", "PQRS"}, {"8", "TUV"}, {"9", "WXYZ"}},
                                   {{"*", ""}, {"0", "+"}, {"#", ""}}};
    setObjectName(QStringLiteral("dialPad"));
    auto *rows = new QVBoxLayout(this);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(10);
    for (const auto &line : keys) {
        auto *row = new QHBoxLayout;
        row->setSpacing(22);
        row->addStretch(1);
        for (const Key &k : line) {
            const QString digit = QString::fromLatin1(k.digit);
            const QString letters = QString::fromLatin1(k.letters);
            auto *key = new QPushButton(this);
            key->setObjectName(QStringLiteral("dialKey"));
            // The object name is shared by the twelve keys, so this property is what tells them
            // apart. The button's own text stays empty because the labels draw it.
            key->setProperty("digit", digit);
            key->setFixedSize(76, 76);
            // A click must not take the keyboard focus, or typing would stop reaching the dial
            // field after using the pad.
            key->setFocusPolicy(Qt::NoFocus);
            key->setCursor(Qt::PointingHandCursor);
            // Read as one key: the digit, its letters only the picture.
            Accessibility::describe(key, QAccessible::Button, digit);
            // Hides the two labels inside from assistive technology, which would otherwise find
            // "2" and "ABC" as separate texts.
            Accessibility::setLeaf(key);
            auto *inner = new QVBoxLayout(key);
            inner->setContentsMargins(0, 8, 0, 8);
            inner->setSpacing(0);
            auto *d = new QLabel(digit, key);
            d->setAlignment(Qt::AlignCenter);
            d->setObjectName(QStringLiteral("dialKeyDigit"));
            // The label covers part of the button; without this it would receive the mouse events
            // itself instead of letting the key be pressed.
            d->setAttribute(Qt::WA_TransparentForMouseEvents);
            inner->addWidget(d);
            {
                // A key without letters keeps the line, so every digit sits at the same height.
                auto *l = new QLabel(letters.isEmpty() ? QStringLiteral(" ") : letters, key);
                l->setAlignment(Qt::AlignCenter);
                l->setObjectName(QStringLiteral("dialKeyLetters"));
                l->setAttribute(Qt::WA_TransparentForMouseEvents);
                inner->addWidget(l);
            }
            // The digit is captured by value, as the loop's variable is gone by the time of a
            // click.
            connect(key, &QPushButton::clicked, this, [this, digit] { m_logic->onDialKeyPressed(digit); });
            row->addWidget(key);
            m_keys << key;
        }
        row->addStretch(1);
        rows->addLayout(row);
    }
}

QPushButton *SipHomeDialPad::key(const QString &digit) const
{
    // Compares the whole text, so "#" finds its key while "A" or an empty string ends in null,
    // which callers have to expect.
    for (QPushButton *key : m_keys) {
        if (key->property("digit").toString() == digit) {
            return key;
        }
    }
    return nullptr;
}

void SipHomeDialPad::setKeysEnabled(bool enabled)
{
    // The const view keeps the loop from detaching the list, which would copy it if it were
    // shared.
    for (QPushButton *key : std::as_const(m_keys)) {
        key->setEnabled(enabled);
    }
}
