/*
 * Builds scripted answers and picks which one a request gets. A test queues answers or handlers on
 * a route, and the modifiers record their changes on the newest queue item instead of touching its
 * answer. matches() decides whether a route fits a request, and take() then moves the queue on,
 * runs the handler if there is one, and lays the recorded changes over the result. Nothing is sent
 * here: delays, holds and cuts are only values in the returned answer.
 */
#include "fake_hub/fake_answer.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <exception>

FakeAnswer::FakeAnswer(int status, QByteArray body, HttpHeaders headers)
    : status(status), headers(std::move(headers)), body(std::move(body))
{}

FakeAnswer FakeAnswer::json(int status, const QJsonValue &value)
{
    QByteArray body;
    if (value.isObject()) {
        body = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    } else if (value.isArray()) {
        body = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    } else {
        // A scalar: wrap it in an array and strip the brackets again.
        body = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        // For true the array text is [true], six bytes, and mid(1, 4) leaves true.
        body = body.mid(1, body.size() - 2);
    }
    return FakeAnswer(status, body, {{"Content-Type", "application/json"}});
}

FakeAnswer FakeAnswer::json(int status, const QJsonDocument &document)
{
    return FakeAnswer(status, document.toJson(QJsonDocument::Compact), {{"Content-Type", "application/json"}});
}

FakeAnswer FakeAnswer::text(int status, const QByteArray &text, const QByteArray &contentType)
{
    return FakeAnswer(status, text, {{"Content-Type", contentType}});
}

FakeAnswer FakeAnswer::never()
{
    FakeAnswer a;
    a.kind = Kind::Never;
    return a;
}

FakeAnswer FakeAnswer::drop()
{
    FakeAnswer a;
    a.kind = Kind::Drop;
    return a;
}

FakeAnswer &FakeAnswer::header(const QByteArray &name, const QByteArray &value)
{
    headers.append({name, value});
    return *this;
}

FakeAnswer &FakeAnswer::delay(int ms)
{
    delayMs = ms;
    return *this;
}

FakeAnswer &FakeAnswer::held()
{
    kind = Kind::Hold;
    return *this;
}

FakeAnswer &FakeAnswer::streamed()
{
    kind = Kind::Stream;
    return *this;
}

FakeAnswer &FakeAnswer::cutAfter(int bytes)
{
    cutAfterBytes = bytes;
    return *this;
}

FakeAnswer &FakeAnswer::chunked()
{
    chunkedBody = true;
    return *this;
}

FakeRoute::FakeRoute(QByteArray method, Match match, QString pattern)
    : m_method(std::move(method)), m_match(match), m_pattern(std::move(pattern))
{
    if (m_match == Match::Regex) {
        // Anchoring makes the pattern cover the whole path, not just a part of it. The wrapper
        // adds no capturing group, so the group numbers stay those of the pattern as written.
        m_regex.setPattern(QRegularExpression::anchoredPattern(m_pattern));
        if (!m_regex.isValid()) {
            qWarning("FakeHub: invalid route pattern %s: %s", qPrintable(m_pattern), qPrintable(m_regex.errorString()));
        }
    }
}

FakeRoute &FakeRoute::reply(int status, QByteArray body, HttpHeaders headers)
{
    return reply(FakeAnswer(status, std::move(body), std::move(headers)));
}

FakeRoute &FakeRoute::reply(const FakeAnswer &answer)
{
    Item item;
    item.answer = answer;
    m_queue.push_back(std::move(item));
    return *this;
}

FakeRoute &FakeRoute::replyJson(int status, const QJsonValue &value) { return reply(FakeAnswer::json(status, value)); }

FakeRoute &FakeRoute::handle(FakeHandler handler)
{
    Item item;
    item.handler = std::move(handler);
    m_queue.push_back(std::move(item));
    return *this;
}

FakeRoute &FakeRoute::neverAnswer() { return reply(FakeAnswer::never()); }

FakeRoute &FakeRoute::drop() { return reply(FakeAnswer::drop()); }

// Gives the modifiers an item to change even on an empty queue. The reference points into m_queue,
// so use it before anything else is queued or removed.
FakeRoute::Item &FakeRoute::last()
{
    if (m_queue.empty()) {
        reply(200, "{}");
    }
    return m_queue.back();
}

FakeRoute &FakeRoute::header(const QByteArray &name, const QByteArray &value)
{
    last().extraHeaders.append({name, value});
    return *this;
}

FakeRoute &FakeRoute::delay(int ms)
{
    last().delayMs = ms;
    return *this;
}

FakeRoute &FakeRoute::hold()
{
    last().held = true;
    return *this;
}

FakeRoute &FakeRoute::cutAfter(int bytes)
{
    last().cutAfterBytes = bytes;
    return *this;
}

FakeRoute &FakeRoute::omitFields(const QStringList &keys)
{
    last().omitted += keys;
    return *this;
}

FakeRoute &FakeRoute::clearAnswers()
{
    m_queue.clear();
    return *this;
}

// The method comparison is case-sensitive. Only a regex match writes to captures; the other kinds,
// and a failed match, leave the list as it was.
bool FakeRoute::matches(const QByteArray &method, const QString &path, QStringList *captures) const
{
    if (m_method != "*" && m_method != method) {
        return false;
    }
    switch (m_match) {
    case Match::Exact:
        return path == m_pattern;
    case Match::Prefix:
        // A plain text prefix with no regard for path segments: /api also takes /apix.
        return path.startsWith(m_pattern);
    case Match::Regex: {
        const auto m = m_regex.match(path);
        if (!m.hasMatch()) {
            return false;
        }
        if (captures) {
            captures->clear();
            // Group 0 is the whole match, so the captures start at 1. A group that took no part
            // still adds a null string, which keeps the later positions steady.
            for (int i = 1; i <= m_regex.captureCount(); ++i) {
                captures->append(m.captured(i));
            }
        }
        return true;
    }
    }
    return false;
}

FakeAnswer FakeRoute::take(const RecordedRequest &request)
{
    ++m_hits;
    if (m_queue.empty()) {
        return FakeAnswer(200, "{}");
    }
    // A copy, because the erase below destroys the front item while its handler and changes are
    // still needed. With A and B queued, three requests get A, B and B.
    const Item item = m_queue.front();
    if (m_queue.size() > 1) {
        m_queue.erase(m_queue.begin());
    }
    FakeAnswer answer = item.answer;
    if (item.handler) {
        // A throwing handler becomes a 500 answer that carries the message, so the exception does
        // not leave take().
        try {
            answer = item.handler(request);
        } catch (const std::exception &e) {
            qWarning("FakeHub: the handler of %s threw: %s", qPrintable(request.summary()), e.what());
            answer = FakeAnswer::json(500, QJsonObject{{"fake_hub_error", QString::fromUtf8(e.what())}});
        } catch (...) {
            qWarning("FakeHub: the handler of %s threw", qPrintable(request.summary()));
            answer = FakeAnswer::json(500, QJsonObject{{"fake_hub_error", "handler threw"}});
        }
    }
    // The recorded changes come after the handler so that they apply to its result as well.
    // Headers are added to those already there, not swapped for them.
    answer.headers += item.extraHeaders;
    // -1 means no change was recorded, so delay(0) does override a delay set on the answer itself.
    if (item.delayMs >= 0) {
        answer.delayMs = item.delayMs;
    }
    if (item.held) {
        answer.kind = FakeAnswer::Kind::Hold;
    }
    if (item.cutAfterBytes >= 0) {
        answer.cutAfterBytes = item.cutAfterBytes;
    }
    // The body is parsed and written again only when members are to be left out; otherwise its
    // bytes stay exactly as given. Absent keys are ignored, and a body that is not an object goes
    // out unchanged with a warning.
    if (!item.omitted.isEmpty()) {
        QJsonDocument doc = QJsonDocument::fromJson(answer.body);
        if (doc.isObject()) {
            QJsonObject object = doc.object();
            for (const QString &key : item.omitted) {
                object.remove(key);
            }
            answer.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
        } else {
            qWarning("FakeHub: omitFields on an answer that is not a JSON object (%s)", qPrintable(request.summary()));
        }
    }
    return answer;
}
