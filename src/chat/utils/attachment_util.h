#pragma once

#include "chat/models/message.h"

// How an attachment is shown and whether it can be faxed.

// Type "pdf", or a name (without one, the URL) ending in ".pdf". Needs no stored path.
bool attachmentIsPdf(const Attachment &attachment);
// A stored path and either type "image" or a name (without one, the path) with an image ending.
bool attachmentIsImage(const Attachment &attachment);
// A stored path or a URL.
bool attachmentIsRenderable(const Attachment &attachment);
// A stored path and an image or a PDF.
bool attachmentCanFax(const Attachment &attachment);
