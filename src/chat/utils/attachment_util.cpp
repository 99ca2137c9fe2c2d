/*
 * Classifies attachments as PDF, image, showable or faxable, going by the declared type first and
 * the file ending second.
 */
#include "chat/utils/attachment_util.h"

namespace {
bool hasPath(const Attachment &a) { return a.path && !a.path->isEmpty(); }

bool endsWithAny(const QString &text, std::initializer_list<const char *> endings)
{
    // Only the text is lowered, so the endings must be given in lower case: "SCAN.PDF" matches
    // ".pdf".
    const QString lower = text.toLower();
    for (const char *e : endings) {
        if (lower.endsWith(QLatin1String(e))) {
            return true;
        }
    }
    return false;
}
} // namespace

bool attachmentIsPdf(const Attachment &attachment)
{
    if (attachment.type == QStringLiteral("pdf")) {
        return true;
    }
    return endsWithAny(attachment.name.value_or(attachment.url), {".pdf"});
}

bool attachmentIsImage(const Attachment &attachment)
{
    // Must come before *attachment.path below, which is evaluated even when the attachment has a
    // name.
    if (!hasPath(attachment)) {
        return false;
    }
    if (attachment.type == QStringLiteral("image")) {
        return true;
    }
    return endsWithAny(attachment.name.value_or(*attachment.path), {".png", ".jpg", ".jpeg", ".gif", ".webp"});
}

bool attachmentIsRenderable(const Attachment &attachment) { return hasPath(attachment) || !attachment.url.isEmpty(); }

bool attachmentCanFax(const Attachment &attachment)
{
    // attachmentIsPdf accepts an attachment with only a URL, so the path has to be required here.
    if (!hasPath(attachment)) {
        return false;
    }
    return attachmentIsImage(attachment) || attachmentIsPdf(attachment);
}
