#pragma once

#include <QPlainTextEdit>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class BusySpinner;

class QFrame;
class QHBoxLayout;
class QKeyEvent;
class QListWidget;
class QToolButton;
class QVBoxLayout;
class PlainLabel;

// The composer's text field: one to five lines high (then it scrolls), Enter makes a new line,
// and Ctrl/Meta + Enter (or the keypad's Enter) without Shift or Alt asks to send.
class ComposerTextEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit ComposerTextEdit(QWidget *parent = nullptr);

    static constexpr int maxLines = 5;
    // Ctrl or Meta with Return or the keypad's Enter, neither Shift nor Alt; a held key repeats.
    static bool isSendShortcut(const QKeyEvent *event);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void sendShortcut();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    int heightForLines(int lines) const;
    void updateHeight();
};

// What the composer shows; the room's logic decides it.
struct ComposerState {
    bool editing = false;
    // "<sender> に返信: <preview>" while replying (not editing).
    std::optional<QString> replyLine;
    // Names of the attachments kept on the message being edited.
    QStringList keptAttachments;
    // Names of the files waiting for the next message.
    QStringList pendingFiles;
    bool notifyNow = false;
    // "03/07 09:05 に通知" while a notify time is set.
    std::optional<QString> notifyAtText;
    bool mentionActive = false;
    bool offerMentionAll = false;
    QStringList mentionCandidates;
    bool sending = false;
    bool showStickerPanel = false;
};

// The panel at the bottom of the room screen: the edit and reply bars, the kept attachments and
// pending files, the sticker panel's place, the notify-timing bar, the mention candidates and the
// input row (sticker, options, text, send). It shows a ComposerState and reports what the user
// does; it decides nothing itself.
class ComposerWidget : public QWidget {
    Q_OBJECT
public:
    explicit ComposerWidget(QWidget *parent = nullptr);

    void setState(const ComposerState &state);
    const ComposerState &state() const { return m_state; }
    // Text put in by the logic (a send cleared it, a mention was picked, an edit began).
    void setText(const QString &text, int caret);
    ComposerTextEdit *textEdit() const { return m_edit; }

    // The place of the sticker panel above the notify bar, shown while showStickerPanel.
    QWidget *stickerPanelSlot() const { return m_stickerSlot; }
    // The sticker button appears once something handles it.
    void setStickerButtonVisible(bool visible);

    QToolButton *optionsButton() const { return m_options; }
    QToolButton *sendButton() const { return m_send; }
    QToolButton *stickerButton() const { return m_sticker; }
    QListWidget *mentionList() const { return m_mentions; }
    QToolButton *cancelEditButton() const { return m_cancelEdit; }
    QToolButton *cancelReplyButton() const { return m_cancelReply; }
    QToolButton *notifyNowChip() const { return m_notifyNowChip; }
    // The remove crosses of the chips, in order (kept attachments, then pending files).

    static constexpr int mentionListMaxHeight = 200;

signals:
    void textEdited(const QString &text, int selectionStart, int selectionEnd);
    void sendRequested();
    void saveRequested();
    void sendShortcut();
    void cancelEditRequested();
    void cancelReplyRequested();
    void removeKeptAttachmentRequested(int index);
    void removePendingFileRequested(int index);
    void optionsRequested();
    void stickerRequested();
    void notifyNowToggled(bool on);
    void pickNotifyAtRequested();
    void clearNotifyAtRequested();
    void mentionAllChosen();
    void mentionChosen(int candidateIndex);
    // Escape while the candidates are shown: they close, the text stays as typed.
    void mentionDismissed();

protected:
    void paintEvent(QPaintEvent *event) override;
    // Up, Down and Enter of the text choose and pick a mention while the candidates are shown,
    // Escape closes them.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Row `row` of the candidate list: "@all" or a member.
    void pickMention(int row);
    void rebuildChips(QWidget *row, QHBoxLayout *layout, const QStringList &names, bool kept);
    void reportText();
    // Enabled while there is something to send: text, or files waiting (kept, when editing).
    void updateSendButton();

    ComposerState m_state;
    bool m_settingText = false;
    QWidget *m_editBar = nullptr;
    QToolButton *m_cancelEdit = nullptr;
    QWidget *m_replyBar = nullptr;
    PlainLabel *m_replyLabel = nullptr;
    QToolButton *m_cancelReply = nullptr;
    QWidget *m_keptRow = nullptr;
    QHBoxLayout *m_keptLayout = nullptr;
    QWidget *m_pendingRow = nullptr;
    QHBoxLayout *m_pendingLayout = nullptr;
    QWidget *m_stickerSlot = nullptr;
    QWidget *m_notifyBar = nullptr;
    QToolButton *m_notifyNowChip = nullptr;
    QToolButton *m_notifyAtChip = nullptr;
    QToolButton *m_clearNotifyAt = nullptr;
    QListWidget *m_mentions = nullptr;
    QToolButton *m_sticker = nullptr;
    QToolButton *m_options = nullptr;
    ComposerTextEdit *m_edit = nullptr;
    QToolButton *m_send = nullptr;
    BusySpinner *m_spinner = nullptr;
    bool m_stickerVisible = false;
    bool m_stickerPanelShown = false;
};
