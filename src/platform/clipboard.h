#pragma once

#include <QString>

// The desktop's clipboard.
namespace Clipboard {
void setText(const QString &text);
// A secret (a webhook URL with its token): the same text, marked where the desktop supports it
// (Windows) so that it stays out of the clipboard history and the cloud clipboard.
void setSecretText(const QString &text);
QString text();
} // namespace Clipboard
