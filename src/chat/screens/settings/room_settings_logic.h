#pragma once

#include "auth/avatar_picker.h"
#include "chat/models/chat_room.h"
#include "chat/models/chat_webhook.h"
#include "chat/models/room_phone_number_info.h"
#include "chat/models/room_telephony_info.h"
#include "chat/screens/settings/room_settings_rules.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <optional>

class QWidget;

// The announcement the owner asks the hub to make.
struct AnnounceSoundRequest {
    // "female" or "male".
    QString gender = QStringLiteral("female");
    QString text;
};

// What the no-answer dialog closed with.
struct NoAnswerChoice {
    // None: the drop-down had no choice ("voicemail").
    std::optional<QString> action;
    qint64 ringTimeout = 30;
};

// What the settings logic needs of its screen: messages, dialogs (each completes with the user's
// answer; none or false when cancelled or dismissed), pages it opens and its own closing.
class RoomSettingsView {
public:
    virtual ~RoomSettingsView() = default;

    virtual QWidget *context() = 0;
    virtual void showMessage(const QString &text) = 0;
    // Closes the screen with its result (the bool "changed", or "deleted").
    virtual void close(const QVariant &result) = 0;

    // "ルーム名を変更": the text trimmed, or none.
    virtual QCoro::Task<std::optional<QString>> askRoomName(QString current) = 0;
    virtual QCoro::Task<std::optional<PickedAvatar>> pickIcon() = 0;
    virtual QCoro::Task<std::optional<TimeOfDay>> pickTime(TimeOfDay initial) = 0;
    virtual QCoro::Task<> showDeleteRefusal() = 0;
    virtual QCoro::Task<bool> confirmDelete() = 0;
    // A confirmation with "キャンセル" and "OK".
    virtual QCoro::Task<bool> confirm(QString message, QString title) = 0;

    // The number request dialog: the billing interval chosen ("monthly" unless offered and
    // changed), or none when cancelled.
    virtual QCoro::Task<std::optional<QString>> askNumberRequest(bool fax, bool offerBilling) = 0;

    // The schedule editor over the working copy: the edited copy, or none when cancelled.
    virtual QCoro::Task<std::optional<RoomSettingsRules::ScheduleDraft>>
    editSchedule(RoomSettingsRules::ScheduleDraft draft) = 0;

    // The incoming-mode dialog: the value chosen (none for no choice), or no answer when
    // cancelled. The outer optional tells whether it was saved.
    virtual QCoro::Task<std::optional<std::optional<QString>>> chooseIncomingMode(QStringList offered,
                                                                                  QString start) = 0;
    virtual QCoro::Task<std::optional<AnnounceSoundRequest>> askAnnounceSound() = 0;
    virtual QCoro::Task<bool> confirmAnnounceDelete(QString text) = 0;
    virtual QCoro::Task<std::optional<NoAnswerChoice>> chooseNoAnswer(QStringList offered, NoAnswerChoice start,
                                                                      QString incomingMode) = 0;
    // The dialog that cannot be dismissed while the AI agent is being enabled.
    virtual void showProgress(const QString &text) = 0;
    virtual void hideProgress() = 0;
    // Opens the AI agent screen and completes with its result (true after a synced save).
    virtual QCoro::Task<bool> openAiAgent(qint64 roomId) = 0;

    // The call-target dialog over the working copy: the edited copy, or none when cancelled.
    virtual QCoro::Task<std::optional<RoomSettingsRules::CallTargetsDraft>>
    editCallTargets(RoomSettingsRules::CallTargetsDraft draft, bool linear) = 0;
};

// The settings of one room without pixels: what its four loaders fill, which sections are shown
// and in what form, and every change the user makes (general sections, phone and fax numbers,
// business hours, webhooks, telephony and call targets). Every message is shown only while the
// logic (the screen) still exists; answers that arrive after it has gone change nothing.
class RoomSettingsLogic : public QObject {
    Q_OBJECT
public:
    static constexpr int roomNameMaxLength = 50;
    static constexpr int webhookNameMaxLength = 80;
    static constexpr int announceTextMaxLength = 500;

    RoomSettingsLogic(ChatRoom room, RoomSettingsView *view, QObject *parent = nullptr);

    // Starts the four loaders side by side (members, phone info, telephony, notify window).
    void open();

    // ---- state ---------------------------------------------------------------------------------
    QString roomName() const { return m_roomName; }
    QString title() const { return m_roomName + QStringLiteral(" の設定"); }
    const std::optional<QString> &iconUrl() const { return m_iconUrl; }
    QString iconVersion() const { return m_iconVersion; }
    // The icon shown: the URL with its version; none without an icon.
    std::optional<QString> iconImageUrl() const;
    QString notificationLevel() const { return m_notificationLevel; }
    bool savingLevel() const { return m_savingLevel; }
    const std::optional<TimeOfDay> &notifyStart() const { return m_notifyStart; }
    const std::optional<TimeOfDay> &notifyEnd() const { return m_notifyEnd; }
    bool savingWindow() const { return m_savingWindow; }
    bool changed() const { return m_changed; }
    bool deleting() const { return m_deleting; }
    const std::optional<RoomPhoneNumberInfo> &phoneInfo() const { return m_phoneInfo; }
    bool loadingPhoneInfo() const { return m_loadingPhoneInfo; }
    bool requestingPhone() const { return m_requestingPhone; }
    bool requestingFax() const { return m_requestingFax; }
    const std::optional<RoomTelephonyInfo> &telephony() const { return m_telephony; }
    bool savingRecording() const { return m_savingRecording; }
    const QList<ChatWebhook> &webhooks() const { return m_webhooks; }
    bool loadingWebhooks() const { return m_loadingWebhooks; }
    bool webhooksLoaded() const { return m_webhooksLoaded; }
    // The list could not be fetched (or was never asked for, the member list having failed).
    bool webhooksUnavailable() const { return m_webhooksUnavailable; }
    bool creatingWebhook() const { return m_creatingWebhook; }
    QString webhookName() const { return m_webhookName; }
    void setWebhookName(const QString &text) { m_webhookName = text; }

    bool isOwner() const;
    bool showPhoneSection() const;
    QList<RoomSettingsSection> sections() const;
    PhoneNumberCard phoneCard() const;
    FaxNumberCard faxCard() const;

    // ---- general sections ------------------------------------------------------------------------
    // The back action: closes the screen with "changed".
    void leave();
    QCoro::Task<> editRoomName();
    QCoro::Task<> changeRoomIcon();
    QCoro::Task<> setNotificationLevel(QString level);
    QCoro::Task<> pickWindowTime(bool isStart);
    QCoro::Task<> saveNotifyWindow();
    QCoro::Task<> clearNotifyWindow();
    QCoro::Task<> deleteRoom();

    // ---- phone and fax numbers --------------------------------------------------------------------
    QCoro::Task<> submitPhoneRequest(bool fax = false);
    void copyPhoneNumber(const QString &number);

    // ---- business hours ---------------------------------------------------------------------------
    QCoro::Task<> editSchedule();

    // ---- webhooks ---------------------------------------------------------------------------------
    QCoro::Task<> createWebhook();
    void copyWebhookUrl(const ChatWebhook &webhook);
    QCoro::Task<> regenerateWebhook(ChatWebhook webhook);
    QCoro::Task<> deleteWebhook(ChatWebhook webhook);

    // ---- telephony --------------------------------------------------------------------------------
    QCoro::Task<> loadTelephony();
    QCoro::Task<> editIncomingMode();
    QCoro::Task<> editAnnounceSound();
    QCoro::Task<> deleteAnnounceSound();
    // Exactly one of the four switches per call.
    QCoro::Task<> saveRecordingSettings(RoomTelephonySettingsUpdate oneSwitch);
    QCoro::Task<> openAiAgent();
    QCoro::Task<> editVoicemailSettings();

    // ---- call targets -----------------------------------------------------------------------------
    QCoro::Task<> editExternalForwards();

    // The loaders, also run again after changes.
    QCoro::Task<> loadRoomUsers();
    QCoro::Task<> loadPhoneInfo();
    QCoro::Task<> loadNotifyWindow();
    QCoro::Task<> loadWebhooks();

signals:
    // Something shown has changed: rebuild.
    void stateChanged();

private:
    void message(const QString &text);
    // Sends the window shown; true when the hub took it.
    QCoro::Task<bool> sendNotifyWindow();
    void notify() { emit stateChanged(); }

    ChatRoom m_room;
    RoomSettingsView *m_view;

    QString m_roomName;
    std::optional<QString> m_iconUrl;
    QString m_iconVersion;
    QString m_notificationLevel;
    bool m_savingLevel = false;
    std::optional<TimeOfDay> m_notifyStart;
    std::optional<TimeOfDay> m_notifyEnd;
    bool m_savingWindow = false;
    std::optional<qint64> m_ownerUserId;
    bool m_changed = false;
    bool m_deleting = false;

    std::optional<RoomPhoneNumberInfo> m_phoneInfo;
    bool m_loadingPhoneInfo = true;
    bool m_requestingPhone = false;
    bool m_requestingFax = false;
    // A request of that kind the hub accepted, shown as pending until a reload has succeeded.
    bool m_phoneRequestAccepted = false;
    bool m_faxRequestAccepted = false;

    std::optional<RoomTelephonyInfo> m_telephony;
    bool m_savingRecording = false;

    QList<ChatWebhook> m_webhooks;
    bool m_loadingWebhooks = false;
    bool m_webhooksLoaded = false;
    bool m_webhooksUnavailable = false;
    bool m_creatingWebhook = false;
    QString m_webhookName;
};
