#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

// The icons of the chat screens, drawn in one colour at any size.
enum class ChatIcon {
    Search,
    Group,
    Phone,
    Folder,
    Settings,
    Send,
    Check,
    Add,
    AttachFile,
    Reply,
    Edit,
    Close,
    Schedule,
    NotifyNow,
    AtSign,
    Lock,
    ArrowDown,
    ErrorOutline,
    Refresh,
    Emoji,
    Pdf,
    File,
    Download,
    Sort,
    Forum,
    ChevronRight,
    AddReaction,
    Keyboard,
    Person,
    Copy,
    Delete,
    Fax,
};

QIcon chatIcon(ChatIcon icon, const QColor &color, int size = 24);
// One pixmap for a device pixel ratio; kept once made, so painting rows costs no rendering.
QPixmap chatIconPixmap(ChatIcon icon, const QColor &color, int size, qreal ratio);
