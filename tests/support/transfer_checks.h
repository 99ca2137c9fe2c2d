#pragma once

#include "test_env.h"

#include "fake_hub/fake_hub.h"

#include "test_session.h"

#include "base/clock.h"
#include "platform/http_client.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

// Checks of uploads and file downloads that fail only on a stall, run under virtual time
// (Clock::useVirtualTime) against the fake hub: a transfer that keeps moving is never cut off,
// one that goes silent for the stall limit fails, and the caller is told of each step.

// Every step of a transfer that its caller was told of, in order.
struct TransferSeen {
    QList<HttpProgress> steps;

    qint64 received() const { return steps.isEmpty() ? 0 : steps.last().received; }
    bool sentAll() const
    {
        return !steps.isEmpty() && steps.last().sendTotal > 0 && steps.last().sent == steps.last().sendTotal;
    }
};

using TransferListener = std::function<void(const HttpProgress &)>;

// One upload: the operation given its progress listener, whose outcome is a short text ("ok"
// and its result, or the sentence its screen shows for the failure).
struct UploadCase {
    std::function<QCoro::Task<QString>(TransferListener)> run;
    QByteArray method;
    QString path;
    int status = 200;       // the hub's success answer
    QByteArray answer;      // its body
    QString succeeded;      // the outcome of that answer
    QString stalledFailure; // the outcome when the hub keeps its answer back for the stall limit
};
Q_DECLARE_METATYPE(UploadCase)

namespace TransferChecks {

// The fake hub of a test file of these checks, a session signed in to it for each case, and the
// clock virtual for the rest of the process.
struct Fixture {
    FakeHub hub;
    std::optional<TestSession> session;

    bool start()
    {
        Clock::useVirtualTime();
        return hub.start();
    }
    void reset()
    {
        TestEnv::reset();
        session.emplace(hub.baseUrl());
        session->signIn(QStringLiteral("T"), 1);
        hub.clearRoutes();
        hub.clearRequests();
        while (hub.streamingCount() > 0) {
            hub.cutStream(); // left by a failed case
        }
    }
    void finish() { session.reset(); }
};

inline QCoro::Task<QString> start(const UploadCase &upload, const std::shared_ptr<TransferSeen> &seen)
{
    return upload.run([seen](const HttpProgress &p) { seen->steps.append(p); });
}

inline QString outcomeOf(QCoro::Task<QString> task) { return TestEnv::await(std::move(task), 5000); }

// The hub takes the whole body and answers at once with a head, then the body in six pieces
// with 29 s of silence between them (145 s in all): the upload succeeds and its caller saw the
// body go out and each piece of the answer come in.
inline void movingAnswerIsNeverCutOff(FakeHub &hub, const UploadCase &upload)
{
    QByteArray body = upload.answer;
    // Padding after the answer keeps it what it was (white space after JSON, bytes after a PDF).
    body += QByteArray(6000 - body.size(), ' ');
    hub.on(upload.method, upload.path).reply(FakeAnswer::text(upload.status, body, "application/json").streamed());
    const auto seen = std::make_shared<TransferSeen>();
    auto task = start(upload, seen);
    QVERIFY(hub.waitForStreaming(1));
    QTRY_VERIFY(seen->sentAll());
    for (int piece = 1; piece < 6; ++piece) {
        QCOMPARE(hub.stream(1000), qint64(1000));
        QTRY_COMPARE(seen->received(), qint64(1000) * piece);
        TestEnv::drainEvents();
        Clock::advance(29000);
        TestEnv::drainEvents();
        QVERIFY2(!task.isReady(), qPrintable(QStringLiteral("cut off after piece %1").arg(piece)));
    }
    QCOMPARE(hub.stream(), qint64(1000));
    QCOMPARE(outcomeOf(std::move(task)), upload.succeeded);
    QCOMPARE(seen->steps.last().received, qint64(6000));
    QCOMPARE(seen->steps.last().receiveTotal, qint64(6000));
}

// The hub takes the whole body and keeps its answer back: 1 ms before the stall limit the
// upload still waits; at the limit it fails with its screen's sentence.
inline void heldAnswerFailsAtTheStallLimit(FakeHub &hub, const UploadCase &upload, int stallTimeoutMs)
{
    hub.on(upload.method, upload.path).reply(FakeAnswer(upload.status, upload.answer).held());
    const auto seen = std::make_shared<TransferSeen>();
    auto task = start(upload, seen);
    QVERIFY(hub.waitForHeld(1));
    // The last byte's progress comes from Qt's network thread.
    QTRY_VERIFY(seen->sentAll());
    TestEnv::drainEvents();
    Clock::advance(stallTimeoutMs - 1);
    TestEnv::drainEvents();
    QVERIFY(!task.isReady());
    Clock::advance(1);
    QCOMPARE(outcomeOf(std::move(task)), upload.stalledFailure);
    hub.release();
}

} // namespace TransferChecks
