/*
 * Keeps a snapshot of the accounts and paints each one as a card. reload() copies the visible
 * accounts from the logic, while data() asks the logic for the active, switching, enabled and
 * editable state at the moment of the call; a changed flag therefore needs just a repaint, a
 * changed account a reload. The delegate takes the account straight from the model and the flags
 * through its roles. Painting and the accessible reading share cardLines() and chipTexts(), and
 * the card and button rectangles are static so that code outside the painting can use the same
 * geometry.
 */
#include "phone/settings/sip_account_list.h"

#include "core/theme/app_theme.h"
#include "core/theme/theme_paint.h"
#include "phone/phone_form.h"
#include "sip/account_registration.h"
#include "sip/sync/account_origin_badge.h"
#include "ui/accessible_rows.h"
#include "ui/app_icons.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

namespace {

// Lies above and below each card inside its item, so neighbouring cards are 10 apart; sizeHint()
// adds it twice and cardRect() takes it off again.
constexpr int cardMargin = 5;
constexpr int editSize = 36;
using ThemePaint::primary;
QColor grey() { return QColor::fromRgba(FormColors::grey); }

QColor badgeColor(AccountOriginBadge badge)
{
    switch (badge) {
    case AccountOriginBadge::organization:
        return QColor::fromRgba(FormColors::blue);
    case AccountOriginBadge::optedOut:
        return QColor::fromRgba(FormColors::orange);
    case AccountOriginBadge::synced:
        return QColor::fromRgba(FormColors::green);
    }
    return grey();
}

AppIcon badgeIcon(AccountOriginBadge badge)
{
    switch (badge) {
    case AccountOriginBadge::organization:
        return AppIcon::Business;
    case AccountOriginBadge::optedOut:
        return AppIcon::CloudOff;
    case AccountOriginBadge::synced:
        return AppIcon::CloudDone;
    }
    return AppIcon::Info;
}

// Draws a chip at x on the baseline row; returns its width.
int drawChip(QPainter *p, int x, int centerY, const QString &text, const QColor &color, std::optional<AppIcon> icon)
{
    const QFont f = ThemePaint::pixelFont(QApplication::font(), 11, QFont::Bold);
    const QFontMetrics fm(f);
    // The icon is 12 wide but takes 14, which with its shift of one to the left leaves a gap of 3
    // before the text.
    const int iconW = icon ? 14 : 0;
    // Padding of 7 on both sides plus the icon's share: a text 40 wide gives a chip of 54, or 68
    // with an icon.
    const int w = fm.horizontalAdvance(text) + 14 + iconW;
    const QRect r(x, centerY - 9, w, 18);
    QColor back = color;
    back.setAlphaF(0.12);
    p->setPen(Qt::NoPen);
    p->setBrush(back);
    p->drawRoundedRect(r, 9, 9);
    int tx = r.left() + 7;
    if (icon) {
        p->drawPixmap(tx - 1, centerY - 6, appIconPixmap(*icon, color, 12, p->device()->devicePixelRatioF()));
        tx += iconW;
    }
    p->setFont(f);
    p->setPen(color);
    p->drawText(QRect(tx, r.top(), w, r.height()), Qt::AlignVCenter | Qt::AlignLeft, text);
    return w;
}

} // namespace

// ---- model -----------------------------------------------------------------------------------------

AccountListModel::AccountListModel(SipSettingsLogic *logic, QObject *parent)
    : QAbstractListModel(parent), m_logic(logic)
{}

int AccountListModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a row of this flat list, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_accounts.size());
}

QVariant AccountListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_accounts.size()) {
        return {};
    }
    const SipAccount &a = m_accounts.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return AccountCardDelegate::reading(a, m_logic->activeId() == a.id());
    case ActiveRole:
        return m_logic->activeId() == a.id();
    case SwitchingRole:
        return m_logic->switchingId() == a.id();
    case EnabledRole:
        return m_logic->isAccountEnabled(a);
    case EditableRole:
        return m_logic->canEdit(a);
    default:
        return {};
    }
}

void AccountListModel::reload()
{
    // The list must be swapped between these two calls: views drop their old indexes and ask for
    // every row again, so none keeps pointing at a row that has gone.
    beginResetModel();
    m_accounts = m_logic->visibleAccounts();
    endResetModel();
}

// ---- delegate ----------------------------------------------------------------------------------------

QRect AccountCardDelegate::cardRect(const QRect &itemRect) { return itemRect.adjusted(2, cardMargin, -2, -cardMargin); }

QRect AccountCardDelegate::editButtonRect(const QRect &itemRect)
{
    const QRect card = cardRect(itemRect);
    // The button sits near the card's right edge, centred in height. For an item of 400 by 94 at
    // the origin, the card spans x 2 to 397 and y 5 to 88, and the button starts at 355, 28.
    return QRect(card.right() - editSize - 6, card.center().y() - editSize / 2, editSize, editSize);
}

QStringList AccountCardDelegate::cardLines(const SipAccount &account)
{
    // The order is a contract: paint() takes the label, URI and server line by position and treats
    // a fourth entry as the certificate notice.
    QStringList lines;
    lines << (account.label().isEmpty() ? QStringLiteral("(名前なし)") : account.label());
    lines << account.sipUri();
    lines << account.server() + QStringLiteral("  ·  ") + account.transport();
    if (const auto notice = badCertificateNotice(account)) {
        lines << *notice;
    }
    return lines;
}

QStringList AccountCardDelegate::chipTexts(const SipAccount &account, bool active)
{
    QStringList chips;
    if (active) {
        chips << QStringLiteral("アクティブ");
    }
    if (const auto badge = accountOriginBadge(account)) {
        chips << accountOriginBadgeText(*badge);
    }
    return chips;
}

QString AccountCardDelegate::reading(const SipAccount &account, bool active)
{
    // The chips follow the label, as they are painted.
    QStringList parts = cardLines(account);
    const QStringList chips = chipTexts(account, active);
    for (qsizetype i = 0; i < chips.size(); ++i) {
        // Inserting at 1 + i keeps the chips in order: label, URI, server with two chips becomes
        // label, first chip, second chip, URI, server.
        parts.insert(1 + i, chips.at(i));
    }
    return Accessibility::rowText(parts);
}

QSize AccountCardDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The cast is unchecked, here and in paint(): the view must use an AccountListModel directly,
    // since an index from a proxy model would be read as the wrong type.
    const auto *model = static_cast<const AccountListModel *>(index.model());
    const bool notice = badCertificateNotice(model->accountAt(index.row())).has_value();
    // The notice needs 20 more for its line, so an item is 94 high without it and 114 with it. The
    // condition must stay the same as the one that adds the fourth line in cardLines().
    return QSize(option.rect.width(), (notice ? 104 : 84) + 2 * cardMargin);
}

void AccountCardDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *model = static_cast<const AccountListModel *>(index.model());
    const SipAccount account = model->accountAt(index.row());
    const bool active = index.data(AccountListModel::ActiveRole).toBool();
    const bool switching = index.data(AccountListModel::SwitchingRole).toBool();
    const bool enabled = index.data(AccountListModel::EnabledRole).toBool();
    const bool editable = index.data(AccountListModel::EditableRole).toBool();
    const qreal ratio = p->device()->devicePixelRatioF();

    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // Applies to the whole card up to the edit button, which sets an opacity of its own.
    p->setOpacity(enabled ? 1.0 : 0.5);
    const QRect card = cardRect(option.rect);
    p->setBrush(QColor::fromRgba(ThemeColors::surface));
    if (active) {
        QColor border = primary();
        border.setAlphaF(0.4);
        p->setPen(QPen(border, 1.5));
    } else {
        p->setPen(Qt::NoPen);
    }
    // The inset is half the 1.5 wide border, which keeps the stroke inside the card instead of
    // spilling over its edge.
    p->drawRoundedRect(QRectF(card).adjusted(0.75, 0.75, -0.75, -0.75), 14, 14);
    if (option.state & QStyle::State_MouseOver && enabled) {
        QColor hover = primary();
        hover.setAlphaF(0.04);
        p->setPen(Qt::NoPen);
        p->setBrush(hover);
        p->drawRoundedRect(card, 14, 14);
    }

    // Leading mark, 22 by 22.
    const QRect lead(card.left() + 14, card.top() + 14, 22, 22);
    // Tested before the active state, because the logic already marks the new account active while
    // the switch is still running.
    if (switching) {
        p->setPen(QPen(primary(), 2.5, Qt::SolidLine, Qt::RoundCap));
        p->setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, and a negative span runs clockwise: the
        // arc goes from twelve o'clock round to nine and leaves the upper left quarter open.
        p->drawArc(lead.adjusted(3, 3, -3, -3), 90 * 16, -270 * 16);
    } else {
        p->drawPixmap(lead.topLeft(), appIconPixmap(active ? AppIcon::RadioOn : AppIcon::RadioOff,
                                                    active ? primary() : grey(), 22, ratio));
    }

    const int textLeft = lead.right() + 12;
    const QRect edit = editButtonRect(option.rect);
    const int textRight = edit.left() - 8;
    const QStringList lines = cardLines(account);

    // First line: the label, then the chips.
    const QFont titleFont = ThemePaint::pixelFont(QApplication::font(), 15, QFont::Bold);
    const QFontMetrics tfm(titleFont);
    const QStringList chips = chipTexts(account, active);
    int chipsWidth = 0;
    // Reserves for each chip its text, 14 of padding, a gap of 6 and 14 for an icon, so a text 50
    // wide takes 84. The font must match the one in drawChip(), or the room left for the label is
    // wrong.
    for (const QString &c : chips) {
        chipsWidth += QFontMetrics(ThemePaint::pixelFont(QApplication::font(), 11, QFont::Bold)).horizontalAdvance(c)
                      + 14 + 6 + 14;
    }
    // With 298 between the text edges and 84 for one chip, the label gets 214 and is elided beyond
    // that. The floor of 40 keeps some of it readable when the chips want all the room.
    const int titleRoom = std::max(40, textRight - textLeft - chipsWidth);
    const QString title = tfm.elidedText(lines.at(0), Qt::ElideRight, titleRoom);
    p->setFont(titleFont);
    p->setPen(active ? primary() : QColor::fromRgba(ThemeColors::strongText));
    const int titleY = card.top() + 12;
    p->drawText(QRect(textLeft, titleY, titleRoom, 22), Qt::AlignVCenter | Qt::AlignLeft, title);
    // Measured on the elided title, so the chips follow directly behind a short label instead of
    // standing at a fixed column.
    int x = textLeft + tfm.horizontalAdvance(title) + 8;
    // The chips are drawn in the order chipTexts() lists them; a new chip has to be added in both
    // places to be painted and read alike.
    if (active) {
        x += drawChip(p, x, titleY + 11, QStringLiteral("アクティブ"), primary(), std::nullopt) + 6;
    }
    if (const auto badge = accountOriginBadge(account)) {
        drawChip(p, x, titleY + 11, accountOriginBadgeText(*badge), badgeColor(*badge), badgeIcon(*badge));
    }

    // Second and third lines.
    const QFont small = ThemePaint::pixelFont(QApplication::font(), 13, QFont::Normal);
    const QFontMetrics sfm(small);
    p->setFont(small);
    p->setPen(QColor::fromRgba(ThemeColors::softText));
    p->drawText(QRect(textLeft, titleY + 24, textRight - textLeft, 20), Qt::AlignVCenter | Qt::AlignLeft,
                sfm.elidedText(lines.at(1), Qt::ElideRight, textRight - textLeft));
    p->setPen(grey());
    p->drawText(QRect(textLeft, titleY + 44, textRight - textLeft, 20), Qt::AlignVCenter | Qt::AlignLeft,
                sfm.elidedText(lines.at(2), Qt::ElideRight, textRight - textLeft));
    if (lines.size() > 3) {
        const QColor orange = QColor::fromRgba(FormColors::orange);
        p->drawPixmap(textLeft, titleY + 66, appIconPixmap(AppIcon::Warning, orange, 14, ratio));
        p->setPen(orange);
        p->drawText(QRect(textLeft + 18, titleY + 63, textRight - textLeft - 18, 20), Qt::AlignVCenter | Qt::AlignLeft,
                    sfm.elidedText(lines.at(3), Qt::ElideRight, textRight - textLeft - 18));
    }

    // The edit button.
    p->setOpacity((enabled ? 1.0 : 0.5) * (editable ? 1.0 : 0.35));
    p->drawPixmap(edit.center() - QPoint(11, 11), appIconPixmap(AppIcon::Edit, grey(), 22, ratio));
    p->restore();
}
