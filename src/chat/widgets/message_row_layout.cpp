#include "chat/widgets/message_row_layout.h"

#include "chat/services/chat_api_service.h"
#include "chat/utils/attachment_util.h"
#include "chat/utils/sticker_util.h"
#include "chat/widgets/chat_icons.h"
#include "chat/widgets/message_time.h"
#include "ui/image_loader.h"
#include "ui/widgets/decode_pixels_for.h"
#include "ui/widgets/emoji_font.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {
const QColor textColor(0x1A, 0x1A, 0x1A);
const QColor greyText(0x75, 0x75, 0x75);
const QColor pdfRed(0xD3, 0x2F, 0x2F);
constexpr int gap = 6;
constexpr int senderPixelSize = 12;
constexpr int smallPixelSize = 11;
constexpr int quotePixelSize = 12;
constexpr int togglePixelSize = 13;
constexpr int systemPixelSize = 13;
constexpr int chipPixelSize = 13;

QFont sized(const QFont &base, int pixels, QFont::Weight weight = QFont::Normal, bool italic = false)
{
    QFont f = base;
    f.setPixelSize(pixels);
    f.setWeight(weight);
    f.setItalic(italic);
    return f;
}

// QTextLayout breaks lines only at its own separator; a newline of the text takes its place
// (one code unit for one, so span offsets stay the same).
QString forLayout(const QString &text)
{
    QString out = text;
    out.replace(QLatin1Char('\n'), QChar::LineSeparator);
    out.replace(QLatin1Char('\r'), QChar::LineSeparator);
    return out;
}

QList<QTextLayout::FormatRange> formatsFor(const QList<TextSpan> &spans, const QColor &accent, qsizetype from = 0)
{
    QList<QTextLayout::FormatRange> out;
    for (const TextSpan &s : spans) {
        if (s.end <= from) {
            continue;
        }
        QTextLayout::FormatRange r;
        r.start = static_cast<int>(std::max(s.start, from) - from);
        r.length = static_cast<int>(s.end - std::max(s.start, from));
        r.format.setForeground(accent);
        if (s.isMention) {
            r.format.setFontWeight(QFont::DemiBold);
        } else {
            r.format.setFontUnderline(true);
        }
        out << r;
    }
    return out;
}

int textWidth(const QFont &font, const QString &text) { return QFontMetrics(font).horizontalAdvance(text); }

void drawElided(QPainter &p, const QRect &rect, const QFont &font, const QColor &color, const QString &text,
                Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter)
{
    p.setFont(font);
    p.setPen(color);
    p.drawText(rect, static_cast<int>(align | Qt::TextSingleLine),
               QFontMetrics(font).elidedText(text, Qt::ElideRight, rect.width()));
}

// A small ring standing for work in progress.
void drawProgress(QPainter &p, const QRectF &rect, const QColor &color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 1.6);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawArc(rect.adjusted(1, 1, -1, -1), 90 * 16, -270 * 16);
    p.restore();
}
} // namespace

bool MessageHitTarget::isClickable() const
{
    switch (kind) {
    case Kind::avatar:
    case Kind::senderName:
    case Kind::phoneNumber:
    case Kind::foldToggle:
    case Kind::attachment:
    case Kind::reactionChip:
    case Kind::parkPickup:
    case Kind::reactButton:
        return true;
    default:
        return false;
    }
}

// ---- parts -----------------------------------------------------------------------------------

struct MessageRowLayout::Text {
    QTextLayout whole;
    // The last shown line of a folded text, cut to leave room for the ellipsis.
    std::unique_ptr<QTextLayout> tail;
    qsizetype tailStart = 0;
    int lines = 0;
    int shown = 0;
    qreal shownHeight = 0;
    qreal naturalWidth = 0;
    qreal layoutWidth = 0;
};

struct MessageRowLayout::Attachments {
    struct Item {
        int index = 0; // in the message's attachments
        QRect rect;
        bool image = false;
        bool pdf = false;
        QString name;
        ImageRequest request;
    };
    QList<Item> items;
};

struct MessageRowLayout::Chips {
    struct Chip {
        QRect rect;
        QString emoji;
        QString count;
        bool mine = false;
    };
    QList<Chip> chips;
};

MessageRowLayout::MessageRowLayout(const Message &message, bool expanded, int width, const MessageRowContext &context)
    : m_message(message), m_expanded(expanded), m_width(width), m_context(context)
{
    if (message.isSystem()) {
        layoutSystem(message, context);
    } else {
        layoutBubble(message, context);
    }
}

MessageRowLayout::~MessageRowLayout() = default;

void MessageRowLayout::layoutSystem(const Message &message, const MessageRowContext &context)
{
    m_system = true;
    m_parkSlot = message.pickableParkSlot();
    const int maxBox = std::max(80, std::min(width() - 2 * 16, 480));
    const int inner = maxBox - 2 * 12;
    const QFont font = sized(context.font, systemPixelSize);
    m_text = std::make_unique<Text>();
    m_text->whole.setFont(font);
    m_text->whole.setText(forLayout(message.content));
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_text->whole.setTextOption(option);
    m_text->layoutWidth = inner;
    m_text->whole.beginLayout();
    qreal y = 0;
    for (QTextLine line = m_text->whole.createLine(); line.isValid(); line = m_text->whole.createLine()) {
        line.setLineWidth(inner);
        line.setPosition(QPointF(0, y));
        y += line.height();
        m_text->naturalWidth = std::max(m_text->naturalWidth, line.naturalTextWidth());
        ++m_text->lines;
    }
    m_text->whole.endLayout();
    m_text->shown = m_text->lines;
    m_text->shownHeight = y;
    int boxInner = static_cast<int>(std::ceil(m_text->naturalWidth));
    int contentHeight = static_cast<int>(std::ceil(y));
    const QFont pickup = sized(context.font, senderPixelSize, QFont::DemiBold);
    if (m_parkSlot) {
        boxInner = std::max(boxInner, textWidth(pickup, QStringLiteral("タップして取得")));
        contentHeight += 4 + QFontMetrics(pickup).height();
    }
    boxInner = std::min(boxInner, inner);
    const int boxWidth = boxInner + 2 * 12;
    const int boxHeight = contentHeight + 2 * 8;
    m_bubble = QRect((width() - boxWidth) / 2, 6, boxWidth, boxHeight);
    m_textRect = QRect(m_bubble.left() + 12, m_bubble.top() + 8, boxInner, static_cast<int>(std::ceil(y)));
    if (m_parkSlot) {
        m_park = QRect(m_bubble.left() + 12, m_textRect.bottom() + 1 + 4, boxInner, QFontMetrics(pickup).height());
    }
    m_height = m_bubble.bottom() + 1 + 6;
}

void MessageRowLayout::layoutBubble(const Message &message, const MessageRowContext &context)
{
    m_isMine = context.ownUserId && message.userId == *context.ownUserId;
    m_avatarSpec = messageAvatarFor(message, m_isMine);

    const int side = rowPaddingH + avatarSize + avatarGap;
    // Only a message the hub has stored can be reacted to; its button sits beside the bubble.
    const bool reactable = message.id.has_value();
    const int reactSpace = reactable ? reactButtonGap + reactButtonSize : 0;
    const int maxBubble =
        std::max(2 * bubblePadding + 40, std::min(static_cast<int>(width() * context.bubbleWidthShare),
                                                  width() - side - rowPaddingH - reactSpace));
    const int maxContent = maxBubble - 2 * bubblePadding;
    int contentWidth = 0;
    int y = 0; // inside the bubble's content box

    // Reply quote.
    const QFont quoteFont = sized(context.font, quotePixelSize);
    const QFont quoteName = sized(context.font, quotePixelSize, QFont::DemiBold);
    QStringList quoteLines;
    if (message.replyTo) {
        const ReplyTo &r = *message.replyTo;
        int natural = 0;
        int height = 6;
        if (!r.deleted && r.sender && !r.sender->isEmpty()) {
            natural = std::max(natural, textWidth(quoteName, *r.sender));
            height += QFontMetrics(quoteName).height();
        }
        const QString preview = r.deleted ? QStringLiteral("メッセージは削除されました")
                                : (r.contentPreview && !r.contentPreview->isEmpty()) ? *r.contentPreview
                                                                                     : QStringLiteral("（本文なし）");
        natural = std::max(natural, textWidth(quoteFont, preview));
        height += QFontMetrics(quoteFont).height() + 6;
        const int quoteWidth = std::min(maxContent, natural + 3 + 2 * 8);
        m_quote = QRect(0, y, quoteWidth, height);
        contentWidth = std::max(contentWidth, quoteWidth);
        y += height + gap;
    }

    // Sender line.
    const QFont senderFont = sized(context.font, senderPixelSize, QFont::DemiBold);
    {
        int natural = textWidth(senderFont, message.sender);
        if (message.isWebhook()) {
            natural += 4 + textWidth(sized(context.font, 9, QFont::Bold), QStringLiteral("BOT")) + 8;
        }
        const int w = std::min(maxContent, natural);
        m_senderLine = QRect(0, y, w, QFontMetrics(senderFont).height());
        contentWidth = std::max(contentWidth, w);
        y += m_senderLine.height() + 2;
    }

    // Content: a sticker, or the text folded at six lines.
    if (!message.content.isEmpty()) {
        if (isStickerContent(message.content)) {
            m_sticker = true;
            const QFont sticker = emojiFont(context.font, stickerPixelSize);
            const QFontMetrics fm(sticker);
            const int w = std::min(maxContent, fm.horizontalAdvance(message.content.trimmed()) + 4);
            m_textRect = QRect(0, y, w, fm.height());
            contentWidth = std::max(contentWidth, w);
            y += m_textRect.height();
        } else {
            m_spans = MentionText::spans(message.content, context.memberNames, context.phoneLinks);
            m_text = std::make_unique<Text>();
            QTextLayout &layout = m_text->whole;
            const QFont font = sized(context.font, textPixelSize);
            layout.setFont(font);
            layout.setText(forLayout(message.content));
            layout.setFormats(formatsFor(m_spans, context.accent));
            QTextOption option;
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            layout.setTextOption(option);
            layout.beginLayout();
            qreal ly = 0;
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(maxContent);
                line.setPosition(QPointF(0, ly));
                ly += line.height();
                ++m_text->lines;
                if (m_expanded || m_text->lines <= collapsedLines) {
                    m_text->shownHeight = ly;
                }
                m_text->naturalWidth = std::max(m_text->naturalWidth, line.naturalTextWidth());
            }
            layout.endLayout();
            const bool foldable = m_text->lines > collapsedLines;
            m_text->shown = (foldable && !m_expanded) ? collapsedLines : m_text->lines;
            if (foldable && !m_expanded) {
                // The sixth line ends in an ellipsis.
                const QTextLine last = layout.lineAt(collapsedLines - 1);
                m_text->tailStart = last.textStart();
                const qreal ellipsis = QFontMetricsF(font).horizontalAdvance(QChar(0x2026));
                m_text->tail = std::make_unique<QTextLayout>(layout.text().mid(m_text->tailStart), font);
                m_text->tail->setFormats(formatsFor(m_spans, context.accent, m_text->tailStart));
                QTextOption tailOption;
                tailOption.setWrapMode(QTextOption::WrapAnywhere);
                m_text->tail->setTextOption(tailOption);
                m_text->tail->beginLayout();
                QTextLine tailLine = m_text->tail->createLine();
                tailLine.setLineWidth(std::max<qreal>(1, maxContent - ellipsis));
                tailLine.setPosition(last.position());
                m_text->tail->endLayout();
            }
            m_textRect = QRect(0, y, maxContent, static_cast<int>(std::ceil(m_text->shownHeight)));
            contentWidth =
                std::max(contentWidth, std::min(maxContent, static_cast<int>(std::ceil(m_text->naturalWidth))));
            y += m_textRect.height();
            if (foldable) {
                const QFont toggle = sized(context.font, togglePixelSize, QFont::DemiBold);
                const QString label = m_expanded ? QStringLiteral("折りたたむ") : QStringLiteral("全文を表示");
                m_toggle = QRect(0, y + 2, textWidth(toggle, label) + 8, QFontMetrics(toggle).height() + 6);
                contentWidth = std::max(contentWidth, m_toggle.width());
                y += m_toggle.height() + 2;
            }
        }
    }

    // Attachments.
    m_attachments = std::make_unique<Attachments>();
    {
        const QFont nameFont = sized(context.font, 14);
        bool first = true;
        for (int i = 0; i < message.attachments.size(); ++i) {
            const Attachment &a = message.attachments[i];
            if (!attachmentIsRenderable(a)) {
                continue;
            }
            y += first ? (message.content.isEmpty() ? 2 : 8) : gap;
            first = false;
            Attachments::Item item;
            item.index = i;
            item.name = a.name.value_or(QStringLiteral("file"));
            if (attachmentIsImage(a)) {
                item.image = true;
                const int w = std::min(maxContent, imageWidth);
                item.rect = QRect(0, y, w, imageHeight);
                item.request.url = QUrl(ChatApiService::imageProxyUrl(*a.path));
                item.request.size = QSize(decodePixelsForRatio(context.devicePixelRatio, w),
                                          decodePixelsForRatio(context.devicePixelRatio, imageHeight));
                item.request.fit = ImageFit::cover;
                item.request.withHubToken = true;
                item.request.maxBytes = 20 * 1024 * 1024;
            } else {
                item.pdf = attachmentIsPdf(a);
                const int natural = 8 + 24 + 8 + textWidth(nameFont, item.name) + 8 + 20 + 8;
                item.rect = QRect(0, y, std::min(maxContent, std::max(200, natural)), fileRowHeight);
            }
            contentWidth = std::max(contentWidth, item.rect.width());
            y += item.rect.height();
            m_attachments->items << item;
        }
    }

    // Reaction chips, wrapped onto further lines.
    m_chips = std::make_unique<Chips>();
    if (!message.reactions.isEmpty()) {
        const QFont chipFont = sized(context.font, chipPixelSize);
        y += gap;
        int x = 0;
        int rowTop = y;
        int widest = 0;
        const QFont chipEmoji = emojiFont(context.font, chipPixelSize);
        for (const MessageReaction &r : message.reactions) {
            Chips::Chip chip;
            chip.emoji = r.emoji;
            chip.count = QString::number(r.count);
            chip.mine = r.reactedByMe;
            const int w = std::min(maxContent, textWidth(chipEmoji, chip.emoji)
                                                   + textWidth(chipFont, QStringLiteral(" ") + chip.count) + 16);
            if (x > 0 && x + w > maxContent) {
                x = 0;
                rowTop += chipHeight + 4;
            }
            chip.rect = QRect(x, rowTop, w, chipHeight);
            x += w + 4;
            widest = std::max(widest, x - 4);
            m_chips->chips << chip;
        }
        contentWidth = std::max(contentWidth, widest);
        y = rowTop + chipHeight;
    }

    // Park pickup chip of a bot's announcement.
    if (message.senderType != QLatin1String("user") && !message.isSystem()) {
        m_parkSlot = message.pickableParkSlot();
    }
    if (m_parkSlot) {
        const QFont font = sized(context.font, senderPixelSize, QFont::DemiBold);
        y += gap;
        m_park = QRect(0, y, textWidth(font, QStringLiteral("タップして取得")) + 20, chipHeight);
        contentWidth = std::max(contentWidth, m_park.width());
        y += chipHeight;
    }

    // Time and send state.
    const bool sending = message.sendStatus == MessageSendStatus::sending;
    const std::optional<QString> time = sending ? std::nullopt : formatMessageTime(message.createdAt, context.now);
    if (time || m_isMine) {
        const QFont small = sized(context.font, smallPixelSize);
        m_timeText = time.value_or(QString());
        int w = time ? textWidth(small, *time) : 0;
        if (m_isMine) {
            w += (time ? 4 : 0) + (sending ? 10 + 4 + textWidth(small, QStringLiteral("送信中")) : 12);
        }
        y += 4;
        m_timeLine = QRect(0, y, w, QFontMetrics(small).height());
        contentWidth = std::max(contentWidth, w);
        y += m_timeLine.height();
    }

    contentWidth = std::min(std::max(contentWidth, 24), maxContent);
    const int bubbleWidth = contentWidth + 2 * bubblePadding;
    const int bubbleHeight = y + 2 * bubblePadding - 2;
    const int bubbleX = m_isMine ? width() - side - bubbleWidth : side;
    m_bubble = QRect(bubbleX, rowPaddingV, bubbleWidth, bubbleHeight);
    m_avatar = m_isMine ? QRect(width() - rowPaddingH - avatarSize, rowPaddingV, avatarSize, avatarSize)
                        : QRect(rowPaddingH, rowPaddingV, avatarSize, avatarSize);
    if (reactable) {
        m_react =
            QRect(m_isMine ? m_bubble.left() - reactButtonGap - reactButtonSize : m_bubble.right() + 1 + reactButtonGap,
                  m_bubble.top(), reactButtonSize, reactButtonSize);
    }

    // From content coordinates to row coordinates.
    const QPoint offset(m_bubble.left() + bubblePadding, m_bubble.top() + bubblePadding - 2);
    auto place = [&](QRect &r) {
        if (!r.isNull()) {
            r.translate(offset);
        }
    };
    place(m_quote);
    place(m_senderLine);
    place(m_textRect);
    place(m_toggle);
    place(m_park);
    for (auto &item : m_attachments->items) {
        item.rect.translate(offset);
    }
    for (auto &chip : m_chips->chips) {
        chip.rect.translate(offset);
    }
    if (!m_timeLine.isNull()) {
        m_timeLine.translate(offset);
        if (m_isMine) {
            m_timeLine.moveRight(m_bubble.right() - bubblePadding);
        }
    }
    m_height = std::max(m_bubble.bottom(), m_avatar.bottom()) + 1 + rowPaddingV;
}

// ---- painting --------------------------------------------------------------------------------

void MessageRowLayout::paint(QPainter &painter, const QPoint &origin) const
{
    painter.save();
    painter.translate(origin);
    if (m_system) {
        paintSystem(painter);
    } else {
        paintBubble(painter);
    }
    painter.restore();
}

void MessageRowLayout::paintSystem(QPainter &p) const
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0, 0, 0, 14));
    p.setPen(m_parkSlot ? QPen(m_context.accent, 1.5) : Qt::NoPen);
    p.drawRoundedRect(QRectF(m_bubble).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p.setPen(greyText.darker(130));
    // The lines were centred at the widest box's width; the box may be narrower.
    m_text->whole.draw(&p,
                       QPointF(m_textRect.left() - (m_text->layoutWidth - m_textRect.width()) / 2.0, m_textRect.top()));
    if (m_parkSlot) {
        drawElided(p, m_park, sized(m_context.font, senderPixelSize, QFont::DemiBold), m_context.accent,
                   QStringLiteral("タップして取得"), Qt::AlignHCenter | Qt::AlignVCenter);
    }
}

void MessageRowLayout::paintBubble(QPainter &p) const
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const qreal ratio = m_context.devicePixelRatio;
    paintMessageAvatar(p, m_avatar, m_avatarSpec, ratio);

    if (!m_react.isNull()) {
        p.setPen(QPen(QColor(0, 0, 0, 24), 1));
        p.setBrush(QColor(0xF4, 0xF4, 0xF6));
        p.drawEllipse(QRectF(m_react).adjusted(0.5, 0.5, -0.5, -0.5));
        constexpr int icon = 18;
        const QPixmap add = chatIconPixmap(ChatIcon::AddReaction, QColor(0x75, 0x75, 0x75), icon, ratio);
        p.drawPixmap(QRect(m_react.center() - QPoint(icon / 2 - 1, icon / 2 - 1), QSize(icon, icon)), add);
    }
    p.setPen(QPen(QColor(0, 0, 0, 18), 1));
    p.setBrush(m_isMine ? m_context.ownBubble : m_context.otherBubble);
    p.drawRoundedRect(QRectF(m_bubble).adjusted(0.5, 0.5, -0.5, -0.5), bubbleRadius, bubbleRadius);

    if (!m_quote.isNull() && m_message.replyTo) {
        const ReplyTo &r = *m_message.replyTo;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 12));
        p.drawRoundedRect(m_quote, 6, 6);
        p.setBrush(m_context.accent);
        p.drawRoundedRect(QRect(m_quote.left(), m_quote.top(), 3, m_quote.height()), 1.5, 1.5);
        int y = m_quote.top() + 3;
        const QFont name = sized(m_context.font, quotePixelSize, QFont::DemiBold);
        const int inner = m_quote.width() - 3 - 16;
        if (!r.deleted && r.sender && !r.sender->isEmpty()) {
            const int h = QFontMetrics(name).height();
            drawElided(p, QRect(m_quote.left() + 11, y, inner, h), name, textColor, *r.sender);
            y += h;
        }
        const QStringList lines = replyQuoteTexts();
        const QFont previewFont = sized(m_context.font, quotePixelSize, QFont::Normal, r.deleted);
        drawElided(p, QRect(m_quote.left() + 11, y, inner, QFontMetrics(previewFont).height()), previewFont, greyText,
                   lines.last());
    }

    {
        const QFont senderFont = sized(m_context.font, senderPixelSize, QFont::DemiBold);
        int nameWidth = m_senderLine.width();
        QRect tagRect;
        if (m_message.isWebhook()) {
            const QFont tag = sized(m_context.font, 9, QFont::Bold);
            const int tagWidth = textWidth(tag, QStringLiteral("BOT")) + 8;
            nameWidth = std::max(0, m_senderLine.width() - tagWidth - 4);
            nameWidth = std::min(nameWidth, textWidth(senderFont, m_message.sender));
            tagRect =
                QRect(m_senderLine.left() + nameWidth + 4, m_senderLine.top() + 2, tagWidth, m_senderLine.height() - 4);
        }
        drawElided(p, QRect(m_senderLine.left(), m_senderLine.top(), nameWidth, m_senderLine.height()), senderFont,
                   m_context.accent, m_message.sender);
        if (!tagRect.isNull()) {
            p.setPen(Qt::NoPen);
            p.setBrush(greyText);
            p.drawRoundedRect(tagRect, 3, 3);
            p.setFont(sized(m_context.font, 9, QFont::Bold));
            p.setPen(Qt::white);
            p.drawText(tagRect, Qt::AlignCenter, QStringLiteral("BOT"));
        }
    }

    if (m_sticker) {
        p.setFont(emojiFont(m_context.font, stickerPixelSize));
        p.setPen(textColor);
        p.drawText(m_textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_message.content.trimmed());
    } else if (m_text) {
        p.setPen(textColor);
        const QPointF at = m_textRect.topLeft();
        const int full = m_text->tail ? m_text->shown - 1 : m_text->shown;
        for (int i = 0; i < full; ++i) {
            m_text->whole.lineAt(i).draw(&p, at);
        }
        if (m_text->tail) {
            const QTextLine line = m_text->tail->lineAt(0);
            line.draw(&p, at);
            p.setFont(sized(m_context.font, textPixelSize));
            p.setPen(textColor);
            p.drawText(QPointF(at.x() + line.naturalTextWidth(), at.y() + line.y() + line.ascent()),
                       QString(QChar(0x2026)));
        }
    }
    if (!m_toggle.isNull()) {
        drawElided(p, m_toggle, sized(m_context.font, togglePixelSize, QFont::DemiBold), m_context.accent,
                   foldToggleText());
    }

    for (const auto &item : m_attachments->items) {
        if (item.image) {
            QPainterPath clip;
            clip.addRoundedRect(QRectF(item.rect), 8, 8);
            p.save();
            p.setClipPath(clip);
            ImageLoader &loader = ImageLoader::instance();
            const QImage image = loader.image(item.request);
            if (!image.isNull()) {
                drawImageInto(p, QRectF(item.rect), image, ImageFit::cover);
            } else {
                p.fillRect(item.rect, QColor(0, 0, 0, 16));
                if (loader.state(item.request) == ImageLoader::State::failed) {
                    p.setFont(sized(m_context.font, 12));
                    p.setPen(greyText);
                    p.drawText(item.rect, Qt::AlignCenter | Qt::TextWordWrap,
                               QStringLiteral("画像を読み込めませんでした"));
                }
            }
            p.restore();
        } else {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 10));
            p.drawRoundedRect(item.rect, 8, 8);
            const QRect icon(item.rect.left() + 8, item.rect.center().y() - 12, 24, 24);
            p.drawPixmap(icon, chatIconPixmap(item.pdf ? ChatIcon::Pdf : ChatIcon::File, item.pdf ? pdfRed : greyText,
                                              24, ratio));
            const QRect download(item.rect.right() - 8 - 20 + 1, item.rect.center().y() - 10, 20, 20);
            p.drawPixmap(download, chatIconPixmap(ChatIcon::Download, m_context.accent, 20, ratio));
            const QRect name(icon.right() + 1 + 8, item.rect.top(), download.left() - 8 - (icon.right() + 1 + 8),
                             item.rect.height());
            drawElided(p, name, sized(m_context.font, 14), textColor, item.name);
        }
    }

    for (const auto &chip : m_chips->chips) {
        p.setPen(chip.mine ? QPen(m_context.accent, 1.2) : QPen(QColor(0, 0, 0, 30), 1));
        p.setBrush(chip.mine ? QColor(m_context.accent.red(), m_context.accent.green(), m_context.accent.blue(), 30)
                             : QColor(0xF0, 0xF0, 0xF0));
        p.drawRoundedRect(QRectF(chip.rect).adjusted(0.5, 0.5, -0.5, -0.5), chipHeight / 2.0, chipHeight / 2.0);
        const QFont emoji = emojiFont(m_context.font, chipPixelSize);
        const QFont count = sized(m_context.font, chipPixelSize);
        const int emojiWidth = textWidth(emoji, chip.emoji);
        const int countWidth = textWidth(count, QStringLiteral(" ") + chip.count);
        const int x = chip.rect.left() + std::max(8, (chip.rect.width() - emojiWidth - countWidth) / 2);
        drawElided(p, QRect(x, chip.rect.top(), emojiWidth + 1, chip.rect.height()), emoji, textColor, chip.emoji);
        drawElided(p,
                   QRect(x + emojiWidth, chip.rect.top(), std::max(1, chip.rect.right() - 6 - x - emojiWidth),
                         chip.rect.height()),
                   count, textColor, QStringLiteral(" ") + chip.count);
    }

    if (!m_park.isNull()) {
        p.setPen(QPen(m_context.accent, 1.2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(m_park).adjusted(0.5, 0.5, -0.5, -0.5), chipHeight / 2.0, chipHeight / 2.0);
        drawElided(p, m_park, sized(m_context.font, senderPixelSize, QFont::DemiBold), m_context.accent,
                   QStringLiteral("タップして取得"), Qt::AlignCenter);
    }

    if (!m_timeLine.isNull()) {
        const QFont small = sized(m_context.font, smallPixelSize);
        p.setFont(small);
        p.setPen(greyText);
        int x = m_timeLine.left();
        if (!m_timeText.isEmpty()) {
            const int w = textWidth(small, m_timeText);
            p.drawText(QRect(x, m_timeLine.top(), w, m_timeLine.height()), Qt::AlignVCenter, m_timeText);
            x += w + 4;
        }
        if (m_isMine) {
            if (m_message.sendStatus == MessageSendStatus::sending) {
                drawProgress(p, QRectF(x, m_timeLine.center().y() - 5, 10, 10), greyText);
                x += 14;
                p.setPen(greyText);
                p.drawText(QRect(x, m_timeLine.top(), m_timeLine.right() - x + 1, m_timeLine.height()),
                           Qt::AlignVCenter, QStringLiteral("送信中"));
            } else {
                p.drawPixmap(QRect(x, m_timeLine.center().y() - 6, 12, 12),
                             chatIconPixmap(ChatIcon::Check, m_context.accent, 12, ratio));
            }
        }
    }
}

// ---- hit-testing -----------------------------------------------------------------------------

MessageHitTarget MessageRowLayout::hitTest(const QPoint &point) const
{
    MessageHitTarget target;
    if (m_system) {
        if (m_bubble.contains(point)) {
            target.onBubble = true;
            if (m_parkSlot) {
                target.kind = MessageHitTarget::Kind::parkPickup;
                target.slot = *m_parkSlot;
            } else {
                target.kind = MessageHitTarget::Kind::systemRow;
            }
        }
        return target;
    }
    if (m_avatar.contains(point)) {
        target.kind = m_avatarSpec.tappable ? MessageHitTarget::Kind::avatar : MessageHitTarget::Kind::none;
        return target;
    }
    if (m_react.contains(point)) {
        target.kind = MessageHitTarget::Kind::reactButton;
        return target;
    }
    if (!m_bubble.contains(point)) {
        return target;
    }
    target.onBubble = true;
    target.kind = MessageHitTarget::Kind::bubble;
    if (m_senderLine.contains(point) && !m_message.isWebhook()) {
        target.kind = MessageHitTarget::Kind::senderName;
        return target;
    }
    if (m_quote.contains(point)) {
        target.kind = MessageHitTarget::Kind::replyQuote;
        return target;
    }
    if (m_toggle.contains(point)) {
        target.kind = MessageHitTarget::Kind::foldToggle;
        return target;
    }
    if (m_park.contains(point) && m_parkSlot) {
        target.kind = MessageHitTarget::Kind::parkPickup;
        target.slot = *m_parkSlot;
        return target;
    }
    for (const auto &item : m_attachments->items) {
        if (item.rect.contains(point)) {
            target.kind = MessageHitTarget::Kind::attachment;
            target.index = item.index;
            return target;
        }
    }
    for (int i = 0; i < m_chips->chips.size(); ++i) {
        if (m_chips->chips[i].rect.contains(point)) {
            target.kind = MessageHitTarget::Kind::reactionChip;
            target.index = i;
            return target;
        }
    }
    if (m_text && !m_sticker && m_textRect.contains(point) && !m_spans.isEmpty()) {
        const QPointF local = QPointF(point) - QPointF(m_textRect.topLeft());
        qsizetype position = -1;
        for (int i = 0; i < m_text->shown; ++i) {
            const bool isTail = m_text->tail && i == m_text->shown - 1;
            const QTextLine line = isTail ? m_text->tail->lineAt(0) : m_text->whole.lineAt(i);
            if (local.y() < line.y() || local.y() >= line.y() + line.height()) {
                continue;
            }
            if (local.x() > line.x() + line.naturalTextWidth()) {
                break;
            }
            position = line.xToCursor(local.x(), QTextLine::CursorOnCharacter) + (isTail ? m_text->tailStart : 0);
            break;
        }
        for (const TextSpan &s : m_spans) {
            if (position >= s.start && position < s.end && s.phone) {
                target.kind = MessageHitTarget::Kind::phoneNumber;
                target.phone = s.phone->normalized;
                return target;
            }
        }
    }
    return target;
}

QList<MessageRowPart> MessageRowLayout::clickableParts() const
{
    QList<MessageRowPart> parts;
    auto add = [&parts](MessageHitTarget::Kind kind, const QRect &rect, const QString &name, int index = -1) {
        MessageRowPart part;
        part.target.kind = kind;
        part.target.index = index;
        part.rect = rect;
        part.name = name;
        parts << part;
        return &parts.last();
    };
    if (m_system) {
        if (m_parkSlot) {
            add(MessageHitTarget::Kind::parkPickup, m_park, parkPickupName(*m_parkSlot))->target.slot = *m_parkSlot;
            parts.last().target.onBubble = true;
        }
        return parts;
    }
    const QString &sender = m_message.sender;
    if (m_avatarSpec.tappable) {
        add(MessageHitTarget::Kind::avatar, m_avatar, sender + QStringLiteral("のプロフィール"));
    }
    if (!m_message.isWebhook()) {
        add(MessageHitTarget::Kind::senderName, m_senderLine, sender);
    }
    if (m_text && !m_sticker) {
        for (const TextSpan &span : m_spans) {
            const QRect rect = shownSpanRect(span);
            if (span.phone && !rect.isNull()) {
                add(MessageHitTarget::Kind::phoneNumber, rect, span.phone->raw + QStringLiteral(" に発信"))
                    ->target.phone = span.phone->normalized;
            }
        }
    }
    if (!m_toggle.isNull()) {
        add(MessageHitTarget::Kind::foldToggle, m_toggle, foldToggleText());
    }
    for (const auto &item : m_attachments->items) {
        const QString name = item.image ? QStringLiteral("添付画像 ") + item.name + QStringLiteral(" を表示")
                                        : QStringLiteral("添付 ") + item.name + QStringLiteral(" をダウンロード");
        add(MessageHitTarget::Kind::attachment, item.rect, name, item.index);
    }
    for (int i = 0; i < m_chips->chips.size(); ++i) {
        const Chips::Chip &chip = m_chips->chips[i];
        add(MessageHitTarget::Kind::reactionChip, chip.rect,
            QStringLiteral("リアクション ") + chip.emoji + QLatin1Char(' ') + chip.count
                + (chip.mine ? QStringLiteral("、押すと取り消し") : QStringLiteral("、押すと追加")),
            i);
    }
    if (!m_park.isNull() && m_parkSlot) {
        add(MessageHitTarget::Kind::parkPickup, m_park, parkPickupName(*m_parkSlot))->target.slot = *m_parkSlot;
    }
    for (MessageRowPart &part : parts) {
        part.target.onBubble = m_bubble.contains(part.rect.center());
    }
    if (!m_react.isNull()) {
        add(MessageHitTarget::Kind::reactButton, m_react, sender + QStringLiteral("のメッセージにリアクション"));
    }
    return parts;
}

std::optional<MessageHitTarget> MessageRowLayout::rowTarget() const
{
    if (m_system && m_parkSlot) {
        return hitTest(m_bubble.center());
    }
    return std::nullopt;
}

QString MessageRowLayout::parkPickupName(qint64 slot)
{
    return QStringLiteral("タップして取得、スロット ") + QString::number(slot) + QStringLiteral(" のパーク保留");
}

QRect MessageRowLayout::shownSpanRect(const TextSpan &span) const
{
    if (!m_text) {
        return {};
    }
    const QTextLine whole = m_text->whole.lineForTextPosition(static_cast<int>(span.start));
    if (!whole.isValid() || whole.lineNumber() >= m_text->shown) {
        return {};
    }
    // The last line of a folded text is its own cut layout.
    const bool tail = m_text->tail && whole.lineNumber() == m_text->shown - 1;
    const QTextLine line = tail ? m_text->tail->lineAt(0) : whole;
    const qsizetype offset = tail ? m_text->tailStart : 0;
    const qsizetype lineEnd = offset + line.textStart() + line.textLength();
    const qsizetype end = std::min(span.end, lineEnd);
    if (end <= span.start) {
        return {};
    }
    const qreal x1 = line.cursorToX(static_cast<int>(span.start - offset));
    const qreal x2 = std::min(line.cursorToX(static_cast<int>(end - offset)), line.naturalTextWidth());
    if (x2 <= x1) {
        return {};
    }
    return QRectF(m_textRect.left() + x1, m_textRect.top() + line.y(), x2 - x1, line.height()).toAlignedRect();
}

// ---- inspection ------------------------------------------------------------------------------

int MessageRowLayout::textLineCount() const { return m_text ? m_text->lines : 0; }

int MessageRowLayout::shownTextLines() const { return m_text ? m_text->shown : 0; }

QString MessageRowLayout::foldToggleText() const
{
    if (m_toggle.isNull()) {
        return {};
    }
    return m_expanded ? QStringLiteral("折りたたむ") : QStringLiteral("全文を表示");
}

QRect MessageRowLayout::spanRect(int spanIndex) const
{
    if (!m_text || spanIndex < 0 || spanIndex >= m_spans.size()) {
        return {};
    }
    const TextSpan &s = m_spans[spanIndex];
    const QTextLine line = m_text->whole.lineForTextPosition(static_cast<int>(s.start));
    if (!line.isValid()) {
        return {};
    }
    const qreal x1 = line.cursorToX(static_cast<int>(s.start));
    const qreal x2 = line.cursorToX(static_cast<int>(std::min<qsizetype>(s.start + 1, s.end)));
    return QRectF(m_textRect.left() + x1, m_textRect.top() + line.y(), std::max<qreal>(1, x2 - x1), line.height())
        .toAlignedRect();
}

QList<QRect> MessageRowLayout::attachmentRects() const
{
    QList<QRect> out;
    if (m_attachments) {
        for (const auto &item : m_attachments->items) {
            out << item.rect;
        }
    }
    return out;
}

QStringList MessageRowLayout::attachmentTexts() const
{
    QStringList out;
    if (!m_attachments) {
        return out;
    }
    ImageLoader &loader = ImageLoader::instance();
    for (const auto &item : m_attachments->items) {
        if (item.image) {
            out << (loader.state(item.request) == ImageLoader::State::failed
                        ? QStringLiteral("画像を読み込めませんでした")
                        : QStringLiteral("[image]"));
        } else {
            out << (item.pdf ? QStringLiteral("[pdf] ") : QStringLiteral("[file] ")) + item.name;
        }
    }
    return out;
}

QList<QRect> MessageRowLayout::reactionChipRects() const
{
    QList<QRect> out;
    if (m_chips) {
        for (const auto &c : m_chips->chips) {
            out << c.rect;
        }
    }
    return out;
}

QStringList MessageRowLayout::reactionChipTexts() const
{
    QStringList out;
    if (m_chips) {
        for (const auto &c : m_chips->chips) {
            out << (c.mine ? QStringLiteral("*") : QString()) + c.emoji + QLatin1Char(' ') + c.count;
        }
    }
    return out;
}

QStringList MessageRowLayout::replyQuoteTexts() const
{
    return m_message.replyTo ? replyQuoteTextsOf(*m_message.replyTo) : QStringList();
}

QStringList MessageRowLayout::replyQuoteTextsOf(const ReplyTo &r)
{
    QStringList out;
    if (!r.deleted && r.sender && !r.sender->isEmpty()) {
        out << *r.sender;
    }
    if (r.deleted) {
        out << QStringLiteral("メッセージは削除されました");
    } else {
        out << ((r.contentPreview && !r.contentPreview->isEmpty()) ? *r.contentPreview
                                                                   : QStringLiteral("（本文なし）"));
    }
    return out;
}

QString MessageRowLayout::timeLineText() const { return timeLineTextOf(m_message, m_context); }

QString MessageRowLayout::timeLineTextOf(const Message &message, const MessageRowContext &context)
{
    if (message.isSystem()) {
        return {};
    }
    const bool sending = message.sendStatus == MessageSendStatus::sending;
    const bool mine = context.ownUserId && message.userId == *context.ownUserId;
    QStringList parts;
    if (const auto time = sending ? std::nullopt : formatMessageTime(message.createdAt, context.now)) {
        parts << *time;
    }
    if (mine) {
        parts << (sending ? QStringLiteral("送信中") : QStringLiteral("送信完了"));
    }
    return parts.join(QLatin1Char(' '));
}
