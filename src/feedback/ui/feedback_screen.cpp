#include "feedback/ui/feedback_screen.h"

#include "base/task_util.h"
#include "core/theme/app_theme.h"
#include "feedback/feedback_service.h"
#include "ui/accessibility.h"
#include "ui/accessible_rows.h"
#include "ui/app_style.h"
#include "ui/icons.h"
#include "ui/navigator.h"
#include "ui/plain_label.h"
#include "ui/text_limit.h"
#include "ui/top_bar.h"
#include "ui/widgets/app_message.h"
#include "ui/widgets/form_helpers.h"

#include <QBuffer>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr int columnWidth = 480;
constexpr int thumbSize = 80;
constexpr int bubbleWidth = 320;

const char *const addPhotoPath = "M19 7v2.99s-1.99.01-2 0V7h-3s.01-1.99 0-2h3V2h2v3h3v2h-3zm-3 4V8h-3V5H5c-1.1 0-2 "
                                 ".9-2 2v12c0 1.1.9 2 2 2h12c1.1 0 2-.9 2-2v-8h-3zM5 19l3-4 2 3 3-4 4 5H5z";
const char *const closePath = "M19 6.41L17.59 5 12 10.59 6.41 5 5 6.41 10.59 12 5 17.59 6.41 19 12 13.41 17.59 19 "
                              "19 17.59 13.41 12z";
const char *const sendPath = "M2.01 21L23 12 2.01 3 2 10l15 2-15 2z";
const char *const chevronPath = "M10 6L8.59 7.41 13.17 12l-4.58 4.59L10 18l6-6z";
const char *const refreshPath = "M17.65 6.35C16.2 4.9 14.21 4 12 4c-4.42 0-7.99 3.58-7.99 8s3.57 8 7.99 8c3.73 0 "
                                "6.84-2.55 7.73-6h-2.08c-.82 2.33-3.04 4-5.65 4-3.31 0-6-2.69-6-6s2.69-6 6-6c1.66 0 "
                                "3.14.69 4.22 1.78L13 11h7V4l-2.35 2.35z";

QColor primary() { return QColor::fromRgba(ThemeColors::primary); }
QColor softText() { return QColor::fromRgba(ThemeColors::softText); }

QFrame *makeCardFrame(QWidget *parent)
{
    auto *card = new QFrame(parent);
    card->setObjectName(QStringLiteral("feedbackCard"));
    return card;
}

PlainLabel *makeNote(const QString &text, QWidget *parent)
{
    auto *label = new PlainLabel(text, PlainLabel::Wrap::WordWrap, parent);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, softText());
    label->setPalette(palette);
    QFont font = label->font();
    font.setPixelSize(12);
    label->setFont(font);
    return label;
}

PlainLabel *makeHeading(const QString &text, QWidget *parent)
{
    auto *label = new PlainLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// A switch row: the check box with the title and the explanation below.
QCheckBox *addSwitchRow(QVBoxLayout *layout, const QString &title, const QString &note, const QString &name,
                        QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *rowLayout = new QVBoxLayout(row);
    rowLayout->setContentsMargins(0, 4, 0, 4);
    rowLayout->setSpacing(2);
    auto *box = new QCheckBox(title, row);
    box->setObjectName(name);
    rowLayout->addWidget(box);
    auto *noteLabel = makeNote(note, row);
    noteLabel->setContentsMargins(24, 0, 0, 0);
    rowLayout->addWidget(noteLabel);
    layout->addWidget(row);
    return box;
}

void showMessageOver(QWidget *context, const QString &text) { showAppMessage(context, text); }

// A thumbnail of a picked file with its remove badge.
class Thumbnail : public QWidget {
public:
    Thumbnail(const PickedFile &file, std::function<void()> onRemove, QWidget *parent) : QWidget(parent)
    {
        setFixedSize(thumbSize, thumbSize);
        setObjectName(QStringLiteral("feedbackThumbnail"));
        QImageReader reader;
        QBuffer *buffer = nullptr;
        if (!file.bytes.isEmpty()) {
            buffer = new QBuffer(this);
            buffer->setData(file.bytes);
            reader.setDevice(buffer);
        } else {
            reader.setFileName(file.path);
        }
        reader.setDecideFormatFromContent(true);
        reader.setAutoTransform(true);
        const QSize size = reader.size();
        if (size.isValid()) {
            reader.setScaledSize(size.scaled(thumbSize * 2, thumbSize * 2, Qt::KeepAspectRatioByExpanding));
        }
        m_image = reader.read();
        m_name = file.fileName;
        // Read as the picture of that file, its badge as what removes it.
        const QString name = m_name.isEmpty() ? QStringLiteral("画像") : m_name;
        Accessibility::describe(this, QAccessible::Graphic, name);
        auto *remove = new QToolButton(this);
        remove->setObjectName(QStringLiteral("removeScreenshot"));
        remove->setToolTip(name + QStringLiteral("を削除"));
        remove->setAccessibleName(name + QStringLiteral("を削除"));
        remove->setIcon(pathIcon(closePath, Qt::white, 14));
        remove->setFixedSize(22, 22);
        remove->setCursor(Qt::PointingHandCursor);
        remove->move(thumbSize - 24, 2);
        QObject::connect(remove, &QToolButton::clicked, this, [onRemove] { onRemove(); });
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(rect(), 8, 8);
        p.setClipPath(clip);
        p.fillRect(rect(), QColor(0xEE, 0xEA, 0xE1));
        if (!m_image.isNull()) {
            const QImage shown = m_image.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
            p.drawImage(QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
        } else {
            QFont font = p.font();
            font.setPixelSize(11);
            p.setFont(font);
            p.setPen(softText());
            const QRect box = rect().adjusted(6, 24, -6, -6);
            const QFontMetrics metrics(font);
            QString text = m_name;
            // Up to three lines, the last cut with an ellipsis.
            QStringList lines;
            while (!text.isEmpty() && lines.size() < 3) {
                int n = 1;
                while (n < text.size() && metrics.horizontalAdvance(text.left(n + 1)) <= box.width()) {
                    ++n;
                }
                if (lines.size() == 2 && n < text.size()) {
                    lines << metrics.elidedText(text, Qt::ElideRight, box.width());
                    text.clear();
                } else {
                    lines << text.left(n);
                    text = text.mid(n);
                }
            }
            p.drawText(box, Qt::AlignLeft | Qt::AlignTop, lines.join(QLatin1Char('\n')));
        }
    }

private:
    QImage m_image;
    QString m_name;
};

// The history rows: the title in up to two lines, the labels, and a red dot or a chevron.
class HistoryDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static constexpr int unreadRole = Qt::UserRole + 1;
    static constexpr int subtitleRole = Qt::UserRole + 2;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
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
            const QString rest = layout.text().mid(l.textStart());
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
        const QPoint centre(option.rect.right() - 22, option.rect.center().y());
        if (index.data(unreadRole).toBool()) {
            p->setPen(Qt::NoPen);
            p->setBrush(QColor::fromRgba(StateColors::unreadBadge));
            p->drawEllipse(centre, 5, 5);
        } else {
            p->drawPixmap(centre.x() - 10, centre.y() - 10,
                          pathIconPixmap(chevronPath, softText(), 20, p->device()->devicePixelRatioF()));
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
    static int titleLines(const QStyleOptionViewItem &option, const QModelIndex &index, int width)
    {
        const QFontMetrics metrics(titleFont(option));
        return metrics.horizontalAdvance(index.data(Qt::DisplayRole).toString()) > width ? 2 : 1;
    }
};
} // namespace

// ---- form ------------------------------------------------------------------------------------

FeedbackScreen::FeedbackScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("feedbackScreen"));
    m_logic = new FeedbackFormLogic(this, this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new TopBar(QStringLiteral("お問い合わせ"), this));

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus); // no Tab stop of its own
    outer->addWidget(scroll, 1);
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("feedbackPage"));
    scroll->setWidget(page);
    auto *centre = new QHBoxLayout(page);
    centre->setContentsMargins(16, 12, 16, 24);
    auto *column = new QWidget(page);
    column->setMaximumWidth(columnWidth);
    centre->addWidget(column);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    layout->addWidget(
        new PlainLabel(QStringLiteral("バグ報告・ご要望などをお送りください。担当より追ってご連絡します。"),
                       PlainLabel::Wrap::WordWrap, column));

    layout->addWidget(makeHeading(QStringLiteral("種別"), column));
    // The chips in two rows, so they fit the narrowest window.
    auto *chips = new QWidget(column);
    auto *chipRows = new QVBoxLayout(chips);
    chipRows->setContentsMargins(0, 0, 0, 0);
    chipRows->setSpacing(6);
    QHBoxLayout *chipRow = nullptr;
    auto *group = new QButtonGroup(this);
    group->setExclusive(true);
    for (const auto &category : FeedbackFormLogic::categories()) {
        if (!chipRow || chipRow->count() == 3) {
            if (chipRow) {
                chipRow->addStretch();
            }
            chipRow = new QHBoxLayout;
            chipRow->setSpacing(6);
            chipRows->addLayout(chipRow);
        }
        auto *chip = new QToolButton(chips);
        chip->setObjectName(QStringLiteral("category_") + category.key);
        chip->setText(category.label);
        chip->setCheckable(true);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setProperty("feedbackCategory", QStringLiteral("true"));
        // Whatever checks a chip (a click, Space, assistive technology's "Toggle") picks it.
        Accessibility::describe(chip, QAccessible::CheckBox, category.label);
        group->addButton(chip);
        chipRow->addWidget(chip);
        m_chips.append(chip);
        const QString key = category.key;
        connect(chip, &QToolButton::clicked, this, [this, key] { m_logic->setCategory(key); });
    }
    chipRow->addStretch();
    layout->addWidget(chips);

    m_message = new QPlainTextEdit(column);
    m_message->setObjectName(QStringLiteral("feedbackMessage"));
    m_message->setAccessibleName(QStringLiteral("お問い合わせ内容"));
    m_message->setPlaceholderText(QStringLiteral("例: 設定画面が開けない、ボタンを押しても反応しない"));
    m_message->setFixedHeight(8 * m_message->fontMetrics().lineSpacing() + 16);
    layout->addWidget(m_message);
    m_counter = new PlainLabel(column);
    m_counter->setAlignment(Qt::AlignRight);
    layout->addWidget(m_counter);
    TextLimit::limit(m_message, FeedbackFormLogic::maxMessageLength);
    connect(m_message, &QPlainTextEdit::textChanged, this, [this] { limitMessage(); });

    auto *card = makeCardFrame(column);
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(14, 12, 14, 14);
    cardLayout->setSpacing(6);
    auto *headingRow = new QHBoxLayout;
    headingRow->addWidget(makeHeading(QStringLiteral("スクリーンショットを添付"), card));
    headingRow->addStretch();
    m_shotCount = new PlainLabel(card);
    m_shotCount->setObjectName(QStringLiteral("screenshotCount"));
    headingRow->addWidget(m_shotCount);
    cardLayout->addLayout(headingRow);
    cardLayout->addWidget(makeNote(QStringLiteral("不具合が発生した画面の画像を最大 3 枚まで添付できます。"), card));
    auto *thumbs = new QWidget(card);
    thumbs->setFixedHeight(thumbSize);
    m_thumbRow = new QHBoxLayout(thumbs);
    m_thumbRow->setContentsMargins(0, 0, 0, 0);
    m_thumbRow->setSpacing(8);
    auto *add = new QToolButton(thumbs);
    add->setObjectName(QStringLiteral("addScreenshot"));
    add->setFixedSize(thumbSize, thumbSize);
    add->setIcon(pathIcon(addPhotoPath, primary(), 28));
    add->setIconSize(QSize(28, 28));
    add->setToolTip(QStringLiteral("画像を追加"));
    add->setAccessibleName(QStringLiteral("画像を追加"));
    add->setCursor(Qt::PointingHandCursor);
    m_addTile = add;
    connect(add, &QToolButton::clicked, this,
            [this] { fireAndForget(TASK_LABEL(FeedbackFormLogic::addScreenshots), m_logic->addScreenshots()); });
    m_thumbRow->addWidget(add);
    m_thumbRow->addStretch();
    cardLayout->addWidget(thumbs);
    layout->addWidget(card);

    m_includeLog = addSwitchRow(layout, QStringLiteral("デバッグログを添付"),
                                QStringLiteral("不具合の解決に役立ちます。電話番号や認証情報は自動でマスクされます。"),
                                QStringLiteral("includeDebugLog"), column);
    connect(m_includeLog, &QCheckBox::toggled, this, [this](bool on) { m_logic->setIncludeLog(on); });
    m_includeCall = addSwitchRow(
        layout, QStringLiteral("最新の通話履歴を1件添付"),
        QStringLiteral(
            "発信・着信の不具合調査に役立ちます。直近 1 件のみ（相手番号・日時・発着信・通話時間）を送信します。"
            "通話相手の番号を含むため既定はオフです。"),
        QStringLiteral("includeLatestCall"), column);
    connect(m_includeCall, &QCheckBox::toggled, this, [this](bool on) { m_logic->setIncludeLatestCall(on); });

    auto *sendRow = new QWidget(column);
    auto *sendLayout = new QVBoxLayout(sendRow);
    sendLayout->setContentsMargins(0, 8, 0, 0);
    m_send = makeButton(QStringLiteral("送信"), ButtonKind::Filled, sendRow);
    m_send->setObjectName(QStringLiteral("feedbackSend"));
    connect(m_send, &QPushButton::clicked, this, [this] {
        m_logic->setMessage(m_message->toPlainText());
        fireAndForget(TASK_LABEL(FeedbackFormLogic::submit), m_logic->submit());
    });
    sendLayout->addWidget(m_send);
    m_sendBusy = makeBusyBar(sendRow);
    sendLayout->addWidget(m_sendBusy, 0, Qt::AlignHCenter);
    layout->addWidget(sendRow);
    layout->addStretch();

    connect(m_logic, &FeedbackFormLogic::changed, this, [this] { refresh(); });
    refresh();
}

void FeedbackScreen::limitMessage()
{
    m_logic->setMessage(m_message->toPlainText());
    m_counter->setText(QStringLiteral("%1/%2")
                           .arg(TextLimit::graphemeCount(m_message->toPlainText()))
                           .arg(FeedbackFormLogic::maxMessageLength));
}

void FeedbackScreen::refresh()
{
    const bool sending = m_logic->sending();
    for (int i = 0; i < m_chips.size(); ++i) {
        m_chips[i]->setChecked(FeedbackFormLogic::categories().at(i).key == m_logic->category());
        m_chips[i]->setEnabled(!sending);
    }
    m_message->setReadOnly(sending);
    m_message->setEnabled(!sending);
    m_counter->setText(QStringLiteral("%1/%2")
                           .arg(TextLimit::graphemeCount(m_message->toPlainText()))
                           .arg(FeedbackFormLogic::maxMessageLength));
    m_includeLog->setChecked(m_logic->includeLog());
    m_includeLog->setEnabled(!sending);
    m_includeCall->setChecked(m_logic->includeLatestCall());
    m_includeCall->setEnabled(!sending);
    m_shotCount->setText(
        QStringLiteral("%1 / %2").arg(m_logic->screenshots().size()).arg(FeedbackService::maxScreenshots));
    m_addTile->setVisible(m_logic->canAddScreenshot());
    m_addTile->setEnabled(!sending && !m_logic->picking());
    m_send->setEnabled(!sending);
    m_send->setText(sending ? QString() : QStringLiteral("送信"));
    m_sendBusy->setVisible(sending);
    rebuildThumbnails();
}

void FeedbackScreen::rebuildThumbnails()
{
    if (m_shownShots == m_logic->screenshots().size()) {
        return;
    }
    qDeleteAll(m_thumbs);
    m_thumbs.clear();
    const auto &shots = m_logic->screenshots();
    for (int i = 0; i < shots.size(); ++i) {
        auto *thumb = new Thumbnail(
            shots.at(i), [this, i] { m_logic->removeScreenshot(i); }, m_addTile->parentWidget());
        m_thumbRow->insertWidget(i, thumb);
        thumb->show();
        m_thumbs.append(thumb);
    }
    m_shownShots = static_cast<int>(shots.size());
}

void FeedbackScreen::showMessage(const QString &text) { showMessageOver(this, text); }

void FeedbackScreen::closeWithMessage(const QString &text)
{
    QPointer<Navigator> navigator = Navigator::of(this);
    if (!navigator) {
        showMessageOver(this, text);
        return;
    }
    QWidget *below = navigator;
    navigator->pop();
    showMessageOver(below, text);
}

// ---- history ---------------------------------------------------------------------------------

FeedbackHistoryScreen::FeedbackHistoryScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("feedbackHistoryScreen"));
    m_logic = new FeedbackHistoryLogic(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *bar = new TopBar(QStringLiteral("お問い合わせ履歴"), this);
    QToolButton *reloadButton = bar->addAction(pathIcon(refreshPath, primary(), 24), QStringLiteral("再読み込み"));
    reloadButton->setObjectName(QStringLiteral("historyReload"));
    connect(reloadButton, &QToolButton::clicked, this, [this] { reload(); });
    layout->addWidget(bar);

    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack, 1);
    auto *busyPage = new QWidget(m_stack);
    auto *busyLayout = new QVBoxLayout(busyPage);
    auto *busy = makeBusyBar(busyPage);
    busy->show();
    busyLayout->addWidget(busy, 0, Qt::AlignCenter);
    m_stack->addWidget(busyPage);
    m_status = new PlainLabel(QString(), PlainLabel::Wrap::WordWrap, m_stack);
    m_status->setObjectName(QStringLiteral("historyStatus"));
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setContentsMargins(24, 0, 24, 0);
    m_stack->addWidget(m_status);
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
    return m_stack->currentWidget() == m_status ? m_status->text() : QString();
}

QCoro::Task<> FeedbackHistoryScreen::openRow(int row)
{
    if (row < 0 || row >= m_logic->threads().size()) {
        co_return;
    }
    Navigator *navigator = Navigator::of(this);
    if (!navigator) {
        co_return;
    }
    const qint64 id = m_logic->threads().at(row).id;
    co_await whileAlive(this, navigator->push(new FeedbackThreadScreen(id), QStringLiteral("feedback-thread")));
    reload();
}

void FeedbackHistoryScreen::refresh()
{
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

// ---- thread ----------------------------------------------------------------------------------

FeedbackThreadScreen::FeedbackThreadScreen(qint64 threadId, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("feedbackThreadScreen"));
    m_logic = new FeedbackThreadLogic(threadId, this, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new TopBar(QStringLiteral("お問い合わせ"), this));

    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack, 1);
    auto *busyPage = new QWidget(m_stack);
    auto *busyLayout = new QVBoxLayout(busyPage);
    auto *busy = makeBusyBar(busyPage);
    busy->show();
    busyLayout->addWidget(busy, 0, Qt::AlignCenter);
    m_stack->addWidget(busyPage);
    m_status = new PlainLabel(QString(), PlainLabel::Wrap::WordWrap, m_stack);
    m_status->setObjectName(QStringLiteral("threadStatus"));
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setContentsMargins(24, 0, 24, 0);
    m_stack->addWidget(m_status);
    auto *scroll = new QScrollArea(m_stack);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus); // no Tab stop of its own
    m_column = new QWidget;
    m_column->setObjectName(QStringLiteral("threadColumn"));
    m_columnLayout = new QVBoxLayout(m_column);
    m_columnLayout->setContentsMargins(12, 12, 12, 12);
    m_columnLayout->setSpacing(10);
    m_columnLayout->addStretch();
    scroll->setWidget(m_column);
    m_stack->addWidget(scroll);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setObjectName(QStringLiteral("feedbackThreadDivider"));
    layout->addWidget(divider);

    auto *box = new QWidget(this);
    box->setObjectName(QStringLiteral("replyBox"));
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(12, 8, 12, 10);
    boxLayout->setSpacing(6);
    m_reply = new QPlainTextEdit(box);
    m_reply->setObjectName(QStringLiteral("replyField"));
    m_reply->setAccessibleName(QStringLiteral("返信"));
    m_reply->setPlaceholderText(QStringLiteral("返信を入力"));
    const int line = m_reply->fontMetrics().lineSpacing();
    m_reply->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_reply->setFixedHeight(line + 22);
    connect(m_reply, &QPlainTextEdit::textChanged, this, [this, line] {
        m_logic->setReplyText(m_reply->toPlainText());
        const int lines = std::clamp(m_reply->document()->lineCount(), 1, 4);
        m_reply->setFixedHeight(lines * line + 22);
        m_reply->setVerticalScrollBarPolicy(lines >= 4 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    });
    boxLayout->addWidget(m_reply);
    auto *row = new QHBoxLayout;
    m_attachLog = new QCheckBox(QStringLiteral("デバッグログを添付"), box);
    m_attachLog->setObjectName(QStringLiteral("attach-debug-log"));
    connect(m_attachLog, &QCheckBox::toggled, this, [this](bool on) {
        if (on != m_logic->attachLog()) {
            m_logic->setAttachLog(on);
        }
    });
    row->addWidget(m_attachLog);
    m_images = makeButton(QStringLiteral("画像"), ButtonKind::Text, box);
    m_images->setMinimumWidth(m_images->fontMetrics().horizontalAdvance(QStringLiteral("画像 3")) + 48);
    m_images->setObjectName(QStringLiteral("replyImages"));
    connect(m_images, &QPushButton::clicked, this,
            [this] { fireAndForget(TASK_LABEL(FeedbackThreadLogic::pickImages), m_logic->pickImages()); });
    row->addWidget(m_images);
    row->addStretch();
    m_sendBusy = makeBusyBar(box);
    row->addWidget(m_sendBusy);
    m_send = new QToolButton(box);
    m_send->setObjectName(QStringLiteral("send-reply"));
    m_send->setIcon(pathIcon(sendPath, primary(), 24));
    m_send->setIconSize(QSize(24, 24));
    m_send->setToolTip(QStringLiteral("送信"));
    m_send->setAccessibleName(QStringLiteral("送信"));
    m_send->setCursor(Qt::PointingHandCursor);
    m_send->setAutoRaise(true);
    connect(m_send, &QToolButton::clicked, this, [this] {
        m_logic->setReplyText(m_reply->toPlainText());
        fireAndForget(TASK_LABEL(FeedbackThreadLogic::send), m_logic->send());
    });
    row->addWidget(m_send);
    boxLayout->addLayout(row);
    layout->addWidget(box);

    connect(m_logic, &FeedbackThreadLogic::changed, this, [this] { refresh(); });
    connect(m_logic, &FeedbackThreadLogic::replySent, this, [this] {
        QSignalBlocker block(m_reply);
        m_reply->clear();
        m_reply->setFixedHeight(m_reply->fontMetrics().lineSpacing() + 22);
    });
    fireAndForget(TASK_LABEL(FeedbackThreadLogic::reload), m_logic->reload());
    refresh();
}

QString FeedbackThreadScreen::statusText() const
{
    return m_stack->currentWidget() == m_status ? m_status->text() : QString();
}

void FeedbackThreadScreen::refresh()
{
    {
        QSignalBlocker block(m_attachLog);
        m_attachLog->setChecked(m_logic->attachLog());
    }
    const auto count = m_logic->images().size();
    m_images->setText(count > 0 ? QStringLiteral("画像 ") + QString::number(count) : QStringLiteral("画像"));
    m_send->setVisible(!m_logic->sending());
    m_send->setEnabled(!m_logic->sending());
    m_sendBusy->setVisible(m_logic->sending());
    const int state = static_cast<int>(m_logic->state());
    switch (m_logic->state()) {
    case FeedbackThreadLogic::State::loading:
        m_stack->setCurrentIndex(0);
        break;
    case FeedbackThreadLogic::State::failed:
        m_status->setText(QStringLiteral("お問い合わせを取得できませんでした。時間をおいて再度お試しください。"));
        m_stack->setCurrentWidget(m_status);
        break;
    case FeedbackThreadLogic::State::loaded:
        if (m_shownState != state) {
            rebuildBubbles();
        }
        m_stack->setCurrentIndex(2);
        break;
    }
    m_shownState = state;
}

void FeedbackThreadScreen::rebuildBubbles()
{
    for (QWidget *bubble : std::as_const(m_bubbles)) {
        delete bubble->parentWidget();
    }
    m_bubbles.clear();
    int at = 0;
    for (const auto &message : m_logic->thread().messages) {
        auto *rowWidget = new QWidget(m_column);
        auto *bubble = new QFrame(rowWidget);
        bubble->setObjectName(message.fromUser ? QStringLiteral("userBubble") : QStringLiteral("operatorBubble"));
        bubble->setMaximumWidth(bubbleWidth);
        auto *bubbleLayout = new QVBoxLayout(bubble);
        bubbleLayout->setContentsMargins(12, 8, 12, 8);
        bubbleLayout->setSpacing(4);
        auto *body = new PlainLabel(message.body, PlainLabel::Wrap::WordWrap, bubble);
        // As wide as the text needs, up to the bubble's limit.
        int textWidth = 0;
        for (const QString &line : message.body.split(QLatin1Char('\n'))) {
            textWidth = std::max(textWidth, body->fontMetrics().horizontalAdvance(line));
        }
        textWidth = std::max(textWidth, body->fontMetrics().horizontalAdvance(message.author));
        bubble->setFixedWidth(std::min(bubbleWidth, textWidth + 26));
        body->setObjectName(QStringLiteral("bubbleBody"));
        body->setTextInteractionFlags(Qt::TextSelectableByMouse);
        bubbleLayout->addWidget(body);
        if (message.hasDebugLog) {
            bubbleLayout->addWidget(makeNote(QStringLiteral("デバッグログを添付しました"), bubble));
        }
        if (!message.screenshots.isEmpty()) {
            bubbleLayout->addWidget(makeNote(QStringLiteral("画像 ") + QString::number(message.screenshots.size())
                                                 + QStringLiteral(" 枚を添付しました"),
                                             bubble));
        }
        auto *author = makeNote(message.author, bubble);
        author->setObjectName(QStringLiteral("bubbleAuthor"));
        bubbleLayout->addWidget(author);
        auto *row = new QHBoxLayout(rowWidget);
        row->setContentsMargins(0, 0, 0, 0);
        if (message.fromUser) {
            row->addWidget(bubble);
            row->addStretch();
        } else {
            row->addStretch();
            row->addWidget(bubble);
        }
        m_columnLayout->insertWidget(at++, rowWidget);
        m_bubbles.append(bubble);
    }
}

void FeedbackThreadScreen::showMessage(const QString &text) { showMessageOver(this, text); }

void FeedbackThreadScreen::closeWithMessage(const QString &text) { showMessageOver(this, text); }
