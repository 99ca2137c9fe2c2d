#pragma once

#include "chat/models/chat_room.h"
#include "chat/screens/room/room_call_logic.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

class BusinessClosedIcon;
class CallingBanner;
class ChatRoomLogic;
class ChatRoomScreen;
class ParticipantBar;
class PhoneHintBanner;
class SecretBanner;
struct Message;
struct MessageHitTarget;

// The frame around a room's messages: the app bar's actions (search, the room's calls, files,
// settings), the closed-now mark after the title, the bands under the bar (secret notice,
// phone-number hint, calling banner, participant bar) and the hand-offs to the screens that
// manage the room. Made by the room screen, which it extends; it lives as long as the screen.
class ChatRoomFrame : public QObject, private RoomCallView {
    Q_OBJECT
public:
    // The rooms whose phone-number hint was closed: their ids in decimal.
    static inline const QString phoneHintDismissedKey = QStringLiteral("chat_phone_hint_dismissed_rooms");

    explicit ChatRoomFrame(ChatRoomScreen *screen);
    ~ChatRoomFrame() override;

    RoomCallLogic *calls() const { return m_calls; }
    CallingBanner *callingBanner() const { return m_callingBanner; }
    ParticipantBar *participantBar() const { return m_participantBar; }
    SecretBanner *secretBanner() const { return m_secretBanner; }
    PhoneHintBanner *phoneHintBanner() const { return m_phoneHint; }
    BusinessClosedIcon *businessClosedIcon() const { return m_closedIcon; }

    bool businessClosed() const { return m_businessClosed; }
    bool phoneHintDismissed() const { return m_phoneHintDismissed; }
    // The chat variant, a room that is not secret and has no number, and the hint not closed.
    bool showPhoneHint() const;

    QCoro::Task<> refreshBusinessHours();
    QCoro::Task<> loadPhoneHintDismissed();
    QCoro::Task<> dismissPhoneHint();
    QCoro::Task<> openSearch();
    QCoro::Task<> openRoomSettings();
    QCoro::Task<> openParticipants();
    QCoro::Task<> openRoomFiles();

private:
    // RoomCallView.
    void showMessage(const QString &text) override;
    QCoro::Task<std::optional<QString>> askOutsideNumber() override;
    QCoro::Task<bool> confirmOutsideNumber(QString number) override;
    QCoro::Task<bool> confirmParkPickup(QString slot) override;
    QCoro::Task<> showCreditOver() override;
    void returnToShell() override;
    void participantsChanged() override;

    bool alive() const;
    void onAction(int action);
    void onCallTarget(const Message &message, const MessageHitTarget &target);
    void updateBars();

    QPointer<ChatRoomScreen> m_screen;
    ChatRoomLogic *m_logic = nullptr;
    ChatRoom m_room;
    RoomCallLogic *m_calls = nullptr;
    SecretBanner *m_secretBanner = nullptr;
    PhoneHintBanner *m_phoneHint = nullptr;
    CallingBanner *m_callingBanner = nullptr;
    ParticipantBar *m_participantBar = nullptr;
    BusinessClosedIcon *m_closedIcon = nullptr;
    bool m_businessClosed = false;
    bool m_phoneHintDismissed = false;
};
