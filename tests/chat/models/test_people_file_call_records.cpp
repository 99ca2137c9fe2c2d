/*
 * Feeds small JSON texts to the fromJson functions of the user, device, file, webhook and call
 * records and compares the results with expected field maps. Each row of the main table names a
 * record; parsed picks the matching fromJson, and an overload of fieldsOf flattens the result into
 * a QVariantMap, so one test body serves seven record types. An empty expected map means that
 * reading must end in a FormatError. Two further tests cover the participant list taken out of a
 * response and the copy of a device with another ring setting.
 */
#include "test_registry.h"

#include "record_fields.h"

#include "chat/models/call_target.h"
#include "chat/models/chat_webhook.h"
#include "chat/models/room_device.h"
#include "chat/models/room_file.h"
#include "chat/models/user.h"

#include <QTest>

using RecordFields::opt;
using RecordFields::parse;
using RecordFields::q;

namespace {
// The keys set here are the ones the rows use in their expected maps, so a key renamed here has to
// be renamed there too.
QVariantMap fieldsOf(const User &u)
{
    return {{"id", u.id}, {"name", u.name}, {"role", u.role}, {"avatarUrl", opt(u.avatarUrl)}};
}

QVariantMap fieldsOf(const OrganizationMember &m)
{
    return {{"id", m.id}, {"name", m.name}, {"email", opt(m.email)}, {"phoneNumber", opt(m.phoneNumber)}};
}

// displayName is the result of a method, not a stored field; it is in the map so that the rows can
// check which of label, identifier and vendor it picks.
QVariantMap fieldsOf(const RoomDevice &d)
{
    return {{"id", d.id},         {"label", d.label},
            {"vendor", d.vendor}, {"identifier", opt(d.identifier)},
            {"ring", d.ring},     {"displayName", d.displayName()}};
}

// isImage comes from a method as well, and the rows check it next to the type it depends on:
// 'image' gives true, 'pdf' and no type give false.
QVariantMap fieldsOf(const RoomFile &f)
{
    return {{"path", f.path},
            {"name", f.name},
            {"type", opt(f.type)},
            {"size", f.size},
            {"category", opt(f.category)},
            {"uploaderName", opt(f.uploaderName)},
            {"isImage", f.isImage()}};
}

QVariantMap fieldsOf(const ChatWebhook &w)
{
    return {
        {"id", w.id}, {"name", opt(w.name)}, {"url", w.url}, {"masked", w.masked}, {"lastUsedAt", opt(w.lastUsedAt)}};
}

QVariantMap fieldsOf(const CallTarget &t)
{
    return {
        {"conferenceNumber", t.conferenceNumber}, {"sipUri", opt(t.sipUri)}, {"callLimitSeconds", t.callLimitSeconds}};
}

QVariantMap fieldsOf(const ConferenceParticipant &p) { return {{"name", p.name}, {"avatarUrl", opt(p.avatarUrl)}}; }

// One table for every record of this file: the record's name, the JSON input, the fields
// expected, or an empty map when the parse must fail.
QVariantMap parsed(const QString &record, const ChatJson::Json &json)
{
    if (record == "User") {
        return fieldsOf(User::fromJson(json));
    }
    if (record == "OrganizationMember") {
        return fieldsOf(OrganizationMember::fromJson(json));
    }
    if (record == "RoomDevice") {
        return fieldsOf(RoomDevice::fromJson(json));
    }
    if (record == "RoomFile") {
        return fieldsOf(RoomFile::fromJson(json));
    }
    if (record == "ChatWebhook") {
        return fieldsOf(ChatWebhook::fromJson(json));
    }
    if (record == "CallTarget") {
        return fieldsOf(CallTarget::fromJson(json));
    }
    if (record == "ConferenceParticipant") {
        return fieldsOf(ConferenceParticipant::fromJson(json));
    }
    // qFatal ends the process, so a mistyped record name in a row stops the run and can't pass as
    // a refused parse. It doesn't return, which is why no return statement follows.
    qFatal("unknown record %s", qPrintable(record));
}
} // namespace

class TestPeopleFileCallRecords : public QObject {
    Q_OBJECT
private slots:
    // Qt Test finds this table by its name, the test's name plus _data, and runs fromJson once for
    // each row. The columns are fetched there by the same names and types.
    void fromJson_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QVariantMap>("expected");
        // An invalid QVariant, expected where an optional field holds no value. It is not the same
        // as an empty text: the device row with identifier '' expects "" and not none.
        const QVariant none;
        // Left empty on purpose, since fromJson takes an empty map as the sign that reading must
        // throw. A row that should succeed therefore has to name at least one field.
        const QVariantMap fails;

        // Room members: id and name are required, role and avatar are text or null.
        QTest::newRow("user: defaults") << "User" << q("{'id': 3, 'name': '田中'}")
                                        << QVariantMap{
                                               {"id", 3}, {"name", "田中"}, {"role", "member"}, {"avatarUrl", none}};
        // The expected map names only role and avatarUrl, while fieldsOf returns id and name too.
        // Rows like this one list just the fields they are about.
        QTest::newRow("user: every key")
            << "User" << q("{'id': 3, 'name': '田中', 'role': 'owner', 'avatar_url': 'https://a/3.png'}")
            << QVariantMap{{"role", "owner"}, {"avatarUrl", "https://a/3.png"}};
        QTest::newRow("user: role null") << "User" << q("{'id': 3, 'name': 'a', 'role': null}")
                                         << QVariantMap{{"role", "member"}};
        QTest::newRow("user: no name") << "User" << q("{'id': 3}") << fails;
        QTest::newRow("user: numeric name") << "User" << q("{'id': 3, 'name': 12}") << fails;
        QTest::newRow("user: id as text") << "User" << q("{'id': '3', 'name': 'a'}") << fails;
        // 3.0 is a whole number but is written as a fraction, and a required id accepts only the
        // integer form. The id as text '3' is refused in the row above for the same strictness.
        QTest::newRow("user: id written as a fraction") << "User" << q("{'id': 3.0, 'name': 'a'}") << fails;
        QTest::newRow("user: numeric role") << "User" << q("{'id': 3, 'name': 'a', 'role': 1}") << fails;
        QTest::newRow("user: numeric avatar") << "User" << q("{'id': 3, 'name': 'a', 'avatar_url': 1}") << fails;

        QTest::newRow("org member: only id")
            << "OrganizationMember" << q("{'id': 8}")
            << QVariantMap{{"id", 8}, {"name", ""}, {"email", none}, {"phoneNumber", none}};
        QTest::newRow("org member: every key")
            << "OrganizationMember"
            << q("{'id': 8, 'name': '鈴木', 'email': 's@example.jp', 'phone_number': '0312345678'}")
            << QVariantMap{{"name", "鈴木"}, {"email", "s@example.jp"}, {"phoneNumber", "0312345678"}};
        // A null name becomes an empty text here, whereas a user without a name is refused: of the
        // two records only User requires it.
        QTest::newRow("org member: name null")
            << "OrganizationMember" << q("{'id': 8, 'name': null}") << QVariantMap{{"name", ""}};
        // The number is refused and not turned into text. A phone number such as 0312345678 would
        // lose its leading zero as a JSON number.
        QTest::newRow("org member: numeric phone")
            << "OrganizationMember" << q("{'id': 8, 'phone_number': 312345678}") << fails;
        QTest::newRow("org member: no id") << "OrganizationMember" << q("{'name': 'a'}") << fails;

        QTest::newRow("device: id and vendor")
            << "RoomDevice" << q("{'id': 2, 'vendor': 'Yealink'}") << QVariantMap{{"id", 2},
                                                                                  {"label", ""},
                                                                                  {"vendor", "Yealink"},
                                                                                  {"identifier", none},
                                                                                  {"ring", true},
                                                                                  {"displayName", "Yealink"}};
        // The empty identifier is kept in its field but passed over for display: label is empty,
        // identifier is empty, so displayName ends at the vendor.
        QTest::newRow("device: empty identifier leaves the vendor")
            << "RoomDevice" << q("{'id': 2, 'vendor': 'Yealink', 'identifier': ''}")
            << QVariantMap{{"identifier", ""}, {"displayName", "Yealink"}};
        QTest::newRow("device: identifier before vendor")
            << "RoomDevice" << q("{'id': 2, 'vendor': 'Yealink', 'identifier': 'T54W-01', 'ring': false}")
            << QVariantMap{{"ring", false}, {"displayName", "T54W-01"}};
        // With all three texts present the label wins, which completes the order label,
        // identifier, vendor. The null ring takes the default true, the same as an absent one.
        QTest::newRow("device: label first")
            << "RoomDevice" << q("{'id': 2, 'label': '受付', 'vendor': 'Y', 'identifier': 'I', 'ring': null}")
            << QVariantMap{{"ring", true}, {"displayName", "受付"}};
        QTest::newRow("device: nothing to show") << "RoomDevice" << q("{'id': 2}") << QVariantMap{{"displayName", ""}};
        // A ring of the wrong kind makes the whole record fail; only an absent or null ring falls
        // back to true.
        QTest::newRow("device: ring as text") << "RoomDevice" << q("{'id': 2, 'ring': 'true'}") << fails;
        QTest::newRow("device: numeric label") << "RoomDevice" << q("{'id': 2, 'label': 5}") << fails;
        QTest::newRow("device: no id") << "RoomDevice" << q("{'vendor': 'Y'}") << fails;

        QTest::newRow("file: empty object")
            << "RoomFile" << q("{}")
            << QVariantMap{{"path", ""},       {"name", ""},           {"type", none},    {"size", 0},
                           {"category", none}, {"uploaderName", none}, {"isImage", false}};
        QTest::newRow("file: every key")
            << "RoomFile"
            << q("{'path': 'rooms/3/a.png', 'name': 'a.png', 'type': 'image', 'size': 2048, 'category': '写真', "
                 "'user': {'name': '佐藤'}}")
            << QVariantMap{{"path", "rooms/3/a.png"}, {"name", "a.png"},        {"type", "image"}, {"size", 2048},
                           {"category", "写真"},      {"uploaderName", "佐藤"}, {"isImage", true}};
        // The fraction is dropped, not rounded: 10.7 gives 10, where rounding would give 11.
        QTest::newRow("file: size with a fraction is cut")
            << "RoomFile" << q("{'size': 10.7}") << QVariantMap{{"size", 10}};
        // Digits in a text are not converted for size, so '10' gives the default 0. The limit of a
        // call target is read differently: '600' gives 600.
        QTest::newRow("file: size as text falls back") << "RoomFile" << q("{'size': '10'}") << QVariantMap{{"size", 0}};
        QTest::newRow("file: user without name")
            << "RoomFile" << q("{'user': {'name': null}}") << QVariantMap{{"uploaderName", none}};
        QTest::newRow("file: user null") << "RoomFile" << q("{'user': null}") << QVariantMap{{"uploaderName", none}};
        // A null user or a user without a name just leaves uploaderName empty, but a user that is
        // not an object makes the record fail.
        QTest::newRow("file: user as text") << "RoomFile" << q("{'user': '佐藤'}") << fails;
        QTest::newRow("file: pdf is not an image")
            << "RoomFile" << q("{'type': 'pdf'}") << QVariantMap{{"isImage", false}};

        QTest::newRow("webhook: empty object")
            << "ChatWebhook" << q("{}")
            << QVariantMap{{"id", 0}, {"name", none}, {"url", ""}, {"masked", false}, {"lastUsedAt", none}};
        // The webhook id is read leniently: the text '15' gives 15, and a text that is no number,
        // such as 'w15' in the next row, gives 0 and no error.
        QTest::newRow("webhook: id as text") << "ChatWebhook" << q("{'id': '15', 'url': 'https://hub/w/abc'}")
                                             << QVariantMap{{"id", 15}, {"url", "https://hub/w/abc"}};
        QTest::newRow("webhook: id not numeric") << "ChatWebhook" << q("{'id': 'w15'}") << QVariantMap{{"id", 0}};
        QTest::newRow("webhook: masked") << "ChatWebhook"
                                         << q("{'id': 1, 'name': 'CI', 'masked': true, 'last_used_at': '2025-01-02'}")
                                         << QVariantMap{{"name", "CI"}, {"masked", true}, {"lastUsedAt", "2025-01-02"}};
        // Only the JSON boolean true sets masked. The text 'true' counts as false and, unlike a
        // ring given as text, doesn't fail the record.
        QTest::newRow("webhook: masked as text")
            << "ChatWebhook" << q("{'masked': 'true'}") << QVariantMap{{"masked", false}};

        QTest::newRow("call target: empty object")
            << "CallTarget" << q("{}")
            << QVariantMap{{"conferenceNumber", ""}, {"sipUri", none}, {"callLimitSeconds", 0}};
        QTest::newRow("call target: every key")
            << "CallTarget"
            << q("{'conference_number': '8001', 'sip_uri': 'sip:8001@sip.hub.test', 'call_limit_seconds': 600}")
            << QVariantMap{
                   {"conferenceNumber", "8001"}, {"sipUri", "sip:8001@sip.hub.test"}, {"callLimitSeconds", 600}};
        // An empty sip_uri is treated as no address at all, so code that tests the optional
        // doesn't meet an empty text.
        QTest::newRow("call target: empty sip uri")
            << "CallTarget" << q("{'sip_uri': ''}") << QVariantMap{{"sipUri", none}};
        QTest::newRow("call target: limit as text")
            << "CallTarget" << q("{'call_limit_seconds': '600'}") << QVariantMap{{"callLimitSeconds", 600}};
        // A fraction is not cut here as it is for a file size: 600.5 gives the default 0, not 600.
        QTest::newRow("call target: limit as fraction")
            << "CallTarget" << q("{'call_limit_seconds': 600.5}") << QVariantMap{{"callLimitSeconds", 0}};
        // A number is accepted for this text field and written out in digits, so 8001 gives
        // "8001".
        QTest::newRow("call target: numeric number")
            << "CallTarget" << q("{'conference_number': 8001}") << QVariantMap{{"conferenceNumber", "8001"}};

        QTest::newRow("participant: empty object")
            << "ConferenceParticipant" << q("{}") << QVariantMap{{"name", ""}, {"avatarUrl", none}};
        QTest::newRow("participant: every key") << "ConferenceParticipant" << q("{'name': '田中', 'avatar_url': 'a'}")
                                                << QVariantMap{{"name", "田中"}, {"avatarUrl", "a"}};
    }
    void fromJson()
    {
        QFETCH(QString, record);
        QFETCH(QByteArray, input);
        QFETCH(QVariantMap, expected);
        // Parsing happens before the lambda, so the refusal checked below has to come from reading
        // the record and not from the JSON text itself.
        const auto json = parse(input);
        if (expected.isEmpty()) {
            QVERIFY(RecordFields::throwsFormatError([&] { parsed(record, json); }));
            // Without this return the row would go on to call parsed again outside the lambda, and
            // the expected error would escape the test.
            return;
        }
        QVERIFY(RecordFields::matches(parsed(record, json), expected));
    }

    void participantsFromResponse_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QStringList>("names");
        // Entries that are not objects are skipped one by one: the number, the text and the null
        // drop out, while A and B stay in their order.
        QTest::newRow("objects kept, others skipped")
            << q("{'participants': [{'name': 'A'}, 7, 'x', null, {'name': 'B'}]}") << QStringList{"A", "B"};
        QTest::newRow("participants null") << q("{'participants': null}") << QStringList{};
        QTest::newRow("participants absent") << q("{}") << QStringList{};
        // An object in place of the list gives an empty result; it is not taken as a single
        // participant.
        QTest::newRow("participants an object") << q("{'participants': {'name': 'A'}}") << QStringList{};
    }
    void participantsFromResponse()
    {
        QFETCH(QByteArray, input);
        QFETCH(QStringList, names);
        QStringList actual;
        for (const auto &p : ConferenceParticipant::listFromResponse(parse(input))) {
            actual << p.name;
        }
        QCOMPARE(actual, names);
    }

    void deviceCopyWithChangesOnlyRing()
    {
        // The input has no ring key, so the device starts with ring true. The copy with false is
        // therefore a real change.
        const auto device =
            RoomDevice::fromJson(parse(q("{'id': 2, 'label': '受付', 'vendor': 'Y', 'identifier': 'I'}")));
        const auto muted = device.copyWith(false);
        QCOMPARE(muted.ring, false);
        // Setting ring back to true must give a device equal to the first one, so a copy that lost
        // its label, vendor or identifier would show up here.
        QCOMPARE(muted.copyWith(true), device);
    }
};

APP_TEST(TestPeopleFileCallRecords);

#include "test_people_file_call_records.moc"
