#pragma once

#include "fake_hub/recorded_request.h"

#include <QByteArray>
#include <QJsonValue>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// What the fake hub does with one request: answer it (at once or after a real delay), hold the
// answer until the test releases it, stream it (the head at once, the body as the test writes
// it), never answer (the connection stays open, silent), or drop the connection without an answer.
//
// A body without a Content-Type header goes out as "application/json" (the hub's own type); name
// a Content-Type to send anything else. Content-Length is added unless the answer names one.
// chunked() sends the body in chunks instead; cutAfter(n) writes only the first n bytes of the
// body as they go on the wire (chunk framing included) and then drops the connection.
struct FakeAnswer {
    enum class Kind { Reply, Hold, Stream, Never, Drop };

    Kind kind = Kind::Reply;
    int status = 200;
    HttpHeaders headers;
    QByteArray body;
    // Real milliseconds before a Reply is written or a Drop closes. A held answer goes out at
    // release(), a never() one never.
    int delayMs = 0;
    // Bytes of the body written before the connection is dropped; -1: the whole body.
    int cutAfterBytes = -1;
    bool chunkedBody = false;

    FakeAnswer() = default;
    FakeAnswer(int status, QByteArray body = {}, HttpHeaders headers = {});

    static FakeAnswer json(int status, const QJsonValue &value); // object, array, ...
    static FakeAnswer json(int status, const QJsonDocument &document);
    static FakeAnswer text(int status, const QByteArray &text,
                           const QByteArray &contentType = "text/plain; charset=utf-8");
    static FakeAnswer never();
    static FakeAnswer drop();

    // Chainable changes (on temporaries too: FakeAnswer(200, "{}").header("ETag", "1")).
    FakeAnswer &header(const QByteArray &name, const QByteArray &value);
    FakeAnswer &delay(int ms);
    FakeAnswer &held(); // Kind::Hold: waits for FakeHub::release()
    // Kind::Stream: the status line and headers go out at once; the body goes out as the test
    // calls FakeHub::stream(), or breaks off at FakeHub::cutStream().
    FakeAnswer &streamed();
    FakeAnswer &cutAfter(int bytes);
    FakeAnswer &chunked();
};

// Computes the answer from the recorded request (path, query, headers, body, regex captures).
using FakeHandler = std::function<FakeAnswer(const RecordedRequest &request)>;

// One scripted route: which requests it takes and its queue of answers.
//
// The queue rule: each request takes the next answer in the order they were queued; once only the
// last one is left, it answers every further request (the last one repeats). A route without any
// answer answers 200 with "{}". The modifiers header(), delay() and hold() change the answer queued
// last (queueing a 200 "{}" first when the queue is empty); on a handler they change its result.
class FakeRoute {
public:
    enum class Match { Exact, Prefix, Regex };

    FakeRoute(QByteArray method, Match match, QString pattern);

    // Queue answers.
    FakeRoute &reply(int status, QByteArray body = {}, HttpHeaders headers = {});
    FakeRoute &reply(const FakeAnswer &answer);
    FakeRoute &replyJson(int status, const QJsonValue &value);
    FakeRoute &handle(FakeHandler handler); // a dynamic answer, called for each request it takes
    FakeRoute &neverAnswer();
    FakeRoute &drop();

    // Change the answer queued last.
    FakeRoute &header(const QByteArray &name, const QByteArray &value);
    FakeRoute &delay(int ms);
    FakeRoute &hold();
    // The answer breaks off after that many bytes of its body (see FakeAnswer::cutAfter).
    FakeRoute &cutAfter(int bytes);
    // Leaves these top-level members out of a JSON object answer (a hub that forgot them).
    FakeRoute &omitFields(const QStringList &keys);

    // Forgets the queued answers (the route answers 200 "{}" until new ones are queued).
    FakeRoute &clearAnswers();

    QByteArray method() const { return m_method; }
    Match match() const { return m_match; }
    QString pattern() const { return m_pattern; }
    int hits() const { return m_hits; } // requests this route took
    int pendingAnswers() const { return static_cast<int>(m_queue.size()); }

    // Whether the route takes a request of that method and decoded path; fills the regex
    // capture groups into captures.
    bool matches(const QByteArray &method, const QString &path, QStringList *captures) const;
    // The answer for the next request it takes (advances the queue).
    FakeAnswer take(const RecordedRequest &request);

private:
    struct Item {
        FakeAnswer answer;   // the fixed answer (unused with a handler)
        FakeHandler handler; // or the dynamic one
        // Changes from header(), delay() and hold(), applied to the answer taken.
        HttpHeaders extraHeaders;
        int delayMs = -1;
        bool held = false;
        int cutAfterBytes = -1;
        QStringList omitted;
    };
    Item &last();

    QByteArray m_method; // "*" takes any method
    Match m_match;
    QString m_pattern;
    QRegularExpression m_regex;
    std::vector<Item> m_queue;
    int m_hits = 0;
};
