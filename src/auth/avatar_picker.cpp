/*
 * Narrows the general file picker to a single image: the name filter is the only restriction set
 * here, and a null context falls back to the application window.
 */
#include "auth/avatar_picker.h"

#include "platform/app_window.h"
#include "platform/file_picker.h"

QCoro::Task<std::optional<PickedAvatar>> pickAvatarImage(QWidget *context)
{
    FilePickOptions options;
    options.title = QStringLiteral("画像を選択");
    options.nameFilters = {QStringLiteral("画像 (*.png *.jpg *.jpeg *.gif *.webp *.bmp *.heic)")};
    auto pick = FilePicker::pickOne(context ? context : AppWindow::window(), std::move(options));
    const std::optional<PickedFile> file = co_await std::move(pick);
    if (!file) {
        co_return std::nullopt;
    }
    co_return PickedAvatar{file->bytes, file->fileName};
}
