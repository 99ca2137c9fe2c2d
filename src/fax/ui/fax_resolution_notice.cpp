#include "fax/ui/fax_resolution_notice.h"

#include "base/task_util.h"

#include "core/log/debug_logger.h"
#include "fax/fax_pdf.h"
#include "fax/ui/fax_send_screen.h"
#include "ui/in_window_dialog.h"
#include "ui/navigator.h"
#include "ui/plain_label.h"
#include "ui/widgets/app_message.h"
#include "ui/widgets/progress_dialog.h"

#include <QFuture>
#include <QPointer>
#include <QScopeGuard>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

QCoro::Task<bool> confirmLowResolutionFax(QWidget *context, QByteArray bytes)
{
    const std::optional<QSize> size = FaxPdf::imageSize(bytes);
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
    auto convert = [input = std::move(imageBytes)] { return FaxPdf::imageBytesToPdf(input); };
    QFuture<QByteArray> future = QtConcurrent::run(convert);
    co_return co_await std::move(future);
}

QCoro::Task<> openFaxForAttachment(QWidget *context, qint64 roomId, QByteArray bytes, QString documentName, bool isPdf,
                                   bool askAboutResolution)
{
    QByteArray pdf = bytes;
    if (!isPdf) {
        if (askAboutResolution) {
            const bool goOn = co_await whileAlive(context, confirmLowResolutionFax(context, bytes));
            if (!goOn) {
                co_return;
            }
        }
        // The conversion runs off the UI thread under a progress dialog that cannot be dismissed. The
        // dialog sits in the window's layer, not in `context`: it closes also when `context` went away.
        std::optional<QString> failure;
        {
            QPointer<ProgressDialog> progress =
                ProgressDialog::showOver(context, QStringLiteral("PDF に変換しています…"));
            const auto closeProgress = qScopeGuard([progress] {
                if (progress) {
                    progress->close();
                }
            });
            try {
                pdf = co_await whileAlive(context, imageToFaxPdf(bytes));
            } catch (const ObjectGone &) {
                throw;
            } catch (...) {
                DebugLogger::instance().log(QStringLiteral("fax: 画像を PDF にできませんでした: ")
                                            + errorText(std::current_exception()));
                failure = QStringLiteral("画像を読み込めませんでした");
            }
        }
        if (failure) {
            showAppMessage(context, *failure);
            co_return;
        }
    }
    Navigator *navigator = Navigator::of(context);
    if (!navigator) {
        co_return;
    }
    co_await navigator->push(new FaxSendScreen(roomId, pdf, documentName), FaxSendScreen::routeName);
}
