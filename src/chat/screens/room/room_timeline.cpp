/*
 * Keeps one room's message list in step with the hub and tells its listeners through changed().
 * Rows live in MessageListModel, while this object holds the paging position, the loading and
 * error state, the count of new messages and the owed read mark. Page loads suspend while they
 * fetch, so they test alive() before touching any state afterwards. Where new rows may move the
 * list, the scroll position is read before the model changes, because the added rows alter the
 * distances it is judged by.
 */
#include "chat/screens/room/room_timeline.h"

#include "auth/auth_service.h"
#include "base/backoff.h"
#include "base/clock.h"
#include "base/task_util.h"
#include "chat/services/chat_api_service.h"
#include "chat/widgets/message_list_model.h"
#include "core/errors/user_facing_error.h"

RoomTimeline::RoomTimeline(qint64 roomId, MessageListScroll &view, QObject *parent)
    : QObject(parent), m_roomId(roomId), m_view(view), m_model(new MessageListModel(this))
{}

void RoomTimeline::notify()
{
    // Silent once the timeline is closed, so callers may finish their state changes without
    // checking first.
    if (m_open) {
        emit changed();
    }
}

// ---- pages --------------------------------------------------------------------------------------

QCoro::Task<> RoomTimeline::loadMessages()
{
    // Paging starts over before the fetch: after a reload from page 4, the next older page asked
    // for is 2.
    m_page = 1;
    m_hasMore = true;
    const auto page = co_await tryWhileAlive(this, ChatApiService::fetchMessagesPage(m_roomId, 1));
    if (!alive()) {
        co_return;
    }
    if (!page) {
        const QString text = userFacingError(page.error(), QStringLiteral("ChatRoomScreen._loadMessages"));
        m_isLoading = false;
        // A missing room is recognised by the wording of the user-facing text, so rewording that
        // message changes which branch runs. This branch leaves no load error, since roomNotFound
        // is emitted instead.
        if (text.contains(QStringLiteral("見つかり"))) {
            m_loadError.reset();
            notify();
            emit roomNotFound();
        } else {
            m_loadError = text;
            notify();
        }
        co_return;
    }
    m_model->replaceAll(page->messages);
    m_storageQuota = page->storageQuota;
    m_isLoading = false;
    m_loadError.reset();
    notify();
    scrollToBottom();
}

QCoro::Task<> RoomTimeline::reloadMessages()
{
    // loadMessages does not set this flag itself but clears it on success and on failure.
    m_isLoading = true;
    notify();
    co_await loadMessages();
}

QCoro::Task<> RoomTimeline::loadMoreMessages()
{
    // onScroll calls this for each scroll event near the top, so the flag holds it to one request
    // at a time.
    if (m_isLoadingMore || !m_hasMore || !alive()) {
        co_return;
    }
    m_isLoadingMore = true;
    notify();
    // m_page moves on when a page with messages has arrived. From page 1, a failed request for
    // page 2 leaves m_page at 1, so the next attempt asks for 2 again.
    const int next = m_page + 1;
    // A failed page is tried again on the next scroll to the top.
    const auto older = co_await tryWhileAlive(this, ChatApiService::fetchMessages(m_roomId, next));
    if (!alive()) {
        co_return;
    }
    if (older) {
        if (older->isEmpty()) {
            // An empty page marks the start of the room's history, and no more older pages are
            // requested until paging is reset.
            m_hasMore = false;
        } else {
            m_page = next;
            // Read before the older rows go in, since the later jump is worked out from the
            // position the reader had.
            const int offset = m_view.listOffset();
            m_model->prependOlder(*older);
            m_view.jumpToOffsetLater(offset + olderPageExtraOffset);
        }
    }
    m_isLoadingMore = false;
    notify();
}

QCoro::Task<> RoomTimeline::backfillMessages()
{
    // Taken before the request, so it marks the list as it was when the page was asked for. Taken
    // after the await, it would also cover changes made while the page was under way.
    const quint64 fetchedAt = m_model->changeStamp();
    const auto page = co_await tryWhileAlive(this, ChatApiService::fetchMessagesPage(m_roomId, 1));
    if (!page || !alive()) {
        co_return;
    }
    // Measured before the catch-up is applied; appended rows would make a reader at the bottom
    // look far from it.
    const bool wasNear = isNearBottom();
    const MessageListModel::CatchUp result = m_model->applyCatchUp(page->messages, AuthService::userId(), fetchedAt);
    if (!result.changed()) {
        co_return;
    }
    // The list now starts from page 1 again, so older pages must be counted from there too.
    if (result.reloaded) {
        m_page = 1;
        m_hasMore = true;
    }
    m_storageQuota = page->storageQuota;
    notify();
    // A reader who has scrolled up is left in place.
    if (wasNear && (result.appended > 0 || result.reloaded)) {
        scrollToBottom();
    }
}

void RoomTimeline::markRoomRead()
{
    // Set before the check, so a loop already running picks it up. Three messages seen during one
    // request lead to a single further request.
    m_readMarkOwed = true;
    if (!m_postingReadMarks) {
        m_postingReadMarks = true;
        fireAndForget(TASK_LABEL(RoomTimeline::postReadMarks), postReadMarks());
    }
}

QCoro::Task<> RoomTimeline::postReadMarks()
{
    // The hub marks what it holds when the request reaches it, so one request posted after the
    // latest message was seen covers every message before it: one at a time, and when it ends,
    // one more for what was seen meanwhile.
    int failures = 0;
    while (m_readMarkOwed && alive()) {
        // Cleared before the request, so a mark owed while it runs survives and brings another
        // round. Clearing it afterwards would lose that mark.
        m_readMarkOwed = false;
        const auto posted = co_await tryWhileAlive(this, ChatApiService::markRoomRead(m_roomId));
        if (posted) {
            failures = 0;
            continue;
        }
        // A mark that did not arrive is still owed: posted again on the back-off, together with
        // whatever is seen meanwhile; after the last step it goes with the next message.
        m_readMarkOwed = true;
        // The first attempt is not a retry: a limit of 3 would allow four failed posts in a row.
        // The mark stays owed after the break, and the next markRoomRead starts a new loop with
        // the count at zero.
        if (failures == readMarkRetries) {
            break;
        }
        // The first wait uses step 0, because failures is raised after its value is read. The
        // seconds are turned into milliseconds.
        co_await whileAlive(this, delay(backoffSeconds(failures++) * 1000));
    }
    // Nothing suspends between the loop's last check and this line, so no mark can be set in
    // between and left without a loop.
    m_postingReadMarks = false;
}

// ---- scrolling ----------------------------------------------------------------------------------

void RoomTimeline::onScroll()
{
    if (!alive()) {
        return;
    }
    if (m_view.listOffset() <= loadMoreOffset) {
        fireAndForget(TASK_LABEL(RoomTimeline::loadMoreMessages), loadMoreMessages());
    }
    updateJumpToBottom();
}

void RoomTimeline::updateJumpToBottom()
{
    if (!alive() || !m_view.isListAttached()) {
        return;
    }
    const bool far = m_view.listDistanceToEnd() > jumpButtonDistance;
    // Listeners are told when the threshold is crossed, not on each scroll event.
    if (far != m_showJumpToBottom) {
        m_showJumpToBottom = far;
        if (!far) {
            m_newMessageCount = 0;
        }
        notify();
    } else if (!far && m_newMessageCount != 0) {
        // mergeSent counts by nearBottomDistance, not by the button's distance, so a count can
        // exist while the button is hidden.
        m_newMessageCount = 0;
        notify();
    }
}

void RoomTimeline::jumpToBottom()
{
    if (!alive() || !m_view.isListAttached()) {
        return;
    }
    m_view.animateToBottom();
    // Button and count are cleared at once, without waiting for the animation to arrive.
    m_showJumpToBottom = false;
    m_newMessageCount = 0;
    notify();
}

bool RoomTimeline::isNearBottom() const
{
    // A list that is not attached counts as near the bottom, so messages arriving then are not
    // counted as new.
    return !m_view.isListAttached() || m_view.listDistanceToEnd() <= nearBottomDistance;
}

void RoomTimeline::scrollToBottom()
{
    if (alive()) {
        m_view.settleToBottom();
    }
}

// ---- the room's channel -------------------------------------------------------------------------

void RoomTimeline::mergeSent(const Message &message)
{
    // The user's own sends reach the list through the composer; from another device, through the
    // next catch-up.
    if (const auto me = AuthService::userId(); me && message.userId == *me) {
        return;
    }
    // A message can come both by the channel and by a catch-up. Returning here keeps the second
    // copy from raising the new-message count.
    if (message.id && m_model->hasId(*message.id)) {
        return;
    }
    if (!alive()) {
        return;
    }
    const bool wasNear = isNearBottom();
    m_model->appendIfNew(message);
    if (!wasNear) {
        ++m_newMessageCount;
        notify();
        m_view.updateJumpToBottomLater();
    } else {
        scrollToBottom();
    }
    // Done wherever the reader has scrolled to, including when the message was just counted as
    // new.
    markRoomRead();
}

void RoomTimeline::mergeUpdated(const Message &message)
{
    if (!message.id || !alive()) {
        return;
    }
    m_model->replaceFirstWithId(*message.id, message);
}

// ---- what the room's other parts change ---------------------------------------------------------

quint64 RoomTimeline::appendOptimistic(const Message &copy) { return m_model->appendOptimistic(copy); }

// The key is the one appendOptimistic returned. It ties the outcome of a send to its row, which is
// confirmed here or taken out by removeOptimistic.
void RoomTimeline::markSent(quint64 key, const std::optional<Message> &hubCopy) { m_model->markSent(key, hubCopy); }

void RoomTimeline::removeOptimistic(quint64 key) { m_model->removeKey(key); }

void RoomTimeline::appendSent(const Message &message) { m_model->appendIfNew(message, AuthService::userId()); }

void RoomTimeline::replaceFirstWithId(qint64 id, const Message &message) { m_model->replaceFirstWithId(id, message); }

void RoomTimeline::setReactions(qint64 id, const QList<MessageReaction> &reactions)
{
    // The row is looked up at the time of the change, and the copy is made from the message it
    // holds now. If the message has left the list, nothing happens.
    const int row = m_model->rowOfId(id);
    if (row >= 0) {
        m_model->replaceFirstWithId(id, m_model->at(row).copyWith(reactions));
    }
}

void RoomTimeline::removeDeleted(qint64 id) { m_model->removeDeleted(id); }

void RoomTimeline::toggleFolded(int row)
{
    // Rows outside the list are ignored: with five messages, 0 to 4 can be toggled.
    if (row >= 0 && row < m_model->count()) {
        m_model->setExpanded(row, !m_model->isExpanded(row));
    }
}
