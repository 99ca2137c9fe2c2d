#include "test_registry.h"

#include "chat/models/call_target.h"
#include "chat/models/user.h"
#include "chat/screens/search/message_search_page.h"
#include "chat/widgets/room_banners.h"
#include "chat/widgets/user_avatar.h"

#include <QTest>
#include <QTextDocument>

namespace {
// What a tool tip with that text shows: Qt takes a text that looks like markup for rich text.
QString shownAs(const QString &toolTip)
{
    QTextDocument document;
    if (Qt::mightBeRichText(toolTip)) {
        document.setHtml(toolTip);
    } else {
        document.setPlainText(toolTip);
    }
    return document.toPlainText();
}

QStringList avatarTips(const QWidget *bar)
{
    QStringList out;
    for (const UserAvatar *avatar : bar->findChildren<UserAvatar *>()) {
        out << shownAs(avatar->toolTip());
    }
    return out;
}
} // namespace

// Names and texts of other users in tool tips show as they were written, never as markup.
class TestRoomToolTips : public QObject {
    Q_OBJECT

private slots:
    void outsideTextsShowAsWritten_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("content");
        QTest::newRow("bold tags") << "<b>x</b>"
                                   << "<i>斜体</i>のつもり";
        QTest::newRow("an image") << "<img src=\"http://127.0.0.1:9/a.png\">"
                                  << "<img src=\"http://127.0.0.1:9/b.png\"> を見て";
        QTest::newRow("an entity and a table") << "山田 &amp; 佐藤"
                                               << "<table><tr><td>1</td></tr></table>";
        QTest::newRow("plain") << "山田 花子"
                               << "こんにちは";
    }
    void outsideTextsShowAsWritten()
    {
        QFETCH(QString, name);
        QFETCH(QString, content);

        // The avatars of the room's call and of its members.
        CallingBanner call;
        ConferenceParticipant participant;
        participant.name = name;
        call.setParticipants({participant});
        QCOMPARE(avatarTips(&call), QStringList{name});
        ParticipantBar members;
        User user;
        user.id = 2;
        user.name = name;
        members.setMembers({user});
        QCOMPARE(avatarTips(&members), QStringList{name});
        // A screen reader reads the name itself.
        QCOMPARE(members.findChild<UserAvatar *>()->accessibleDescription(), name);

        // A row of the message search.
        Message found;
        found.id = 11;
        found.sender = name;
        found.content = content;
        MessageSearchModel results;
        results.setMessages({found});
        QCOMPARE(shownAs(results.data(results.index(0), Qt::ToolTipRole).toString()), name + " " + content);
    }
};

APP_TEST(TestRoomToolTips);
#include "test_room_tool_tips.moc"
