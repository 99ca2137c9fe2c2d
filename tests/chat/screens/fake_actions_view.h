/*
 * Stands in for the two partners of the message actions: the screen they call and the hub that
 * toggles reactions. A test sets the answers on the view first, lets the actions run, then reads
 * the recorded lists and counters. The hub side edits the messages held by the FakeRoom, so the
 * HTTP answer, the broadcast and later reads of the room share one state. chips() turns the
 * reactions of a Message into a short text to compare.
 */
#pragma once

#include "room_fixture.h"

#include "chat/screens/room/message_actions_logic.h"
#include "fax/fax_pdf.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>

namespace RoomTest {

// The room screen as the message actions see it, scripted: the sheet's choice, the dialogs'
// answers; it records what the actions asked of it.
class FakeActionsView : public MessageActionsView {
public:
    // The lists grow in call order and are not cleared here, so a test with several steps sees the
    // earlier entries too.
    QStringList messages;
    QList<QList<MessageActionEntry>> sheets;
    QList<QList<MessageActionEntry>> updates;
    // Given back by each showMessageSheet call until it is changed; left unset, the sheet ends
    // with no choice.
    std::optional<MessageSheetChoice> choice;
    int emojiPicks = 0;
    std::optional<QString> pickedEmoji;
    QList<MessageReaction> usersShown;
    int deleteAsks = 0;
    // A deletion is refused unless the test agrees to it, while the low resolution question below
    // is answered with yes by default.
    bool deleteAnswer = false;
    QList<bool> progress;
    int lowResolutionAsks = 0;
    bool lowResolutionAnswer = true;
    int conversions = 0;
    struct Fax {
        qint64 roomId = 0;
        QByteArray pdf;
        QString name;
    };
    QList<Fax> faxes;
    QStringList openedFiles;
    QStringList images;

    void showMessage(const QString &text) override { messages << text; }
    QCoro::Task<std::optional<MessageSheetChoice>> showMessageSheet(QList<MessageActionEntry> entries) override
    {
        sheets << entries;
        // Nothing is awaited in the body, so the answer is fixed during the call, and changing
        // choice afterwards affects only later sheets.
        auto answer = choice;
        co_return answer;
    }
    QCoro::Task<std::optional<QString>> pickReactionEmoji() override
    {
        ++emojiPicks;
        auto answer = pickedEmoji;
        co_return answer;
    }
    // The entries as the open sheet shows them after each update.
    void updateMessageSheet(QList<MessageActionEntry> entries) override { updates << entries; }
    void showReactionUsers(const MessageReaction &reaction) override { usersShown << reaction; }
    QCoro::Task<bool> confirmDelete() override
    {
        ++deleteAsks;
        const bool answer = deleteAnswer;
        co_return answer;
    }
    void setProgressShown(bool shown) override { progress << shown; }
    QCoro::Task<bool> confirmLowResolutionFax(QByteArray) override
    {
        ++lowResolutionAsks;
        const bool answer = lowResolutionAnswer;
        co_return answer;
    }
    QCoro::Task<QByteArray> imageToPdf(QByteArray bytes) override
    {
        ++conversions;
        // A real conversion and not a scripted answer, so the test has to supply image bytes that
        // suit the result it expects.
        co_return FaxPdf::imageBytesToPdf(bytes);
    }
    void openFaxSend(qint64 roomId, QByteArray pdf, QString name) override { faxes << Fax{roomId, pdf, name}; }
    QCoro::Task<> openDownloadedFile(QString path) override
    {
        openedFiles << path;
        co_return;
    }
    void openImage(const QString &url) override { images << url; }

    // Builds a value for choice; kind tells which of the other fields counts, here entry and in
    // reaction() below emoji.
    static MessageSheetChoice entry(int index)
    {
        MessageSheetChoice c;
        c.kind = MessageSheetChoice::Kind::entry;
        c.entry = index;
        return c;
    }
    static MessageSheetChoice reaction(const QString &emoji)
    {
        MessageSheetChoice c;
        c.kind = MessageSheetChoice::Kind::reaction;
        c.emoji = emoji;
        return c;
    }
};

// The hub's reactions: POST /api/messages/<id>/reactions/toggle adds or removes the signed-in
// user ("自分") among those who reacted with the emoji, answers with the message's whole list
// and (when asked to) broadcasts "message.updated" with the changed message on the room's channel.
inline FakeHandler reactionsHandler(FakeRoom &r, bool broadcast = true)
{
    // The room is captured by reference and must outlive the handler.
    return [&r, broadcast](const RecordedRequest &request) {
        // The first group of the route's pattern, the (\\d+) in installReactions.
        const qint64 id = request.captures.value(0).toLongLong();
        const QString emoji = request.jsonObject().value("emoji").toString();
        for (auto &m : r.messages) {
            if (m.value("id").toInteger() != id) {
                continue;
            }
            QJsonArray reactions = m.value("reactions").toArray();
            bool found = false;
            for (int i = 0; i < reactions.size(); ++i) {
                QJsonObject one = reactions[i].toObject();
                if (one.value("emoji").toString() != emoji) {
                    continue;
                }
                found = true;
                QJsonArray users = one.value("users").toArray();
                // The state before the toggle, which is why reacted_by_me is later written as its
                // opposite.
                const bool mine = users.contains(QStringLiteral("自分"));
                if (mine) {
                    for (int u = 0; u < users.size(); ++u) {
                        if (users[u].toString() == QStringLiteral("自分")) {
                            users.removeAt(u);
                            break;
                        }
                    }
                } else {
                    users.append(QStringLiteral("自分"));
                }
                // An emoji nobody holds any more loses its entry instead of staying with count 0.
                // With users A and 自分, removing 自分 leaves count 1 and reacted_by_me false.
                if (users.isEmpty()) {
                    reactions.removeAt(i);
                } else {
                    one.insert("users", users);
                    one.insert("count", users.size());
                    one.insert("reacted_by_me", !mine);
                    // one is a copy, so the change is lost unless it is put back.
                    reactions[i] = one;
                }
                break;
            }
            if (!found) {
                reactions.append(QJsonObject{
                    {"emoji", emoji}, {"count", 1}, {"reacted_by_me", true}, {"users", QJsonArray{"自分"}}});
            }
            // Must come before the broadcast, which sends m with the new list.
            m.insert("reactions", reactions);
            if (broadcast) {
                r.realtime->broadcast(r.channel(), QStringLiteral("message.updated"), m);
            }
            return FakeAnswer::json(200, QJsonObject{{"reactions", reactions}});
        }
        // An unknown id changes nothing and broadcasts nothing.
        return FakeAnswer(404, "{}");
    };
}

// Broadcasts on each toggle; a test that wants silence registers reactionsHandler(r, false)
// itself.
inline void installReactions(FakeRoom &r)
{
    r.hub.onRegex("POST", "/api/messages/(\\d+)/reactions/toggle").handle(reactionsHandler(r));
}

// "👍2 👀1" for the message's chips ("" for none).
inline QString chips(const Message &message)
{
    QStringList out;
    for (const MessageReaction &r : message.reactions) {
        // A star marks the user's own reaction, so 👍 from two people including the user reads
        // "👍2*".
        out << r.emoji + QString::number(r.count) + (r.reactedByMe ? QStringLiteral("*") : QString());
    }
    return out.join(QLatin1Char(' '));
}

} // namespace RoomTest
