/*
 * Prepares an image for faxing: it asks the user about an image that is smaller than the fax page,
 * and converts an image to PDF on a pool thread.
 */
#include "fax/ui/fax_resolution_notice.h"

#include "fax/fax_pdf.h"
#include "ui/in_window_dialog.h"
#include "ui/plain_label.h"

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

QCoro::Task<bool> confirmLowResolutionFax(QWidget *context, QByteArray bytes)
{
    const std::optional<QSize> size = FaxPdf::imageSize(bytes);
    // The image must be smaller in both directions: 1000 x 1600 leads to the question, 1000 x 2000
    // does not, as the page is 1662 high. Undecodable bytes pass here and fail later in the
    // conversion.
    if (!size || !FaxPdf::isBelowFaxResolution(*size)) {
        co_return true;
    }
    auto *dialog = new InWindowDialog;
    dialog->setObjectName(QStringLiteral("faxLowResolutionDialog"));
    // The two sentences, each broken after its comma, so the dialog never has to wrap them.
    auto *text =
        new PlainLabel(QStringLiteral("この画像は FAX の用紙より小さいため、\n細かい文字がつぶれることがあります。\n"
                                      "PDF のファイルがあれば、\n画像ではなく PDF を送ってください。"));
    text->setObjectName(QStringLiteral("dialogContent"));
    dialog->setContent(text);
    dialog->addButton(QStringLiteral("キャンセル"), InWindowDialog::ButtonRole::Text);
    const int ok = dialog->addButton(QStringLiteral("OK"), InWindowDialog::ButtonRole::Filled);
    const int chosen = co_await dialog->showIn(context);
    co_return chosen == ok;
}

QCoro::Task<QByteArray> imageToFaxPdf(QByteArray imageBytes)
{
    // The lambda holds the bytes itself, so the worker does not depend on this coroutine's frame.
    // An exception thrown in it travels through the future to the co_await.
    auto convert = [input = std::move(imageBytes)] { return FaxPdf::imageBytesToPdf(input); };
    QFuture<QByteArray> future = QtConcurrent::run(convert);
    co_return co_await std::move(future);
}
