#include "feedback/screenshot_picker.h"

#include "core/log/debug_logger.h"

#include <QFileInfo>

QCoro::Task<QList<PickedFile>> pickScreenshots(QWidget *context, int maxCount)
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
    QList<PickedFile> files;
    for (const QString &path : *paths) {
        if (files.size() >= maxCount) {
            break;
        }
        PickedFile file;
        file.path = path;
        file.fileName = QFileInfo(path).fileName();
        files.append(file);
    }
    DebugLogger::instance().log(QStringLiteral("screenshot-picker: 選択 count=") + QString::number(files.size()));
    co_return files;
}

qint64 pickedFileSize(const PickedFile &file)
{
    if (!file.bytes.isEmpty()) {
        return file.bytes.size();
    }
    return file.path.isEmpty() ? 0 : QFileInfo(file.path).size();
}
