#include "chat/screens/room_admin_widgets.h"

#include "core/theme/app_theme.h"
#include "ui/accessibility.h"
#include "ui/app_style.h"
#include "ui/icons.h"
#include "ui/plain_label.h"
#include "ui/widgets/progress_ring.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
const char *pathOf(RoomIcon icon)
{
    switch (icon) {
    case RoomIcon::Bell:
        return "M12 22c1.1 0 2-.9 2-2h-4c0 1.1.89 2 2 2zm6-6v-5c0-3.07-1.64-5.64-4.5-6.32V4c0-.83-.67-1.5-1.5-1.5s-1.5"
               ".67-1.5 1.5v.68C7.63 5.36 6 7.92 6 11v5l-2 2v1h16v-1l-2-2z";
    case RoomIcon::Clock:
        return "M11.99 2C6.47 2 2 6.48 2 12s4.47 10 9.99 10C17.52 22 22 17.52 22 12S17.52 2 11.99 2zM12 20c-4.42 "
               "0-8-3.58"
               "-8-8s3.58-8 8-8 8 3.58 8 8-3.58 8-8 8zm.5-13H11v6l5.25 3.15.75-1.23-4.5-2.67z";
    case RoomIcon::Camera:
        return "M9 2L7.17 4H4c-1.1 0-2 .9-2 2v12c0 1.1.9 2 2 2h16c1.1 0 2-.9 2-2V6c0-1.1-.9-2-2-2h-3.17L15 2H9zm3 "
               "15c-2.76"
               " 0-5-2.24-5-5s2.24-5 5-5 5 2.24 5 5-2.24 5-5 5zm0-8.2c-1.77 0-3.2 1.43-3.2 3.2s1.43 3.2 3.2 3.2 "
               "3.2-1.43"
               " 3.2-3.2-1.43-3.2-3.2-3.2z";
    case RoomIcon::Image:
        return "M21 19V5c0-1.1-.9-2-2-2H5c-1.1 0-2 .9-2 2v14c0 1.1.9 2 2 2h14c1.1 0 2-.9 2-2zM8.5 13.5l2.5 3.01L14.5 "
               "12l4.5"
               " 6H5l3.5-4.5z";
    case RoomIcon::Edit:
        return "M3 17.25V21h3.75L17.81 9.94l-3.75-3.75L3 17.25zM20.71 7.04c.39-.39.39-1.02 "
               "0-1.41l-2.34-2.34c-.39-.39-1.02"
               "-.39-1.41 0l-1.83 1.83 3.75 3.75 1.83-1.83z";
    case RoomIcon::Phone:
        return "M20.01 15.38c-1.23 0-2.42-.2-3.53-.56-.35-.12-.74-.03-1.01.24l-1.57 "
               "1.97c-2.83-1.35-5.48-3.9-6.89-6.83l1.95"
               "-1.66c.27-.28.35-.67.24-1.02-.37-1.11-.56-2.3-.56-3.53 0-.54-.45-.99-.99-.99H4.19C3.65 3 3 3.24 3 3.99 "
               "3 "
               "13.28 10.73 21 20.01 21c.71 0 .99-.63.99-1.18v-3.45c0-.54-.45-.99-.99-.99z";
    case RoomIcon::Hourglass:
        return "M6 2v6h.01L6 8.01 10 12l-4 4 .01.01H6V22h12v-5.99h-.01L18 16l-4-4 4-3.99-.01-.01H18V2H6zm10 "
               "14.5V20H8v-3.5"
               "l4-4 4 4zm-4-5l-4-4V4h8v3.5l-4 4z";
    case RoomIcon::AddCall:
        return "M20 15.5c-1.25 0-2.45-.2-3.57-.57-.35-.11-.74-.03-1.02.24l-2.2 "
               "2.2c-2.83-1.44-5.15-3.75-6.59-6.59l2.2-2.21"
               "c.28-.26.36-.65.25-1C8.7 6.45 8.5 5.25 8.5 4c0-.55-.45-1-1-1H4c-.55 0-1 .45-1 1 0 9.39 7.61 17 17 17 "
               ".55 0 "
               "1-.45 1-1v-3.5c0-.55-.45-1-1-1zM21 6h-3V3h-2v3h-3v2h3v3h2V8h3z";
    case RoomIcon::Info:
        return "M11 7h2v2h-2zm0 4h2v6h-2zm1-9C6.48 2 2 6.48 2 12s4.48 10 10 10 10-4.48 10-10S17.52 2 12 2zm0 18c-4.41 "
               "0-8"
               "-3.59-8-8s3.59-8 8-8 8 3.59 8 8-3.59 8-8 8z";
    case RoomIcon::Fax:
        return "M19 8H5c-1.66 0-3 1.34-3 3v6h4v4h12v-4h4v-6c0-1.66-1.34-3-3-3zm-3 11H8v-5h8v5zm3-7c-.55 "
               "0-1-.45-1-1s.45-1 "
               "1-1 1 .45 1 1-.45 1-1 1zm-1-9H6v4h12V3z";
    case RoomIcon::Copy:
        return "M16 1H4c-1.1 0-2 .9-2 2v14h2V3h12V1zm3 4H8c-1.1 0-2 .9-2 2v14c0 1.1.9 2 2 2h11c1.1 0 2-.9 "
               "2-2V7c0-1.1-.9-"
               "2-2-2zm0 16H8V7h11v14z";
    case RoomIcon::CallSplit:
        return "M14 4l2.29 2.29-2.88 2.88 1.42 1.42 2.88-2.88L20 10V4zm-4 0H4v6l2.29-2.29 4.71 "
               "4.7V20h2v-8.41l-5.29-5.3z";
    case RoomIcon::Speaker:
        return "M9 13c2.21 0 4-1.79 4-4s-1.79-4-4-4-4 1.79-4 4 1.79 4 4 4zm0 2c-2.67 0-8 1.34-8 "
               "4v2h16v-2c0-2.66-5.33-4-8"
               "-4zm7.76-9.64l-1.68 1.69c.84 1.18.84 2.71 0 3.89l1.68 1.69c2.02-2.02 2.02-5.07 0-7.27zM20.07 2l-1.63 "
               "1.63c2.77 3.02 2.77 7.56 0 10.74L20.07 16c3.9-3.89 3.91-9.95 0-14z";
    case RoomIcon::Mic:
        return "M12 14c1.66 0 2.99-1.34 2.99-3L15 5c0-1.66-1.34-3-3-3S9 3.34 9 5v6c0 1.66 1.34 3 3 3zm5.3-3c0 3-2.54 "
               "5.1"
               "-5.3 5.1S6.7 14 6.7 11H5c0 3.41 2.72 6.23 6 6.72V21h2v-3.28c3.28-.48 6-3.3 6-6.72h-1.7z";
    case RoomIcon::Robot:
        return "M20 9V7c0-1.1-.9-2-2-2h-3c0-1.66-1.34-3-3-3S9 3.34 9 5H6c-1.1 0-2 .9-2 2v2c-1.66 0-3 1.34-3 3s1.34 3 3 "
               "3v4"
               "c0 1.1.9 2 2 2h12c1.1 0 2-.9 2-2v-4c1.66 0 3-1.34 3-3s-1.34-3-3-3zM7.5 11.5c0-.83.67-1.5 "
               "1.5-1.5s1.5.67 1.5 "
               "1.5S9.83 13 9 13s-1.5-.67-1.5-1.5zM16 17H8v-2h8v2zm-1-4c-.83 0-1.5-.67-1.5-1.5S14.17 10 15 10s1.5.67 "
               "1.5 "
               "1.5S15.83 13 15 13z";
    case RoomIcon::Tune:
        return "M3 17v2h6v-2H3zM3 5v2h10V5H3zm10 16v-2h8v-2h-8v-2h-2v6h2zM7 9v2H3v2h4v2h2V9H7zm14 "
               "4v-2H11v2h10zm-6-4h2V7h4"
               "V5h-4V3h-2v6z";
    case RoomIcon::Voicemail:
        return "M18.5 6C15.46 6 13 8.46 13 11.5c0 1.33.47 2.55 1.26 3.5H9.74c.79-.95 1.26-2.17 1.26-3.5C11 8.46 8.54 6 "
               "5.5 "
               "6S0 8.46 0 11.5 2.46 17 5.5 17h13c3.04 0 5.5-2.46 5.5-5.5S21.54 6 18.5 6zm-13 9C3.57 15 2 13.43 2 "
               "11.5S3.57"
               " 8 5.5 8 9 9.57 9 11.5 7.43 15 5.5 15zm13 0c-1.93 0-3.5-1.57-3.5-3.5S16.57 8 18.5 8 22 9.57 22 11.5 "
               "20.43 "
               "15 18.5 15z";
    case RoomIcon::Forward:
        return "M18 11l5-5-5-5v3h-4v4h4v3zm2 4.5c-1.25 0-2.45-.2-3.57-.57-.35-.11-.74-.03-1.02.24l-2.2 "
               "2.2c-2.83-1.44-5.15"
               "-3.75-6.59-6.59l2.2-2.21c.28-.26.36-.65.25-1C8.7 6.45 8.5 5.25 8.5 4c0-.55-.45-1-1-1H4c-.55 0-1 .45-1 "
               "1 0 "
               "9.39 7.61 17 17 17 .55 0 1-.45 1-1v-3.5c0-.55-.45-1-1-1z";
    case RoomIcon::Link:
        return "M3.9 12c0-1.71 1.39-3.1 3.1-3.1h4V7H7c-2.76 0-5 2.24-5 5s2.24 5 5 5h4v-1.9H7c-1.71 "
               "0-3.1-1.39-3.1-3.1zM8 "
               "13h8v-2H8v2zm9-6h-4v1.9h4c1.71 0 3.1 1.39 3.1 3.1s-1.39 3.1-3.1 3.1h-4V17h4c2.76 0 5-2.24 "
               "5-5s-2.24-5-5-5z";
    case RoomIcon::Delete:
        return "M6 19c0 1.1.9 2 2 2h8c1.1 0 2-.9 2-2V7H6v12zM8 9h8v10H8V9zm7.5-5l-1-1h-5l-1 1H5v2h14V4z";
    case RoomIcon::Refresh:
        return "M17.65 6.35C16.2 4.9 14.21 4 12 4c-4.42 0-7.99 3.58-7.99 8s3.57 8 7.99 8c3.73 0 6.84-2.55 "
               "7.73-6h-2.08c-.82"
               " 2.33-3.04 4-5.65 4-3.31 0-6-2.69-6-6s2.69-6 6-6c1.66 0 3.14.69 4.22 1.78L13 11h7V4l-2.35 2.35z";
    case RoomIcon::Check:
        return "M9 16.17L4.83 12l-1.42 1.41L9 19 21 7l-1.41-1.41z";
    case RoomIcon::Add:
        return "M19 13h-6v6h-2v-6H5v-2h6V5h2v6h6v2z";
    case RoomIcon::Close:
        return "M19 6.41L17.59 5 12 10.59 6.41 5 5 6.41 10.59 12 5 17.59 6.41 19 12 13.41 17.59 19 19 17.59 13.41 12z";
    case RoomIcon::PersonAdd:
        return "M15 12c2.21 0 4-1.79 4-4s-1.79-4-4-4-4 1.79-4 4 1.79 4 4 4zm-9-2V7H4v3H1v2h3v3h2v-3h3v-2H6zm9 4c-2.67 "
               "0-8 "
               "1.34-8 4v2h16v-2c0-2.66-5.33-4-8-4z";
    case RoomIcon::PhoneInTalk:
        return "M20 15.5c-1.25 0-2.45-.2-3.57-.57-.35-.11-.74-.03-1.02.24l-2.2 "
               "2.2c-2.83-1.44-5.15-3.75-6.59-6.59l2.2-2.21"
               "c.28-.26.36-.65.25-1C8.7 6.45 8.5 5.25 8.5 4c0-.55-.45-1-1-1H4c-.55 0-1 .45-1 1 0 9.39 7.61 17 17 17 "
               ".55 0 "
               "1-.45 1-1v-3.5c0-.55-.45-1-1-1zM19 12h2c0-4.97-4.03-9-9-9v2c3.87 0 7 3.13 7 7zm-4 "
               "0h2c0-2.76-2.24-5-5-5v2c"
               "1.66 0 3 1.34 3 3z";
    case RoomIcon::Folder:
        return "M10 4H4c-1.1 0-1.99.9-1.99 2L2 18c0 1.1.9 2 2 2h16c1.1 0 2-.9 2-2V8c0-1.1-.9-2-2-2h-8l-2-2z";
    case RoomIcon::Document:
        return "M14 2H6c-1.1 0-1.99.9-1.99 2L4 20c0 1.1.89 2 1.99 2H18c1.1 0 2-.9 2-2V8l-6-6zm2 "
               "16H8v-2h8v2zm0-4H8v-2h8v2z"
               "m-3-5V3.5L18.5 9H13z";
    case RoomIcon::File:
        return "M6 2c-1.1 0-1.99.9-1.99 2L4 20c0 1.1.89 2 1.99 2H18c1.1 0 2-.9 2-2V8l-6-6H6zm7 7V3.5L18.5 9H13z";
    case RoomIcon::Pdf:
        return "M20 2H8c-1.1 0-2 .9-2 2v12c0 1.1.9 2 2 2h12c1.1 0 2-.9 2-2V4c0-1.1-.9-2-2-2zm-8.5 7.5c0 .83-.67 "
               "1.5-1.5 "
               "1.5H9v2H7.5V7H10c.83 0 1.5.67 1.5 1.5v1zm5 2c0 .83-.67 1.5-1.5 1.5h-2.5V7H15c.83 0 1.5.67 1.5 "
               "1.5v3zm4-3H19"
               "v1h1.5V11H19v2h-1.5V7h3v1.5zM9 9.5h1v-1H9v1zM4 6H2v14c0 1.1.9 2 2 2h14v-2H4V6zm10 5.5h1v-3h-1v3z";
    case RoomIcon::More:
        return "M12 8c1.1 0 2-.9 2-2s-.9-2-2-2-2 .9-2 2 .9 2 2 2zm0 2c-1.1 0-2 .9-2 2s.9 2 2 2 2-.9 2-2-.9-2-2-2zm0 "
               "6c-1.1"
               " 0-2 .9-2 2s.9 2 2 2 2-.9 2-2-.9-2-2-2z";
    case RoomIcon::Send:
        return "M2.01 21L23 12 2.01 3 2 10l15 2-15 2z";
    case RoomIcon::Play:
        return "M8 5v14l11-7z";
    case RoomIcon::Sparkle:
        return "M19 9l1.25-2.75L23 5l-2.75-1.25L19 1l-1.25 2.75L15 5l2.75 1.25L19 9zm-7.5.5L9 4 6.5 9.5 1 12l5.5 2.5L9 "
               "20l2.5-5.5L17 12l-5.5-2.5zM19 15l-1.25 2.75L15 19l2.75 1.25L19 23l1.25-2.75L23 19l-2.75-1.25L19 15z";
    case RoomIcon::Checklist:
        return "M22 7h-9v2h9V7zm0 8h-9v2h9v-2zM5.54 11L2 7.46l1.41-1.41 2.12 2.12 4.24-4.24 1.41 1.41L5.54 11zm0 8L2 "
               "15.46l1.41-1.41 2.12 2.12 4.24-4.24 1.41 1.41L5.54 19z";
    }
    return "";
}

void setButtonIcon(QPushButton *button, std::optional<RoomIcon> icon, const QColor &color)
{
    if (icon) {
        button->setIcon(roomIcon(*icon, color, 18));
        button->setIconSize(QSize(18, 18));
    }
}
} // namespace

QIcon roomIcon(RoomIcon icon, const QColor &color, int size) { return pathIcon(pathOf(icon), color, size); }

QPixmap roomIconPixmap(RoomIcon icon, const QColor &color, int size, qreal ratio)
{
    return pathIconPixmap(pathOf(icon), color, size, ratio);
}

namespace RoomAdminUi {

QColor grey() { return QColor::fromRgba(ScreenColors::roomAdminGrey); }
QColor green() { return QColor(0x1B, 0x7F, 0x4B); }

PlainLabel *label(const QString &text, Text kind, QWidget *parent)
{
    const bool wraps = kind == Text::Note || kind == Text::Body || kind == Text::Danger || kind == Text::Success;
    auto *l = new PlainLabel(text, wraps ? PlainLabel::Wrap::WordWrap : PlainLabel::Wrap::NoWrap, parent);
    // The theme's screen rules give each kind its size, weight and colour.
    const char *look = "body";
    switch (kind) {
    case Text::Body:
        break;
    case Text::Bold:
        look = "bold";
        break;
    case Text::SemiBold:
        look = "semiBold";
        break;
    case Text::Title:
        look = "title";
        break;
    case Text::Small:
    case Text::Note:
        look = "small";
        break;
    case Text::Danger:
        look = "danger";
        break;
    case Text::Success:
        look = "success";
        break;
    }
    l->setProperty("roomAdminText", QString::fromLatin1(look));
    return l;
}

PlainLabel *onOffLabel(bool on, QWidget *parent)
{
    auto *l = new PlainLabel(on ? QStringLiteral("ON") : QStringLiteral("OFF"), parent);
    l->setProperty("roomAdminOnOff", on ? QStringLiteral("on") : QStringLiteral("off"));
    return l;
}

QLabel *iconLabel(RoomIcon icon, const QColor &color, int size, QWidget *parent)
{
    auto *l = new QLabel(parent);
    l->setFixedSize(size, size);
    l->setPixmap(roomIconPixmap(icon, color, size, parent ? parent->devicePixelRatioF() : 2.0));
    l->setProperty("roomAdminIcon", QStringLiteral("true"));
    return l;
}

QFrame *card(const QString &objectName, QWidget *parent)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(objectName);
    frame->setProperty("roomAdminCard", QStringLiteral("true"));
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(8);
    return frame;
}

QVBoxLayout *cardLayout(QFrame *card) { return qobject_cast<QVBoxLayout *>(card->layout()); }

QWidget *titleRow(RoomIcon icon, const QString &title, QWidget *trailing, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(iconLabel(icon, primary(), 20, row));
    layout->addWidget(label(title, Text::Bold, row), 1);
    if (trailing) {
        trailing->setParent(row);
        layout->addWidget(trailing);
    }
    return row;
}

QWidget *divider(QWidget *parent)
{
    auto *line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAttribute(Qt::WA_StyledBackground);
    line->setProperty("divider", QStringLiteral("true"));
    return line;
}

QPushButton *textButton(const QString &text, std::optional<RoomIcon> icon, QWidget *parent, bool destructive)
{
    QPushButton *button = makeButton(text, ButtonKind::Text, parent);
    if (destructive) {
        setDestructive(button, true);
    }
    setButtonIcon(button, icon, destructive ? secondary() : primary());
    button->setAccessibleName(text);
    return button;
}

QPushButton *filledButton(const QString &text, std::optional<RoomIcon> icon, QWidget *parent)
{
    QPushButton *button = makeButton(text, ButtonKind::Filled, parent);
    setButtonIcon(button, icon, Qt::white);
    button->setAccessibleName(text);
    return button;
}

QPushButton *outlinedButton(const QString &text, std::optional<RoomIcon> icon, QWidget *parent)
{
    QPushButton *button = makeButton(text, ButtonKind::Outlined, parent);
    setButtonIcon(button, icon, primary());
    button->setAccessibleName(text);
    return button;
}

QToolButton *iconButton(RoomIcon icon, const QString &toolTip, const QColor &color, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setIcon(roomIcon(icon, color, 20));
    button->setIconSize(QSize(20, 20));
    button->setFixedSize(36, 36);
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoRaise(true);
    button->setProperty("roomAdminIconButton", QStringLiteral("true"));
    return button;
}

QWidget *segmented(const QStringList &values, const QStringList &labels, const QString &current,
                   const QString &objectPrefix, std::function<void(const QString &)> onPick, QWidget *parent)
{
    auto *box = new QWidget(parent);
    box->setObjectName(objectPrefix);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto *group = new QButtonGroup(box);
    group->setExclusive(true);
    for (qsizetype i = 0; i < values.size(); ++i) {
        auto *segment = new QPushButton(labels.value(i), box);
        segment->setObjectName(objectPrefix + QLatin1Char('_') + values[i]);
        segment->setCheckable(true);
        segment->setChecked(values[i] == current);
        segment->setCursor(Qt::PointingHandCursor);
        // Whatever checks a segment (a click, Space, assistive technology's "Toggle") picks it.
        Accessibility::describe(segment, QAccessible::CheckBox, labels.value(i));
        const bool first = i == 0;
        const bool last = i == values.size() - 1;
        segment->setProperty("roomAdminSegment", first && last ? QStringLiteral("only")
                                                 : first       ? QStringLiteral("first")
                                                 : last        ? QStringLiteral("last")
                                                               : QStringLiteral("middle"));
        group->addButton(segment);
        row->addWidget(segment, 1);
        const QString value = values[i];
        QObject::connect(segment, &QPushButton::clicked, box, [onPick, value] { onPick(value); });
    }
    return box;
}

QPushButton *chip(const QString &text, bool selected, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setCheckable(true);
    button->setChecked(selected);
    button->setCursor(Qt::PointingHandCursor);
    // Whatever checks a chip (a click, Space, assistive technology's "Toggle") is its click.
    Accessibility::describe(button, QAccessible::CheckBox, text);
    button->setProperty("roomAdminChip", QStringLiteral("true"));
    return button;
}

QWidget *spinner(int size, QWidget *parent, const QColor &color)
{
    auto *ring = new ProgressRing(size, color.isValid() ? color : primary(), parent);
    ring->setObjectName(QStringLiteral("busy"));
    return ring;
}

QScrollArea *pageScroll(QWidget *parent, QWidget **content, QVBoxLayout **column)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setObjectName(QStringLiteral("roomAdminScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Not a Tab stop of its own: the page scrolls to the control that takes the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto *inner = new QWidget;
    inner->setObjectName(QStringLiteral("roomAdminContent"));
    auto *layout = new QVBoxLayout(inner);
    layout->setContentsMargins(16, 12, 16, 24);
    layout->setSpacing(12);
    scroll->setWidget(inner);
    *content = inner;
    *column = layout;
    return scroll;
}

} // namespace RoomAdminUi
