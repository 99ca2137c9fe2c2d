#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

// The icons of the phone screens, drawn in one colour at any size.
enum class PhoneIcon {
    Call,
    CallEnd,
    Pause,
    Resume,
    Forward,
    Parking,
    Backspace,
    History,
    Settings,
    CheckCircle,
    Error,
    Diagnosis,
    PhoneInTalk,
    PhoneCallback,
    PhoneForwarded,
    Dialpad,
    CallMade,
    Paste,
    // The account, history and directory screens.
    Add,
    Edit,
    Delete,
    Business,
    CloudDone,
    CloudOff,
    CloudSync,
    Sync,
    Person,
    CallReceived,
    Search,
    Refresh,
    ContactPhone,
    Lock,
    Key,
    ChevronRight,
    Visibility,
    VisibilityOff,
    DragHandle,
    CheckBox,
    CheckBoxBlank,
    RadioOn,
    RadioOff,
    Info,
    Warning,
    Dns,
    Label,
    Ethernet,
    SwapHoriz,
    Language,
    Badge,
    Tune,
    Shield,
    Chat,
    Check,
    ArrowUp,
    ArrowDown,
};

QIcon phoneIcon(PhoneIcon icon, const QColor &color, int size = 24);
QPixmap phoneIconPixmap(PhoneIcon icon, const QColor &color, int size, qreal ratio = 1.0);
// The name assistive technology reads for a round call button with this icon.
QString phoneIconAccessibleName(PhoneIcon icon);
