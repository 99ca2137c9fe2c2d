#pragma once

#include "chat/models/message.h"
#include "chat/widgets/mention_text.h"
#include "chat/widgets/message_avatar.h"
#include "chat/widgets/message_hit_target.h"
#include "chat/widgets/message_row_attachments_part.h"
#include "chat/widgets/message_row_context.h"
#include "chat/widgets/message_row_park_part.h"
#include "chat/widgets/message_row_reactions_part.h"
#include "chat/widgets/message_row_reply_part.h"
#include "chat/widgets/message_row_sender_part.h"
#include "chat/widgets/message_row_style.h"
#include "chat/widgets/message_row_system_part.h"
#include "chat/widgets/message_row_text_part.h"
#include "chat/widgets/message_row_time_part.h"

#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include <QMetaType>

class QPainter;

// The laid-out row of one message at one width: every part's place and the answers to "draw
// yourself" and "what is under this point". A bubble is framed by the avatar and the
// add-reaction button and holds, from top to bottom, the reply's quote, the sender line, the
// text (or sticker), the attachments, the reaction chips, a parked call's pickup chip and the
// time line; each part lays itself out once, and paints and hit-tests from that geometry. A
// system row is a part of its own. Built by the message delegate and cached per row until the
// message or the width changes.
class MessageRowLayout {
public:
    MessageRowLayout(const Message &message, bool expanded, int width, const MessageRowContext &context);
    ~MessageRowLayout();
    MessageRowLayout(const MessageRowLayout &) = delete;
    MessageRowLayout &operator=(const MessageRowLayout &) = delete;

    int width() const { return m_width; }
    int height() const { return m_height; }
    bool isMine() const { return m_isMine; }

    void paint(QPainter &painter, const QPoint &origin) const;
    // The point is relative to the row's top left corner.
    MessageHitTarget hitTest(const QPoint &point) const;
    // Every part a click acts on, in reading order (only those shown: no phone number in the
    // folded lines). A click at the centre of a part's rectangle hits its target.
    QList<MessageRowPart> clickableParts() const;
    // What a click on the row as a whole does: a system row that announces a parked call picks
    // it up; other rows act only on their parts.
    std::optional<MessageHitTarget> rowTarget() const;

    // ---- inspection (tests and accessibility) ------------------------------------------------
    QRect bubbleRect() const { return m_systemRow ? m_systemRow->boxRect() : m_bubble; }
    QRect avatarRect() const { return m_avatar; }
    bool isSticker() const { return m_text.isSticker(); }
    // Lines the whole text takes at this width, and those shown.
    int shownTextLines() const;
    QString foldToggleText() const { return m_text.foldToggleText(); }
    QRect foldToggleRect() const { return m_text.foldToggleRect(); }
    QList<TextSpan> spans() const { return m_text.spans(); }
    // The rectangle of a text span's first character, to click it.
    QRect spanRect(int spanIndex) const { return m_text.spanRect(spanIndex); }
    QList<QRect> attachmentRects() const { return m_attachments.rects(); }
    QStringList attachmentTexts() const { return m_attachments.texts(); }
    QList<QRect> reactionChipRects() const { return m_reactions.rects(); }
    QStringList reactionChipTexts() const { return m_reactions.texts(); }
    QRect parkPickupRect() const { return m_systemRow ? m_systemRow->pickupRect() : m_park.rect(); }
    // The add-reaction button beside the bubble (null without one: no id, or a system row).
    QRect reactButtonRect() const { return m_react; }
    // The lines of a reply's quote: the quoted sender when shown, and the preview or the note
    // that the message was deleted.
    static QStringList replyQuoteTextsOf(const ReplyTo &replyTo) { return MessageRowReplyPart::textsOf(replyTo); }
    // The time line's text ("送信中" while sending, the time and "送信完了" for own sent messages).
    QString timeLineText() const { return timeLineTextOf(m_message, m_context); }
    // The same for a message without laying it out (empty for a system row).
    static QString timeLineTextOf(const Message &message, const MessageRowContext &context)
    {
        return MessageRowTimePart::textOf(message, context);
    }
    MessageAvatar avatar() const { return m_avatarSpec; }

    // The sizes of the parts (logical pixels).
    static constexpr int rowPaddingV = 4;
    static constexpr int rowPaddingH = 8;
    static constexpr int avatarSize = 32;
    static constexpr int avatarGap = 8;
    static constexpr int bubblePadding = 10;
    static constexpr int bubbleRadius = 14;
    static constexpr int textPixelSize = MessageRowTextPart::textPixelSize;
    static constexpr int stickerPixelSize = MessageRowTextPart::stickerPixelSize;
    static constexpr int collapsedLines = MessageRowTextPart::collapsedLines;
    static constexpr int imageHeight = MessageRowAttachmentsPart::imageHeight;
    static constexpr int imageWidth = MessageRowAttachmentsPart::imageWidth;
    static constexpr int fileRowHeight = MessageRowAttachmentsPart::fileRowHeight;
    static constexpr int chipHeight = MessageRowStyle::chipHeight;
    static constexpr int reactButtonSize = 28;
    static constexpr int reactButtonGap = 4;

private:
    void layoutBubble(const Message &message, bool expanded, const MessageRowContext &context);
    void paintBubble(QPainter &painter) const;

    Message m_message;
    int m_width = 0;
    int m_height = 0;
    bool m_isMine = false;
    MessageRowContext m_context;
    MessageAvatar m_avatarSpec;

    // The frame of a bubble.
    QRect m_avatar;
    QRect m_bubble;
    QRect m_react;
    // The parts, top to bottom.
    MessageRowReplyPart m_reply;
    MessageRowSenderPart m_sender;
    MessageRowTextPart m_text;
    MessageRowAttachmentsPart m_attachments;
    MessageRowReactionsPart m_reactions;
    MessageRowParkPart m_park;
    MessageRowTimePart m_time;
    // A system row instead of a bubble.
    std::unique_ptr<MessageRowSystemPart> m_systemRow;
};

Q_DECLARE_METATYPE(Message)
