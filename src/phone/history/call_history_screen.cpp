/*
 * Shows the stored calls as a painted list and turns a tap into a picked number or a deletion.
 * Rows go from the logic's list into the model's copy in refresh(), which runs once at
 * construction and again on each changed(); the delegate paints from that copy. Taps, the Delete
 * key and the accessible row control meet in clickRow(), which hands over to the logic, and the
 * logic calls back through the private CallHistoryView base to ask its question or close the page.
 * Painting, tooltip and hit test share deleteButtonRect(), so they agree on the button's place.
 */
#include "phone/history/call_history_screen.h"

#include "auth/ui/auth_widgets.h"
#include "base/clock.h"
#include "base/task_util.h"
#include "core/theme/app_theme.h"
#include "core/theme/theme_paint.h"
#include "phone/phone_form.h"
#include "ui/accessible_rows.h"
#include "ui/app_icons.h"
#include "ui/navigator.h"
#include "ui/plain_label.h"
#include "ui/top_bar.h"
#include "ui/widgets/list_pages.h"

#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedLayout>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

namespace {

constexpr int deleteSize = 36;

QColor incomingColor() { return QColor::fromRgba(ThemeColors::primary); }
QColor outgoingColor() { return QColor::fromRgba(FormColors::green); }

} // namespace

// ---- model -----------------------------------------------------------------------------------------

CallHistoryModel::CallHistoryModel(CallHistoryLogic *logic, QObject *parent)
    : QAbstractListModel(parent), m_logic(logic)
{}

int CallHistoryModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is itself a row and has no children.
    return parent.isValid() ? 0 : static_cast<int>(m_entries.size());
}

QDateTime CallHistoryModel::now() const { return Clock::now(); }

QVariant CallHistoryModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size()) {
        return {};
    }
    const CallHistoryEntry &e = m_entries.at(index.row());
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        // As the row is painted: the direction its arrow shows, the number and its badge, the
        // detail lines.
        return Accessibility::rowText(
            {CallHistoryText::direction(e), e.number(), CallHistoryText::badge(e).value_or(QString()),
             CallHistoryText::subtitle(e, now()), CallHistoryText::repeat(e, now()).value_or(QString())});
    }
    return {};
}

void CallHistoryModel::reload()
{
    // The model keeps its own copy so that the rows the view sees change only between these two
    // calls, even though the logic's list has already changed by then.
    beginResetModel();
    m_entries = m_logic->entries();
    endResetModel();
}

// ---- delegate ----------------------------------------------------------------------------------------

QRect CallHistoryDelegate::deleteButtonRect(const QRect &itemRect)
{
    // Right-aligned with a small margin and centred vertically. For an item at 0,0 of 400 by 64,
    // right() is 399 and the centre is at y 31, so the button covers x 355 to 390 and y 13 to 48.
    return QRect(itemRect.right() - deleteSize - 8, itemRect.center().y() - deleteSize / 2, deleteSize, deleteSize);
}

bool CallHistoryDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                    const QModelIndex &index)
{
    const QRect button = deleteButtonRect(option.rect);
    if (event->type() == QEvent::ToolTip && button.contains(event->pos())) {
        // Passing the button's rectangle makes the tip disappear once the cursor leaves the
        // button, not only when it leaves the row.
        QToolTip::showText(event->globalPos(), deleteToolTip, view->viewport(), button);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

QSize CallHistoryDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The cast is unchecked: this delegate works only on a view whose model is a CallHistoryModel
    // itself, not a proxy around one.
    const auto *model = static_cast<const CallHistoryModel *>(index.model());
    const bool repeat = model->entryAt(index.row()).count() > 1;
    // The taller row makes room for the repeat line, which paint() draws from y 53 to 70. The
    // condition must stay the same as in CallHistoryText::repeat(), or that line would overrun a
    // 64 pixel row.
    return QSize(option.rect.width(), repeat ? 82 : 64);
}

void CallHistoryDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *model = static_cast<const CallHistoryModel *>(index.model());
    const CallHistoryEntry &e = model->entryAt(index.row());
    // Read once per row, so the detail line and the repeat line are judged against the same moment
    // even around midnight.
    const QDateTime now = model->now();
    const qreal ratio = p->device()->devicePixelRatioF();
    const QRect r = option.rect;
    const bool incoming = e.direction() == CallDirection::incoming;
    const QColor tint = incoming ? incomingColor() : outgoingColor();

    // The view uses one painter for its rows, so the font, pen, brush and render hint set here are
    // undone at the end.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (option.state & QStyle::State_MouseOver) {
        QColor hover = QColor::fromRgba(ThemeColors::primary);
        hover.setAlphaF(0.05);
        p->fillRect(r, hover);
    }
    // Thin divider under each row but the last.
    if (index.row() + 1 < model->rowCount()) {
        // Takes the row's last pixel line and starts at 56, level with the text rather than the
        // icon.
        p->fillRect(QRect(r.left() + 56, r.bottom(), r.width() - 56, 1), QColor::fromRgba(FormColors::divider));
    }
    p->drawPixmap(r.left() + 18, r.top() + 16,
                  appIconPixmap(incoming ? AppIcon::CallReceived : AppIcon::CallMade, tint, 22, ratio));

    const int left = r.left() + 56;
    const QRect del = deleteButtonRect(r);
    const int right = del.left() - 8;
    const QFont numberFont = ThemePaint::pixelFont(QApplication::font(), 16, QFont::Bold);
    const QFontMetrics nfm(numberFont);
    const auto badge = CallHistoryText::badge(e);
    const QFont badgeFont = ThemePaint::pixelFont(QApplication::font(), 11, QFont::Bold);
    const int badgeWidth = badge ? QFontMetrics(badgeFont).horizontalAdvance(*badge) + 14 : 0;
    // The badge's width and its gap are reserved before the number is shortened. In a 400 pixel
    // row the text runs from 56 to 347, which leaves 291 for the number, or 253 beside a 30 pixel
    // badge. The floor of 40 keeps the width positive in a very narrow row.
    const int numberRoom = std::max(40, right - left - (badge ? badgeWidth + 8 : 0));
    const QString number = nfm.elidedText(e.number(), Qt::ElideRight, numberRoom);
    p->setFont(numberFont);
    p->setPen(QColor::fromRgba(ThemeColors::strongText));
    p->drawText(QRect(left, r.top() + 10, numberRoom, 22), Qt::AlignVCenter | Qt::AlignLeft, number);
    if (badge) {
        // Placed after the width of the number as drawn, not after numberRoom, so the badge stays
        // close to a short number.
        const QRect chip(left + nfm.horizontalAdvance(number) + 8, r.top() + 12, badgeWidth, 18);
        QColor back = tint;
        back.setAlphaF(0.14);
        p->setPen(Qt::NoPen);
        p->setBrush(back);
        p->drawRoundedRect(chip, 9, 9);
        p->setFont(badgeFont);
        p->setPen(tint);
        p->drawText(chip, Qt::AlignCenter, *badge);
    }
    const QFont small = ThemePaint::pixelFont(QApplication::font(), 13, QFont::Normal);
    const QFontMetrics sfm(small);
    p->setFont(small);
    p->setPen(QColor::fromRgba(ThemeColors::softText));
    p->drawText(QRect(left, r.top() + 34, right - left, 18), Qt::AlignVCenter | Qt::AlignLeft,
                sfm.elidedText(CallHistoryText::subtitle(e, now), Qt::ElideRight, right - left));
    // Has a value only for a count above 1, the same rows that sizeHint() made taller.
    if (const auto repeat = CallHistoryText::repeat(e, now)) {
        p->setPen(QColor::fromRgba(FormColors::grey));
        p->drawText(QRect(left, r.top() + 53, right - left, 18), Qt::AlignVCenter | Qt::AlignLeft,
                    sfm.elidedText(*repeat, Qt::ElideRight, right - left));
    }
    p->drawPixmap(del.center() - QPoint(11, 11),
                  appIconPixmap(AppIcon::Delete, QColor::fromRgba(FormColors::grey), 22, ratio));
    p->restore();
}

// ---- the screen ------------------------------------------------------------------------------------

CallHistoryScreen::CallHistoryScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("callHistoryScreen"));
    // Passed twice in two roles: as the CallHistoryView that answers the logic's questions, and as
    // the QObject parent that deletes the logic with the screen.
    m_logic = new CallHistoryLogic(this, this);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *bar = new TopBar(QStringLiteral("通話履歴"), this);
    m_deleteAll = bar->addAction(appIcon(AppIcon::Delete, QColor::fromRgba(ThemeColors::primary), 24),
                                 QStringLiteral("履歴を削除"));
    m_deleteAll->setObjectName(QStringLiteral("deleteAllHistory"));
    m_deleteAll->setAccessibleName(QStringLiteral("履歴を削除"));
    connect(m_deleteAll, &QToolButton::clicked, this,
            [this] { fireAndForget(TASK_LABEL(CallHistoryLogic::deleteAll), m_logic->deleteAll()); });
    outer->addWidget(bar);

    auto *body = new QWidget(this);
    m_stack = new QStackedLayout(body);
    m_loading = makeLoadingPage(body);
    m_stack->addWidget(m_loading);

    auto *emptyText = new PlainLabel(QStringLiteral("通話履歴はありません"), body);
    emptyText->setAlignment(Qt::AlignCenter);
    setPhoneText(emptyText, "emptyText");
    m_empty = makeEmptyPage(body, phoneIconLabel(AppIcon::History, QColor(0xBD, 0xBA, 0xB3), 56, body), emptyText);
    m_empty->setObjectName(QStringLiteral("emptyHistory"));
    m_stack->addWidget(m_empty);

    m_model = new CallHistoryModel(m_logic, this);
    m_list = new QListView(body);
    m_list->setObjectName(QStringLiteral("callHistoryList"));
    Accessibility::describeRows(m_list, QStringLiteral("通話履歴"));
    Accessibility::setRowControls(m_list, [this](int row) {
        const QRect item = m_list->visualRect(m_model->index(row));
        RowControl remove;
        remove.name = CallHistoryDelegate::deleteToolTip;
        // The control's rectangle is given relative to its row. For an item starting at y 128 the
        // button lies at y 141 in the viewport, which becomes 13 here.
        remove.rect = CallHistoryDelegate::deleteButtonRect(item).translated(-item.topLeft());
        remove.shortcut = QKeySequence(Qt::Key_Delete).toString();
        // Takes the same path as a tap on the painted button, so the deletion question is asked
        // here too.
        remove.press = [this, row] { clickRow(row, true); };
        return QList<RowControl>{remove};
    });
    m_list->setModel(m_model);
    m_list->setItemDelegate(new CallHistoryDelegate(m_list));
    m_list->setMouseTracking(true);
    m_list->setFrameShape(QFrame::NoFrame);
    // This turns off selection only; the list still has a current index, which eventFilter() uses
    // to find the row for the Delete key.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Rows are 64 or 82 pixels high, so the view must not apply the first row's size to the rest.
    m_list->setUniformItemSizes(false);
    m_list->setAccessibleName(QStringLiteral("通話履歴"));
    Accessibility::onRowPressed(m_list, [this](const QModelIndex &index, std::optional<QPoint> point) {
        // visualRect() is in viewport coordinates, so the button is tested where it is after
        // scrolling. A press that carries no point counts as picking the row.
        clickRow(index.row(),
                 point && CallHistoryDelegate::deleteButtonRect(m_list->visualRect(index)).contains(*point));
    });
    m_list->installEventFilter(this);
    m_stack->addWidget(m_list);
    outer->addWidget(body, 1);

    connect(m_logic, &CallHistoryLogic::changed, this, &CallHistoryScreen::refresh);
    // The connection is made before load() starts, so its changed() cannot be missed. This first
    // call shows the loading page and hides the delete-all button, because the logic begins as
    // loading with no entries.
    refresh();
    fireAndForget(TASK_LABEL(CallHistoryLogic::load), m_logic->load());
}

QCoro::Task<std::optional<QString>> CallHistoryScreen::open(QWidget *context)
{
    Navigator *navigator = Navigator::of(context);
    if (!navigator) {
        co_return std::nullopt;
    }
    const QVariant result = co_await navigator->push(new CallHistoryScreen(), routeName);
    // Checked before toString(), which would turn a page left without a result into an empty
    // number instead of none.
    if (!result.isValid()) {
        co_return std::nullopt;
    }
    co_return result.toString();
}

void CallHistoryScreen::refresh()
{
    m_model->reload();
    // Loading is tested before emptiness: the list is also empty until load() finishes, and the
    // page saying there is no history would show too early.
    if (m_logic->loading()) {
        m_stack->setCurrentWidget(m_loading);
    } else if (m_logic->entries().isEmpty()) {
        m_stack->setCurrentWidget(m_empty);
    } else {
        m_stack->setCurrentWidget(m_list);
    }
    m_deleteAll->setVisible(m_logic->showsDeleteAll());
}

void CallHistoryScreen::clickRow(int row, bool onDeleteButton)
{
    if (onDeleteButton) {
        fireAndForget(TASK_LABEL(CallHistoryLogic::deleteEntry), m_logic->deleteEntry(row));
    } else {
        m_logic->pick(row);
    }
}

bool CallHistoryScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        const QModelIndex current = m_list->currentIndex();
        // Without a current row the key is passed on; otherwise returning true keeps the list from
        // handling it as well.
        if (current.isValid() && key->key() == Qt::Key_Delete) {
            clickRow(current.row(), true);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CallHistoryScreen::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(ThemeColors::pageBackground));
}

QCoro::Task<bool> CallHistoryScreen::confirmDelete(const QString &title, const QString &text)
{
    return confirmDeleteDialog(this, title, text);
}

void CallHistoryScreen::closeWithNumber(const QString &number)
{
    if (!m_closed) {
        // Once the pop reports success, further picks are ignored, so a quick second tap does not
        // pop again. If it reports false, the next tap may try again.
        m_closed = popPageWith(this, number);
    }
}
