/*
 * Turns the room's records and the user's choices into what the settings screen shows and into the
 * values sent back. Mode and action strings run from the stored record through the label,
 * description and visibility functions, where a string that matches no branch gets a fallback
 * instead of an error. The two drafts share one path: fromTelephony copies a record, the setters
 * change that copy, and update, or externalForwards and ringMembers, builds the outgoing values.
 * Apart from the signed-in user's id and the brand's web host, results come from the arguments or
 * the draft alone.
 */
#include "chat/screens/settings/room_settings_rules.h"

#include "auth/auth_service.h"
#include "core/brand/brand.h"

#include <QUrl>

#include <algorithm>
#include <cmath>

namespace RoomSettingsRules {

namespace {
// These texts are compared with stored values and also returned as values to save, so changing one
// alters what is matched and sent, not just a name in this file.
const QString confbridge = QStringLiteral("confbridge");
const QString queue = QStringLiteral("queue");
const QString queueLinear = QStringLiteral("queue_linear");
const QString noneMode = QStringLiteral("none");
const QString announce = QStringLiteral("announce");
const QString aiAgent = QStringLiteral("ai_agent");
const QString voicemail = QStringLiteral("voicemail");
const QString hangup = QStringLiteral("hangup");

// Pads with zeros up to two characters but does not cut longer numbers: 7 gives "07", 123 gives
// "123".
QString twoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

// A missing part and a part that is not a whole number end in the same fallback, so the caller
// cannot tell them apart. The index must not be negative, since just the upper end is checked.
int partOr(const QStringList &parts, int index, int fallback)
{
    if (index >= parts.size()) {
        return fallback;
    }
    const auto value = wholeNumber(parts[index]);
    return value ? static_cast<int>(*value) : fallback;
}

// Text made of blanks alone becomes none, so an optional field goes out as absent rather than as
// an empty string.
std::optional<QString> trimmedOrNone(const QString &text)
{
    const QString t = text.trimmed();
    return t.isEmpty() ? std::nullopt : std::optional<QString>(t);
}
} // namespace

// ---- frame and general sections --------------------------------------------------------------------

std::optional<qint64> wholeNumber(const QString &text) { return json::decimalInteger(text); }

// No range check here: hour 25 and minute 99 give "25:99", so an odd stored time is shown as it
// was read.
QString todToString(const TimeOfDay &time) { return twoDigits(time.hour) + QLatin1Char(':') + twoDigits(time.minute); }

std::optional<TimeOfDay> todFromString(const std::optional<QString> &text)
{
    if (!text || !text->contains(QLatin1Char(':'))) {
        return std::nullopt;
    }
    const QStringList parts = text->split(QLatin1Char(':'));
    // "9:5" is read as hour 9 and minute 5, which todToString writes as "09:05". Parts after the
    // second are ignored, so "09:30:15" keeps 9 and 30.
    return TimeOfDay{partOr(parts, 0, 0), partOr(parts, 1, 0)};
}

// QTime becomes invalid when one part is out of range, so hour and minute are clamped separately:
// 25:10 turns into 23:10, and 25:99 into 23:59.
QTime pickerTime(const TimeOfDay &time) { return QTime(std::clamp(time.hour, 0, 23), std::clamp(time.minute, 0, 59)); }

bool isSignedInOwner(const std::optional<qint64> &ownerUserId)
{
    const std::optional<qint64> me = AuthService::userId();
    // Both ids must be present before they are compared. Comparing the optionals directly would
    // make a signed-out user the owner of a room whose owner is unknown, because two empty
    // optionals are equal.
    return me && ownerUserId && *me == *ownerUserId;
}

QList<RoomSettingsSection> visibleSections(const SectionInputs &in)
{
    using S = RoomSettingsSection;
    // Sections are appended in screen order, so the place of each step below decides where its
    // section stands in the result.
    QList<S> sections{S::header, S::notificationLevel};
    // True only with a non-null telephony, which the dereference of telephony further down relies
    // on.
    const bool roomHasNumber = in.telephony && in.telephony->hasPhoneNumber;
    // A null telephony counts as a room without a number, so the notify window is also listed
    // while that record is absent.
    if (!roomHasNumber) {
        sections << S::notifyWindow;
    }
    // The loading flag hides both number sections even when phoneInfo already points to an answer.
    const bool phoneInfoShown = in.chatVariant && !in.loadingPhoneInfo && in.phoneInfo;
    if (phoneInfoShown) {
        sections << S::phoneNumber;
        // The section is listed by the same rule that chooses the card's content, so a fax card
        // that would be absent takes no place in the list.
        if (faxNumberCard(*in.phoneInfo, in.faxRequestAccepted) != FaxNumberCard::absent) {
            sections << S::faxNumber;
        }
    }
    if (in.chatVariant && roomHasNumber) {
        sections << S::incomingMode << S::recording;
        if (callTargetsShown(in.telephony->incomingMode)) {
            sections << S::callTargets;
        }
        if (in.isOwner) {
            sections << S::aiAgent;
        }
        sections << S::noAnswer << S::schedule;
    }
    sections << S::webhooks;
    if (in.isOwner) {
        sections << S::deleteRoom;
    }
    return sections;
}

QStringList notificationLevels() { return {QStringLiteral("all"), QStringLiteral("mentions"), QStringLiteral("none")}; }

QString notificationLevelLabel(const QString &level)
{
    if (level == QLatin1String("mentions")) {
        return QStringLiteral("メンション");
    }
    if (level == QLatin1String("none")) {
        return QStringLiteral("なし");
    }
    // Reached by "all" and by any unknown level, so an unexpected value still gets a label.
    // levelDescription falls back the same way.
    return QStringLiteral("全て");
}

QString levelDescription(const QString &level)
{
    if (level == QLatin1String("none")) {
        return QStringLiteral("このルームの push 通知は届きません。");
    }
    if (level == QLatin1String("mentions")) {
        return QStringLiteral("自分がメンションされたときだけ通知します。");
    }
    return QStringLiteral("新着メッセージをすべて push 通知でお知らせします。");
}

QString initialNotificationLevel(const ChatRoom &room)
{
    // Muting wins over the stored level: a muted room stored as "mentions" opens at "none".
    return room.muted ? QStringLiteral("none") : room.notificationLevel;
}

QString notifyWindowText(const std::optional<TimeOfDay> &start, const std::optional<TimeOfDay> &end)
{
    // A window needs both ends. With just one of them set, the text reads as not set.
    if (start && end) {
        return todToString(*start) + QStringLiteral(" 〜 ") + todToString(*end);
    }
    return QStringLiteral("未設定（常に即時通知）");
}

// ---- phone and fax numbers -----------------------------------------------------------------------

PhoneNumberCard phoneNumberCard(const RoomPhoneNumberInfo &info, bool acceptedPending)
{
    // An assigned number is tested first, so it shows even while acceptedPending is still true. A
    // present but empty number counts as no number and falls through to the later cases.
    if (info.phoneNumber && !info.phoneNumber->isEmpty()) {
        return PhoneNumberCard::number;
    }
    if (info.isPending() || acceptedPending) {
        return PhoneNumberCard::pending;
    }
    return info.isOrgAdmin ? PhoneNumberCard::request : PhoneNumberCard::hint;
}

// Same order as phoneNumberCard, but the last step differs: without the right to request there is
// no card at all, where the phone side still shows a hint.
FaxNumberCard faxNumberCard(const RoomPhoneNumberInfo &info, bool acceptedPending)
{
    if (info.faxNumber && !info.faxNumber->isEmpty()) {
        return FaxNumberCard::number;
    }
    if (info.isFaxPending() || acceptedPending) {
        return FaxNumberCard::pending;
    }
    return info.canRequestFax ? FaxNumberCard::request : FaxNumberCard::absent;
}

QString numberRequestTitle(bool fax)
{
    return fax ? QStringLiteral("FAX 番号を申請") : QStringLiteral("電話番号を申請");
}

QString numberRequestText(bool fax)
{
    return fax ? QStringLiteral(
               "FAX 受信専用の電話番号をルームに紐づけると、その番号宛に届いた FAX をこのルームのチャットに "
               "PDF "
               "で受信できます。連絡先はログイン中のメールアドレスを使用します。運営が確認のうえ番号を割り当てます。")
               : QStringLiteral("電話番号をルームへ紐づけると、電話番号への着信をルームで受信する事ができます。参加ユー"
                                "ザーへの同時呼び出し、"
                                "留守電などで着信に応答可能です。連絡先はログイン中のメールアドレスを使用します。運営が"
                                "確認のうえ番号を割り当てます。");
}

QString numberRequestedMessage(bool fax)
{
    return fax ? QStringLiteral("FAX 番号を申請しました。審査をお待ちください。")
               : QStringLiteral("電話番号を申請しました。審査をお待ちください。");
}

// ---- business hours -------------------------------------------------------------------------------

const QStringList &dayKeys()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The order matters twice: dayLabel pairs labels by position, and weekdaysLabel lists
    // days in this order.
    static const QStringList keys{QStringLiteral("mon"), QStringLiteral("tue"), QStringLiteral("wed"),
                                  QStringLiteral("thu"), QStringLiteral("fri"), QStringLiteral("sat"),
                                  QStringLiteral("sun")};
    return keys;
}

QString dayLabel(const QString &key)
{
    // Paired with dayKeys by position, so both lists must keep the same length and order.
    static const QStringList labels{QStringLiteral("月"), QStringLiteral("火"), QStringLiteral("水"),
                                    QStringLiteral("木"), QStringLiteral("金"), QStringLiteral("土"),
                                    QStringLiteral("日")};
    const qsizetype index = dayKeys().indexOf(key);
    // indexOf gives -1 for an unknown key, which becomes an empty label instead of an index
    // outside the list.
    return index >= 0 ? labels[index] : QString();
}

QString weekdaysLabel(const QStringList &weekdays)
{
    // An empty list means every day, not no day.
    if (weekdays.isEmpty()) {
        return QStringLiteral("毎日");
    }
    QStringList labels;
    // Walks the fixed key order instead of the given one, so {"wed", "mon"} reads "月・水". Repeated
    // keys show once and unknown keys are left out.
    for (const QString &key : dayKeys()) {
        if (weekdays.contains(key)) {
            labels << dayLabel(key);
        }
    }
    return labels.join(QStringLiteral("・"));
}

QString closingActionLabel(const QString &action)
{
    return action == hangup ? QStringLiteral("切断") : QStringLiteral("留守電");
}

QStringList scheduleSummary(const RoomTelephonyInfo &info)
{
    // The manual count is always shown, the automatic one only while the sync is on: 2 manual and
    // 16 automatic holidays give "休日: 手動 2 件 ＋ 祝日自動 (16)".
    QString holidays = QStringLiteral("休日: 手動 ") + QString::number(info.holidays.size()) + QStringLiteral(" 件");
    if (info.syncJapaneseHolidays) {
        holidays += QStringLiteral(" ＋ 祝日自動 (") + QString::number(info.jpHolidayCount) + QLatin1Char(')');
    }
    return {QStringLiteral("営業日: ") + weekdaysLabel(info.scheduleWeekdays),
            QStringLiteral("営業時間: ") + info.scheduleOpeningHourStart + QStringLiteral("〜")
                + info.scheduleOpeningHourEnd,
            QStringLiteral("時間外: ") + closingActionLabel(info.scheduleClosingAction), holidays};
}

TimeOfDay pickTimeStart(const QString &current)
{
    const QStringList parts = current.split(QLatin1Char(':'));
    // The two parts fall back separately: an empty text gives 9:00, and "18" gives 18:00 because
    // the minute part is missing.
    return TimeOfDay{partOr(parts, 0, 9), partOr(parts, 1, 0)};
}

QString ymd(const QDate &date)
{
    // Month and day are padded so that the text has a fixed form, as in "-03-05" for the fifth of
    // March; the year is written as it is.
    return QString::number(date.year()) + QLatin1Char('-') + twoDigits(date.month()) + QLatin1Char('-')
           + twoDigits(date.day());
}

ScheduleDraft ScheduleDraft::fromTelephony(const RoomTelephonyInfo &info)
{
    ScheduleDraft d;
    d.enabled = info.scheduleEnabled;
    // Repeated keys in the record are dropped while the first place of each is kept, which sets up
    // the rule of one entry for each key that setWeekday then maintains.
    for (const QString &key : info.scheduleWeekdays) {
        if (!d.weekdays.contains(key)) {
            d.weekdays << key;
        }
    }
    d.openingStart = info.scheduleOpeningHourStart;
    d.openingEnd = info.scheduleOpeningHourEnd;
    d.closingAction = info.scheduleClosingAction;
    d.syncJapaneseHolidays = info.syncJapaneseHolidays;
    for (const RoomHoliday &h : info.holidays) {
        d.holidays << Holiday{h.date, h.name};
    }
    return d;
}

void ScheduleDraft::setWeekday(const QString &key, bool selected)
{
    // Selecting a key that is already there leaves its place alone. Switching a day off and on
    // again moves it to the end, and since the draft's comparison looks at order, such a draft
    // differs from the one it started as.
    if (selected && !weekdays.contains(key)) {
        weekdays << key;
    } else if (!selected) {
        weekdays.removeAll(key);
    }
}

void ScheduleDraft::addHoliday(const QDate &date) { holidays << Holiday{ymd(date), std::nullopt}; }

void ScheduleDraft::setHolidayName(int index, const QString &text)
{
    // An index outside the list is ignored, as in removeHoliday, so a call for a row that is
    // already gone changes nothing.
    if (index >= 0 && index < holidays.size()) {
        holidays[index].name = text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    }
}

void ScheduleDraft::removeHoliday(int index)
{
    if (index >= 0 && index < holidays.size()) {
        holidays.removeAt(index);
    }
}

void ScheduleDraft::setClosingAction(const std::optional<QString> &action)
{
    closingAction = action.value_or(voicemail);
}

RoomScheduleUpdate ScheduleDraft::update() const
{
    RoomScheduleUpdate u;
    if (!enabled) {
        return u;
    }
    u.weekdays = weekdays;
    u.openingHourStart = openingStart;
    u.openingHourEnd = openingEnd;
    u.closingAction = closingAction;
    u.syncJapaneseHolidays = syncJapaneseHolidays;
    QList<RoomHoliday> list;
    for (const Holiday &h : holidays) {
        list << RoomHoliday{h.date, h.name};
    }
    u.holidays = list;
    return u;
}

// ---- webhooks ---------------------------------------------------------------------------------------

QString webhookTitle(const ChatWebhook &webhook)
{
    return webhook.name && !webhook.name->isEmpty() ? *webhook.name : QStringLiteral("Webhook");
}

bool webhookActionsShown(bool isOwner, const ChatWebhook &webhook) { return isOwner && !webhook.masked; }

QString webhookUrlShown(const ChatWebhook &webhook)
{
    if (webhook.masked) {
        return webhook.url;
    }
    const QUrl url(webhook.url);
    // QUrl accepts a relative text such as "abc" as valid but finds no host in it, so validity
    // alone is not enough to tell that there is a host to show.
    if (!url.isValid() || url.host().isEmpty()) {
        // Not a URL: show nothing of it rather than the secret.
        return webhook.url.isEmpty() ? QString() : QStringLiteral("…");
    }
    // Joined from single parts, so user info, path and query stay out of the text. port() is -1
    // when the URL names no port; a named 8443 adds ":8443".
    return url.scheme() + QStringLiteral("://") + url.host()
           + (url.port() > 0 ? QLatin1Char(':') + QString::number(url.port()) : QString()) + QStringLiteral("/…");
}

// ---- telephony -------------------------------------------------------------------------------------

QString incomingModeLabel(const QString &mode)
{
    if (mode == queue) {
        return QStringLiteral("一斉呼び出し");
    }
    if (mode == queueLinear) {
        return QStringLiteral("順次呼び出し");
    }
    if (mode == noneMode) {
        return QStringLiteral("呼び出さない");
    }
    if (mode == announce) {
        return QStringLiteral("音声再生");
    }
    if (mode == aiAgent) {
        return QStringLiteral("AIエージェント");
    }
    // "confbridge" and any unknown mode end here, matching the fallback in
    // incomingModeDialogStart.
    return QStringLiteral("会議呼び出し");
}

QStringList offeredIncomingModes(bool announceSoundAvailable)
{
    // "ai_agent" is not among the choices even though incomingModeLabel can name it, which is why
    // incomingModeDialogStart has to map it to another mode.
    QStringList modes{confbridge, queue, queueLinear, noneMode};
    if (announceSoundAvailable) {
        modes << announce;
    }
    return modes;
}

QString incomingModeDescription(const QString &mode)
{
    if (mode == queue) {
        return QStringLiteral("参加者の端末を一斉に呼び出し、先に表示された1人が対応します。");
    }
    if (mode == queueLinear) {
        return QStringLiteral("呼出先を上から順に1人ずつ呼び出し、誰も応答しなければ先頭へ戻ります。");
    }
    if (mode == noneMode) {
        return QStringLiteral("参加者を鳴らさず、下の「応答が無かったときの動作」に進みます。");
    }
    if (mode == announce) {
        return QStringLiteral("案内を再生してから、下の「応答が無かったときの動作」に進みます。参加者は鳴りません。");
    }
    return QStringLiteral("着信すると参加者全員が同じ通話に参加できます。");
}

QString incomingModeDialogStart(const QString &storedMode)
{
    // The dialog does not offer a stored "ai_agent", so it starts at "none". Confirming that start
    // value is still a change: incomingModeToSave compares "none" with the stored "ai_agent" and
    // returns "none".
    if (storedMode == aiAgent) {
        return noneMode;
    }
    static const QStringList known{confbridge, queue, queueLinear, noneMode, announce};
    return known.contains(storedMode) ? storedMode : confbridge;
}

std::optional<QString> incomingModeToSave(const std::optional<QString> &chosen, const QString &storedMode)
{
    const QString mode = chosen.value_or(confbridge);
    // Compared after the default is filled in. No choice with "confbridge" stored gives nothing to
    // send, while no choice with "queue" stored gives "confbridge".
    if (mode == storedMode) {
        return std::nullopt;
    }
    return mode;
}

QString announceDeleteText(const QString &incomingMode)
{
    // Removing a sound that is in use also changes how calls come in, so that case gets its own
    // warning; otherwise just the choice of the mode is lost.
    return incomingMode == announce
               ? QStringLiteral("登録した音声を削除します。着信方式は「一斉呼び出し」に戻ります。")
               : QStringLiteral("登録した音声を削除します。着信方式で「音声再生」を選べなくなります。");
}

QString announceNote()
{
    return QStringLiteral("録音した音声ファイル（WAV）は、Web 画面 ") + Brand::webHost()
           + QStringLiteral(" から登録できます。");
}

QString noAnswerLabel(const QString &action)
{
    if (action == aiAgent) {
        return QStringLiteral("AIエージェント");
    }
    if (action == hangup) {
        return QStringLiteral("切断");
    }
    return QStringLiteral("留守電");
}

QStringList offeredNoAnswerActions(bool aiAgentAvailable, bool aiAgentConfigured)
{
    // Voicemail stands first and hang-up last; the agent goes between them only when it is both
    // available and configured.
    QStringList actions{voicemail};
    if (aiAgentAvailable && aiAgentConfigured) {
        actions << aiAgent;
    }
    actions << hangup;
    return actions;
}

bool ringTimeoutApplies(const QString &action, const QString &incomingMode)
{
    // A wait makes sense only where somebody rings first, which rules out "none" and "announce".
    // Hang-up has no wait either, whatever the mode.
    return action != hangup && incomingMode != noneMode && incomingMode != announce;
}

QStringList noAnswerDetails(const RoomTelephonyInfo &info)
{
    QStringList lines;
    // Purpose and preparing lines depend on the chosen action, while the timeout line below is
    // decided separately and comes last. With "hangup" the list is empty.
    if (info.noAnswerAction == aiAgent) {
        if (info.aiAgentPresetLabel && !info.aiAgentPresetLabel->isEmpty()) {
            lines << QStringLiteral("用途: ") + *info.aiAgentPresetLabel;
        }
        if (!info.aiAgentProvisioned) {
            lines << QStringLiteral("準備中です。有効になるまで少し時間を要します。");
        }
    }
    if (ringTimeoutApplies(info.noAnswerAction, info.incomingMode)) {
        lines << QStringLiteral("無応答でここへ切り替わるまで: ") + QString::number(info.ringTimeout)
                     + QStringLiteral(" 秒");
    }
    return lines;
}

int sliderPosition(qint64 seconds)
{
    // Rounds to the nearest step of five seconds: 32 / 5 = 6.4 gives position 6, and 33 / 5 = 6.6
    // gives 7. The clamp comes before the cast, so a huge stored value becomes 24 instead of
    // overflowing int, and 0 becomes 1.
    const double steps = std::round(static_cast<double>(seconds) / 5.0);
    return static_cast<int>(std::clamp(steps, 1.0, 24.0));
}

// Reverses sliderPosition except for the rounding: a stored 32 goes to position 6 and comes back
// as 30.
qint64 sliderSeconds(int position) { return static_cast<qint64>(std::clamp(position, 1, 24)) * 5; }

// ---- call targets -------------------------------------------------------------------------------------

bool callTargetsShown(const QString &incomingMode) { return incomingMode == queue || incomingMode == queueLinear; }

QString memberLabel(const RoomRingMember &member, bool linear)
{
    QString text = member.name;
    if (!member.ring) {
        text += QStringLiteral("（鳴らさない）");
    }
    // Seconds for one person matter only when targets ring one after another, so other modes leave
    // them out even when they are stored. A silent member A with 20 seconds reads "A（鳴らさない） 20秒".
    if (linear && member.ringTimeout) {
        text += QLatin1Char(' ') + QString::number(*member.ringTimeout) + QStringLiteral("秒");
    }
    return text;
}

QString forwardLabel(const RoomExternalForward &forward, bool linear)
{
    QString text = forward.number;
    // A missing name and one of blanks both end up empty here, so no empty brackets follow the
    // number.
    const QString note = forward.name.value_or(QString()).trimmed();
    if (!note.isEmpty()) {
        text += QStringLiteral("（") + note + QStringLiteral("）");
    }
    if (linear && forward.ringTimeout) {
        text += QLatin1Char(' ') + QString::number(*forward.ringTimeout) + QStringLiteral("秒");
    }
    return text;
}

QStringList callTargetLines(const RoomTelephonyInfo &info)
{
    const bool linear = info.incomingMode == queueLinear;
    QStringList lines;
    for (const RoomRingMember &m : info.ringMembers) {
        lines << memberLabel(m, linear);
    }
    for (const RoomExternalForward &f : info.externalForwards) {
        lines << forwardLabel(f, linear);
    }
    // Numbered after both lists are joined, so forwards continue the count: with two members the
    // first forward gets "3. ". Members that do not ring take a number too.
    if (linear) {
        for (int i = 0; i < lines.size(); ++i) {
            lines[i] = QString::number(i + 1) + QStringLiteral(". ") + lines[i];
        }
    }
    return lines;
}

CallTargetsDraft CallTargetsDraft::fromTelephony(const RoomTelephonyInfo &info)
{
    CallTargetsDraft d;
    // Members are copied whole, so fields the dialog does not touch are still there when
    // ringMembers returns them.
    d.members = info.ringMembers;
    for (const RoomExternalForward &f : info.externalForwards) {
        // Form rows hold text, so a missing name or missing seconds becomes an empty string;
        // externalForwards turns it back into none.
        d.rows << ForwardRow{f.number, f.name.value_or(QString()),
                             f.ringTimeout ? QString::number(*f.ringTimeout) : QString()};
    }
    return d;
}

void CallTargetsDraft::setMemberRing(int index, bool ring)
{
    if (index >= 0 && index < members.size()) {
        members[index].ring = ring;
    }
}

void CallTargetsDraft::setMemberSeconds(int index, const QString &text)
{
    // Not RoomRingMember::copyWith: it cannot clear the seconds.
    if (index >= 0 && index < members.size()) {
        members[index].ringTimeout = wholeNumber(text);
    }
}

// The new row may stay blank without harm to the result, because externalForwards skips rows that
// have no number.
void CallTargetsDraft::addRow() { rows << ForwardRow{}; }

void CallTargetsDraft::removeRow(int index)
{
    if (index >= 0 && index < rows.size()) {
        rows.removeAt(index);
    }
}

QList<RoomExternalForward> CallTargetsDraft::externalForwards() const
{
    QList<RoomExternalForward> list;
    for (const ForwardRow &row : rows) {
        const QString number = row.number.trimmed();
        // The number alone decides whether a row counts: a row with a name and seconds but a blank
        // number is dropped.
        if (number.isEmpty()) {
            continue;
        }
        list << RoomExternalForward{number, trimmedOrNone(row.name), wholeNumber(row.seconds)};
    }
    return list;
}

QList<RoomRingMember> CallTargetsDraft::ringMembers() const
{
    QList<RoomRingMember> list = members;
    for (int i = 0; i < list.size(); ++i) {
        // The order sent is the place in the list, written into a copy so that the draft stays
        // unchanged. Silent members keep a place as well, so switching one to ring does not move
        // the others.
        list[i].ringOrder = i;
    }
    return list;
}

} // namespace RoomSettingsRules
