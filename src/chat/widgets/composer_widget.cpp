/*
 * Lays out the message input panel and keeps it in step with one state struct. State flows in
 * through setState, which compares the new value with m_state, stores it, then shows, hides or
 * rebuilds the parts. User actions flow out as signals, and the panel changes only when the owner
 * answers with another setState or setText. Key presses pass the event filter first, where an open
 * mention list may take them, and then the text field, which turns the send shortcut into a
 * signal. The text itself lives in the field, not in the state.
 */
#include "chat/widgets/composer_widget.h"

#include "chat/widgets/busy_spinner.h"
#include "core/theme/app_theme.h"
#include "ui/accessible_rows.h"
#include "ui/app_icons.h"
#include "ui/app_style.h"
#include "ui/plain_label.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QPainter>
#include <QScrollArea>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {
const QColor accent() { return QColor::fromRgba(ThemeColors::primary); }
const QColor grey() { return QColor(0x75, 0x75, 0x75); }

// Makes a square button 14 px larger than its icon, so 22 gives 36, 18 gives 32 and 14 gives 28.
// The tooltip doubles as the accessible name, since the button has no text.
QToolButton *iconButton(AppIcon icon, const QString &tip, QWidget *parent, int size = 22)
{
    auto *b = new QToolButton(parent);
    b->setIcon(appIcon(icon, accent(), size));
    b->setIconSize(QSize(size, size));
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setFixedSize(size + 14, size + 14);
    // Round: the theme has the radius for each size used here.
    b->setProperty("composerIcon", QString::number(size));
    return b;
}

// Starts a bar with its leading icon and hands the row layout back through `layout`, so the caller
// can append a label and a cancel button after the icon.
QWidget *barRow(AppIcon icon, QWidget *parent, QHBoxLayout **layout)
{
    auto *bar = new QWidget(parent);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 4, 4, 0);
    row->setSpacing(8);
    auto *iconLabel = new QLabel(bar);
    iconLabel->setPixmap(appIconPixmap(icon, accent(), 18, parent->devicePixelRatioF()));
    row->addWidget(iconLabel);
    *layout = row;
    return bar;
}

// A notification chip tinted while chosen; re-polished only when that changes.
void setNotifyChipLook(QToolButton *chip, bool selected)
{
    const QString look = selected ? QStringLiteral("on") : QStringLiteral("off");
    if (chip->property("notifyChip").toString() != look) {
        chip->setProperty("notifyChip", look);
        // Qt does not evaluate style sheet rules that select on a property again when the property
        // changes, so the chip has to be polished anew.
        repolish(chip);
    }
}
} // namespace

// ---- the text field ------------------------------------------------------------------------------

ComposerTextEdit::ComposerTextEdit(QWidget *parent) : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("composerText"));
    setPlaceholderText(QStringLiteral("メッセージを入力"));
    setAccessibleName(QStringLiteral("メッセージを入力"));
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Only the starting value: updateHeight switches this policy as the text grows and shrinks.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QFont f = font();
    f.setPixelSize(15);
    setFont(f);
    connect(this, &QPlainTextEdit::textChanged, this, &ComposerTextEdit::updateHeight);
    // A new width can wrap the text into more or fewer lines without any textChanged, so the
    // height follows the layout's size as well.
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &ComposerTextEdit::updateHeight);
    updateHeight();
}

bool ComposerTextEdit::isSendShortcut(const QKeyEvent *event)
{
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
        return false;
    }
    const Qt::KeyboardModifiers m = event->modifiers() & ~Qt::KeypadModifier;
    return (m & (Qt::ControlModifier | Qt::MetaModifier)) && !(m & (Qt::ShiftModifier | Qt::AltModifier));
}

void ComposerTextEdit::keyPressEvent(QKeyEvent *event)
{
    if (isSendShortcut(event)) {
        // Returning without the base class keeps the shortcut from also putting a line break into
        // the text.
        event->accept();
        emit sendShortcut();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

// Pixel height for a number of text lines. With a line spacing of 20, a document margin of 4 and
// no contents margins, one line gives 20 + 8 + 12 = 40 and five give 120.
int ComposerTextEdit::heightForLines(int lines) const
{
    const QFontMetrics fm(font());
    const QMargins m = contentsMargins();
    return lines * fm.lineSpacing() + static_cast<int>(2 * document()->documentMargin()) + m.top() + m.bottom() + 12;
}

// Counts lines as wrapped on screen, not paragraphs: a block that wraps twice adds 3. A block not
// laid out yet reports no lines and still counts as one. The sum is held to 1 through maxLines, so
// seven lines ask for the height of five.
QSize ComposerTextEdit::sizeHint() const
{
    int lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        lines += block.layout() ? std::max(1, block.layout()->lineCount()) : 1;
    }
    lines = std::clamp(lines, 1, maxLines);
    return QSize(200, heightForLines(lines));
}

QSize ComposerTextEdit::minimumSizeHint() const { return QSize(80, heightForLines(1)); }

// Runs on each text change and each change of the layout's size. It counts the lines again without
// the clamp of sizeHint, since only the raw number tells whether the text exceeds maxLines.
void ComposerTextEdit::updateHeight()
{
    // The bar only once the text is taller than five lines.
    int lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        lines += block.layout() ? std::max(1, block.layout()->lineCount()) : 1;
    }
    setVerticalScrollBarPolicy(lines > maxLines ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    const int h = sizeHint().height();
    // Setting the height can cause a new layout, which calls this method again; doing nothing when
    // the height already fits ends that circle.
    if (h != height()) {
        setFixedHeight(h);
    }
}

// ---- the composer ---------------------------------------------------------------------------------

ComposerWidget::ComposerWidget(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("composer"));
    setAttribute(Qt::WA_StyledBackground, false);
    auto *column = new QVBoxLayout(this);
    // The 1 px on top stays free for the separator line drawn by paintEvent.
    column->setContentsMargins(0, 1, 0, 6);
    column->setSpacing(2);

    // Edit bar.
    QHBoxLayout *row = nullptr;
    m_editBar = barRow(AppIcon::Edit, this, &row);
    row->addWidget(new PlainLabel(QStringLiteral("メッセージを編集中"), m_editBar), 1);
    m_cancelEdit = iconButton(AppIcon::Close, QStringLiteral("編集をキャンセル"), m_editBar, 18);
    row->addWidget(m_cancelEdit);
    connect(m_cancelEdit, &QToolButton::clicked, this, &ComposerWidget::cancelEditRequested);
    column->addWidget(m_editBar);

    // Reply bar.
    m_replyBar = barRow(AppIcon::Reply, this, &row);
    m_replyLabel = new PlainLabel(m_replyBar);
    m_replyLabel->setObjectName(QStringLiteral("composerReplyLine"));
    // With the width ignored, a long reply line cannot force the whole composer wider.
    m_replyLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_replyLabel, 1);
    m_cancelReply = iconButton(AppIcon::Close, QStringLiteral("返信をキャンセル"), m_replyBar, 18);
    row->addWidget(m_cancelReply);
    connect(m_cancelReply, &QToolButton::clicked, this, &ComposerWidget::cancelReplyRequested);
    column->addWidget(m_replyBar);

    // Chips of kept attachments and of pending files.
    for (bool kept : {true, false}) {
        // The first pass makes the row of kept attachments, the second that of pending files; they
        // differ only in the members they are stored in.
        auto *scroll = new QScrollArea(this);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidgetResizable(true);
        scroll->setFixedHeight(44);
        scroll->setProperty("composerChips", QStringLiteral("true"));
        auto *inner = new QWidget();
        inner->setProperty("composerChipsContent", QStringLiteral("true"));
        auto *layout = new QHBoxLayout(inner);
        layout->setContentsMargins(12, 4, 12, 4);
        layout->setSpacing(6);
        // This stretch must stay the last item of the layout: it pushes the chips to the left, and
        // rebuildChips removes everything but the one last item.
        layout->addStretch(1);
        // The scroll area takes ownership of the content widget here, which is why that was made
        // without a parent.
        scroll->setWidget(inner);
        (kept ? m_keptRow : m_pendingRow) = scroll;
        (kept ? m_keptLayout : m_pendingLayout) = layout;
        column->addWidget(scroll);
    }

    // The sticker panel's place.
    m_stickerSlot = new QWidget(this);
    m_stickerSlot->setObjectName(QStringLiteral("stickerPanelSlot"));
    auto *slotLayout = new QVBoxLayout(m_stickerSlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_stickerSlot);

    // Notify-timing bar.
    m_notifyBar = new QWidget(this);
    auto *notify = new QHBoxLayout(m_notifyBar);
    notify->setContentsMargins(12, 4, 12, 0);
    notify->setSpacing(6);
    m_notifyNowChip = new QToolButton(m_notifyBar);
    m_notifyNowChip->setText(QStringLiteral("すぐ通知"));
    m_notifyNowChip->setCheckable(true);
    m_notifyNowChip->setCursor(Qt::PointingHandCursor);
    connect(m_notifyNowChip, &QToolButton::clicked, this, [this](bool on) { emit notifyNowToggled(on); });
    notify->addWidget(m_notifyNowChip);
    m_notifyAtChip = new QToolButton(m_notifyBar);
    m_notifyAtChip->setIcon(appIcon(AppIcon::Schedule, accent(), 16));
    m_notifyAtChip->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_notifyAtChip->setCursor(Qt::PointingHandCursor);
    // The chip opens the picker only while no time is set. Once it shows a time, a click on it
    // does nothing and the cross beside it clears the time.
    connect(m_notifyAtChip, &QToolButton::clicked, this, [this] {
        if (!m_state.notifyAtText) {
            emit pickNotifyAtRequested();
        }
    });
    notify->addWidget(m_notifyAtChip);
    m_clearNotifyAt = iconButton(AppIcon::Close, QStringLiteral("通知日時を解除"), m_notifyBar, 14);
    connect(m_clearNotifyAt, &QToolButton::clicked, this, &ComposerWidget::clearNotifyAtRequested);
    notify->addWidget(m_clearNotifyAt);
    notify->addStretch(1);
    column->addWidget(m_notifyBar);

    // Mention candidates, 6 px above the input row.
    m_mentions = new QListWidget(this);
    m_mentions->setObjectName(QStringLiteral("mentionCandidates"));
    m_mentions->setAccessibleName(QStringLiteral("メンション候補"));
    m_mentions->setMaximumHeight(mentionListMaxHeight);
    m_mentions->setIconSize(QSize(18, 18));
    // As a completer: the keyboard stays in the text, whose Up and Down choose a row, whose
    // Enter picks it and whose Escape closes the list; the list takes the focus through the
    // text, so assistive technology hears the chosen row as the focused one. A click and a
    // row's accessible "Press" pick it too.
    Accessibility::describeRows(m_mentions, QStringLiteral("メンション候補"));
    connect(m_mentions, &QListWidget::itemClicked, this,
            [this](QListWidgetItem *item) { pickMention(m_mentions->row(item)); });
    column->addWidget(m_mentions);
    column->addSpacing(4);

    // The input row.
    auto *input = new QHBoxLayout();
    input->setContentsMargins(6, 0, 8, 0);
    input->setSpacing(2);
    m_sticker = iconButton(AppIcon::Emoji, QStringLiteral("スタンプ"), this);
    connect(m_sticker, &QToolButton::clicked, this, &ComposerWidget::stickerRequested);
    input->addWidget(m_sticker, 0, Qt::AlignBottom);
    m_options = iconButton(AppIcon::Add, QStringLiteral("添付・通知オプション"), this);
    connect(m_options, &QToolButton::clicked, this, &ComposerWidget::optionsRequested);
    input->addWidget(m_options, 0, Qt::AlignBottom);
    m_edit = new ComposerTextEdit(this);
    connect(m_edit, &QPlainTextEdit::textChanged, this, &ComposerWidget::reportText);
    connect(m_edit, &QPlainTextEdit::textChanged, this, &ComposerWidget::updateSendButton);
    // The caret matters to the receiver as well as the text, so a bare move is reported too. One
    // typed character can therefore emit textEdited twice, and a receiver must cope with a repeat.
    connect(m_edit, &QPlainTextEdit::cursorPositionChanged, this, &ComposerWidget::reportText);
    // Passed on as it is: unlike a click on the button, it does not tell saving from sending, and
    // it also comes with an empty text or during a send. The receiver has to look at the state.
    connect(m_edit, &ComposerTextEdit::sendShortcut, this, &ComposerWidget::sendShortcut);
    // The filter sees a key before the field's own keyPressEvent, which lets the mention list take
    // the arrows and Enter.
    m_edit->installEventFilter(this);
    // Set only here because the focus proxy is the text field, which did not exist when the list
    // was made.
    m_mentions->setFocusPolicy(Qt::NoFocus);
    m_mentions->setFocusProxy(m_edit);
    input->addWidget(m_edit, 1, Qt::AlignBottom);
    input->addSpacing(8);
    m_send = iconButton(AppIcon::Send, QStringLiteral("送信"), this);
    // The mode is read at the moment of the click, so one connection serves both sending and
    // saving.
    connect(m_send, &QToolButton::clicked, this, [this] {
        if (m_state.editing) {
            emit saveRequested();
        } else {
            emit sendRequested();
        }
    });
    input->addWidget(m_send, 0, Qt::AlignBottom);
    // 36 equals the send button's 22 + 14, so the input row does not move when one takes the
    // other's place.
    m_spinner = new BusySpinner(36, this);
    m_spinner->setAccessibleName(QStringLiteral("送信中"));
    input->addWidget(m_spinner, 0, Qt::AlignBottom);
    column->addLayout(input);

    // setState never changes this button's visibility; only setStickerButtonVisible does.
    m_sticker->setVisible(false);
    // Has to come last, since it touches nearly all the widgets made above.
    setState(ComposerState{});
}

void ComposerWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.fillRect(QRect(0, 0, width(), 1), QColor(0, 0, 0, 30));
}

// Turns a list row into a signal. While "@all" is offered it holds row 0 and the members move down
// by one, so row 3 means candidate 2; without it row 3 is candidate 3. A row outside the list,
// such as -1 for none, is ignored.
void ComposerWidget::pickMention(int row)
{
    if (row < 0 || row >= m_mentions->count()) {
        return;
    }
    if (m_state.offerMentionAll && row == 0) {
        emit mentionAllChosen();
    } else {
        emit mentionChosen(row - (m_state.offerMentionAll ? 1 : 0));
    }
    // The list closes with the pick; typing goes on in the text, after the name put in.
    m_edit->setFocus(Qt::OtherFocusReason);
}

// Works as the keyboard half of the mention list. Returning true uses the key up; the other paths
// end in the base class, and the key goes on to the text field.
bool ComposerWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_edit || event->type() != QEvent::KeyPress || !m_state.mentionActive || m_mentions->count() == 0) {
        return QWidget::eventFilter(watched, event);
    }
    const auto *key = static_cast<QKeyEvent *>(event);
    // A key with Shift, Ctrl, Alt or Meta is left to the field, so the send shortcut works while
    // candidates are shown. The keypad flag is masked out so that the keypad's Enter still picks.
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        return QWidget::eventFilter(watched, event);
    }
    const int rows = m_mentions->count();
    const int current = m_mentions->currentRow();
    switch (key->key()) {
    case Qt::Key_Down:
        // Wraps around at the end: with 4 rows, row 3 goes to (3 + 1) % 4 = 0. With no row chosen,
        // Down starts at the first.
        m_mentions->setCurrentRow(current < 0 ? 0 : (current + 1) % rows);
        return true;
    case Qt::Key_Up:
        // Both the first row and no row (-1) lead to the last one.
        m_mentions->setCurrentRow(current <= 0 ? rows - 1 : current - 1);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Without a chosen row Enter is a new line, as ever.
        if (current >= 0) {
            pickMention(current);
            return true;
        }
        break;
    case Qt::Key_Escape:
        // Closes the candidates only, not the room.
        emit mentionDismissed();
        return true;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// Emits the text with its selection; without a selection, start and end are both the caret. It
// keeps quiet while setText runs, so the owner does not get its own text back as an edit.
void ComposerWidget::reportText()
{
    if (m_settingText) {
        return;
    }
    const QTextCursor c = m_edit->textCursor();
    emit textEdited(m_edit->toPlainText(), c.selectionStart(), c.selectionEnd());
}

void ComposerWidget::setText(const QString &text, int caret)
{
    // Setting the text and the cursor both emit signals that reach reportText. updateSendButton
    // does not look at this flag, so the button still follows a text set here.
    m_settingText = true;
    // setPlainText resets the undo history, so an equal text is left alone and only the caret
    // moves.
    if (m_edit->toPlainText() != text) {
        m_edit->setPlainText(text);
    }
    QTextCursor c = m_edit->textCursor();
    // A caret outside the text is brought to its nearest end: 9 in a text of 5 characters becomes
    // 5. Any selection is dropped.
    c.setPosition(std::clamp(caret, 0, static_cast<int>(text.size())));
    m_edit->setTextCursor(c);
    m_settingText = false;
}

void ComposerWidget::setStickerButtonVisible(bool visible)
{
    m_stickerVisible = visible;
    m_sticker->setVisible(visible);
}

// Replaces all chips of one row. `kept` chooses the object name, the file icon and the signal of
// the cross; the row is hidden when there are no names.
void ComposerWidget::rebuildChips(QWidget *row, QHBoxLayout *layout, const QStringList &names, bool kept)
{
    // Takes items from the front until only the trailing stretch is left.
    while (layout->count() > 1) {
        QLayoutItem *item = layout->takeAt(0);
        if (item->widget()) {
            // A chip may be replaced while the click on its own cross is still being handled, so
            // it is deleted later, from the event loop. The layout item is not the sender and can
            // go at once.
            item->widget()->deleteLater();
        }
        delete item;
    }
    for (int i = 0; i < names.size(); ++i) {
        auto *chip = new QFrame();
        chip->setObjectName(kept ? QStringLiteral("keptAttachmentChip") : QStringLiteral("pendingFileChip"));
        auto *h = new QHBoxLayout(chip);
        h->setContentsMargins(8, 2, 2, 2);
        h->setSpacing(4);
        if (!kept) {
            auto *icon = new QLabel(chip);
            icon->setPixmap(appIconPixmap(AppIcon::File, grey(), 16, devicePixelRatioF()));
            h->addWidget(icon);
        }
        auto *label = new PlainLabel(chip);
        // The visible name is cut at 160 px; the accessible name below keeps it whole.
        label->setText(QFontMetrics(label->font()).elidedText(names[i], Qt::ElideRight, 160));
        label->setToolTip(QString());
        label->setAccessibleName(names[i]);
        h->addWidget(label);
        auto *remove = iconButton(AppIcon::Close, QStringLiteral("削除"), chip, 14);
        // Replaces the general name from iconButton, so that a screen reader can tell the crosses
        // of several chips apart.
        remove->setAccessibleName(names[i] + QStringLiteral(" を外す"));
        remove->setEnabled(!m_state.sending);
        remove->setProperty("chipIndex", i);
        // The index is fixed when the chip is made and counts within this row only. It stays right
        // because a changed list of names builds the row anew: after chip 1 of three goes, the
        // former chip 2 is made again as 1.
        connect(remove, &QToolButton::clicked, this, [this, i, kept] {
            if (kept) {
                emit removeKeptAttachmentRequested(i);
            } else {
                emit removePendingFileRequested(i);
            }
        });
        h->addWidget(remove);
        // Inserting at i keeps the order of the names and leaves the stretch at the end.
        layout->insertWidget(i, chip);
    }
    row->setVisible(!names.isEmpty());
}

// Compares the new state with the old one, stores it, then brings each part up to date. Chips,
// candidates and icons are renewed only on a change; the cheap settings are applied each time.
void ComposerWidget::setState(const ComposerState &state)
{
    // These comparisons need the old m_state and must stay above its assignment. `sending` counts
    // as a change of the chips because their crosses are enabled or disabled as they are built.
    const bool keptChanged = state.keptAttachments != m_state.keptAttachments || state.sending != m_state.sending;
    const bool pendingChanged = state.pendingFiles != m_state.pendingFiles || state.sending != m_state.sending;
    const bool mentionsChanged = state.mentionCandidates != m_state.mentionCandidates
                                 || state.offerMentionAll != m_state.offerMentionAll
                                 || state.mentionActive != m_state.mentionActive;
    // The constructor passes a default state, which equals m_state, so no comparison would report
    // a change. The missing property marks that first run and forces everything to be built once.
    const bool first = m_edit->property("composerBuilt").isNull();
    const bool hadDot = m_state.notifyNow || m_state.notifyAtText.has_value();
    const bool wasEditing = m_state.editing;
    m_state = state;
    m_edit->setProperty("composerBuilt", true);

    m_editBar->setVisible(state.editing);
    m_cancelEdit->setEnabled(!state.sending);
    // Editing wins over replying: the two bars are never shown together.
    m_replyBar->setVisible(state.replyLine.has_value() && !state.editing);
    if (state.replyLine) {
        // The line is cut to the composer's width less 80 px, but to no less than 80: a width of
        // 400 leaves 320, a width of 100 leaves 80.
        m_replyLabel->setText(QFontMetrics(m_replyLabel->font())
                                  .elidedText(*state.replyLine, Qt::ElideRight, std::max(80, width() - 80)));
        m_replyLabel->setAccessibleName(*state.replyLine);
    }
    m_cancelReply->setEnabled(!state.sending);

    if (first || keptChanged) {
        rebuildChips(m_keptRow, m_keptLayout, state.editing ? state.keptAttachments : QStringList(), true);
    }
    if (first || pendingChanged) {
        rebuildChips(m_pendingRow, m_pendingLayout, state.pendingFiles, false);
    }
    m_keptRow->setVisible(state.editing && !state.keptAttachments.isEmpty());

    // An empty slot stays hidden, so the panel must be in the slot's layout before the state that
    // shows it arrives.
    m_stickerSlot->setVisible(state.showStickerPanel && !state.editing && m_stickerSlot->layout()->count() > 0);

    const bool notifyBar = !state.editing && (state.notifyNow || state.notifyAtText);
    m_notifyBar->setVisible(notifyBar);
    // setChecked does not emit clicked, so this is not reported back as notifyNowToggled. It also
    // puts the chip right if the owner did not accept a click.
    m_notifyNowChip->setChecked(state.notifyNow);
    setNotifyChipLook(m_notifyNowChip, state.notifyNow);
    m_notifyNowChip->setEnabled(!state.sending);
    m_notifyAtChip->setText(state.notifyAtText.value_or(QStringLiteral("日時を指定")));
    setNotifyChipLook(m_notifyAtChip, false);
    m_notifyAtChip->setEnabled(!state.sending);
    m_clearNotifyAt->setVisible(state.notifyAtText.has_value());
    m_clearNotifyAt->setEnabled(!state.sending);

    if (first || mentionsChanged) {
        // Clearing also loses the chosen row, which is why an unchanged list is not built again.
        m_mentions->clear();
        // On the chosen row's highlight the icon turns white, as the text does.
        const qreal ratio = devicePixelRatioF();
        auto candidateIcon = [ratio](AppIcon kind) {
            QIcon icon;
            icon.addPixmap(appIconPixmap(kind, accent(), 18, ratio), QIcon::Normal);
            icon.addPixmap(appIconPixmap(kind, QColor::fromRgba(ThemeColors::onPrimary), 18, ratio), QIcon::Selected);
            return icon;
        };
        // "@all" has to be the first row, as pickMention takes row 0 for it.
        if (state.offerMentionAll) {
            auto *all = new QListWidgetItem(candidateIcon(AppIcon::Group), QStringLiteral("@all（全員に通知）"));
            m_mentions->addItem(all);
        }
        for (const QString &name : state.mentionCandidates) {
            m_mentions->addItem(new QListWidgetItem(candidateIcon(AppIcon::AtSign), name));
        }
        const int rows = m_mentions->count();
        // Height of all rows plus 8, up to the maximum: 3 rows of 26 px give 86, and 8 rows would
        // give 216 and are held to 200. Without a row the size hint is not positive, and 26 stands
        // in for it.
        m_mentions->setFixedHeight(std::min(
            mentionListMaxHeight, rows * (m_mentions->sizeHintForRow(0) > 0 ? m_mentions->sizeHintForRow(0) : 26) + 8));
    }
    m_mentions->setVisible(state.mentionActive);

    const bool inactive = state.sending || state.editing;
    // The emoji face opens the panel; while it is open a keyboard goes back to typing.
    const bool panelOpen = state.showStickerPanel && !state.editing;
    if (first || panelOpen != m_stickerPanelShown) {
        m_stickerPanelShown = panelOpen;
        m_sticker->setIcon(appIcon(panelOpen ? AppIcon::Keyboard : AppIcon::Emoji, accent(), 22));
    }
    m_sticker->setEnabled(!inactive);
    m_options->setEnabled(!inactive);
    const bool dot = state.notifyNow || state.notifyAtText.has_value();
    // The icons are set again only when what they show changes: the room passes its state on
    // every new message, and a new icon would repaint the buttons each time.
    if (first || dot != hadDot) {
        QIcon optionsIcon = appIcon(AppIcon::Add, accent(), 22);
        if (dot) {
            QPixmap pm = appIconPixmap(AppIcon::Add, accent(), 22, devicePixelRatioF()).copy();
            QPainter p(&pm);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgba(ThemeColors::secondary));
            // In the 22 px icon the dot covers x 15 to 21 and y 1 to 7, the top right corner.
            p.drawEllipse(QRectF(15, 1, 6, 6));
            optionsIcon = QIcon(pm);
        }
        m_options->setIcon(optionsIcon);
    }
    m_options->setProperty("notifyDot", dot);

    if (first || state.editing != wasEditing) {
        m_send->setIcon(appIcon(state.editing ? AppIcon::Check : AppIcon::Send, accent(), 22));
    }
    m_send->setToolTip(state.editing ? QStringLiteral("保存") : QStringLiteral("送信"));
    m_send->setAccessibleName(m_send->toolTip());
    // Exactly one of the button and the spinner is visible, so there is nothing to click during a
    // send. Showing and hiding the spinner also starts and stops its timer.
    m_send->setVisible(!state.sending);
    m_spinner->setVisible(state.sending);
    // Files or the mode may have changed without a change of the text, which alone would not
    // update the button. It reads m_state, so it must follow the assignment.
    updateSendButton();
}

void ComposerWidget::updateSendButton()
{
    // With nothing to send (nor to save) the button does nothing, and reads so.
    const bool typed = !m_edit->toPlainText().trimmed().isEmpty();
    // Only the list of the current mode counts: during an edit, one kept attachment enables saving
    // with a blank text, while pending files do not. Text of nothing but white space counts as
    // blank.
    const bool files = m_state.editing ? !m_state.keptAttachments.isEmpty() : !m_state.pendingFiles.isEmpty();
    m_send->setEnabled(typed || files);
}
