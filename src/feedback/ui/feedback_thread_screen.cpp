/*
 * Shows one feedback thread as a column of bubbles with a reply box below, both driven by
 * FeedbackThreadLogic. The constructor builds a stack of three pages (busy, status text,
 * messages), connects the logic's signals and then starts reload(). On each changed signal
 * refresh() picks the page for the logic's state and updates the reply controls. The bubbles are
 * rebuilt only when the loaded state is newly entered. The reply text travels from the field to
 * the logic on each edit and again before send(), and replySent empties the field.
 */
#include "feedback/ui/feedback_thread_screen.h"

#include "base/task_util.h"
#include "feedback/ui/feedback_screen_parts.h"
#include "ui/app_icons.h"
#include "ui/app_style.h"
#include "ui/plain_label.h"
#include "ui/top_bar.h"
#include "ui/widgets/form_helpers.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

using namespace FeedbackScreenParts;

namespace {
constexpr int bubbleWidth = 320;

} // namespace

FeedbackThreadScreen::FeedbackThreadScreen(qint64 threadId, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("feedbackThreadScreen"));
    // The screen is both the view the logic talks to and the parent that deletes it.
    m_logic = new FeedbackThreadLogic(threadId, this, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new TopBar(QStringLiteral("お問い合わせ"), this));

    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack, 1);
    // Adds pages 0 and 1. The scroll area added after them therefore becomes page 2, the index
    // refresh() uses for the loaded state.
    m_status = addLoadingPages(m_stack, QStringLiteral("threadStatus"));
    auto *scroll = new QScrollArea(m_stack);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus); // no Tab stop of its own
    m_column = new QWidget;
    m_column->setObjectName(QStringLiteral("threadColumn"));
    m_columnLayout = new QVBoxLayout(m_column);
    m_columnLayout->setContentsMargins(12, 12, 12, 12);
    m_columnLayout->setSpacing(10);
    // This stretch stays last and keeps a short thread at the top; rebuildBubbles() inserts its
    // rows before it.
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
        // The field grows with its text from one to four lines and scrolls beyond that. With a
        // line height of 18 px, one line gives 18 + 22 = 40 px, while four or more give 4 * 18 +
        // 22 = 94 px.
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
    // Reserves room for the label with a one-digit count, so the row doesn't shift when refresh()
    // adds the number.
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
    m_send->setIcon(appIcon(AppIcon::Send, primary(), 24));
    m_send->setIconSize(QSize(24, 24));
    m_send->setToolTip(QStringLiteral("送信"));
    m_send->setAccessibleName(QStringLiteral("送信"));
    m_send->setCursor(Qt::PointingHandCursor);
    m_send->setAutoRaise(true);
    connect(m_send, &QToolButton::clicked, this, [this] {
        // Hands over the field's current text right before the send, whatever the logic was given
        // earlier.
        m_logic->setReplyText(m_reply->toPlainText());
        fireAndForget(TASK_LABEL(FeedbackThreadLogic::send), m_logic->send());
    });
    row->addWidget(m_send);
    boxLayout->addLayout(row);
    layout->addWidget(box);

    connect(m_logic, &FeedbackThreadLogic::changed, this, [this] { refresh(); });
    connect(m_logic, &FeedbackThreadLogic::replySent, this, [this] {
        // With signals blocked, clear() doesn't run the textChanged handler above. That handler
        // would also have shrunk the field, so the height of one line is restored by hand.
        QSignalBlocker block(m_reply);
        m_reply->clear();
        m_reply->setFixedHeight(m_reply->fontMetrics().lineSpacing() + 22);
    });
    // A QCoro task runs at once up to its first suspension, so reload() may already emit changed
    // here; that is why it starts after the signals are connected. The refresh() that follows
    // shows the current state in either case.
    fireAndForget(TASK_LABEL(FeedbackThreadLogic::reload), m_logic->reload());
    refresh();
}

QString FeedbackThreadScreen::statusText() const
{
    // The label keeps the text of an earlier failure, so it counts only while its page is the one
    // shown.
    return m_stack->currentWidget() == m_status ? m_status->text() : QString();
}

void FeedbackThreadScreen::refresh()
{
    {
        // Setting the box from the logic must not come back as a user's change through toggled.
        QSignalBlocker block(m_attachLog);
        m_attachLog->setChecked(m_logic->attachLog());
    }
    const auto count = m_logic->images().size();
    m_images->setText(count > 0 ? QStringLiteral("画像 ") + QString::number(count) : QStringLiteral("画像"));
    // The busy bar takes the place of the send button for as long as the reply is under way.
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
        // Compares with the state of the previous refresh(), which is stored after the switch. A
        // change that arrives while the messages are already shown, such as a toggled check box,
        // leaves the bubbles alone; going through loading or failed makes the next loaded state
        // build them anew.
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
        // Each bubble sits in a row widget of its own. Deleting that row deletes the bubble and
        // its labels with it and removes the row from the column's layout; deleting only the
        // bubble would leave an empty row behind.
        delete bubble->parentWidget();
    }
    m_bubbles.clear();
    // Counting up from 0 keeps the messages in the order of the thread and ahead of the trailing
    // stretch.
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
        // Measured line by line, because the width of a body with line breaks is that of its
        // longest line, not of the whole string.
        for (const QString &line : message.body.split(QLatin1Char('\n'))) {
            textWidth = std::max(textWidth, body->fontMetrics().horizontalAdvance(line));
        }
        // The author's name counts too, so a very short body doesn't squeeze it.
        textWidth = std::max(textWidth, body->fontMetrics().horizontalAdvance(message.author));
        // The 26 px cover the two 12 px side margins and 2 px to spare. A longest line of 100 px
        // gives a bubble of 126 px; one of 400 px would need 426 px, is held at 320 px and wraps.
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
