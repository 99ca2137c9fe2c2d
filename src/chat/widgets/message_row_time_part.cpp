/*
 * Builds the small line under a message from its send state and creation time. layout() decides
 * what is shown and keeps it in m_time, m_sending, m_mine and m_rect; place() then moves that
 * rectangle into the row, and paint() draws from the stored state, so they run in that order.
 * While the rectangle is null, place() and paint() do nothing. textOf() works apart from this
 * state and derives the same facts from the message alone.
 */
#include "chat/widgets/message_row_time_part.h"

#include "chat/widgets/message_row_style.h"
#include "chat/widgets/message_time.h"
#include "ui/app_icons.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStringList>

using namespace MessageRowStyle;

namespace {
constexpr int smallPixelSize = 11;

QString sendingText() { return QStringLiteral("送信中"); }

// A small ring standing for work in progress.
void drawProgress(QPainter &p, const QRectF &rect, const QColor &color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 1.6);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. This
    // starts at twelve and runs 270 degrees clockwise, leaving the upper left quarter open.
    p.drawArc(rect.adjusted(1, 1, -1, -1), 90 * 16, -270 * 16);
    p.restore();
}
} // namespace

int MessageRowTimePart::layout(const Message &message, const MessageRowContext &context, bool mine, int top)
{
    m_mine = mine;
    m_sending = message.sendStatus == MessageSendStatus::sending;
    const std::optional<QString> time = m_sending ? std::nullopt : formatMessageTime(message.createdAt, context.now);
    if (!time && !m_mine) {
        return top;
    }
    const QFont small = sized(context.font, smallPixelSize);
    m_time = time.value_or(QString());
    int w = time ? textWidth(small, *time) : 0;
    if (m_mine) {
        // These widths must match the steps in paint(): a 4 pixel gap after a time, then a 12
        // pixel check mark, or a 10 pixel ring, a 4 pixel gap and the text.
        w += (time ? 4 : 0) + (m_sending ? 10 + 4 + textWidth(small, sendingText()) : 12);
    }
    m_rect = QRect(0, top + 4, w, QFontMetrics(small).height());
    // QRect::bottom() is the last row inside, so the next free row is one below it.
    return m_rect.bottom() + 1;
}

void MessageRowTimePart::place(const QPoint &offset, int right)
{
    if (m_rect.isNull()) {
        return;
    }
    m_rect.translate(offset);
    // Replaces the horizontal part of the offset but keeps the width and the vertical move.
    if (m_mine) {
        m_rect.moveRight(right);
    }
}

void MessageRowTimePart::paint(QPainter &p, const MessageRowContext &context) const
{
    if (m_rect.isNull()) {
        return;
    }
    const QFont small = sized(context.font, smallPixelSize);
    p.setFont(small);
    p.setPen(greyText);
    int x = m_rect.left();
    if (!m_time.isEmpty()) {
        const int w = textWidth(small, m_time);
        p.drawText(QRect(x, m_rect.top(), w, m_rect.height()), Qt::AlignVCenter, m_time);
        x += w + 4;
    }
    if (!m_mine) {
        return;
    }
    if (m_sending) {
        drawProgress(p, QRectF(x, m_rect.center().y() - 5, 10, 10), greyText);
        x += 14;
        p.setPen(greyText);
        p.drawText(QRect(x, m_rect.top(), m_rect.right() - x + 1, m_rect.height()), Qt::AlignVCenter, sendingText());
    } else {
        p.drawPixmap(QRect(x, m_rect.center().y() - 6, 12, 12),
                     appIconPixmap(AppIcon::Check, context.accent, 12, context.devicePixelRatio));
    }
}

QString MessageRowTimePart::textOf(const Message &message, const MessageRowContext &context)
{
    if (message.isSystem()) {
        return {};
    }
    const bool sending = message.sendStatus == MessageSendStatus::sending;
    // Without a known own user id no message counts as own, so only the time is given.
    const bool mine = context.ownUserId && message.userId == *context.ownUserId;
    QStringList parts;
    if (const auto time = sending ? std::nullopt : formatMessageTime(message.createdAt, context.now)) {
        parts << *time;
    }
    if (mine) {
        parts << (sending ? sendingText() : QStringLiteral("送信完了"));
    }
    return parts.join(QLatin1Char(' '));
}
