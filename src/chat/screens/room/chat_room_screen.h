#pragma once

#include "chat/models/chat_room.h"
#include "chat/screens/room/chat_room_logic.h"
#include "chat/widgets/message_row_layout.h"

#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

class ComposerWidget;
class JumpToLatestButton;
class MessageListView;
class Navigator;
class PlainLabel;
class RoomMessageActions;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class TopBar;

// The screen of one conversation, a group room or a secret direct message alike: the app bar
// with the room's actions, the banner area, the message list and the composer. Its logic lives
// in ChatRoomLogic and its parts: the message list shows the room's timeline, the composer its
// ComposerLogic; the widget shows their state and forwards input to them.
//
// Other screens open a room only through open() / openWithNavigator(). The room record is never
// reloaded while the screen is open.
class ChatRoomScreen : public QWidget, private ChatRoomView {
    Q_OBJECT
public:
    explicit ChatRoomScreen(ChatRoom room, QWidget *parent = nullptr);
    ~ChatRoomScreen() override;

    // "chat-room/" and the room id in decimal.
    static QString routeNameFor(qint64 roomId);
    // Pushes the room's screen on the navigator and completes when it is closed (with what its
    // route was closed with: nothing). When the top route already is this room, nothing is pushed,
    // the log says so and the task is complete at once.
    static QCoro::Task<QVariant> openWithNavigator(Navigator *navigator, ChatRoom room);
    // The same on the navigator that shows the context.
    static QCoro::Task<QVariant> open(QWidget *context, ChatRoom room);

    // The app bar's actions, in their order.
    enum class RoomAction { search, groupCall, outsideCall, files, settings };
    Q_ENUM(RoomAction)
    // The action's button; null when the room does not offer it (no number: no outside call; a
    // secret room: no settings).
    QToolButton *actionButton(RoomAction action) const;

    ChatRoomLogic *logic() const { return m_logic; }
    MessageListView *messageList() const { return m_list; }
    ComposerWidget *composer() const { return m_composer; }
    JumpToLatestButton *jumpButton() const { return m_jump; }
    TopBar *topBar() const { return m_topBar; }
    // The place under the app bar for the room's banners and bars, top to bottom.
    QVBoxLayout *bannerArea() const { return m_bannerArea; }
    // "loading", "error", "empty" or "list".
    QString bodyState() const;
    PlainLabel *errorLabel() const { return m_errorText; }
    QPushButton *retryButton() const { return m_retry; }

signals:
    // An app bar action was chosen.
    void roomActionRequested(ChatRoomScreen::RoomAction action);
    // A click on a phone number or a park pickup of a message: a call started from the room.
    void callTargetActivated(const Message &message, const MessageHitTarget &target);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // ChatRoomView.
    bool isListAttached() const override;
    int listOffset() const override;
    int listDistanceToEnd() const override;
    void settleToBottom() override;
    void jumpToOffsetLater(int offset) override;
    void animateToBottom() override;
    void updateJumpToBottomLater() override;
    void composerTextSet(const QString &text, int caret) override;
    void showMessage(const QString &text) override;
    bool isTopRoute() const override;
    void closeScreen() override;
    QCoro::Task<std::optional<QStringList>> pickFiles() override;
    QCoro::Task<std::optional<ComposerOption>> showComposerOptions(bool overQuota, bool notifyNow,
                                                                   std::optional<QString> notifyAtText) override;
    QCoro::Task<std::optional<QDate>> pickDate(QDate initial, QDate first, QDate last) override;
    QCoro::Task<std::optional<QTime>> pickTime(QTime initial) override;

    void buildTopBar();
    QWidget *buildBody();
    void connectComposer();
    void updateRowContext();
    // The body (spinner, error, empty text or list) and the jump button as the timeline stands.
    void showTimeline();
    void showComposer();
    void placeJumpButton();
    void onTarget(int row, const MessageHitTarget &target);
    void onContext(int row, const MessageHitTarget &target);
    void triggerAction(RoomAction action);

    ChatRoom m_room;
    ChatRoomLogic *m_logic = nullptr;
    RoomTimeline *m_timeline = nullptr;
    ComposerLogic *m_composerLogic = nullptr;
    RoomMessageActions *m_messageActions = nullptr;
    TopBar *m_topBar = nullptr;
    QList<QPair<RoomAction, QToolButton *>> m_actions;
    QVBoxLayout *m_bannerArea = nullptr;
    QStackedWidget *m_body = nullptr;
    QWidget *m_loadingPage = nullptr;
    QWidget *m_errorPage = nullptr;
    PlainLabel *m_errorText = nullptr;
    QPushButton *m_retry = nullptr;
    QWidget *m_emptyPage = nullptr;
    QWidget *m_listPage = nullptr;
    MessageListView *m_list = nullptr;
    JumpToLatestButton *m_jump = nullptr;
    ComposerWidget *m_composer = nullptr;
};
