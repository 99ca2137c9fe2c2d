#pragma once

#include "chat/models/chat_webhook.h"
#include "chat/models/room_phone_number_info.h"
#include "chat/models/room_telephony_info.h"
#include "chat/services/chat_api_service.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// A time of day as the hub writes it: two-digit hour, colon, two-digit minute. The parts are kept
// as read, so a hub's "25:99" stays what it is until a picker has to show it.
struct TimeOfDay {
    int hour = 0;
    int minute = 0;

    bool operator==(const TimeOfDay &) const = default;
};

// The sections of the room settings screen, in the order they stand on the screen.
enum class RoomSettingsSection {
    header,
    notificationLevel,
    notifyWindow,
    phoneNumber,
    faxNumber,
    incomingMode,
    recording,
    callTargets,
    aiAgent,
    noAnswer,
    schedule,
    webhooks,
    deleteRoom,
};

// What the phone-number card shows, and the fax-number card (absent included).
enum class PhoneNumberCard { number, pending, request, hint };
enum class FaxNumberCard { absent, number, pending, request };

// The pure rules of the room settings screen: what is shown when, the texts made from records,
// and the requests made from what the user chose. No state, no widgets.
namespace RoomSettingsRules {

// ---- frame and general sections ----------------------------------------------------------------
// A whole number as typed: optional sign and decimal digits, blanks around it ignored.
std::optional<qint64> wholeNumber(const QString &text);
QString todToString(const TimeOfDay &time);
// None for none or a text without ":"; else hour and minute, each 0 when not a whole number.
std::optional<TimeOfDay> todFromString(const std::optional<QString> &text);
// The initial time of a picker for a time that may be out of range (kept within 00:00..23:59).
QTime pickerTime(const TimeOfDay &time);

// The signed-in hub user is the room's owner (the owner known and equal to the user's id).
bool isSignedInOwner(const std::optional<qint64> &ownerUserId);

struct SectionInputs {
    bool chatVariant = false;
    // The phone-number answer has arrived (none while loading or when it failed).
    const RoomPhoneNumberInfo *phoneInfo = nullptr;
    bool loadingPhoneInfo = true;
    const RoomTelephonyInfo *telephony = nullptr;
    bool isOwner = false;
    // A fax request the hub accepted, shown as pending until a reload has succeeded.
    bool faxRequestAccepted = false;
};
QList<RoomSettingsSection> visibleSections(const SectionInputs &inputs);

// "all" "mentions" "none" and their segment labels.
QStringList notificationLevels();
QString notificationLevelLabel(const QString &level);
QString levelDescription(const QString &level);
// The level the screen opens with.
QString initialNotificationLevel(const ChatRoom &room);
// The read-only form of the notify window.
QString notifyWindowText(const std::optional<TimeOfDay> &start, const std::optional<TimeOfDay> &end);

// ---- phone and fax numbers ----------------------------------------------------------------------
// acceptedPending: a request of that kind the hub accepted, until a reload has succeeded.
PhoneNumberCard phoneNumberCard(const RoomPhoneNumberInfo &info, bool acceptedPending);
FaxNumberCard faxNumberCard(const RoomPhoneNumberInfo &info, bool acceptedPending);
QString numberRequestTitle(bool fax);
QString numberRequestText(bool fax);
QString numberRequestedMessage(bool fax);

// ---- business hours ------------------------------------------------------------------------------
// The day keys "mon" .. "sun" and their labels, in the fixed order.
const QStringList &dayKeys();
QString dayLabel(const QString &key);
QString weekdaysLabel(const QStringList &weekdays);
QString closingActionLabel(const QString &action);
// The schedule card's lines while the schedule is enabled ("営業日: ..." and the three after it).
QStringList scheduleSummary(const RoomTelephonyInfo &info);
// The time a picker opens at for a time text: hour 9 and minute 0 where the parts are not
// whole numbers.
TimeOfDay pickTimeStart(const QString &current);
QString ymd(const QDate &date);

// The editor's working copy of a schedule.
struct ScheduleDraft {
    struct Holiday {
        QString date;
        std::optional<QString> name;

        bool operator==(const Holiday &) const = default;
    };

    bool enabled = false;
    // In insertion order, each key once.
    QStringList weekdays;
    QString openingStart;
    QString openingEnd;
    QString closingAction;
    bool syncJapaneseHolidays = false;
    QList<Holiday> holidays;

    static ScheduleDraft fromTelephony(const RoomTelephonyInfo &info);

    void setWeekday(const QString &key, bool selected);
    void addHoliday(const QDate &date);
    // The text as typed; none once emptied (not trimmed).
    void setHolidayName(int index, const QString &text);
    void removeHoliday(int index);
    // "voicemail" for a choice without a value.
    void setClosingAction(const std::optional<QString> &action);

    // The request: only "enabled" while it is off.
    RoomScheduleUpdate update() const;

    bool operator==(const ScheduleDraft &) const = default;
};

// ---- webhooks ------------------------------------------------------------------------------------
QString webhookTitle(const ChatWebhook &webhook);
// Copy, regenerate and revoke: only for the owner and only for a URL the hub did not mask.
bool webhookActionsShown(bool isOwner, const ChatWebhook &webhook);
// The URL as the screen shows it: a masked one as the hub gave it; an unmasked one (which holds
// its token) cut to scheme and host and "/…"; the full text goes only to the clipboard.
QString webhookUrlShown(const ChatWebhook &webhook);

// ---- telephony ----------------------------------------------------------------------------------
QString incomingModeLabel(const QString &mode);
QStringList offeredIncomingModes(bool announceSoundAvailable);
QString incomingModeDescription(const QString &mode);
// The value the mode dialog starts with for a stored mode.
QString incomingModeDialogStart(const QString &storedMode);
// The mode to save for a choice (none reads as "confbridge"); none when nothing is to be sent.
std::optional<QString> incomingModeToSave(const std::optional<QString> &chosen, const QString &storedMode);
QString announceDeleteText(const QString &incomingMode);
QString announceNote();

QString noAnswerLabel(const QString &action);
QStringList offeredNoAnswerActions(bool aiAgentAvailable, bool aiAgentConfigured);
// The ring-timeout line and slider apply (the members ring before the action).
bool ringTimeoutApplies(const QString &action, const QString &incomingMode);
// The no-answer card's small lines (purpose, preparing, ring timeout).
QStringList noAnswerDetails(const RoomTelephonyInfo &info);
// Slider positions 1..24 for 5..120 seconds; a stored value is shown at its nearest step.
int sliderPosition(qint64 seconds);
qint64 sliderSeconds(int position);

// ---- call targets ---------------------------------------------------------------------------------
bool callTargetsShown(const QString &incomingMode);
QString memberLabel(const RoomRingMember &member, bool linear);
QString forwardLabel(const RoomExternalForward &forward, bool linear);
// The card's lines: members then forwards, numbered from 1 in "queue_linear".
QStringList callTargetLines(const RoomTelephonyInfo &info);

// The call-target dialog's working copy.
struct CallTargetsDraft {
    struct ForwardRow {
        QString number;
        QString name;
        QString seconds;

        bool operator==(const ForwardRow &) const = default;
    };

    QList<RoomRingMember> members;
    QList<ForwardRow> rows;

    static CallTargetsDraft fromTelephony(const RoomTelephonyInfo &info);

    void setMemberRing(int index, bool ring);
    // The whole number typed, or none (an empty field or letters clear the seconds).
    void setMemberSeconds(int index, const QString &text);
    void addRow();
    void removeRow(int index);

    // The lists to send: blank numbers dropped, texts trimmed, ring order renumbered from 0.
    QList<RoomExternalForward> externalForwards() const;
    QList<RoomRingMember> ringMembers() const;

    bool operator==(const CallTargetsDraft &) const = default;
};

} // namespace RoomSettingsRules
