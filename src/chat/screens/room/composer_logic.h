#pragma once

#include "chat/models/message.h"
#include "chat/models/user.h"
#include "chat/screens/room/composer_draft.h"
#include "chat/screens/room/mention_completer.h"
#include "chat/screens/room/optimistic_send.h"

#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTime>

#include <qcoro/qcorotask.h>

#include <optional>

class RoomMembers;
class RoomTimeline;

// The choices of the composer's options sheet.
enum class ComposerOption { attachFile = 0, notifyNow = 1, notifyAt = 2 };

// What the composer's logic needs of the room screen: the composer's text as the logic sets it,
// the message banner, and the pickers (each completes with none when cancelled).
class ComposerView {
public:
    virtual ~ComposerView() = default;

    // The logic put new text into the composer (the caret at that index).
    virtual void composerTextSet(const QString &text, int caret) = 0;
    virtual void showMessage(const QString &text) = 0;
    virtual QCoro::Task<std::optional<QStringList>> pickFiles() = 0;
    virtual QCoro::Task<std::optional<ComposerOption>> showComposerOptions(bool overQuota, bool notifyNow,
                                                                           std::optional<QString> notifyAtText) = 0;
    virtual QCoro::Task<std::optional<QDate>> pickDate(QDate initial, QDate first, QDate last) = 0;
    virtual QCoro::Task<std::optional<QTime>> pickTime(QTime initial) = 0;
};

// The room's composer without pixels: the draft of the next message (text, files, the message
// replied to, notify options, picked mentions) and an open edit, the mention list that follows
// the typed text, the sticker panel, and the sends (a message, a sticker, an edit saved), one at
// a time. The list shows a send through the room's timeline, which the send alone changes; a
// send that fails gives the draft back what it took. Nothing is touched once the room's
// timeline has closed.
class ComposerLogic : public QObject {
    Q_OBJECT
public:
    ComposerLogic(qint64 roomId, RoomTimeline &timeline, const RoomMembers &members, ComposerView &view,
                  QObject *parent = nullptr);

    const ComposerDraft &draft() const { return m_draft; }
    const MentionCompleter &mentions() const { return m_mentions; }
    // A send, sticker send or edit save is under way.
    bool isSending() const { return m_isSending; }
    bool showStickerPanel() const { return m_showStickerPanel; }
    void setShowStickerPanel(bool show);

    // ---- the text and the sends --------------------------------------------------------------
    // The composer's text and selection as typed (the mention query follows them).
    void setComposerValue(const QString &text, int selectionStart, int selectionEnd);
    QCoro::Task<> sendMessage();
    QCoro::Task<> saveEdit();
    // One emoji sent as a message of its own (a sticker), as a reply when replying; nothing while
    // a send runs or while editing. The composer's text and options stay as they are.
    QCoro::Task<> sendSticker(QString emoji);
    // Ctrl/Meta+Enter: saves while editing, sends otherwise.
    void sendShortcut();

    // ---- replies and edits -------------------------------------------------------------------
    // Starts a reply to / an edit of a message (false while a send is under way, or for a reply
    // while editing).
    bool startReply(const Message &message);
    bool startEdit(const Message &message);
    // A reply can start (no send under way, no edit open); an edit can start (no send under way).
    bool canStartReply() const { return !m_isSending && !m_draft.editingMessage(); }
    bool canStartEdit() const { return !m_isSending; }
    void cancelReply();
    void cancelEditing();

    // ---- files and notify options ------------------------------------------------------------
    QCoro::Task<> pickFiles();
    void removePendingFile(int index);
    void removeEditingAttachment(int index);
    QCoro::Task<> showComposerOptionsSheet();
    QCoro::Task<> pickNotifyAt();
    void setNotifyNow(bool on);
    void clearNotifyAt();
    // "03/07 09:05".
    static QString formatNotifyAt(const QDateTime &time);

    // ---- mentions ----------------------------------------------------------------------------
    void updateMentionQuery();
    void hideMentionOverlay();
    void selectMentionMember(const User &user);
    void selectMentionAll();
    void replaceMentionQuery(const QString &replacement);
    // The picked mentions the text still carries (MentionCompleter::resolve over the members).
    MentionCompleter::Resolved resolveMentions(const QString &text) const;

signals:
    // A field of the composer changed; the screen shows the composer again.
    void changed();
    // A send (or the save of an edit) started or ended: isSending, canStartReply and
    // canStartEdit may read otherwise.
    void sendingChanged();

private:
    bool alive() const;
    void notify();
    void setSending(bool sending);
    void setText(const QString &text, int caret);
    // Tells the screen the composer's text as the logic changed it.
    void showDraftText();
    // The end of a send the screen is still open for.
    void endSend(const OptimisticSend::Outcome &outcome);

    RoomTimeline &m_timeline;
    const RoomMembers &m_members;
    ComposerView &m_view;
    OptimisticSend *m_send;
    ComposerDraft m_draft;
    MentionCompleter m_mentions;
    bool m_isSending = false;
    bool m_showStickerPanel = false;
};
