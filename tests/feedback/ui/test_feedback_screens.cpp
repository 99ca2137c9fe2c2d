/*
 * Drives the feedback form, history and thread screens with clicks and typed text, and checks the
 * messages shown, the state kept and the requests that reach a fake hub. Files come from a fake
 * picker whose answer is set before the click that asks for it, and images are written to a
 * directory made anew for each test. The notice shown to the user is application-wide state, so it
 * is removed before and after each test. Loading and sending finish in the event loop, which is
 * why many checks poll instead of comparing once.
 */
#include "test_env.h"
#include "test_registry.h"
#include "test_session.h"

#include "fake_file_picker.h"
#include "fake_hub/fake_hub.h"
#include "ui/ui_test_window.h"

#include "core/errors/user_facing_error.h"
#include "core/log/debug_logger.h"
#include "feedback/ui/feedback_history_screen.h"
#include "feedback/ui/feedback_screen.h"
#include "feedback/ui/feedback_thread_screen.h"
#include "ui/app_style.h"
#include "ui/plain_label.h"
#include "ui/widgets/app_message.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QToolButton>

namespace {
// Text of the notice on show, or an empty string if there is none or it has already been removed.
// That lets a test compare with an empty string to say that no notice appeared.
QString currentMessage()
{
    AppMessage *m = AppMessage::current();
    return m && !m->isRemoved() ? m->message() : QString();
}

// Removes the notice at once instead of waiting for it to leave, so that its text cannot be taken
// for the result of a later step.
void dropMessage()
{
    if (AppMessage *m = AppMessage::current()) {
        delete m;
    }
    // Objects queued with deleteLater are normally freed on return to the event loop; here they
    // are freed before the caller goes on.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QString writeImage(const QString &dir, const QString &name, QColor color)
{
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(color);
    // PNG bytes under any name: an unknown ending still has content to send.
    QString path = dir + QLatin1Char('/') + name;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    // The format is given explicitly because Qt would otherwise go by the file's ending, and names
    // such as .heic are used here. The file is closed and flushed as it goes out of scope, so the
    // returned path leads to complete content.
    image.save(&file, "PNG");
    return path;
}

// One opening message and two answers, which the thread screen shows as 3 bubbles. The last answer
// has a null author and the opening message has 2 screenshots; threadBubbles checks both cases.
const char *threadBody =
    R"({"feedback":{"id":7,"message":"着信が鳴りません。設定を見直しましたが改善しません。","author":"山田 太郎",
    "has_debug_log":true,"screenshots":["a.png","b.png"]},
    "messages":[{"body":"お問い合わせありがとうございます。着信音量の設定をご確認ください。","from_user":false,"author":"サポート"},
                {"body":"確認しました。直りました。","from_user":true,"author":null}]})";
} // namespace

// The hub and the picker last for the whole run; session, routes, picker answer and directory are
// per test.
class TestFeedbackScreens : public QObject {
    Q_OBJECT
    FakeHub hub;
    std::optional<TestSession> session;
    // Points to the fake installed in initTestCase and is not owned here. One instance serves all
    // tests, so init has to clear the answer left by the one before.
    FakeFilePicker *picker = nullptr;
    std::unique_ptr<QTemporaryDir> dir;

private slots:
    void initTestCase()
    {
        applyAppStyle(*qApp);
        QVERIFY(hub.start());
        picker = &FakeFilePicker::install();
    }
    void cleanupTestCase() { session.reset(); }
    // Puts the shared state back to a known start. The session is built after the environment is
    // reset, and requests are cleared after the sign-in, so that a count of 0 in a test really
    // means that the screen sent nothing.
    void init()
    {
        TestEnv::reset();
        session.emplace(hub.baseUrl());
        session->signIn(QStringLiteral("T"), 1);
        hub.clearRoutes();
        hub.clearRequests();
        picker->setAnswer(std::nullopt);
        // Replacing the directory deletes the previous one with its images, so equal file names in
        // two tests cannot meet.
        dir = std::make_unique<QTemporaryDir>();
        dropMessage();
    }
    void cleanup() { dropMessage(); }

    void blankMessageSendsNothing()
    {
        UiTestWindow w(QSize(480, 900));
        auto *screen = new FeedbackScreen;
        w.navigator()->push(screen, QStringLiteral("feedback"));
        QVERIFY(w.exposed());
        // Spaces and a line break count as blank, not only an empty field.
        screen->messageField()->setPlainText(QStringLiteral("   \n "));
        QTest::mouseClick(screen->sendButton(), Qt::LeftButton);
        QTRY_COMPARE(currentMessage(), QStringLiteral("メッセージを入力してください。"));
        // Checked after the notice has appeared, when the click has been dealt with.
        QCOMPARE(hub.requestCount(), 0);
        Screenshots::save(w.window.get(), QStringLiteral("feedback_form_empty"));
    }

    // Follows one report from the filled form to the recorded request: the chosen category, the
    // device information and both images must be in the multipart body, and the form must close.
    void sendsAndCloses()
    {
        hub.on("POST", "/api/feedback").reply(201, "{}");
        UiTestWindow w(QSize(480, 1000));
        auto *screen = new FeedbackScreen;
        w.navigator()->push(screen, QStringLiteral("feedback"));
        QVERIFY(w.exposed());
        QCOMPARE(screen->logic()->category(), QStringLiteral("bug"));
        // Moves away from the default "bug", so that the category found in the request proves the
        // choice and not the preset value.
        screen->categoryChips().at(0)->click();
        QCOMPARE(screen->logic()->category(), QStringLiteral("request"));
        screen->messageField()->setPlainText(QStringLiteral("着信時に音が鳴らないことがあります。"));
        // Two images leave one of the three places free, so the add tile stays visible. The second
        // has PNG content under a .heic ending and must be sent all the same.
        picker->setAnswer(
            QStringList{writeImage(dir->path(), QStringLiteral("shot1.png"), QColor(0x3A, 0x6E, 0xA5)),
                        writeImage(dir->path(), QStringLiteral("長い名前のスクリーンショット.heic"), Qt::white)});
        QTest::mouseClick(screen->addTile(), Qt::LeftButton);
        QTRY_COMPARE(screen->logic()->screenshots().size(), 2);
        QVERIFY(screen->addTile()->isVisible());
        Screenshots::save(w.window.get(), QStringLiteral("feedback_form_filled"));
        QTest::mouseClick(screen->sendButton(), Qt::LeftButton);
        // The form has closed itself once "home" is on top. From here on the page may be deleted,
        // so the checks use only the navigator, the notice and the hub.
        QTRY_COMPARE(w.navigator()->topRouteName(), QStringLiteral("home"));
        QCOMPARE(currentMessage(), QStringLiteral("お問い合わせを送信しました。ありがとうございます。"));
        const RecordedRequest r = hub.lastRequest("POST", "/api/feedback");
        QCOMPARE(r.multipartPart("category")->data, QByteArray("request"));
        QVERIFY(r.multipartPart("device_info").has_value());
        // The images share one part name, so they are counted by going through the parts instead
        // of looking up a single one.
        int shots = 0;
        for (const auto &part : r.multipartParts()) {
            shots += part.name == QLatin1String("screenshots[]") ? 1 : 0;
        }
        QCOMPARE(shots, 2);
    }

    // Offers four files to an empty form: three are taken, the tile for adding hides, and removing
    // one brings it back.
    void addTileGoesAtThree()
    {
        UiTestWindow w(QSize(480, 900));
        auto *screen = new FeedbackScreen;
        w.navigator()->push(screen, QStringLiteral("feedback"));
        QVERIFY(w.exposed());
        QStringList four;
        for (int i = 0; i < 4; ++i) {
            four << writeImage(dir->path(), QStringLiteral("s%1.png").arg(i), QColor::fromHsv(i * 80, 160, 200));
        }
        // A file that is no image shows its name.
        QFile notes(dir->path() + QStringLiteral("/スクリーンショット 2024-05-01 103000.heic"));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("not an image");
        notes.close();
        // Index 1 is among the first three, so the unreadable file is certain to be attached. The
        // form then holds s0.png, this file and s2.png, while s3.png is left out.
        four[1] = notes.fileName();
        picker->setAnswer(four);
        QTest::mouseClick(screen->addTile(), Qt::LeftButton);
        QTRY_COMPARE(screen->logic()->screenshots().size(), 3);
        QVERIFY(!screen->addTile()->isVisible());
        // The fourth picture is not taken, and the user is told.
        QTRY_COMPARE(currentMessage(), QStringLiteral("画像は最大 3 枚までです。選んだうち 1 枚は添付していません。"));
        // Waits for the notice to finish appearing, so that the saved picture shows it in full.
        QTRY_VERIFY(AppMessage::current()->animationValue() >= 1.0);
        Screenshots::save(w.window.get(), QStringLiteral("feedback_form_three_shots"));
        auto removes = screen->findChildren<QToolButton *>(QStringLiteral("removeScreenshot"));
        QCOMPARE(removes.size(), 3);
        removes.first()->click();
        // Compared without polling: the click takes the file out before it returns. The tile's
        // visibility is polled because the layout may follow later.
        QCOMPARE(screen->logic()->screenshots().size(), 2);
        QTRY_VERIFY(screen->addTile()->isVisible());
    }

    // A picture's remove badge names it in its tooltip as it is, also when the name looks like
    // markup; a paste beyond the message's limit says what was not taken.
    void outsideTextsReadAsTyped()
    {
        UiTestWindow w(QSize(480, 900));
        auto *screen = new FeedbackScreen;
        w.navigator()->push(screen, QStringLiteral("feedback"));
        QVERIFY(w.exposed());
        // The name contains both a tag and an entity, so reading it as markup anywhere would
        // change the text.
        picker->setAnswer(QStringList{writeImage(dir->path(), QStringLiteral("<b>画面&amp;.png"), Qt::gray)});
        QTest::mouseClick(screen->addTile(), Qt::LeftButton);
        QTRY_COMPARE(screen->logic()->screenshots().size(), 1);
        auto *remove = screen->findChild<QToolButton *>(QStringLiteral("removeScreenshot"));
        QVERIFY(remove);
        // Qt renders a tooltip as rich text if it looks like markup, so the name is expected in
        // the form plainToolTip gives it. The accessible name is plain text and must match
        // character for character.
        QCOMPARE(remove->toolTip(), plainToolTip(QStringLiteral("<b>画面&amp;.pngを削除")));
        QCOMPARE(remove->accessibleName(), QStringLiteral("<b>画面&amp;.pngを削除"));

        // Leaves room for exactly 3 characters. The text inserted next has 9, so 3 go in and 6 are
        // refused, which is the number the notice must name.
        screen->messageField()->setPlainText(QString(FeedbackFormLogic::maxMessageLength - 3, QLatin1Char('a')));
        // setPlainText leaves the cursor at the start; without this move the insertion would come
        // before the filler.
        screen->messageField()->moveCursor(QTextCursor::End);
        screen->messageField()->insertPlainText(QStringLiteral("末尾の十文字です。"));
        QCOMPARE(screen->messageField()->toPlainText().size(), FeedbackFormLogic::maxMessageLength);
        QTRY_COMPARE(currentMessage(), QStringLiteral("入力できるのは 5000 文字までです。6 文字は入りませんでした。"));
        QTRY_VERIFY(AppMessage::current()->animationValue() >= 1.0);
        Screenshots::save(w.window.get(), QStringLiteral("feedback_form_paste_beyond_the_limit"));
    }

    // One pick may take several images; beyond the free places they are left out, and the user
    // is told how many.
    void severalImagesInOnePick()
    {
        UiTestWindow w(QSize(480, 900));
        auto *screen = new FeedbackScreen;
        w.navigator()->push(screen, QStringLiteral("feedback"));
        QVERIFY(w.exposed());
        QStringList shots;
        for (int i = 0; i < 4; ++i) {
            shots << writeImage(dir->path(), QStringLiteral("p%1.png").arg(i), QColor::fromHsv(i * 60, 120, 220));
        }
        picker->setAnswer(QStringList{shots[0]});
        QTest::mouseClick(screen->addTile(), Qt::LeftButton);
        QTRY_COMPARE(screen->logic()->screenshots().size(), 1);
        // Gives a notice the chance to appear before its absence is checked; a comparison straight
        // after the pick could pass too early.
        TestEnv::drainEvents();
        QCOMPARE(currentMessage(), QString());
        // One image is attached already, so of these four only p1 and p2 find a place. p3 and the
        // repeated p0 are left out, hence the 2 in the notice.
        picker->setAnswer(QStringList{shots[1], shots[2], shots[3], shots[0]});
        QTest::mouseClick(screen->addTile(), Qt::LeftButton);
        QTRY_COMPARE(screen->logic()->screenshots().size(), 3);
        QTRY_COMPARE(currentMessage(), QStringLiteral("画像は最大 3 枚までです。選んだうち 2 枚は添付していません。"));
        QVERIFY(picker->lastOptions().multiple);
        QStringList names;
        for (const PickedFile &file : screen->logic()->screenshots()) {
            names << file.fileName;
        }
        // Images keep the order in which they were picked. The outer parentheses are needed
        // because QCOMPARE is a macro and would take the commas inside the braces for further
        // arguments.
        QCOMPARE(names, (QStringList{"p0.png", "p1.png", "p2.png"}));
    }

    void failureKeepsEverything_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("shown");
        // For a 422 the sentence from the hub's own error list is shown. The 413 has an HTML body
        // without such a list and gets a fixed sentence, and a status of -1 stands for a
        // connection that is refused.
        QTest::newRow("422") << 422 << QByteArray(R"({"errors":{"message":["必須です"]}})") << "必須です";
        QTest::newRow("413 html") << 413 << QByteArray("<html></html>") << "データサイズが大きすぎます";
        QTest::newRow("refused") << -1 << QByteArray() << "通信できませんでした。電波状況をご確認ください。";
    }
    // Whatever the cause of the failure, the form must stay open with its text and be ready for
    // another try.
    void failureKeepsEverything()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, shown);
        // A hub that refuses the connection, until the answer is shown.
        std::optional<TestSession> unreachable;
        if (status < 0) {
            // Nothing normally listens on port 1 of the local machine, so the connection is
            // refused at once instead of running into a timeout. This session is made before the
            // screen, and the hub gets no route in this case.
            unreachable.emplace(QStringLiteral("http://127.0.0.1:1"));
            unreachable->signIn(QStringLiteral("T"), 1);
        } else {
            hub.on("POST", "/api/feedback").reply(status, body);
        }
        UiTestWindow w(QSize(480, 900));
        auto *screen = new FeedbackScreen;
        w.navigator()->push(screen, QStringLiteral("feedback"));
        QVERIFY(w.exposed());
        screen->messageField()->setPlainText(QStringLiteral("本文"));
        QTest::mouseClick(screen->sendButton(), Qt::LeftButton);
        QTRY_COMPARE(currentMessage(), shown);
        unreachable.reset();
        // The notice can appear before the sending flag is cleared, so the flag is waited for
        // before the controls are checked.
        QTRY_VERIFY(!screen->logic()->sending());
        QCOMPARE(w.navigator()->topRouteName(), QStringLiteral("feedback"));
        QCOMPARE(screen->messageField()->toPlainText(), QStringLiteral("本文"));
        QVERIFY(screen->messageField()->isEnabled());
        QVERIFY(screen->sendButton()->isEnabled());
    }

    void historyStates_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shot");
        // An answer without a "threads" field is a success with nothing in it, not an error.
        QTest::newRow("no threads") << 200 << QByteArray("{}") << "お問い合わせはまだありません。"
                                    << "feedback_history_empty";
        // The status is 200 here as well, but an id given as text makes the answer unusable, and
        // the screen must say so instead of showing an empty history.
        QTest::newRow("id as text") << 200 << QByteArray(R"({"threads":[{"id":"5"}]})")
                                    << "履歴を取得できませんでした。時間をおいて再度お試しください。"
                                    << "feedback_history_failed";
    }
    void historyStates()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        QFETCH(QString, shot);
        hub.on("GET", "/api/feedback").reply(status, body);
        UiTestWindow w;
        auto *screen = new FeedbackHistoryScreen;
        w.navigator()->push(screen, QStringLiteral("feedback-history"));
        QVERIFY(w.exposed());
        QTRY_COMPARE(screen->statusText(), text);
        Screenshots::save(w.window.get(), shot);
    }

    void historyOpensThreadAndReloads()
    {
        // The second thread is deliberately incomplete: a null title, no category, and "unread" as
        // the text "true". It must still get a row, unlike a thread whose id has the wrong type.
        hub.on("GET", "/api/feedback").reply(200, R"({"threads":[
                {"id":7,"title":"着信が鳴らない件について、設定を見直しても改善しないため詳しく調べていただけますか","status_label":"回答あり","unread":true,"category_label":"不具合報告"},
                {"id":8,"title":null,"status_label":"受付","unread":"true"},
                {"id":9,"title":"請求書の宛名変更","status_label":"完了","unread":false,"category_label":"相談"}]})");
        hub.on("GET", "/api/feedback/7").reply(200, threadBody);
        UiTestWindow w;
        auto *screen = new FeedbackHistoryScreen;
        w.navigator()->push(screen, QStringLiteral("feedback-history"));
        QVERIFY(w.exposed());
        QTRY_COMPARE(screen->list()->model()->rowCount(), 3);
        QCOMPARE(screen->list()->model()->index(1, 0).data().toString(), QStringLiteral("(件名なし)"));
        // Only a JSON true counts as unread; the text "true" does not. The role after this one
        // holds the category and the status joined by "・".
        QCOMPARE(screen->list()->model()->index(1, 0).data(Qt::UserRole + 1).toBool(), false);
        QCOMPARE(screen->list()->model()->index(0, 0).data(Qt::UserRole + 1).toBool(), true);
        QCOMPARE(screen->list()->model()->index(0, 0).data(Qt::UserRole + 2).toString(),
                 QStringLiteral("不具合報告・回答あり"));
        Screenshots::save(w.window.get(), QStringLiteral("feedback_history_list"));
        // An item view receives its mouse events on the viewport, and visualRect is given in the
        // viewport's coordinates, so the click has to be sent there to hit the first row.
        QTest::mouseClick(screen->list()->viewport(), Qt::LeftButton, {},
                          screen->list()->visualRect(screen->list()->model()->index(0, 0)).center());
        QTRY_COMPARE(w.navigator()->topRouteName(), QStringLiteral("feedback-thread"));
        auto *thread = qobject_cast<FeedbackThreadScreen *>(w.navigator()->topPage());
        QVERIFY(thread);
        QTRY_COMPARE(thread->bubbles().size(), 3);
        Screenshots::save(w.window.get(), QStringLiteral("feedback_thread"));
        // Counted just before going back, so that one more request proves the reload was caused by
        // the return and not by the first load.
        const int before = hub.requestCount("GET", "/api/feedback");
        w.navigator()->pop();
        QVERIFY(hub.waitForRequests("GET", "/api/feedback", before + 1));
    }

    // Checks who is named above each bubble, which side it stands on, and the line about attached
    // images.
    void threadBubbles()
    {
        hub.on("GET", "/api/feedback/7").reply(200, threadBody);
        UiTestWindow w;
        auto *screen = new FeedbackThreadScreen(7);
        w.navigator()->push(screen, QStringLiteral("feedback-thread"));
        QVERIFY(w.exposed());
        QTRY_COMPARE(screen->bubbles().size(), 3);
        auto authorOf = [&](int i) {
            return screen->bubbles().at(i)->findChild<QLabel *>(QStringLiteral("bubbleAuthor"))->text();
        };
        QCOMPARE(authorOf(0), QStringLiteral("山田 太郎"));
        QCOMPARE(authorOf(1), QStringLiteral("サポート"));
        // The third message is from the user but has a null author, so a general word takes the
        // place of the name.
        QCOMPARE(authorOf(2), QStringLiteral("利用者"));
        // The user's own bubbles on the left, the operator's on the right.
        QVERIFY(screen->bubbles().at(0)->mapTo(screen, QPoint()).x() < 40);
        QVERIFY(screen->bubbles().at(1)->mapTo(screen, QPoint(screen->bubbles().at(1)->width(), 0)).x()
                > screen->width() - 40);
        // The sentence may be in any label of the bubble, so all are searched. The number 2 comes
        // from the two names under "screenshots" in threadBody.
        bool found = false;
        for (auto *label : screen->bubbles().at(0)->findChildren<QLabel *>()) {
            found = found || label->text() == QStringLiteral("画像 2 枚を添付しました");
        }
        QVERIFY(found);
    }

    // Sends the same reply twice: the first attempt is refused as too large and must lose nothing,
    // the second succeeds and must clear the fields and reload the thread.
    void reply()
    {
        hub.on("GET", "/api/feedback/7").reply(200, threadBody);
        // The answers are used in order, 413 for the first request and 201 for the second.
        hub.on("POST", "/api/feedback/7/reply").reply(413, "{}").reply(201, "{}");
        UiTestWindow w;
        auto *screen = new FeedbackThreadScreen(7);
        w.navigator()->push(screen, QStringLiteral("feedback-thread"));
        QVERIFY(w.exposed());
        QTRY_COMPARE(screen->bubbles().size(), 3);
        QStringList five;
        for (int i = 0; i < 5; ++i) {
            five << writeImage(dir->path(), QStringLiteral("r%1.png").arg(i), Qt::gray);
        }
        // Five files for three places: the button shows 3 and the notice counts 2 left out.
        picker->setAnswer(five);
        QTest::mouseClick(screen->imageButton(), Qt::LeftButton);
        QTRY_COMPARE(screen->imageButton()->text(), QStringLiteral("画像 3"));
        QTRY_COMPARE(currentMessage(), QStringLiteral("画像は最大 3 枚までです。選んだうち 2 枚は添付していません。"));
        // Clears the notice about the images, so the next one read comes from sending.
        dropMessage();
        screen->attachLogBox()->setChecked(true);
        screen->replyField()->setPlainText(QStringLiteral("追加で質問です"));
        Screenshots::save(w.window.get(), QStringLiteral("feedback_thread_reply"));

        QTest::mouseClick(screen->sendButton(), Qt::LeftButton);
        QTRY_COMPARE(currentMessage(), QStringLiteral("添付のサイズが大きすぎます"));
        // The second click below needs the first attempt to be over, not just its notice to be on
        // show.
        QTRY_VERIFY(!screen->logic()->sending());
        QCOMPARE(screen->replyField()->toPlainText(), QStringLiteral("追加で質問です"));
        QVERIFY(screen->attachLogBox()->isChecked());

        // Taken before the second attempt, so the load made when the thread was opened is not
        // mistaken for the reload after sending.
        const int loads = hub.requestCount("GET", "/api/feedback/7");
        QTest::mouseClick(screen->sendButton(), Qt::LeftButton);
        QTRY_COMPARE(currentMessage(), QStringLiteral("返信を送信しました"));
        // Text, log box and image count are compared without polling: they have to be cleared by
        // the time success is announced.
        QCOMPARE(screen->replyField()->toPlainText(), QString());
        QVERIFY(!screen->attachLogBox()->isChecked());
        QCOMPARE(screen->imageButton()->text(), QStringLiteral("画像"));
        QVERIFY(hub.waitForRequests("GET", "/api/feedback/7", loads + 1));
        const RecordedRequest sent = hub.lastRequest("POST", "/api/feedback/7/reply");
        int shots = 0;
        for (const auto &part : sent.multipartParts()) {
            shots += part.name == QLatin1String("screenshots[]") ? 1 : 0;
        }
        // The last request is the successful one. Its 3 images were not picked again, which shows
        // that the refused attempt kept them.
        QCOMPARE(shots, 3);
    }

    // A reply the network loses reads as the offline sentence, not as the request's own text;
    // what the user typed stays for another try.
    void replyLostOnTheNetwork()
    {
        hub.on("GET", "/api/feedback/7").reply(200, threadBody);
        hub.on("POST", "/api/feedback/7/reply").drop();
        UiTestWindow w;
        auto *screen = new FeedbackThreadScreen(7);
        w.navigator()->push(screen, QStringLiteral("feedback-thread"));
        QVERIFY(w.exposed());
        QTRY_COMPARE(screen->bubbles().size(), 3);
        screen->replyField()->setPlainText(QStringLiteral("届きますか"));
        QTest::mouseClick(screen->sendButton(), Qt::LeftButton);
        // Compared with the shared offline text, so the thread must use the same sentence as the
        // rest of the application and this test follows if its wording changes.
        QTRY_COMPARE(currentMessage(), UserFacingErrorText::offline());
        QTRY_VERIFY(!screen->logic()->sending());
        QCOMPARE(screen->replyField()->toPlainText(), QStringLiteral("届きますか"));
    }

    void threadFailure()
    {
        hub.on("GET", "/api/feedback/7").reply(500, "{}");
        UiTestWindow w;
        auto *screen = new FeedbackThreadScreen(7);
        w.navigator()->push(screen, QStringLiteral("feedback-thread"));
        QVERIFY(w.exposed());
        QTRY_COMPARE(screen->statusText(),
                     QStringLiteral("お問い合わせを取得できませんでした。時間をおいて再度お試しください。"));
        // A thread that cannot be loaded does not lock the reply field.
        QVERIFY(screen->replyField()->isEnabled());
    }
};

// The class is declared in a .cpp file, so the output of moc has to be included after it; without
// that the meta-object needed by Q_OBJECT would have no definition.
APP_TEST(TestFeedbackScreens);

#include "test_feedback_screens.moc"
