#pragma once

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// What turning a file stored at the hub into a fax PDF needs of the screen that asks for it.
struct FaxPreparationSteps {
    // The screen is still shown; checked after every awaited step.
    std::function<bool()> alive;
    // The modal progress indicator that a tap outside does not close.
    std::function<void(bool shown)> progress;
    // The low-resolution question: true to go on.
    std::function<QCoro::Task<bool>(QByteArray image)> confirmLowResolution;
    // The image as a one-page fax PDF; throws when it cannot be read.
    std::function<QCoro::Task<QByteArray>(QByteArray image)> imageToPdf;
    std::function<void(const QString &text)> message;
    // Names the place in the log.
    QString logContext;
};

// Downloads the stored file under the progress indicator and gives it as a fax PDF: a PDF as
// fetched; an image, after the low-resolution question when asked for, converted under the
// indicator. None when the question was declined, the screen went away, or a step failed (then
// "ファイルを準備できませんでした: " and the reason were shown).
QCoro::Task<std::optional<QByteArray>> prepareFaxPdf(FaxPreparationSteps steps, QString storagePath, bool isImage,
                                                     bool askAboutResolution);
