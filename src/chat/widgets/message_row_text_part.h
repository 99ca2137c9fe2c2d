#pragma once

#include "chat/models/message.h"
#include "chat/widgets/mention_text.h"
#include "chat/widgets/message_hit_target.h"
#include "chat/widgets/message_row_context.h"

#include <QList>
#include <QRect>
#include <QString>
#include <QTextLayout>

#include <memory>

class QPainter;

// The content of a bubble: a sticker, or the text with its mentions, links and phone numbers,
// folded after a few lines behind a "全文を表示" / "折りたたむ" toggle.
class MessageRowTextPart {
public:
    static constexpr int textPixelSize = 15;
    static constexpr int stickerPixelSize = 48;
    static constexpr int collapsedLines = 6;

    MessageRowTextPart();
    ~MessageRowTextPart();
    MessageRowTextPart(const MessageRowTextPart &) = delete;
    MessageRowTextPart &operator=(const MessageRowTextPart &) = delete;

    // Lays the content out at `top` of the bubble's content, at most `maxWidth` wide; returns
    // where the next part starts (`top` for a message without text).
    int layout(const Message &message, const MessageRowContext &context, bool expanded, int top, int maxWidth);
    // How wide the content needs the bubble to be.
    int width() const { return m_width; }
    void translate(const QPoint &offset);
    void paint(QPainter &p, const MessageRowContext &context) const;
    // The fold toggle, or a phone number in the shown lines.
    bool hitTest(const QPoint &point, MessageHitTarget &target) const;
    // The phone numbers in the shown lines, then the fold toggle.
    void addClickableParts(QList<MessageRowPart> &parts) const;

    bool isSticker() const { return m_sticker; }
    // Lines the whole text takes, and those shown (none for a sticker).
    int lineCount() const;
    int shownLines() const;
    QRect foldToggleRect() const { return m_toggle; }
    QString foldToggleText() const;
    QList<TextSpan> spans() const { return m_spans; }
    QRect spanRect(int spanIndex) const;

    // The lines of a text broken at `width`: how many, the height of the first `shownAtMost`
    // and the widest line.
    struct Lines {
        int count = 0;
        qreal shownHeight = 0;
        qreal naturalWidth = 0;
    };
    static Lines breakLines(QTextLayout &layout, int width, int shownAtMost);
    // QTextLayout breaks lines only at its own separator; a newline of the text takes its place
    // (one code unit for one, so span offsets stay the same).
    static QString forLayout(const QString &text);

private:
    struct Text;

    // Where the shown part of a text span's first line is (null when it is folded away).
    QRect shownSpanRect(const TextSpan &span) const;

    bool m_expanded = false;
    bool m_sticker = false;
    QString m_content;
    int m_width = 0;
    QRect m_rect;
    QRect m_toggle;
    QList<TextSpan> m_spans;
    std::unique_ptr<Text> m_text;
};
