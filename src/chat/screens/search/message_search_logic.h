#pragma once

#include "chat/models/message.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// The search over one room's messages without pixels: the query as typed, whether it was
// submitted, and what the body shows. Every change of the query (and the submission) with a
// non-blank query asks the hub again at once; only the answer to the latest request is shown.
class MessageSearchLogic : public QObject {
    Q_OBJECT
public:
    enum class Body {
        // A blank query while typing: "キーワードを入力してください".
        hint,
        // A blank query after submitting: nothing.
        nothing,
        loading,
        failed,
        noMatches,
        results,
    };
    Q_ENUM(Body)

    explicit MessageSearchLogic(qint64 roomId, QObject *parent = nullptr);

    const QString &query() const { return m_query; }
    Body body() const { return m_body; }
    // "検索に失敗しました: " and the user-facing text of the error.
    const QString &failureText() const { return m_failure; }
    const QList<Message> &results() const { return m_results; }
    // Requests started so far.
    int requestCount() const { return m_generation; }

    // The search field's text changed (back to suggestions while typing).
    void setQuery(const QString &text);
    // Enter in the search field.
    void submit();

    // month "/" day " " hour ":" minute in local time, two digits each; "" when the time is
    // absent or not an ISO-8601 time.
    static QString shortTime(const std::optional<QString> &createdAt);
    // The row's second line: the content, or "📎 添付ファイル" when it is empty.
    static QString subtitleOf(const Message &message);

signals:
    void changed();

private:
    void rebuild();
    QCoro::Task<> search(int generation, QString query);
    void setBody(Body body);

    qint64 m_roomId;
    QString m_query;
    bool m_submitted = false;
    Body m_body = Body::hint;
    QString m_failure;
    QList<Message> m_results;
    int m_generation = 0;
};
