#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

// Icons of the room's frame beside the chat icons: the search rows, the participant bar and the
// outside-number dialog.
enum class FrameIcon { Message, PersonAdd, Contacts, LockClock, Call };

QIcon frameIcon(FrameIcon icon, const QColor &color, int size = 24);
QPixmap frameIconPixmap(FrameIcon icon, const QColor &color, int size, qreal ratio);
