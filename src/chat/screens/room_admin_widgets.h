#pragma once

#include "core/theme/theme_paint.h"

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QToolButton>

#include <functional>
#include <optional>

class PlainLabel;
class QFrame;
class QHBoxLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;

// The icons of the room management screens, drawn in one colour at any size.
enum class RoomIcon {
    Bell,
    Clock,
    Camera,
    Image,
    Edit,
    Phone,
    Hourglass,
    AddCall,
    Info,
    Fax,
    Copy,
    CallSplit,
    Speaker,
    Mic,
    Robot,
    Tune,
    Voicemail,
    Forward,
    Link,
    Delete,
    Refresh,
    Check,
    Add,
    Close,
    PersonAdd,
    PhoneInTalk,
    Folder,
    Document,
    File,
    Pdf,
    More,
    Send,
    Play,
    Sparkle,
    Checklist,
};

QIcon roomIcon(RoomIcon icon, const QColor &color, int size = 24);
QPixmap roomIconPixmap(RoomIcon icon, const QColor &color, int size, qreal ratio);

// The pieces every room management screen is built from: white cards on the page background,
// their title rows, texts in a few kinds, buttons and the page's scrolling column.
namespace RoomAdminUi {

using ThemePaint::primary;
using ThemePaint::secondary;
using ThemePaint::strongText;
QColor grey();
QColor green();

enum class Text {
    Body,     // 14, the strong text colour
    Bold,     // 14 bold
    SemiBold, // 14 semi-bold
    Title,    // 16 bold: the name in a header
    Small,    // 12 grey
    Note,     // 12 grey, wrapping
    Danger,   // 14 red
    Success,  // 14 green
};
PlainLabel *label(const QString &text, Text kind = Text::Body, QWidget *parent = nullptr);
// A bold "ON" in the accent colour or a bold grey "OFF".
PlainLabel *onOffLabel(bool on, QWidget *parent = nullptr);
QLabel *iconLabel(RoomIcon icon, const QColor &color, int size, QWidget *parent = nullptr);

// A white card with rounded corners; its layout is a QVBoxLayout with the card's padding.
QFrame *card(const QString &objectName, QWidget *parent = nullptr);
QVBoxLayout *cardLayout(QFrame *card);
// A row: the icon in the accent colour, the bold title, then (at the right end) the trailing
// widget when given.
QWidget *titleRow(RoomIcon icon, const QString &title, QWidget *trailing = nullptr, QWidget *parent = nullptr);
QWidget *divider(QWidget *parent = nullptr);

// Buttons. The icon is drawn in the text's colour.
QPushButton *textButton(const QString &text, std::optional<RoomIcon> icon = std::nullopt, QWidget *parent = nullptr,
                        bool destructive = false);
QPushButton *filledButton(const QString &text, std::optional<RoomIcon> icon = std::nullopt, QWidget *parent = nullptr);
QPushButton *outlinedButton(const QString &text, std::optional<RoomIcon> icon = std::nullopt,
                            QWidget *parent = nullptr);
QToolButton *iconButton(RoomIcon icon, const QString &toolTip, const QColor &color, QWidget *parent = nullptr);
// A choice of exactly one of the values, shown as segments side by side (object names
// objectPrefix + "_" + value). onPick runs when the user picks a segment, the current one included.
QWidget *segmented(const QStringList &values, const QStringList &labels, const QString &current,
                   const QString &objectPrefix, std::function<void(const QString &)> onPick, QWidget *parent = nullptr);
// A selectable chip (a checkable button).
QPushButton *chip(const QString &text, bool selected, QWidget *parent = nullptr);

// A small spinner in place of a control whose action is on its way.
QWidget *spinner(int size = 18, QWidget *parent = nullptr, const QColor &color = QColor());

// The page's scrolling column of cards: the content widget's layout is returned.
QScrollArea *pageScroll(QWidget *parent, QWidget **content, QVBoxLayout **column);

} // namespace RoomAdminUi
