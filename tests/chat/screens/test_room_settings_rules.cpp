#include "room_screens_fixture.h"
#include "test_registry.h"

#include "chat/screens/settings/room_settings_rules.h"

#include <QTest>

using namespace RoomSettingsRules;
using S = RoomSettingsSection;

Q_DECLARE_METATYPE(QList<RoomSettingsSection>)

namespace {
QString sectionList(const QList<RoomSettingsSection> &sections)
{
    static const QStringList names{QStringLiteral("header"),    QStringLiteral("level"),    QStringLiteral("window"),
                                   QStringLiteral("phone"),     QStringLiteral("fax"),      QStringLiteral("mode"),
                                   QStringLiteral("recording"), QStringLiteral("targets"),  QStringLiteral("ai"),
                                   QStringLiteral("noAnswer"),  QStringLiteral("schedule"), QStringLiteral("webhooks"),
                                   QStringLiteral("delete")};
    QStringList out;
    for (const auto s : sections) {
        out << names[static_cast<int>(s)];
    }
    return out.join(QLatin1Char(' '));
}

RoomRingMember member(const QString &name, bool ring, std::optional<qint64> seconds, qint64 id = 1)
{
    RoomRingMember m;
    m.userId = id;
    m.name = name;
    m.ring = ring;
    m.ringTimeout = seconds;
    return m;
}
} // namespace

class TestRoomSettingsRules : public QObject {
    Q_OBJECT
private slots:
    void sectionsByRoomKindAndRole_data()
    {
        QTest::addColumn<bool>("chat");
        QTest::addColumn<QString>("phoneInfo"); // none, loading, plain, fax-allowed, fax-number
        QTest::addColumn<QString>("telephony"); // none, no-number, confbridge, queue, queue_linear
        QTest::addColumn<bool>("owner");
        QTest::addColumn<QString>("sections");
        QTest::newRow("sip variant, member") << false << "none"
                                             << "none" << false << "header level window webhooks";
        QTest::newRow("sip variant, owner") << false << "none"
                                            << "none" << true << "header level window webhooks delete";
        QTest::newRow("chat, nothing arrived yet") << true << "loading"
                                                   << "none" << false << "header level window webhooks";
        QTest::newRow("chat, room without number, member")
            << true << "plain"
            << "no-number" << false << "header level window phone webhooks";
        QTest::newRow("chat, fax may be requested, owner")
            << true << "fax-allowed"
            << "no-number" << true << "header level window phone fax webhooks delete";
        QTest::newRow("chat, number, conference, member")
            << true << "plain"
            << "confbridge" << false << "header level phone mode recording noAnswer schedule webhooks";
        QTest::newRow("chat, number, conference, owner")
            << true << "fax-number"
            << "confbridge" << true << "header level phone fax mode recording ai noAnswer schedule webhooks delete";
        QTest::newRow("chat, number, queue, owner")
            << true << "plain"
            << "queue" << true << "header level phone mode recording targets ai noAnswer schedule webhooks delete";
        QTest::newRow("chat, number, linear, member")
            << true << "plain"
            << "queue_linear" << false << "header level phone mode recording targets noAnswer schedule webhooks";
        QTest::newRow("chat, telephony failed, phone info failed")
            << true << "none"
            << "none" << true << "header level window webhooks delete";
    }
    void sectionsByRoomKindAndRole()
    {
        QFETCH(bool, chat);
        QFETCH(QString, phoneInfo);
        QFETCH(QString, telephony);
        QFETCH(bool, owner);
        QFETCH(QString, sections);
        RoomPhoneNumberInfo info;
        if (phoneInfo == QLatin1String("fax-allowed")) {
            info.canRequestFax = true;
        } else if (phoneInfo == QLatin1String("fax-number")) {
            info.faxNumber = QStringLiteral("0312345678");
        }
        RoomTelephonyInfo t;
        t.hasPhoneNumber = telephony != QLatin1String("no-number");
        t.incomingMode = telephony;
        SectionInputs in;
        in.chatVariant = chat;
        in.loadingPhoneInfo = phoneInfo == QLatin1String("loading");
        in.phoneInfo = phoneInfo == QLatin1String("none") || phoneInfo == QLatin1String("loading") ? nullptr : &info;
        in.telephony = telephony == QLatin1String("none") ? nullptr : &t;
        in.isOwner = owner;
        QCOMPARE(sectionList(visibleSections(in)), sections);
    }

    void timesOfDay_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("parsed"); // "none" or HH:MM
        QTest::newRow("9:5") << "9:5"
                             << "09:05";
        QTest::newRow("letters") << "abc:xy"
                                 << "00:00";
        QTest::newRow("no colon") << "0900"
                                  << "none";
        QTest::newRow("third part ignored") << "10:30:15"
                                            << "10:30";
        QTest::newRow("empty") << ""
                               << "none";
        QTest::newRow("hub out of range kept") << "25:99"
                                               << "25:99";
    }
    void timesOfDay()
    {
        QFETCH(QString, text);
        QFETCH(QString, parsed);
        const auto time = todFromString(text);
        QCOMPARE(time ? todToString(*time) : QStringLiteral("none"), parsed);
        QVERIFY(!todFromString(std::nullopt));
        QCOMPARE(todToString(TimeOfDay{9, 5}), QStringLiteral("09:05"));
        // A picker cannot show 25:99; it opens at the nearest time it can.
        QCOMPARE(pickerTime(TimeOfDay{25, 99}), QTime(23, 59));
    }

    void notificationLevels()
    {
        ChatRoom room;
        room.notificationLevel = QStringLiteral("mentions");
        QCOMPARE(initialNotificationLevel(room), QStringLiteral("mentions"));
        room.muted = true;
        QCOMPARE(initialNotificationLevel(room), QStringLiteral("none"));
        QCOMPARE(levelDescription(QStringLiteral("none")), QStringLiteral("このルームの push 通知は届きません。"));
        QCOMPARE(levelDescription(QStringLiteral("mentions")),
                 QStringLiteral("自分がメンションされたときだけ通知します。"));
        QCOMPARE(levelDescription(QStringLiteral("anything")),
                 QStringLiteral("新着メッセージをすべて push 通知でお知らせします。"));
        QCOMPARE(notifyWindowText(TimeOfDay{9, 0}, TimeOfDay{18, 30}), QStringLiteral("09:00 〜 18:30"));
        QCOMPARE(notifyWindowText(TimeOfDay{9, 0}, std::nullopt), QStringLiteral("未設定（常に即時通知）"));
    }

    void numberCards_data()
    {
        QTest::addColumn<QString>("phone");
        QTest::addColumn<bool>("pending");
        QTest::addColumn<bool>("admin");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("card");
        QTest::newRow("number and pending: the number")
            << "0501234567" << true << false << false << int(PhoneNumberCard::number);
        QTest::newRow("pending") << "" << true << true << false << int(PhoneNumberCard::pending);
        QTest::newRow("admin may request") << "" << false << true << false << int(PhoneNumberCard::request);
        QTest::newRow("member: hint only") << "" << false << false << false << int(PhoneNumberCard::hint);
        QTest::newRow("just accepted, reload failed: pending")
            << "" << false << true << true << int(PhoneNumberCard::pending);
    }
    void numberCards()
    {
        QFETCH(QString, phone);
        QFETCH(bool, pending);
        QFETCH(bool, admin);
        QFETCH(bool, accepted);
        QFETCH(int, card);
        RoomPhoneNumberInfo info;
        if (!phone.isEmpty()) {
            info.phoneNumber = phone;
        }
        if (pending) {
            info.requestStatus = QStringLiteral("pending");
        }
        info.isOrgAdmin = admin;
        QCOMPARE(int(phoneNumberCard(info, accepted)), card);
    }

    void faxCards()
    {
        RoomPhoneNumberInfo info;
        QCOMPARE(faxNumberCard(info, false), FaxNumberCard::absent);
        QCOMPARE(faxNumberCard(info, true), FaxNumberCard::pending);
        info.canRequestFax = true;
        QCOMPARE(faxNumberCard(info, false), FaxNumberCard::request);
        info.faxRequestStatus = QStringLiteral("pending");
        QCOMPARE(faxNumberCard(info, false), FaxNumberCard::pending);
        info.faxNumber = QStringLiteral("0311112222");
        QCOMPARE(faxNumberCard(info, false), FaxNumberCard::number);
    }

    void weekdays_data()
    {
        QTest::addColumn<QStringList>("days");
        QTest::addColumn<QString>("label");
        QTest::newRow("fixed order, not list order") << QStringList{"sat", "mon"} << "月・土";
        QTest::newRow("empty is every day") << QStringList{} << "毎日";
        QTest::newRow("unknown keys skipped") << QStringList{"mon", "x"} << "月";
        QTest::newRow("weekdays") << QStringList{"fri", "thu", "wed", "tue", "mon"} << "月・火・水・木・金";
    }
    void weekdays()
    {
        QFETCH(QStringList, days);
        QFETCH(QString, label);
        QCOMPARE(weekdaysLabel(days), label);
    }

    void scheduleSummaryLines()
    {
        RoomTelephonyInfo t;
        t.scheduleEnabled = true;
        t.scheduleWeekdays = {QStringLiteral("mon"), QStringLiteral("tue")};
        t.scheduleClosingAction = QStringLiteral("hangup");
        t.syncJapaneseHolidays = true;
        t.jpHolidayCount = 16;
        t.holidays = {RoomHoliday{QStringLiteral("2025-03-07"), std::nullopt},
                      RoomHoliday{QStringLiteral("2025-05-01"), QStringLiteral("創立記念日")}};
        QCOMPARE(scheduleSummary(t),
                 (QStringList{QStringLiteral("営業日: 月・火"), QStringLiteral("営業時間: 09:00〜18:00"),
                              QStringLiteral("時間外: 切断"), QStringLiteral("休日: 手動 2 件 ＋ 祝日自動 (16)")}));
        t.syncJapaneseHolidays = false;
        t.scheduleClosingAction = QStringLiteral("other");
        QCOMPARE(scheduleSummary(t).mid(2),
                 (QStringList{QStringLiteral("時間外: 留守電"), QStringLiteral("休日: 手動 2 件")}));
    }

    void pickTimeParsing_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("start");
        QTest::newRow("empty: 9:00") << ""
                                     << "09:00";
        QTest::newRow("no minute part") << "10"
                                        << "10:00";
        QTest::newRow("minute not a number") << "10:xx"
                                             << "10:00";
        QTest::newRow("plain") << "07:45"
                               << "07:45";
        QTest::newRow("hour not a number") << "ab:30"
                                           << "09:30";
    }
    void pickTimeParsing()
    {
        QFETCH(QString, current);
        QFETCH(QString, start);
        QCOMPARE(todToString(pickTimeStart(current)), start);
    }

    void scheduleDraftEdits()
    {
        RoomTelephonyInfo t;
        t.scheduleEnabled = true;
        ScheduleDraft d = ScheduleDraft::fromTelephony(t);
        // Wednesday, then Monday, from no weekdays: sent in the order chosen.
        d.setWeekday(QStringLiteral("wed"), true);
        d.setWeekday(QStringLiteral("mon"), true);
        d.setWeekday(QStringLiteral("wed"), true);
        QCOMPARE(*d.update().weekdays, (QStringList{QStringLiteral("wed"), QStringLiteral("mon")}));
        d.addHoliday(QDate(2025, 3, 7));
        QCOMPARE(d.update().holidays->first(), (RoomHoliday{QStringLiteral("2025-03-07"), std::nullopt}));
        d.setHolidayName(0, QStringLiteral(" 創立記念日"));
        QCOMPARE(d.update().holidays->first().name, std::optional<QString>(QStringLiteral(" 創立記念日")));
        d.setHolidayName(0, QString());
        QCOMPARE(d.update().holidays->first().name, std::nullopt);
        d.setClosingAction(std::nullopt);
        QCOMPARE(*d.update().closingAction, QStringLiteral("voicemail"));
        // Off: only "enabled" goes out, whatever else was edited.
        d.enabled = false;
        const RoomScheduleUpdate off = d.update();
        QVERIFY(!off.weekdays && !off.holidays && !off.openingHourStart && !off.closingAction
                && !off.syncJapaneseHolidays);
        QCOMPARE(ymd(QDate(987, 1, 2)), QStringLiteral("987-01-02"));
    }

    void webhookUrls_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("masked");
        QTest::addColumn<QString>("shown");
        QTest::newRow("unmasked: host only")
            << "https://hub.example/hooks/abc123secret" << false << "https://hub.example/…";
        QTest::newRow("unmasked with port")
            << "http://127.0.0.1:8080/hooks/t0k3n?x=1" << false << "http://127.0.0.1:8080/…";
        QTest::newRow("masked: as the hub gave it")
            << "https://hub.example/hooks/****" << true << "https://hub.example/hooks/****";
        QTest::newRow("not a URL: nothing of it") << "s3cr3t-token" << false << "…";
    }
    void webhookUrls()
    {
        QFETCH(QString, url);
        QFETCH(bool, masked);
        QFETCH(QString, shown);
        ChatWebhook w;
        w.url = url;
        w.masked = masked;
        QCOMPARE(webhookUrlShown(w), shown);
        QCOMPARE(webhookActionsShown(true, w), !masked);
        QVERIFY(!webhookActionsShown(false, w));
        QCOMPARE(webhookTitle(w), QStringLiteral("Webhook"));
        w.name = QString();
        QCOMPARE(webhookTitle(w), QStringLiteral("Webhook"));
        w.name = QStringLiteral("着信通知");
        QCOMPARE(webhookTitle(w), QStringLiteral("着信通知"));
    }

    void incomingModes_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("dialogStart");
        QTest::newRow("confbridge") << "confbridge"
                                    << "会議呼び出し"
                                    << "confbridge";
        QTest::newRow("queue") << "queue"
                               << "一斉呼び出し"
                               << "queue";
        QTest::newRow("queue_linear") << "queue_linear"
                                      << "順次呼び出し"
                                      << "queue_linear";
        QTest::newRow("none") << "none"
                              << "呼び出さない"
                              << "none";
        QTest::newRow("announce") << "announce"
                                  << "音声再生"
                                  << "announce";
        QTest::newRow("ai_agent opens on none") << "ai_agent"
                                                << "AIエージェント"
                                                << "none";
        QTest::newRow("unknown") << "weird"
                                 << "会議呼び出し"
                                 << "confbridge";
    }
    void incomingModes()
    {
        QFETCH(QString, stored);
        QFETCH(QString, label);
        QFETCH(QString, dialogStart);
        QCOMPARE(incomingModeLabel(stored), label);
        QCOMPARE(incomingModeDialogStart(stored), dialogStart);
    }

    void offeredLists()
    {
        QCOMPARE(offeredIncomingModes(false), (QStringList{"confbridge", "queue", "queue_linear", "none"}));
        QCOMPARE(offeredIncomingModes(true), (QStringList{"confbridge", "queue", "queue_linear", "none", "announce"}));
        QCOMPARE(offeredNoAnswerActions(true, false), (QStringList{"voicemail", "hangup"}));
        QCOMPARE(offeredNoAnswerActions(false, true), (QStringList{"voicemail", "hangup"}));
        QCOMPARE(offeredNoAnswerActions(true, true), (QStringList{"voicemail", "ai_agent", "hangup"}));
        QCOMPARE(noAnswerLabel(QStringLiteral("other")), QStringLiteral("留守電"));
        // Saving with the stored mode chosen sends nothing; a stored ai_agent saved unchanged is "none".
        QCOMPARE(incomingModeToSave(QStringLiteral("queue"), QStringLiteral("queue")), std::nullopt);
        QCOMPARE(incomingModeToSave(QStringLiteral("none"), QStringLiteral("ai_agent")), QStringLiteral("none"));
        QCOMPARE(incomingModeToSave(std::nullopt, QStringLiteral("queue")), QStringLiteral("confbridge"));
    }

    void ringTimeoutLine_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("applies");
        QTest::newRow("voicemail after ringing") << "voicemail"
                                                 << "queue" << true;
        QTest::newRow("hang-up") << "hangup"
                                 << "queue" << false;
        QTest::newRow("nobody rings: none") << "voicemail"
                                            << "none" << false;
        QTest::newRow("nobody rings: announce") << "ai_agent"
                                                << "announce" << false;
    }
    void ringTimeoutLine()
    {
        QFETCH(QString, action);
        QFETCH(QString, mode);
        QFETCH(bool, applies);
        QCOMPARE(ringTimeoutApplies(action, mode), applies);
        RoomTelephonyInfo t;
        t.noAnswerAction = action;
        t.incomingMode = mode;
        t.ringTimeout = 25;
        QCOMPARE(noAnswerDetails(t).contains(QStringLiteral("無応答でここへ切り替わるまで: 25 秒")), applies);
    }

    void noAnswerAgentLines()
    {
        RoomTelephonyInfo t;
        t.noAnswerAction = QStringLiteral("ai_agent");
        t.incomingMode = QStringLiteral("none");
        t.aiAgentPresetLabel = QStringLiteral("予約受付");
        QCOMPARE(noAnswerDetails(t), (QStringList{QStringLiteral("用途: 予約受付"),
                                                  QStringLiteral("準備中です。有効になるまで少し時間を要します。")}));
        t.aiAgentProvisioned = true;
        t.aiAgentPresetLabel = QString();
        QVERIFY(noAnswerDetails(t).isEmpty());
    }

    void slider()
    {
        QCOMPARE(sliderPosition(30), 6);
        QCOMPARE(sliderSeconds(6), 30);
        QCOMPARE(sliderPosition(2), 1);
        QCOMPARE(sliderPosition(500), 24);
        QCOMPARE(sliderSeconds(24), 120);
        QCOMPARE(sliderPosition(33), 7);
    }

    void callTargetCardLines_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("linear: numbered with seconds")
            << "queue_linear" << QStringList{"1. A（鳴らさない） 20秒", "2. B", "3. 0312345678（本社） 15秒"};
        QTest::newRow("queue: no numbers, no seconds")
            << "queue" << QStringList{"A（鳴らさない）", "B", "0312345678（本社）"};
    }
    void callTargetCardLines()
    {
        QFETCH(QString, mode);
        QFETCH(QStringList, lines);
        RoomTelephonyInfo t;
        t.incomingMode = mode;
        t.ringMembers = {member(QStringLiteral("A"), false, 20), member(QStringLiteral("B"), true, std::nullopt, 2)};
        t.externalForwards = {RoomExternalForward{QStringLiteral("0312345678"), QStringLiteral(" 本社 "), 15}};
        QCOMPARE(callTargetLines(t), lines);
        QVERIFY(callTargetsShown(QStringLiteral("queue")) && callTargetsShown(QStringLiteral("queue_linear")));
        for (const char *absent : {"confbridge", "none", "announce", "ai_agent"}) {
            QVERIFY(!callTargetsShown(QString::fromLatin1(absent)));
        }
    }

    void callTargetDraft()
    {
        RoomTelephonyInfo t;
        t.ringMembers = {member(QStringLiteral("A"), true, 20, 11), member(QStringLiteral("B"), true, 30, 12),
                         member(QStringLiteral("C"), true, std::nullopt, 13)};
        t.ringMembers[0].ringOrder = 5;
        t.externalForwards = {RoomExternalForward{QStringLiteral("0311112222"), std::nullopt, 10}};
        CallTargetsDraft d = CallTargetsDraft::fromTelephony(t);
        QCOMPARE(d.rows.first(),
                 (CallTargetsDraft::ForwardRow{QStringLiteral("0311112222"), QString(), QStringLiteral("10")}));
        d.rows.clear();
        d.addRow();
        d.rows[0] = {QStringLiteral(" 090 "), QStringLiteral(" "), QStringLiteral("abc")};
        d.addRow();
        d.rows[1] = {QStringLiteral("  "), QStringLiteral("x"), QStringLiteral("5")};
        d.addRow();
        d.rows[2] = {QStringLiteral("0120"), QStringLiteral(" 本社 "), QStringLiteral(" 15 ")};
        d.setMemberSeconds(0, QString());            // cleared, though it held 20
        d.setMemberSeconds(1, QStringLiteral("x1")); // letters: none
        d.setMemberRing(2, false);
        const QList<RoomExternalForward> forwards = d.externalForwards();
        QCOMPARE(forwards.size(), 2);
        QCOMPARE(forwards[0], (RoomExternalForward{QStringLiteral("090"), std::nullopt, std::nullopt}));
        QCOMPARE(forwards[1], (RoomExternalForward{QStringLiteral("0120"), QStringLiteral("本社"), 15}));
        const QList<RoomRingMember> members = d.ringMembers();
        QCOMPARE(members.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(members[i].ringOrder, i);
        }
        QCOMPARE(members[0].ringTimeout, std::nullopt);
        QCOMPARE(members[1].ringTimeout, std::nullopt);
        QCOMPARE(members[2].ring, false);
        QCOMPARE(members[2].userId, 13);
    }

    void wholeNumbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value"); // -1: none
        QTest::newRow("digits") << "15" << 15;
        QTest::newRow("blanks around") << " 15 " << 15;
        QTest::newRow("plus sign") << "+5" << 5;
        QTest::newRow("leading zero") << "05" << 5;
        QTest::newRow("fraction") << "1.5" << -1;
        QTest::newRow("letters") << "abc" << -1;
        QTest::newRow("empty") << "" << -1;
        QTest::newRow("full-width digits") << "１５" << -1;
    }
    void wholeNumbers()
    {
        QFETCH(QString, text);
        QFETCH(int, value);
        const auto parsed = wholeNumber(text);
        QCOMPARE(parsed ? int(*parsed) : -1, value);
    }
};
APP_TEST(TestRoomSettingsRules);

#include "test_room_settings_rules.moc"
