/*
 * Shows one chat room: it builds the widgets, binds them to the room's logic and serves as the
 * view that logic talks back to. Input from the list and the composer goes to RoomTimeline and
 * ComposerLogic; their changed signals come back to showTimeline and showComposer, which redraw
 * from current state instead of applying differences. Bar actions and call targets are only
 * emitted as signals, which ChatRoomFrame handles. Construction order matters: the widgets exist
 * first, then the frame connects, and the logic starts last.
 */
#include "chat/screens/room/chat_room_screen.h"

#include "auth/auth_service.h"
#include "base/task_util.h"
#include "chat/screens/room/chat_room_frame.h"
#include "chat/screens/room/room_message_actions.h"
#include "chat/screens/room/user_profile_sheet.h"
#include "chat/widgets/busy_spinner.h"
#include "chat/widgets/composer_widget.h"
#include "chat/widgets/jump_to_latest_button.h"
#include "chat/widgets/message_delegate.h"
#include "chat/widgets/message_list_model.h"
#include "chat/widgets/message_list_view.h"
#include "core/log/debug_logger.h"
#include "core/theme/app_theme.h"
#include "core/theme/theme_paint.h"
#include "platform/file_picker.h"
#include "ui/app_icons.h"
#include "ui/app_style.h"
#include "ui/date_time_pickers.h"
#include "ui/navigator.h"
#include "ui/option_sheet.h"
#include "ui/plain_label.h"
#include "ui/top_bar.h"
#include "ui/widgets/app_message.h"
#include "ui/widgets/emoji_picker.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
using ThemePaint::primary;

// Takes widgets made without a parent and gives them to the new page, which then owns them. Equal
// stretches above and below keep the group in the middle of the height.
QWidget *centred(QWidget *parent, const QList<QWidget *> &children)
{
    auto *page = new QWidget(parent);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    layout->addStretch(1);
    for (QWidget *w : children) {
        w->setParent(page);
        layout->addWidget(w, 0, Qt::AlignHCenter);
    }
    layout->addStretch(1);
    return page;
}
} // namespace

ChatRoomScreen::ChatRoomScreen(ChatRoom room, QWidget *parent) : QWidget(parent), m_room(std::move(room))
{
    setObjectName(QStringLiteral("chatRoomScreen"));
    // The logic receives this screen as its view before m_body, m_list and m_composer exist. View
    // methods such as isListAttached use those pointers, so nothing may run the logic until they
    // are built.
    m_logic = new ChatRoomLogic(m_room, this, this);
    m_timeline = m_logic->timeline();
    m_composerLogic = m_logic->composer();
    m_messageActions = new RoomMessageActions(*m_timeline, *m_composerLogic, m_room.id, this);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // Must come before the frame is made, which puts its closed mark into m_topBar.
    buildTopBar();
    outer->addWidget(m_topBar);
    // Stays empty here and takes no height until ChatRoomFrame adds its banners between the bar
    // and the messages.
    m_bannerArea = new QVBoxLayout();
    m_bannerArea->setContentsMargins(0, 0, 0, 0);
    m_bannerArea->setSpacing(0);
    outer->addLayout(m_bannerArea);
    outer->addWidget(buildBody(), 1);
    m_composer = new ComposerWidget(this);
    outer->addWidget(m_composer);
    connectComposer();

    // Names may arrive after the rows are drawn, so a change of members rebuilds the context the
    // rows are painted with.
    connect(m_logic->members(), &RoomMembers::changed, this, &ChatRoomScreen::updateRowContext);
    updateRowContext();
    showTimeline();
    showComposer();
    // No pointer is kept because the frame makes itself a child of the screen. It has to exist
    // before start(), or it could miss signals the logic emits while opening, such as
    // realtimeReached.
    new ChatRoomFrame(this);
    // Last on purpose: a QCoro task begins running when called, so loading may already use the
    // view inside this call.
    m_logic->start();
}

// Closes the logic while the child widgets still exist; they are destroyed only after this body,
// in the base class destructor.
ChatRoomScreen::~ChatRoomScreen() { m_logic->dispose(); }

// Room 42 gives "chat-room/42". openWithNavigator both pushes under this name and compares with
// it, so the two uses must stay the same.
QString ChatRoomScreen::routeNameFor(qint64 roomId) { return QStringLiteral("chat-room/") + QString::number(roomId); }

QCoro::Task<QVariant> ChatRoomScreen::openWithNavigator(Navigator *navigator, ChatRoom room)
{
    // Taken before the room is moved into the new screen below.
    const QString name = routeNameFor(room.id);
    if (!navigator) {
        co_return QVariant();
    }
    // Guards against a double tap opening the room twice. Only the top route is compared, so the
    // same room further down the stack does not prevent a new screen. The caller gets an invalid
    // QVariant, as it does without a navigator.
    if (navigator->topRouteName() == name) {
        DebugLogger::instance().log(
            QStringLiteral("ChatRoomScreen.open: 既に同じルームを開いているため二重に開かない roomId=")
            + QString::number(room.id));
        co_return QVariant();
    }
    auto *screen = new ChatRoomScreen(std::move(room));
    QVariant result = co_await navigator->push(screen, name);
    co_return result;
}

// Finds the navigator from the given widget; when there is none, the result is an invalid QVariant
// and no screen is made.
QCoro::Task<QVariant> ChatRoomScreen::open(QWidget *context, ChatRoom room)
{
    co_return co_await openWithNavigator(Navigator::of(context), std::move(room));
}

// ---- building -------------------------------------------------------------------------------------

void ChatRoomScreen::buildTopBar()
{
    m_topBar = new TopBar(m_room.name, this);
    // Besides adding the button, records it with its action in m_actions, which is where
    // actionButton looks it up. The tip doubles as the accessible name, as the button is given
    // just an icon.
    auto add = [this](RoomAction action, AppIcon icon, const QString &tip) {
        QToolButton *b = m_topBar->addAction(appIcon(icon, primary(), 24), tip);
        b->setAccessibleName(tip);
        connect(b, &QToolButton::clicked, this, [this, action] { triggerAction(action); });
        m_actions.append({action, b});
    };
    add(RoomAction::search, AppIcon::Search, QStringLiteral("メッセージを検索"));
    add(RoomAction::groupCall, AppIcon::Group, QStringLiteral("みんなで通話"));
    // Without a phone number the button is not created at all, so
    // actionButton(RoomAction::outsideCall) returns null there.
    if (m_room.hasPhoneNumber) {
        add(RoomAction::outsideCall, AppIcon::Phone, QStringLiteral("外線に発信"));
    }
    add(RoomAction::files, AppIcon::Folder, QStringLiteral("ファイル"));
    // A secret room gets no settings button, so the lookup for it returns null as well.
    if (!m_room.isSecret) {
        add(RoomAction::settings, AppIcon::Settings, QStringLiteral("ルーム設定"));
    }
}

QToolButton *ChatRoomScreen::actionButton(RoomAction action) const
{
    // A linear search is enough for a handful of buttons. Callers must expect null, since two of
    // the actions depend on the room.
    for (const auto &[a, b] : m_actions) {
        if (a == action) {
            return b;
        }
    }
    return nullptr;
}

QWidget *ChatRoomScreen::buildBody()
{
    m_body = new QStackedWidget(this);
    m_body->setObjectName(QStringLiteral("chatRoomBody"));

    // The first page added to a QStackedWidget becomes the current one, so the spinner is in front
    // until showTimeline chooses.
    m_loadingPage = centred(m_body, {new BusySpinner(36, nullptr, 3)});
    m_body->addWidget(m_loadingPage);

    auto *errorIcon = new QLabel();
    errorIcon->setPixmap(appIconPixmap(AppIcon::ErrorOutline, QColor(0xB0, 0x00, 0x20), 40, devicePixelRatioF()));
    m_errorText = new PlainLabel(QString(), PlainLabel::Wrap::WordWrap);
    m_errorText->setObjectName(QStringLiteral("chatRoomLoadError"));
    m_errorText->setAlignment(Qt::AlignCenter);
    m_errorText->setMaximumWidth(420);
    // The same page serves each load error; showTimeline puts in the text, and this button asks
    // the timeline to start over.
    m_retry = makeButton(QStringLiteral("再読み込み"), ButtonKind::Outlined);
    m_retry->setIcon(appIcon(AppIcon::Refresh, primary(), 18));
    connect(m_retry, &QPushButton::clicked, this, [this] {
        // Back to the spinner while page 1 loads again.
        fireAndForget(TASK_LABEL(RoomTimeline::reloadMessages), m_timeline->reloadMessages());
    });
    m_errorPage = centred(m_body, {errorIcon, m_errorText, m_retry});
    m_body->addWidget(m_errorPage);

    auto *empty = new PlainLabel(QStringLiteral("メッセージはありません"));
    empty->setObjectName(QStringLiteral("chatRoomEmpty"));
    empty->setProperty("chatText", QStringLiteral("empty"));
    m_emptyPage = centred(m_body, {empty});
    m_body->addWidget(m_emptyPage);

    m_listPage = new QWidget(m_body);
    auto *listLayout = new QVBoxLayout(m_listPage);
    listLayout->setContentsMargins(0, 0, 0, 0);
    m_list = new MessageListView(m_listPage);
    // The list shows the room's timeline, and its scrolls, jumps and folds go to it.
    m_list->setMessageModel(m_timeline->model());
    listLayout->addWidget(m_list);
    // Put on the list page but in no layout, so that it floats over the messages; placeJumpButton
    // gives it its geometry.
    m_jump = new JumpToLatestButton(m_listPage);
    m_jump->hide();
    connect(m_jump, &JumpToLatestButton::clicked, m_timeline, &RoomTimeline::jumpToBottom);
    connect(m_list, &MessageListView::scrolled, m_timeline, &RoomTimeline::onScroll);
    // Taps and context requests pass through the screen, which turns the row into a message first,
    // while scrolls and folds go straight to the timeline.
    connect(m_list, &MessageListView::targetActivated, this, &ChatRoomScreen::onTarget);
    connect(m_list, &MessageListView::foldToggled, m_timeline, &RoomTimeline::toggleFolded);
    connect(m_list, &MessageListView::contextRequested, this, &ChatRoomScreen::onContext);
    m_body->addWidget(m_listPage);

    // A change of the list's rows may move it between the empty text and the list.
    connect(m_timeline, &RoomTimeline::changed, this, &ChatRoomScreen::showTimeline);
    // Whether the model is empty decides between two pages, so inserts, removals and resets all
    // lead back to showTimeline.
    const MessageListModel *model = m_timeline->model();
    connect(model, &QAbstractItemModel::rowsInserted, this, &ChatRoomScreen::showTimeline);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &ChatRoomScreen::showTimeline);
    connect(model, &QAbstractItemModel::modelReset, this, &ChatRoomScreen::showTimeline);
    return m_body;
}

void ChatRoomScreen::connectComposer()
{
    // The logic is the context object of these connections and is captured by value, so they end
    // when it is destroyed and do not depend on the screen's fields.
    ComposerLogic *logic = m_composerLogic;
    connect(logic, &ComposerLogic::changed, this, &ChatRoomScreen::showComposer);
    connect(m_composer, &ComposerWidget::textEdited, logic, &ComposerLogic::setComposerValue);
    // Operations that return a task are started through fireAndForget; the plain ones are
    // connected directly.
    connect(m_composer, &ComposerWidget::sendRequested, logic,
            [logic] { fireAndForget(TASK_LABEL(ComposerLogic::sendMessage), logic->sendMessage()); });
    connect(m_composer, &ComposerWidget::saveRequested, logic,
            [logic] { fireAndForget(TASK_LABEL(ComposerLogic::saveEdit), logic->saveEdit()); });
    connect(m_composer, &ComposerWidget::sendShortcut, logic, &ComposerLogic::sendShortcut);
    connect(m_composer, &ComposerWidget::cancelEditRequested, logic, &ComposerLogic::cancelEditing);
    connect(m_composer, &ComposerWidget::cancelReplyRequested, logic, &ComposerLogic::cancelReply);
    connect(m_composer, &ComposerWidget::removeKeptAttachmentRequested, logic, &ComposerLogic::removeEditingAttachment);
    connect(m_composer, &ComposerWidget::removePendingFileRequested, logic, &ComposerLogic::removePendingFile);
    connect(m_composer, &ComposerWidget::optionsRequested, logic, [logic] {
        fireAndForget(TASK_LABEL(ComposerLogic::showComposerOptionsSheet), logic->showComposerOptionsSheet());
    });
    connect(m_composer, &ComposerWidget::notifyNowToggled, logic, &ComposerLogic::setNotifyNow);
    connect(m_composer, &ComposerWidget::pickNotifyAtRequested, logic,
            [logic] { fireAndForget(TASK_LABEL(ComposerLogic::pickNotifyAt), logic->pickNotifyAt()); });
    connect(m_composer, &ComposerWidget::clearNotifyAtRequested, logic, &ComposerLogic::clearNotifyAt);
    connect(m_composer, &ComposerWidget::mentionAllChosen, logic, &ComposerLogic::selectMentionAll);
    connect(m_composer, &ComposerWidget::mentionChosen, logic, [logic](int index) {
        const QList<User> &candidates = logic->mentions().candidates();
        // The widget reports a position in the list it was last given, while the candidates are
        // read now and may have shrunk. With three candidates 0 to 2 are accepted, and a stale 3
        // is ignored.
        if (index >= 0 && index < candidates.size()) {
            logic->selectMentionMember(candidates.at(index));
        }
    });
    connect(m_composer, &ComposerWidget::mentionDismissed, logic, &ComposerLogic::hideMentionOverlay);
    // The button toggles: the logic holds whether the panel is open, and showComposer passes it
    // back to the widget.
    connect(m_composer, &ComposerWidget::stickerRequested, logic,
            [logic] { logic->setShowStickerPanel(!logic->showStickerPanel()); });
    // The sticker panel: one emoji chosen is sent as a message of its own.
    auto *stickers = new EmojiPicker(m_composer->stickerPanelSlot());
    m_composer->stickerPanelSlot()->layout()->addWidget(stickers);
    m_composer->setStickerButtonVisible(true);
    connect(stickers, &EmojiPicker::emojiSelected, logic, [logic](const QString &emoji) {
        // An emoji chosen while a message is still being sent is dropped, not queued.
        if (!logic->isSending()) {
            fireAndForget(TASK_LABEL(ComposerLogic::sendSticker), logic->sendSticker(emoji));
        }
    });
}

// Builds a complete context from the current names, colours, font and pixel ratio and replaces the
// old one, so no value is left over from an earlier state.
void ChatRoomScreen::updateRowContext()
{
    MessageRowContext context;
    context.ownUserId = AuthService::userId();
    context.memberNames = m_logic->members()->names();
    context.phoneLinks = m_logic->phoneLinkifyEnabled();
    const CustomColors &colors = appTheme().customColors;
    context.ownBubble = colors.ownBubble();
    context.otherBubble = colors.otherBubble();
    context.accent = colors.accent();
    context.font = font();
    context.devicePixelRatio = devicePixelRatioF();
    m_list->messageDelegate()->setContext(context);
    // Names and fonts can change the height of rows, so they are laid out again; the viewport
    // update then repaints rows whose size stayed the same.
    m_list->doItemsLayout();
    m_list->viewport()->update();
}

// ---- showing the state ------------------------------------------------------------------------------

QString ChatRoomScreen::bodyState() const
{
    // Answers from the page in front, not from the timeline, so it reports what is really
    // displayed.
    if (m_body->currentWidget() == m_loadingPage) {
        return QStringLiteral("loading");
    }
    if (m_body->currentWidget() == m_errorPage) {
        return QStringLiteral("error");
    }
    if (m_body->currentWidget() == m_emptyPage) {
        return QStringLiteral("empty");
    }
    return QStringLiteral("list");
}

// Picks one page in a fixed order: loading, error, empty, list. During a reload the spinner
// therefore wins even over an error still stored, and an empty model shows its text only once
// loading has ended without one.
void ChatRoomScreen::showTimeline()
{
    const RoomTimeline *t = m_timeline;
    if (!t || !m_body) {
        return;
    }
    QWidget *page = m_listPage;
    if (t->isLoading()) {
        page = m_loadingPage;
    } else if (t->loadError()) {
        page = m_errorPage;
        m_errorText->setText(*t->loadError());
    } else if (t->model()->isEmpty()) {
        page = m_emptyPage;
    }
    // Switches only when the page differs, so frequent timeline changes do not set the same page
    // again.
    if (m_body->currentWidget() != page) {
        m_body->setCurrentWidget(page);
    }
    m_list->setLoadingMore(t->isLoadingMore());
    m_jump->setCount(t->newMessageCount());
    // The timeline may want the button while another page is in front, so the list page is
    // required too.
    m_jump->setVisible(t->showJumpToBottom() && page == m_listPage);
    // Placed after the count is set, because the position is worked out from the button's current
    // size hint.
    placeJumpButton();
}

// Copies the draft, the mentions and the sending state into a fresh ComposerState and hands it
// over whole. Fields not set here keep their defaults, which is how a cancelled reply or a cleared
// notify time disappears.
void ChatRoomScreen::showComposer()
{
    const ComposerLogic *c = m_composerLogic;
    if (!c || !m_composer) {
        return;
    }
    const ComposerDraft &draft = c->draft();
    ComposerState state;
    state.editing = draft.editingMessage().has_value();
    // For sender "A" and preview text "hello" the line reads "A に返信: hello".
    if (const auto &r = draft.replyingTo()) {
        state.replyLine = r->sender + QStringLiteral(" に返信: ") + ComposerDraft::previewText(*r);
    }
    for (const Attachment &a : draft.editingAttachments()) {
        // The name is optional, and the fallback keeps one entry per attachment even when it is
        // absent.
        state.keptAttachments << a.name.value_or(QStringLiteral("file"));
    }
    for (const PendingFile &f : draft.pendingFiles()) {
        state.pendingFiles << f.name;
    }
    state.notifyNow = draft.notifyNow();
    if (draft.notifyAt()) {
        state.notifyAtText = ComposerLogic::formatNotifyAt(*draft.notifyAt()) + QStringLiteral(" に通知");
    }
    const MentionCompleter &mentions = c->mentions();
    state.mentionActive = mentions.active();
    state.offerMentionAll = mentions.offerAll();
    // Names are added in the order of the candidates. The composer answers with an index that
    // connectComposer applies to the same list, so filtering or sorting here would select the
    // wrong member.
    for (const User &u : mentions.candidates()) {
        state.mentionCandidates << u.name;
    }
    state.sending = c->isSending();
    state.showStickerPanel = c->showStickerPanel();
    m_composer->setState(state);
}

// Puts the button 16 pixels from the right and bottom edges, clear of a visible scroll bar. On a
// 400 by 600 page with a 12 pixel bar, a 48 by 48 button gets x = 400 - 12 - 16 - 48 = 324 and y =
// 600 - 16 - 48 = 536.
void ChatRoomScreen::placeJumpButton()
{
    if (!m_jump || !m_listPage) {
        return;
    }
    const QSize size = m_jump->sizeHint();
    const int scrollBar = m_list->verticalScrollBar()->isVisible() ? m_list->verticalScrollBar()->width() : 0;
    m_jump->setGeometry(m_listPage->width() - scrollBar - 16 - size.width(), m_listPage->height() - 16 - size.height(),
                        size.width(), size.height());
    // Siblings are stacked in order, so the button is lifted to stay above the list.
    m_jump->raise();
}

// No layout manages the jump button, so it has to be moved by hand whenever the size changes.
void ChatRoomScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeJumpButton();
}

void ChatRoomScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The geometry may have been worked out before the screen was visible, when the scroll bar did
    // not yet count as visible.
    placeJumpButton();
}

void ChatRoomScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The row context holds copies of the font and the pixel ratio, so a new font or a move to
    // another screen makes them outdated.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ScreenChangeInternal) {
        updateRowContext();
    }
}

// ---- ChatRoomView -----------------------------------------------------------------------------------

bool ChatRoomScreen::isListAttached() const { return m_body->currentWidget() == m_listPage && m_list->isVisible(); }

int ChatRoomScreen::listOffset() const { return m_list->offset(); }

int ChatRoomScreen::listDistanceToEnd() const { return m_list->distanceToEnd(); }

void ChatRoomScreen::settleToBottom() { m_list->settleToBottom(); }

void ChatRoomScreen::jumpToOffsetLater(int offset) { m_list->jumpToOffsetLater(offset); }

void ChatRoomScreen::animateToBottom() { m_list->animateToBottom(); }

// A zero timer runs the check from the event loop, after the current handler has finished. With
// m_timeline as its context it is cancelled if the timeline is destroyed first.
void ChatRoomScreen::updateJumpToBottomLater() { QTimer::singleShot(0, m_timeline, &RoomTimeline::updateJumpToBottom); }

void ChatRoomScreen::composerTextSet(const QString &text, int caret) { m_composer->setText(text, caret); }

void ChatRoomScreen::showMessage(const QString &text) { showAppMessage(this, text); }

// False when the screen sits in no navigator; the logic then leaves a deleted room's screen alone.
bool ChatRoomScreen::isTopRoute() const
{
    const Navigator *navigator = Navigator::of(this);
    return navigator && navigator->topPage() == this;
}

void ChatRoomScreen::closeScreen()
{
    // Checks the top page again, because popping while another page covers the room would close
    // that one instead.
    if (Navigator *navigator = Navigator::of(this); navigator && navigator->topPage() == this) {
        navigator->pop();
    }
}

QCoro::Task<std::optional<QStringList>> ChatRoomScreen::pickFiles()
{
    FilePickOptions options;
    options.title = QStringLiteral("ファイルを添付");
    options.multiple = true;
    co_return co_await FilePicker::backend()->pickFiles(this, options);
}

// Builds the sheet in the order attach, notify now, notify at, and returns the choice as a
// ComposerOption, or nullopt when nothing was chosen.
QCoro::Task<std::optional<ComposerOption>> ChatRoomScreen::showComposerOptions(bool overQuota, bool notifyNow,
                                                                               std::optional<QString> notifyAtText)
{
    QList<SheetOption> options;
    SheetOption attach(QStringLiteral("ファイルを添付"), false, false,
                       appIcon(AppIcon::AttachFile, overQuota ? QColor(0x9E, 0x9E, 0x9E) : primary(), 22));
    // Over quota the attach row is still offered, with a grey icon and a reason below it; it is
    // not removed, so the positions of the other rows stay the same.
    if (overQuota) {
        attach.subtitle = QStringLiteral("保存容量の上限に達しています");
    }
    options << attach;
    SheetOption now(QStringLiteral("すぐ通知"), false, notifyNow,
                    notifyNow ? appIcon(AppIcon::Check, primary(), 22) : appIcon(AppIcon::NotifyNow, primary(), 22));
    now.subtitle = QStringLiteral("通知時間外でもすぐに通知します");
    now.dividerBefore = true;
    options << now;
    SheetOption at(QStringLiteral("日時を指定して通知"), false, false, appIcon(AppIcon::Schedule, primary(), 22));
    if (notifyAtText) {
        at.subtitle = *notifyAtText;
    }
    options << at;
    // Shown without a title, but named after the button that opens it.
    auto *sheet = new OptionSheet(QString(), options);
    sheet->setAccessibleName(QStringLiteral("添付・通知オプション"));
    const std::optional<int> chosen = co_await sheet->showIn(this);
    if (!chosen) {
        co_return std::nullopt;
    }
    // The chosen position is cast straight to the enum, so the rows above must keep the order of
    // the ComposerOption values. A row inserted in between would shift the meaning of those after
    // it.
    co_return static_cast<ComposerOption>(*chosen);
}

QCoro::Task<std::optional<QDate>> ChatRoomScreen::pickDate(QDate initial, QDate first, QDate last)
{
    // The leading :: reaches the free function. Without it the name would find this member, which
    // takes three arguments, and the call would not compile.
    co_return co_await ::pickDate(this, initial, first, last);
}

QCoro::Task<std::optional<QTime>> ChatRoomScreen::pickTime(QTime initial)
{
    co_return co_await pickTimeOfDay(this, initial);
}

// ---- input from the list ----------------------------------------------------------------------------

void ChatRoomScreen::onTarget(int row, const MessageHitTarget &target)
{
    // The row comes from the view and is checked against the model as it is now: with five
    // messages, rows 0 to 4 pass and -1 or 5 is ignored.
    if (row < 0 || row >= m_timeline->model()->count()) {
        return;
    }
    // Held by value, so it stays valid if the model changes while the tap is being handled.
    const Message message = m_timeline->model()->at(row);
    switch (target.kind) {
    case MessageHitTarget::Kind::avatar:
    case MessageHitTarget::Kind::senderName:
        // A webhook message has no profile sheet to open; the tap ends here and does not fall
        // through to the message actions.
        if (!message.isWebhook()) {
            fireAndForget(
                TASK_LABEL(showUserProfileSheet),
                showUserProfileSheet(this, message.senderAvatarUrl, message.sender, m_room.id, message.userId));
        }
        return;
    case MessageHitTarget::Kind::phoneNumber:
    case MessageHitTarget::Kind::parkPickup:
        // ChatRoomFrame listens to this and asks for confirmation through its call logic; the
        // screen starts no call itself.
        emit callTargetActivated(message, target);
        return;
    default:
        break;
    }
    m_messageActions->activate(message, target);
}

void ChatRoomScreen::onContext(int row, const MessageHitTarget &target)
{
    if (row < 0 || row >= m_timeline->model()->count()) {
        return;
    }
    const Message message = m_timeline->model()->at(row);
    // Unlike a tap, a context request is not sorted by kind here: the message actions receive the
    // target whatever was hit.
    m_messageActions->showContext(message, target);
}

// The bar buttons come through here, so a call from elsewhere takes the same route to the frame as
// a click.
void ChatRoomScreen::triggerAction(RoomAction action) { emit roomActionRequested(action); }
