/*
 * Shows the SIP accounts as painted cards and passes presses, keys and menu choices to
 * SipSettingsLogic. The logic holds the state: the screen asks it what is allowed, starts its
 * tasks without waiting for them, and redraws from it in refresh() when it emits changed.
 * AccountListModel keeps a snapshot of the visible accounts; the delegate paints them and supplies
 * the geometry that also hit-tests the pencil. The methods at the end give running flows their
 * messages, editor, dialogs and a pause for painting. The add button and the switching overlay lie
 * outside the layouts, so they are placed and stacked by hand.
 */
#include "phone/sip_settings_screen.h"

#include "auth/ui/auth_widgets.h"
#include "base/task_util.h"
#include "core/brand/app_variant.h"
#include "core/brand/brand.h"
#include "core/theme/app_theme.h"
#include "core/theme/theme_paint.h"
#include "phone/phone_form.h"
#include "phone/sip_account_edit_screen.h"
#include "sip/account_registration.h"
#include "sip/sync/account_origin_badge.h"
#include "sip/ui/sync_deletion_dialog.h"
#include "sip/ui/sync_status_bar.h"
#include "ui/accessible_rows.h"
#include "ui/app_icons.h"
#include "ui/in_window_dialog.h"
#include "ui/navigator.h"
#include "ui/plain_label.h"
#include "ui/top_bar.h"
#include "ui/widgets/app_message.h"
#include "ui/widgets/button_spinner.h"
#include "ui/widgets/guide_help_button.h"
#include "ui/widgets/list_pages.h"
#include "ui/widgets/setting_help_icon.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <qcoro/qcorotimer.h>

namespace {

// Applied above and below the card inside its item, so two neighbouring cards stand 10 pixels
// apart.
constexpr int cardMargin = 5;
constexpr int editSize = 36;
// The key that runs the pencil of the focused card: the one that edits the selected item in
// desktop lists.
constexpr Qt::Key editKey = Qt::Key_F2;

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
    // Reached by a value that matches no case. Leaving out a default label lets the compiler warn
    // when a new enumerator is not handled above.
    return grey();
}

// Has the same cases as badgeColor(); a new badge needs an entry in both, or it falls back to the
// info icon in grey.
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
    const int iconW = icon ? 14 : 0;
    // The 14 is 7 pixels of padding on either side. A 40 pixel text with an icon gives 40 + 14 +
    // 14 = 68: the text starts 21 pixels in, ends at 61 and leaves 7 on the right.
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
    // The text rectangle is as wide as the whole chip although it starts further right; with left
    // alignment this only gives the text room and does not move it.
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
    // A flat list: a valid parent is an account row, and those have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_accounts.size());
}

// The account comes from the snapshot taken by reload(), while the active, switching, enabled and
// editable answers are asked of the logic at call time. The view therefore needs the reset in
// reload() to learn that one of those answers has changed.
QVariant AccountListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_accounts.size()) {
        return {};
    }
    const SipAccount &a = m_accounts.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        // Painting does not use this text. It carries the whole card in words, including the
        // active state, for assistive technology.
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

// Replaces the whole list within a model reset, so indexes held from before are no longer valid.
// The assignment has to stay between the two reset calls, or the view could query rows that do not
// match what it has cached.
void AccountListModel::reload()
{
    beginResetModel();
    m_accounts = m_logic->visibleAccounts();
    endResetModel();
}

// ---- delegate ----------------------------------------------------------------------------------------

QRect AccountCardDelegate::cardRect(const QRect &itemRect) { return itemRect.adjusted(2, cardMargin, -2, -cardMargin); }

// Shared by painting, mouse hit-testing and the accessible row control, so the three agree on
// where the pencil is. For an item at (0, 0) of 400 by 94 the card is 396 by 84 at (2, 5), and the
// button is 36 by 36 at (355, 28).
QRect AccountCardDelegate::editButtonRect(const QRect &itemRect)
{
    const QRect card = cardRect(itemRect);
    return QRect(card.right() - editSize - 6, card.center().y() - editSize / 2, editSize, editSize);
}

// The order is a contract with paint(): 0 is the label, 1 the URI, 2 the server and transport, and
// a fourth entry exists just when there is a certificate notice. The label line is present even
// for an unnamed account, so these positions do not shift.
QStringList AccountCardDelegate::cardLines(const SipAccount &account)
{
    QStringList lines;
    lines << (account.label().isEmpty() ? QStringLiteral("(名前なし)") : account.label());
    lines << account.sipUri();
    lines << account.server() + QStringLiteral("  ·  ") + account.transport();
    if (const auto notice = badCertificateNotice(account)) {
        lines << *notice;
    }
    return lines;
}

// Active comes first, then the origin badge. paint() measures these texts but draws the chips in
// its own code, so both have to change together.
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
    // Inserting at 1 + i keeps the chips in their own order: label, URI, server with chips A and B
    // becomes label, A, B, URI, server.
    for (qsizetype i = 0; i < chips.size(); ++i) {
        parts.insert(1 + i, chips.at(i));
    }
    return Accessibility::rowText(parts);
}

QSize AccountCardDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The cast is unchecked, so the view has to use AccountListModel directly; a proxy model in
    // between would make it invalid.
    const auto *model = static_cast<const AccountListModel *>(index.model());
    const bool notice = badCertificateNotice(model->accountAt(index.row())).has_value();
    // The notice adds one 20 pixel line. Without it the third line ends 12 + 44 + 20 = 76 pixels
    // below the card's top, inside 84; with it the fourth ends at 12 + 63 + 20 = 95, inside 104.
    // With the margins the items are 94 or 114 high.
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
    // The inset is half of the 1.5 pixel pen, which is drawn centred on the path, so the border
    // stays within the card.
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
    if (switching) {
        p->setPen(QPen(primary(), 2.5, Qt::SolidLine, Qt::RoundCap));
        p->setBrush(Qt::NoBrush);
        // Qt counts arcs in sixteenths of a degree, and a negative span runs clockwise: this one
        // starts at twelve o'clock and covers three quarters of the circle, ending at nine.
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
    for (const QString &c : chips) {
        // Reserves the text plus 34 pixels per chip: 14 padding, 6 gap and 14 for an icon. The
        // active chip has no icon, so with two chips 68 pixels are reserved beyond the texts,
        // while 8 + 14 + 6 + 28 = 56 are used.
        chipsWidth += QFontMetrics(ThemePaint::pixelFont(QApplication::font(), 11, QFont::Bold)).horizontalAdvance(c)
                      + 14 + 6 + 14;
    }
    // The label gives way first: it is shortened to leave room for the chips, but keeps at least
    // 40 pixels on a narrow card.
    const int titleRoom = std::max(40, textRight - textLeft - chipsWidth);
    const QString title = tfm.elidedText(lines.at(0), Qt::ElideRight, titleRoom);
    p->setFont(titleFont);
    p->setPen(active ? primary() : QColor::fromRgba(ThemeColors::strongText));
    const int titleY = card.top() + 12;
    p->drawText(QRect(textLeft, titleY, titleRoom, 22), Qt::AlignVCenter | Qt::AlignLeft, title);
    // Measured from the shortened title, not from its reserved room, so the chips follow directly
    // after a short label. A title 60 pixels wide puts the first chip at textLeft + 68.
    int x = textLeft + tfm.horizontalAdvance(title) + 8;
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

// ---- the screen ------------------------------------------------------------------------------------

SipSettingsScreen::SipSettingsScreen(ActiveAccountChanged onActiveAccountChanged, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("sipSettingsScreen"));
    // Has to come before the widgets: the model takes this pointer, and buildEmptyNotice() reads
    // the hint text from it.
    m_logic = new SipSettingsLogic(std::move(onActiveAccountChanged), this, this);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *bar = new TopBar(QStringLiteral("SIPアカウント"), this);
    bar->addActionWidget(new GuideHelpButton(AppVariant::usageGuideUrl(), QStringLiteral("使い方ガイドを開く"), bar));
    outer->addWidget(bar);

    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("sipSettingsBody"));
    m_stack = new QStackedLayout(m_body);
    m_stack->setStackingMode(QStackedLayout::StackOne);

    m_loadingView = makeLoadingPage(m_body);
    m_loadingView->setObjectName(QStringLiteral("sipSettingsLoading"));
    m_stack->addWidget(m_loadingView);

    m_content = new QWidget(m_body);
    auto *contentRow = new QHBoxLayout(m_content);
    contentRow->setContentsMargins(16, 8, 16, 12);
    auto *column = new QWidget(m_content);
    // With the 1 : 100 : 1 stretches below, the column takes nearly the full width of a narrow
    // window; once it reaches 480 pixels, the outer stretches share the rest and keep it centred.
    column->setMaximumWidth(480);
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(10);
    m_hint = new PlainLabel(QStringLiteral("アカウントをタップして切り替え"), column);
    setPhoneText(m_hint, "subtitle");
    columnLayout->addWidget(m_hint);
    m_model = new AccountListModel(m_logic, this);
    m_list = new QListView(column);
    m_list->setObjectName(QStringLiteral("accountList"));
    Accessibility::describeRows(m_list, QStringLiteral("SIPアカウント"));
    // Describes the painted pencil to assistive technology, since no child widget exists for it.
    // The lambda asks for the geometry and the editable state when it is called, so it follows
    // scrolling and reloads.
    Accessibility::setRowControls(m_list, [this](int row) {
        const QModelIndex index = m_model->index(row);
        const QRect card = m_list->visualRect(index);
        RowControl edit;
        edit.name = QStringLiteral("編集");
        // Moves the button from viewport coordinates to coordinates within the row. For a row
        // whose top is at 94, a button at y 122 becomes y 28.
        edit.rect = AccountCardDelegate::editButtonRect(card).translated(-card.topLeft());
        edit.enabled = index.data(AccountListModel::EditableRole).toBool();
        edit.shortcut = QKeySequence(editKey).toString();
        edit.press = [this, row] { clickRow(row, true); };
        return QList<RowControl>{edit};
    });
    m_list->setModel(m_model);
    // A view does not take ownership of its delegate; the parent passed here is what deletes it.
    m_list->setItemDelegate(new AccountCardDelegate(m_list));
    m_list->setMouseTracking(true);
    m_list->setFrameShape(QFrame::NoFrame);
    // The active account is shown through ActiveRole, not by selection. The view still keeps a
    // current index, and the keyboard handling in eventFilter() relies on it.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setAccessibleName(QStringLiteral("SIPアカウント"));
    Accessibility::onRowPressed(m_list, [this](const QModelIndex &index, std::optional<QPoint> point) {
        // A press without a point, as from the keyboard, cannot lie on the pencil, so it counts as
        // a press on the card itself.
        clickRow(index.row(), point && AccountCardDelegate::editButtonRect(m_list->visualRect(index)).contains(*point));
    });
    m_list->installEventFilter(this);
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        const QModelIndex index = m_list->indexAt(pos);
        // No menu opens over empty space or for an account that may not be deleted, because
        // deletion is its single entry.
        if (!index.isValid() || !m_logic->canDelete(m_model->accountAt(index.row()))) {
            return;
        }
        auto *menu = new QMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        const int row = index.row();
        menu->addAction(appIcon(AppIcon::Delete, QColor::fromRgba(FormColors::red), 18), QStringLiteral("削除"), this,
                        [this, row] { deleteRow(row); });
        menu->popup(m_list->viewport()->mapToGlobal(pos));
    });
    columnLayout->addWidget(m_list, 1);
    m_empty = buildEmptyNotice(column);
    columnLayout->addWidget(m_empty, 1);
    m_syncSection = buildSyncSection(column);
    columnLayout->addWidget(m_syncSection);
    m_syncNow = new QPushButton(QStringLiteral("今すぐ同期"), column);
    m_syncNow->setObjectName(QStringLiteral("syncNowButton"));
    setButtonKind(m_syncNow, ButtonKind::Outlined);
    m_syncNow->setCursor(Qt::PointingHandCursor);
    m_syncNow->setFixedHeight(44);
    m_syncNow->setIconSize(QSize(18, 18));
    connect(m_syncNow, &QPushButton::clicked, this,
            [this] { fireAndForget(TASK_LABEL(SipSettingsLogic::runManualSync), m_logic->runManualSync()); });
    columnLayout->addWidget(m_syncNow);
    contentRow->addStretch(1);
    contentRow->addWidget(column, 100);
    contentRow->addStretch(1);
    m_stack->addWidget(m_content);
    outer->addWidget(m_body, 1);

    m_statusBar = new SyncStatusBar(this);
    outer->addWidget(m_statusBar);

    // A child of the body without a place in its layout, so it can lie over the list;
    // placeFloatingButton() has to position it after size changes.
    m_fab = makeButton(QStringLiteral("追加"), ButtonKind::Filled, m_body);
    m_fab->setObjectName(QStringLiteral("addAccountButton"));
    m_fab->setIcon(appIcon(AppIcon::Add, Qt::white, 20));
    m_fab->setIconSize(QSize(20, 20));
    m_fab->setFixedHeight(48);
    connect(m_fab, &QPushButton::clicked, this,
            [this] { fireAndForget(TASK_LABEL(SipSettingsLogic::addAccount), m_logic->addAccount()); });

    m_overlay = buildOverlay(m_body);

    // Connected after the widgets exist, because refresh() uses them, and before open(), so that
    // changes announced from there are not missed. The direct refresh() call sets up the first
    // state without waiting for a signal.
    connect(m_logic, &SipSettingsLogic::changed, this, &SipSettingsScreen::refresh);
    refresh();
    m_logic->open();
}

// Ends when the navigator's push task ends. Without a navigator for the context no screen is
// created and the task completes at once.
QCoro::Task<> SipSettingsScreen::open(QWidget *context, ActiveAccountChanged onActiveAccountChanged)
{
    if (Navigator *navigator = Navigator::of(context)) {
        co_await navigator->push(new SipSettingsScreen(std::move(onActiveAccountChanged)), routeName);
    }
}

QWidget *SipSettingsScreen::buildSyncSection(QWidget *parent)
{
    auto *card = new QFrame(parent);
    card->setObjectName(QStringLiteral("syncSection"));
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(12);
    // A holder of fixed size whose single child refresh() swaps between the cloud icon and a
    // progress ring, so the texts beside it do not move.
    m_syncLeading = new QWidget(card);
    m_syncLeading->setFixedSize(24, 24);
    new QHBoxLayout(m_syncLeading);
    m_syncLeading->layout()->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_syncLeading, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(4);
    auto *title = new PlainLabel(QStringLiteral("デバイス間で設定を同期する"), card);
    setPhoneText(title, "rowTitle");
    titleRow->addWidget(title);
    titleRow->addWidget(
        new SettingHelpIcon(QStringLiteral("自分で追加した SIP アカウント設定を、他の端末（PC／スマホ）と同期します。"),
                            Brand::guideUrl(QStringLiteral("/guide/sip-sync#personal")), 18, card));
    titleRow->addStretch(1);
    texts->addLayout(titleRow);
    m_syncSubtitle = new PlainLabel(QString(), PlainLabel::Wrap::WordWrap, card);
    m_syncSubtitle->setObjectName(QStringLiteral("syncSubtitle"));
    setPhoneText(m_syncSubtitle, "subtitle");
    texts->addWidget(m_syncSubtitle);
    row->addLayout(texts, 1);
    m_syncSwitch = new ToggleSwitch(card);
    m_syncSwitch->setObjectName(QStringLiteral("deviceSyncSwitch"));
    m_syncSwitch->setAccessibleName(QStringLiteral("デバイス間で設定を同期する"));
    // Listens to clicked, which setChecked() does not emit, so neither the line below nor
    // refresh() can start the flow. If sync is off and the user presses, value is true, the switch
    // returns to off, and refresh() shows on once the logic reports it as stored.
    connect(m_syncSwitch, &QAbstractButton::clicked, this, [this](bool value) {
        // The switch shows the stored value until the flow has decided.
        m_syncSwitch->setChecked(m_logic->syncEnabled());
        fireAndForget(TASK_LABEL(SipSettingsLogic::onSyncToggle), m_logic->onSyncToggle(value));
    });
    row->addWidget(m_syncSwitch, 0, Qt::AlignVCenter);
    return card;
}

QWidget *SipSettingsScreen::buildEmptyNotice(QWidget *parent)
{
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("emptyAccountsNotice"));
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(8, 24, 8, 24);
    layout->setSpacing(10);
    layout->addStretch(1);
    layout->addWidget(phoneIconLabel(AppIcon::Person, QColor(0xBD, 0xBA, 0xB3), 64, box), 0, Qt::AlignHCenter);
    auto *title = new PlainLabel(QStringLiteral("アカウントがありません"), box);
    title->setAlignment(Qt::AlignCenter);
    setPhoneText(title, "emptyTitle");
    layout->addWidget(title);
    m_emptyHint = new PlainLabel(m_logic->emptyHint(), PlainLabel::Wrap::WordWrap, box);
    m_emptyHint->setObjectName(QStringLiteral("emptyAccountsHint"));
    m_emptyHint->setAlignment(Qt::AlignCenter);
    setPhoneText(m_emptyHint, "emptyHint");
    layout->addWidget(m_emptyHint);
    auto *add = makeButton(QStringLiteral("アカウントを追加"), ButtonKind::Filled, box);
    add->setObjectName(QStringLiteral("emptyAddButton"));
    add->setIcon(appIcon(AppIcon::Add, Qt::white, 20));
    add->setIconSize(QSize(20, 20));
    connect(add, &QPushButton::clicked, this,
            [this] { fireAndForget(TASK_LABEL(SipSettingsLogic::addAccount), m_logic->addAccount()); });
    layout->addWidget(add, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return box;
}

namespace {

// Catches every click without effect while an account is being switched to.
class SwitchingOverlay : public QWidget {
public:
    explicit SwitchingOverlay(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("switchingOverlay"));
        auto *layout = new QVBoxLayout(this);
        auto *card = new QFrame(this);
        card->setObjectName(QStringLiteral("switchingCard"));
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(20, 16, 20, 16);
        row->setSpacing(12);
        row->addWidget(new ProgressRing(22, QColor::fromRgba(ThemeColors::primary), card));
        auto *text = new PlainLabel(QStringLiteral("アカウントを切り替えています…"), card);
        setPhoneText(text, "cardText");
        row->addWidget(text);
        layout->addStretch(1);
        layout->addWidget(card, 0, Qt::AlignHCenter);
        layout->addStretch(1);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // Painted before the children, so the dimming lies over the page but under the card with
        // the progress ring.
        p.fillRect(rect(), QColor(0, 0, 0, 89));
    }
    // QWidget ignores mouse events by default, which would send them on to the body. Accepting
    // press, release and wheel here ends them at the overlay, including those its card and label
    // leave unhandled.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override { event->accept(); }
    void wheelEvent(QWheelEvent *event) override { event->accept(); }
};

} // namespace

QWidget *SipSettingsScreen::buildOverlay(QWidget *parent)
{
    auto *overlay = new SwitchingOverlay(parent);
    overlay->hide();
    return overlay;
}

// Brings every part of the screen in line with the logic and keeps no state between calls, so it
// may run repeatedly and at any time after construction. Visibility is set first and the floating
// button placed last, since its position depends on the list.
void SipSettingsScreen::refresh()
{
    m_stack->setCurrentWidget(m_logic->loading() ? m_loadingView : m_content);
    m_model->reload();
    const bool any = m_model->rowCount() > 0;
    m_hint->setVisible(any);
    m_list->setVisible(any);
    m_empty->setVisible(!any);
    m_emptyHint->setText(m_logic->emptyHint());
    // The button floats above both pages of the stack, so it has to be hidden while loading. With
    // no accounts it is hidden as well, because the empty notice has its own add button.
    m_fab->setVisible(!m_logic->loading() && any);
    const bool sync = m_logic->showsSyncControls();
    m_syncSection->setVisible(sync);
    m_syncNow->setVisible(sync);
    const bool busy = m_logic->syncBusy();
    m_syncSwitch->setChecked(m_logic->syncEnabled());
    m_syncSwitch->setEnabled(!busy);
    m_syncSubtitle->setText(m_logic->syncSubtitle());
    // Removes the previous icon or ring before the new one is added, or they would pile up in the
    // holder. The first call finds no child, and deleting null does nothing. The search covers
    // widgets, so the holder's layout is not touched.
    delete m_syncLeading->findChild<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    QWidget *leading = busy ? static_cast<QWidget *>(new ProgressRing(24, primary(), m_syncLeading))
                            : static_cast<QWidget *>(phoneIconLabel(AppIcon::CloudSync, grey(), 24, m_syncLeading));
    m_syncLeading->layout()->addWidget(leading);
    m_syncNow->setEnabled(!busy);
    m_syncNow->setIcon(busy ? QIcon() : appIcon(AppIcon::Sync, primary(), 18));
    if (busy) {
        // Refreshes can repeat while a sync is running; a button that already holds a ProgressRing
        // gets no further spinner.
        if (!m_syncNow->findChild<ProgressRing *>()) {
            (new ButtonSpinner(m_syncNow, 16, primary(), ButtonSpinner::Place::Leading, 16))->show();
        }
    } else {
        delete m_syncNow->findChild<ProgressRing *>();
    }
    m_overlay->setVisible(m_logic->switching());
    // isVisible() is also false while the screen itself is not shown, so this is skipped in the
    // constructor; resizeEvent() sets the geometry regardless of visibility.
    if (m_overlay->isVisible()) {
        m_overlay->setGeometry(m_body->rect());
        m_overlay->raise();
    }
    placeFloatingButton();
}

void SipSettingsScreen::placeFloatingButton()
{
    m_fab->adjustSize();
    // Over the lower right corner of the list, clear of the sync controls below it.
    const QPoint corner = m_list->mapTo(m_body, m_list->rect().bottomRight());
    // If the list's corner maps to (479, 399) in the body, a button of 100 by 48 goes to (371,
    // 343), leaving a margin of 8 pixels on both sides.
    m_fab->move(corner.x() - m_fab->width() - 8, corner.y() - m_fab->height() - 8);
    m_fab->raise();
    // Raising the button has just put it above the overlay; without this second raise it could be
    // pressed during a switch.
    if (m_overlay->isVisible()) {
        m_overlay->raise();
    }
}

void SipSettingsScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_overlay->setGeometry(m_body->rect());
    placeFloatingButton();
}

void SipSettingsScreen::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(ThemeColors::pageBackground));
}

bool SipSettingsScreen::eventFilter(QObject *watched, QEvent *event)
{
    // The list can change size or place while the screen keeps its own, for example when refresh()
    // shows or hides the sync section, and resizeEvent() would not notice. The event is not
    // consumed here, so the list still handles it.
    if ((watched == m_list && event->type() == QEvent::Resize)
        || (watched == m_list && event->type() == QEvent::Move)) {
        placeFloatingButton();
    }
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        const QModelIndex current = m_list->currentIndex();
        // Returning true keeps the key from the view's own handling. Without a current row nothing
        // is consumed and the key goes on as usual.
        if (current.isValid() && key->key() == Qt::Key_Delete) {
            deleteRow(current.row());
            return true;
        }
        // Enter comes through the row hook; Space presses the row too.
        if (current.isValid() && key->key() == Qt::Key_Space) {
            clickRow(current.row(), false);
            return true;
        }
    }
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        // The pencil of the focused card, from the keyboard.
        auto *key = static_cast<QKeyEvent *>(event);
        // Only the bare key counts; with a modifier held, the event goes on to the list.
        if (key->key() == editKey && key->modifiers() == Qt::NoModifier && m_list->currentIndex().isValid()) {
            clickRow(m_list->currentIndex().row(), true);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The common end of mouse, keyboard and accessible presses. The row is checked because callers may
// hold a number from before a reload, and the permission is asked of the logic at this moment
// instead of being taken from what was painted.
void SipSettingsScreen::clickRow(int row, bool onEditButton)
{
    if (row < 0 || row >= m_model->rowCount()) {
        return;
    }
    const SipAccount account = m_model->accountAt(row);
    if (onEditButton) {
        if (m_logic->canEdit(account)) {
            fireAndForget(TASK_LABEL(SipSettingsLogic::editAccount), m_logic->editAccount(account));
        }
        // Returns even when editing is not allowed, so a press on a faded pencil does not switch
        // to that account by accident.
        return;
    }
    if (m_logic->canActivate(account)) {
        fireAndForget(TASK_LABEL(SipSettingsLogic::setActive), m_logic->setActive(account));
    }
}

// Serves both the Delete key, which arrives without any permission check, and the context menu,
// whose check may be out of date by now.
void SipSettingsScreen::deleteRow(int row)
{
    if (row < 0 || row >= m_model->rowCount()) {
        return;
    }
    const SipAccount account = m_model->accountAt(row);
    if (m_logic->canDelete(account)) {
        fireAndForget(TASK_LABEL(SipSettingsLogic::deleteAccount), m_logic->deleteAccount(account));
    }
}

void SipSettingsScreen::showMessage(const QString &text) { showAppMessage(this, text); }

QCoro::Task<std::optional<AccountEditResult>> SipSettingsScreen::openEditor(std::optional<SipAccount> account)
{
    // The account is taken by value and moved on, so the task does not depend on the model's list,
    // which a refresh may replace while the editor is open.
    co_return co_await SipAccountEditScreen::open(this, std::move(account));
}

QCoro::Task<bool> SipSettingsScreen::confirmDelete(const QString &title, const QString &text)
{
    // Not a coroutine itself: it hands on the dialog's own task, so no frame here holds the
    // references to title and text.
    return confirmDeleteDialog(this, title, text);
}

QCoro::Task<std::optional<SyncDeletionDecisions>> SipSettingsScreen::askDeletionDecisions(QList<SipAccount> candidates)
{
    co_return co_await SyncDeletionDialog::show(this, std::move(candidates));
}

QCoro::Task<> SipSettingsScreen::nextFrame()
{
    // One pass of the event loop: the overlay is painted before the work starts.
    QTimer timer;
    timer.setSingleShot(true);
    // Has to be started before it is awaited, because QCoro does not wait for an inactive timer.
    // The timer lives in the coroutine frame and so survives the suspension.
    timer.start(0);
    co_await timer;
}
