#pragma once

#include "chat/models/chat_room.h"
#include "chat/screens/settings/room_settings_logic.h"

#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

class ProgressDialog;
class QFrame;
class QVBoxLayout;
class TopBar;

namespace RoomSettingsUi {
class SectionGroup;
}

// The settings of one chat room: a thin page over RoomSettingsLogic. Its sections stand in four
// groups (general, telephone, webhooks, deletion); on a change of the logic's state each group
// builds again only the cards whose content changed.
class ChatRoomSettingsScreen : public QWidget, public RoomSettingsView {
    Q_OBJECT
public:
    static inline const QString routeName = QStringLiteral("room-settings");

    explicit ChatRoomSettingsScreen(ChatRoom room, QWidget *parent = nullptr);
    ~ChatRoomSettingsScreen() override;

    // Pushes the screen for the room on the context's navigator (route "room-settings") and
    // completes with its result: the bool "changed", or the text "deleted" after the room was
    // deleted (an invalid value when the page was taken off by others).
    static QCoro::Task<QVariant> open(QWidget *context, ChatRoom room);

    RoomSettingsLogic *logic() const { return m_logic; }
    // The section cards now shown, in order, each with its section's name in the property
    // "roomSection" (tests and screenshots).
    QList<QFrame *> sectionCards() const;

    // ---- RoomSettingsView -------------------------------------------------------------------------
    QWidget *context() override { return this; }
    void showMessage(const QString &text) override;
    void close(const QVariant &result) override;
    QCoro::Task<std::optional<QString>> askRoomName(QString current) override;
    QCoro::Task<std::optional<PickedAvatar>> pickIcon() override;
    QCoro::Task<std::optional<TimeOfDay>> pickTime(TimeOfDay initial) override;
    QCoro::Task<> showDeleteRefusal() override;
    QCoro::Task<bool> confirmDelete() override;
    QCoro::Task<bool> confirm(QString message, QString title) override;
    QCoro::Task<std::optional<QString>> askNumberRequest(bool fax, bool offerBilling) override;
    QCoro::Task<std::optional<RoomSettingsRules::ScheduleDraft>>
    editSchedule(RoomSettingsRules::ScheduleDraft draft) override;
    QCoro::Task<std::optional<std::optional<QString>>> chooseIncomingMode(QStringList offered, QString start) override;
    QCoro::Task<std::optional<AnnounceSoundRequest>> askAnnounceSound() override;
    QCoro::Task<bool> confirmAnnounceDelete(QString text) override;
    QCoro::Task<std::optional<NoAnswerChoice>> chooseNoAnswer(QStringList offered, NoAnswerChoice start,
                                                              QString incomingMode) override;
    void showProgress(const QString &text) override;
    void hideProgress() override;
    QCoro::Task<bool> openAiAgent(qint64 roomId) override;
    QCoro::Task<std::optional<RoomSettingsRules::CallTargetsDraft>>
    editCallTargets(RoomSettingsRules::CallTargetsDraft draft, bool linear) override;

private:
    void rebuild();

    RoomSettingsLogic *m_logic = nullptr;
    TopBar *m_topBar = nullptr;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_column = nullptr;
    QList<RoomSettingsUi::SectionGroup *> m_groups;
    QPointer<ProgressDialog> m_progress;
};
