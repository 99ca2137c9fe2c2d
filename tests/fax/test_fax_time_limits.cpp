#include "test_env.h"
#include "test_registry.h"
#include "transfer_checks.h"

#include "core/errors/user_facing_error.h"
#include "fax/fax_api.h"
#include "hub/hub_request.h"

#include <QTest>

namespace {

// The send screen shows userFacingError of a failure that is not the hub's refusal.
QCoro::Task<QString> sendOutcome(TransferListener onProgress)
{
    try {
        co_await FaxSendApi::sendFax(7, QStringLiteral("0312345678"), QByteArray(300000, 'p'), QStringLiteral("見積書"),
                                     std::move(onProgress));
        co_return QStringLiteral("ok");
    } catch (const FaxSendException &e) {
        co_return QStringLiteral("refused: ") + e.message();
    } catch (...) {
        co_return userFacingError(std::current_exception());
    }
}

// The cover-sheet form shows its fixed sentence for a failure that is not the hub's refusal.
QCoro::Task<QString> coverSheetOutcome(std::optional<QByteArray> document, TransferListener onProgress)
{
    FaxCoverSheetFields fields{{"to_company", "宛先商事"}, {"subject", "見積書"}, {"body", "本文"}};
    try {
        const QByteArray pdf = co_await FaxCoverSheetApi::create(std::move(fields), std::move(document),
                                                                 QStringLiteral("見積書"), std::move(onProgress));
        co_return QStringLiteral("ok: ") + QString::fromLatin1(pdf.trimmed());
    } catch (const FaxSendException &e) {
        co_return QStringLiteral("refused: ") + e.message();
    } catch (...) {
        co_return QStringLiteral("送付状を作成できませんでした。時間をおいて再度お試しください。");
    }
}

} // namespace

// Sending a fax and making a cover sheet are transfers: no limit on their whole time, only on a
// stall. This file runs under virtual time (it cannot be switched back), so it is a process of
// its own.
class TestFaxTimeLimits : public QObject {
    Q_OBJECT
    TransferChecks::Fixture fixture;

    void uploads()
    {
        QTest::addColumn<UploadCase>("upload");
        const QString offline = UserFacingErrorText::offline();
        QTest::newRow("send") << UploadCase{sendOutcome, "POST", "/api/fax/send", 201, "{}", "ok", offline};
        const QString sheetFailure = QStringLiteral("送付状を作成できませんでした。時間をおいて再度お試しください。");
        QTest::newRow("cover sheet with a document")
            << UploadCase{[](TransferListener onProgress) {
                              return coverSheetOutcome(QByteArray(300000, 'd'), std::move(onProgress));
                          },
                          "POST",
                          "/api/fax/cover-sheet",
                          200,
                          "%PDF-1.4",
                          "ok: %PDF-1.4",
                          sheetFailure};
        QTest::newRow("cover sheet alone") << UploadCase{
            [](TransferListener onProgress) { return coverSheetOutcome(std::nullopt, std::move(onProgress)); },
            "POST",
            "/api/fax/cover-sheet",
            200,
            "%PDF-1.4",
            "ok: %PDF-1.4",
            sheetFailure};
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

APP_TEST(TestFaxTimeLimits);

#include "test_fax_time_limits.moc"
