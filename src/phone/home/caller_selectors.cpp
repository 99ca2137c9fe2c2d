/*
 * Loads and keeps the choices for an outgoing call, the caller id prefixes and the rooms with a
 * phone number, along with what is selected of them. Loading is asynchronous, and changed() tells
 * that a list or a selection may be different. The view's flavor decides which of the two
 * selectors can show, so at most one does.
 */
#include "phone/home/caller_selectors.h"

#include "base/task_util.h"
#include "chat/services/chat_api_service.h"
#include "core/errors/user_facing_error.h"
#include "core/log/debug_logger.h"
#include "core/log/log_line.h"
#include "phone/home/sip_home_view_link.h"
#include "sip/call_ui_state.h"
#include "sip/caller_id_prefix/caller_id_prefix_repository.h"

#include <QPointer>
#include <QStringList>

CallerSelectors::CallerSelectors(const SipHomeViewLink &view, QObject *parent) : QObject(parent), m_view(view) {}

// Offers the cached list first and then replaces it with the fresh one. A failed refresh leaves
// the cached list and the selection in place. This object may go during either wait, so self is
// checked before a member is touched.
QCoro::Task<> CallerSelectors::loadCallerIdPrefixes()
{
    QPointer<CallerSelectors> self(this);
    const QList<CallerIdPrefix> cached = co_await CallerIdPrefixRepository::loadCached();
    if (!self) {
        co_return;
    }
    if (!cached.isEmpty()) {
        m_visiblePrefixes = cached;
        emit changed();
    }
    QList<CallerIdPrefix> fresh;
    try {
        fresh = co_await CallerIdPrefixRepository::refresh();
    } catch (const std::exception &e) {
        logLine(QStringLiteral("caller-id-prefix: refresh failed: ") + errorText(e));
        co_return;
    }
    if (!self) {
        co_return;
    }
    m_visiblePrefixes = fresh;
    // Runs after the list is replaced, because it looks the selection up in the new list by id; an
    // empty fresh list therefore drops the selection.
    dropSelectedPrefixIfHidden();
    emit changed();
    logPrefixVisibility();
}

QString CallerSelectors::accountGroupText() const
{
    return m_accountPrefixGroupId ? QString::number(*m_accountPrefixGroupId) : QStringLiteral("null");
}

void CallerSelectors::dropSelectedPrefixIfHidden()
{
    if (!m_selectedPrefix) {
        return;
    }
    for (const auto &p : m_visiblePrefixes) {
        if (p.id == m_selectedPrefix->id) {
            return;
        }
    }
    logLine(QStringLiteral("caller-id-prefix: 選択中のプレフィックスが対象外になったため解除 id=")
            + QString::number(m_selectedPrefix->id) + QStringLiteral(" accountGroup=") + accountGroupText());
    m_selectedPrefix.reset();
}

void CallerSelectors::logPrefixVisibility() const
{
    if (m_view.isChatFlavor()) {
        return;
    }
    QStringList groups;
    for (const auto &p : m_visiblePrefixes) {
        const QString g = p.groupId ? QString::number(*p.groupId) : QStringLiteral("null");
        // A group is listed once, in order of first appearance: prefixes of groups 3, none and 3
        // give [3, null].
        if (!groups.contains(g)) {
            groups << g;
        }
    }
    const QString count = QString::number(m_visiblePrefixes.size());
    logLine(QStringLiteral("caller-id-prefix: 全件表示（絞り込みは hub 側・#2635） visible=") + count + "/" + count
            + QStringLiteral(" accountGroup=") + accountGroupText() + QStringLiteral(" groups=[")
            + groups.join(QStringLiteral(", ")) + "]");
}

void CallerSelectors::selectPrefix(qint64 id)
{
    // Cleared first, so an id that is not in the list leaves nothing selected.
    m_selectedPrefix.reset();
    for (const auto &p : m_visiblePrefixes) {
        if (p.id == id) {
            m_selectedPrefix = p;
        }
    }
    emit changed();
}

QString CallerSelectors::applySelectedPrefix(const QString &dialled) const
{
    return m_selectedPrefix ? m_selectedPrefix->applyTo(dialled) : dialled;
}

QCoro::Task<> CallerSelectors::loadNumberedRooms()
{
    const auto rooms = co_await tryWhileAlive(this, ChatApiService::fetchRooms());
    if (!rooms) {
        // Without the list the selector stays hidden.
        co_return;
    }
    QList<ChatRoom> numbered;
    for (const auto &r : *rooms) {
        if (r.hasPhoneNumber) {
            numbered << r;
        }
    }
    m_numberedRooms = numbered;
    // The room chosen so far goes in with the new list, so the default is worked out with both
    // known.
    m_fromRoom = resolveDefaultFromRoom(m_numberedRooms, m_fromRoom);
    emit changed();
}

// Unlike selectPrefix(), an id that is not in the list keeps the room chosen before; changed() is
// emitted all the same.
void CallerSelectors::selectFromRoom(qint64 roomId)
{
    for (const auto &r : m_numberedRooms) {
        if (r.id == roomId) {
            m_fromRoom = r;
        }
    }
    emit changed();
}

bool CallerSelectors::showsPrefixSelector(bool outgoingOrAnswered) const
{
    return !m_view.isChatFlavor() && !m_visiblePrefixes.isEmpty() && !outgoingOrAnswered;
}

bool CallerSelectors::showsRoomSelector(bool outgoingOrAnswered) const
{
    return m_view.isChatFlavor() && !m_numberedRooms.isEmpty() && !outgoingOrAnswered;
}
