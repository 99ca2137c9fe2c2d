// Faxing from the room files screen: one file, or a cover sheet with or without a file behind it.

#include "chat/screens/files/room_files_logic.h"

#include "base/task_util.h"

#include "chat/screens/fax_preparation.h"
#include "fax/fax_pdf.h"

#include <QPointer>

#include <qcoro/qcorosignal.h>

// The name test looks at the ending alone: "Scan.PDF" passes, a PDF stored without that ending
// does not. The file menu and createCoverSheet() use the same rule, so a file offered there is
// also accepted by sendFax().
bool RoomFilesRules::isFaxable(const RoomFile &file)
{
    return file.isImage() || file.name.toLower().endsWith(QStringLiteral(".pdf"));
}

// Default for a view that does not override it: the conversion runs directly in the coroutine, and
// an exception from it comes out at the caller's co_await.
QCoro::Task<QByteArray> RoomFilesView::imageToPdf(QByteArray image) { co_return FaxPdf::imageBytesToPdf(image); }

QCoro::Task<std::optional<QByteArray>> RoomFilesLogic::preparePdf(RoomFile file, bool askAboutResolution)
{
    QPointer<RoomFilesLogic> self(this);
    RoomFilesView *view = m_view;
    FaxPreparationSteps steps;
    // The steps below hold the view as a plain pointer, so prepareFaxPdf() has to ask this after a
    // wait before it calls another of them.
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
    const std::optional<QByteArray> pdf = co_await whileAlive(this, preparePdf(file, true));
    if (!pdf) {
        co_return;
    }
    m_view->openFaxSend(*pdf, file.name, false);
}

QCoro::Task<> RoomFilesLogic::createCoverSheet()
{
    // The documents offered are those of the list on the screen, once it has arrived.
    while (m_state == ListState::loading) {
        // A loop, because stateChanged also announces the start of a further reload; that wakes
        // this wait while the state is still loading.
        co_await whileAlive(this, qCoro(this, &RoomFilesLogic::stateChanged));
    }
    // Ends without a message, as the screen already shows the list error in place of the files.
    if (m_state == ListState::failed) {
        co_return;
    }
    QList<RoomFile> candidates;
    for (const RoomFile &f : m_files) {
        if (RoomFilesRules::isFaxable(f)) {
            candidates << f;
        }
    }
    const std::optional<std::optional<RoomFile>> choice =
        co_await whileAlive(this, m_view->pickCoverSheetDocument(candidates));
    if (!choice) {
        co_return;
    }
    std::optional<QByteArray> pdf;
    QString name;
    // An empty inner value means the cover sheet alone: pdf and name then stay empty and go to the
    // form like that.
    if (const std::optional<RoomFile> &file = *choice) {
        // Behind a cover sheet an image goes without the low-resolution question.
        pdf = co_await whileAlive(this, preparePdf(*file, false));
        if (!pdf) {
            co_return;
        }
        name = file->name;
    }
    const std::optional<FaxCoverSheetResult> result = co_await whileAlive(this, m_view->openCoverSheet(pdf, name));
    if (!result) {
        co_return;
    }
    m_view->openFaxSend(result->pdfBytes, result->title(), true);
}
