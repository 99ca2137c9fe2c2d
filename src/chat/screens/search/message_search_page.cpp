/*
 * Shows the message search of a room as a full page and hands the chosen message back to the
 * caller of open. Text typed in the field goes to MessageSearchLogic, whose changed signal brings
 * control back to refresh; refresh picks one page of the stack and fills the list model when there
 * are results. The row delegate paints each row from the message the model returns under
 * Qt::UserRole. Pressing a row leads to choose, which pops the page with that message as the
 * result. MessageSearchDelegate is the page widget itself, not an item delegate.
 */
#include "chat/screens/search/message_search_page.h"

#include "chat/widgets/busy_spinner.h"
#include "chat/widgets/message_row_layout.h"
#include "core/theme/app_theme.h"
#include "ui/accessible_rows.h"
#include "ui/app_icons.h"
#include "ui/app_style.h"
#include "ui/navigator.h"
#include "ui/plain_label.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QStackedWidget>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr QRgb greyText = 0xFF8A8A8A;
constexpr QRgb dividerColour = 0xFFE6DFD0;

// Wraps the child in a page with equal stretch above and below, which centres it vertically. The
// child is reparented to the new page, so refresh can later reach the stack page of a text through
// its parentWidget().
QWidget *centredPage(QWidget *parent, QWidget *child)
{
    auto *page = new QWidget(parent);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addStretch(1);
    child->setParent(page);
    // A text takes the whole width (it wraps there, centred); anything else keeps its size.
    if (qobject_cast<PlainLabel *>(child)) {
        layout->addWidget(child);
    } else {
        layout->addWidget(child, 0, Qt::AlignHCenter);
    }
    layout->addStretch(1);
    return page;
}

// The label is created without a parent; centredPage gives it one and with it an owner.
PlainLabel *centredText(const QString &text, bool grey)
{
    auto *label = new PlainLabel(text, PlainLabel::Wrap::WordWrap);
    label->setAlignment(Qt::AlignCenter);
    label->setProperty("chatText", grey ? QStringLiteral("empty") : QStringLiteral("plain"));
    return label;
}

QToolButton *barButton(const QIcon &icon, const QString &tip, QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setIcon(icon);
    b->setIconSize(QSize(24, 24));
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setFixedSize(40, 40);
    return b;
}
} // namespace

// ---- model ----------------------------------------------------------------------------------------

void MessageSearchModel::setMessages(const QList<Message> &messages)
{
    // The whole list is swapped as a reset, so model indexes taken before this call are no longer
    // valid.
    beginResetModel();
    m_messages = messages;
    endResetModel();
}

int MessageSearchModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: rows exist only under the invalid root index, and a row has no children.
    return parent.isValid() ? 0 : static_cast<int>(m_messages.size());
}

QVariant MessageSearchModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_messages.size()) {
        return {};
    }
    const Message &m = m_messages.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return m.sender;
    case Qt::ToolTipRole:
        return plainToolTip(m.sender + QLatin1Char(' ') + MessageSearchLogic::subtitleOf(m));
    case Qt::AccessibleTextRole:
        // Read as the row shows it: sender, content and time.
        return Accessibility::rowText(
            {m.sender, MessageSearchLogic::subtitleOf(m), MessageSearchLogic::shortTime(m.createdAt)});
    case Qt::UserRole:
        // The complete message, so that paint can take sender, content and time from a single
        // lookup.
        return QVariant::fromValue(m);
    default:
        return {};
    }
}

// ---- rows -----------------------------------------------------------------------------------------

QSize MessageSearchRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // The height is the same for every row, which the uniform item sizes set on the list rely on.
    return QSize(option.rect.width(), rowHeight);
}

// Breaks the text into at most two lines of the given width and ends the second with an ellipsis
// if text is left over. QTextLayout finds the break positions; the strings are then cut out of the
// flattened text for paint to draw one by one.
QStringList MessageSearchRowDelegate::subtitleLines(const QString &text, const QFont &font, int width)
{
    // Line breaks of the message count as spaces: two lines of the row show as much as fits.
    QString flat = text;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QTextLayout layout(flat, font);
    QTextOption textOption;
    // A word longer than the line is broken inside, so it cannot run past the width.
    textOption.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(textOption);
    layout.beginLayout();
    QStringList lines;
    int consumed = 0;
    for (int i = 0; i < 2; ++i) {
        QTextLine line = layout.createLine();
        // No text is left for another line, so a short message gives a single line.
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        // End of the text laid out so far. With 50 characters, a first line of 20 and a second of
        // 18, it ends at 38; 38 < 50 means that the rest has to be elided.
        consumed = line.textStart() + line.textLength();
        lines << flat.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    if (lines.size() == 2 && consumed < flat.size()) {
        const QFontMetrics metrics(font);
        // Elides everything from the start of the second line, not just the part that fitted: that
        // part alone is within the width and would get no ellipsis.
        lines[1] = metrics.elidedText(flat.mid(layout.lineAt(1).textStart()), Qt::ElideRight, width);
    }
    for (QString &l : lines) {
        // A break after a space leaves that space at the end of the line.
        l = l.trimmed();
    }
    return lines;
}

void MessageSearchRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                     const QModelIndex &index) const
{
    const Message message = index.data(Qt::UserRole).value<Message>();
    const QRect r = option.rect;
    // The view uses the same painter for other rows, so pen, font and render hint are put back at
    // the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (option.state & QStyle::State_MouseOver) {
        painter->fillRect(r, QColor(0, 0, 0, 10));
    }
    // The icon is requested at the pixel ratio of the device, so it stays sharp on scaled screens.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    painter->drawPixmap(QRect(r.left() + 16, r.top() + (r.height() - 24) / 2, 24, 24),
                        appIconPixmap(AppIcon::Chat, QColor::fromRgba(KitColors::muted), 24, ratio));

    QFont timeFont = option.font;
    timeFont.setPixelSize(12);
    const QString time = MessageSearchLogic::shortTime(message.createdAt);
    // Includes a gap of 16 between text and time; without a time nothing is reserved and the text
    // gets the full width.
    const int timeWidth = time.isEmpty() ? 0 : QFontMetrics(timeFont).horizontalAdvance(time) + 16;
    const int left = r.left() + 56;
    const int right = r.right() - 16 - timeWidth;
    // In a row from 0 to 399 with a time 70 wide, timeWidth is 86, the text runs from 56 to 297
    // (width 241) and the time starts at 313. The minimum of 10 keeps the width positive in very
    // narrow rows.
    const int width = std::max(10, right - left);

    QFont titleFont = option.font;
    titleFont.setPixelSize(15);
    titleFont.setWeight(QFont::DemiBold);
    QFont subFont = option.font;
    subFont.setPixelSize(14);
    const QFontMetrics tm(titleFont);
    const QFontMetrics sm(subFont);
    const QStringList lines = subtitleLines(MessageSearchLogic::subtitleOf(message), subFont, width);
    const int block = tm.height() + 2 + sm.height() * static_cast<int>(lines.size());
    // Centres title and subtitle as one block. With heights of 20 and 18, two lines make 20 + 2 +
    // 36 = 58, so a row 72 high starts its text 7 below the top; with one line the block is 40 and
    // starts at 16.
    int y = r.top() + (r.height() - block) / 2;

    painter->setFont(titleFont);
    painter->setPen(QColor::fromRgba(ThemeColors::strongText));
    painter->drawText(QRect(left, y, width, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      tm.elidedText(message.sender, Qt::ElideRight, width));
    y += tm.height() + 2;
    painter->setFont(subFont);
    painter->setPen(QColor::fromRgba(ThemeColors::softText));
    for (const QString &line : lines) {
        painter->drawText(QRect(left, y, width, sm.height()), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += sm.height();
    }
    if (!time.isEmpty()) {
        painter->setFont(timeFont);
        painter->setPen(QColor::fromRgba(greyText));
        painter->drawText(QRect(r.right() - 16 - timeWidth + 16, r.top(), timeWidth - 16, r.height()),
                          Qt::AlignRight | Qt::AlignVCenter, time);
    }
    // The last row gets no divider. The offset of 0.5 puts the line on the middle of the bottom
    // pixel row, so antialiasing does not smear it over two rows.
    if (index.row() + 1 < index.model()->rowCount()) {
        painter->setPen(QPen(QColor::fromRgba(dividerColour), 1));
        painter->drawLine(QPointF(r.left(), r.bottom() + 0.5), QPointF(r.right(), r.bottom() + 0.5));
    }
    painter->restore();
}

// ---- page -----------------------------------------------------------------------------------------

MessageSearchDelegate::MessageSearchDelegate(qint64 roomId, QWidget *parent)
    : QWidget(parent), m_logic(new MessageSearchLogic(roomId, this))
{
    // Builds the bar and the stack first and connects the logic last, because refresh touches the
    // clear button, the stack pages and the model.
    setObjectName(QStringLiteral("messageSearchPage"));
    setAutoFillBackground(true);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *bar = new QWidget(this);
    bar->setFixedHeight(ThemeMetrics::appBarHeight + 8);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(4);
    const QColor accent = QColor::fromRgba(ThemeColors::primary);
    m_back = barButton(appIcon(AppIcon::ArrowBack, accent, 24), QStringLiteral("戻る"), bar);
    connect(m_back, &QToolButton::clicked, this, [this] {
        // Pops only while this page is on top; otherwise a click would close a different page.
        if (Navigator *n = Navigator::of(this); n && n->topPage() == this) {
            n->pop();
        }
    });
    row->addWidget(m_back);
    m_field = new QLineEdit(bar);
    m_field->setObjectName(QStringLiteral("messageSearchField"));
    m_field->setPlaceholderText(QStringLiteral("検索"));
    m_field->setAccessibleName(QStringLiteral("メッセージを検索"));
    row->addWidget(m_field, 1);
    m_clear = barButton(appIcon(AppIcon::Close, accent, 24), QStringLiteral("クリア"), bar);
    m_clear->hide();
    connect(m_clear, &QToolButton::clicked, this, [this] {
        // Clearing emits textChanged, so the logic gets an empty query, goes back to the hint and
        // refresh hides this button.
        m_field->clear();
        m_field->setFocus();
    });
    row->addWidget(m_clear);
    outer->addWidget(bar);
    outer->addWidget(makeDivider(this));

    m_stack = new QStackedWidget(this);
    m_hint = centredText(QStringLiteral("キーワードを入力してください"), true);
    m_hint->setObjectName(QStringLiteral("messageSearchHint"));
    m_stack->addWidget(centredPage(m_stack, m_hint));
    m_nothing = new QWidget(m_stack);
    m_stack->addWidget(m_nothing);
    m_spinner = new BusySpinner(36, nullptr, 3);
    // Kept as a member because currentBody has to recognise this page and return its spinner.
    m_loadingPage = centredPage(m_stack, m_spinner);
    m_stack->addWidget(m_loadingPage);
    m_failure = centredText(QString(), false);
    m_failure->setObjectName(QStringLiteral("messageSearchFailure"));
    m_stack->addWidget(centredPage(m_stack, m_failure));
    m_noMatches = centredText(QStringLiteral("一致するメッセージはありません"), true);
    m_noMatches->setObjectName(QStringLiteral("messageSearchNoMatches"));
    m_stack->addWidget(centredPage(m_stack, m_noMatches));
    m_list = new QListView(m_stack);
    m_list->setObjectName(QStringLiteral("messageSearchList"));
    Accessibility::describeRows(m_list, QStringLiteral("検索結果"));
    m_list->setFrameShape(QFrame::NoFrame);
    // Rows need mouse moves without a pressed button to show the hover shade drawn in paint.
    m_list->setMouseTracking(true);
    m_list->setUniformItemSizes(true);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setCursor(Qt::PointingHandCursor);
    m_model = new MessageSearchModel(m_list);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new MessageSearchRowDelegate(m_list));
    Accessibility::onRowPressed(m_list, [this](const QModelIndex &index, std::optional<QPoint>) { choose(index); });
    m_stack->addWidget(m_list);
    outer->addWidget(m_stack, 1);

    connect(m_field, &QLineEdit::textChanged, m_logic, &MessageSearchLogic::setQuery);
    connect(m_field, &QLineEdit::returnPressed, m_logic, &MessageSearchLogic::submit);
    connect(m_logic, &MessageSearchLogic::changed, this, &MessageSearchDelegate::refresh);
    // No signal has fired yet, so the first state, an empty query with the hint, is shown by hand.
    refresh();
}

// Pushes the page and suspends until the navigator delivers its result. Without a navigator around
// the context, or with a result that holds no Message, the caller gets nullopt.
QCoro::Task<std::optional<Message>> MessageSearchDelegate::open(QWidget *context, qint64 roomId)
{
    Navigator *navigator = Navigator::of(context);
    if (!navigator) {
        co_return std::nullopt;
    }
    const QVariant result = co_await navigator->push(new MessageSearchDelegate(roomId), routeName);
    if (!result.canConvert<Message>()) {
        co_return std::nullopt;
    }
    co_return result.value<Message>();
}

// Returns the widget the user actually sees instead of the wrapper made by centredPage: the
// spinner, the list, the blank page, or the label found inside a text page.
QWidget *MessageSearchDelegate::currentBody() const
{
    QWidget *page = m_stack->currentWidget();
    if (page == m_list || page == m_nothing || page == m_loadingPage) {
        return page == m_loadingPage ? m_spinner : page;
    }
    return page->findChild<PlainLabel *>();
}

void MessageSearchDelegate::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The user can type as soon as the page appears.
    m_field->setFocus();
}

// Redraws the page from the current state of the logic alone, without remembering the previous
// one, so it can run at any time and any number of times.
void MessageSearchDelegate::refresh()
{
    m_clear->setVisible(!m_logic->query().isEmpty());
    switch (m_logic->body()) {
    case MessageSearchLogic::Body::hint:
        m_stack->setCurrentWidget(m_hint->parentWidget());
        break;
    case MessageSearchLogic::Body::nothing:
        m_stack->setCurrentWidget(m_nothing);
        break;
    case MessageSearchLogic::Body::loading:
        m_stack->setCurrentWidget(m_loadingPage);
        break;
    case MessageSearchLogic::Body::failed:
        m_failure->setText(m_logic->failureText());
        m_stack->setCurrentWidget(m_failure->parentWidget());
        break;
    case MessageSearchLogic::Body::noMatches:
        m_stack->setCurrentWidget(m_noMatches->parentWidget());
        break;
    case MessageSearchLogic::Body::results:
        m_model->setMessages(m_logic->results());
        // A new answer starts at its first row, even if the previous list was scrolled down.
        m_list->scrollToTop();
        m_stack->setCurrentWidget(m_list);
        break;
    }
    // Drops the rows of an older answer once another page is in front. The row count check avoids
    // a model reset on each keystroke when the list is already empty.
    if (m_logic->body() != MessageSearchLogic::Body::results && m_model->rowCount() > 0) {
        m_model->setMessages({});
    }
}

void MessageSearchDelegate::choose(const QModelIndex &index)
{
    if (!index.isValid()) {
        return;
    }
    // Copied before the pop, so the result does not depend on the model of a page that is closing.
    const Message message = m_model->at(index.row());
    // Once this page is no longer on top, a further press does nothing, so one visit cannot pop
    // twice.
    if (Navigator *n = Navigator::of(this); n && n->topPage() == this) {
        n->pop(QVariant::fromValue(message));
    }
}
