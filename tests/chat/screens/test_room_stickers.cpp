/*
 * Drives the sticker path of the room composer and, separately, the emoji picker through Qt Test.
 * The room tests build a FakeRoom first, post the messages they need, script the send answer where
 * it matters and only then open an OpenRoom, because the composer calls take their message from
 * the loaded timeline. They then compare the request the hub recorded, the timeline contents and
 * the composer's draft. The picker tests need no hub and check the emoji catalogue and the
 * widget's shown list directly.
 */
#include "room_fixture.h"
#include "test_registry.h"

#include "ui/widgets/emoji_catalog.h"
#include "ui/widgets/emoji_picker.h"

#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace RoomTest;

namespace {
const QString sendPath = QStringLiteral("/api/chat/send");
} // namespace

// Stickers against the fake hub: one emoji sent alone, as a reply when replying, leaving the
// composer as it was; nothing during an edit or another send; a failure puts things back.
class TestRoomStickers : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test and each data row, so no state of an earlier one carries over.
    void init()
    {
        TestEnv::reset();
        DebugLogger::instance().clearRecentForTests();
    }

    // A reply with text and "すぐ通知" in the composer: only the emoji and the reply id are sent;
    // the reply ends, the text and the option stay.
    void stickerAsReplyLeavesTheComposer()
    {
        // Declared before the screen, so it is destroyed after it and the hub outlives its client.
        FakeRoom r;
        const qint64 target = r.post(QStringLiteral("お疲れさまです"));
        // The handler posts the sticker as the room's second message and answers with that record.
        // held() keeps the answer back until release(), so the optimistic state can be checked in
        // between.
        r.hub.on("POST", sendPath).handle([&r](const RecordedRequest &q) {
            const qint64 id = r.post(q.jsonObject().value("message").toString(), me);
            return FakeAnswer::json(201, QJsonObject{{"data", r.find(id)}}).held();
        });
        OpenRoom open;
        QVERIFY(waitFor([&] { return open.ready(); }));
        QVERIFY(open.logic->composer()->startReply(open.logic->timeline()->model()->at(0)));
        open.view.type(QStringLiteral("あとで送る文"));
        open.logic->composer()->setNotifyNow(true);
        open.logic->composer()->setShowStickerPanel(true);

        // Not awaited: the answer is held, so the call cannot finish before release(). The task
        // stays in a variable while the middle state is checked.
        auto sending = open.logic->composer()->sendSticker(QStringLiteral("👍"));
        QVERIFY(r.hub.waitForHeld(1));
        const QJsonObject body = r.hub.lastRequest("POST", sendPath).jsonObject();
        // The whole object is compared, so an extra key for the draft text or the notify option
        // would fail too.
        QCOMPARE(body, (QJsonObject{{"room_id", roomId}, {"message", "👍"}, {"reply_to_message_id", target}}));
        // The optimistic sticker, the panel closed, the reply over, the composer untouched.
        QCOMPARE(contents(*open.logic->timeline()), QStringLiteral("%1:お疲れさまです -:👍~").arg(target));
        const Message &optimistic = open.logic->timeline()->model()->at(1);
        QCOMPARE(optimistic.replyTo->contentPreview, std::optional<QString>(QStringLiteral("お疲れさまです")));
        QCOMPARE(optimistic.sender, QStringLiteral("自分"));
        QVERIFY(optimistic.mentionUserIds.isEmpty());
        QVERIFY(open.logic->composer()->isSending());
        QVERIFY(!open.logic->composer()->showStickerPanel());
        QVERIFY(!open.logic->composer()->draft().replyingTo());
        QCOMPARE(open.logic->composer()->draft().text(), QStringLiteral("あとで送る文"));
        QVERIFY(open.logic->composer()->draft().notifyNow());

        // A second sticker while the first is under way is ignored.
        TestEnv::await(open.logic->composer()->sendSticker(QStringLiteral("🎉")));
        // The await above returned with the first answer still held, so the ignored call does not
        // queue up behind it.
        QCOMPARE(r.hub.requestCount("POST", sendPath), 1);

        r.hub.release();
        QVERIFY(waitFor([&] { return !open.logic->composer()->isSending(); }));
        // The entry has gone from "-:👍~" to one with an id and no mark. Ids run on by one: with
        // target 7 the text is "7:お疲れさまです 8:👍".
        QCOMPARE(contents(*open.logic->timeline()),
                 QStringLiteral("%1:お疲れさまです %2:👍").arg(target).arg(target + 1));
        QCOMPARE(open.logic->composer()->draft().text(), QStringLiteral("あとで送る文"));
        QVERIFY(open.logic->composer()->draft().notifyNow());
        QVERIFY(open.view.messages.isEmpty());
    }

    // During an edit nothing is sent and the panel cannot open through the sticker.
    void nothingDuringAnEdit()
    {
        FakeRoom r;
        const qint64 mine = r.post(QStringLiteral("直す文"), me);
        OpenRoom open;
        QVERIFY(waitFor([&] { return open.ready(); }));
        QVERIFY(open.logic->composer()->startEdit(open.logic->timeline()->model()->at(0)));
        // The await has to come back without a request; the message and the edit are then checked
        // to be as before.
        TestEnv::await(open.logic->composer()->sendSticker(QStringLiteral("👍")));
        QCOMPARE(r.hub.requestCount("POST", sendPath), 0);
        QCOMPARE(contents(*open.logic->timeline()), QStringLiteral("%1:直す文").arg(mine));
        QVERIFY(open.logic->composer()->draft().editingMessage());
    }

    // A failed send removes the sticker, brings the reply back and says why; the panel stays shut.
    void failureRestoresTheReply()
    {
        FakeRoom r;
        const qint64 target = r.post(QStringLiteral("質問"));
        r.hub.on("POST", sendPath).reply(500, R"({"message":"サーバーで問題が発生しました"})");
        OpenRoom open;
        QVERIFY(waitFor([&] { return open.ready(); }));
        QVERIFY(open.logic->composer()->startReply(open.logic->timeline()->model()->at(0)));
        open.logic->composer()->setShowStickerPanel(true);
        TestEnv::await(open.logic->composer()->sendSticker(QStringLiteral("🙏")));
        // Only the question is left: the optimistic entry is taken out, not kept as a failed one.
        QCOMPARE(contents(*open.logic->timeline()), QStringLiteral("%1:質問").arg(target));
        QCOMPARE(open.logic->composer()->draft().replyingTo()->id, std::optional<qint64>(target));
        QVERIFY(!open.logic->composer()->showStickerPanel());
        QVERIFY(!open.logic->composer()->isSending());
        // The hub's own message follows the fixed prefix, although the status is 500.
        QCOMPARE(open.view.messages, QStringList{"送信に失敗しました: サーバーで問題が発生しました"});
    }

    // The sent sticker shows as a sticker (one emoji) in the list.
    void sentStickersAreStickers_data()
    {
        // Each row is one visible emoji made of several code points, such as 👨, joiner, 👩, joiner,
        // 👧, so counting characters would misjudge it.
        QTest::addColumn<QString>("emoji");
        QTest::newRow("family") << "👨‍👩‍👧";
        QTest::newRow("flag") << "🇯🇵";
        QTest::newRow("skin tone") << "👍🏽";
        QTest::newRow("copyright") << "©️";
    }
    void sentStickersAreStickers()
    {
        QFETCH(QString, emoji);
        FakeRoom r;
        OpenRoom open;
        QVERIFY(waitFor([&] { return open.ready(); }));
        TestEnv::await(open.logic->composer()->sendSticker(emoji));
        // Compared in full here and again in the list, so a lost joiner or variation selector
        // shows.
        QCOMPARE(r.hub.lastRequest("POST", sendPath).jsonObject().value("message").toString(), emoji);
        QCOMPARE(open.logic->timeline()->model()->at(0).content, emoji);
        QVERIFY(open.logic->timeline()->model()->at(0).id.has_value());
    }
};

// The shared emoji picker: Unicode's groups, search by name, the recent emoji first.
class TestEmojiPicker : public QObject {
    Q_OBJECT

private slots:
    // The picker test expects an empty recent list at its start, so emoji chosen earlier must be
    // gone.
    void init() { TestEnv::reset(); }

    // Checks the order of the groups as well as their names: the picker addresses them by index,
    // so 0 has to be the smileys.
    void catalogFromUnicodeData()
    {
        const QList<EmojiGroup> &groups = EmojiCatalog::groups();
        QStringList names;
        for (const EmojiGroup &g : groups) {
            names << g.name;
            QVERIFY2(!g.entries.isEmpty(), qPrintable(g.name));
        }
        QCOMPARE(names, (QStringList{"Smileys & Emotion", "People & Body", "Animals & Nature", "Food & Drink",
                                     "Travel & Places", "Activities", "Objects", "Symbols", "Flags"}));
        // A lower bound, so a larger emoji set still passes.
        QVERIFY(EmojiCatalog::emojiCount() > 1500);
        QCOMPARE(groups.first().entries.first().emoji, QStringLiteral("😀"));
        // Exact string match: a sequence counts as present only with its joiners and selectors in
        // place.
        auto contains = [&](const QString &emoji) {
            for (const EmojiGroup &g : groups) {
                for (const EmojiEntry &e : g.entries) {
                    if (e.emoji == emoji) {
                        return true;
                    }
                }
            }
            return false;
        };
        QVERIFY(contains(QStringLiteral("👨‍👩‍👧")));
        QVERIFY(contains(QStringLiteral("🇯🇵")));
        QVERIFY(contains(QStringLiteral("1️⃣")));
        QVERIFY(contains(QStringLiteral("🙇‍♂️")));
        // Skin-tone variants stay out of the grid.
        QVERIFY(!contains(QStringLiteral("👍🏽")));
        // value(0) yields a default entry on an empty result, so a failed search ends in a
        // mismatch and not in an out-of-range access.
        QCOMPARE(EmojiCatalog::search(QStringLiteral("flag japan")).value(0).emoji, QStringLiteral("🇯🇵"));
        QVERIFY(EmojiCatalog::search(QStringLiteral("  ")).isEmpty());
        // The second argument caps the result; "face" has at least that many matches.
        QCOMPARE(EmojiCatalog::search(QStringLiteral("face"), 5).size(), 5);
    }

    // Follows one picker from the empty recent page through two choices to its second showing. The
    // order matters, as the choices made on the way form the recent list checked at the end.
    void recentsAndSearch()
    {
        EmojiPicker picker;
        picker.resize(360, EmojiPicker::pickerHeight);
        picker.show();
        // -1 is the recent page, while groups count from 0. That page has a button of its own,
        // hence nine groups make ten buttons.
        QCOMPARE(picker.currentCategory(), -1);
        QVERIFY(picker.isEmptyTextShown());
        QCOMPARE(picker.searchField()->placeholderText(), QStringLiteral("Search"));
        QCOMPARE(picker.categoryButtons().size(), EmojiCatalog::groups().size() + 1);
        QCOMPARE(picker.categoryButtons().first()->toolTip(), QStringLiteral("最近使った絵文字"));
        QCOMPARE(picker.categoryButtons().last()->toolTip(), QStringLiteral("旗"));

        // The spy must exist before the first choice, as it records only later signals.
        QSignalSpy chosen(&picker, &EmojiPicker::emojiSelected);
        picker.showCategory(0);
        QCOMPARE(picker.shownEmoji().value(0), QStringLiteral("😀"));
        picker.choose(0);
        picker.searchField()->setText(QStringLiteral("thumbs up"));
        QCOMPARE(picker.shownEmoji(), QStringList{"👍"});
        // The index refers to the list shown now: 0 was 😀 in the group and is 👍 in the search
        // result.
        picker.choose(0);
        QCOMPARE(chosen.size(), 2);
        QCOMPARE(chosen[1][0].toString(), QStringLiteral("👍"));

        // Shown again: the recent emoji, newest first, the search cleared.
        picker.hide();
        picker.show();
        QCOMPARE(picker.currentCategory(), -1);
        QVERIFY(picker.searchField()->text().isEmpty());
        // 😀 was chosen first and 👍 second, so the newer one leads.
        QCOMPARE(picker.shownEmoji(), (QStringList{"👍", "😀"}));
        QVERIFY(!picker.isEmptyTextShown());
        picker.searchField()->setText(QStringLiteral("zzzz no such emoji"));
        QVERIFY(picker.shownEmoji().isEmpty());
        // The empty text belongs to the recent page; a search without a match leaves it hidden.
        QVERIFY(!picker.isEmptyTextShown());
    }
};

// Q_OBJECT classes defined in a .cpp file need its .moc output included, which has to come after
// both classes.
APP_TEST(TestRoomStickers);
APP_TEST(TestEmojiPicker);
#include "test_room_stickers.moc"
