/*
 * Connects the room screen's message list to MessageActionsLogic in both directions. Taps and long
 * presses enter through activate and showContext, which start the logic's coroutines without
 * waiting for them. The logic then calls back through the privately inherited MessageActionsView,
 * whose overrides open sheets, dialogs and other screens over m_screen and return the user's
 * answer. The action sheet and the progress dialog are held in QPointers, so a callback that comes
 * after one was destroyed finds null instead of a dead widget.
 */
#include "chat/screens/room/room_message_actions.h"

#include "base/app_exception.h"
#include "base/task_util.h"
#include "chat/screens/room/image_viewer_screen.h"
#include "chat/utils/attachment_util.h"
#include "chat/widgets/reaction_users_sheet.h"
#include "core/log/debug_logger.h"
#include "core/theme/app_theme.h"
#include "fax/ui/fax_resolution_notice.h"
#include "fax/ui/fax_send_screen.h"
#include "platform/downloads.h"
#include "ui/app_icons.h"
#include "ui/in_window_dialog.h"
#include "ui/navigator.h"
#include "ui/widgets/app_message.h"
#include "ui/widgets/emoji_picker.h"
#include "ui/widgets/progress_dialog.h"

#include <QFileInfo>
#include <QPushButton>

namespace {
QIcon entryIcon(MessageActionEntry::Kind kind)
{
    // Shared by every icon except delete, which takes the theme's secondary colour.
    const QColor grey(0x61, 0x61, 0x61);
    switch (kind) {
    case MessageActionEntry::Kind::reply:
        return appIcon(AppIcon::Reply, grey, 22);
    case MessageActionEntry::Kind::fax:
        return appIcon(AppIcon::Fax, grey, 22);
    case MessageActionEntry::Kind::copy:
        return appIcon(AppIcon::Copy, grey, 22);
    case MessageActionEntry::Kind::copyNumber:
        return appIcon(AppIcon::Phone, grey, 22);
    case MessageActionEntry::Kind::edit:
        return appIcon(AppIcon::Edit, grey, 22);
    case MessageActionEntry::Kind::remove:
        return appIcon(AppIcon::Delete, QColor::fromRgba(ThemeColors::secondary), 22);
    }
    // Reached when kind matches none of the cases above; the entry then gets a null icon.
    return {};
}
} // namespace

// The screen is the QObject parent, so this object goes when the screen does. The logic is given
// this object both as its view and as its parent.
RoomMessageActions::RoomMessageActions(RoomTimeline &timeline, ComposerLogic &composer, qint64 roomId, QWidget *screen)
    : QObject(screen), m_screen(screen), m_logic(new MessageActionsLogic(timeline, composer, roomId, this, this))
{}

RoomMessageActions::~RoomMessageActions()
{
    // Work may still be running when the room goes, so its progress dialog is taken down here. The
    // pointer is already null if the dialog was destroyed first.
    if (m_progress) {
        m_progress->close();
    }
}

void RoomMessageActions::activate(const Message &message, const MessageHitTarget &target)
{
    switch (target.kind) {
    case MessageHitTarget::Kind::reactButton:
        fireAndForget(TASK_LABEL(MessageActionsLogic::showReactionPicker), m_logic->showReactionPicker(message));
        break;
    case MessageHitTarget::Kind::reactionChip:
        // The index must fit this message's own list. With two reactions, 0 and 1 toggle a chip,
        // while -1 or 2 does nothing.
        if (target.index >= 0 && target.index < message.reactions.size()) {
            fireAndForget(TASK_LABEL(MessageActionsLogic::toggleReaction),
                          m_logic->toggleReaction(message, message.reactions.at(target.index).emoji));
        }
        break;
    case MessageHitTarget::Kind::attachment:
        if (target.index >= 0 && target.index < message.attachments.size()) {
            fireAndForget(TASK_LABEL(MessageActionsLogic::activateAttachment),
                          m_logic->activateAttachment(message.attachments.at(target.index)));
        }
        break;
    // Hits on other parts of the row are ignored.
    default:
        break;
    }
}

void RoomMessageActions::showContext(const Message &message, const MessageHitTarget &target)
{
    if (target.kind == MessageHitTarget::Kind::reactionChip) {
        // The return below keeps a press on a chip from opening the action sheet as well.
        m_logic->showReactionUsers(message, target.index);
        return;
    }
    // Stays empty for a press on the bubble itself or on an attachment that is neither an image
    // nor faxable. The action sheet opens in either case, with or without an attachment to fax.
    std::optional<Attachment> fax;
    if (target.kind == MessageHitTarget::Kind::attachment && target.index >= 0
        && target.index < message.attachments.size()) {
        const Attachment &a = message.attachments.at(target.index);
        if (attachmentIsImage(a) || attachmentCanFax(a)) {
            fax = a;
        }
    }
    fireAndForget(TASK_LABEL(MessageActionsLogic::showMessageActions), m_logic->showMessageActions(message, fax));
}

// ---- MessageActionsView -----------------------------------------------------------------------------

void RoomMessageActions::showMessage(const QString &text) { showAppMessage(m_screen, text); }

QCoro::Task<std::optional<MessageSheetChoice>> RoomMessageActions::showMessageSheet(QList<MessageActionEntry> entries)
{
    // Options are built in the order of entries, because updateMessageSheet later matches buttons
    // to entries by position.
    QList<SheetOption> options;
    for (const MessageActionEntry &e : entries) {
        options << SheetOption(e.label, e.destructive, false, entryIcon(e.kind));
    }
    auto *sheet = new MessageActionSheet(options);
    // Must be set before the update below, which does nothing while m_sheet is null. That update
    // applies the enabled flags before the sheet is shown.
    m_sheet = sheet;
    updateMessageSheet(entries);
    co_return co_await sheet->showIn(m_screen);
}

void RoomMessageActions::updateMessageSheet(QList<MessageActionEntry> entries)
{
    // An update that comes after the sheet was destroyed has nothing left to change.
    if (!m_sheet) {
        return;
    }
    const QList<QPushButton *> buttons = m_sheet->entryButtons();
    // Entry i belongs to button i, so callers must pass the entries in the order the sheet was
    // built with. The shorter list ends the loop: three entries against two buttons set the first
    // two.
    for (int i = 0; i < entries.size() && i < buttons.size(); ++i) {
        buttons.at(i)->setEnabled(entries.at(i).enabled);
    }
}

QCoro::Task<std::optional<QString>> RoomMessageActions::pickReactionEmoji()
{
    co_return co_await EmojiPickerSheet::pick(m_screen);
}

void RoomMessageActions::showReactionUsers(const MessageReaction &reaction)
{
    ReactionUsersSheet::showOver(m_screen, reaction);
}

QCoro::Task<bool> RoomMessageActions::confirmDelete()
{
    co_return co_await InWindowDialog::confirm(m_screen, QStringLiteral("メッセージ削除"),
                                               QStringLiteral("このメッセージを削除しますか？"), QStringLiteral("削除"),
                                               QStringLiteral("キャンセル"), true);
}

void RoomMessageActions::setProgressShown(bool shown)
{
    // Repeated calls are harmless: a second true keeps the dialog already up, and false without a
    // dialog does nothing.
    if (shown && !m_progress) {
        m_progress = ProgressDialog::showOver(m_screen);
    } else if (!shown && m_progress) {
        m_progress->close();
        m_progress = nullptr;
    }
}

QCoro::Task<bool> RoomMessageActions::confirmLowResolutionFax(QByteArray imageBytes)
{
    // The leading :: selects the free function. Without it the name would resolve to this member,
    // which takes one argument.
    co_return co_await ::confirmLowResolutionFax(m_screen, std::move(imageBytes));
}

QCoro::Task<QByteArray> RoomMessageActions::imageToPdf(QByteArray imageBytes)
{
    co_return co_await imageToFaxPdf(std::move(imageBytes));
}

void RoomMessageActions::openFaxSend(qint64 roomId, QByteArray pdf, QString documentName)
{
    Navigator *navigator = Navigator::of(m_screen);
    // Without a navigator around the screen there is nowhere to push, and the PDF is dropped
    // without a message.
    if (!navigator) {
        return;
    }
    // The push is not awaited, so the logic gets control back without waiting for the fax screen's
    // task to end.
    fireAndForget(TASK_LABEL(RoomMessageActions::openFaxSend),
                  navigator->push(new FaxSendScreen(roomId, std::move(pdf), std::move(documentName), false),
                                  FaxSendScreen::routeName));
}

QCoro::Task<> RoomMessageActions::openDownloadedFile(QString path)
{
    // The coroutine can outlast the screen while a dialog is open. This object is the screen's
    // child and would be gone too, so code after an await must use this local pointer and not
    // m_screen.
    QPointer<QWidget> screen(m_screen);
    const QString name = QFileInfo(path).fileName();
    if (Downloads::opensDirectly(name)) {
        if (Downloads::open(path)) {
            co_return;
        }
        // Continues to saveAs below without the question asked in the other branch.
        DebugLogger::instance().log(QStringLiteral("ルームの添付ファイル: 既定のアプリで開けませんでした"));
    } else {
        // A type that could run something is never opened from here; it may be kept elsewhere.
        DebugLogger::instance().log(QStringLiteral("ルームの添付ファイル: 直接は開かない種類のファイル"));
        if (!screen) {
            co_return;
        }
        const bool save = co_await InWindowDialog::confirm(
            screen, QStringLiteral("ファイルを保存"),
            QStringLiteral("「") + name
                + QStringLiteral("」は安全のためこのアプリから直接開けません。名前を付けて保存しますか？"),
            QStringLiteral("保存…"), QStringLiteral("キャンセル"));
        // Ends on a cancel, and also when the screen was destroyed while the question was open.
        if (!save || !screen) {
            co_return;
        }
    }
    if (!screen) {
        co_return;
    }
    try {
        co_await Downloads::saveAs(screen, path);
    } catch (const AppException &) {
        DebugLogger::instance().log(QStringLiteral("ルームの添付ファイル: 名前を付けて保存に失敗"),
                                    std::current_exception());
        // Checked again because the screen may have gone while saveAs was running; the failure is
        // then logged but not shown.
        if (screen) {
            showAppMessage(screen, QStringLiteral("ファイルを保存できませんでした"));
        }
    }
}

void RoomMessageActions::openImage(const QString &url) { ImageViewerScreen::open(m_screen, url); }
