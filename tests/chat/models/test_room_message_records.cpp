/*
 * Checks how rooms, direct-message rooms and messages are read from JSON, what they fall back to
 * and when they refuse the input. The fieldsOf overloads flatten a record into a QVariantMap,
 * including the lists and the reply nested in a message, and the table rows compare that map with
 * the fields they name. Separate tables hold the inputs that must end in a FormatError. The
 * remaining tests cover what is built from a record once it is read: JSON output, copies, the
 * conversion of a direct-message room, the sender kinds and the slot number found in a message
 * text.
 */
#include "test_registry.h"

#include "record_fields.h"

#include "chat/models/chat_room.h"
#include "chat/models/message.h"

#include <QTest>

using RecordFields::opt;
using RecordFields::parse;
using RecordFields::q;

namespace {
// The keys are the field names of the record, not the JSON keys: created_at in the input is
// compared as createdAt. The row for an input with only an id lists all of these fields, so a
// field added here belongs there too.
QVariantMap fieldsOf(const ChatRoom &r)
{
    return {{"id", r.id},
            {"name", r.name},
            {"createdAt", r.createdAt},
            {"updatedAt", r.updatedAt},
            {"icon", opt(r.icon)},
            {"iconUrl", opt(r.iconUrl)},
            {"lastMessage", opt(r.lastMessage)},
            {"muted", r.muted},
            {"notificationLevel", r.notificationLevel},
            {"isSecret", r.isSecret},
            {"notifyWindowStart", opt(r.notifyWindowStart)},
            {"notifyWindowEnd", opt(r.notifyWindowEnd)},
            {"unreadCount", r.unreadCount},
            {"hasPhoneNumber", r.hasPhoneNumber},
            {"flavor", r.flavor},
            {"isGroupRoom", r.isGroupRoom}};
}

QVariantMap fieldsOf(const DmRoom &d)
{
    return {{"id", d.id},
            {"name", d.name},
            {"avatarUrl", opt(d.avatarUrl)},
            {"expiresAt", opt(d.expiresAt)},
            {"lastMessage", opt(d.lastMessage)}};
}

// The size goes through opt because a missing size is something other than 0: the rows expect none
// when it can't be read.
QVariantMap fieldsOf(const Attachment &a)
{
    return {{"url", a.url}, {"name", opt(a.name)}, {"path", opt(a.path)}, {"size", opt(a.size)}, {"type", opt(a.type)}};
}

// Nothing here is optional; a reaction with missing keys shows up as an empty emoji, a count of 0,
// false and an empty list of users.
QVariantMap fieldsOf(const MessageReaction &r)
{
    return {{"emoji", r.emoji}, {"count", r.count}, {"reactedByMe", r.reactedByMe}, {"users", r.users}};
}

QVariantMap fieldsOf(const Message &m)
{
    // Stays an invalid QVariant when the message answers nothing, which is what rows expecting
    // none compare with. A reply that is present becomes a map of its own.
    QVariant replyTo;
    if (m.replyTo) {
        replyTo = QVariantMap{{"deleted", m.replyTo->deleted},
                              {"sender", opt(m.replyTo->sender)},
                              {"contentPreview", opt(m.replyTo->contentPreview)}};
    }
    // The lists become lists of maps so that rows can spell out nested records. The lambdas are
    // needed because fieldsOf is overloaded and its bare name would not say which overload is
    // meant. The send status is reduced to one flag: sent is true for MessageSendStatus::sent and
    // false for any other status.
    return {{"id", opt(m.id)},
            {"userId", m.userId},
            {"content", m.content},
            {"sender", m.sender},
            {"createdAt", opt(m.createdAt)},
            {"senderAvatarUrl", opt(m.senderAvatarUrl)},
            {"senderType", m.senderType},
            {"attachments", RecordFields::listOf(m.attachments, [](const Attachment &a) { return fieldsOf(a); })},
            {"reactions", RecordFields::listOf(m.reactions, [](const MessageReaction &r) { return fieldsOf(r); })},
            {"replyTo", replyTo},
            {"mentionUserIds", RecordFields::ints(m.mentionUserIds)},
            {"mentionAll", m.mentionAll},
            {"sent", m.sendStatus == MessageSendStatus::sent}};
}
} // namespace

// Reading a room needs an integer id and is lenient about most other keys; the tables keep the two
// sides apart, and the last test covers writing.
class TestChatRoomRecord : public QObject {
    Q_OBJECT
private slots:
    void fromJson_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QVariantMap>("expected");
        const QVariant none;

        QTest::newRow("only id: every default") << q("{'id': 5}")
                                                << QVariantMap{{"id", 5},
                                                               {"name", ""},
                                                               {"createdAt", ""},
                                                               {"updatedAt", ""},
                                                               {"icon", none},
                                                               {"iconUrl", none},
                                                               {"lastMessage", none},
                                                               {"muted", false},
                                                               {"notificationLevel", "all"},
                                                               {"isSecret", false},
                                                               {"notifyWindowStart", none},
                                                               {"notifyWindowEnd", none},
                                                               {"unreadCount", 0},
                                                               {"hasPhoneNumber", false},
                                                               {"flavor", "chat"},
                                                               {"isGroupRoom", false}};
        // The first entry of messages supplies lastMessage, so of the two contents here the second
        // is ignored. The type 'secret' turns into the flag isSecret, the notify_window object is
        // split into two fields, and the unknown key at the end does no harm.
        QTest::newRow("every key given") << q(
            "{'id': 9, 'name': '営業部', 'created_at': '2025-01-01', 'updated_at': '2025-02-01 10:00', "
            "'icon': 'i.png', 'icon_url': 'https://hub.test/i.png', 'messages': [{'content': '最新'}, {'content': "
            "'古い'}], "
            "'muted': true, 'notification_level': 'mentions', 'type': 'secret', "
            "'notify_window': {'start': '09:00', 'end': '18:30'}, 'unread_count': 4, 'has_phone_number': true, "
            "'flavor': 'sip', 'is_group_room': true, 'unknown': 1}")
                                         << QVariantMap{{"id", 9},
                                                        {"name", "営業部"},
                                                        {"createdAt", "2025-01-01"},
                                                        {"updatedAt", "2025-02-01 10:00"},
                                                        {"icon", "i.png"},
                                                        {"iconUrl", "https://hub.test/i.png"},
                                                        {"lastMessage", "最新"},
                                                        {"muted", true},
                                                        {"notificationLevel", "mentions"},
                                                        {"isSecret", true},
                                                        {"notifyWindowStart", "09:00"},
                                                        {"notifyWindowEnd", "18:30"},
                                                        {"unreadCount", 4},
                                                        {"hasPhoneNumber", true},
                                                        {"flavor", "sip"},
                                                        {"isGroupRoom", true}};
        // A null counts as an absent key for these fields, so the level goes back to "all", the
        // flavor to "chat" and the count to 0.
        QTest::newRow("nulls take the defaults") << q(
            "{'id': 1, 'name': null, 'notification_level': null, 'flavor': null, 'unread_count': null, 'icon': null}")
                                                 << QVariantMap{{"name", ""},
                                                                {"notificationLevel", "all"},
                                                                {"flavor", "chat"},
                                                                {"unreadCount", 0},
                                                                {"icon", none}};
        // Numbers and booleans are accepted where a text is wanted and take their JSON spelling:
        // 12 gives "12", 2.5 gives "2.5" and true gives "true". A user's name is stricter and
        // refuses a number.
        QTest::newRow("texts in text form") << q("{'id': 1, 'name': 12, 'created_at': 2.5, 'icon': true}")
                                            << QVariantMap{{"name", "12"}, {"createdAt", "2.5"}, {"icon", "true"}};
        QTest::newRow("empty messages list") << q("{'id': 1, 'messages': []}") << QVariantMap{{"lastMessage", none}};
        // Only the first message is looked at. Its null content gives no last message, even though
        // the second one has the text x.
        QTest::newRow("first content null")
            << q("{'id': 1, 'messages': [{'content': null}, {'content': 'x'}]}") << QVariantMap{{"lastMessage", none}};
        QTest::newRow("first content a number")
            << q("{'id': 1, 'messages': [{'content': 12}]}") << QVariantMap{{"lastMessage", "12"}};
        // A messages value of the wrong shape doesn't fail the room; it just leaves lastMessage
        // empty, as does a first entry that is not an object in the next row.
        QTest::newRow("messages not a list")
            << q("{'id': 1, 'messages': {'content': 'x'}}") << QVariantMap{{"lastMessage", none}};
        QTest::newRow("first message not an object")
            << q("{'id': 1, 'messages': ['x']}") << QVariantMap{{"lastMessage", none}};
        QTest::newRow("type other than secret") << q("{'id': 1, 'type': 'group'}") << QVariantMap{{"isSecret", false}};
        // The two ends of the window are read independently, so a missing start doesn't discard
        // the end at 18:00.
        QTest::newRow("notify window without start")
            << q("{'id': 1, 'notify_window': {'start': null, 'end': '18:00'}}")
            << QVariantMap{{"notifyWindowStart", none}, {"notifyWindowEnd", "18:00"}};
        QTest::newRow("notify window not an object")
            << q("{'id': 1, 'notify_window': '09:00'}")
            << QVariantMap{{"notifyWindowStart", none}, {"notifyWindowEnd", none}};
        // The fraction is cut towards zero: 3.9 unread messages give 3, not 4.
        QTest::newRow("unread count fraction is cut")
            << q("{'id': 1, 'unread_count': 3.9}") << QVariantMap{{"unreadCount", 3}};
        // A count given as text is not converted, so '3' gives the default 0 and not 3.
        QTest::newRow("unread count as text falls back")
            << q("{'id': 1, 'unread_count': '3'}") << QVariantMap{{"unreadCount", 0}};
        // The flags don't follow loose truth rules: the text 'true' and the number 1 both read as
        // false.
        QTest::newRow("flags only for boolean true")
            << q("{'id': 1, 'muted': 'true', 'has_phone_number': 1, 'is_group_room': false}")
            << QVariantMap{{"muted", false}, {"hasPhoneNumber", false}, {"isGroupRoom", false}};
    }
    void fromJson()
    {
        QFETCH(QByteArray, input);
        QFETCH(QVariantMap, expected);
        QVERIFY(RecordFields::matches(fieldsOf(ChatRoom::fromJson(parse(input))), expected));
    }

    // Each input breaks the one strict rule for a room, an object with an integer id. There is no
    // error column because the test checks only that a FormatError is thrown, not its text.
    void invalidRoomFails_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("no id") << q("{'name': 'a'}");
        QTest::newRow("id null") << q("{'id': null}");
        QTest::newRow("id as text") << q("{'id': '5'}");
        // 5.0 equals 5 in value but is refused because of how it is written, so an id must come
        // without a decimal point.
        QTest::newRow("id written as a fraction") << q("{'id': 5.0}");
        QTest::newRow("id with a fraction") << q("{'id': 5.5}");
        // The list holds a valid room, but fromJson doesn't look inside it; the outer value itself
        // has to be an object.
        QTest::newRow("not an object") << q("[{'id': 5}]");
    }
    void invalidRoomFails()
    {
        QFETCH(QByteArray, input);
        QVERIFY(RecordFields::throwsFormatError([&] { ChatRoom::fromJson(parse(input)); }));
    }

    void toJsonKeepsKeyOrderAndNulls()
    {
        // The input leaves out created_at and icon on purpose. The output must still carry both
        // keys, the first as an empty text and the second as null.
        const auto room = ChatRoom::fromJson(parse(
            q("{'id': 3, 'name': 'n', 'updated_at': 'u', 'icon_url': 'https://x/i', 'messages': [{'content': 'm'}]}")));
        // The last key is lastMessage in camel case, although the other keys use underscores and
        // the value came in through the messages list.
        const QByteArray expected = q("{'id':3,'name':'n','created_at':'','updated_at':'u','icon':null,'icon_url':'"
                                      "https://x/i','lastMessage':'m'}");
        // Whole byte strings are compared, so a change in key order, an added key or a dropped
        // null fails here even when the values are right.
        QCOMPARE(json::dump(room.toJson()), expected);
    }
};

// A direct-message room takes its name and avatar from the nested peer object, and its last
// message from a plain text key where ChatRoom uses a list.
class TestDmRoomRecord : public QObject {
    Q_OBJECT
private slots:
    void fromJson_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QVariantMap>("expected");
        const QVariant none;
        // Without a peer the name is not left empty: a placeholder text takes its place, the same
        // one a message uses for a missing sender.
        QTest::newRow("only id") << q("{'id': 4}")
                                 << QVariantMap{{"id", 4},
                                                {"name", "名無しさん"},
                                                {"avatarUrl", none},
                                                {"expiresAt", none},
                                                {"lastMessage", none}};
        QTest::newRow("every key") << q("{'id': 4, 'peer': {'name': '佐藤', 'avatar_url': 'https://a/p.png'}, "
                                        "'expires_at': '2025-03-01', 'last_message': 'またね'}")
                                   << QVariantMap{{"name", "佐藤"},
                                                  {"avatarUrl", "https://a/p.png"},
                                                  {"expiresAt", "2025-03-01"},
                                                  {"lastMessage", "またね"}};
        // The placeholder also covers a peer that is there but has a null name, and a null peer in
        // the next row. A peer name that is a number is kept in text form, so 7 gives "7".
        QTest::newRow("peer without name")
            << q("{'id': 4, 'peer': {'name': null}}") << QVariantMap{{"name", "名無しさん"}};
        QTest::newRow("peer null") << q("{'id': 4, 'peer': null}") << QVariantMap{{"name", "名無しさん"}};
        QTest::newRow("peer name a number") << q("{'id': 4, 'peer': {'name': 7}}") << QVariantMap{{"name", "7"}};
    }
    void fromJson()
    {
        QFETCH(QByteArray, input);
        QFETCH(QVariantMap, expected);
        QVERIFY(RecordFields::matches(fieldsOf(DmRoom::fromJson(parse(input))), expected));
    }

    // The id follows the same rule as for a room. For peer, null and absent are fine, but a text
    // or a list fails the record, unlike a notify_window of the wrong shape in a room.
    void invalidDmFails_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("no id") << q("{'peer': {}}");
        QTest::newRow("id as text") << q("{'id': '4'}");
        QTest::newRow("peer a text") << q("{'id': 4, 'peer': '佐藤'}");
        QTest::newRow("peer a list") << q("{'id': 4, 'peer': []}");
    }
    void invalidDmFails()
    {
        QFETCH(QByteArray, input);
        QVERIFY(RecordFields::throwsFormatError([&] { DmRoom::fromJson(parse(input)); }));
    }

    // Only the id and the name are carried over, and isSecret is set. The input has an avatar and
    // a last message on purpose, to show that icon, iconUrl and lastMessage stay empty in the
    // converted room; all other fields have the values of a room read from an id alone.
    void toChatRoomIsASecretChatRoom()
    {
        const auto dm =
            DmRoom::fromJson(parse(q("{'id': 8, 'peer': {'name': '鈴木', 'avatar_url': 'a'}, 'last_message': 'x'}")));
        const QVariant none;
        QVERIFY(RecordFields::matches(fieldsOf(dm.toChatRoom()), QVariantMap{{"id", 8},
                                                                             {"name", "鈴木"},
                                                                             {"createdAt", ""},
                                                                             {"updatedAt", ""},
                                                                             {"icon", none},
                                                                             {"iconUrl", none},
                                                                             {"lastMessage", none},
                                                                             {"muted", false},
                                                                             {"notificationLevel", "all"},
                                                                             {"isSecret", true},
                                                                             {"notifyWindowStart", none},
                                                                             {"notifyWindowEnd", none},
                                                                             {"unreadCount", 0},
                                                                             {"hasPhoneNumber", false},
                                                                             {"flavor", "chat"},
                                                                             {"isGroupRoom", false}}));
    }
};

// A message has no required key, so an empty object is valid input; refusals come only from values
// of the wrong shape.
class TestMessageRecord : public QObject {
    Q_OBJECT
private slots:
    void fromJson_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QVariantMap>("expected");
        const QVariant none;
        // Names every field that fieldsOf returns for a message. A message read from JSON counts
        // as sent by default, and its lists are empty lists and not none.
        QTest::newRow("empty object: every default") << QByteArray("{}")
                                                     << QVariantMap{{"id", none},
                                                                    {"userId", 0},
                                                                    {"content", ""},
                                                                    {"sender", "名無しさん"},
                                                                    {"createdAt", none},
                                                                    {"senderAvatarUrl", none},
                                                                    {"senderType", "user"},
                                                                    {"attachments", QVariantList{}},
                                                                    {"reactions", QVariantList{}},
                                                                    {"replyTo", none},
                                                                    {"mentionUserIds", QVariantList{}},
                                                                    {"mentionAll", false},
                                                                    {"sent", true}};
        // The reply is compared as a nested map with its own three fields, so a change in its keys
        // must be made in fieldsOf as well.
        QTest::newRow("every key") << q(
            "{'id': 42, 'user_id': 7, 'content': 'こんにちは', 'sender': '田中', 'created_at': '2025-01-31T09:30:00Z', "
            "'sender_avatar_url': 'https://a/t.png', 'sender_type': 'webhook', 'mention_all': true, "
            "'reply_to': {'deleted': true, 'sender': '佐藤', 'content_preview': '前の'}}")
                                   << QVariantMap{{"id", 42},
                                                  {"userId", 7},
                                                  {"content", "こんにちは"},
                                                  {"sender", "田中"},
                                                  {"createdAt", "2025-01-31T09:30:00Z"},
                                                  {"senderAvatarUrl", "https://a/t.png"},
                                                  {"senderType", "webhook"},
                                                  {"mentionAll", true},
                                                  {"replyTo", QVariantMap{{"deleted", true},
                                                                          {"sender", "佐藤"},
                                                                          {"contentPreview", "前の"}}}};
        // Unlike a room id, a message id may be a numeric text: '42' gives 42.
        QTest::newRow("id as numeric text") << q("{'id': '42'}") << QVariantMap{{"id", 42}};
        QTest::newRow("id non-numeric text") << q("{'id': 'abc'}") << QVariantMap{{"id", none}};
        // 42.0 is not an integer as written, so the id is left empty. The message survives, where
        // a room with such an id would be refused.
        QTest::newRow("id written as a fraction") << q("{'id': 42.0}") << QVariantMap{{"id", none}};
        QTest::newRow("id null") << q("{'id': null}") << QVariantMap{{"id", none}};
        // The user id is not optional, so what can't be read gives 0 where the message id gives
        // none: null and 'x7' both end as 0, while '7' gives 7.
        QTest::newRow("user id null") << q("{'user_id': null}") << QVariantMap{{"userId", 0}};
        QTest::newRow("user id as text") << q("{'user_id': '7'}") << QVariantMap{{"userId", 7}};
        QTest::newRow("user id not numeric") << q("{'user_id': 'x7'}") << QVariantMap{{"userId", 0}};
        QTest::newRow("content and sender in text form")
            << q("{'content': 2.5, 'sender': 3}") << QVariantMap{{"content", "2.5"}, {"sender", "3"}};
        // Traced through the list: 3 stays, '4' is converted to 4, and 'x', 0, null and 5.0 leave
        // nothing behind. The result is 3 and 4 in input order, with no 0 that could pass for a
        // user.
        QTest::newRow("mention ids: numbers and numeric texts, zeros dropped")
            << q("{'mention_user_ids': [3, '4', 'x', 0, null, 5.0]}")
            << QVariantMap{{"mentionUserIds", QVariantList{3, 4}}};
        // A text in place of the attachment list gives an empty list. The same mistake in
        // reactions is refused, as the table of invalid messages shows.
        QTest::newRow("attachments as text give none")
            << q("{'attachments': 'a.png'}") << QVariantMap{{"attachments", QVariantList{}}};
        // The size may be a numeric text, so '1024' gives 1024, but 'big' gives none and not 0. In
        // the second attachment the url turns from null into an empty text while the optional
        // fields stay empty.
        QTest::newRow("attachment parsed")
            << q("{'attachments': [{'url': 'https://h/f', 'name': 'a.pdf', 'path': 'r/1/a.pdf', 'size': '1024', "
                 "'type': 'pdf'}, "
                 "{'url': null, 'size': 'big'}]}")
            << QVariantMap{
                   {"attachments",
                    QVariantList{
                        QVariantMap{{"url", "https://h/f"},
                                    {"name", "a.pdf"},
                                    {"path", "r/1/a.pdf"},
                                    {"size", 1024},
                                    {"type", "pdf"}},
                        QVariantMap{{"url", ""}, {"name", none}, {"path", none}, {"size", none}, {"type", none}}}}};
        QTest::newRow("reactions null") << q("{'reactions': null}") << QVariantMap{{"reactions", QVariantList{}}};
        // Names in users are put in text form one by one: 5 gives "5", and null gives the word
        // "null" instead of being skipped. The second reaction shows the defaults for absent and
        // null keys.
        QTest::newRow("reaction parsed")
            << q("{'reactions': [{'emoji': '👍', 'count': '2', 'reacted_by_me': true, 'users': ['田中', 5, null]}, "
                 "{'emoji': null}]}")
            << QVariantMap{
                   {"reactions",
                    QVariantList{
                        QVariantMap{{"emoji", "👍"},
                                    {"count", 2},
                                    {"reactedByMe", true},
                                    {"users", QStringList{"田中", "5", "null"}}},
                        QVariantMap{{"emoji", ""}, {"count", 0}, {"reactedByMe", false}, {"users", QStringList{}}}}}};
        // A reply_to that is not an object is dropped quietly, and the message is kept without a
        // reply.
        QTest::newRow("reply to not an object") << q("{'reply_to': 'x'}") << QVariantMap{{"replyTo", none}};
        QTest::newRow("sender avatar null")
            << q("{'sender_avatar_url': null}") << QVariantMap{{"senderAvatarUrl", none}};
    }
    void fromJson()
    {
        QFETCH(QByteArray, input);
        QFETCH(QVariantMap, expected);
        QVERIFY(RecordFields::matches(fieldsOf(Message::fromJson(parse(input))), expected));
    }

    // These inputs have the wrong kind of value where no fallback applies. Each one sets a single
    // bad key, so a row that stops failing points straight to the reading of that key.
    void invalidMessageFails_data()
    {
        QTest::addColumn<QByteArray>("input");
        // The list itself is right but its entry is not an object. Entries are not skipped here as
        // they are in a participants list; one bad entry refuses the whole message.
        QTest::newRow("attachment list holding a number") << q("{'attachments': [1]}");
        // The avatar must be text or null, while content and sender accept a number and turn it
        // into text.
        QTest::newRow("sender avatar a number") << q("{'sender_avatar_url': 5}");
        QTest::newRow("reactions a text") << q("{'reactions': '👍'}");
        QTest::newRow("reaction not an object") << q("{'reactions': ['👍']}");
        QTest::newRow("reaction users a text") << q("{'reactions': [{'users': 'a'}]}");
        // A single number is not taken as a list of one. Bad entries inside a real list, by
        // contrast, are just left out.
        QTest::newRow("mention ids a number") << q("{'mention_user_ids': 3}");
        QTest::newRow("not an object") << q("'message'");
    }
    void invalidMessageFails()
    {
        QFETCH(QByteArray, input);
        QVERIFY(RecordFields::throwsFormatError([&] { Message::fromJson(parse(input)); }));
    }

    void copyWithReplacesOnlyTheGivenFields()
    {
        const auto original =
            Message::fromJson(parse(q("{'id': 1, 'content': 'a', 'reactions': [{'emoji': '👍', 'count': 1}]}")));
        // The values are set by position: emoji, count, reactedByMe, users.
        const auto newReactions = QList<MessageReaction>{MessageReaction{"🎉", 2, true, {"me"}}};

        const auto withReactions = original.copyWith(newReactions);
        QCOMPARE(withReactions.reactions, newReactions);
        // Putting the old reactions back must give a message equal to the original, which shows
        // that the first copy changed nothing else.
        QCOMPARE(withReactions.copyWith(original.reactions), original);

        // Built without fromJson, the way a message looks before it has an id. The sender
        // placeholder must therefore be a default of the type itself and not only of the JSON
        // reading.
        Message optimistic;
        optimistic.content = "送信中";
        optimistic.sendStatus = MessageSendStatus::sending;
        QVERIFY(!optimistic.id);
        QCOMPARE(optimistic.sender, QStringLiteral("名無しさん"));
        // The nullopt means that the reactions are kept as they are; passing an empty list would
        // ask for them to be replaced. Only the status changes from sending to sent.
        const auto confirmed = optimistic.copyWith(std::nullopt, MessageSendStatus::sent);
        QCOMPARE(confirmed.sendStatus, MessageSendStatus::sent);
        QCOMPARE(confirmed.content, optimistic.content);
        QCOMPARE(confirmed.reactions, optimistic.reactions);
    }

    void kindsOfSender()
    {
        const auto system = Message::fromJson(parse(q("{'sender_type': 'system'}")));
        const auto webhook = Message::fromJson(parse(q("{'sender_type': 'webhook', 'attachments': [{'url': 'u'}]}")));
        // With no sender_type the message falls back to "user", so neither of the two special
        // kinds applies.
        const auto user = Message::fromJson(parse("{}"));
        QVERIFY(system.isSystem() && !system.isWebhook() && !system.hasAttachments());
        QVERIFY(webhook.isWebhook() && !webhook.isSystem() && webhook.hasAttachments());
        QVERIFY(!user.isSystem() && !user.isWebhook());
    }

    // The slot is read out of the message text. A number is expected only when the sender is
    // system or webhook, the text contains パーク中, and スロット is followed directly by ordinary digits.
    void parkPickupSlot_data()
    {
        QTest::addColumn<QString>("senderType");
        QTest::addColumn<QString>("content");
        QTest::addColumn<int>("slot"); // -1: none
        QTest::newRow("system announcement") << "system"
                                             << "外線をパーク中です（スロット3）" << 3;
        // Both digits are read, so the result is 12 and not 1, and the text that follows the
        // number doesn't matter.
        QTest::newRow("webhook, two digits") << "webhook"
                                             << "パーク中 スロット12 にどうぞ" << 12;
        // The text names the slots 3 and 4; the search stops at the first, so the result is 3.
        QTest::newRow("first slot wins") << "system"
                                         << "パーク中 スロット3 / スロット4" << 3;
        // The text alone would give slot 3, but it comes from a user, and an ordinary message must
        // not look like a parked call.
        QTest::newRow("a user's message") << "user"
                                          << "パーク中 スロット3" << -1;
        QTest::newRow("no slot number") << "system"
                                        << "パーク中です" << -1;
        // A slot number without the parking phrase is not enough: this text says that slot 3 has
        // become free.
        QTest::newRow("not parked") << "system"
                                    << "スロット3 が空きました" << -1;
        // The full-width ３ is a different character from the ASCII 3 and is not read as a slot
        // number.
        QTest::newRow("full-width digit") << "system"
                                          << "パーク中 スロット３" << -1;
    }
    void parkPickupSlot()
    {
        QFETCH(QString, senderType);
        QFETCH(QString, content);
        QFETCH(int, slot);
        Message m;
        m.content = content;
        m.senderType = senderType;
        const auto actual = m.parkPickupSlot();
        // The optional is checked first, because a QCOMPARE that fails ends the function; the
        // dereference below is then reached only with a value present.
        QCOMPARE(actual.has_value(), slot >= 0);
        if (slot >= 0) {
            QCOMPARE(*actual, slot);
        }
    }

    void attachmentRequestForm()
    {
        // The fields are set by position in the order url, name, path, size, type, while the JSON
        // below writes path before name. Both orders matter: swapping name and path here would
        // still compile, as both are texts.
        const Attachment kept{"https://h/f", "a.png", "r/a.png", 10, "image"};
        const QByteArray keptJson = q("{'url':'https://h/f','path':'r/a.png','name':'a.png','size':10,'type':'image'}");
        QCOMPARE(json::dump(kept.toRequestJson()), keptJson);
        Attachment bare;
        bare.url = "u";
        // Fields that aren't set are written as null and not left out, so the request has the same
        // five keys for any attachment.
        const QByteArray bareJson = q("{'url':'u','path':null,'name':null,'size':null,'type':null}");
        QCOMPARE(json::dump(bare.toRequestJson()), bareJson);
    }

    // Only the boolean true means over. The text 'true' and an absent key both read as false and
    // don't throw.
    void storageQuota_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("over");
        QTest::newRow("over") << q("{'over': true}") << true;
        QTest::newRow("under") << q("{'over': false}") << false;
        QTest::newRow("absent") << QByteArray("{}") << false;
        QTest::newRow("text true") << q("{'over': 'true'}") << false;
    }
    void storageQuota()
    {
        QFETCH(QByteArray, input);
        QFETCH(bool, over);
        QCOMPARE(StorageQuota::fromJson(parse(input)).over, over);
    }
};

// The three classes are registered one by one. They are declared with Q_OBJECT in a .cpp, so the
// generated moc code has to be included at the end, after their definitions.
APP_TEST(TestChatRoomRecord);
APP_TEST(TestDmRoomRecord);
APP_TEST(TestMessageRecord);

#include "test_room_message_records.moc"
