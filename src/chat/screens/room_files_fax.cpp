// Faxing from the room files screen: one file, or a cover sheet with or without a file behind it.

#include "chat/screens/room_files_logic.h"

#include "chat/services/chat_api_service.h"
#include "core/errors/user_facing_error.h"
#include "fax/fax_pdf.h"

#include <QPointer>

#include <qcoro/qcorosignal.h>

namespace {
QString preparationFailed(const std::exception_ptr &error)
{
    return QStringLiteral("ファイルを準備できませんでした: ") + userFacingError(error, QStringLiteral("RoomFiles.fax"));
}
} // namespace

bool RoomFilesRules::isFaxable(const RoomFile &file)
{
    return file.isImage() || file.name.toLower().endsWith(QStringLiteral(".pdf"));
}

QCoro::Task<QByteArray> RoomFilesView::imageToPdf(QByteArray image) { co_return FaxPdf::imageBytesToPdf(image); }

QCoro::Task<std::optional<QByteArray>> RoomFilesLogic::preparePdf(RoomFile file, bool askAboutResolution)
{
    QPointer<RoomFilesLogic> self(this);
    m_view->showProgress();
    QByteArray bytes;
    std::exception_ptr error;
    try {
        bytes = co_await ChatApiService::downloadAttachmentBytes(file.path);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) {
        co_return std::nullopt;
    }
    m_view->hideProgress();
    if (error) {
        message(preparationFailed(error));
        co_return std::nullopt;
    }
    if (!file.isImage()) {
        co_return bytes;
    }
    if (askAboutResolution) {
        const bool goOn = co_await m_view->confirmLowResolution(bytes);
        if (!self || !goOn) {
            co_return std::nullopt;
        }
    }
    m_view->showProgress();
    QByteArray pdf;
    try {
        pdf = co_await m_view->imageToPdf(bytes);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) {
        co_return std::nullopt;
    }
    m_view->hideProgress();
    if (error) {
        message(preparationFailed(error));
        co_return std::nullopt;
    }
    co_return pdf;
}

QCoro::Task<> RoomFilesLogic::sendFax(RoomFile file)
{
    if (!RoomFilesRules::isFaxable(file)) {
        message(QStringLiteral("FAX で送れるのは画像か PDF のファイルです"));
        co_return;
    }
    QPointer<RoomFilesLogic> self(this);
    const std::optional<QByteArray> pdf = co_await preparePdf(file, true);
    if (!self || !pdf) {
        co_return;
    }
    m_view->openFaxSend(*pdf, file.name, false);
}

QCoro::Task<> RoomFilesLogic::createCoverSheet()
{
    QPointer<RoomFilesLogic> self(this);
    // The documents offered are those of the list on the screen, once it has arrived.
    while (self && m_state == ListState::loading) {
        co_await qCoro(this, &RoomFilesLogic::stateChanged);
    }
    if (!self || m_state == ListState::failed) {
        co_return;
    }
    QList<RoomFile> candidates;
    for (const RoomFile &f : m_files) {
        if (RoomFilesRules::isFaxable(f)) {
            candidates << f;
        }
    }
    const std::optional<std::optional<RoomFile>> choice = co_await m_view->pickCoverSheetDocument(candidates);
    if (!self || !choice) {
        co_return;
    }
    std::optional<QByteArray> pdf;
    QString name;
    if (const std::optional<RoomFile> &file = *choice) {
        // Behind a cover sheet an image goes without the low-resolution question.
        pdf = co_await preparePdf(*file, false);
        if (!self || !pdf) {
            co_return;
        }
        name = file->name;
    }
    const std::optional<FaxCoverSheetResult> result = co_await m_view->openCoverSheet(pdf, name);
    if (!self || !result) {
        co_return;
    }
    m_view->openFaxSend(result->pdfBytes, result->title(), true);
}
