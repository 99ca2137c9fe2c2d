#pragma once

#include "chat/models/message.h"
#include "chat/widgets/message_hit_target.h"
#include "chat/widgets/message_row_context.h"
#include "ui/image_loader.h"

#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

class QPainter;

// The attachments of a bubble, one below the other: an image as a preview (fetched through the
// image loader at the shown size), any other file as a row with its icon, name and a download
// mark.
class MessageRowAttachmentsPart {
public:
    static constexpr int imageHeight = 160;
    static constexpr int imageWidth = 240;
    static constexpr int fileRowHeight = 40;

    // Lays the attachments out from `top` of the bubble's content, at most `maxWidth` wide;
    // returns where the next part starts.
    int layout(const Message &message, const MessageRowContext &context, int top, int maxWidth);
    // How wide the widest attachment needs the bubble to be.
    int width() const;
    void translate(const QPoint &offset);
    void paint(QPainter &p, const MessageRowContext &context) const;
    bool hitTest(const QPoint &point, MessageHitTarget &target) const;
    void addClickableParts(QList<MessageRowPart> &parts) const;

    QList<QRect> rects() const;
    // "[image]" (or the note that it could not be loaded), "[pdf] name" or "[file] name".
    QStringList texts() const;

private:
    struct Item {
        int index = 0; // in the message's attachments
        QRect rect;
        bool image = false;
        bool pdf = false;
        QString name;
        ImageRequest request;
    };
    QList<Item> m_items;
};
