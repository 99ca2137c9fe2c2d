/*
 * Builds the small widgets that the room management screens are put together from. The functions
 * keep no state of their own: what is checked lives in the buttons, and a widget belongs to the
 * parent passed in. Much of the look is not set here but left to style rules, which find the
 * widgets by dynamic properties such as "roomAdminText" or "roomAdminCard", so renaming a property
 * or one of its values drops the look without a build error. The larger pieces use the smaller
 * ones, as titleRow() does with iconLabel() and label().
 */
#include "chat/screens/room_admin_widgets.h"

#include "core/theme/app_theme.h"
#include "ui/accessibility.h"
#include "ui/app_icons.h"
#include "ui/app_style.h"
#include "ui/plain_label.h"
#include "ui/widgets/progress_ring.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
// Without an icon the button stays as makeButton() returned it, icon size included.
void setButtonIcon(QPushButton *button, std::optional<AppIcon> icon, const QColor &color)
{
    if (icon) {
        button->setIcon(appIcon(*icon, color, 18));
        button->setIconSize(QSize(18, 18));
    }
}
} // namespace

namespace RoomAdminUi {

QColor grey() { return QColor::fromRgba(ScreenColors::roomAdminGrey); }
QColor green() { return QColor(0x1B, 0x7F, 0x4B); }

PlainLabel *label(const QString &text, Text kind, QWidget *parent)
{
    // Small and Note share the look "small" below and differ only here: Note wraps over several
    // lines, while Small stays on one, as Bold, SemiBold and Title do.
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
    // Qt does not re-evaluate property selectors by itself, so changing this property on a label
    // already shown also needs its style polished again.
    l->setProperty("roomAdminText", QString::fromLatin1(look));
    return l;
}

// Text and property are both fixed here from the same flag; code that flips the label later has to
// change the two together.
PlainLabel *onOffLabel(bool on, QWidget *parent)
{
    auto *l = new PlainLabel(on ? QStringLiteral("ON") : QStringLiteral("OFF"), parent);
    l->setProperty("roomAdminOnOff", on ? QStringLiteral("on") : QStringLiteral("off"));
    return l;
}

QLabel *iconLabel(AppIcon icon, const QColor &color, int size, QWidget *parent)
{
    auto *l = new QLabel(parent);
    l->setFixedSize(size, size);
    // The pixmap is drawn for the pixel ratio of the parent; without a parent there is no screen
    // to ask, and 2.0 is used.
    l->setPixmap(appIconPixmap(icon, color, size, parent ? parent->devicePixelRatioF() : 2.0));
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

// Null when the frame has no layout or one of another type, so pass a frame made by card().
QVBoxLayout *cardLayout(QFrame *card) { return qobject_cast<QVBoxLayout *>(card->layout()); }

QWidget *titleRow(AppIcon icon, const QString &title, QWidget *trailing, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(iconLabel(icon, primary(), 20, row));
    // Stretch 1 gives the title all the spare width, which pushes the trailing widget to the right
    // end.
    layout->addWidget(label(title, Text::Bold, row), 1);
    if (trailing) {
        // The row takes the trailing widget over, whatever parent it had, and deletes it with
        // itself.
        trailing->setParent(row);
        layout->addWidget(trailing);
    }
    return row;
}

QWidget *divider(QWidget *parent)
{
    auto *line = new QWidget(parent);
    line->setFixedHeight(1);
    // A plain QWidget paints a background from a style sheet only with this attribute; without it
    // the line could stay invisible.
    line->setAttribute(Qt::WA_StyledBackground);
    line->setProperty("divider", QStringLiteral("true"));
    return line;
}

QPushButton *textButton(const QString &text, std::optional<AppIcon> icon, QWidget *parent, bool destructive)
{
    QPushButton *button = makeButton(text, ButtonKind::Text, parent);
    if (destructive) {
        setDestructive(button, true);
    }
    setButtonIcon(button, icon, destructive ? secondary() : primary());
    button->setAccessibleName(text);
    return button;
}

QPushButton *filledButton(const QString &text, std::optional<AppIcon> icon, QWidget *parent)
{
    QPushButton *button = makeButton(text, ButtonKind::Filled, parent);
    setButtonIcon(button, icon, Qt::white);
    button->setAccessibleName(text);
    return button;
}

QPushButton *outlinedButton(const QString &text, std::optional<AppIcon> icon, QWidget *parent)
{
    QPushButton *button = makeButton(text, ButtonKind::Outlined, parent);
    setButtonIcon(button, icon, primary());
    button->setAccessibleName(text);
    return button;
}

// The button has no text, so the tool tip doubles as the name that assistive technology reads. The
// 20 pixel icon in a 36 pixel square leaves 8 pixels to click on each side.
QToolButton *iconButton(AppIcon icon, const QString &toolTip, const QColor &color, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setIcon(appIcon(icon, color, 20));
    button->setIconSize(QSize(20, 20));
    button->setFixedSize(36, 36);
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoRaise(true);
    button->setProperty("roomAdminIconButton", QStringLiteral("true"));
    return button;
}

// values and labels run in parallel by index: values go into object names and onPick, labels are
// what the user sees. A missing label gives an empty segment, as value(i) returns an empty string
// past the end. onPick must hold a function, since a click calls it unchecked.
QWidget *segmented(const QStringList &values, const QStringList &labels, const QString &current,
                   const QString &objectPrefix, std::function<void(const QString &)> onPick, QWidget *parent)
{
    auto *box = new QWidget(parent);
    box->setObjectName(objectPrefix);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto *group = new QButtonGroup(box);
    // Checking one segment unchecks the others, and a click on the checked one leaves it checked.
    // If current matches none of the values, the row starts with nothing picked.
    group->setExclusive(true);
    for (qsizetype i = 0; i < values.size(); ++i) {
        auto *segment = new QPushButton(labels.value(i), box);
        segment->setObjectName(objectPrefix + QLatin1Char('_') + values[i]);
        segment->setCheckable(true);
        segment->setChecked(values[i] == current);
        segment->setCursor(Qt::PointingHandCursor);
        // One choice of several, the one made read as checked: whatever checks a segment (a
        // click, Space, assistive technology's "Toggle") picks it.
        Accessibility::describe(segment, QAccessible::RadioButton, labels.value(i));
        // The position tells the style which corners are outer ones: three values give "first",
        // "middle", "last", two give "first", "last", and a single one gives "only".
        const bool first = i == 0;
        const bool last = i == values.size() - 1;
        segment->setProperty("roomAdminSegment", first && last ? QStringLiteral("only")
                                                 : first       ? QStringLiteral("first")
                                                 : last        ? QStringLiteral("last")
                                                               : QStringLiteral("middle"));
        group->addButton(segment);
        row->addWidget(segment, 1);
        const QString value = values[i];
        // Connected to clicked, not toggled, so the setChecked() above and the unchecking of a
        // neighbour do not call onPick. Each connection holds its own copy of onPick and of the
        // value, and ends with the box.
        QObject::connect(segment, &QPushButton::clicked, box, [onPick, value] { onPick(value); });
    }
    return box;
}

QPushButton *chip(const QString &text, bool selected, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    // Qt flips the checked state before it emits clicked, so a handler reads the new state from
    // isChecked(). Chips are in no group here, so several can be checked at once.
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
    // The default colour argument is an invalid QColor, which stands for the primary colour.
    auto *ring = new ProgressRing(size, color.isValid() ? color : primary(), parent);
    ring->setObjectName(QStringLiteral("busy"));
    return ring;
}

// Both out pointers are written without a check, so neither may be null. Cards go into *column,
// which is the layout of *content.
QScrollArea *pageScroll(QWidget *parent, QWidget **content, QVBoxLayout **column)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setObjectName(QStringLiteral("roomAdminScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Not a Tab stop of its own: the page scrolls to the control that takes the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    // Made without a parent because setWidget() below takes ownership. Its layout is installed
    // before that call, as QScrollArea requires for the content to show.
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
