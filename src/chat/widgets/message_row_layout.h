#pragma once

#include "chat/message_avatar.h"
#include "chat/models/message.h"
#include "chat/widgets/mention_text.h"

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include <QMetaType>

class QPainter;

// What every row of one room's list is laid out with.
struct MessageRowContext {
    // The signed-in user; without one no message is own.
    std::optional<qint64> ownUserId;
    // The room's members' names, for mentions.
    QStringList memberNames;
    // Phone numbers in texts are tappable (chat variant and a room with a number).
    bool phoneLinks = false;
    QColor ownBubble = QColor(0xDD, 0xE3, 0xF0);
    QColor otherBubble = Qt::white;
    QColor accent = QColor(0x21, 0x3A, 0x70);
    QFont font;
    qreal devicePixelRatio = 1.0;
    // "Now" for the time texts (the delegate sets it from the clock when it lays rows out).
    QDateTime now;
    // Bubbles are at most this share of the list's width wide.
    double bubbleWidthShare = 0.66;
};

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

// The laid-out row of one message at one width: every part's place, the text's layout and the
// answers to "draw yourself" and "what is under this point". Built by the message delegate and
// cached per row until the message or the width changes.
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
    QRect bubbleRect() const { return m_bubble; }
    QRect avatarRect() const { return m_avatar; }
    bool isSystemRow() const { return m_system; }
    bool isSticker() const { return m_sticker; }
    // Lines the whole text takes at this width, and those shown.
    int textLineCount() const;
    int shownTextLines() const;
    bool hasFoldToggle() const { return !m_toggle.isNull(); }
    QString foldToggleText() const;
    QRect foldToggleRect() const { return m_toggle; }
    QList<TextSpan> spans() const { return m_spans; }
    // The rectangle of a text span's first character, to click it.
    QRect spanRect(int spanIndex) const;
    QList<QRect> attachmentRects() const;
    QStringList attachmentTexts() const;
    QList<QRect> reactionChipRects() const;
    QStringList reactionChipTexts() const;
    QRect parkPickupRect() const { return m_park; }
    QRect senderRect() const { return m_senderLine; }
    QRect replyQuoteRect() const { return m_quote; }
    // The add-reaction button beside the bubble (null without one: no id, or a system row).
    QRect reactButtonRect() const { return m_react; }
    QStringList replyQuoteTexts() const;
    // The lines of a reply's quote: the quoted sender when shown, and the preview or the note
    // that the message was deleted.
    static QStringList replyQuoteTextsOf(const ReplyTo &replyTo);
    // The time line's text ("送信中" while sending, the time and "送信完了" for own sent messages).
    QString timeLineText() const;
    // The same for a message without laying it out (empty for a system row).
    static QString timeLineTextOf(const Message &message, const MessageRowContext &context);
    MessageAvatar avatar() const { return m_avatarSpec; }

    // The sizes of the parts (logical pixels).
    static constexpr int rowPaddingV = 4;
    static constexpr int rowPaddingH = 8;
    static constexpr int avatarSize = 32;
    static constexpr int avatarGap = 8;
    static constexpr int bubblePadding = 10;
    static constexpr int bubbleRadius = 14;
    static constexpr int textPixelSize = 15;
    static constexpr int stickerPixelSize = 48;
    static constexpr int collapsedLines = 6;
    static constexpr int imageHeight = 160;
    static constexpr int imageWidth = 240;
    static constexpr int fileRowHeight = 40;
    static constexpr int chipHeight = 26;
    static constexpr int reactButtonSize = 28;
    static constexpr int reactButtonGap = 4;

private:
    struct Text;
    struct Attachments;
    struct Chips;

    void layoutSystem(const Message &message, const MessageRowContext &context);
    void layoutBubble(const Message &message, const MessageRowContext &context);
    void paintSystem(QPainter &painter) const;
    // Where the shown part of a text span's first line is (null when it is folded away).
    QRect shownSpanRect(const TextSpan &span) const;
    static QString parkPickupName(qint64 slot);
    void paintBubble(QPainter &painter) const;

    Message m_message;
    bool m_expanded = false;
    int m_width = 0;
    int m_height = 0;
    bool m_isMine = false;
    bool m_system = false;
    bool m_sticker = false;
    MessageRowContext m_context;
    MessageAvatar m_avatarSpec;

    QRect m_avatar;
    QRect m_bubble;
    QRect m_quote;
    QRect m_senderLine;
    QRect m_textRect;
    QRect m_toggle;
    QRect m_park;
    QRect m_timeLine;
    QRect m_react;
    QList<TextSpan> m_spans;
    std::unique_ptr<Text> m_text;
    std::unique_ptr<Attachments> m_attachments;
    std::unique_ptr<Chips> m_chips;
    std::optional<qint64> m_parkSlot;
    QString m_timeText;
};

Q_DECLARE_METATYPE(MessageHitTarget)
Q_DECLARE_METATYPE(Message)
