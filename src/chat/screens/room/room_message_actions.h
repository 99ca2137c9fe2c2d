#pragma once

#include "chat/screens/room/message_actions_logic.h"
#include "chat/widgets/message_row_layout.h"

#include <QObject>
#include <QPointer>

class ComposerLogic;
class MessageActionSheet;
class ProgressDialog;
class RoomTimeline;
class QWidget;

// The message actions of one room screen: MessageActionsLogic shown with the ui kit's sheets and
// dialogs over the screen, and the screen's list input (taps and long presses on bubbles,
// attachments, reaction chips and react buttons) turned into those actions.
class RoomMessageActions : public QObject, private MessageActionsView {
    Q_OBJECT
public:
    RoomMessageActions(RoomTimeline &timeline, ComposerLogic &composer, qint64 roomId, QWidget *screen);
    ~RoomMessageActions() override;

    MessageActionsLogic *logic() const { return m_logic; }

    // A tap on a part of a message; nothing when it is not one of these actions' parts.
    void activate(const Message &message, const MessageHitTarget &target);
    // A long press or secondary click: the reaction's users for a chip, else the action sheet
    // (with the attachment when it can be faxed).
    void showContext(const Message &message, const MessageHitTarget &target);

private:
    void showMessage(const QString &text) override;
    QCoro::Task<std::optional<MessageSheetChoice>> showMessageSheet(QList<MessageActionEntry> entries) override;
    void updateMessageSheet(QList<MessageActionEntry> entries) override;
    QCoro::Task<std::optional<QString>> pickReactionEmoji() override;
    void showReactionUsers(const MessageReaction &reaction) override;
    QCoro::Task<bool> confirmDelete() override;
    void setProgressShown(bool shown) override;
    QCoro::Task<bool> confirmLowResolutionFax(QByteArray imageBytes) override;
    QCoro::Task<QByteArray> imageToPdf(QByteArray imageBytes) override;
    void openFaxSend(qint64 roomId, QByteArray pdf, QString documentName) override;
    QCoro::Task<> openDownloadedFile(QString path) override;
    void openImage(const QString &url) override;

    QWidget *m_screen;
    MessageActionsLogic *m_logic;
    QPointer<ProgressDialog> m_progress;
    QPointer<MessageActionSheet> m_sheet;
};
