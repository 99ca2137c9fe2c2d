#pragma once

#include "chat/screens/files/room_files_logic.h"

#include <QPoint>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class PlainLabel;
class ProgressDialog;
class QListView;
class QModelIndex;
class QPushButton;
class QStackedWidget;
class RoomFileListModel;

// What one room holds in storage: a thin page over RoomFilesLogic with the category chips and a
// list view over a model (the rows are painted, so a room of thousands of files costs what its
// visible rows cost).
class RoomFilesScreen : public QWidget, public RoomFilesView {
    Q_OBJECT
public:
    static inline const QString routeName = QStringLiteral("room-files");
    // The full-screen picture of an image file.
    static inline const QString imageRouteName = QStringLiteral("room-file-image");

    explicit RoomFilesScreen(qint64 roomId, QWidget *parent = nullptr);

    // Pushes the screen for the room on the context's navigator (route "room-files") and completes
    // with its result: true after a file was posted into the room again.
    static QCoro::Task<QVariant> open(QWidget *context, qint64 roomId);

    RoomFilesLogic *logic() const { return m_logic; }
    QListView *listView() const { return m_list; }
    // The row menu of that file ("ダウンロード", "ルームに送信（再送）", "削除").
    QCoro::Task<> openFileMenu(RoomFile file);
    // What the menu button of a file's row is called ("見積書.pdfのメニュー").
    static QString fileMenuName(const RoomFile &file);

    // ---- RoomFilesView ----------------------------------------------------------------------------
    void showMessage(const QString &text) override;
    QCoro::Task<bool> confirmDelete(QString name) override;
    void viewImage(const RoomFile &file) override;
    bool openFile(const QString &path) override;
    QCoro::Task<> offerSaveAs(QString path) override;
    void showProgress() override;
    void hideProgress() override;
    QCoro::Task<bool> confirmLowResolution(QByteArray bytes) override;
    QCoro::Task<QByteArray> imageToPdf(QByteArray image) override;
    QCoro::Task<std::optional<std::optional<RoomFile>>> pickCoverSheetDocument(QList<RoomFile> candidates) override;
    QCoro::Task<std::optional<FaxCoverSheetResult>> openCoverSheet(std::optional<QByteArray> pdf,
                                                                   QString name) override;
    void openFaxSend(QByteArray pdf, QString name, bool isCoverSheet) override;

private:
    void refresh();
    // A click on a row opens the file, one on its menu glyph the file's menu; Enter and the
    // row's accessible "Press" (no point) open the file.
    void pressRow(const QModelIndex &index, std::optional<QPoint> point);
    bool eventFilter(QObject *watched, QEvent *event) override;

    RoomFilesLogic *m_logic = nullptr;
    QList<QPushButton *> m_chips;
    QStackedWidget *m_stack = nullptr;
    QListView *m_list = nullptr;
    RoomFileListModel *m_model = nullptr;
    PlainLabel *m_message = nullptr;
    QWidget *m_busy = nullptr;
    QPointer<ProgressDialog> m_progress;
};
