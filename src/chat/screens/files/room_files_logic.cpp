/*
 * Keeps the state of a room's file list and runs the actions on one file, with the server reached
 * through ChatApiService and the user through RoomFilesView. Opening, choosing a category and
 * deleting a file all lead to reload(), which is where the list and its state change and
 * stateChanged is emitted. Failures of the actions become messages, while a failed list request
 * becomes a state with its own text.
 */
#include "chat/screens/files/room_files_logic.h"

#include "base/task_util.h"
#include "chat/services/chat_api_service.h"
#include "core/errors/user_facing_error.h"
#include "core/log/debug_logger.h"
#include "platform/downloads.h"

namespace RoomFilesRules {

QString humanSize(qint64 bytes)
{
    if (bytes < 1) {
        return QString();
    }
    static const char *const units[] = {"B", "KB", "MB", "GB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // 1536 bytes take one step to 1.5 and read "1.5KB"; 1023 stays "1023B". The limit 3 is the
    // last index of units, so 2048 GB reads "2048.0GB" instead of running past the array.
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    const QString number = unit == 0 ? QString::number(bytes) : QString::number(value, 'f', 1);
    return number + QLatin1String(units[unit]);
}

QString subtitle(const RoomFile &file)
{
    QStringList parts;
    if (file.size > 0) {
        parts << humanSize(file.size);
    }
    if (file.uploaderName && !file.uploaderName->isEmpty()) {
        parts << *file.uploaderName;
    }
    return parts.join(QStringLiteral(" ・ "));
}

QString localName(const RoomFile &file)
{
    QString name = file.name;
    if (name.isEmpty()) {
        name = file.path.section(QLatin1Char('/'), -1);
    }
    // The later of the two separators decides: "a/b\c.pdf" gives "c.pdf". With neither present
    // both searches give -1 and the name is kept whole.
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    return cut >= 0 ? name.mid(cut + 1) : name;
}

} // namespace RoomFilesRules

RoomFilesLogic::RoomFilesLogic(qint64 roomId, RoomFilesView *view, QObject *parent)
    : QObject(parent), m_roomId(roomId), m_view(view)
{}

void RoomFilesLogic::open() { fireAndForget(TASK_LABEL(RoomFilesLogic::reload), reload()); }

QCoro::Task<> RoomFilesLogic::selectCategory(std::optional<QString> category)
{
    m_category = std::move(category);
    co_await reload();
}

QCoro::Task<> RoomFilesLogic::reload()
{
    // Marks this request as the newest. If two chips are pressed quickly, the first request holds
    // 1 and the counter stands at 2, so its answer is dropped below whatever order the answers
    // come in.
    const quint64 generation = ++m_generation;
    m_state = ListState::loading;
    emit stateChanged();
    auto files = co_await tryWhileAlive(this, ChatApiService::fetchRoomFiles(m_roomId, m_category));
    if (generation != m_generation) {
        co_return;
    }
    if (files) {
        m_files = std::move(*files);
        m_state = ListState::loaded;
    } else {
        // Emptied so that files() does not go on giving the rows of an earlier category after a
        // failure.
        m_files.clear();
        m_error = userFacingError(files.error());
        m_state = ListState::failed;
    }
    emit stateChanged();
}

QCoro::Task<> RoomFilesLogic::activate(RoomFile file)
{
    if (file.isImage()) {
        m_view->viewImage(file);
        co_return;
    }
    co_await download(std::move(file));
}

QCoro::Task<> RoomFilesLogic::download(RoomFile file)
{
    // A second tap (the second click of a double click) while the file is on its way does not
    // fetch and open it again.
    if (m_downloading.contains(file.path)) {
        co_return;
    }
    m_downloading.insert(file.path);
    // A named local, because the running coroutine uses the lambda's captures after it is
    // suspended; file is the parameter kept in this frame.
    const auto downloadAndOpen = [this, &file]() -> QCoro::Task<> {
        const QByteArray bytes = co_await whileAlive(this, ChatApiService::downloadAttachmentBytes(file.path));
        // Cleaned, never over another file, in the private downloads folder.
        const QString path = Downloads::save(RoomFilesRules::localName(file), bytes);
        if (!m_view->openFile(path)) {
            co_await whileAlive(this, m_view->offerSaveAs(path));
        }
    };
    const auto opened = co_await tryWhileAlive(this, downloadAndOpen());
    if (!opened) {
        DebugLogger::instance().log(QStringLiteral("ルームのファイル: ダウンロードに失敗"), opened.error());
        message(QStringLiteral("ダウンロードに失敗しました"));
    }
    // Reached after success and failure alike; an entry left behind would make later taps on this
    // file do nothing.
    m_downloading.remove(file.path);
}

QCoro::Task<> RoomFilesLogic::resend(RoomFile file)
{
    const auto resent = co_await tryWhileAlive(this, ChatApiService::resendRoomFile(m_roomId, file.path));
    if (!resent) {
        message(userFacingError(resent.error()));
        co_return;
    }
    m_resent = true;
    message(QStringLiteral("ルームに再送しました"));
}

QCoro::Task<> RoomFilesLogic::deleteFile(RoomFile file)
{
    const bool sure = co_await whileAlive(this, m_view->confirmDelete(file.name));
    if (!sure) {
        co_return;
    }
    const auto deleted = co_await tryWhileAlive(this, ChatApiService::deleteRoomFile(m_roomId, file.path));
    if (!deleted) {
        message(userFacingError(deleted.error()));
        co_return;
    }
    message(QStringLiteral("削除しました"));
    // The list is fetched again, in the chosen category, rather than the row being taken out
    // locally.
    co_await whileAlive(this, reload());
}
