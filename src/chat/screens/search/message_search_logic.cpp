/*
 * Runs the search of one room as a small state machine. setQuery and submit both end in rebuild,
 * which settles a blank query at once or starts the search coroutine; each outcome passes through
 * setBody, whose changed signal tells listeners to read the state again. m_generation ties an
 * answer to the request that asked for it.
 */
#include "chat/screens/search/message_search_logic.h"

#include "base/iso_date_time.h"
#include "base/task_util.h"
#include "chat/services/chat_api_service.h"
#include "core/errors/user_facing_error.h"

MessageSearchLogic::MessageSearchLogic(qint64 roomId, QObject *parent) : QObject(parent), m_roomId(roomId) {}

void MessageSearchLogic::setQuery(const QString &text)
{
    m_query = text;
    m_submitted = false;
    rebuild();
}

void MessageSearchLogic::submit()
{
    m_submitted = true;
    rebuild();
}

void MessageSearchLogic::rebuild()
{
    const QString trimmed = m_query.trimmed();
    if (trimmed.isEmpty()) {
        // An answer still on its way belongs to an older query.
        ++m_generation;
        m_results.clear();
        setBody(m_submitted ? Body::nothing : Body::hint);
        return;
    }
    // Typing "a" and then "ab" starts requests 1 and 2; when the answer to 1 arrives, m_generation
    // is already 2 and search drops it.
    const int generation = ++m_generation;
    m_results.clear();
    setBody(Body::loading);
    fireAndForget(TASK_LABEL(MessageSearchLogic::search), search(generation, trimmed));
}

QCoro::Task<> MessageSearchLogic::search(int generation, QString query)
{
    const auto answer = co_await tryWhileAlive(this, ChatApiService::searchMessages(m_roomId, query));
    if (generation != m_generation) {
        co_return;
    }
    if (!answer) {
        // Set before setBody, since a slot on changed may read failureText straight away.
        m_failure = QStringLiteral("検索に失敗しました: ")
                    + userFacingError(answer.error(), QStringLiteral("MessageSearchDelegate.search"));
        setBody(Body::failed);
        co_return;
    }
    m_results = *answer;
    setBody(m_results.isEmpty() ? Body::noMatches : Body::results);
}

void MessageSearchLogic::setBody(Body body)
{
    // Emits even when the body stays the same, because the query may have changed.
    m_body = body;
    emit changed();
}

QString MessageSearchLogic::shortTime(const std::optional<QString> &createdAt)
{
    if (!createdAt || createdAt->isEmpty()) {
        return {};
    }
    const std::optional<QDateTime> parsed = isoDateTime::parse(*createdAt);
    if (!parsed) {
        return {};
    }
    return parsed->toLocalTime().toString(QStringLiteral("MM/dd HH:mm"));
}

QString MessageSearchLogic::subtitleOf(const Message &message)
{
    return message.content.isEmpty() ? QStringLiteral("📎 添付ファイル") : message.content;
}
