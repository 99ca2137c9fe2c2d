#pragma once

#include "chat/models/room_file.h"
#include "fax/fax_api.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// What the files logic needs of its screen.
class RoomFilesView {
public:
    virtual ~RoomFilesView() = default;
    virtual void showMessage(const QString &text) = 0;
    // "ファイルを削除": true only when the user chose "削除".
    virtual QCoro::Task<bool> confirmDelete(QString name) = 0;
    // Shows the picture of an image file over the screen.
    virtual void viewImage(const RoomFile &file) = 0;
    // Opens a saved file with the desktop's default application; false when that did not happen
    // (a type not opened directly, or the desktop refused).
    virtual bool openFile(const QString &path) = 0;
    // Offers to keep a copy of the saved file elsewhere (the stand-in of a share sheet).
    virtual QCoro::Task<> offerSaveAs(QString path) = 0;

    // ---- fax ------------------------------------------------------------------------------------
    // A progress indicator over the screen that cannot be dismissed, until hidden.
    virtual void showProgress() {}
    virtual void hideProgress() {}
    // Asks before an image smaller than the fax page is faxed; true to go on.
    virtual QCoro::Task<bool> confirmLowResolution(QByteArray) { co_return true; }
    // The image as a one-page fax PDF (throws when it cannot be read).
    virtual QCoro::Task<QByteArray> imageToPdf(QByteArray image);
    // The document sheet of a cover sheet: the chosen file, none inside for the cover sheet
    // alone; none when dismissed.
    virtual QCoro::Task<std::optional<std::optional<RoomFile>>> pickCoverSheetDocument(QList<RoomFile>)
    {
        co_return std::nullopt;
    }
    // The cover-sheet form over the document (none: the cover sheet alone); its result, none when
    // left without one.
    virtual QCoro::Task<std::optional<FaxCoverSheetResult>> openCoverSheet(std::optional<QByteArray>, QString)
    {
        co_return std::nullopt;
    }
    // Opens the fax send screen over this screen (not waited for).
    virtual void openFaxSend(QByteArray, QString, bool) {}
};

namespace RoomFilesRules {
// "512B", "1.0KB", ... ("" below 1 byte): divided by 1024 while at least 1024, up to GB.
QString humanSize(qint64 bytes);
// The size text and the uploader's name, joined by " ・ "; empty when both are missing.
QString subtitle(const RoomFile &file);
// The name a download is saved under before cleaning: the file's name, else the last segment of
// its path; of that, the part after its last "/" or "\".
QString localName(const RoomFile &file);
// An image, or a file whose name ends in ".pdf" in any case.
bool isFaxable(const RoomFile &file);
// The chips: none (all files), then the three categories.
inline const QStringList categories{QStringLiteral("写真"), QStringLiteral("書類"), QStringLiteral("ファイル")};
} // namespace RoomFilesRules

// What one room holds in storage, by category, without pixels: the current list request, and
// viewing, downloading, posting again and deleting a file. Messages are shown only while the
// logic (the screen) still exists; an older list answer never replaces a newer request's.
class RoomFilesLogic : public QObject {
    Q_OBJECT
public:
    enum class ListState { loading, failed, loaded };

    RoomFilesLogic(qint64 roomId, RoomFilesView *view, QObject *parent = nullptr);

    // Starts the first list request (all files).
    void open();

    qint64 roomId() const { return m_roomId; }
    const std::optional<QString> &category() const { return m_category; }
    ListState listState() const { return m_state; }
    // The user-facing text of the failed list request.
    QString listError() const { return m_error; }
    const QList<RoomFile> &files() const { return m_files; }
    // The screen's result: a file was posted into the room again.
    bool resent() const { return m_resent; }

    // Any chip, the chosen one included: sets the category and reloads.
    QCoro::Task<> selectCategory(std::optional<QString> category);
    QCoro::Task<> reload();
    // A tap on a row: the picture of an image, else the file downloaded and opened.
    QCoro::Task<> activate(RoomFile file);
    // Fetches, saves and opens the file (or offers to keep a copy); ignored while the same file
    // is already on its way.
    QCoro::Task<> download(RoomFile file);
    QCoro::Task<> resend(RoomFile file);
    QCoro::Task<> deleteFile(RoomFile file);
    // "FAX で送信": the file as a PDF (an image converted after the low-resolution question) to the
    // fax send screen.
    QCoro::Task<> sendFax(RoomFile file);
    // "送付状": a document of the list (or none), the cover-sheet form, then the fax send screen.
    QCoro::Task<> createCoverSheet();

signals:
    void stateChanged();

private:
    void message(const QString &text) { m_view->showMessage(text); }
    // The file's bytes as a fax PDF under the progress indicator; none after a failure (shown).
    QCoro::Task<std::optional<QByteArray>> preparePdf(RoomFile file, bool askAboutResolution);

    qint64 m_roomId;
    RoomFilesView *m_view;
    std::optional<QString> m_category;
    ListState m_state = ListState::loading;
    QString m_error;
    QList<RoomFile> m_files;
    quint64 m_generation = 0;
    bool m_resent = false;
    // Storage paths of the downloads in flight.
    QSet<QString> m_downloading;
};
