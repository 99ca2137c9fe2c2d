/*
 * Checks how JSON objects become the room telephony and phone number records, and how the smaller
 * parts are written back. A reading test sends a row's JSON text through parse and the record's
 * fromJson, flattens the result with fieldsOf into a QVariantMap and compares that with the row's
 * expected map. Many rows name just the keys they are about, so the comparison rests on the keys
 * listed there. A second table per record holds values of the wrong JSON kind, which must end in a
 * format error and not in a default. The writing test compares dumped bytes, so key order counts.
 */
#include "test_registry.h"

#include "record_fields.h"

#include "chat/models/room_phone_number_info.h"
#include "chat/models/room_telephony_info.h"

#include <QTest>

using RecordFields::opt;
using RecordFields::parse;
using RecordFields::q;

namespace {
// The map keys follow the C++ members, not the JSON: "userId" holds what fromJson read from
// 'user_id'. The timeout is optional and goes through opt, so that a row can tell an unset one
// from a number such as 0.
QVariantMap fieldsOf(const RoomRingMember &m)
{
    return {{"userId", m.userId},
            {"name", m.name},
            {"ring", m.ring},
            {"ringOrder", m.ringOrder},
            {"ringTimeout", opt(m.ringTimeout)}};
}

// The number is plain text and empty at worst, while name and timeout can be unset, which is why
// just these two go through opt.
QVariantMap fieldsOf(const RoomExternalForward &f)
{
    return {{"number", f.number}, {"name", opt(f.name)}, {"ringTimeout", opt(f.ringTimeout)}};
}

QVariantMap fieldsOf(const RoomHoliday &h) { return {{"date", h.date}, {"name", opt(h.name)}}; }

// The lambdas are needed because fieldsOf is overloaded, and an overloaded name cannot be handed
// to a template parameter by itself. The aiAgent entries lie flat here although the JSON nests
// them under 'ai_agent'. skipsRinging() is a computed answer, put in the map so that rows can test
// it like a field. A new field of the record has to be added here before a row can check it.
QVariantMap fieldsOf(const RoomTelephonyInfo &t)
{
    return {{"hasPhoneNumber", t.hasPhoneNumber},
            {"incomingMode", t.incomingMode},
            {"noAnswerAction", t.noAnswerAction},
            {"ringMembers", RecordFields::listOf(t.ringMembers, [](const auto &m) { return fieldsOf(m); })},
            {"externalForwards", RecordFields::listOf(t.externalForwards, [](const auto &f) { return fieldsOf(f); })},
            {"announceSoundAvailable", t.announceSoundAvailable},
            {"recordingEnabled", t.recordingEnabled},
            {"transcriptionEnabled", t.transcriptionEnabled},
            {"recordingPostToRoomEnabled", t.recordingPostToRoomEnabled},
            {"transcriptionPostToRoomEnabled", t.transcriptionPostToRoomEnabled},
            {"canEditSettings", t.canEditSettings},
            {"ringTimeout", t.ringTimeout},
            {"scheduleEnabled", t.scheduleEnabled},
            {"scheduleClosingAction", t.scheduleClosingAction},
            {"scheduleWeekdays", t.scheduleWeekdays},
            {"scheduleOpeningHourStart", t.scheduleOpeningHourStart},
            {"scheduleOpeningHourEnd", t.scheduleOpeningHourEnd},
            {"syncJapaneseHolidays", t.syncJapaneseHolidays},
            {"holidays", RecordFields::listOf(t.holidays, [](const auto &h) { return fieldsOf(h); })},
            {"jpHolidayCount", t.jpHolidayCount},
            {"scheduleIsOpenNow", t.scheduleIsOpenNow},
            {"aiAgentAvailable", t.aiAgentAvailable},
            {"aiAgentConfigured", t.aiAgentConfigured},
            {"aiAgentProvisioned", t.aiAgentProvisioned},
            {"aiAgentPresetLabel", opt(t.aiAgentPresetLabel)},
            {"skipsRinging", t.skipsRinging()}};
}

// The two statuses come from the nested 'request' and 'fax_request' objects, and isPending() and
// isFaxPending() are asked of the finished record, so one row can check a status together with the
// answer drawn from it.
QVariantMap fieldsOf(const RoomPhoneNumberInfo &i)
{
    return {{"phoneNumber", opt(i.phoneNumber)},
            {"requestStatus", opt(i.requestStatus)},
            {"faxNumber", opt(i.faxNumber)},
            {"faxRequestStatus", opt(i.faxRequestStatus)},
            {"canRequestFax", i.canRequestFax},
            {"isOrgAdmin", i.isOrgAdmin},
            {"phoneNumberYearlyEnabled", i.phoneNumberYearlyEnabled},
            {"isPending", i.isPending()},
            {"isFaxPending", i.isFaxPending()}};
}
} // namespace

// Qt Test runs the private slots as tests and calls a slot ending in _data first, to fill the
// table for the slot of the same name without that ending. The rows then run one by one.
class TestRoomTelephonyInfo : public QObject {
    Q_OBJECT
private slots:
    void fromJson_data()
    {
        // Column names and types must agree with the QFETCH lines in fromJson(), since they are
        // matched by name while the test runs.
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QVariantMap>("expected");
        // An invalid QVariant, which is what an unset optional has to look like in the flattened
        // record.
        const QVariant none;
        // Lists the full set of keys that fieldsOf builds, so a changed default shows up here. Not
        // every flag starts as false: recording, transcription and their posting to the room are
        // on, and the schedule counts as open now even though scheduleEnabled is false.
        QTest::newRow("empty object: every default") << q("{}")
                                                     << QVariantMap{{"hasPhoneNumber", false},
                                                                    {"incomingMode", "confbridge"},
                                                                    {"noAnswerAction", "voicemail"},
                                                                    {"ringMembers", QVariantList{}},
                                                                    {"externalForwards", QVariantList{}},
                                                                    {"announceSoundAvailable", false},
                                                                    {"recordingEnabled", true},
                                                                    {"transcriptionEnabled", true},
                                                                    {"recordingPostToRoomEnabled", true},
                                                                    {"transcriptionPostToRoomEnabled", true},
                                                                    {"canEditSettings", false},
                                                                    {"ringTimeout", 30},
                                                                    {"scheduleEnabled", false},
                                                                    {"scheduleClosingAction", "voicemail"},
                                                                    {"scheduleWeekdays", QStringList{}},
                                                                    {"scheduleOpeningHourStart", "09:00"},
                                                                    {"scheduleOpeningHourEnd", "18:00"},
                                                                    {"syncJapaneseHolidays", false},
                                                                    {"holidays", QVariantList{}},
                                                                    {"jpHolidayCount", 0},
                                                                    {"scheduleIsOpenNow", true},
                                                                    {"aiAgentAvailable", false},
                                                                    {"aiAgentConfigured", false},
                                                                    {"aiAgentProvisioned", false},
                                                                    {"aiAgentPresetLabel", none},
                                                                    {"skipsRinging", false}};
        // A key that is present but null must act like a missing one. 'ring_timeout': null gives
        // 30, not 0, and a null list gives an empty list, not an error.
        QTest::newRow("nulls take the defaults") << q("{'incoming_mode': null, 'recording_enabled': null, "
                                                      "'ring_timeout': null, 'ring_members': null, 'ai_agent': null}")
                                                 << QVariantMap{{"incomingMode", "confbridge"},
                                                                {"recordingEnabled", true},
                                                                {"ringTimeout", 30},
                                                                {"ringMembers", QVariantList{}}};
        // Each value differs from its default, so a key that fromJson failed to read would show
        // the default and break the row: 45 against 30, "08:30" against "09:00", ring false
        // against true. 'preset' has no entry in the flattened map, so this row shows no more than
        // that a text is accepted there.
        QTest::newRow("every key") << q(
            "{'has_phone_number': true, 'incoming_mode': 'queue_linear', 'no_answer_action': 'ai_agent', "
            "'ring_members': [{'user_id': 3, 'name': '田中', 'ring': false, 'ring_order': 2, 'ring_timeout': 20}], "
            "'external_forwards': [{'number': '0312345678', 'name': '本社', 'ring_timeout': 15}], "
            "'announce_sound_available': true, 'recording_enabled': false, 'transcription_enabled': false, "
            "'recording_post_to_room_enabled': false, 'transcription_post_to_room_enabled': false, "
            "'can_edit_settings': true, 'ring_timeout': 45, 'schedule_enabled': true, "
            "'schedule_closing_action': 'hangup', 'schedule_weekdays': ['mon', 'fri'], "
            "'schedule_opening_hour_start': '08:30', 'schedule_opening_hour_end': '17:15', "
            "'sync_japanese_holidays': true, 'holidays': [{'date': '2025-12-29', 'name': '年末休業'}], "
            "'jp_holiday_count': 16, 'schedule_is_open_now': false, "
            "'ai_agent': {'available': true, 'configured': true, 'provisioned': true, 'preset': 'reception', "
            "'preset_label': '受付'}}")
                                   << QVariantMap{
                                          {"hasPhoneNumber", true},
                                          {"incomingMode", "queue_linear"},
                                          {"noAnswerAction", "ai_agent"},
                                          {"ringMembers", QVariantList{QVariantMap{{"userId", 3},
                                                                                   {"name", "田中"},
                                                                                   {"ring", false},
                                                                                   {"ringOrder", 2},
                                                                                   {"ringTimeout", 20}}}},
                                          {"externalForwards",
                                           QVariantList{QVariantMap{
                                               {"number", "0312345678"}, {"name", "本社"}, {"ringTimeout", 15}}}},
                                          {"announceSoundAvailable", true},
                                          {"recordingEnabled", false},
                                          {"transcriptionEnabled", false},
                                          {"recordingPostToRoomEnabled", false},
                                          {"transcriptionPostToRoomEnabled", false},
                                          {"canEditSettings", true},
                                          {"ringTimeout", 45},
                                          {"scheduleEnabled", true},
                                          {"scheduleClosingAction", "hangup"},
                                          {"scheduleWeekdays", QStringList{"mon", "fri"}},
                                          {"scheduleOpeningHourStart", "08:30"},
                                          {"scheduleOpeningHourEnd", "17:15"},
                                          {"syncJapaneseHolidays", true},
                                          {"holidays",
                                           QVariantList{QVariantMap{{"date", "2025-12-29"}, {"name", "年末休業"}}}},
                                          {"jpHolidayCount", 16},
                                          {"scheduleIsOpenNow", false},
                                          {"aiAgentAvailable", true},
                                          {"aiAgentConfigured", true},
                                          {"aiAgentProvisioned", true},
                                          {"aiAgentPresetLabel", "受付"}};
        // With no 'no_answer_action' the voicemail flag decides, and false turns the usual
        // "voicemail" into "hangup".
        QTest::newRow("voicemail off without action")
            << q("{'voicemail_enabled': false}") << QVariantMap{{"noAnswerAction", "hangup"}};
        // A true flag gives the same action as a missing flag does in the empty object row.
        QTest::newRow("voicemail on without action")
            << q("{'voicemail_enabled': true}") << QVariantMap{{"noAnswerAction", "voicemail"}};
        // The two keys disagree on purpose: the flag alone would give "hangup", so "voicemail"
        // proves that the named action is taken first.
        QTest::newRow("action wins over voicemail flag")
            << q("{'no_answer_action': 'voicemail', 'voicemail_enabled': false}")
            << QVariantMap{{"noAnswerAction", "voicemail"}};
        // 45.9 tells cutting from rounding, which would give 46.
        QTest::newRow("ring timeout with a fraction is cut")
            << q("{'ring_timeout': 45.9}") << QVariantMap{{"ringTimeout", 45}};
        // List elements are turned into text, so the number 1 becomes "1" and is neither dropped
        // nor refused. The list itself must still be a list, as the 'mon' row of wrongKindFails
        // shows.
        QTest::newRow("weekdays in text form")
            << q("{'schedule_weekdays': [1, 'mon']}") << QVariantMap{{"scheduleWeekdays", QStringList{"1", "mon"}}};
        // An empty element still makes a member, it is not skipped. It rings by default, and its
        // timeout stays unset and does not take over the room's default of 30.
        QTest::newRow("member defaults")
            << q("{'ring_members': [{}]}")
            << QVariantMap{
                   {"ringMembers",
                    QVariantList{QVariantMap{
                        {"userId", 0}, {"name", ""}, {"ring", true}, {"ringOrder", 0}, {"ringTimeout", none}}}}};
        // The name is read leniently, 12 becoming "12", and 4.0 is accepted as the whole number 4.
        // Other texts, such as 'incoming_mode', refuse a number.
        QTest::newRow("member name in text form")
            << q("{'ring_members': [{'name': 12, 'user_id': 4.0}]}")
            << QVariantMap{
                   {"ringMembers",
                    QVariantList{QVariantMap{
                        {"userId", 4}, {"name", "12"}, {"ring", true}, {"ringOrder", 0}, {"ringTimeout", none}}}}};
        // A missing holiday name stays unset, unlike a missing member name, which becomes an empty
        // text.
        QTest::newRow("holiday without name")
            << q("{'holidays': [{'date': '2025-05-01'}]}")
            << QVariantMap{{"holidays", QVariantList{QVariantMap{{"date", "2025-05-01"}, {"name", none}}}}};
        // skipsRinging is derived from the mode: "none" and "announce" give true, "queue" and the
        // default "confbridge" give false.
        QTest::newRow("mode none skips ringing")
            << q("{'incoming_mode': 'none'}") << QVariantMap{{"skipsRinging", true}};
        QTest::newRow("mode announce skips ringing")
            << q("{'incoming_mode': 'announce'}") << QVariantMap{{"skipsRinging", true}};
        QTest::newRow("mode queue rings") << q("{'incoming_mode': 'queue'}") << QVariantMap{{"skipsRinging", false}};
    }
    void fromJson()
    {
        QFETCH(QByteArray, input);
        QFETCH(QVariantMap, expected);
        // When a row fails, the fault can lie in fromJson, in fieldsOf or in the row itself, as
        // the record is seen here only through its flattened form.
        QVERIFY(RecordFields::matches(fieldsOf(RoomTelephonyInfo::fromJson(parse(input))), expected));
    }

    // Missing and null values fall back to defaults, but a value of another JSON kind must stop
    // the read. Each row has a single wrong value, so that nothing else can cause the error.
    void wrongKindFails_data()
    {
        QTest::addColumn<QByteArray>("input");
        // Digits inside a text are not converted: '45' fails where 45 and even 45.9 are read.
        QTest::newRow("ring timeout as text") << q("{'ring_timeout': '45'}");
        QTest::newRow("recording flag as text") << q("{'recording_enabled': 'true'}");
        // Strict here, although the same number as a member's name would be turned into text.
        QTest::newRow("mode as number") << q("{'incoming_mode': 1}");
        QTest::newRow("voicemail flag as text") << q("{'voicemail_enabled': 'false'}");
        // The first element is good, so this shows that one bad element fails the whole read and
        // is not left out of the list.
        QTest::newRow("ring member not an object") << q("{'ring_members': [{'user_id': 1}, 3]}");
        // A lone object is not taken as a list of one.
        QTest::newRow("ring members an object") << q("{'ring_members': {'user_id': 1}}");
        QTest::newRow("forward not an object") << q("{'external_forwards': ['0312345678']}");
        // The error arises inside a nested part and has to come out through the outer fromJson.
        QTest::newRow("forward timeout as text") << q("{'external_forwards': [{'ring_timeout': '10'}]}");
        QTest::newRow("member ring as text") << q("{'ring_members': [{'ring': 'yes'}]}");
        QTest::newRow("weekdays a text") << q("{'schedule_weekdays': 'mon'}");
        // 20250501 is refused, not turned into text as a member's name would be.
        QTest::newRow("holiday date a number") << q("{'holidays': [{'date': 20250501}]}");
        // Being empty does not help: [] is an error, while null or a missing 'ai_agent' gives the
        // defaults.
        QTest::newRow("ai agent a list") << q("{'ai_agent': []}");
        // The one check on how 'preset' is read, since fieldsOf does not show it.
        QTest::newRow("ai agent preset a number") << q("{'ai_agent': {'preset': 3}}");
        QTest::newRow("ai agent flag as text") << q("{'ai_agent': {'available': 'true'}}");
    }
    void wrongKindFails()
    {
        QFETCH(QByteArray, input);
        // parse runs inside the lambda as well, so an error it throws reaches the same check. Rows
        // must therefore be well-formed JSON, or they say nothing about fromJson.
        QVERIFY(RecordFields::throwsFormatError([&] { RoomTelephonyInfo::fromJson(parse(input)); }));
    }

    // The parts differ in how they write an unset value: members and forwards write null, a
    // holiday leaves the key out. Each part is dumped once with its optionals unset and once with
    // them filled.
    void partsWriteTheirRequestForm()
    {
        // ring is not assigned, so the first dump also shows that a new member starts with ring
        // true, as one read from {} does.
        RoomRingMember member;
        member.userId = 3;
        member.name = "田中";
        member.ringOrder = 1;
        // The name was set above and is still absent from the output: a member is written with its
        // id and ring settings only.
        QCOMPARE(json::dump(member.toJson()), q("{'user_id':3,'ring':true,'ring_order':1,'ring_timeout':null}"));
        member.ringTimeout = 20;
        member.ring = false;
        QCOMPARE(json::dump(member.toJson()), q("{'user_id':3,'ring':false,'ring_order':1,'ring_timeout':20}"));

        RoomExternalForward forward;
        forward.number = "0312345678";
        // Both optional keys stay in the output as null.
        QCOMPARE(json::dump(forward.toJson()), q("{'number':'0312345678','name':null,'ring_timeout':null}"));
        forward.name = "本社";
        forward.ringTimeout = 15;
        QCOMPARE(json::dump(forward.toJson()), q("{'number':'0312345678','name':'本社','ring_timeout':15}"));

        RoomHoliday holiday;
        holiday.date = "2025-05-01";
        // Here the unset name has no key at all, and it appears in the second dump once it is set.
        QCOMPARE(json::dump(holiday.toJson()), q("{'date':'2025-05-01'}"));
        holiday.name = "臨時休業";
        QCOMPARE(json::dump(holiday.toJson()), q("{'date':'2025-05-01','name':'臨時休業'}"));
    }

    // copyWith takes ring, ring order and timeout by position. std::nullopt or a left-out argument
    // keeps the member's present value, and id and name are carried over untouched.
    void ringMemberCopyWithKeepsWhatIsNotGiven()
    {
        // 'ring' is not given, so the member starts with true, order 2 and timeout 20, the values
        // the copies are measured against.
        const auto member =
            RoomRingMember::fromJson(parse(q("{'user_id': 3, 'name': '田中', 'ring_order': 2, 'ring_timeout': 20}")));
        // Only the order moves, from 2 to 5; a copy that reset the rest would lose the timeout of
        // 20.
        const auto moved = member.copyWith(std::nullopt, 5);
        QCOMPARE(moved.ringOrder, 5);
        QCOMPARE(moved.ring, true);
        QCOMPARE(moved.ringTimeout, std::optional<qint64>(20));
        QCOMPARE(moved.userId, 3);
        QCOMPARE(moved.name, QStringLiteral("田中"));
        // Made from member and not from moved, so the order must be 2 again. That also shows the
        // first copy left its source alone.
        const auto changed = member.copyWith(false, std::nullopt, 40);
        QCOMPARE(changed.ring, false);
        QCOMPARE(changed.ringOrder, 2);
        QCOMPARE(changed.ringTimeout, std::optional<qint64>(40));
        // With no arguments the copy must equal its source, which rests on the record's own
        // comparison.
        QCOMPARE(member.copyWith(), member);
    }
};

// Runs by the same scheme as the telephony tests, with the phone and the fax request as two
// separate states that must not leak into each other.
class TestRoomPhoneNumberInfo : public QObject {
    Q_OBJECT
private slots:
    void fromJson_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QVariantMap>("expected");
        const QVariant none;
        // No request at all is not a pending one: the statuses are unset and both answers are
        // false.
        QTest::newRow("empty object") << q("{}")
                                      << QVariantMap{{"phoneNumber", none},
                                                     {"requestStatus", none},
                                                     {"faxNumber", none},
                                                     {"faxRequestStatus", none},
                                                     {"canRequestFax", false},
                                                     {"isOrgAdmin", false},
                                                     {"phoneNumberYearlyEnabled", false},
                                                     {"isPending", false},
                                                     {"isFaxPending", false}};
        // isFaxPending is listed too, so that a phone request taken for a fax request would be
        // noticed.
        QTest::newRow("phone request pending")
            << q("{'request': {'status': 'pending'}}")
            << QVariantMap{{"requestStatus", "pending"}, {"isPending", true}, {"isFaxPending", false}};
        // 'can_request_fax' is true while a request is pending, so the flag is passed on as
        // received and not worked out from the status.
        QTest::newRow("fax request pending")
            << q("{'fax_request': {'status': 'pending'}, 'can_request_fax': true}")
            << QVariantMap{{"isPending", false}, {"isFaxPending", true}, {"canRequestFax", true}};
        // The status text is kept for display or other use by callers, but having one is not
        // enough to count as pending.
        QTest::newRow("rejected is held, not pending")
            << q("{'request': {'status': 'rejected'}}")
            << QVariantMap{{"requestStatus", "rejected"}, {"isPending", false}};
        // A null request and an empty request object both leave the status unset. The numbers are
        // texts and keep their leading zero.
        QTest::newRow("numbers assigned")
            << q("{'phone_number': '0501234567', 'fax_number': '0312340000', 'is_org_admin': true, "
                 "'phone_number_yearly_enabled': true, 'request': null, 'fax_request': {}}")
            << QVariantMap{{"phoneNumber", "0501234567"},      {"faxNumber", "0312340000"}, {"isOrgAdmin", true},
                           {"phoneNumberYearlyEnabled", true}, {"requestStatus", none},     {"faxRequestStatus", none}};
    }
    void fromJson()
    {
        QFETCH(QByteArray, input);
        QFETCH(QVariantMap, expected);
        QVERIFY(RecordFields::matches(fieldsOf(RoomPhoneNumberInfo::fromJson(parse(input))), expected));
    }

    void wrongKindFails_data()
    {
        QTest::addColumn<QByteArray>("input");
        // The status must sit inside an object; a bare 'pending' is not taken as a short form.
        QTest::newRow("request a text") << q("{'request': 'pending'}");
        // An empty list is refused although an empty object is fine in the same place.
        QTest::newRow("fax request a list") << q("{'fax_request': []}");
        QTest::newRow("status a number") << q("{'request': {'status': 1}}");
        // As a number the leading zero of '0501234567' is already gone, so turning it into text
        // could not bring the right number back.
        QTest::newRow("phone number a number") << q("{'phone_number': 501234567}");
        QTest::newRow("admin flag as text") << q("{'is_org_admin': 'true'}");
    }
    void wrongKindFails()
    {
        QFETCH(QByteArray, input);
        QVERIFY(RecordFields::throwsFormatError([&] { RoomPhoneNumberInfo::fromJson(parse(input)); }));
    }
};

APP_TEST(TestRoomTelephonyInfo);
APP_TEST(TestRoomPhoneNumberInfo);

#include "test_telephony_records.moc"
