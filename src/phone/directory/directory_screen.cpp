/*
 * Shows the directory as a searchable list and passes the user's input to DirectoryLogic. The
 * logic's changed signal leads to refreshView, which reloads the model when the rows are new and
 * picks the loading, empty or list page. The delegate paints each row straight from the model's
 * rows and the logic's entries. A press on a row goes through clickRow to the logic's tap, which
 * comes back to the screen as a DirectoryView to show the sheet, open a room or close with a
 * number. Loading starts at the first show, not in the constructor.
 */
#include "phone/directory/directory_screen.h"

#include "auth/ui/auth_widgets.h"
#include "base/task_util.h"
#include "core/theme/app_theme.h"
#include "core/theme/theme_paint.h"
#include "phone/phone_form.h"
#include "ui/accessibility.h"
#include "ui/accessible_rows.h"
#include "ui/app_icons.h"
#include "ui/navigator.h"
#include "ui/option_sheet.h"
#include "ui/plain_label.h"
#include "ui/top_bar.h"
#include "ui/widgets/app_message.h"
#include "ui/widgets/list_pages.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// One opener shared by all directory screens, made on first use. It is empty until setRoomOpener
// is called, which openRoom checks for.
DirectoryScreen::RoomOpener &roomOpener()
{
    static DirectoryScreen::RoomOpener opener;
    return opener;
}

AppIcon iconOf(DirectoryEntryType type)
{
    switch (type) {
    case DirectoryEntryType::member:
        return AppIcon::Business;
    case DirectoryEntryType::external:
        return AppIcon::Person;
    case DirectoryEntryType::device:
        return AppIcon::ContactPhone;
    }
    return AppIcon::Person;
}

QColor colorOf(DirectoryEntryType type)
{
    switch (type) {
    case DirectoryEntryType::member:
        return QColor::fromRgba(ThemeColors::primary);
    case DirectoryEntryType::external:
        return QColor::fromRgba(FormColors::green);
    case DirectoryEntryType::device:
        return QColor::fromRgba(FormColors::grey);
    }
    return QColor::fromRgba(FormColors::grey);
}

} // namespace

// ---- model -----------------------------------------------------------------------------------------

DirectoryModel::DirectoryModel(DirectoryLogic *logic, QObject *parent) : QAbstractListModel(parent), m_logic(logic) {}

// A flat list: a valid parent is a row, and rows have no children. Qt expects 0 for it.
int DirectoryModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

// For entry rows only; a heading carries the index -1, which is outside the list. The rows are the
// model's copy but the entries are read live from the logic, so the model must be reloaded
// whenever the entries are replaced. The logic's changed signal sees to that through refreshView.
const DirectoryEntry &DirectoryModel::entryOf(int row) const
{
    return m_logic->entries().at(m_rows.at(row).entryIndex);
}

QVariant DirectoryModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size()) {
        return {};
    }
    const DirectoryRow &r = m_rows.at(index.row());
    if (role == HeaderRole) {
        return r.isHeader;
    }
    // One spoken line per entry, such as "山田、営業部、201": name, second line, then number or fax. The
    // delegate does not use this text for painting; it reads the row itself.
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        if (r.isHeader) {
            return r.header;
        }
        const DirectoryEntry &e = entryOf(index.row());
        return e.name + QStringLiteral("、") + DirectoryLogic::secondLine(e) + QStringLiteral("、")
               + DirectoryLogic::trailing(e);
    }
    return {};
}

// The rows are copied between begin and end of the reset, so the view does not meet a changed row
// count that it was not told about.
void DirectoryModel::reload()
{
    beginResetModel();
    m_rows = m_logic->rows();
    endResetModel();
}

// ---- delegate ----------------------------------------------------------------------------------------

QSize DirectoryDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const bool header = index.data(DirectoryModel::HeaderRole).toBool();
    return QSize(option.rect.width(), header ? headerHeight : entryHeight);
}

void DirectoryDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The cast is unchecked: the delegate works only on a view whose model is a DirectoryModel
    // itself. A sorting or filtering proxy in between would break it.
    const auto *model = static_cast<const DirectoryModel *>(index.model());
    const DirectoryRow &row = model->rowAt(index.row());
    const QRect r = option.rect;
    // The view uses the same painter for the rows that follow, so each way out of this method, the
    // early one for headings too, must restore it.
    p->save();
    if (row.isHeader) {
        p->fillRect(r, QColor::fromRgba(ThemeColors::pageBackground));
        p->setFont(ThemePaint::pixelFont(QApplication::font(), 12, QFont::Bold));
        p->setPen(QColor::fromRgba(FormColors::grey));
        p->drawText(r.adjusted(16, 8, -16, 0), Qt::AlignVCenter | Qt::AlignLeft, row.header);
        p->restore();
        return;
    }
    const DirectoryEntry &e = model->entryOf(index.row());
    p->fillRect(r, QColor::fromRgba(ThemeColors::surface));
    if (option.state & QStyle::State_MouseOver) {
        QColor hover = QColor::fromRgba(ThemeColors::primary);
        hover.setAlphaF(0.05);
        p->fillRect(r, hover);
    }
    // The line starts at 56 pixels, where the text starts, and lies on the row's last pixel line:
    // QRect::bottom() is top plus height minus one.
    p->fillRect(QRect(r.left() + 56, r.bottom(), r.width() - 56, 1), QColor::fromRgba(FormColors::divider));
    p->drawPixmap(r.left() + 18, r.top() + (r.height() - 22) / 2,
                  appIconPixmap(iconOf(e.type), colorOf(e.type), 22, p->device()->devicePixelRatioF()));

    const QString trailing = DirectoryLogic::trailing(e);
    const QFont trailingFont =
        ThemePaint::pixelFont(QApplication::font(), 14, e.canDial() ? QFont::Bold : QFont::Normal);
    // The text's exact width is rounded up and given one pixel more, so that rounding in these
    // whole-pixel metrics does not cut a number that fits: 83.2 becomes 85. In a row 360 wide the
    // limit is 180.
    const QFontMetrics tfm(trailingFont);
    // The number is what the user came for: it may take half the row before it is cut.
    const int trailingWidth =
        std::min(int(std::ceil(QFontMetricsF(trailingFont).horizontalAdvance(trailing))) + 1, r.width() / 2);
    // The trailing text is placed first and the name gets what is left. In a row from 0 with width
    // 360 and a trailing width of 85, right is 343 and textRight 246, so the name has 190 pixels
    // from 56 on, with a gap of 12 before the number.
    const int right = r.right() - 16;
    const int left = r.left() + 56;
    const int textRight = right - trailingWidth - 12;
    p->setFont(trailingFont);
    p->setPen(e.canDial() ? QColor::fromRgba(ThemeColors::primary) : QColor::fromRgba(FormColors::grey));
    p->drawText(QRect(right - trailingWidth, r.top(), trailingWidth, r.height()), Qt::AlignVCenter | Qt::AlignRight,
                tfm.elidedText(trailing, Qt::ElideRight, trailingWidth));

    const QFont nameFont = ThemePaint::pixelFont(QApplication::font(), 15, QFont::Bold);
    const QString second = DirectoryLogic::secondLine(e);
    p->setFont(nameFont);
    p->setPen(QColor::fromRgba(ThemeColors::strongText));
    // Without a second line (a fax-only contact) the name sits in the middle of the row.
    const QRect nameRect = second.isEmpty() ? QRect(left, r.top(), textRight - left, r.height())
                                            : QRect(left, r.top() + 9, textRight - left, 22);
    p->drawText(nameRect, Qt::AlignVCenter | Qt::AlignLeft,
                QFontMetrics(nameFont).elidedText(e.name, Qt::ElideRight, textRight - left));
    // The two lines meet without overlap: the name takes the 22 pixels from 9 to 31, and this line
    // begins at 31.
    if (!second.isEmpty()) {
        const QFont small = ThemePaint::pixelFont(QApplication::font(), 12, QFont::Normal);
        p->setFont(small);
        p->setPen(QColor::fromRgba(ThemeColors::softText));
        p->drawText(QRect(left, r.top() + 31, textRight - left, 20), Qt::AlignVCenter | Qt::AlignLeft,
                    QFontMetrics(small).elidedText(second, Qt::ElideRight, textRight - left));
    }
    p->restore();
}

// ---- the screen ------------------------------------------------------------------------------------

void DirectoryScreen::setRoomOpener(RoomOpener opener) { roomOpener() = std::move(opener); }

DirectoryScreen::DirectoryScreen(bool pickMode, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("directoryScreen"));
    // The screen is both the view and the parent of the logic, so the logic goes when the screen
    // goes. This is why a logic that is still alive after a wait may use its view. It comes first
    // because the title below is asked from it.
    m_logic = new DirectoryLogic(pickMode, this, this);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *bar = new TopBar(m_logic->title(), this);
    // Pick mode is the one pickNumber pushes over another page, so it is the one that gets a way
    // back.
    bar->setAutomaticBack(pickMode);
    m_refresh =
        bar->addAction(appIcon(AppIcon::Refresh, QColor::fromRgba(ThemeColors::primary), 24), QStringLiteral("更新"));
    m_refresh->setObjectName(QStringLiteral("directoryRefresh"));
    m_refresh->setAccessibleName(QStringLiteral("更新"));
    connect(m_refresh, &QToolButton::clicked, this,
            [this] { fireAndForget(TASK_LABEL(DirectoryLogic::refresh), m_logic->refresh()); });
    outer->addWidget(bar);

    auto *searchRow = new QWidget(this);
    auto *searchLayout = new QVBoxLayout(searchRow);
    searchLayout->setContentsMargins(16, 4, 16, 8);
    m_search = new QLineEdit(searchRow);
    m_search->setObjectName(QStringLiteral("directorySearch"));
    m_search->setPlaceholderText(QStringLiteral("名前・番号・部署で検索"));
    m_search->setAccessibleName(QStringLiteral("名前・番号・部署で検索"));
    Accessibility::enableClearButton(m_search);
    Accessibility::addFieldIcon(m_search, appIcon(AppIcon::Search, QColor::fromRgba(FormColors::grey), 20));
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) { m_logic->setQuery(text); });
    searchLayout->addWidget(m_search);
    outer->addWidget(searchRow);

    auto *body = new QWidget(this);
    // Holds the loading page, the empty text and the list, one visible at a time; refreshView
    // chooses which.
    m_stack = new QStackedLayout(body);
    m_loading = makeLoadingPage(body);
    m_stack->addWidget(m_loading);

    m_emptyText = new PlainLabel(QString(), PlainLabel::Wrap::WordWrap, body);
    m_emptyText->setObjectName(QStringLiteral("directoryEmptyText"));
    m_emptyText->setAlignment(Qt::AlignCenter);
    setPhoneText(m_emptyText, "emptyText");
    m_empty = makeEmptyPage(body, phoneIconLabel(AppIcon::ContactPhone, QColor(0xBD, 0xBA, 0xB3), 56, body),
                            m_emptyText, QMargins(32, 0, 32, 0), 2);
    m_empty->setObjectName(QStringLiteral("directoryEmpty"));
    m_stack->addWidget(m_empty);

    m_model = new DirectoryModel(m_logic, this);
    m_list = new QListView(body);
    m_list->setObjectName(QStringLiteral("directoryList"));
    Accessibility::describeRows(m_list, m_logic->title());
    m_list->setModel(m_model);
    // The view does not take ownership of its delegate, so the list is given as its parent to
    // delete it.
    m_list->setItemDelegate(new DirectoryDelegate(m_list));
    m_list->setMouseTracking(true);
    m_list->setFrameShape(QFrame::NoFrame);
    // A press acts at once and no row stays selected; the delegate paints no selected state
    // either.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setAccessibleName(m_logic->title());
    Accessibility::onRowPressed(m_list,
                                [this](const QModelIndex &index, std::optional<QPoint>) { clickRow(index.row()); });
    // A section heading only names the entries under it: a click on it does nothing, so it
    // offers nothing to press.
    Accessibility::setRowActions(m_list, [this](int row) {
        QList<RowAction> actions;
        if (row >= 0 && row < m_model->rowCount() && !m_model->rowAt(row).isHeader) {
            actions.append({QAccessibleActionInterface::pressAction(), [this, row] {
                                m_list->setCurrentIndex(m_model->index(row));
                                clickRow(row);
                            }});
        }
        return actions;
    });
    m_stack->addWidget(m_list);
    outer->addWidget(body, 1);

    // Connected last because refreshView uses the button, the pages and the model, which must all
    // exist by then. The direct call puts up the loading page before any signal has come.
    connect(m_logic, &DirectoryLogic::changed, this, &DirectoryScreen::refreshView);
    refreshView();
}

QCoro::Task<std::optional<QString>> DirectoryScreen::pickNumber(QWidget *context)
{
    Navigator *navigator = Navigator::of(context);
    if (!navigator) {
        co_return std::nullopt;
    }
    // The page's result is the number given to closeWithNumber. An invalid result (closed without
    // a choice) and an empty string both count as no number.
    const QVariant result = co_await navigator->push(new DirectoryScreen(true), pickRouteName);
    if (!result.isValid() || result.toString().isEmpty()) {
        co_return std::nullopt;
    }
    co_return result.toString();
}

void DirectoryScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A widget gets a show event each time it becomes visible again, for example after being
    // covered by another page and hidden. The flag keeps the load to the first one; later updates
    // come from the refresh button or F5.
    if (!m_started) {
        m_started = true;
        fireAndForget(TASK_LABEL(DirectoryLogic::load), m_logic->load());
    }
}

void DirectoryScreen::refreshView()
{
    // Only new rows reset the list (and its scroll position); a refresh that brings the same
    // entries leaves it where the user is.
    if (m_shownRevision != m_logic->rowsRevision()) {
        m_shownRevision = m_logic->rowsRevision();
        m_model->reload();
    }
    // Greys out the button while a refresh runs; the signal sent at its end enables it again.
    m_refresh->setEnabled(!m_logic->refreshing());
    if (m_logic->loading()) {
        m_stack->setCurrentWidget(m_loading);
    } else if (const auto text = m_logic->emptyText()) {
        m_emptyText->setText(*text);
        m_stack->setCurrentWidget(m_empty);
    } else {
        m_stack->setCurrentWidget(m_list);
    }
}

// Turns a row into an index of the entries, which differ because of headings and filtering. If the
// rows are a heading, entry 4 and entry 1, a click on row 1 taps entry 4. The range is checked
// here because both the mouse and the accessibility action come this way.
void DirectoryScreen::clickRow(int row)
{
    if (row < 0 || row >= m_model->rowCount() || m_model->rowAt(row).isHeader) {
        return;
    }
    fireAndForget(TASK_LABEL(DirectoryLogic::tap), m_logic->tap(m_model->rowAt(row).entryIndex));
}

void DirectoryScreen::keyPressEvent(QKeyEvent *event)
{
    // Starts a refresh even if one is running, unlike the disabled button. The logic then drops
    // the older outcome, so the newest one decides what is shown.
    if (event->key() == Qt::Key_F5) {
        fireAndForget(TASK_LABEL(DirectoryLogic::refresh), m_logic->refresh());
        return;
    }
    // The base class ignores keys it has no use for, which lets them travel on to the parent
    // widget.
    QWidget::keyPressEvent(event);
}

void DirectoryScreen::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(ThemeColors::pageBackground));
}

void DirectoryScreen::showMessage(const QString &text) { showAppMessage(this, text); }

QCoro::Task<std::optional<DirectoryAction>> DirectoryScreen::chooseAction(const QString &title,
                                                                          QList<DirectoryAction> actions)
{
    // Built in the order of actions, so the position chosen in the sheet is also the position in
    // actions. With call and chatInNewRoom offered, 1 means chatInNewRoom. A dismissed sheet gives
    // no position and so no action.
    QList<SheetOption> options;
    for (DirectoryAction a : actions) {
        options << SheetOption(DirectoryLogic::actionText(a));
    }
    const std::optional<int> chosen = co_await OptionSheet::pick(this, title, options);
    if (!chosen || *chosen < 0 || *chosen >= actions.size()) {
        co_return std::nullopt;
    }
    co_return actions.at(*chosen);
}

QCoro::Task<> DirectoryScreen::openRoom(ChatRoom room)
{
    // The opener is copied and the copy lives until the wait is over. A coroutine made from a
    // lambda still reads its captures from the function object, which a call of setRoomOpener
    // could otherwise replace meanwhile. Without an opener nothing happens.
    if (const RoomOpener opener = roomOpener()) {
        co_await opener(this, std::move(room));
    }
}

void DirectoryScreen::closeWithNumber(const QString &number)
{
    // A second tap before the page is gone must not pop another page. The flag takes the outcome
    // of the pop, so after a false one a later tap can try again.
    if (!m_closed) {
        m_closed = popPageWith(this, number);
    }
}
