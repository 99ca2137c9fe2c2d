#include "test_env.h"
#include "test_registry.h"
#include "transfer_checks.h"

#include "auth/hub_account.h"
#include "core/errors/user_facing_error.h"
#include "hub/hub_request.h"

#include <QTest>

namespace {

// The account screen's snack for the outcome.
QCoro::Task<QString> uploadOutcome(HubAccount &account, TransferListener onProgress)
{
    try {
        const auto url =
            co_await account.uploadAvatar(QByteArray(300000, 'a'), QStringLiteral("me.png"), std::move(onProgress));
        co_return QStringLiteral("ok: ") + url.value_or(QStringLiteral("none"));
    } catch (const std::exception &e) {
        co_return QStringLiteral("アバターの更新に失敗しました: ") + userFacingError(e);
    }
}

UploadCase avatarUpload(HubAccount &account)
{
    return UploadCase{[&account](TransferListener onProgress) { return uploadOutcome(account, std::move(onProgress)); },
                      "POST",
                      "/api/profile/avatar",
                      200,
                      R"({"avatar_url":"https://hub/a.png"})",
                      "ok: https://hub/a.png",
                      QStringLiteral("アバターの更新に失敗しました: ") + UserFacingErrorText::offline()};
}

} // namespace

// The avatar upload has no limit on its whole time, only on a stall. This file runs under
// virtual time (it cannot be switched back), so it is a process of its own.
class TestAvatarTimeLimits : public QObject {
    Q_OBJECT
    TransferChecks::Fixture fixture;

private slots:
    void initTestCase() { QVERIFY(fixture.start()); }
    void cleanupTestCase() { fixture.finish(); }
    void init() { fixture.reset(); }

    void movingAnswerIsNeverCutOff()
    {
        TransferChecks::movingAnswerIsNeverCutOff(fixture.hub, avatarUpload(fixture.session->account()));
    }
    void heldAnswerFailsAtTheStallLimit()
    {
        TransferChecks::heldAnswerFailsAtTheStallLimit(fixture.hub, avatarUpload(fixture.session->account()),
                                                       HubRequest::transferStallTimeoutMs);
    }
};

APP_TEST(TestAvatarTimeLimits);

#include "test_avatar_time_limits.moc"
