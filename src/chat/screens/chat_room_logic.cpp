/*
 * Drives one room's chat screen: history, live frames, composer and mentions. Widgets are reached
 * through ChatRoomView, and the messages live in MessageListModel. start() loads page 1,
 * subscribes to the room's channel, then fetches page 1 again to close the gap; a reconnection
 * repeats the last two steps in that order. The work runs in coroutines, so after a wait the code
 * checks alive() before it touches members or the view. changed() tells the view to refresh, and
 * m_isSending lets one send or edit run at a time.
 */
#include "chat/screens/chat_room_logic.h"

#include "auth/auth_service.h"
#include "base/clock.h"
#include "base/json_util.h"
#include "base/one_shot.h"
#include "base/task_util.h"
#include "chat/services/chat_api_service.h"
#include "chat/services/chat_config.h"
#include "chat/services/reverb_service.h"
#include "chat/widgets/mention_text.h"
#include "chat/widgets/message_list_model.h"
#include "core/brand/app_variant.h"
#include "core/errors/user_facing_error.h"
#include "core/log/debug_logger.h"
#include "platform/app_lifecycle.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace {

// A JSON text decoded to its value (an object, a list, a text, ...); none when it is not JSON.
std::optional<QJsonValue> decodeText(const QString &text)
{
    // Wrapped in a list, so a JSON text whose value is itself a text decodes too.
    QJsonParseError error{};
    // The text "hi" with its quotes becomes a list of one and yields hi. The text 1,2 would parse
    // as a list of two and an empty text as an empty list; the size check refuses both.
    const QJsonDocument doc = QJsonDocument::fromJson("[" + text.toUtf8() + "]", &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1) {
        return std::nullopt;
    }
    return doc.array().at(0);
}

QString quotaMessage()
{
    return QStringLiteral(
        "チャットの保存容量(1GB)の上限に達しました。ファイルを削除するか、組織の管理者にお問い合わせください。");
}

// The quote of the reply target shown in an optimistic message.
std::optional<ReplyTo> replyPreviewOf(const std::optional<Message> &target)
{
    if (!target) {
        return std::nullopt;
    }
    ReplyTo r;
    r.deleted = false;
    r.sender = target->sender;
    r.contentPreview = ChatRoomLogic::previewText(*target);
    return r;
}

// The copy of a message being sent that the list shows until the hub answers.
Message optimisticMessage(const QString &content, std::optional<ReplyTo> preview)
{
    Message optimistic;
    // The copy has no id until the hub gives one. Until then the list row is found by the key that
    // appendOptimistic() returns.
    optimistic.id = std::nullopt;
    optimistic.userId = AuthService::userId().value_or(0);
    optimistic.content = content;
    optimistic.sender = AuthService::userName().value_or(QStringLiteral("自分"));
    optimistic.senderType = QStringLiteral("user");
    optimistic.createdAt = Clock::now().toString(Qt::ISODateWithMs);
    optimistic.replyTo = std::move(preview);
    optimistic.sendStatus = MessageSendStatus::sending;
    return optimistic;
}

} // namespace

// The model is a child of this object and is deleted with it. The view is only pointed at; the
// destructor does not delete it.
ChatRoomLogic::ChatRoomLogic(ChatRoom room, ChatRoomView *view, QObject *parent)
    : QObject(parent), m_room(std::move(room)), m_view(view), m_model(new MessageListModel(this))
{}

ChatRoomLogic::~ChatRoomLogic() { dispose(); }

// The single way state changes reach the view. It does nothing once this is no longer alive, so
// callers need no check of their own for it.
void ChatRoomLogic::changed()
{
    if (alive()) {
        m_view->stateChanged();
    }
}

// ---- opening and closing -----------------------------------------------------------------------

void ChatRoomLogic::start()
{
    // A second start would connect the lifecycle signals twice and load everything again. A
    // disposed object cannot be started.
    if (m_started || m_disposed) {
        return;
    }
    m_started = true;
    connect(&AppLifecycle::instance(), &AppLifecycle::resumed, this, &ChatRoomLogic::onResumed);
    connect(&AppLifecycle::instance(), &AppLifecycle::paused, this, &ChatRoomLogic::paused);
    fireAndForget(TASK_LABEL(ChatRoomLogic::initialize), initialize());
}

// The order matters: history first, so the user sees messages without waiting for the socket, then
// the subscription, then a catch-up. Members are loaded whether or not the connection succeeded,
// since mentions need them either way.
QCoro::Task<> ChatRoomLogic::initialize()
{
    co_await whileAlive(this, loadMessages());
    if (!alive()) {
        co_return;
    }
    markRoomRead();
    const bool listening = co_await whileAlive(this, connectReverb());
    if (!alive()) {
        co_return;
    }
    fireAndForget(TASK_LABEL(ChatRoomLogic::loadRoomUsers), loadRoomUsers());
    // Emitted after the connection attempt even when it failed. A slot may dispose of this object,
    // hence the check that follows.
    emit realtimeReached();
    if (!alive()) {
        co_return;
    }
    // Messages sent between page 1 and the subscription reach the list through a catch-up made
    // after subscribing.
    if (listening && !m_isLoading && !m_loadError && !m_roomDeletedHandled) {
        co_await whileAlive(this, backfillMessages());
    }
}

// Can be called early by the owner and runs again from the destructor; the flag makes the second
// call do nothing.
void ChatRoomLogic::dispose()
{
    if (m_disposed) {
        return;
    }
    m_disposed = true;
    disconnect(&AppLifecycle::instance(), nullptr, this, nullptr);
    dropReverb();
}

// Lets go of the current client and ends a wait for its confirmation. Used both for closing and
// before a reconnection, so it must leave the object ready for a new connectReverb().
void ChatRoomLogic::dropReverb()
{
    QObject::disconnect(m_reverbSubscription);
    m_reverbSubscription = {};
    if (m_reverb) {
        ReverbService *client = m_reverb;
        // Cleared before disconnect(), so callbacks that compare their client with m_reverb
        // already see it as outdated. deleteLater() keeps the client valid until control returns
        // to the event loop, as its own code may still be on the stack.
        m_reverb = nullptr;
        client->disconnect();
        client->deleteLater();
    }
    if (m_subscribed) {
        // Wakes a subscribe() that is still waiting. It then finds that its client is no longer
        // m_reverb and answers false, so no catch-up follows from it.
        m_subscribed->fire();
        m_subscribed.reset();
    }
}

// Coming back to the foreground replaces the client instead of relying on the old connection, and
// the catch-up in reconnectReverb() brings what was sent in the meantime.
void ChatRoomLogic::onResumed()
{
    if (!alive()) {
        return;
    }
    fireAndForget(TASK_LABEL(ChatRoomLogic::reconnectReverb), reconnectReverb());
    emit resumed();
}

// ---- history ------------------------------------------------------------------------------------

QCoro::Task<> ChatRoomLogic::loadMessages()
{
    // Paging starts over: the next older fetch will ask for page 2.
    m_page = 1;
    m_hasMore = true;
    std::exception_ptr error;
    MessagesPage page;
    try {
        page = co_await whileAlive(this, ChatApiService::fetchMessagesPage(m_room.id, 1));
    } catch (const ObjectGone &) {
        // ObjectGone is passed on before the general handler, so it is not taken for a failed
        // request and the code below does not use this object. The other requests here follow the
        // same pattern.
        throw;
    } catch (...) {
        error = std::current_exception();
    }
    if (!alive()) {
        co_return;
    }
    if (error) {
        const QString text = userFacingError(error, QStringLiteral("ChatRoomScreen._loadMessages"));
        m_isLoading = false;
        // A missing room is recognised by the wording of the user-facing error, so changing that
        // wording affects this branch. The room is then handled as deleted and no load error is
        // shown; other errors stay in m_loadError for the view.
        if (text.contains(QStringLiteral("見つかり"))) {
            m_loadError.reset();
            changed();
            handleRoomDeleted();
        } else {
            m_loadError = text;
            changed();
        }
        co_return;
    }
    m_model->replaceAll(page.messages);
    m_storageQuota = page.storageQuota;
    m_isLoading = false;
    m_loadError.reset();
    changed();
    scrollToBottom();
}

// Sets the loading state first so the view can show it; loadMessages() clears it on success and on
// failure.
QCoro::Task<> ChatRoomLogic::reloadMessages()
{
    m_isLoading = true;
    changed();
    co_await loadMessages();
}

QCoro::Task<> ChatRoomLogic::loadMoreMessages()
{
    // onScroll() can call this many times near the top. The flag keeps one request running, and
    // m_hasMore stops the requests once an empty page has come.
    if (m_isLoadingMore || !m_hasMore || !alive()) {
        co_return;
    }
    m_isLoadingMore = true;
    changed();
    const int next = m_page + 1;
    std::optional<QList<Message>> older;
    try {
        older = co_await whileAlive(this, ChatApiService::fetchMessages(m_room.id, next));
    } catch (const ObjectGone &) {
        throw;
    } catch (...) {
        // Tried again on the next scroll to the top.
    }
    if (!alive()) {
        co_return;
    }
    // The page number advances only with a non-empty page. After a failure m_page is unchanged, so
    // the next attempt asks for the same page; an empty page marks the start of the history.
    if (older) {
        if (older->isEmpty()) {
            m_hasMore = false;
        } else {
            m_page = next;
            // The offset must be read before the older rows go in above. The jump is made later,
            // when the list has taken them in, to bring the view back near the rows the user was
            // reading.
            const int offset = m_view->listOffset();
            m_model->prependOlder(*older);
            m_view->jumpToOffsetLater(offset + olderPageExtraOffset);
        }
    }
    m_isLoadingMore = false;
    changed();
}

void ChatRoomLogic::onScroll()
{
    if (!alive()) {
        return;
    }
    if (m_view->listOffset() <= loadMoreOffset) {
        fireAndForget(TASK_LABEL(ChatRoomLogic::loadMoreMessages), loadMoreMessages());
    }
    updateJumpToBottom();
}

// Shows or hides the jump button by the distance to the end. Reaching the end also resets the
// count of new messages, even if the button was already hidden. changed() is called just when
// something differs, as this runs on each scroll.
void ChatRoomLogic::updateJumpToBottom()
{
    if (!alive() || !m_view->isListAttached()) {
        return;
    }
    const bool far = m_view->listDistanceToEnd() > jumpButtonDistance;
    if (far != m_showJumpToBottom) {
        m_showJumpToBottom = far;
        if (!far) {
            m_newMessageCount = 0;
        }
        changed();
    } else if (!far && m_newMessageCount != 0) {
        m_newMessageCount = 0;
        changed();
    }
}

void ChatRoomLogic::jumpToBottom()
{
    if (!alive() || !m_view->isListAttached()) {
        return;
    }
    m_view->animateToBottom();
    m_showJumpToBottom = false;
    m_newMessageCount = 0;
    changed();
}

// A list that is not attached counts as being at the bottom, so new messages then scroll down
// instead of raising the counter.
bool ChatRoomLogic::isNearBottom() const
{
    return !m_view->isListAttached() || m_view->listDistanceToEnd() <= nearBottomDistance;
}

void ChatRoomLogic::scrollToBottom()
{
    if (alive()) {
        m_view->settleToBottom();
    }
}

// Fetches page 1 again and merges it into the list. A failure is dropped silently: the list stays
// as it is and a later catch-up can fill it.
QCoro::Task<> ChatRoomLogic::backfillMessages()
{
    // Read before the request goes out, so the stamp marks the state of the list when the page was
    // asked for, not when the answer came. applyCatchUp() gets it along with the page.
    const quint64 fetchedAt = m_model->changeStamp();
    std::optional<MessagesPage> page;
    try {
        page = co_await whileAlive(this, ChatApiService::fetchMessagesPage(m_room.id, 1));
    } catch (const ObjectGone &) {
        throw;
    } catch (...) {
        co_return;
    }
    if (!alive()) {
        co_return;
    }
    // Must be measured before the merge, which can lengthen the list and move its end away.
    const bool wasNear = isNearBottom();
    const MessageListModel::CatchUp result = m_model->applyCatchUp(page->messages, AuthService::userId(), fetchedAt);
    if (!result.changed()) {
        co_return;
    }
    // When the model reports a reload, paging goes back to page 1 as after loadMessages(), so the
    // next older fetch asks for page 2.
    if (result.reloaded) {
        m_page = 1;
        m_hasMore = true;
    }
    m_storageQuota = page->storageQuota;
    changed();
    if (wasNear && (result.appended > 0 || result.reloaded)) {
        scrollToBottom();
    }
}

void ChatRoomLogic::markRoomRead()
{
    const qint64 roomId = m_room.id;
    // The lambda captures nothing and takes the id by value. Its coroutine can therefore outlive
    // both the lambda and this object, and the read mark is still posted when the screen closes.
    auto post = [](qint64 id) -> QCoro::Task<> {
        try {
            co_await ChatApiService::markRoomRead(id);
        } catch (...) {
            // A read mark that does not arrive is posted again with the next message.
        }
    };
    fireAndForget(TASK_LABEL(ChatRoomLogic::markRoomRead), post(roomId));
}

// Closes the screen once. When another route lies on top nothing happens and the handled flag
// stays unset, so a later call can still close it.
void ChatRoomLogic::handleRoomDeleted()
{
    if (!alive() || m_roomDeletedHandled || !m_view->isTopRoute()) {
        return;
    }
    m_roomDeletedHandled = true;
    m_view->showMessage(QStringLiteral("このルームは削除されました"));
    m_view->closeScreen();
}

// ---- realtime -----------------------------------------------------------------------------------

QCoro::Task<bool> ChatRoomLogic::connectReverb()
{
    // Creates a client, attaches its handlers and waits for connection and subscription. True
    // means the caller can go on to a catch-up; false means the connection failed or this client
    // was replaced during the wait. An earlier client is not dropped here: reconnectReverb() does
    // that first.
    if (!alive()) {
        co_return false;
    }
    // The reconnect handler runs only while this lives.
    QPointer<ChatRoomLogic> self(this);
    auto *client = new ReverbService(this);
    // guard turns null when the client is deleted, and comparing it with m_reverb tells whether
    // the client is still the current one. Both are needed, because a replaced client lives on
    // until the event loop deletes it.
    QPointer<ReverbService> guard(client);
    m_reverb = client;
    client->setOnReconnected([self, guard] {
        if (self && guard) {
            fireAndForget(TASK_LABEL(ChatRoomLogic::onReverbReconnected), self->onReverbReconnected(guard));
        }
    });
    // Listening from the start: a client whose first connection fails and that later connects by
    // itself still delivers its frames.
    m_reverbSubscription =
        client->listenToChannel(this, ChatConfig::roomChannel(m_room.id), [this, guard](const QJsonObject &frame) {
            if (guard && guard == m_reverb) {
                onReverbMessage(frame);
            }
        });
    try {
        co_await whileAlive(this, client->connect());
    } catch (const ObjectGone &) {
        throw;
    } catch (...) {
        // A failed first connection leaves the client in m_reverb. If it connects later, its
        // reconnect handler subscribes and catches up.
        co_return false;
    }
    // A reconnection during the wait may have put another client in place; that one does its own
    // subscribing.
    if (!alive() || guard != m_reverb) {
        co_return false;
    }
    const bool subscribed = co_await whileAlive(this, subscribe(guard));
    co_return subscribed;
}

// Subscribes and waits for the hub's confirmation or for the timer, whichever comes first. True
// says that this object and the client are still current, not that the confirmation came: after a
// timeout the catch-up is still made.
QCoro::Task<bool> ChatRoomLogic::subscribe(QPointer<ReverbService> client)
{
    QPointer<ChatRoomLogic> self(this);
    auto confirmed = std::make_shared<OneShotEvent>();
    // onReverbMessage() fires this event when the confirmation arrives, so it has to be stored
    // before the request goes out. The timer holds its own reference and ends this wait, even if a
    // later subscribe() has put another event in m_subscribed.
    m_subscribed = confirmed;
    AppTimer::singleShot(subscriptionWaitMs, this, [confirmed] { confirmed->fire(); });
    co_await client->subscribe(ChatConfig::roomChannel(m_room.id));
    // Wait for the hub's confirmation, so a catch-up made next misses nothing the channel would
    // not deliver.
    co_await *confirmed;
    co_return self && self->alive() && client &&client == self->m_reverb;
}

// Runs when a client has connected again by itself. The channel is subscribed anew before the
// catch-up; in the other order, messages sent between the two would be missed.
QCoro::Task<> ChatRoomLogic::onReverbReconnected(QPointer<ReverbService> client)
{
    if (!alive() || !client || client != m_reverb) {
        co_return;
    }
    const bool subscribed = co_await whileAlive(this, subscribe(client));
    if (!subscribed) {
        co_return;
    }
    co_await whileAlive(this, backfillMessages());
}

QCoro::Task<> ChatRoomLogic::reconnectReverb()
{
    // Dropped first, so late frames from the old client fail the comparison with m_reverb and are
    // ignored.
    dropReverb();
    // Subscribe first, then catch up: whatever arrives in between comes twice and is merged.
    co_await whileAlive(this, connectReverb());
    if (!alive()) {
        co_return;
    }
    co_await whileAlive(this, backfillMessages());
}

// Sorts frames by event name; names not listed here are ignored. The confirmation comes first
// because it carries no message and just ends the wait in subscribe().
void ChatRoomLogic::onReverbMessage(const QJsonObject &frame)
{
    if (!alive()) {
        return;
    }
    const QString event = frame.value(QStringLiteral("event")).toString();
    if (event == QLatin1String("pusher_internal:subscription_succeeded")) {
        if (m_subscribed) {
            m_subscribed->fire();
        }
        return;
    }
    if (event == QLatin1String("room.deleted")) {
        // Only this room's deletion closes it, whatever channel brought the news.
        if (const auto other = otherRoomNamedBy(frame, m_room.id)) {
            DebugLogger::instance().log(QStringLiteral("ChatRoomLogic: 別のルームの room.deleted なので閉じない room=")
                                        + DebugLogger::outsideText(json::textForm(*other)));
            return;
        }
        handleRoomDeleted();
    } else if (ChatConfig::isRoomCallEvent(event) || ChatConfig::isRoomCallFailedEvent(event)) {
        emit roomCallFrame(frame);
    } else if (event == QLatin1String("message.updated")) {
        handleMessageUpdated(frame);
    } else if (event == QLatin1String("message.sent")) {
        handleMessageSent(frame);
    }
}

// Finds the payload, which may be an object or JSON text and may be wrapped in further "data"
// members. For example, the text {"data":"{\"id\":5}"} is decoded to an object, its inner text is
// taken and decoded, and the result is the object with id 5. None is returned when a text is not
// JSON or the result is not an object.
std::optional<QJsonObject> ChatRoomLogic::frameData(const QJsonObject &frame)
{
    QJsonValue value = frame.value(QStringLiteral("data"));
    auto unwrapText = [](QJsonValue &v) -> bool {
        if (v.isString()) {
            const auto decoded = decodeText(v.toString());
            if (!decoded) {
                return false;
            }
            v = *decoded;
        }
        return true;
    };
    if (!unwrapText(value)) {
        return std::nullopt;
    }
    if (value.isObject()) {
        const QJsonValue inner = value.toObject().value(QStringLiteral("data"));
        // A null or missing inner "data" means the object is itself the payload and is kept.
        if (!inner.isUndefined() && !inner.isNull()) {
            value = inner;
        }
    }
    if (!unwrapText(value)) {
        return std::nullopt;
    }
    // One more level is opened, but only if it holds an object. A payload whose own "data" field
    // is a text or a number stays whole.
    if (value.isObject() && value.toObject().value(QStringLiteral("data")).isObject()) {
        value = value.toObject().value(QStringLiteral("data"));
    }
    if (!value.isObject()) {
        return std::nullopt;
    }
    return value.toObject();
}

// Gives the id named by the frame if it is not this room's, else none. "room_id" is preferred to
// "id". A frame that names no room also gives none, so the caller treats it as meant for this
// room. For room 7, the values 7 and " 7 " give none, while 8 gives 8.
std::optional<QJsonValue> ChatRoomLogic::otherRoomNamedBy(const QJsonObject &frame, qint64 roomId)
{
    const std::optional<QJsonObject> data = frameData(frame);
    if (!data) {
        return std::nullopt;
    }
    QJsonValue named = data->value(QStringLiteral("room_id"));
    if (named.isUndefined() || named.isNull()) {
        named = data->value(QStringLiteral("id"));
    }
    if (named.isUndefined() || named.isNull()) {
        return std::nullopt;
    }
    bool ok = false;
    qint64 id = 0;
    if (named.isDouble()) {
        const double number = named.toDouble();
        // Numbers arrive as doubles. Below 9.0e15 whole numbers are held exactly, so the
        // comparison with the room's id is reliable; 7.5 or a larger number is not accepted as an
        // id and counts as another room.
        ok = std::trunc(number) == number && std::abs(number) < 9.0e15;
        id = static_cast<qint64>(number);
    } else if (named.isString()) {
        id = named.toString().trimmed().toLongLong(&ok);
    }
    if (ok && id == roomId) {
        return std::nullopt;
    }
    return named;
}

// A frame that cannot be read as a message gives none instead of an exception, so one malformed
// frame does not disturb the handlers.
std::optional<Message> ChatRoomLogic::parseIncomingMessage(const QJsonObject &frame)
{
    try {
        const std::optional<QJsonObject> data = frameData(frame);
        if (!data) {
            return std::nullopt;
        }
        // The payload is written out as text and parsed again because Message::fromJson() takes
        // the other JSON type, not Qt's.
        const auto parsed = json::parseOrdered(QJsonDocument(*data).toJson(QJsonDocument::Compact));
        if (!parsed || !parsed->is_object()) {
            return std::nullopt;
        }
        return Message::fromJson(*parsed);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

void ChatRoomLogic::handleMessageSent(const QJsonObject &frame)
{
    const std::optional<Message> message = parseIncomingMessage(frame);
    if (!message) {
        return;
    }
    // The user's own sends reach the list through the composer; from another device, through the
    // next catch-up.
    if (const auto me = AuthService::userId(); me && message->userId == *me) {
        return;
    }
    // The same message can come both by the channel and by a catch-up. A known id ends here,
    // before the counter, the scrolling or the read mark are touched.
    if (message->id && m_model->hasId(*message->id)) {
        return;
    }
    if (!alive()) {
        return;
    }
    // Measured before the append, since the new row itself increases the distance to the end. A
    // reader further up keeps the position and sees the counter rise; one near the bottom is
    // scrolled along.
    const bool wasNear = isNearBottom();
    m_model->appendIfNew(*message);
    if (!wasNear) {
        ++m_newMessageCount;
        changed();
        m_view->updateJumpToBottomLater();
    } else {
        scrollToBottom();
    }
    markRoomRead();
}

// Replaces the row with the same id and changes neither scroll position nor counter. An update
// without an id cannot be matched and is dropped.
void ChatRoomLogic::handleMessageUpdated(const QJsonObject &frame)
{
    const std::optional<Message> message = parseIncomingMessage(frame);
    if (!message || !message->id || !alive()) {
        return;
    }
    m_model->replaceFirstWithId(*message->id, *message);
}

// ---- the composer -------------------------------------------------------------------------------

void ChatRoomLogic::setComposerValue(const QString &text, int selectionStart, int selectionEnd)
{
    m_text = text;
    m_selectionStart = selectionStart;
    m_selectionEnd = selectionEnd;
    // This path takes over what the view reports and does not write the text back to it; setText()
    // is the way from here to the view.
    updateMentionQuery();
}

// Replaces the composer's text here and in the view, with the caret placed and nothing selected.
// The mention query is not recomputed here, so callers that need the overlay closed do it
// themselves.
void ChatRoomLogic::setText(const QString &text, int caret)
{
    m_text = text;
    m_selectionStart = caret;
    m_selectionEnd = caret;
    if (alive()) {
        m_view->composerTextSet(text, caret);
    }
}

// The trimmed text has priority. A message with attachments and no text gets a fixed label, and
// one with neither gives an empty preview.
QString ChatRoomLogic::previewText(const Message &message)
{
    QString trimmed = message.content.trimmed();
    if (!trimmed.isEmpty()) {
        return trimmed;
    }
    return message.hasAttachments() ? QStringLiteral("📎 添付ファイル") : QString();
}

// Takes a snapshot of the composer, empties it at once so the user can type on, then sends the
// snapshot. On failure the snapshot is put back. The ids, options and files used below must come
// from the copies, since the members may change during the waits.
QCoro::Task<> ChatRoomLogic::sendMessage()
{
    if (m_isSending || !alive()) {
        co_return;
    }
    const QString text = m_text.trimmed();
    const QList<PendingFile> files = m_pendingFiles;
    if (text.isEmpty() && files.isEmpty()) {
        co_return;
    }
    // Must run before the composer is cleared, as it reads m_selectedMentions and m_mentionAll.
    const ResolvedMentions mentions = resolveMentions(text);
    const auto selectedCopy = m_selectedMentions;
    const bool mentionAllCopy = m_mentionAll;
    const std::optional<Message> replyCopy = m_replyingTo;
    const bool notifyNowCopy = m_notifyNow;
    const std::optional<QDateTime> notifyAtCopy = m_notifyAt;
    const std::optional<ReplyTo> preview = replyPreviewOf(replyCopy);

    m_isSending = true;
    setText(QString(), 0);
    m_pendingFiles.clear();
    m_replyingTo.reset();
    m_notifyNow = false;
    m_notifyAt.reset();
    m_selectedMentions.clear();
    m_mentionAll = false;
    hideMentionOverlay();
    changed();

    // Only a text message is shown ahead of the answer. A message with files appears once the
    // uploads and the send are done, so it has no key to mark or remove.
    std::optional<quint64> optimisticKey;
    if (files.isEmpty()) {
        Message optimistic = optimisticMessage(text, preview);
        optimistic.mentionUserIds = mentions.ids;
        optimistic.mentionAll = mentions.all;
        optimisticKey = m_model->appendOptimistic(optimistic);
        scrollToBottom();
    }

    MessageSendOptions options;
    options.notifyNow = notifyNowCopy;
    options.notifyAt = notifyAtCopy;
    options.mentions = mentions.ids;
    options.mentionAll = mentions.all;
    const std::optional<qint64> replyId = replyCopy ? replyCopy->id : std::nullopt;
    const qint64 roomId = m_room.id;

    std::exception_ptr error;
    bool answeredWithoutCopy = false;
    try {
        if (!files.isEmpty()) {
            QList<Attachment> attachments;
            // Files are uploaded one after another, which keeps the attachments in the order
            // chosen. One failed upload ends the whole send, and the message is not posted.
            for (const PendingFile &file : files) {
                ChatUploadFile upload;
                upload.name = file.name;
                upload.size = file.size;
                upload.path = file.path;
                const ChatJson::Json answer = co_await whileAlive(this, ChatApiService::uploadChatFile(upload, roomId));
                if (!alive()) {
                    co_return;
                }
                attachments << ChatApiService::attachmentFromUpload(answer, file.name, file.size);
            }
            const Message sent = co_await whileAlive(
                this, ChatApiService::sendMessageWithAttachments(roomId, text, attachments, replyId, options));
            if (!alive()) {
                co_return;
            }
            m_model->appendIfNew(sent, AuthService::userId());
        } else {
            const std::optional<Message> sent =
                co_await whileAlive(this, ChatApiService::sendMessage(roomId, text, replyId, options));
            if (!alive()) {
                co_return;
            }
            // The key is set here, because this branch runs just when there are no files. An
            // answer without a message or without an id leaves the row unmatched, so a catch-up is
            // requested at the end.
            m_model->markSent(*optimisticKey, sent);
            answeredWithoutCopy = !sent || !sent->id;
        }
        scrollToBottom();
    } catch (const ObjectGone &) {
        throw;
    } catch (...) {
        error = std::current_exception();
    }
    if (!alive()) {
        co_return;
    }
    if (error) {
        // What was typed meanwhile stays, after the text that failed.
        const QString typed = m_text.trimmed();
        // If "a" failed and "b" was typed meanwhile, the composer gets "a", a line break and "b",
        // with the caret at the end. If just spaces were typed, it gets "a" alone.
        const QString restored = typed.isEmpty() ? text : text + QLatin1Char('\n') + m_text;
        setText(restored, static_cast<int>(restored.size()));
        if (optimisticKey) {
            m_model->removeKey(*optimisticKey);
        }
        // Failed files go after those picked during the send. All of them return, including files
        // already uploaded, so the next attempt uploads them again. Reply, notify options and
        // mentions are put back as they were at the time of sending.
        m_pendingFiles.append(files);
        m_replyingTo = replyCopy;
        m_notifyNow = notifyNowCopy;
        m_notifyAt = notifyAtCopy;
        m_selectedMentions = selectedCopy;
        m_mentionAll = mentionAllCopy;
        m_view->showMessage(QStringLiteral("送信に失敗しました: ")
                            + userFacingError(error, QStringLiteral("ChatRoomScreen._sendMessage")));
    }
    // Reset after both success and failure; left set, it would block further sends, stickers and
    // edits.
    m_isSending = false;
    changed();
    if (answeredWithoutCopy) {
        // The hub stored the message but did not say as what: the catch-up brings its copy and
        // the copy shown here gives way to it.
        fireAndForget(TASK_LABEL(ChatRoomLogic::backfillMessages), backfillMessages());
    }
}

// Saves the composer's text and the attachments that were kept. An edit that leaves neither is
// ignored. The id and attachments are copied before the wait.
QCoro::Task<> ChatRoomLogic::saveEdit()
{
    if (!m_editingMessage || !m_editingMessage->id || m_isSending || !alive()) {
        co_return;
    }
    const QString text = m_text.trimmed();
    if (text.isEmpty() && m_editingAttachments.isEmpty()) {
        co_return;
    }
    const qint64 id = *m_editingMessage->id;
    const QList<Attachment> kept = m_editingAttachments;
    m_isSending = true;
    changed();
    std::exception_ptr error;
    try {
        const Message saved = co_await whileAlive(this, ChatApiService::updateMessage(id, text, kept));
        if (!alive()) {
            co_return;
        }
        m_model->replaceFirstWithId(id, saved);
        // Edit mode ends only after the hub has accepted the change. On failure the text and
        // attachments stay in the composer, so the user can try again.
        m_editingMessage.reset();
        setText(QString(), 0);
        m_editingAttachments.clear();
    } catch (const ObjectGone &) {
        throw;
    } catch (...) {
        error = std::current_exception();
    }
    if (!alive()) {
        co_return;
    }
    if (error) {
        m_view->showMessage(QStringLiteral("更新に失敗しました: ")
                            + userFacingError(error, QStringLiteral("ChatRoomScreen._saveEdit")));
    }
    m_isSending = false;
    changed();
}

// One shortcut serves both modes: while a message is being edited it saves the edit, otherwise it
// sends.
void ChatRoomLogic::sendShortcut()
{
    if (m_editingMessage) {
        fireAndForget(TASK_LABEL(ChatRoomLogic::saveEdit), saveEdit());
    } else {
        fireAndForget(TASK_LABEL(ChatRoomLogic::sendMessage), sendMessage());
    }
}

bool ChatRoomLogic::startReply(const Message &message)
{
    if (!canStartReply() || !alive()) {
        return false;
    }
    m_replyingTo = message;
    m_showStickerPanel = false;
    changed();
    return true;
}

// Loads the message into the composer in place of the current draft. Pending files and a reply
// target are dropped, because saveEdit() passes on only the text and the attachments the message
// already had. False means nothing was changed.
bool ChatRoomLogic::startEdit(const Message &message)
{
    if (!canStartEdit() || !alive()) {
        return false;
    }
    m_editingMessage = message;
    setText(message.content, static_cast<int>(message.content.size()));
    m_editingAttachments = message.attachments;
    m_pendingFiles.clear();
    m_replyingTo.reset();
    m_showStickerPanel = false;
    changed();
    return true;
}

void ChatRoomLogic::cancelReply()
{
    m_replyingTo.reset();
    changed();
}

// Leaves edit mode with an empty composer; the draft that startEdit() replaced does not come back.
void ChatRoomLogic::cancelEditing()
{
    m_editingMessage.reset();
    setText(QString(), 0);
    m_editingAttachments.clear();
    changed();
}

void ChatRoomLogic::setShowStickerPanel(bool show)
{
    if (m_showStickerPanel != show) {
        m_showStickerPanel = show;
        changed();
    }
}

QCoro::Task<> ChatRoomLogic::pickFiles()
{
    if (!alive()) {
        co_return;
    }
    if (m_storageQuota && m_storageQuota->over) {
        m_view->showMessage(quotaMessage());
        co_return;
    }
    // Despite its name this is the number of free places, not a chat room. With 2 places and 5
    // files picked, the user is told of the limit and the first 2 are added.
    const int room = maxPendingFiles - static_cast<int>(m_pendingFiles.size());
    if (room <= 0) {
        m_view->showMessage(QStringLiteral("添付できるファイルは最大10個までです"));
        co_return;
    }
    std::optional<QStringList> paths;
    try {
        paths = co_await whileAlive(this, m_view->pickFiles());
    } catch (const std::exception &e) {
        DebugLogger::instance().log(QStringLiteral("ファイル添付: ファイル選択に失敗"), e);
        if (alive()) {
            m_view->showMessage(QStringLiteral("ファイルを選択できませんでした"));
        }
        co_return;
    }
    if (!alive() || !paths || paths->isEmpty()) {
        co_return;
    }
    if (paths->size() > room) {
        m_view->showMessage(QStringLiteral("最大10個まで。あと ") + QString::number(room)
                            + QStringLiteral(" 個追加できます"));
    }
    for (int i = 0; i < paths->size() && i < room; ++i) {
        // Just name, size and absolute path are kept. The content is not read here; the path goes
        // to the upload when the message is sent.
        const QFileInfo info(paths->at(i));
        m_pendingFiles.append(PendingFile{info.fileName(), info.size(), info.absoluteFilePath()});
    }
    changed();
}

void ChatRoomLogic::removePendingFile(int index)
{
    // The list is fixed while a message is being sent. An index outside it, such as one from a row
    // that has already gone, is ignored.
    if (m_isSending || index < 0 || index >= m_pendingFiles.size()) {
        return;
    }
    m_pendingFiles.removeAt(index);
    changed();
}

void ChatRoomLogic::removeEditingAttachment(int index)
{
    if (m_isSending || index < 0 || index >= m_editingAttachments.size()) {
        return;
    }
    m_editingAttachments.removeAt(index);
    changed();
}

// Not offered while sending or editing, since its choices belong to a new message. A closed sheet
// gives no choice and changes nothing.
QCoro::Task<> ChatRoomLogic::showComposerOptionsSheet()
{
    if (!alive() || m_isSending || m_editingMessage) {
        co_return;
    }
    const bool over = m_storageQuota && m_storageQuota->over;
    const std::optional<QString> at =
        m_notifyAt ? std::optional<QString>(formatNotifyAt(*m_notifyAt) + QStringLiteral(" に通知")) : std::nullopt;
    const std::optional<ComposerOption> choice =
        co_await whileAlive(this, m_view->showComposerOptions(over, m_notifyNow, at));
    if (!alive() || !choice) {
        co_return;
    }
    switch (*choice) {
    case ComposerOption::attachFile:
        co_await whileAlive(this, pickFiles());
        break;
    case ComposerOption::notifyNow:
        // The option works as a toggle: picking it again turns immediate notification off.
        setNotifyNow(!m_notifyNow);
        break;
    case ComposerOption::notifyAt:
        co_await whileAlive(this, pickNotifyAt());
        break;
    }
}

// Asks for a date, then a time; leaving either dialog keeps the previous setting. Dates run from
// today to 30 days ahead.
QCoro::Task<> ChatRoomLogic::pickNotifyAt()
{
    if (!alive()) {
        co_return;
    }
    const QDateTime now = Clock::now();
    const std::optional<QDate> date =
        co_await whileAlive(this, m_view->pickDate(now.date(), now.date(), now.addSecs(30 * 24 * 3600).date()));
    if (!alive() || !date) {
        co_return;
    }
    // The suggestion is the next minute with the seconds dropped: at 10:15:40 it is 10:16.
    const QTime soon = now.addSecs(60).time();
    const std::optional<QTime> time = co_await whileAlive(this, m_view->pickTime(QTime(soon.hour(), soon.minute())));
    if (!alive() || !time) {
        co_return;
    }
    // The chosen time has zero seconds. Picking 10:15 when it was 10:15:40 gives 10:15:00, which
    // is not later, so it is refused.
    const QDateTime chosen(*date, QTime(time->hour(), time->minute()));
    if (chosen > now) {
        m_notifyAt = chosen;
        m_notifyNow = false;
        changed();
    } else {
        m_view->showMessage(QStringLiteral("未来の日時を指定してください"));
    }
}

// Immediate and timed notification exclude each other: turning this on clears the time, and
// pickNotifyAt() turns this off when it sets one. Turning it off leaves the time alone.
void ChatRoomLogic::setNotifyNow(bool on)
{
    m_notifyNow = on;
    if (on) {
        m_notifyAt.reset();
    }
    changed();
}

void ChatRoomLogic::clearNotifyAt()
{
    m_notifyAt.reset();
    changed();
}

QString ChatRoomLogic::formatNotifyAt(const QDateTime &time) { return time.toString(QStringLiteral("MM/dd HH:mm")); }

// ---- mentions -----------------------------------------------------------------------------------

void ChatRoomLogic::updateMentionQuery()
{
    // A query needs a bare caret inside the text. With a selection or an invalid position there is
    // no single word to complete.
    if (m_selectionStart != m_selectionEnd || m_selectionStart < 0 || m_selectionEnd > m_text.size()) {
        hideMentionOverlay();
        return;
    }
    const int caret = m_selectionEnd;
    int start = -1;
    // Walks back from the caret to the nearest "@" and gives up at a space, tab or line break, so
    // the query is the word the caret stands in.
    for (int i = caret - 1; i >= 0; --i) {
        const QChar c = m_text.at(i);
        if (c == QLatin1Char('@')) {
            start = i;
            break;
        }
        if (c == QLatin1Char(' ') || c == QLatin1Char('\n') || c == QLatin1Char('\t')) {
            break;
        }
    }
    // The "@" must start the text or follow white space. In "a@b" it belongs to the word, as in a
    // mail address, and opens no overlay.
    if (start < 0 || (start > 0 && !m_text.at(start - 1).isSpace())) {
        hideMentionOverlay();
        return;
    }
    // For "hi @al" with the caret at 6, start is 3 and the query is "al". A bare "@" gives an
    // empty query, which matches every name, so the first members up to the limit are offered.
    const QString query = m_text.mid(start + 1, caret - start - 1).toLower();
    QList<User> candidates;
    for (const User &u : m_roomUsers) {
        if (candidates.size() >= mentionCandidateLimit) {
            break;
        }
        if (u.name.toLower().contains(query)) {
            candidates << u;
        }
    }
    // "all" is offered while the query is a beginning of it, so "@al" offers it and "@ll" does
    // not. Members, by contrast, match anywhere in their name.
    const bool offerAll = QStringLiteral("all").startsWith(query);
    if (candidates.isEmpty() && !offerAll) {
        hideMentionOverlay();
        return;
    }
    m_mentionStart = start;
    m_mentionEnd = caret;
    m_mentionCandidates = candidates;
    m_offerMentionAll = offerAll;
    changed();
}

// Returns early when nothing is shown; this runs on each ordinary keystroke and would otherwise
// refresh the view each time.
void ChatRoomLogic::hideMentionOverlay()
{
    if (m_mentionStart < 0 && m_mentionEnd < 0 && m_mentionCandidates.isEmpty() && !m_offerMentionAll) {
        return;
    }
    m_mentionStart = -1;
    m_mentionEnd = -1;
    m_mentionCandidates.clear();
    m_offerMentionAll = false;
    changed();
}

bool ChatRoomLogic::mentionActive() const
{
    return m_mentionStart >= 0 && (!m_mentionCandidates.isEmpty() || m_offerMentionAll);
}

// Each member is held once. Picking the same one again updates the name, because resolveMentions()
// looks for the name that stands in the text.
void ChatRoomLogic::selectMentionMember(const User &user)
{
    bool found = false;
    for (auto &entry : m_selectedMentions) {
        if (entry.first == user.id) {
            entry.second = user.name;
            found = true;
        }
    }
    if (!found) {
        m_selectedMentions.append({user.id, user.name});
    }
    replaceMentionQuery(QStringLiteral("@") + user.name + QLatin1Char(' '));
}

void ChatRoomLogic::selectMentionAll()
{
    m_mentionAll = true;
    replaceMentionQuery(QStringLiteral("@all "));
}

void ChatRoomLogic::replaceMentionQuery(const QString &replacement)
{
    if (m_mentionStart < 0) {
        return;
    }
    // Both ends are clamped to the present text, which may have become shorter since the query was
    // found. In "hi @al" the range 3 to 6 becomes "@Alice ", giving "hi @Alice " with the caret at
    // 10.
    const int end = std::clamp(m_mentionEnd, 0, static_cast<int>(m_text.size()));
    const int start = std::clamp(m_mentionStart, 0, end);
    QString text = m_text;
    text.replace(start, end - start, replacement);
    setText(text, start + static_cast<int>(replacement.size()));
    hideMentionOverlay();
    changed();
}

// Decides who is mentioned when the message goes out: a member has to be picked from the overlay
// and still stand in the text. A name typed by hand gives no id, and a picked mention that was
// deleted again is dropped.
ChatRoomLogic::ResolvedMentions ChatRoomLogic::resolveMentions(const QString &text) const
{
    ResolvedMentions out;
    // The scan sees every member's name, as the highlighting does: "@山田太郎" is 山田太郎 even
    // when only 山田 was picked.
    QStringList names = memberNames();
    for (const auto &entry : m_selectedMentions) {
        names << entry.second;
    }
    QSet<QString> found;
    for (const TextSpan &span : MentionText::findMentions(text, names)) {
        // The span includes the "@", which is cut off here: a span from 3 to 7 over "@Ann" gives
        // "Ann".
        found.insert(text.mid(span.start + 1, span.end - span.start - 1));
    }
    // Ids follow the order of picking and appear once. Two picked members with the same name both
    // match a single mention of it.
    for (const auto &entry : m_selectedMentions) {
        if (!entry.second.isEmpty() && found.contains(entry.second) && !out.ids.contains(entry.first)) {
            out.ids << entry.first;
        }
    }
    // Needs both the pick and the text: "@all" typed by hand mentions nobody, and so does a picked
    // one that was deleted.
    out.all = m_mentionAll && MentionText::containsMentionAll(text);
    return out;
}

// ---- members ------------------------------------------------------------------------------------

QCoro::Task<> ChatRoomLogic::loadRoomUsers()
{
    // The new list replaces the old one in a single step after the answer, so mentions do not work
    // with a half-filled list.
    try {
        const RoomUsers users = co_await whileAlive(this, ChatApiService::fetchRoomUsers(m_room.id));
        if (!alive()) {
            co_return;
        }
        m_roomUsers = users.users;
        emit membersChanged();
        changed();
    } catch (const ObjectGone &) {
        throw;
    } catch (...) {
        // The members stay as they were; mentions offer whom the list knows.
    }
}

QStringList ChatRoomLogic::memberNames() const
{
    QStringList names;
    for (const User &u : m_roomUsers) {
        names << u.name;
    }
    return names;
}

// False when nobody is signed in, whoever wrote the message.
bool ChatRoomLogic::isMine(const Message &message) const
{
    const auto me = AuthService::userId();
    return me && message.userId == *me;
}

// Needs both the chat variant of the app and a room that has a phone number.
bool ChatRoomLogic::phoneLinkifyEnabled() const { return AppVariant::isChat() && m_room.hasPhoneNumber; }

// ---- stickers ---------------------------------------------------------------------------------------

QCoro::Task<> ChatRoomLogic::sendSticker(QString emoji)
{
    // A sticker goes out as an ordinary text message holding the emoji. It shares m_isSending with
    // the composer, so neither can start while the other is sending.
    if (m_isSending || m_editingMessage || !alive() || emoji.trimmed().isEmpty()) {
        co_return;
    }
    // The composer's text, files, notify options and mentions stay for the next message.
    const std::optional<Message> replyCopy = m_replyingTo;
    m_isSending = true;
    m_showStickerPanel = false;
    // The reply target is used up by the sticker and is put back if sending fails.
    m_replyingTo.reset();
    const quint64 key = m_model->appendOptimistic(optimisticMessage(emoji, replyPreviewOf(replyCopy)));
    changed();
    scrollToBottom();

    const std::optional<qint64> replyId = replyCopy ? replyCopy->id : std::nullopt;
    std::exception_ptr error;
    bool answeredWithoutCopy = false;
    try {
        const std::optional<Message> sent =
            co_await whileAlive(this, ChatApiService::sendMessage(m_room.id, emoji, replyId));
        if (!alive()) {
            co_return;
        }
        m_model->markSent(key, sent);
        answeredWithoutCopy = !sent || !sent->id;
        scrollToBottom();
    } catch (const ObjectGone &) {
        throw;
    } catch (...) {
        error = std::current_exception();
    }
    if (!alive()) {
        co_return;
    }
    // Just the row and the reply target need undoing, since the composer was left alone. The
    // sticker panel stays closed.
    if (error) {
        m_model->removeKey(key);
        m_replyingTo = replyCopy;
        m_view->showMessage(QStringLiteral("送信に失敗しました: ")
                            + userFacingError(error, QStringLiteral("ChatRoomScreen._sendSticker")));
    }
    m_isSending = false;
    changed();
    // As in sendMessage(), an answer without an id is followed by a catch-up that brings the hub's
    // copy.
    if (answeredWithoutCopy) {
        fireAndForget(TASK_LABEL(ChatRoomLogic::backfillMessages), backfillMessages());
    }
}
