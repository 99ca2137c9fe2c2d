#include "test_env.h"
#include "test_registry.h"
#include "transfer_checks.h"

#include "core/errors/user_facing_error.h"
#include "feedback/feedback_service.h"
#include "feedback/feedback_thread_service.h"
#include "hub/hub_request.h"

#include <QTest>

namespace {

QList<PickedFile> oneScreenshot()
{
    PickedFile file;
    file.fileName = QStringLiteral("screen.png");
    file.bytes = QByteArray(300000, 's');
    return {file};
}

const QString submitFallback = QStringLiteral("送信に失敗しました。時間をおいて再度お試しください。");

// The form shows userFacingError of a failure, with its fallback.
QCoro::Task<QString> submitOutcome(TransferListener onProgress)
{
    try {
        co_await FeedbackService::submit(QStringLiteral("1.0.0"), QStringLiteral("bug"), QStringLiteral("log"),
                                         std::nullopt, QStringLiteral("chat"), QStringLiteral("落ちます"),
                                         oneScreenshot(), std::move(onProgress));
        co_return QStringLiteral("ok");
    } catch (...) {
        co_return userFacingError(std::current_exception(), QStringLiteral("feedback.submit"), submitFallback);
    }
}

// The thread screen shows userFacingError of a failure, with its fallback.
QCoro::Task<QString> replyOutcome(TransferListener onProgress)
{
    try {
        co_await FeedbackThreadService::reply(QStringLiteral("追記です"), QStringLiteral("log"), 5, oneScreenshot(),
                                              std::move(onProgress));
        co_return QStringLiteral("ok");
    } catch (...) {
        co_return userFacingError(std::current_exception(), QStringLiteral("feedback.reply"),
                                  QStringLiteral("返信を送信できませんでした。時間をおいて再度お試しください。"));
    }
}

} // namespace

// Feedback and replies with their screenshots are uploads: no limit on their whole time, only on
// a stall. This file runs under virtual time (it cannot be switched back), so it is a process of
// its own.
class TestFeedbackTimeLimits : public QObject {
    Q_OBJECT
    TransferChecks::Fixture fixture;

    void uploads()
    {
        QTest::addColumn<UploadCase>("upload");
        const QString offline = UserFacingErrorText::offline();
        QTest::newRow("feedback") << UploadCase{submitOutcome, "POST", "/api/feedback", 201, "{}", "ok", offline};
        QTest::newRow("reply") << UploadCase{replyOutcome, "POST", "/api/feedback/5/reply", 200, "{}", "ok", offline};
    }

private slots:
    void initTestCase() { QVERIFY(fixture.start()); }
    void cleanupTestCase() { fixture.finish(); }
    void init() { fixture.reset(); }

    void movingAnswerIsNeverCutOff_data() { uploads(); }
    void movingAnswerIsNeverCutOff()
    {
        QFETCH(UploadCase, upload);
        TransferChecks::movingAnswerIsNeverCutOff(fixture.hub, upload);
    }

    void heldAnswerFailsAtTheStallLimit_data() { uploads(); }
    void heldAnswerFailsAtTheStallLimit()
    {
        QFETCH(UploadCase, upload);
        TransferChecks::heldAnswerFailsAtTheStallLimit(fixture.hub, upload, HubRequest::transferStallTimeoutMs);
    }
};

APP_TEST(TestFeedbackTimeLimits);

#include "test_feedback_time_limits.moc"
