/*
 * Shows the feedback threads as a list, with a loading page or a status text in its place while
 * there is nothing to list. A reload goes to the logic object, whose change signal leads to
 * refresh(); that picks the page and rebuilds the model, and the delegate paints the rows from the
 * roles set there. Model rows stand in the order of the logic's threads, so a pressed row number
 * leads back to a thread id. After an opened thread has been awaited, the list is fetched again.
 */
#include "feedback/ui/feedback_history_screen.h"

#include "base/task_util.h"
#include "core/theme/app_theme.h"
#include "feedback/ui/feedback_screen_parts.h"
#include "feedback/ui/feedback_thread_screen.h"
#include "ui/accessibility.h"
#include "ui/accessible_rows.h"
#include "ui/app_icons.h"
#include "ui/navigator.h"
#include "ui/plain_label.h"
#include "ui/top_bar.h"

#include <QKeyEvent>
#include <QListView>
#include <QPainter>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

using namespace FeedbackScreenParts;

namespace {

// The history rows: the title in up to two lines, the labels, and a red dot or a chevron.
class HistoryDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static constexpr int unreadRole = Qt::UserRole + 1;
    static constexpr int subtitleRole = Qt::UserRole + 2;

    // The height has to agree with what paint() draws: 12 pixels above and below, 21 for each
    // title line (15 * 14 / 10) and 20 for the labels. A one-line title with labels gives 24 + 21
    // + 20 = 65, a two-line title without them 24 + 42 = 66.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // A view may ask before the row has a rectangle; a width of 440 is then assumed, which
        // leaves 376 for the text.
        const QRect text = textRect(option.rect.isValid() ? option.rect : QRect(0, 0, 440, 80));
        const int titleHeight = titleLines(option, index, text.width()) * titleFont(option).pixelSize() * 14 / 10;
        const bool hasSubtitle = !index.data(subtitleRole).toString().isEmpty();
        return QSize(text.width(), 24 + titleHeight + (hasSubtitle ? 20 : 0));
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        if (option.state & QStyle::State_MouseOver) {
            p->fillRect(option.rect, QColor(0, 0, 0, 10));
        }
        const QRect text = textRect(option.rect);
        const QFont title = titleFont(option);
        p->setFont(title);
        p->setPen(QColor::fromRgba(ThemeColors::strongText));
        const QFontMetrics metrics(title);
        const int lineHeight = title.pixelSize() * 14 / 10;
        QTextLayout layout(index.data(Qt::DisplayRole).toString(), title);
        layout.beginLayout();
        int y = option.rect.top() + 12;
        for (int line = 0; line < 2; ++line) {
            QTextLine l = layout.createLine();
            if (!l.isValid()) {
                break;
            }
            l.setLineWidth(text.width());
            // Everything from this line's start to the end of the title, not just what fits on the
            // line: elidedText adds its "…" only when the text it gets is too wide.
            const QString rest = layout.text().mid(l.textStart());
            // True only for a second line that does not reach the end of the title. If it starts
            // at 20 and holds 18 characters, a title of 50 is elided, while one of 38 is drawn as
            // it is.
            const bool last = line == 1 && l.textStart() + l.textLength() < layout.text().size();
            const QString shown = last ? metrics.elidedText(rest, Qt::ElideRight, text.width())
                                       : layout.text().mid(l.textStart(), l.textLength());
            p->drawText(QRect(text.left(), y, text.width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter, shown);
            y += lineHeight;
        }
        layout.endLayout();
        const QString subtitle = index.data(subtitleRole).toString();
        if (!subtitle.isEmpty()) {
            QFont small = option.font;
            small.setPixelSize(12);
            p->setFont(small);
            p->setPen(softText());
            p->drawText(QRect(text.left(), y + 2, text.width(), 18), Qt::AlignLeft | Qt::AlignVCenter,
                        QFontMetrics(small).elidedText(subtitle, Qt::ElideRight, text.width()));
        }
        // The mark is centred 22 pixels from the right edge, inside the 48 that textRect() keeps
        // free, so a long title cannot run under it.
        const QPoint centre(option.rect.right() - 22, option.rect.center().y());
        if (index.data(unreadRole).toBool()) {
            p->setPen(Qt::NoPen);
            p->setBrush(QColor::fromRgba(StateColors::unreadBadge));
            p->drawEllipse(centre, 5, 5);
        } else {
            // The icon is 20 pixels wide, so half of that is taken off to centre it; the device's
            // pixel ratio keeps it sharp on scaled displays.
            p->drawPixmap(centre.x() - 10, centre.y() - 10,
                          appIconPixmap(AppIcon::ChevronRight, softText(), 20, p->device()->devicePixelRatioF()));
        }
        p->setPen(QColor(0, 0, 0, 24));
        p->drawLine(option.rect.left() + 16, option.rect.bottom(), option.rect.right(), option.rect.bottom());
        p->restore();
    }

private:
    static QRect textRect(const QRect &row) { return row.adjusted(16, 0, -48, 0); }
    static QFont titleFont(const QStyleOptionViewItem &option)
    {
        QFont font = option.font;
        font.setPixelSize(15);
        font.setBold(true);
        return font;
    }
    // Measures the title as one unbroken line; anything wider than the text area counts as two,
    // the most that paint() draws. It must use the same font and width as paint(), or rows come
    // out too high or cut off.
    static int titleLines(const QStyleOptionViewItem &option, const QModelIndex &index, int width)
    {
        const QFontMetrics metrics(titleFont(option));
        return metrics.horizontalAdvance(index.data(Qt::DisplayRole).toString()) > width ? 2 : 1;
    }
};
} // namespace

FeedbackHistoryScreen::FeedbackHistoryScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("feedbackHistoryScreen"));
    m_logic = new FeedbackHistoryLogic(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *bar = new TopBar(QStringLiteral("お問い合わせ履歴"), this);
    QToolButton *reloadButton = bar->addAction(appIcon(AppIcon::Refresh, primary(), 24), QStringLiteral("再読み込み"));
    reloadButton->setObjectName(QStringLiteral("historyReload"));
    connect(reloadButton, &QToolButton::clicked, this, [this] { reload(); });
    layout->addWidget(bar);

    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack, 1);
    // These pages go in before the list, because refresh() reaches the loading page by its index,
    // 0.
    m_status = addLoadingPages(m_stack, QStringLiteral("historyStatus"));
    m_list = new QListView(m_stack);
    m_list->setObjectName(QStringLiteral("historyList"));
    Accessibility::describeRows(m_list, QStringLiteral("お問い合わせ履歴"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setMouseTracking(true);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setItemDelegate(new HistoryDelegate(m_list));
    m_model = new QStandardItemModel(this);
    m_list->setModel(m_model);
    Accessibility::onRowPressed(m_list, [this](const QModelIndex &index, std::optional<QPoint>) {
        fireAndForget(TASK_LABEL(FeedbackHistoryScreen::openRow), openRow(index.row()));
    });
    m_stack->addWidget(m_list);

    // Connected before the first reload, which emits changed() before it waits for the hub. By
    // then refresh() also needs the stack, the status label and the model, so reload() has to stay
    // the last step here.
    connect(m_logic, &FeedbackHistoryLogic::changed, this, [this] { refresh(); });
    reload();
}

void FeedbackHistoryScreen::reload() { fireAndForget(TASK_LABEL(FeedbackHistoryLogic::reload), m_logic->reload()); }

void FeedbackHistoryScreen::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F5) {
        reload();
        return;
    }
    QWidget::keyPressEvent(event);
}

QString FeedbackHistoryScreen::statusText() const
{
    // The label keeps its last text while another page shows, so the current page decides whether
    // that text counts.
    return m_stack->currentWidget() == m_status ? m_status->text() : QString();
}

QCoro::Task<> FeedbackHistoryScreen::openRow(int row)
{
    // The row is checked against the logic's threads, not the model: a failed reload empties the
    // threads but leaves the old rows in the hidden list.
    if (row < 0 || row >= m_logic->threads().size()) {
        co_return;
    }
    Navigator *navigator = Navigator::of(this);
    if (!navigator) {
        co_return;
    }
    const qint64 id = m_logic->threads().at(row).id;
    // Reading or answering the thread can change its unread mark and status, hence the reload once
    // the wait is over.
    co_await whileAlive(this, navigator->push(new FeedbackThreadScreen(id), QStringLiteral("feedback-thread")));
    reload();
}

void FeedbackHistoryScreen::refresh()
{
    // Loading and failure return early and leave the model alone; its rows are replaced only when
    // a loaded, non-empty list is about to show.
    switch (m_logic->state()) {
    case FeedbackHistoryLogic::State::loading:
        m_stack->setCurrentIndex(0);
        return;
    case FeedbackHistoryLogic::State::failed:
        m_status->setText(QStringLiteral("履歴を取得できませんでした。時間をおいて再度お試しください。"));
        m_stack->setCurrentWidget(m_status);
        return;
    case FeedbackHistoryLogic::State::loaded:
        break;
    }
    if (m_logic->threads().isEmpty()) {
        m_status->setText(QStringLiteral("お問い合わせはまだありません。"));
        m_stack->setCurrentWidget(m_status);
        return;
    }
    // Rebuilt from scratch with one row for each thread, in order. openRow() uses the row number
    // as an index into the threads, so skipping or sorting rows here would open the wrong one.
    m_model->clear();
    for (const auto &thread : m_logic->threads()) {
        auto *item = new QStandardItem(thread.title);
        item->setEditable(false);
        QStringList labels;
        if (thread.categoryLabel && !thread.categoryLabel->isEmpty()) {
            labels << *thread.categoryLabel;
        }
        if (!thread.statusLabel.isEmpty()) {
            labels << thread.statusLabel;
        }
        // Joined only from the labels that have text, so a single label carries no separator. With
        // none the result is empty, and the delegate then leaves out the subtitle and its 20
        // pixels.
        item->setData(labels.join(QStringLiteral("・")), HistoryDelegate::subtitleRole);
        item->setData(thread.unread, HistoryDelegate::unreadRole);
        // Read as the row shows it: the title, the unread mark, the category and the status.
        item->setData(Accessibility::rowText({thread.title, thread.unread ? QStringLiteral("未読") : QString(),
                                              labels.join(QStringLiteral("・"))}),
                      Qt::AccessibleTextRole);
        m_model->appendRow(item);
    }
    m_stack->setCurrentWidget(m_list);
}
