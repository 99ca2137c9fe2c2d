/*
 * Turns the renderable attachments of one message into a vertical run of rectangles and then works
 * only from those. Layout fills the item list in the bubble's content coordinates, the owning row
 * shifts it into row coordinates, and painting, hit-testing and the clickable parts read the
 * shifted rectangles, so they agree on where an attachment is. Layout appends to the list without
 * clearing it, so it is to run once per object. Pictures are not kept here: each item holds its
 * image request, and the shared image loader is asked for pixels or state whenever they are
 * needed.
 */
#include "chat/widgets/message_row_attachments_part.h"

#include "chat/services/chat_api_service.h"
#include "chat/utils/attachment_util.h"
#include "chat/widgets/message_row_style.h"
#include "ui/app_icons.h"
#include "ui/widgets/decode_pixels_for.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

using namespace MessageRowStyle;

namespace {
const QColor pdfRed(0xD3, 0x2F, 0x2F);
// Used both to measure the name in layout and to draw it in paint; with two different sizes the
// measured row would no longer fit its text.
constexpr int namePixelSize = 14;
} // namespace

// Returns the y below the last item, or top unchanged when nothing is renderable, so an empty part
// takes no space in the bubble.
int MessageRowAttachmentsPart::layout(const Message &message, const MessageRowContext &context, int top, int maxWidth)
{
    const QFont nameFont = sized(context.font, namePixelSize);
    int y = top;
    bool first = true;
    for (int i = 0; i < message.attachments.size(); ++i) {
        const Attachment &a = message.attachments[i];
        if (!attachmentIsRenderable(a)) {
            continue;
        }
        // The first shown item stands 8 below the message's text, or 2 when there is no text;
        // later ones stand gap below the one before. Skipped attachments do not clear the first
        // flag, so they leave no hole.
        y += first ? (message.content.isEmpty() ? 2 : 8) : gap;
        first = false;
        Item item;
        // The index counts the message's own list, skipped entries included: if attachment 0 is
        // not renderable, the first item carries 1. Hit targets pass this number on.
        item.index = i;
        item.name = a.name.value_or(QStringLiteral("file"));
        if (attachmentIsImage(a)) {
            item.image = true;
            const int w = std::min(maxWidth, imageWidth);
            item.rect = QRect(0, y, w, imageHeight);
            // The path is dereferenced without a check here, so the tests above must admit only
            // attachments that have one.
            item.request.url = QUrl(ChatApiService::imageProxyUrl(*a.path));
            item.request.size = QSize(decodePixelsForRatio(context.devicePixelRatio, w),
                                      decodePixelsForRatio(context.devicePixelRatio, imageHeight));
            item.request.fit = ImageFit::cover;
            item.request.withHubToken = true;
            item.request.maxBytes = 20 * 1024 * 1024;
        } else {
            item.pdf = attachmentIsPdf(a);
            // Padding, 24 px icon and 20 px download mark take 76 px beside the name. A 100 px
            // name gives 176, raised to 200; a 300 px name gives 376. Either is cut to maxWidth,
            // and paint then elides the name.
            const int natural = 8 + 24 + 8 + textWidth(nameFont, item.name) + 8 + 20 + 8;
            item.rect = QRect(0, y, std::min(maxWidth, std::max(200, natural)), fileRowHeight);
        }
        y += item.rect.height();
        m_items << item;
    }
    return y;
}

// Zero without items, so the part then has no say in the bubble's width.
int MessageRowAttachmentsPart::width() const
{
    int widest = 0;
    for (const Item &item : m_items) {
        widest = std::max(widest, item.rect.width());
    }
    return widest;
}

void MessageRowAttachmentsPart::translate(const QPoint &offset)
{
    for (Item &item : m_items) {
        item.rect.translate(offset);
    }
}

void MessageRowAttachmentsPart::paint(QPainter &p, const MessageRowContext &context) const
{
    const qreal ratio = context.devicePixelRatio;
    for (const Item &item : m_items) {
        if (item.image) {
            QPainterPath clip;
            clip.addRoundedRect(QRectF(item.rect), 8, 8);
            // The rounded clip must end with this item, or the following ones would be cut to its
            // shape.
            p.save();
            p.setClipPath(clip);
            ImageLoader &loader = ImageLoader::instance();
            const QImage image = loader.image(item.request);
            if (!image.isNull()) {
                drawImageInto(p, QRectF(item.rect), image, ImageFit::cover);
            } else {
                p.fillRect(item.rect, QColor(0, 0, 0, 16));
                // The grey placeholder stands for every picture without pixels; the note is added
                // only once the loader reports failure.
                if (loader.state(item.request) == ImageLoader::State::failed) {
                    p.setFont(sized(context.font, 12));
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
            p.drawPixmap(
                icon, appIconPixmap(item.pdf ? AppIcon::Pdf : AppIcon::File, item.pdf ? pdfRed : greyText, 24, ratio));
            // QRect::right() is left + width - 1, hence the + 1. In a row 200 wide starting at 0
            // the mark covers 172 to 191, leaving 8 px at the edge.
            const QRect download(item.rect.right() - 8 - 20 + 1, item.rect.center().y() - 10, 20, 20);
            p.drawPixmap(download, appIconPixmap(AppIcon::Download, context.accent, 20, ratio));
            // The name gets what lies between icon and mark: in that 200 px row it starts at 40
            // and is 124 wide, the row less the 76 px counted in layout.
            const QRect name(icon.right() + 1 + 8, item.rect.top(), download.left() - 8 - (icon.right() + 1 + 8),
                             item.rect.height());
            drawElided(p, name, sized(context.font, namePixelSize), textColor, item.name);
        }
    }
}

// Writes to the target only on a hit, so on a miss the caller's preset target stands. The whole
// rectangle of a file row counts, not just its download mark.
bool MessageRowAttachmentsPart::hitTest(const QPoint &point, MessageHitTarget &target) const
{
    for (const Item &item : m_items) {
        if (item.rect.contains(point)) {
            target.kind = MessageHitTarget::Kind::attachment;
            target.index = item.index;
            return true;
        }
    }
    return false;
}

void MessageRowAttachmentsPart::addClickableParts(QList<MessageRowPart> &parts) const
{
    for (const Item &item : m_items) {
        const QString name = item.image ? QStringLiteral("添付画像 ") + item.name + QStringLiteral(" を表示")
                                        : QStringLiteral("添付 ") + item.name + QStringLiteral(" をダウンロード");
        addMessageRowPart(parts, MessageHitTarget::Kind::attachment, item.rect, name, item.index);
    }
}

QList<QRect> MessageRowAttachmentsPart::rects() const { return rectsOf(m_items); }

QStringList MessageRowAttachmentsPart::texts() const
{
    // Image entries depend on the loader's state at the time of the call, so the same item can
    // read differently later; one still loading reads as "[image]".
    QStringList out;
    if (m_items.isEmpty()) {
        return out;
    }
    ImageLoader &loader = ImageLoader::instance();
    for (const Item &item : m_items) {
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
