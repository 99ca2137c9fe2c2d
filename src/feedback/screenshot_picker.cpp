/*
 * Splits what the platform's file picker returns at the caller's limit: paths within it become
 * files with a path and a name, and the rest are only counted. That count feeds the sentence shown
 * to the user, and the size function serves files held in memory as well as those known only by
 * their path.
 */
#include "feedback/screenshot_picker.h"

#include "core/log/debug_logger.h"
#include "feedback/feedback_service.h"

#include <QFileInfo>

QCoro::Task<PickedScreenshots> pickScreenshots(QWidget *context, int maxCount)
{
    if (maxCount <= 0) {
        co_return {};
    }
    FilePickOptions options;
    options.title = QStringLiteral("画像を選択");
    options.nameFilters = {QStringLiteral("画像 (*.png *.jpg *.jpeg *.webp *.gif *.bmp *.heic)"),
                           QStringLiteral("すべてのファイル (*)")};
    // Several at once; what goes beyond the free places is left out below.
    options.multiple = true;
    auto pick = FilePicker::backend()->pickFiles(context, std::move(options));
    const std::optional<QStringList> paths = co_await std::move(pick);
    if (!paths || paths->isEmpty()) {
        co_return {};
    }
    PickedScreenshots picked;
    for (const QString &path : *paths) {
        // With maxCount 2 and five chosen paths, the first two are kept and leftOut ends at 3.
        if (picked.files.size() >= maxCount) {
            ++picked.leftOut;
            continue;
        }
        PickedFile file;
        file.path = path;
        file.fileName = QFileInfo(path).fileName();
        picked.files.append(file);
    }
    DebugLogger::instance().log(
        QStringLiteral("screenshot-picker: 選択 count=") + QString::number(picked.files.size())
        + (picked.leftOut > 0 ? QStringLiteral(" 枠外=") + QString::number(picked.leftOut) : QString()));
    co_return picked;
}

QString screenshotsLeftOutText(int leftOut)
{
    return QStringLiteral("画像は最大 %1 枚までです。選んだうち %2 枚は添付していません。")
        .arg(FeedbackService::maxScreenshots)
        .arg(leftOut);
}

qint64 pickedFileSize(const PickedFile &file)
{
    // Bytes in memory win over the path, so a file that has both is not looked up on disk.
    if (!file.bytes.isEmpty()) {
        return file.bytes.size();
    }
    return file.path.isEmpty() ? 0 : QFileInfo(file.path).size();
}
