/*
 * Drives the message search page through a real test window against a fake hub and checks its
 * requests, its body for each state and what closing it hands back. A page test sets the hub's
 * answers first, then opens the page, changes the query field and waits for the body or the model
 * to follow, because answers arrive through the event loop. Exactly one body is compared at a
 * time: hint, spinner, list, no matches, failure or the empty page. The time formatting tests need
 * no page, but they do depend on the time zone set once for the whole class.
 */
#include "room_fixture.h"
#include "test_registry.h"

#include "base/task_util.h"
#include "chat/screens/room/chat_room_screen.h"
#include "chat/screens/search/message_search_page.h"
#include "ui/app_style.h"
#include "ui/navigator.h"
#include "ui/plain_label.h"
#include "ui/ui_test_window.h"

#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <QToolButton>

#include <ctime>

using namespace RoomTest;

namespace {
// Built on each call from the fixture's roomId, so the handler, the request counts and the
// recorded request all use the same path.
QString searchPath() { return QStringLiteral("/api/chat/room/%1/messages/search").arg(roomId); }

// One row as the hub sends it. The user id is 2 for every row, so tests tell rows apart by id and
// sender name. An empty createdAt is allowed and goes out as an empty string.
QJsonObject match(qint64 id, const QString &sender, const QString &content, const QString &createdAt)
{
    return QJsonObject{{"id", id},         {"user_id", 2},          {"content", content},
                       {"sender", sender}, {"sender_type", "user"}, {"created_at", createdAt}};
}

// The rows sit two levels down, under messages and then data. An empty array is a successful
// answer with no matches, which is a different case from a failed request.
FakeAnswer matches(const QJsonArray &rows)
{
    return FakeAnswer::json(200, QJsonObject{{"messages", QJsonObject{{"data", rows}}}});
}

// The coroutine runs up to its first suspension inside this call, so the new page is already on
// top when the next line reads it. If some other page is on top the cast gives null, which callers
// can check with QVERIFY. The picked message is dropped here; backClosesWithNothing awaits the
// result instead.
MessageSearchDelegate *openSearch(UiTestWindow &w)
{
    fireAndForget(QStringLiteral("test.search"), MessageSearchDelegate::open(w.navigator()->topPage(), roomId));
    return qobject_cast<MessageSearchDelegate *>(w.navigator()->topPage());
}

// The field's text changes once per call, as with one keystroke.
void typeInto(MessageSearchDelegate *page, const QString &text) { page->searchField()->setText(text); }

// Joins the sender names in model order, so one comparison checks the number of rows, their order
// and their origin together. An empty model gives an empty string.
QString senders(MessageSearchDelegate *page)
{
    QStringList out;
    for (int i = 0; i < page->model()->rowCount(); ++i) {
        out << page->model()->at(i).sender;
    }
    return out.join(QLatin1Char(','));
}
} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name, and init() runs again before each of its rows, so no row sees the hub state of
// the row before.
class TestRoomSearch : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The expected times in shortTime_data and statesRowsAndTap hold only at UTC+9. tzset()
        // makes the C library read the changed variable; setting the variable alone may leave an
        // earlier zone in use.
        qputenv("TZ", "Asia/Tokyo");
        tzset();
        applyAppStyle(*qApp);
        // A fixed family and size keep text widths from following the desktop's default font,
        // which matters for the screenshots and for where long content is cut.
        QApplication::setFont(QFont(QStringLiteral("Noto Sans CJK JP"), 10));
    }
    void init() { TestEnv::reset(); }

    void shortTime_data()
    {
        QTest::addColumn<QString>("createdAt");
        QTest::addColumn<QString>("shown");
        // Five past midnight UTC is 09:05 on the same day in Tokyo, so this row fails if the zone
        // is ignored.
        QTest::newRow("utc at UTC+9") << "2024-03-07T00:05:00Z"
                                      << "03/07 09:05";
        // The offset equals the local zone, so the clock time stays. Reading it as UTC would give
        // 01/01 08:59, and showing it in UTC would give 12/31 14:59.
        QTest::newRow("with offset") << "2024-12-31T23:59:00+09:00"
                                     << "12/31 23:59";
        QTest::newRow("no zone is local") << "2024-01-02T03:04:00"
                                          << "01/02 03:04";
        QTest::newRow("blank for T") << "2024-01-02 03:04:00"
                                     << "01/02 03:04";
        QTest::newRow("unparsable") << "garbage"
                                    << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void shortTime()
    {
        QFETCH(QString, createdAt);
        QFETCH(QString, shown);
        QCOMPARE(MessageSearchLogic::shortTime(createdAt), shown);
        // A message without a time gives an empty string, just as an unparsable one does.
        QCOMPARE(MessageSearchLogic::shortTime(std::nullopt), QString());
    }

    // Blanks ask nothing: the hint while typing, an empty body once submitted.
    void blankQuerySendsNothing()
    {
        FakeRoom r;
        // With an answer in place, a stray search would be served and counted, and the zero counts
        // below would catch it.
        r.hub.on("GET", searchPath()).reply(matches({}));
        UiTestWindow w;
        QVERIFY(w.exposed());
        MessageSearchDelegate *page = openSearch(w);
        QVERIFY(page);
        QCOMPARE(w.navigator()->topRouteName(), QStringLiteral("message-search"));
        QCOMPARE(page->currentBody(), page->hintLabel());
        QVERIFY(!page->clearButton()->isVisible());
        Screenshots::save(w.window.get(), QStringLiteral("search_hint"));

        typeInto(page, QStringLiteral("   "));
        QCOMPARE(page->currentBody(), page->hintLabel());
        // The button follows the raw text, not the trimmed query: three blanks count as text to
        // clear although they are nothing to search for.
        QVERIFY(page->clearButton()->isVisible());
        QTest::keyClick(page->searchField(), Qt::Key_Return);
        QCOMPARE(page->currentBody(), page->nothingPage());
        // Waits for a quiet spell before counting. A search started after a typing delay would
        // otherwise come too late to be seen, and the count of 0 would prove nothing.
        QVERIFY(r.hub.quietFor());
        QCOMPARE(r.hub.requestCount("GET", searchPath()), 0);

        // The clear button empties the query; the page stays.
        QTest::mouseClick(page->clearButton(), Qt::LeftButton);
        QCOMPARE(page->searchField()->text(), QString());
        QCOMPARE(page->currentBody(), page->hintLabel());
        QCOMPARE(w.navigator()->topPage(), page);
        QVERIFY(r.hub.quietFor());
        QCOMPARE(r.hub.requestCount("GET", searchPath()), 0);
    }

    // The query reaches the hub as typed: a space as "+", "&" and "+" percent-encoded.
    void queryEncoding_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<QString>("decoded");
        QTest::newRow("space and ampersand") << "a b&c" << QByteArray("q=a+b%26c&per_page=50&page=1") << "a b&c";
        QTest::newRow("plus signs") << "C++" << QByteArray("q=C%2B%2B&per_page=50&page=1") << "C++";
        // The outer blanks go and the inner ones stay. The empty wire value means that the raw
        // bytes are not compared for this row, only the decoded text.
        QTest::newRow("trimmed, Japanese") << "  会議 = 3%  " << QByteArray() << "会議 = 3%";
    }
    void queryEncoding()
    {
        QFETCH(QString, typed);
        QFETCH(QByteArray, wire);
        QFETCH(QString, decoded);
        FakeRoom r;
        r.hub.on("GET", searchPath()).reply(matches({}));
        UiTestWindow w;
        MessageSearchDelegate *page = openSearch(w);
        typeInto(page, typed);
        QVERIFY(r.hub.waitForRequests("GET", searchPath(), 1));
        const RecordedRequest request = r.hub.lastRequest("GET", searchPath());
        if (!wire.isEmpty()) {
            QCOMPARE(request.rawQuery, wire);
        }
        // Decoded as the hub decodes a form value ("+" is a space there).
        QByteArray value = request.rawQuery.split('&').first().mid(2);
        QCOMPARE(QUrl::fromPercentEncoding(value.replace('+', ' ')), decoded);
        QTRY_COMPARE(page->currentBody(), page->noMatchesLabel());
    }

    // Typing "ab" quickly: the answer for "a" arrives last and is never shown.
    void olderAnswersAreDropped()
    {
        FakeRoom r;
        // Only the answer for "a" is held back, so the test decides when it arrives. The answer
        // for "ab" goes out at once and overtakes it.
        r.hub.on("GET", searchPath()).handle([](const RecordedRequest &req) {
            if (req.queryValue(QStringLiteral("q")) == QLatin1String("a")) {
                return matches({match(1, QStringLiteral("古い答え"), QStringLiteral("a"), {})}).held();
            }
            return matches({match(2, QStringLiteral("新しい答え"), QStringLiteral("ab"), {})});
        });
        UiTestWindow w;
        MessageSearchDelegate *page = openSearch(w);
        typeInto(page, QStringLiteral("a"));
        // The held request proves that the search for "a" has really left. Typing "ab" before that
        // could replace the query while it was still waiting, and there would be no old answer to
        // drop.
        QVERIFY(r.hub.waitForHeld(1));
        QCOMPARE(page->currentBody(), page->spinner());
        Screenshots::save(w.window.get(), QStringLiteral("search_loading"));
        typeInto(page, QStringLiteral("ab"));
        QTRY_COMPARE(senders(page), QStringLiteral("新しい答え"));
        // Exactly one answer was still held, so the hub did have a late answer for "a" to deliver.
        QCOMPARE(r.hub.release(), 1);
        // Time for the held answer to arrive; it changes nothing.
        QVERIFY(!waitFor([&] { return senders(page) != QStringLiteral("新しい答え"); }, 400));
        QCOMPARE(page->currentBody(), page->list());
        // Submitting searches again (no delay, no dedupe).
        QTest::keyClick(page->searchField(), Qt::Key_Return);
        // The third request is the repeat of "ab", after one for "a" and one for "ab". The text
        // has not changed, so only the Return key can have caused it.
        QVERIFY(r.hub.waitForRequests("GET", searchPath(), 3));
        QTRY_COMPARE(page->currentBody(), page->list());
    }

    // Failure, no matches, rows; a tap closes the page with the message and the room is as it was.
    void statesRowsAndTap()
    {
        FakeRoom r;
        r.postMany(3);
        // The three answers are used in this order, one per search: the failure for the first
        // text, no matches for the second, and the rows when Return repeats the second. An extra
        // search anywhere in between would shift the answers and break the later checks.
        r.hub.on("GET", searchPath())
            .reply(500, "{\"message\":\"Server Error\"}")
            .reply(matches({}))
            .reply(matches({match(11, QStringLiteral("山田"), QStringLiteral("来週の会議は 3 階の会議室です"),
                                  QStringLiteral("2024-03-07T00:05:00Z")),
                            match(12, QStringLiteral("佐藤"), QString(), QStringLiteral("2024-03-08T01:30:00Z")),
                            match(13, QStringLiteral("鈴木"),
                                  QStringLiteral("とても長い本文がここに続きます。会議の議事録を共有します。"
                                                 "次回までに各自の担当部分を確認し、必要な資料を準備してください。"
                                                 "質問があればこのルームでお願いします。"),
                                  QStringLiteral("bad"))}));
        UiTestWindow w;
        QVERIFY(w.exposed());
        fireAndForget(QStringLiteral("test.open"), ChatRoomScreen::openWithNavigator(w.navigator(), room()));
        auto *screen = qobject_cast<ChatRoomScreen *>(w.navigator()->topPage());
        QVERIFY(screen);
        QTRY_COMPARE(screen->bodyState(), QStringLiteral("list"));
        QTest::mouseClick(screen->actionButton(ChatRoomScreen::RoomAction::search), Qt::LeftButton);
        auto *page = qobject_cast<MessageSearchDelegate *>(w.navigator()->topPage());
        QVERIFY(page);

        typeInto(page, QStringLiteral("会議"));
        QTRY_COMPARE(page->currentBody(), page->failureLabel());
        QVERIFY(page->failureLabel()->text().startsWith(QStringLiteral("検索に失敗しました: ")));
        // The text must be longer than the prefix, so a reason follows it. Its wording is left
        // open.
        QVERIFY(page->failureLabel()->text().size() > QStringLiteral("検索に失敗しました: ").size());
        Screenshots::save(w.window.get(), QStringLiteral("search_failed"));

        typeInto(page, QStringLiteral("会議室"));
        QTRY_COMPARE(page->currentBody(), page->noMatchesLabel());
        QCOMPARE(page->noMatchesLabel()->text(), QStringLiteral("一致するメッセージはありません"));
        Screenshots::save(w.window.get(), QStringLiteral("search_no_matches"));

        QTest::keyClick(page->searchField(), Qt::Key_Return);
        QTRY_COMPARE(page->currentBody(), page->list());
        // The row with the unreadable time "bad" is still listed, and so is the one with empty
        // content.
        QCOMPARE(senders(page), QStringLiteral("山田,佐藤,鈴木"));
        // Row 1 has no content, so its subtitle is the attachment label instead of a blank line.
        QCOMPARE(MessageSearchLogic::subtitleOf(page->model()->at(1)), QStringLiteral("📎 添付ファイル"));
        QCOMPARE(MessageSearchLogic::shortTime(page->model()->at(0).createdAt), QStringLiteral("03/07 09:05"));
        // A long content takes two lines, the second cut with an ellipsis.
        QFont f = page->font();
        f.setPixelSize(14);
        // The width of 260 and the 14 pixel font are chosen here and do not come from the window,
        // so the cut does not depend on the window's size.
        const QStringList lines = MessageSearchRowDelegate::subtitleLines(page->model()->at(2).content, f, 260);
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.at(1).endsWith(QChar(0x2026)));
        Screenshots::save(w.window.get(), QStringLiteral("search_results"));

        // visualRect() gives viewport coordinates, so the click has to go to the viewport and not
        // to the list itself.
        const QRect second = page->list()->visualRect(page->model()->index(1, 0));
        QTest::mouseClick(page->list()->viewport(), Qt::LeftButton, {}, second.center());
        QTRY_COMPARE(w.navigator()->topPage(), screen);
        QCOMPARE(screen->bodyState(), QStringLiteral("list"));
        QCOMPARE(screen->logic()->timeline()->model()->count(), 3);
    }

    // The back arrow closes the page without a message.
    void backClosesWithNothing()
    {
        FakeRoom r;
        UiTestWindow w;
        // The outer optional says whether open() has finished, the inner one whether a message was
        // picked. Closing with the back arrow must give a filled outer value around an empty inner
        // one; a single optional could not tell that from a page still open.
        std::optional<std::optional<Message>> result;
        // The lambda captures nothing and takes what it needs as parameters, which are kept in the
        // coroutine frame. Captures would belong to the lambda object, which the coroutine does
        // not keep alive. The out reference requires result to outlive the coroutine.
        auto opener = [](QWidget *context, std::optional<std::optional<Message>> &out) -> QCoro::Task<> {
            out = co_await MessageSearchDelegate::open(context, roomId);
        };
        auto running = opener(w.navigator()->topPage(), result);
        auto *page = qobject_cast<MessageSearchDelegate *>(w.navigator()->topPage());
        QVERIFY(page);
        QTest::mouseClick(page->backButton(), Qt::LeftButton);
        QTRY_VERIFY(result.has_value());
        QVERIFY(!result->has_value());
    }
};

APP_TEST(TestRoomSearch);
#include "test_room_search.moc"
