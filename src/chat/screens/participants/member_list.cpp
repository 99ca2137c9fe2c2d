/*
 * Paints a room's members as fixed-height rows in one widget and turns clicks, keys and
 * accessibility presses on a row's menu glyph into the onMenu callback. setMembers replaces the
 * data and sizes the widget, so a row number and a y position convert into each other through
 * rowHeight alone. Painting, hit testing and the accessible controls share hasMenu and menuRect,
 * which keeps the drawn glyph and its clickable area together. The current row belongs to the
 * keyboard: it is ringed while the widget has focus, and a click on a glyph does not move it.
 */
#include "chat/screens/participants/member_list.h"

#include "chat/screens/participants/room_participants_logic.h"
#include "chat/screens/room_admin_widgets.h"
#include "chat/screens/room_pictures.h"
#include "ui/accessibility.h"
#include "ui/accessible_rows.h"
#include "ui/app_icons.h"
#include "ui/image_loader.h"
#include "ui/widgets/avatar_picture.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QtMath>

#include <algorithm>

using namespace RoomAdminUi;

namespace {
constexpr QRgb ownerBlue = 0xFF213A70;
constexpr QRgb memberRed = 0xFFE83929;
} // namespace

QColor MemberList::initialBack(bool owner)
{
    if (owner) {
        return QColor::fromRgba(ownerBlue);
    }
    // The owner's circle is opaque; this one is the initial's own red at 20% opacity, so the shade
    // seen depends on the background under the list.
    QColor c = QColor::fromRgba(memberRed);
    c.setAlphaF(0.2);
    return c;
}

QColor MemberList::initialFore(bool owner) { return owner ? QColor(Qt::white) : QColor::fromRgba(memberRed); }

// The members card's rows, painted (a room of hundreds of members costs what its visible rows
// cost): avatar, name over the role, and the menu glyph for every member but the owner.
MemberList::MemberList(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("memberList"));
    // Without tracking, Qt sends move events only while a button is held, and the cursor and
    // tooltip would not follow a plain hover.
    setMouseTracking(true);
    // Tab reaches the list; the arrows move between members and Enter opens a member's menu.
    setFocusPolicy(Qt::StrongFocus);
    // Each painted member read as an item: the name and the role. A click on the row itself
    // does nothing, so the row offers no "Press": its menu glyph does, as a button of its own.
    PaintedRows rows;
    // The callbacks read m_members when they are called, so setMembers need not register the rows
    // again.
    rows.count = [this] { return rowCount(); };
    rows.text = [this](int row) {
        const User &m = m_members.at(row);
        return Accessibility::rowText({m.name, RoomParticipantsRules::roleText(m.role)});
    };
    rows.rect = [this](int row) { return QRect(0, row * rowHeight, width(), rowHeight); };
    Accessibility::describeRows(this, QStringLiteral("メンバー"), std::move(rows));
    // The menu glyph is a button of its row, named after the member; the menu key on the current
    // row opens it too.
    Accessibility::setRowControls(this, [this](int row) {
        if (!hasMenu(row)) {
            return QList<RowControl>();
        }
        RowControl menu;
        menu.name = memberMenuName(m_members.at(row));
        // menuRect is in widget coordinates, and the control's rectangle is relative to its row.
        // For row 2 the top is 104 + 8 = 112, and taking off 104 leaves 8.
        menu.rect = menuRect(row).translated(0, -row * rowHeight);
        menu.shortcut = QKeySequence(Qt::SHIFT | Qt::Key_F10).toString();
        menu.press = [this, row] {
            // The press may come after the list has shrunk, so the captured row is checked against
            // the present size before it is used.
            if (row < m_members.size() && onMenu) {
                onMenu(m_members.at(row));
            }
        };
        return QList<RowControl>{menu};
    });
    // A row whose picture was not there yet was painted with its initial; the repaint asks the
    // loader again.
    connect(&ImageLoader::instance(), &ImageLoader::loaded, this, [this] { update(); });
}

void MemberList::setMembers(QList<User> members, std::optional<qint64> ownerId)
{
    if (members == m_members && ownerId == m_ownerId) {
        return;
    }
    m_members = std::move(members);
    m_ownerId = ownerId;
    // The keyboard keeps its row number where it can: row 4 of 5 becomes row 2 when three members
    // are left, and -1 becomes 0 with the first members. The empty list is handled apart because
    // std::clamp needs an upper bound that is not below the lower one.
    m_current = m_members.isEmpty() ? -1 : std::clamp(m_current, 0, static_cast<int>(m_members.size()) - 1);
    setFixedHeight(static_cast<int>(m_members.size()) * rowHeight);
    update();
}

void MemberList::setCurrentRow(int row)
{
    if (m_members.isEmpty()) {
        return;
    }
    // Clamping lets the key handler pass m_current - 1 or + 1 unchecked: Up on row 0 stays on row
    // 0.
    m_current = std::clamp(row, 0, static_cast<int>(m_members.size()) - 1);
    update();
}

void MemberList::keyPressEvent(QKeyEvent *event)
{
    const bool menuKey =
        event->key() == Qt::Key_Menu || (event->key() == Qt::Key_F10 && event->modifiers().testFlag(Qt::ShiftModifier));
    switch (event->key()) {
    case Qt::Key_Up:
        setCurrentRow(m_current - 1);
        return;
    case Qt::Key_Down:
        setCurrentRow(m_current + 1);
        return;
    case Qt::Key_Home:
        setCurrentRow(0);
        return;
    case Qt::Key_End:
        setCurrentRow(static_cast<int>(m_members.size()) - 1);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // Leaving the switch leads to the menu call below; the Menu key and Shift+F10 get there
        // through the default branch.
        break;
    default:
        if (!menuKey) {
            QWidget::keyPressEvent(event);
            return;
        }
    }
    // The range test must come before hasMenu, which indexes the list unchecked. On the owner's
    // row the key does nothing.
    if (m_current >= 0 && m_current < m_members.size() && hasMenu(m_current) && onMenu) {
        onMenu(m_members.at(m_current));
    }
}

void MemberList::focusInEvent(QFocusEvent *event)
{
    if (m_current < 0) {
        setCurrentRow(0);
    }
    QWidget::focusInEvent(event);
    // The focus ring is painted from hasFocus(), so gaining and losing focus both need a repaint.
    update();
}

void MemberList::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}

QString MemberList::memberMenuName(const User &member) { return member.name + QStringLiteral("のメニュー"); }

bool MemberList::hasMenu(int row) const
{
    // The row must be valid. The menu depends on the member's role, while the circle's colours in
    // paintEvent depend on the owner id given to setMembers.
    return RoomParticipantsRules::adminMenuLabel(m_members.at(row).role).has_value();
}

QRect MemberList::menuRect(int row) const
{
    // In a widget 400 wide, row 2 gets x = 360 and y = 104 + 8 = 112, which leaves 4 pixels free
    // at the right edge.
    return QRect(width() - 40, row * rowHeight + (rowHeight - 36) / 2, 36, 36);
}

void MemberList::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal ratio = devicePixelRatioF();
    const int first = std::max(0, event->rect().top() / rowHeight);
    // Only rows touching the exposed area are painted: y from 100 to 259 gives rows 1 to 4.
    // Without members the last row is -1 and the loop does not run.
    const int last = std::min(static_cast<int>(m_members.size()) - 1, event->rect().bottom() / rowHeight);
    QFont nameFont = font();
    nameFont.setPixelSize(14);
    nameFont.setWeight(QFont::DemiBold);
    QFont smallFont = font();
    smallFont.setPixelSize(12);
    QFont initialFont = font();
    initialFont.setPixelSize(16);
    initialFont.setBold(true);
    const QFontMetrics nameMetrics(nameFont);
    const QFontMetrics smallMetrics(smallFont);
    for (int i = first; i <= last; ++i) {
        const User &m = m_members.at(i);
        const int top = i * rowHeight;
        const QRect circle(0, top + (rowHeight - 36) / 2, 36, 36);
        const bool owner = m_ownerId && *m_ownerId == m.id;
        bool picture = false;
        if (m.avatarUrl && !m.avatarUrl->isEmpty()) {
            // The size is asked for in device pixels, rounded up: 54 at a ratio of 1.5. A null
            // image falls through to the initial.
            const QImage image = ImageLoader::instance().image(RoomPictures::request(*m.avatarUrl, qCeil(36 * ratio)));
            if (!image.isNull()) {
                p.drawPixmap(circle.topLeft(), circularPicture(image, 36, ratio));
                picture = true;
            }
        }
        if (!picture) {
            p.setPen(Qt::NoPen);
            p.setBrush(initialBack(owner));
            p.drawEllipse(circle);
            p.setFont(initialFont);
            p.setPen(initialFore(owner));
            p.drawText(circle, Qt::AlignCenter, RoomParticipantsRules::initialOf(m.name));
        }
        const int textLeft = circle.right() + 12;
        // QRect::right() is the last pixel inside, so the text starts at 35 + 12 = 47. At a width
        // of 400 it gets 305 pixels and ends before the menu button at 360.
        const int textWidth = width() - textLeft - 48;
        const int block = nameMetrics.height() + 1 + smallMetrics.height();
        const int y = top + (rowHeight - block) / 2;
        p.setFont(nameFont);
        p.setPen(strongText());
        p.drawText(QRect(textLeft, y, textWidth, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   nameMetrics.elidedText(m.name, Qt::ElideRight, textWidth));
        p.setFont(smallFont);
        p.setPen(grey());
        p.drawText(QRect(textLeft, y + nameMetrics.height() + 1, textWidth, smallMetrics.height()),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   smallMetrics.elidedText(RoomParticipantsRules::roleText(m.role), Qt::ElideRight, textWidth));
        if (hasMenu(i)) {
            const QRect menu = menuRect(i);
            p.drawPixmap(menu.left() + 6, menu.top() + 6, appIconPixmap(AppIcon::More, grey(), 24, ratio));
        }
        if (hasFocus() && i == m_current) {
            Accessibility::paintFocusRing(p, QRectF(0, top, width(), rowHeight), 8);
        }
    }
}

void MemberList::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    // Integer division rounds toward zero, so a release at y = -10 still gives row 0; the menuRect
    // test is what turns it down.
    const int row = pos.y() / rowHeight;
    if (event->button() == Qt::LeftButton && row >= 0 && row < m_members.size() && hasMenu(row)
        && menuRect(row).contains(pos) && onMenu) {
        onMenu(m_members.at(row));
    }
}

void MemberList::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const int row = pos.y() / rowHeight;
    // The same test as for a click, so the hand cursor appears just where a left click can open a
    // menu.
    const bool overMenu = row >= 0 && row < m_members.size() && hasMenu(row) && menuRect(row).contains(pos);
    setCursor(overMenu ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setToolTip(overMenu ? QStringLiteral("メニュー") : QString());
}
