/*
 * Runs the fax preparation as one coroutine that reaches the screen through the steps it is given.
 * After each wait it asks alive() before using another step, because the screen may have gone
 * meanwhile. The indicator is taken down before the resolution question, so that it does not block
 * the answer, and put up again for the conversion.
 */
#include "chat/screens/fax_preparation.h"

#include "chat/services/chat_api_service.h"
#include "core/errors/user_facing_error.h"

QCoro::Task<std::optional<QByteArray>> prepareFaxPdf(FaxPreparationSteps steps, QString storagePath, bool isImage,
                                                     bool askAboutResolution)
{
    const auto failed = [&steps](const std::exception_ptr &error) {
        steps.progress(false);
        steps.message(QStringLiteral("ファイルを準備できませんでした: ") + userFacingError(error, steps.logContext));
    };
    steps.progress(true);
    QByteArray bytes;
    std::exception_ptr error;
    try {
        bytes = co_await ChatApiService::downloadAttachmentBytes(storagePath);
    } catch (...) {
        // Kept rather than handled here, so that alive() is asked before failed() touches the
        // screen.
        error = std::current_exception();
    }
    if (!steps.alive()) {
        co_return std::nullopt;
    }
    if (error) {
        failed(error);
        co_return std::nullopt;
    }
    steps.progress(false);
    if (!isImage) {
        co_return bytes;
    }
    if (askAboutResolution) {
        const bool goOn = co_await steps.confirmLowResolution(bytes);
        if (!goOn || !steps.alive()) {
            co_return std::nullopt;
        }
    }
    steps.progress(true);
    QByteArray pdf;
    try {
        pdf = co_await steps.imageToPdf(bytes);
    } catch (...) {
        error = std::current_exception();
    }
    if (!steps.alive()) {
        co_return std::nullopt;
    }
    if (error) {
        failed(error);
        co_return std::nullopt;
    }
    steps.progress(false);
    co_return pdf;
}
