/*
 * Carries out what a user can do with a message or an attachment: react, reply, edit, copy,
 * delete, fax, download and open. The view shows a sheet, and the choice made there goes to
 * runChoice, which hands it to methods that also check their own conditions. Results from the hub
 * go into the timeline, replies and edits go to the composer, and pickers and notices go through
 * the view. The room can close during a wait, so the coroutines check alive() again before they go
 * on to use these.
 */
#include "chat/screens/room/message_actions_logic.h"

#include "auth/auth_service.h"
#include "base/task_util.h"
#include "chat/screens/fax_preparation.h"
#include "chat/screens/room/composer_logic.h"
#include "chat/screens/room/room_timeline.h"
#include "chat/services/chat_api_service.h"
#include "chat/utils/attachment_util.h"
#include "core/errors/user_facing_error.h"
#include "core/log/debug_logger.h"
#include "core/sip_text/phone_extract.h"
#include "platform/clipboard.h"
#include "platform/downloads.h"

#include <QUrl>

namespace {
// Both kinds of slash count and the later one wins: "C:\docs\a.pdf" gives "a.pdf". A name without
// a slash comes back whole, and one that ends in a slash gives an empty string.
QString afterLastSeparator(const QString &name)
{
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    return cut >= 0 ? name.mid(cut + 1) : name;
}

// Turns absent and empty into the same empty string, so callers need only one test.
QString nonEmpty(const std::optional<QString> &value) { return value && !value->isEmpty() ? *value : QString(); }
} // namespace

MessageActionsLogic::MessageActionsLogic(RoomTimeline &timeline, ComposerLogic &composer, qint64 roomId,
                                         MessageActionsView *view, QObject *parent)
    : QObject(parent), m_timeline(&timeline), m_composer(&composer), m_roomId(roomId), m_view(view)
{}

// The two pointers are tested before isOpen is called; startReply and startEditing rely on this
// check before they use m_composer.
bool MessageActionsLogic::alive() const { return m_timeline && m_composer && m_timeline->isOpen(); }

bool MessageActionsLogic::isMine(const Message &message)
{
    // Without a signed-in user no message counts as the user's own, so editing and deleting are
    // not offered.
    const auto me = AuthService::userId();
    return me && message.userId == *me;
}

// ---- reactions -------------------------------------------------------------------------------------

QCoro::Task<> MessageActionsLogic::showReactionPicker(Message message)
{
    // The message is taken by value, here and in the other coroutines, because a reference could
    // dangle once the coroutine is suspended.
    if (!message.id || !alive()) {
        co_return;
    }
    // The sheet gets no entries, so only its reaction choices can lead anywhere; runChoice is
    // given the same empty list and ignores an entry index.
    const std::optional<MessageSheetChoice> choice = co_await whileAlive(this, m_view->showMessageSheet({}));
    if (!alive()) {
        co_return;
    }
    co_await whileAlive(this, runChoice(std::move(message), std::nullopt, {}, choice));
}

QCoro::Task<> MessageActionsLogic::showFullReactionPicker(Message message)
{
    if (!message.id || !alive()) {
        co_return;
    }
    const std::optional<QString> emoji = co_await whileAlive(this, m_view->pickReactionEmoji());
    // A cancelled picker and an empty emoji both end here without a request.
    if (!alive() || !emoji || emoji->isEmpty()) {
        co_return;
    }
    co_await whileAlive(this, toggleReaction(std::move(message), *emoji));
}

QCoro::Task<> MessageActionsLogic::toggleReaction(Message message, QString emoji)
{
    if (!message.id || !alive()) {
        co_return;
    }
    const qint64 id = *message.id;
    const auto reactions = co_await tryWhileAlive(this, ChatApiService::toggleReaction(id, emoji));
    // Checked before the answer is read, so a closed room gets neither the new reactions nor an
    // error notice.
    if (!alive()) {
        co_return;
    }
    if (reactions) {
        // The hub's list replaces the reactions of the message as it is now (it may have been
        // edited meanwhile); nothing changed before this answer.
        m_timeline->setReactions(id, *reactions);
    } else {
        m_view->showMessage(QStringLiteral("リアクションに失敗しました: ")
                            + userFacingError(reactions.error(), QStringLiteral("ChatRoomScreen._toggleReaction")));
    }
}

void MessageActionsLogic::showReactionUsers(const Message &message, int reactionIndex)
{
    // An index outside the message's current reactions is ignored.
    if (reactionIndex >= 0 && reactionIndex < message.reactions.size()) {
        m_view->showReactionUsers(message.reactions.at(reactionIndex));
    }
}

// ---- the action sheet ------------------------------------------------------------------------------

QStringList MessageActionsLogic::copyableNumbers(const Message &message)
{
    QStringList numbers;
    for (const PhoneNumberMatch &match : extractPhoneNumbers(message.content)) {
        // Compared in normalized form, so a number written twice in different ways is offered
        // once, at the place of its first appearance.
        if (!numbers.contains(match.normalized)) {
            numbers << match.normalized;
        }
    }
    return numbers;
}

QList<MessageActionEntry> MessageActionsLogic::actionEntries(const Message &message, bool withFaxAttachment) const
{
    using Kind = MessageActionEntry::Kind;
    // The order built here matters: a choice comes back as an index into this list.
    QList<MessageActionEntry> entries;
    // Replying and editing wait for a send under way (and a reply for the edit open): while they
    // cannot start, they are not offered.
    if (m_composer && m_composer->canStartReply()) {
        entries << MessageActionEntry{Kind::reply, QStringLiteral("返信"), QString(), false};
    }
    if (withFaxAttachment) {
        entries << MessageActionEntry{Kind::fax, QStringLiteral("FAXで送信"), QString(), false};
    }
    // A message without text, such as one with only files, has nothing to copy.
    if (!message.content.isEmpty()) {
        entries << MessageActionEntry{Kind::copy, QStringLiteral("コピー"), QString(), false};
    }
    for (const QString &number : copyableNumbers(message)) {
        // The number travels in the entry itself, since the label has more text around it.
        entries << MessageActionEntry{Kind::copyNumber, number + QStringLiteral(" をコピー"), number, false};
    }
    if (m_composer && isMine(message)) {
        if (m_composer->canStartEdit()) {
            entries << MessageActionEntry{Kind::edit, QStringLiteral("編集"), QString(), false};
        }
        // Deleting does not depend on the composer, so it is offered even while a send is under
        // way.
        entries << MessageActionEntry{Kind::remove, QStringLiteral("削除"), QString(), true};
    }
    return entries;
}

QCoro::Task<> MessageActionsLogic::showMessageActions(Message message, std::optional<Attachment> faxAttachment)
{
    if (!message.id || !alive()) {
        co_return;
    }
    // One snapshot serves both the sheet and runChoice, so the chosen index means the same entry
    // in both.
    const QList<MessageActionEntry> entries = actionEntries(message, faxAttachment.has_value());
    // Each update starts from the same snapshot and changes only which entries are enabled. Adding
    // or removing rows while the sheet is open would make its indexes point at other actions.
    const auto follow = [this, entries] {
        if (alive()) {
            m_view->updateMessageSheet(withAvailability(entries));
        }
    };
    // Connected before the sheet is shown, so a send that starts or ends while it is open is not
    // missed.
    const QMetaObject::Connection following = connect(m_composer, &ComposerLogic::sendingChanged, this, follow);
    auto shown = m_view->showMessageSheet(entries);
    const std::optional<MessageSheetChoice> choice = co_await whileAlive(this, std::move(shown));
    // The sheet is done by now, and later send changes must not try to update it.
    disconnect(following);
    if (!alive()) {
        co_return;
    }
    co_await whileAlive(this, runChoice(std::move(message), std::move(faxAttachment), entries, choice));
}

QList<MessageActionEntry> MessageActionsLogic::withAvailability(QList<MessageActionEntry> entries) const
{
    // Only replying and editing depend on the composer; other entries pass through unchanged. An
    // entry left out when the sheet opened, because a send was running, is not added later.
    for (MessageActionEntry &entry : entries) {
        if (entry.kind == MessageActionEntry::Kind::reply) {
            entry.enabled = m_composer && m_composer->canStartReply();
        } else if (entry.kind == MessageActionEntry::Kind::edit) {
            entry.enabled = m_composer && m_composer->canStartEdit();
        }
    }
    return entries;
}

QCoro::Task<> MessageActionsLogic::runChoice(Message message, std::optional<Attachment> faxAttachment,
                                             QList<MessageActionEntry> entries,
                                             std::optional<MessageSheetChoice> choice)
{
    // No choice means that the sheet was cancelled.
    if (!choice) {
        co_return;
    }
    switch (choice->kind) {
    case MessageSheetChoice::Kind::reaction:
        co_await toggleReaction(std::move(message), choice->emoji);
        co_return;
    case MessageSheetChoice::Kind::morePicker:
        co_await showFullReactionPicker(std::move(message));
        co_return;
    case MessageSheetChoice::Kind::entry:
        break;
    }
    // Guards the at() below against an index that does not fit the list, including any index when
    // the sheet had no entries.
    if (choice->entry < 0 || choice->entry >= entries.size()) {
        co_return;
    }
    const MessageActionEntry entry = entries.at(choice->entry);
    switch (entry.kind) {
    case MessageActionEntry::Kind::reply:
        // The composer decides again at this point: if a send started after the sheet opened, it
        // refuses and nothing happens. Editing works the same way.
        startReply(message);
        break;
    case MessageActionEntry::Kind::fax:
        if (faxAttachment) {
            co_await sendAttachmentFax(*faxAttachment);
        }
        break;
    case MessageActionEntry::Kind::copy:
    case MessageActionEntry::Kind::copyNumber:
        // Copies the whole text of the message or just the chosen number, depending on the entry.
        Clipboard::setText(entry.kind == MessageActionEntry::Kind::copy ? message.content : entry.number);
        if (alive()) {
            m_view->showMessage(QStringLiteral("コピーしました"));
        }
        break;
    case MessageActionEntry::Kind::edit:
        startEditing(message);
        break;
    case MessageActionEntry::Kind::remove:
        co_await confirmDelete(std::move(message));
        break;
    }
}

// The alive() test comes first and stops the call when the composer is gone. False means that the
// reply did not start.
bool MessageActionsLogic::startReply(const Message &message) { return alive() && m_composer->startReply(message); }

bool MessageActionsLogic::startEditing(const Message &message) { return alive() && m_composer->startEdit(message); }

QCoro::Task<> MessageActionsLogic::confirmDelete(Message message)
{
    if (!message.id || !alive()) {
        co_return;
    }
    const bool sure = co_await whileAlive(this, m_view->confirmDelete());
    // The room may have closed while the question was open; then nothing is deleted, even if the
    // user agreed.
    if (!alive() || !sure) {
        co_return;
    }
    // The id is kept on its own for use after the request, when the message leaves the timeline.
    const qint64 id = *message.id;
    const auto deleted = co_await tryWhileAlive(this, ChatApiService::deleteMessage(id));
    if (!alive()) {
        co_return;
    }
    if (!deleted) {
        m_view->showMessage(QStringLiteral("削除に失敗しました: ")
                            + userFacingError(deleted.error(), QStringLiteral("ChatRoomScreen._confirmDelete")));
        co_return;
    }
    // Removed only after the request succeeded; after a failure the message stays in the list and
    // a notice is shown.
    m_timeline->removeDeleted(id);
}

// ---- attachments -----------------------------------------------------------------------------------

QCoro::Task<> MessageActionsLogic::sendAttachmentFax(Attachment attachment)
{
    if (!alive()) {
        co_return;
    }
    const QString path = nonEmpty(attachment.path);
    // Faxing works from the storage path, so an attachment that has only a URL is turned down with
    // a notice.
    if (path.isEmpty()) {
        m_view->showMessage(QStringLiteral("このファイルは FAX 送信できません"));
        co_return;
    }
    // The preparation asks between its steps whether it is still wanted.
    QPointer<MessageActionsLogic> self(this);
    // The steps hold the view pointer itself and not this object, which may be gone when one of
    // them runs; alive is the only step that asks self.
    MessageActionsView *view = m_view;
    FaxPreparationSteps steps;
    steps.alive = [self] { return self && self->alive(); };
    steps.progress = [view](bool shown) { view->setProgressShown(shown); };
    steps.confirmLowResolution = [view](QByteArray image) { return view->confirmLowResolutionFax(std::move(image)); };
    steps.imageToPdf = [view](QByteArray image) { return view->imageToPdf(std::move(image)); };
    steps.message = [view](const QString &text) { view->showMessage(text); };
    steps.logContext = QStringLiteral("ChatRoomScreen._sendAttachmentFax");
    const std::optional<QByteArray> pdf =
        co_await whileAlive(this, prepareFaxPdf(std::move(steps), path, !attachmentIsPdf(attachment), true));
    // Without a PDF there is nothing to send, and the fax page is not opened. Notices from the
    // preparation go through its message step.
    if (!alive() || !pdf) {
        co_return;
    }
    const QString name = nonEmpty(attachment.name);
    // The fax page gets a general name when the attachment has none.
    m_view->openFaxSend(m_roomId, *pdf, name.isEmpty() ? QStringLiteral("ファイル") : name);
}

QString MessageActionsLogic::downloadName(const Attachment &attachment)
{
    // The name is tried first, then the storage path, then the URL. With no name and the path
    // "files/7/a.pdf" the result is "a.pdf". Only the path part of a URL is used, so a query does
    // not end up in the file name.
    QString name = nonEmpty(attachment.name);
    if (name.isEmpty()) {
        const QString path = nonEmpty(attachment.path);
        name = path.isEmpty() ? QUrl(attachment.url).path().section(QLatin1Char('/'), -1)
                              : path.section(QLatin1Char('/'), -1);
    }
    // A given name may hold folders as well, so it is also cut to its last part. The result is
    // empty if the source ends in a slash.
    return afterLastSeparator(name);
}

QCoro::Task<> MessageActionsLogic::downloadAttachment(Attachment attachment)
{
    if (!alive()) {
        co_return;
    }
    const QString path = nonEmpty(attachment.path);
    // With neither a storage path nor a URL there is nothing to fetch, and the download ends
    // without a notice.
    if (path.isEmpty() && attachment.url.isEmpty()) {
        co_return;
    }
    // Empty when the room closed meanwhile.
    const auto fetchAndSave = [this, &path, &attachment]() -> QCoro::Task<std::optional<QString>> {
        // A URL is fetched only from the hub's own host under its file paths (the service
        // refuses anything else); the storage path is preferred.
        QByteArray bytes;
        if (path.isEmpty()) {
            bytes = co_await whileAlive(this, ChatApiService::downloadAttachmentFromUrl(attachment.url));
        } else {
            bytes = co_await whileAlive(this, ChatApiService::downloadAttachmentBytes(path));
        }
        // Bytes that arrive after the room has closed are dropped and no file is written.
        if (!alive()) {
            co_return std::nullopt;
        }
        // Cleaned, never over another file, in the private downloads folder.
        co_return Downloads::save(downloadName(attachment), bytes);
    };
    // The lambda refers to path and attachment in this coroutine, so it has to be awaited here and
    // not started on its own. There are three outcomes: an error, a value without a path when the
    // room closed, and the path of the saved file.
    const auto saved = co_await tryWhileAlive(this, fetchAndSave());
    if (!saved) {
        DebugLogger::instance().log(QStringLiteral("ルームの添付ファイル: ダウンロードに失敗"), saved.error());
        // The failure is logged in either case, but the notice needs an open room.
        if (alive()) {
            m_view->showMessage(QStringLiteral("ダウンロードに失敗しました"));
        }
        co_return;
    }
    // The first star takes the value out of the result, the second the path out of the optional.
    if (*saved) {
        co_await whileAlive(this, m_view->openDownloadedFile(**saved));
    }
}

void MessageActionsLogic::openImage(const QString &url)
{
    if (alive()) {
        m_view->openImage(url);
    }
}

QCoro::Task<> MessageActionsLogic::activateAttachment(Attachment attachment)
{
    // Images are tested first, so they open in the viewer and are not downloaded. Of the rest,
    // only renderable attachments are downloaded and opened; for others nothing happens.
    if (attachmentIsImage(attachment)) {
        openImage(ChatApiService::imageProxyUrl(nonEmpty(attachment.path)));
        co_return;
    }
    if (attachmentIsRenderable(attachment)) {
        co_await downloadAttachment(std::move(attachment));
    }
}
