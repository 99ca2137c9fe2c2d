#pragma once

#include "chat/models/message.h"
#include "chat/widgets/message_action_sheet.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

class ComposerLogic;
class RoomTimeline;

// One entry of a message's action sheet, under the quick reaction row.
struct MessageActionEntry {
    enum class Kind { reply, fax, copy, copyNumber, edit, remove };
    Kind kind = Kind::reply;
    QString label;
    // The number a "… をコピー" entry copies.
    QString number;
    bool destructive = false;
    // False while the entry cannot start (shown greyed out, not chosen).
    bool enabled = true;

    bool operator==(const MessageActionEntry &) const = default;
};

// What the message actions need of the room screen: the sheets and dialogs (each completes
// with none when dismissed), the progress indicator, the hand-offs to other screens.
class MessageActionsView {
public:
    virtual ~MessageActionsView() = default;

    virtual void showMessage(const QString &text) = 0;
    // A bottom sheet with the quick reaction row and, below a divider, the entries (none: the
    // reaction picker, the row alone).
    virtual QCoro::Task<std::optional<MessageSheetChoice>> showMessageSheet(QList<MessageActionEntry> entries) = 0;
    // The sheet now open shows these entries (the same ones, in the same order) as enabled or not.
    virtual void updateMessageSheet(QList<MessageActionEntry> entries) = 0;
    // The full emoji picker in a bottom sheet; the chosen emoji.
    virtual QCoro::Task<std::optional<QString>> pickReactionEmoji() = 0;
    virtual void showReactionUsers(const MessageReaction &reaction) = 0;
    // "メッセージ削除": true only for "削除".
    virtual QCoro::Task<bool> confirmDelete() = 0;
    // The modal progress indicator that a tap outside does not close.
    virtual void setProgressShown(bool shown) = 0;
    // The low-resolution question before an image is faxed: true to go on.
    virtual QCoro::Task<bool> confirmLowResolutionFax(QByteArray imageBytes) = 0;
    // The image as a one-page fax PDF (off the UI thread); throws when it cannot be read.
    virtual QCoro::Task<QByteArray> imageToPdf(QByteArray imageBytes) = 0;
    virtual void openFaxSend(qint64 roomId, QByteArray pdf, QString documentName) = 0;
    // Opens a downloaded file with the default application when its type allows; anything else,
    // or a refusal of the desktop, is offered for saving elsewhere.
    virtual QCoro::Task<> openDownloadedFile(QString path) = 0;
    // The full-window image viewer.
    virtual void openImage(const QString &url) = 0;
};

// What a user does with one message of a room, without pixels: reactions (no change before the
// hub answered), the action sheet and its entries, replies and edits (started in the room's
// composer), deleting, copying, faxing, downloading and viewing attachments. What changes the
// room's messages goes through its timeline. Every awaited step checks that the room screen is
// still open (its timeline) before it touches anything.
class MessageActionsLogic : public QObject {
    Q_OBJECT
public:
    MessageActionsLogic(RoomTimeline &timeline, ComposerLogic &composer, qint64 roomId, MessageActionsView *view,
                        QObject *parent = nullptr);

    // ---- reactions ---------------------------------------------------------------------------
    // The react button: the quick reaction row alone.
    QCoro::Task<> showReactionPicker(Message message);
    QCoro::Task<> showFullReactionPicker(Message message);
    QCoro::Task<> toggleReaction(Message message, QString emoji);
    void showReactionUsers(const Message &message, int reactionIndex);

    // ---- the action sheet --------------------------------------------------------------------
    // The entries offered for the message: "返信", "FAXで送信" (with a fax attachment), "コピー",
    // one "… をコピー" per number, and "編集" and "削除" for the user's own messages. "返信" and
    // "編集" only while they can start (no send under way; "返信" not during an edit).
    QList<MessageActionEntry> actionEntries(const Message &message, bool withFaxAttachment) const;
    // The sheet of the message's actions. A send that starts while it is open greys "返信" and
    // "編集" out until it ends (the rows stay where they are, so nothing moves under the pointer):
    // they cannot start meanwhile.
    QCoro::Task<> showMessageActions(Message message, std::optional<Attachment> faxAttachment = std::nullopt);
    // The phone numbers of the content, digits only, each once in order of first appearance.
    static QStringList copyableNumbers(const Message &message);

    bool startReply(const Message &message);
    bool startEditing(const Message &message);
    QCoro::Task<> confirmDelete(Message message);

    // ---- attachments -------------------------------------------------------------------------
    QCoro::Task<> sendAttachmentFax(Attachment attachment);
    QCoro::Task<> downloadAttachment(Attachment attachment);
    void openImage(const QString &url);
    // A tap on an attachment: the viewer for an image, else the download.
    QCoro::Task<> activateAttachment(Attachment attachment);

    // The name a download is saved under before cleaning: the attachment's name, else the last
    // segment of its storage path (or URL path); of that the part after the last "/" or "\".
    static QString downloadName(const Attachment &attachment);

private:
    bool alive() const;
    // The message is the signed-in user's.
    static bool isMine(const Message &message);
    // The entries with "返信" and "編集" enabled only while they can start.
    QList<MessageActionEntry> withAvailability(QList<MessageActionEntry> entries) const;
    QCoro::Task<> runChoice(Message message, std::optional<Attachment> faxAttachment, QList<MessageActionEntry> entries,
                            std::optional<MessageSheetChoice> choice);

    QPointer<RoomTimeline> m_timeline;
    QPointer<ComposerLogic> m_composer;
    qint64 m_roomId;
    MessageActionsView *m_view;
};
