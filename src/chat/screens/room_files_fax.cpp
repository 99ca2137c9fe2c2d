// Faxing from the room files screen: one file, or a cover sheet with or without a file behind it.

#include "chat/screens/room_files_logic.h"

#include "chat/screens/fax_preparation.h"
#include "fax/fax_pdf.h"

#include <QPointer>

#include <qcoro/qcorosignal.h>

// The PDF test goes by the file name alone, in lower case: "SCAN.PDF" passes, a PDF without the
// extension does not.
bool RoomFilesRules::isFaxable(const RoomFile &file)
{
    return file.isImage() || file.name.toLower().endsWith(QStringLiteral(".pdf"));
}

QCoro::Task<QByteArray> RoomFilesView::imageToPdf(QByteArray image) { co_return FaxPdf::imageBytesToPdf(image); }

QCoro::Task<std::optional<QByteArray>> RoomFilesLogic::preparePdf(RoomFile file, bool askAboutResolution)
{
    // The callbacks below may run after this object is gone, so they capture the guarded pointer
    // or the view pointer, and none of them captures this.
    QPointer<RoomFilesLogic> self(this);
    RoomFilesView *view = m_view;
    FaxPreparationSteps steps;
    steps.alive = [self] { return !self.isNull(); };
    steps.progress = [view](bool shown) { shown ? view->showProgress() : view->hideProgress(); };
    steps.confirmLowResolution = [view](QByteArray image) { return view->confirmLowResolution(std::move(image)); };
    steps.imageToPdf = [view](QByteArray image) { return view->imageToPdf(std::move(image)); };
    steps.message = [view](const QString &text) { view->showMessage(text); };
    steps.logContext = QStringLiteral("RoomFiles.fax");
    co_return co_await prepareFaxPdf(std::move(steps), file.path, file.isImage(), askAboutResolution);
}

QCoro::Task<> RoomFilesLogic::sendFax(RoomFile file)
{
    if (!RoomFilesRules::isFaxable(file)) {
        message(QStringLiteral("FAX で送れるのは画像か PDF のファイルです"));
        co_return;
    }
    QPointer<RoomFilesLogic> self(this);
    const std::optional<QByteArray> pdf = co_await preparePdf(file, true);
    // The guard comes first because the object may have been destroyed during the wait. An empty
    // result ends the fax without opening the send screen.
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
        // The signal may announce a state that is still loading, so the loop tests again after
        // each one.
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
    // Two levels of optional: an empty outer one means the choice was abandoned, an empty inner
    // one a cover sheet alone, and both filled a file to go behind it.
    const std::optional<std::optional<RoomFile>> choice = co_await m_view->pickCoverSheetDocument(candidates);
    if (!self || !choice) {
        co_return;
    }
    // Stays empty, like the name, for a cover sheet alone, and goes to openCoverSheet that way.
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
    // The last argument is true for a fax built with a cover sheet; sendFax passes false for a
    // bare file.
    m_view->openFaxSend(result->pdfBytes, result->title(), true);
}
