/*
 * Builds the chat home: a header with tabs and buttons, a list of painted tiles for each tab, and
 * an add button floating above them. User actions go to the ChatRoomListLogic, which answers
 * through stateChanged; that copies the rooms and DMs, turns them into tiles and picks the page
 * each tab shows. Row n of a list, its tile and its entry in m_shownRooms or m_shownDms therefore
 * belong together, and activateRow relies on it. Pictures arrive separately: painting a tile asks
 * the image loader, and the loader's signals cause another paint.
 */
#include "chat/screens/room_list/chat_room_list_screen.h"

#include "base/task_util.h"
#include "chat/screens/room/chat_room_screen.h"
#include "chat/utils/room_avatar_url.h"
#include "chat/widgets/busy_spinner.h"
#include "chat/widgets/message_avatar.h"
#include "core/theme/app_theme.h"
#include "core/theme/theme_paint.h"
#include "onboarding/chat_onboarding_card.h"
#include "ui/accessible_rows.h"
#include "ui/app_icons.h"
#include "ui/app_style.h"
#include "ui/image_loader.h"
#include "ui/in_window_dialog.h"
#include "ui/option_sheet.h"
#include "ui/plain_label.h"
#include "ui/widgets/app_message.h"

#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
using ThemePaint::primary;
const QColor softGrey(0x8A, 0x8A, 0x8A);
constexpr int roomAvatarDiameter = 56;
constexpr int dmAvatarDiameter = 48;

// Takes over the children whatever their parent was, so callers may create them with none.
QWidget *centred(QWidget *parent, const QList<QWidget *> &children)
{
    auto *page = new QWidget(parent);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(10);
    layout->addStretch(1);
    for (QWidget *w : children) {
        w->setParent(page);
        layout->addWidget(w, 0, Qt::AlignHCenter);
    }
    // A stretch of 1 above and 2 below puts the group above the middle: of 300 spare pixels, 100
    // lie over it and 200 under it.
    layout->addStretch(2);
    return page;
}

QLabel *iconLabel(AppIcon icon, const QColor &color, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // The pixmap is made for the parent's screen scale, so a parent given here matters even if the
    // label is moved to another one later.
    label->setPixmap(appIconPixmap(icon, color, size, parent ? parent->devicePixelRatioF() : qApp->devicePixelRatio()));
    return label;
}

// A round icon on a light disc, above an empty view's lines.
QLabel *roundIcon(AppIcon icon, QWidget *parent)
{
    const qreal ratio = qApp->devicePixelRatio();
    constexpr int size = 88;
    // The bitmap has real device pixels, 176 a side at a ratio of 2. Once the ratio is set on it,
    // the drawing below stays in units of 88.
    QPixmap disc(QSize(size, size) * ratio);
    disc.setDevicePixelRatio(ratio);
    disc.fill(Qt::transparent);
    QPainter p(&disc);
    p.setRenderHint(QPainter::Antialiasing);
    QColor bg = primary();
    bg.setAlphaF(0.10);
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawEllipse(QRectF(0, 0, size, size));
    // The 44 pixel icon is centred on the disc: (88 - 44) / 2 = 22.
    p.drawPixmap(QPointF(22, 22), appIconPixmap(icon, primary(), 44, ratio));
    // The painter has to let go of the pixmap before the label takes it.
    p.end();
    auto *label = new QLabel(parent);
    label->setPixmap(disc);
    return label;
}

// A centred line of an empty or error page; kind is its look ("listTitle", "listHint", "listError").
PlainLabel *line(const QString &text, const QString &kind, QWidget *parent)
{
    auto *label = new PlainLabel(text, PlainLabel::Wrap::WordWrap, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setProperty("chatText", kind);
    return label;
}

QListView *makeTileList(const QString &name, QWidget *parent)
{
    auto *list = new QListView(parent);
    Accessibility::describeRows(list, name);
    // A view does not own its delegate, so the list is made its parent and deletes it.
    list->setItemDelegate(new RoomTileDelegate(list));
    // Holds because sizeHint gives each row the same height; tiles of varying height would be laid
    // out wrongly with this set.
    list->setUniformItemSizes(true);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Rows are opened, not selected, so no selection is kept or painted.
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setFrameShape(QFrame::NoFrame);
    // Mouse moves are reported with no button held too, for the hover fill in paint.
    list->setMouseTracking(true);
    list->setProperty("roomTileList", QStringLiteral("true"));
    return list;
}
} // namespace

// ---- tiles ----------------------------------------------------------------------------------------

RoomTile RoomTile::forRoom(const ChatRoom &room, AppVariantId variant)
{
    RoomTile t;
    t.id = room.id;
    t.title = room.name;
    // A missing and an empty last message both get the placeholder line.
    t.subtitle =
        room.lastMessage && !room.lastMessage->isEmpty() ? *room.lastMessage : QStringLiteral("メッセージなし");
    t.initial = roomAvatarInitial(room.name);
    t.avatarColor = roomAvatarColor(room.id);
    // Without an icon the url is empty, and paint then draws the initial circle without asking the
    // loader.
    t.iconUrl = roomListIconUrl(room).value_or(QString());
    t.badge = unreadBadgeText(room.unreadCount);
    t.groupMark = room.isGroupRoom;
    t.phoneMark = roomShowsPhoneBadge(room.hasPhoneNumber, variant);
    return t;
}

RoomTile RoomTile::forDm(const DmRoom &dm)
{
    RoomTile t;
    // Paint takes the smaller avatar, the lock mark and the colour of the initial from this flag.
    // Badge, group mark and phone mark are left unset for a DM.
    t.isDm = true;
    t.id = dm.id;
    t.title = dm.name;
    t.subtitle = dm.lastMessage && !dm.lastMessage->isEmpty() ? *dm.lastMessage
                                                              : QStringLiteral("揮発・24時間で自動削除されます");
    t.initial = dmAvatarInitial(dm.name);
    QColor bg = primary();
    // A pale tint of the theme colour, which is why paint draws a DM's initial in the full theme
    // colour and a room's in white.
    bg.setAlphaF(0.12);
    t.avatarColor = bg;
    t.iconUrl = dm.avatarUrl.value_or(QString());
    return t;
}

void RoomTileModel::setTiles(QList<RoomTile> tiles)
{
    // The whole content is replaced as a reset, so indexes handed out earlier are no longer valid.
    // The tiles may change only between the begin and end calls.
    beginResetModel();
    m_tiles = std::move(tiles);
    endResetModel();
}

int RoomTileModel::rowCount(const QModelIndex &parent) const
{
    // The model is a flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_tiles.size());
}

QVariant RoomTileModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_tiles.size()) {
        return {};
    }
    const RoomTile &t = m_tiles[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        // The spoken text of a row: title, unread count and last message. A badge of "3" is read
        // as "未読 3 件"; without a badge that part is empty. The delegate paints from the tile and
        // does not use this text.
        return Accessibility::rowText(
            {t.title, t.badge ? QStringLiteral("未読 ") + *t.badge + QStringLiteral(" 件") : QString(), t.subtitle});
    case TileRole:
        // Gives the row number, not the tile itself; paint reaches the tile through the model's
        // tiles().
        return QVariant::fromValue(index.row());
    default:
        return {};
    }
}

QSize RoomTileDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return QSize(option.rect.width(), tileHeight);
}

void RoomTileDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The view must use a RoomTileModel directly. Behind a proxy model the cast gives null and the
    // row stays blank.
    const auto *model = qobject_cast<const RoomTileModel *>(index.model());
    if (!model || index.row() >= model->tiles().size()) {
        return;
    }
    const RoomTile &t = model->tiles()[index.row()];
    const QRect r = option.rect;
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    // The view paints its rows with one painter, so pen, brush, font and hints are put back at the
    // end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillRect(r, (option.state & QStyle::State_MouseOver) ? QColor(0xF3, 0xF1, 0xEC) : QColor(Qt::white));

    // The avatar: the picture covering the circle, the initial circle while it loads or failed.
    const int diameter = t.isDm ? dmAvatarDiameter : roomAvatarDiameter;
    const QRect avatar(r.left() + 16, r.top() + (r.height() - diameter) / 2, diameter, diameter);
    QImage picture;
    if (!t.iconUrl.isEmpty()) {
        // Asked for while painting, so rows that are never painted request no picture. A null
        // image means it is not at hand yet or has failed; the loader's signals bring another
        // paint.
        picture = ImageLoader::instance().image(avatarImageRequest(QUrl(t.iconUrl), diameter, ratio));
    }
    if (!picture.isNull()) {
        paintPictureCircle(*painter, avatar, picture);
    } else {
        paintInitialCircle(*painter, avatar, t.avatarColor, t.isDm ? primary() : QColor(Qt::white), t.initial,
                           t.isDm ? 0.66 : 0.75);
    }

    // Right side: the chevron, and the unread badge before it.
    int right = r.right() - 12;
    const int chevron = 20;
    painter->drawPixmap(QPoint(right - chevron, r.top() + (r.height() - chevron) / 2),
                        appIconPixmap(AppIcon::ChevronRight, softGrey, chevron, ratio));
    // right moves leftwards past each item drawn, and what remains is for the text. With the row
    // ending at 399 it starts at 387 and is 359 after the chevron; a 22 pixel badge then begins at
    // 337 and leaves 327.
    right -= chevron + 8;
    if (t.badge) {
        QFont f = option.font;
        f.setPixelSize(12);
        f.setBold(true);
        const QFontMetrics fm(f);
        // Six pixels of padding on each side, but never narrower than high: a text 7 wide gives
        // 22, a circle with the radius of 11, and one 24 wide gives a pill of 36.
        const int w = std::max(22, fm.horizontalAdvance(*t.badge) + 12);
        const QRect pill(right - w, r.top() + (r.height() - 22) / 2, w, 22);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor::fromRgba(StateColors::unreadBadge));
        painter->drawRoundedRect(pill, 11, 11);
        painter->setFont(f);
        painter->setPen(QColor::fromRgba(StateColors::unreadBadgeText));
        painter->drawText(pill, Qt::AlignCenter, *t.badge);
        right = pill.left() - 10;
    }

    // The text column: marks and the name on the first line, the last message on the second.
    int x = avatar.right() + 14;
    // Clamped so that a very narrow row gives an empty text column instead of a negative width.
    const int width = std::max(0, right - x);
    QFont title = option.font;
    title.setPixelSize(16);
    title.setWeight(QFont::DemiBold);
    QFont sub = option.font;
    sub.setPixelSize(13);
    const QFontMetrics tfm(title);
    const QFontMetrics sfm(sub);
    const int gap = 4;
    // Both lines and the gap are centred as one block: in a row 72 high, lines of 22 and 18 start
    // at (72 - 22 - 4 - 18) / 2 = 14.
    const int top = r.top() + (r.height() - tfm.height() - gap - sfm.height()) / 2;
    int titleX = x;
    // Draws a mark at titleX and moves titleX on by 20, so the name begins after however many
    // marks the tile has.
    auto mark = [&](AppIcon icon) {
        const int size = 16;
        painter->drawPixmap(QPoint(titleX, top + (tfm.height() - size) / 2),
                            appIconPixmap(icon, primary(), size, ratio));
        titleX += size + 4;
    };
    if (t.isDm) {
        mark(AppIcon::Lock);
    }
    if (t.groupMark) {
        mark(AppIcon::Group);
    }
    if (t.phoneMark) {
        mark(AppIcon::Phone);
    }
    painter->setFont(title);
    painter->setPen(QColor::fromRgba(ThemeColors::strongText));
    // The name keeps the right edge of the column and gives up the space of the marks: with a
    // column of 200 and two marks, 160 are left.
    const int titleWidth = std::max(0, x + width - titleX);
    painter->drawText(QRect(titleX, top, titleWidth, tfm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      tfm.elidedText(t.title, Qt::ElideRight, titleWidth));
    painter->setFont(sub);
    painter->setPen(QColor::fromRgba(ThemeColors::softText));
    painter->drawText(QRect(x, top + tfm.height() + gap, width, sfm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      sfm.elidedText(t.subtitle, Qt::ElideRight, width));

    // The thin divider under the tile, from the text column.
    painter->setPen(QColor(0xE6, 0xE1, 0xD8));
    // r.bottom() is the last pixel row inside the tile, so the next tile does not paint over the
    // line.
    painter->drawLine(QPoint(x, r.bottom()), QPoint(r.right(), r.bottom()));
    painter->restore();
}

// ---- the screen -----------------------------------------------------------------------------------

ChatRoomListScreen::ChatRoomListScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("chatRoomListScreen"));
    // The screen is both the logic's view and its parent. The logic is made first because the
    // header and the card below connect to it.
    m_logic = new ChatRoomListLogic(this, this);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(buildHeader());

    // Other variants have no card: m_onboarding is not created for them, and stateChanged tests
    // for that.
    if (AppVariant::isChat()) {
        // The card's callback holds a guarded pointer, so a press after the logic is gone does
        // nothing.
        QPointer<ChatRoomListLogic> logic = m_logic;
        m_onboarding = new ChatOnboardingCard(false, [logic] {
            if (logic) {
                fireAndForget(TASK_LABEL(ChatRoomListLogic::showCreateRoomDialog), logic->showCreateRoomDialog());
            }
        });
        auto *cardRow = new QVBoxLayout();
        cardRow->setContentsMargins(12, 8, 12, 0);
        cardRow->addWidget(m_onboarding);
        outer->addLayout(cardRow);
    }

    m_pages = new QStackedWidget(this);
    m_roomTiles = new RoomTileModel(this);
    m_dmTiles = new RoomTileModel(this);
    m_roomList = makeTileList(QStringLiteral("ルーム"), this);
    m_roomList->setObjectName(QStringLiteral("chatRoomList"));
    m_roomList->setAccessibleName(QStringLiteral("ルーム"));
    m_roomList->setModel(m_roomTiles);
    m_dmList = makeTileList(QStringLiteral("DM"), this);
    m_dmList->setObjectName(QStringLiteral("chatDmList"));
    m_dmList->setAccessibleName(QStringLiteral("DM"));
    m_dmList->setModel(m_dmTiles);
    Accessibility::onRowPressed(m_roomList, [this](const QModelIndex &index, std::optional<QPoint>) {
        activateRow(ChatRoomListLogic::roomsTab, index.row());
    });
    Accessibility::onRowPressed(m_dmList, [this](const QModelIndex &index, std::optional<QPoint>) {
        activateRow(ChatRoomListLogic::dmsTab, index.row());
    });
    for (QListView *list : {m_roomList, m_dmList}) {
        // Qt emits activated for the Enter key among others, so rows also open from the keyboard.
        connect(list, &QListView::activated, this, [this, list](const QModelIndex &index) {
            activateRow(list == m_roomList ? ChatRoomListLogic::roomsTab : ChatRoomListLogic::dmsTab, index.row());
        });
    }
    // The signal is not matched to a row: both lists repaint, and each painted tile asks the
    // loader again and finds its picture if it was the one.
    connect(&ImageLoader::instance(), &ImageLoader::loaded, this, [this] {
        m_roomList->viewport()->update();
        m_dmList->viewport()->update();
    });
    connect(&ImageLoader::instance(), &ImageLoader::failed, this, [this] {
        m_roomList->viewport()->update();
        m_dmList->viewport()->update();
    });

    const QString titleLook = QStringLiteral("listTitle");
    const QString hintLook = QStringLiteral("listHint");
    // Created without a parent; buildTab places it in a page, which then owns it.
    auto *roomsEmpty = new QWidget;
    {
        auto *l = new QVBoxLayout(roomsEmpty);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(8);
        l->addWidget(roundIcon(AppIcon::Forum, roomsEmpty), 0, Qt::AlignHCenter);
        l->addSpacing(4);
        l->addWidget(line(QStringLiteral("まだルームがありません"), titleLook, roomsEmpty));
        l->addWidget(line(QStringLiteral("右下の＋ボタンから作成できます"), hintLook, roomsEmpty));
    }
    auto *dmsEmpty = new QWidget;
    {
        auto *l = new QVBoxLayout(dmsEmpty);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(8);
        l->addWidget(roundIcon(AppIcon::Lock, dmsEmpty), 0, Qt::AlignHCenter);
        l->addSpacing(4);
        l->addWidget(line(QStringLiteral("シークレットDMはありません"), titleLook, dmsEmpty));
        l->addWidget(
            line(QStringLiteral("相手のプロフィールから「シークレットDMを送る」で開始できます"), hintLook, dmsEmpty));
    }
    m_roomPages = buildTab(ChatRoomListLogic::roomsTab, m_roomList, roomsEmpty);
    m_dmPages = buildTab(ChatRoomListLogic::dmsTab, m_dmList, dmsEmpty);
    // The order has to match the tabs and the constants roomsTab = 0 and dmsTab = 1, because the
    // tab bar's index is used directly as the page index.
    m_pages->addWidget(m_roomPages.stack);
    m_pages->addWidget(m_dmPages.stack);
    outer->addWidget(m_pages, 1);

    // Belongs to no layout, so that it can float over the lists; placeAddButton positions it.
    m_add = new QToolButton(this);
    m_add->setObjectName(QStringLiteral("chatRoomAddButton"));
    m_add->setIcon(appIcon(AppIcon::Add, Qt::white, 28));
    m_add->setIconSize(QSize(28, 28));
    m_add->setFixedSize(56, 56);
    m_add->setToolTip(QStringLiteral("ルーム作成"));
    m_add->setAccessibleName(QStringLiteral("ルーム作成"));
    m_add->setCursor(Qt::PointingHandCursor);
    // With the logic as context the connection ends when the logic is destroyed.
    connect(m_add, &QToolButton::clicked, m_logic, [this] {
        fireAndForget(TASK_LABEL(ChatRoomListLogic::showCreateRoomDialog), m_logic->showCreateRoomDialog());
    });

    auto *f5 = new QShortcut(QKeySequence::Refresh, this);
    // The key works while the focus is on this screen or a widget inside it, and leaves the rest
    // of the window alone.
    f5->setContext(Qt::WidgetWithChildrenShortcut);
    connect(f5, &QShortcut::activated, this, &ChatRoomListScreen::reloadShownTab);

    // Has to stay last: start() calls stateChanged before it returns, and that uses the lists, the
    // pages, the sort button and the add button.
    m_logic->start();
}

// The logic is a child object, deleted only by the base class after this class's part is gone.
// Disposing it here keeps a late answer from calling into a view that is half destroyed.
ChatRoomListScreen::~ChatRoomListScreen() { m_logic->dispose(); }

QWidget *ChatRoomListScreen::buildHeader()
{
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("chatRoomListHeader"));
    bar->setFixedHeight(ThemeMetrics::appBarHeight);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(4);
    m_tabs = new QTabBar(bar);
    m_tabs->setObjectName(QStringLiteral("chatRoomListTabs"));
    m_tabs->addTab(QStringLiteral("ルーム"));
    m_tabs->addTab(QStringLiteral("DM"));
    m_tabs->setExpanding(false);
    m_tabs->setDrawBase(false);
    m_tabs->setUsesScrollButtons(false);
    m_tabs->setElideMode(Qt::ElideNone);
    // Connected after the tabs are added, because adding the first tab already emits
    // currentChanged, and m_pages does not exist while the header is being built.
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) {
        m_pages->setCurrentIndex(index);
        m_logic->onTabChanged(index);
    });
    row->addWidget(m_tabs, 0, Qt::AlignBottom);
    row->addStretch(1);

    auto makeBarButton = [bar](AppIcon icon, const QString &tip) {
        auto *b = new QToolButton(bar);
        b->setIcon(appIcon(icon, primary(), 24));
        b->setIconSize(QSize(24, 24));
        b->setFixedSize(44, 44);
        b->setToolTip(tip);
        // The button shows only an icon, so assistive technology needs the tip as its name.
        b->setAccessibleName(tip);
        b->setAutoRaise(true);
        b->setCursor(Qt::PointingHandCursor);
        return b;
    };
    m_reload = makeBarButton(AppIcon::Refresh, QStringLiteral("再読み込み"));
    connect(m_reload, &QToolButton::clicked, this, &ChatRoomListScreen::reloadShownTab);
    row->addWidget(m_reload);

    m_sort = makeBarButton(AppIcon::Sort, QStringLiteral("並び替え"));
    m_sort->setObjectName(QStringLiteral("chatRoomSort"));
    // The menu is an in-window sheet like every other menu of the window: read by assistive
    // technology with its options, and under the call overlays.
    connect(m_sort, &QToolButton::clicked, this,
            [this] { fireAndForget(TASK_LABEL(ChatRoomListScreen::chooseSortMode), chooseSortMode()); });
    row->addWidget(m_sort);
    return bar;
}

const QList<QPair<RoomSortMode, QString>> &ChatRoomListScreen::sortModes()
{
    // The order of this list is the order in the sheet, and chooseSortMode turns the chosen index
    // back into a mode through the same list.
    static const QList<QPair<RoomSortMode, QString>> modes{
        {RoomSortMode::recency, QStringLiteral("最終メッセージが新しい順")},
        {RoomSortMode::name, QStringLiteral("名前順")}};
    return modes;
}

QCoro::Task<> ChatRoomListScreen::chooseSortMode()
{
    QList<SheetOption> options;
    for (const auto &[mode, text] : sortModes()) {
        // The last argument marks the order now in force.
        options << SheetOption(text, false, mode == m_logic->sortMode());
    }
    const std::optional<int> chosen =
        co_await whileAlive(this, OptionSheet::pick(this, QStringLiteral("並び替え"), options));
    // No choice leaves the order as it is; index 1 gives the name order.
    if (chosen && *chosen >= 0 && *chosen < sortModes().size()) {
        m_logic->setSortMode(sortModes().at(*chosen).first);
    }
}

// Puts four pages into one stack, for loading, error, empty and list, and returns pointers to the
// parts that change later. The widgets belong to their Qt parents, so the returned struct can be
// copied freely.
ChatRoomListScreen::TabPages ChatRoomListScreen::buildTab(int tab, QListView *list, QWidget *emptyView)
{
    TabPages p;
    p.stack = new QStackedWidget(m_pages);
    p.loading = centred(p.stack, {new BusySpinner(36, nullptr, 3)});
    p.stack->addWidget(p.loading);

    // The screen is passed for its pixel ratio; centred then moves the label into the error page.
    auto *errorIcon = iconLabel(AppIcon::ErrorOutline, QColor(0xB0, 0x00, 0x20), 44, this);
    auto *title = line(QStringLiteral("ルーム一覧を取得できませんでした"), QStringLiteral("listTitle"), nullptr);
    // Empty for now; stateChanged fills in the text of the tab's last failure.
    p.errorText = line(QString(), QStringLiteral("listError"), nullptr);
    p.errorText->setObjectName(tab == ChatRoomListLogic::roomsTab ? QStringLiteral("chatRoomListError")
                                                                  : QStringLiteral("chatDmListError"));
    p.errorText->setMaximumWidth(420);
    p.retry = makeButton(QStringLiteral("再読み込み"), ButtonKind::Outlined);
    p.retry->setIcon(appIcon(AppIcon::Refresh, primary(), 18));
    // The tab number is captured by value, so each retry button reloads its own tab, whichever one
    // is shown.
    connect(p.retry, &QPushButton::clicked, this, [this, tab] { reloadTab(tab); });
    p.error = centred(p.stack, {errorIcon, title, p.errorText, p.retry});
    p.stack->addWidget(p.error);

    p.empty = centred(p.stack, {emptyView});
    p.stack->addWidget(p.empty);
    p.list = list;
    // Adding the list to the stack also moves it there from the screen, its first parent.
    p.stack->addWidget(list);
    return p;
}

QPushButton *ChatRoomListScreen::retryButton(int tab) const
{
    return tab == ChatRoomListLogic::roomsTab ? m_roomPages.retry : m_dmPages.retry;
}

PlainLabel *ChatRoomListScreen::errorText(int tab) const
{
    return tab == ChatRoomListLogic::roomsTab ? m_roomPages.errorText : m_dmPages.errorText;
}

void ChatRoomListScreen::showState(const TabPages &pages, const QString &state)
{
    if (state == QLatin1String("loading")) {
        pages.stack->setCurrentWidget(pages.loading);
    } else if (state == QLatin1String("error")) {
        pages.stack->setCurrentWidget(pages.error);
    } else if (state == QLatin1String("empty")) {
        pages.stack->setCurrentWidget(pages.empty);
    } else {
        // The state "list", and any other text than the three above, shows the list.
        pages.stack->setCurrentWidget(pages.list);
    }
}

void ChatRoomListScreen::stateChanged()
{
    const AppVariantId variant = AppVariant::current();
    // The copy is kept for activateRow: a press on row n has to open the room whose tile is
    // painted there. Both tabs are rebuilt on each call, as the signal does not say what changed.
    m_shownRooms = m_logic->shownRooms();
    QList<RoomTile> roomTiles;
    for (const ChatRoom &room : m_shownRooms) {
        roomTiles << RoomTile::forRoom(room, variant);
    }
    m_roomTiles->setTiles(std::move(roomTiles));
    // Set whether or not the error page is showing, so the text is right when showState switches
    // to it.
    m_roomPages.errorText->setText(m_logic->roomsLoad().errorText);
    showState(m_roomPages, m_logic->roomsState());

    m_shownDms = m_logic->dmsLoad().items;
    QList<RoomTile> dmTiles;
    for (const DmRoom &dm : m_shownDms) {
        dmTiles << RoomTile::forDm(dm);
    }
    m_dmTiles->setTiles(std::move(dmTiles));
    m_dmPages.errorText->setText(m_logic->dmsLoad().errorText);
    showState(m_dmPages, m_logic->dmsState());

    const bool roomsTab = m_logic->tabIndex() == ChatRoomListLogic::roomsTab;
    // Sorting and creating concern rooms only, so both buttons are hidden on the DM tab.
    m_sort->setVisible(roomsTab);
    m_add->setVisible(roomsTab);
    if (m_onboarding) {
        // roomCount() includes rooms of other variants, so the card can count a room while the tab
        // below is empty.
        m_onboarding->setHasRoom(m_logic->roomCount() > 0);
    }
    placeAddButton();
}

void ChatRoomListScreen::showMessage(const QString &text) { showAppMessage(this, text); }

QCoro::Task<std::optional<QString>> ChatRoomListScreen::askRoomName()
{
    TextInputOptions options;
    options.title = QStringLiteral("ルーム作成");
    options.hint = QStringLiteral("ルーム名を入力");
    options.acceptLabel = QStringLiteral("作成");
    options.cancelLabel = QStringLiteral("キャンセル");
    // The options live in this coroutine's frame and so last until the dialog has answered.
    co_return co_await TextInputDialog::ask(this, options);
}

QCoro::Task<> ChatRoomListScreen::openRoomScreen(ChatRoom room)
{
    // Must not complete before the room's screen is closed, since openRoom and openDmRoom reload
    // their lists right after it.
    co_await ChatRoomScreen::open(this, std::move(room));
}

void ChatRoomListScreen::activateRow(int tab, int row)
{
    if (tab == ChatRoomListLogic::roomsTab) {
        // An invalid index has row -1 and is ignored, as is a row beyond the current list.
        if (row >= 0 && row < m_shownRooms.size()) {
            // The logic takes the room by value, so a stateChanged that replaces m_shownRooms
            // while the room is open does not affect it.
            fireAndForget(TASK_LABEL(ChatRoomListLogic::openRoom), m_logic->openRoom(m_shownRooms[row]));
        }
    } else if (row >= 0 && row < m_shownDms.size()) {
        fireAndForget(TASK_LABEL(ChatRoomListLogic::openDmRoom), m_logic->openDmRoom(m_shownDms[row]));
    }
}

void ChatRoomListScreen::reloadShownTab() { reloadTab(m_logic->tabIndex()); }

void ChatRoomListScreen::reloadTab(int tab)
{
    if (tab == ChatRoomListLogic::roomsTab) {
        // reloadRooms rethrows a failure, so this branch needs a catch; reloadDms keeps its fetch
        // failure as tab state. The pointer is a parameter and not a capture, so it stays valid in
        // the coroutine's frame.
        fireAndForget(TASK_LABEL(ChatRoomListScreen::reloadTab),
                      [](QPointer<ChatRoomListLogic> logic) -> QCoro::Task<> {
                          try {
                              co_await logic->reloadRooms();
                          } catch (...) {
                              // The tab's error view shows it; a refresh of a shown list that
                              // fails just ends, the list stays.
                          }
                      }(m_logic));
    } else {
        fireAndForget(TASK_LABEL(ChatRoomListLogic::reloadDms), m_logic->reloadDms());
    }
}

void ChatRoomListScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The button is in no layout, so it has to follow a change of size by hand.
    placeAddButton();
}

void ChatRoomListScreen::placeAddButton()
{
    // A resize may come before both widgets exist; there is nothing to place then.
    if (!m_add || !m_pages) {
        return;
    }
    // The pages and the button share this screen as parent, so the geometry can be used as it is.
    // With the area ending at 399 and 699, the 56 pixel button goes to 327, 627.
    const QRect area = m_pages->geometry();
    m_add->move(area.right() - m_add->width() - 16, area.bottom() - m_add->height() - 16);
    // Keeps the button above the pages, which would otherwise cover it if they were stacked later.
    m_add->raise();
}
