#pragma once

#include <QList>
#include <QMetaType>
#include <QRect>
#include <QString>

// What lies under a point of a row. Clicks and hovers of the message list go through it, so rows
// need no child widgets.
struct MessageHitTarget {
    enum class Kind {
        none,
        bubble,       // anywhere else on a bubble (the action sheet on a secondary click)
        avatar,       // the sender's avatar (profile sheet; not for webhooks)
        senderName,   // the sender line (profile sheet; not for webhooks)
        phoneNumber,  // a phone number in the text (phone: the digits)
        foldToggle,   // "全文を表示" / "折りたたむ"
        attachment,   // attachment `index`: an image preview or a file row
        reactionChip, // reaction `index`
        parkPickup,   // the pickup chip of a bubble, or a system row's pickup (slot)
        systemRow,    // a system row without a pickup
        replyQuote,   // the quoted message of a reply
        reactButton,  // the add-reaction button beside the bubble of a confirmed message
    };
    Kind kind = Kind::none;
    int index = -1;
    QString phone;
    qint64 slot = 0;
    // Inside the bubble (or the system row's box).
    bool onBubble = false;

    bool isClickable() const;
};

// A part of a row that a click acts on: what a click on it does, where it is (row coordinates)
// and what it is called, with whose it is ("山田 太郎のプロフィール").
struct MessageRowPart {
    MessageHitTarget target;
    QRect rect;
    QString name;
};

// Appends a part a click acts on and returns it, for the caller to fill in the rest of its
// target.
MessageRowPart &addMessageRowPart(QList<MessageRowPart> &parts, MessageHitTarget::Kind kind, const QRect &rect,
                                  const QString &name, int index = -1);

Q_DECLARE_METATYPE(MessageHitTarget)
