// The request layer when the hub misbehaves: bodies cut off mid-way, requests that hang, the
// same GET asked for by several screens and screens that close while they wait. Everything goes
// over real HTTP to the fake hub; time limits run on virtual time.

#include "test_env.h"
#include "test_registry.h"

#include "fake_hub/fake_hub.h"

#include "base/clock.h"
#include "base/json_fields.h"
#include "base/task_util.h"
#include "core/errors/api_exception.h"
#include "core/errors/user_facing_error.h"
#include "hub/hub_client.h"
#include "platform/http_client.h"

#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

Q_DECLARE_METATYPE(FakeAnswer)

namespace {

const QString offlineText = QStringLiteral("通信できませんでした。電波状況をご確認ください。");

// A task's outcome, kept while the test drives the event loop and virtual time.
struct Outcome {
    bool done = false;
    std::optional<HttpResponse> answer;
    std::optional<NetworkError::Code> networkError;
    // A refused answer: its status, its message and the sentence the user sees.
    std::optional<int> refusedStatus;
    QString refusedMessage;
    QString refusedText;
    QString otherError;
};

QCoro::Task<> watch(QCoro::Task<HttpResponse> task, std::shared_ptr<Outcome> outcome)
{
    try {
        outcome->answer = co_await std::move(task);
    } catch (const NetworkError &e) {
        outcome->networkError = e.code();
    } catch (const ApiException &e) {
        outcome->refusedStatus = e.statusCode();
        outcome->refusedMessage = e.message();
        outcome->refusedText = userFacingError(e);
    } catch (const std::exception &e) {
        outcome->otherError = QString::fromUtf8(e.what());
    }
    outcome->done = true;
}

// A chunked body of that many bytes as it goes on the wire, in chunks of chunkBytes.
constexpr qint64 chunkBytes = 65536;
qint64 chunkWireBytes(qint64 size) { return QByteArray::number(size, 16).size() + 2 + size + 2; }
QByteArray chunkedWire(qint64 size)
{
    const QByteArray chunk(chunkBytes, 'x');
    QByteArray wire;
    wire.reserve(size + size / chunkBytes * 16 + 16);
    for (qint64 left = size; left > 0; left -= chunkBytes) {
        const qint64 n = std::min(left, chunkBytes);
        wire += QByteArray::number(n, 16) + "\r\n" + chunk.left(n) + "\r\n";
    }
    return wire + "0\r\n\r\n";
}

// 40 bytes of JSON: in 16-byte chunks that is 57 bytes of chunk data and the 5-byte end.
const QByteArray fortyBytes = R"({"name":"山田","email":"a@example.jp"})";

} // namespace

class TestHubRequestFaults : public QObject {
    Q_OBJECT
    FakeHub hub;
    NoHubSignIn m_signIn;
    // Each case's own client: no GET of an earlier case still on its way is shared with it.
    std::optional<HubClient> m_client;
    int m_case = 0;

    std::shared_ptr<Outcome> start(HttpRequest request)
    {
        auto outcome = std::make_shared<Outcome>();
        fireAndForget(QStringLiteral("test"), watch(m_client->send(std::move(request)), outcome));
        return outcome;
    }

    HttpRequest get(const QString &path, QObject *owner = nullptr)
    {
        HttpRequest request = m_client->request("GET", m_client->url(path), HubRequest::Headers::accept);
        request.owner = owner;
        request.shareable = true;
        return request;
    }

private slots:
    void initTestCase()
    {
        // Virtual from here on, for every class of this file.
        Clock::useVirtualTime();
        QVERIFY(hub.start());
        QCOMPARE(fortyBytes.size(), 40);
    }
    void cleanupTestCase() { m_client.reset(); }
    void init()
    {
        TestEnv::reset();
        m_client.emplace(hub.baseUrl(), m_signIn);
        hub.clearRoutes();
        hub.clearRequests();
        while (hub.streamingCount() > 0) {
            hub.cutStream(); // left by a failed case
        }
    }

    // ---- a connection dropped in the middle of the body ------------------------------------

    // The hub sends the head and the first bytes of the body; once the client has read them, the
    // connection drops. A Content-Length answer cut short is always the network failure. Qt 6.4
    // cannot always tell a chunked answer cut short from a whole one: it may take the close for
    // the end of the body. Such a body never reaches the caller as an answer all the same: a
    // partial JSON body fails to parse (the failure path); only when every data chunk was there
    // may it come through, whole.
    void brokenBodyIsANetworkFailure_data()
    {
        QTest::addColumn<FakeAnswer>("answer");
        QTest::addColumn<int>("wireBytes"); // of the body, chunk framing included; -1: all
        QTest::addColumn<int>("bodyBytes"); // what the client has read of it by then
        QTest::addColumn<bool>("chunkedCut");
        const FakeAnswer plain = FakeAnswer(200, fortyBytes).streamed();
        const FakeAnswer chunked = FakeAnswer(200, fortyBytes).chunked().streamed();
        QTest::newRow("content-length, cut after 10 bytes") << plain << 10 << 10 << false;
        QTest::newRow("content-length, one byte short") << plain << 39 << 39 << false;
        QTest::newRow("chunked, cut inside a chunk") << chunked << 20 << 16 << true;
        QTest::newRow("chunked, cut between chunks") << chunked << 44 << 32 << true;
        QTest::newRow("chunked, without the last chunk") << chunked << 57 << 40 << true;
        QTest::newRow("refusal cut short")
            << FakeAnswer(422, R"({"message":"名前が長すぎます"})").streamed() << 8 << 8 << false;
        QTest::newRow("content-length, whole") << plain << -1 << 40 << false;
        QTest::newRow("chunked, whole") << chunked << -1 << 40 << false;
    }
    void brokenBodyIsANetworkFailure()
    {
        QFETCH(FakeAnswer, answer);
        QFETCH(int, wireBytes);
        QFETCH(int, bodyBytes);
        QFETCH(bool, chunkedCut);
        // A path of its own: a late second ask for an earlier case's request finds no answer here.
        const QString path = QStringLiteral("/api/cut/") + QString::number(++m_case);
        hub.on("GET", path).reply(answer);
        HttpRequest request = get(path);
        auto read = std::make_shared<std::optional<qint64>>();
        request.onProgress = [read](const HttpProgress &p) { *read = p.received; };
        auto task = m_client->fetchObject(std::move(request), QStringLiteral("test.fetch"));
        QVERIFY(hub.waitForStreaming(1));
        const bool whole = wireBytes < 0;
        if (whole) {
            hub.stream();
        } else {
            QCOMPARE(hub.stream(wireBytes), qint64(wireBytes));
            // The client has read the bytes before the connection drops.
            QTRY_COMPARE(*read, std::optional<qint64>(bodyBytes));
            hub.cutStream();
        }
        try {
            const auto object = TestEnv::await(std::move(task));
            QVERIFY2(whole || (chunkedCut && bodyBytes == fortyBytes.size()),
                     "a body cut short must not reach the caller as an answer");
            QCOMPARE(json::Fields(object, [](const char *, json::Kind) {}).text("name"), QStringLiteral("山田"));
        } catch (const NetworkError &e) {
            QVERIFY2(!whole, qPrintable(e.textForm()));
            // The network texts, never a format error or the hub's refusal.
            QVERIFY(e.isOffline());
            QCOMPARE(userFacingError(e), offlineText);
            QVERIFY(!e.message().contains(path));
        } catch (const json::FormatError &e) {
            QVERIFY2(chunkedCut && bodyBytes < fortyBytes.size(), qPrintable(e.textForm()));
        }
        // We send it once. After a drop, Qt 6.4 may ask the hub again on its own (even for an
        // answer it has already failed), twice at most.
        const int asked = hub.requestCount("GET", path);
        QVERIFY2(asked >= 1 && asked <= (whole ? 1 : 3), qPrintable(QString::number(asked)));
    }

    // A connection that drops right after the head, before any byte of the body. Qt takes that
    // for a kept-alive connection that died before answering and asks again (twice at most): the
    // hub cuts every attempt, and the caller gets the network failure, not a hang or a body.
    void bodyCutBeforeItsFirstByte()
    {
        const QString path = QStringLiteral("/api/cut/") + QString::number(++m_case);
        hub.on("GET", path).reply(FakeAnswer(200, fortyBytes).cutAfter(0));
        try {
            TestEnv::await(m_client->fetchObject(get(path), QStringLiteral("test.fetch")));
            QFAIL("a body that never came must not reach the parser");
        } catch (const NetworkError &e) {
            QVERIFY(e.isOffline());
            QCOMPARE(userFacingError(e), offlineText);
        }
        const int asked = hub.requestCount("GET", path);
        QVERIFY2(asked >= 1 && asked <= 3, qPrintable(QString::number(asked)));
    }

    // ---- answers no real answer reaches --------------------------------------------------------

    // An answer over the bound is given up unread: once its Content-Length or the bytes received
    // pass the bound, the request fails as a refused answer with the answer's status and a
    // Japanese text, without waiting for the rest. An answer of exactly the bound comes through.
    void answerOverTheBound_data()
    {
        QTest::addColumn<FakeAnswer>("answer");
        QTest::addColumn<qint64>("wireBytes");  // streamed before the outcome is awaited; -1: all
        QTest::addColumn<int>("refusedStatus"); // 0: the answer comes through
        const qint64 bound = HubRequest::answerLimitBytes;
        const QByteArray over = QByteArray::number(bound + 1);
        const HttpHeaders chunked{{"Transfer-Encoding", "chunked"}};
        QTest::newRow("Content-Length over the bound")
            << FakeAnswer(200, "{}").header("Content-Length", over).streamed() << qint64(0) << 200;
        QTest::newRow("a refusal whose Content-Length is over the bound")
            << FakeAnswer(422, "{}").header("Content-Length", over).streamed() << qint64(0) << 422;
        QTest::newRow("chunked, passing the bound while it streams")
            << FakeAnswer(200, chunkedWire(bound + 16 * chunkBytes), chunked).streamed()
            << (bound / chunkBytes + 1) * chunkWireBytes(chunkBytes) << 200;
        QTest::newRow("Content-Length of exactly the bound")
            << FakeAnswer(200, QByteArray(bound, 'x')).streamed() << qint64(-1) << 0;
        QTest::newRow("chunked, exactly the bound")
            << FakeAnswer(200, chunkedWire(bound), chunked).streamed() << qint64(-1) << 0;
    }
    void answerOverTheBound()
    {
        QFETCH(FakeAnswer, answer);
        QFETCH(qint64, wireBytes);
        QFETCH(int, refusedStatus);
        const QString path = QStringLiteral("/api/large/") + QString::number(++m_case);
        hub.on("GET", path).reply(answer);
        const auto outcome = start(get(path));
        QVERIFY(hub.waitForStreaming(1));
        if (wireBytes < 0) {
            hub.stream();
        } else if (wireBytes > 0) {
            QCOMPARE(hub.stream(wireBytes), wireBytes);
        }
        QTRY_VERIFY(outcome->done);
        if (refusedStatus == 0) {
            QVERIFY2(outcome->answer, qPrintable(outcome->otherError + outcome->refusedMessage));
            QCOMPARE(outcome->answer->body.size(), HubRequest::answerLimitBytes);
            return;
        }
        QVERIFY2(!outcome->answer, "an answer over the bound must not reach the caller");
        QCOMPARE(outcome->refusedStatus, std::optional<int>(refusedStatus));
        QCOMPARE(outcome->refusedMessage, HubRequest::answerTooLargeMessage);
        QCOMPARE(outcome->refusedText, HubRequest::answerTooLargeMessage);
        // The rest was never needed.
        QCOMPARE(hub.streamingCount(), 1);
        hub.cutStream();
    }

    // ---- requests that hang --------------------------------------------------------------------

    // Six requests the hub never answers hold every connection Qt opens to one host; a seventh
    // waits in Qt's queue. Its 30 s run from when it goes out, so it is served once the six have
    // given up, instead of failing with them.
    void sixHungRequestsLeaveLaterOnesServed()
    {
        hub.onPrefix("GET", "/api/hang/").neverAnswer();
        hub.on("GET", "/api/later").reply(200, R"({"ok":true})");
        std::vector<std::shared_ptr<Outcome>> hung;
        hung.reserve(6);
        for (int i = 0; i < 6; ++i) {
            hung.push_back(start(get(QStringLiteral("/api/hang/%1").arg(i))));
        }
        QVERIFY(FakeHubWait::until([&] { return hub.silentCount() == 6; }));
        const auto later = start(get(QStringLiteral("/api/later")));
        QVERIFY(hub.quietFor());
        QCOMPARE(hub.requestCount("GET", "/api/later"), 0); // queued behind the six
        Clock::advance(HubRequest::defaultTimeoutMs);
        QTRY_VERIFY(later->done);
        QVERIFY2(later->answer, later->networkError ? qPrintable(NetworkError::codeName(*later->networkError)) : "");
        QCOMPARE(later->answer->status, 200);
        for (const auto &h : hung) {
            QVERIFY(h->done);
            QCOMPARE(h->networkError, std::optional(NetworkError::TimeoutError));
        }
        QCOMPARE(hub.requestCount("GET", "/api/later"), 1);
    }

    void limitCountsFromSending()
    {
        hub.on("GET", "/api/slow").neverAnswer();
        const auto slow = start(get(QStringLiteral("/api/slow")));
        QVERIFY(hub.waitForRequests("GET", "/api/slow", 1));
        Clock::advance(HubRequest::defaultTimeoutMs - 1);
        TestEnv::drainEvents();
        QVERIFY(!slow->done);
        Clock::advance(1);
        QTRY_VERIFY(slow->done);
        QCOMPARE(slow->networkError, std::optional(NetworkError::TimeoutError));
    }

    // ---- the same GET from several callers -----------------------------------------------------

    void identicalGetsShareOneRequest()
    {
        hub.on("GET", "/api/feedback/unread-count").reply(200, R"({"unread":3})").hold();
        std::vector<std::shared_ptr<Outcome>> callers;
        callers.reserve(3);
        for (int i = 0; i < 3; ++i) {
            callers.push_back(start(get(QStringLiteral("/api/feedback/unread-count"))));
        }
        // Another URL or another method is a request of its own.
        hub.on("GET", "/api/user").reply(200, "{}");
        const auto other = start(get(QStringLiteral("/api/user")));
        QVERIFY(hub.waitForHeld(1));
        QTRY_VERIFY(other->done);
        QVERIFY(hub.quietFor());
        QCOMPARE(hub.requestCount("GET", "/api/feedback/unread-count"), 1);
        QCOMPARE(hub.release(), 1);
        for (const auto &c : callers) {
            QTRY_VERIFY(c->done);
            QVERIFY(c->answer);
            QCOMPARE(c->answer->status, 200);
            QCOMPARE(c->answer->body, QByteArray(R"({"unread":3})"));
        }
        // A GET that does not take an earlier answer (a refresh after a change) asks on its own.
        hub.on("GET", "/api/feedback/unread-count").reply(200, R"({"unread":5})").hold();
        HttpRequest fresh = get(QStringLiteral("/api/feedback/unread-count"));
        fresh.shareable = false;
        const auto shared = start(get(QStringLiteral("/api/feedback/unread-count")));
        const auto own = start(fresh);
        QVERIFY(hub.waitForHeld(2));
        QCOMPARE(hub.release(), 2);
        QTRY_VERIFY(shared->done && own->done);
        QCOMPARE(hub.requestCount("GET", "/api/feedback/unread-count"), 3);
        hub.clearRequests();
        // Once answered, the next caller asks anew.
        hub.on("GET", "/api/feedback/unread-count").reply(200, R"({"unread":4})");
        const auto next = start(get(QStringLiteral("/api/feedback/unread-count")));
        QTRY_VERIFY(next->done);
        QCOMPARE(next->answer->body, QByteArray(R"({"unread":4})"));
        QCOMPARE(hub.requestCount("GET", "/api/feedback/unread-count"), 1);
    }

    void requestsOtherThanGetAreNotShared()
    {
        hub.on("POST", "/api/profile/name").reply(200, "{}").hold();
        HttpRequest post = m_client->request("POST", m_client->url(QStringLiteral("/api/profile/name")));
        const auto a = start(post);
        const auto b = start(post);
        QVERIFY(hub.waitForHeld(2));
        QCOMPARE(hub.requestCount("POST", "/api/profile/name"), 2);
        hub.release();
        QTRY_VERIFY(a->done && b->done);
    }

    // ---- the screen that waits closes ----------------------------------------------------------

    void closingTheOwnerAbortsTheRequest()
    {
        hub.on("GET", "/api/me/organization").neverAnswer();
        auto owner = std::make_unique<QObject>();
        const auto outcome = start(get(QStringLiteral("/api/me/organization"), owner.get()));
        QVERIFY(FakeHubWait::until([&] { return hub.silentCount() == 1; }));
        owner.reset();
        QTRY_VERIFY(outcome->done);
        QCOMPARE(outcome->networkError, std::optional(NetworkError::OperationCanceledError));
        // The connection is given back at once, not after the time limit.
        QVERIFY(FakeHubWait::until([&] { return hub.silentCount() == 0; }));
    }

    // A shared request is aborted only when nobody is left who waits for it.
    void sharedRequestLivesWhileAnyoneWaits_data()
    {
        QTest::addColumn<bool>("anonymousCaller");
        QTest::newRow("two owners") << false;
        QTest::newRow("two owners and a caller without one") << true;
    }
    void sharedRequestLivesWhileAnyoneWaits()
    {
        QFETCH(bool, anonymousCaller);
        hub.on("GET", "/api/me/organization").reply(200, R"({"belongs_to_organization":false})").hold();
        auto first = std::make_unique<QObject>();
        auto second = std::make_unique<QObject>();
        const auto a = start(get(QStringLiteral("/api/me/organization"), first.get()));
        const auto b = start(get(QStringLiteral("/api/me/organization"), second.get()));
        std::shared_ptr<Outcome> c;
        if (anonymousCaller) {
            c = start(get(QStringLiteral("/api/me/organization")));
        }
        QVERIFY(hub.waitForHeld(1));
        first.reset();
        TestEnv::drainEvents();
        QVERIFY(!a->done && !b->done);
        second.reset();
        TestEnv::drainEvents();
        if (anonymousCaller) {
            QVERIFY(!b->done);
            QCOMPARE(hub.release(), 1);
            QTRY_VERIFY(a->done && b->done && c->done);
            QCOMPARE(c->answer->status, 200);
        } else {
            QTRY_VERIFY(a->done && b->done);
            QCOMPARE(a->networkError, std::optional(NetworkError::OperationCanceledError));
            QCOMPARE(b->networkError, std::optional(NetworkError::OperationCanceledError));
            // The client hung up: its close reaches the hub a moment after the callers were told.
            QTRY_COMPARE(hub.heldOpenCount(), 0);
            QCOMPARE(hub.release(), 0);
        }
        QCOMPARE(hub.requestCount("GET", "/api/me/organization"), 1);
    }
};

APP_TEST(TestHubRequestFaults);

#include "test_hub_request_faults.moc"
