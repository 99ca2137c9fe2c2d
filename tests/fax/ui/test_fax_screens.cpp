/*
 * Drives the fax send screen, the cover-sheet form and the low-resolution question by clicks and
 * keys in a test window, with a fake hub answering. A typical test registers the replies, opens a
 * screen, waits until it has loaded, acts, and then compares the message shown, the route on top
 * and the requests the hub counted. Replies must be registered before a screen is opened, because
 * it starts loading by itself. The message is an application-wide object, so it is removed before
 * and after each row.
 */
#include "test_env.h"
#include "test_pictures.h"
#include "test_registry.h"
#include "test_session.h"

#include "fake_hub/fake_hub.h"
#include "ui/ui_test_window.h"

#include "base/task_util.h"
#include "fax/ui/fax_resolution_notice.h"
#include "fax/ui/fax_send_screen.h"
#include "ui/app_style.h"
#include "ui/in_window_dialog.h"
#include "ui/option_sheet.h"
#include "ui/plain_label.h"
#include "ui/widgets/app_message.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QValidator>

namespace {
// Empty both when there is no message and when the current one is already on its way out, so a
// test does not match a message that is leaving.
QString currentMessage()
{
    AppMessage *m = AppMessage::current();
    return m && !m->isRemoved() ? m->message() : QString();
}

// Several rows in a sequence expect the same sentence, for example "empty message" and "html 500";
// a message left standing would satisfy the next row before anything was sent.
void dropMessage()
{
    if (AppMessage *m = AppMessage::current()) {
        delete m;
    }
    // Also carries out deletions that were put off with deleteLater(), for all objects, so that
    // they do not run in the middle of the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Returns the first layer of the type that is visible and still undecided, or null. A closed one
// can remain a child of the window for a while and has to be skipped.
template <typename T>
T *openModal(QWidget *window)
{
    for (auto *layer : window->findChildren<T *>()) {
        if (!layer->isFinished() && layer->isVisible()) {
            return layer;
        }
    }
    return nullptr;
}

QByteArray png(int w, int h) { return plainPng(w, h); }

const QByteArray canSend = R"({"phone_number":"0312345678","can_send":true})";
// Three contacts: two with a fax number, listed against their kana order so that sorting shows,
// and one that has just a phone and must not be offered.
const QByteArray directory = R"({"directory_entries":[
    {"id":"e1","type":"external","name":"山田商事","kana":"やまだしょうじ","subtitle":"営業部","fax":"03-1234-5678"},
    {"id":"e2","type":"external","name":"青木工業","kana":"あおきこうぎょう","fax":"045 111 2222"},
    {"id":"e3","type":"external","name":"電話だけ","dial":{"value":"0311112222","kind":"phone"}}]})";
} // namespace

class TestFaxScreens : public QObject {
    Q_OBJECT
    FakeHub hub;
    // Replaced for each row by init(); some tests set up a second session beside it to change
    // where requests go.
    std::optional<TestSession> session;

    // Puts the screen on top of the home page for room 42. It begins to fetch the sender by
    // itself, so the sender route must already be registered, and a caller has to wait for the
    // loading to end before it checks the controls.
    FaxSendScreen *openSend(UiTestWindow &w, QString name = QStringLiteral("見積書.pdf"), bool cover = false)
    {
        auto *screen = new FaxSendScreen(42, QByteArray("%PDF-doc"), name, cover);
        w.navigator()->push(screen, FaxSendScreen::routeName);
        return screen;
    }

private slots:
    void initTestCase()
    {
        applyAppStyle(*qApp);
        QVERIFY(hub.start());
    }
    void cleanupTestCase() { session.reset(); }
    void init()
    {
        TestEnv::reset();
        session.emplace(hub.baseUrl());
        session->signIn(QStringLiteral("T"), 1);
        hub.clearRoutes();
        hub.clearRequests();
        // Comes last, so a message raised while the environment was being renewed is removed too.
        dropMessage();
    }
    void cleanup() { dropMessage(); }

    // The controls column says whether the destination field and the send button are shown. An
    // empty error means that the error label is hidden, and an empty shot means that no screenshot
    // is taken.
    void senderStates_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("controls");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("shot");
        QTest::newRow("can send") << 200 << canSend << true << ""
                                  << "0312345678"
                                  << "fax_send";
        // The call succeeds but can_send is not the JSON value true, so the user reads that the
        // room has no number, not that the fetch failed.
        QTest::newRow("string true") << 200 << QByteArray(R"({"can_send":"true"})") << false
                                     << "このルームには FAX 番号が設定されていません。組織の管理者にご確認ください。"
                                     << ""
                                     << "fax_send_no_number";
        QTest::newRow("500") << 500 << QByteArray("{}") << false << "発信元番号を取得できませんでした"
                             << ""
                             << "fax_send_sender_failed";
        // Permission to send is enough: without a number the controls still appear, with an empty
        // sender label.
        QTest::newRow("null number") << 200 << QByteArray(R"({"phone_number":null,"can_send":true})") << true << ""
                                     << ""
                                     << "";
    }
    void senderStates()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, controls);
        QFETCH(QString, error);
        QFETCH(QString, number);
        QFETCH(QString, shot);
        hub.on("GET", "/api/fax/rooms/42/sender").reply(status, body);
        UiTestWindow w;
        auto *screen = openSend(w);
        QVERIFY(w.exposed());
        QTRY_VERIFY(!screen->logic()->loading());
        QCOMPARE(screen->destinationField()->isVisible(), controls);
        QCOMPARE(screen->sendButton()->isVisible(), controls);
        // A hidden label counts as no error, whatever text it may hold.
        QCOMPARE(screen->errorLabel()->isVisible() ? screen->errorLabel()->text() : QString(), error);
        // Making a cover sheet does not depend on the sender, so its button stays even when
        // sending is impossible.
        QVERIFY(screen->coverSheetButton()->isVisible());
        if (controls) {
            QCOMPARE(screen->senderLabel()->text(), number);
        }
        if (!shot.isEmpty()) {
            Screenshots::save(w.window.get(), shot);
        }
    }

    // Accepted is a 0 followed by 9 or 10 more digits, so 10 or 11 in all. The refused rows have 9
    // digits, 12 digits, 10 digits without the leading 0, and none.
    void destinations_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<bool>("sent");
        QTest::newRow("0 and 9") << "0312345678" << true;
        QTest::newRow("0 and 10") << "09012345678" << true;
        QTest::newRow("9 digits") << "031234567" << false;
        QTest::newRow("no leading 0") << "3123456789" << false;
        QTest::newRow("0 and 11") << "031234567890" << false;
        QTest::newRow("empty") << "" << false;
    }
    void destinations()
    {
        QFETCH(QString, number);
        QFETCH(bool, sent);
        hub.on("GET", "/api/fax/rooms/42/sender").reply(200, canSend);
        hub.on("POST", "/api/fax/send").reply(201, "{}");
        UiTestWindow w;
        auto *screen = openSend(w);
        QVERIFY(w.exposed());
        QTRY_VERIFY(screen->destinationField()->isVisible());
        screen->destinationField()->setText(number);
        QTest::mouseClick(screen->sendButton(), Qt::LeftButton);
        if (sent) {
            QVERIFY(hub.waitForRequests("POST", "/api/fax/send", 1));
            QCOMPARE(hub.lastRequest().multipartPart("callee_phonenumber")->data, number.toUtf8());
        } else {
            QTRY_COMPARE(currentMessage(), QStringLiteral("0 から始まる電話番号を入力してください"));
            // Read after the message has appeared, when the press has already been dealt with, so
            // a zero here means that the number was stopped before the hub.
            QCOMPARE(hub.requestCount("POST", "/api/fax/send"), 0);
        }
    }

    void digitsOnly()
    {
        hub.on("GET", "/api/fax/rooms/42/sender").reply(200, canSend);
        UiTestWindow w;
        auto *screen = openSend(w);
        QVERIFY(w.exposed());
        QTRY_VERIFY(screen->destinationField()->isVisible());
        // Typed one key at a time: the hyphen and the letter are turned away singly while the
        // digits around them stay, which leaves 031234.
        QTest::keyClicks(screen->destinationField(), QStringLiteral("03-12a34"));
        QCOMPARE(screen->destinationField()->text(), QStringLiteral("031234"));
        // Full-width digits are refused too.
        QString fullWidth = QStringLiteral("０３");
        // validate() takes the position by reference, so it needs a variable.
        int position = 0;
        QCOMPARE(screen->destinationField()->validator()->validate(fullWidth, position), QValidator::Invalid);
    }

    // The hub's own message wins if it has one. When it is missing, empty or just the default
    // sentence, a known code picks a more helpful text; without such a code the default sentence
    // is shown. So over_cap with the default sentence gives the page limit text, while over_cap
    // with "別文" shows "別文".
    void outcomes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("closes");
        QTest::newRow("201") << 201 << QByteArray("{}") << "FAX を送信しました" << true;
        QTest::newRow("200 fails") << 200 << QByteArray() << "FAX を送信できませんでした" << false;
        QTest::newRow("over_cap") << 402 << QByteArray(R"({"code":"over_cap","message":"FAX を送信できませんでした"})")
                                  << "今月の FAX 送信ページが上限に達しているため送信できません。" << false;
        QTest::newRow("quota") << 402 << QByteArray(R"({"code":"quota_exceeded"})")
                               << "今月の送信ページ枠を超えるため送信できません。" << false;
        QTest::newRow("inactive") << 402 << QByteArray(R"({"code":"subscription_inactive","message":""})")
                                  << "FAX 送信は現在ご利用いただけません。組織の管理者にご確認ください。" << false;
        QTest::newRow("own text") << 402 << QByteArray(R"({"code":"over_cap","message":"別文"})") << "別文" << false;
        // The API passes the empty message on unchanged; here the screen puts the default sentence
        // in its place.
        QTest::newRow("empty message") << 422 << QByteArray(R"({"message":""})") << "FAX を送信できませんでした"
                                       << false;
        QTest::newRow("html 500") << 500 << QByteArray("<html></html>") << "FAX を送信できませんでした" << false;
        // The -1 is no HTTP status but a mark for a connection that is refused. That is no answer
        // from the hub, so the general network sentence is expected.
        QTest::newRow("refused") << -1 << QByteArray() << "通信できませんでした。電波状況をご確認ください。" << false;
    }
    void outcomes()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, shown);
        QFETCH(bool, closes);
        hub.on("GET", "/api/fax/rooms/42/sender").reply(200, canSend);
        hub.on("POST", "/api/fax/send").reply(status, body);
        UiTestWindow w;
        auto *screen = openSend(w);
        QVERIFY(w.exposed());
        // The sender has to arrive from the working hub first; with the unreachable session
        // already in place the controls would not appear.
        QTRY_VERIFY(screen->destinationField()->isVisible());
        screen->destinationField()->setText(QStringLiteral("0312345678"));
        // A hub that refuses the connection from here on.
        std::optional<TestSession> unreachable;
        if (status < 0) {
            unreachable.emplace(QStringLiteral("http://127.0.0.1:1"));
            unreachable->signIn(QStringLiteral("T"), 1);
        }
        QTest::mouseClick(screen->sendButton(), Qt::LeftButton);
        QTRY_COMPARE(currentMessage(), shown);
        // Success closes the screen, so nothing on it may be looked at after this point.
        if (closes) {
            QTRY_COMPARE(w.navigator()->topRouteName(), QStringLiteral("home"));
            return;
        }
        QCOMPARE(w.navigator()->topRouteName(), FaxSendScreen::routeName);
        // Waited for, because the controls may come back slightly later than the message.
        QTRY_VERIFY(screen->sendButton()->isEnabled());
        // After a failure the number is still there and the button has its normal text again, so
        // the user can simply press once more.
        QCOMPARE(screen->destinationField()->text(), QStringLiteral("0312345678"));
        QCOMPARE(screen->sendButton()->text(), QStringLiteral("FAX を送信"));
    }

    void sendingDisablesControls()
    {
        hub.on("GET", "/api/fax/rooms/42/sender").reply(200, canSend);
        // hold() keeps the answer back until release(), which leaves the screen in its sending
        // state for as long as the checks need.
        hub.on("POST", "/api/fax/send").reply(201, "{}").hold();
        UiTestWindow w;
        auto *screen = openSend(w);
        QVERIFY(w.exposed());
        QTRY_VERIFY(screen->destinationField()->isVisible());
        screen->destinationField()->setText(QStringLiteral("0312345678"));
        QTest::mouseClick(screen->sendButton(), Qt::LeftButton);
        // Makes sure the request has reached the hub, so the state below is that of a send in
        // progress and not of one about to start.
        QVERIFY(hub.waitForHeld(1));
        QCOMPARE(screen->sendButton()->text(), QStringLiteral("送信中…"));
        QVERIFY(!screen->sendButton()->isEnabled());
        QVERIFY(!screen->destinationField()->isEnabled());
        QVERIFY(!screen->coverSheetButton()->isEnabled());
        Screenshots::save(w.window.get(), QStringLiteral("fax_send_sending"));
        hub.release();
        // The send is allowed to finish before the window goes away.
        QTRY_COMPARE(w.navigator()->topRouteName(), QStringLiteral("home"));
    }

    void directoryPickFillsDigits()
    {
        hub.on("GET", "/api/fax/rooms/42/sender").reply(200, canSend);
        hub.on("GET", "/api/me/organization/directory").reply(200, directory);
        UiTestWindow w;
        auto *screen = openSend(w);
        QVERIFY(w.exposed());
        QTRY_VERIFY(screen->directoryButton()->isVisible());
        QTest::mouseClick(screen->directoryButton(), Qt::LeftButton);
        OptionSheet *sheet = nullptr;
        // The macro evaluates its expression again and again, so the sheet is looked up until
        // there is one. The inner parentheses mark the assignment as intended.
        QTRY_VERIFY((sheet = openModal<OptionSheet>(w.window.get())));
        // Two of the three contacts: the one with just a phone is left out.
        QCOMPARE(sheet->optionCount(), 2);
        // Sorted by kana: あおき before やまだ.
        QCOMPARE(sheet->optionButton(0)->text(), QStringLiteral("青木工業\nFAX: 045 111 2222"));
        Screenshots::save(w.window.get(), QStringLiteral("fax_directory_sheet"));
        // The second entry is 山田商事 with 03-1234-5678. The destination field takes digits alone, so
        // the hyphens are removed on the way in.
        sheet->optionButton(1)->click();
        QTRY_COMPARE(screen->destinationField()->text(), QStringLiteral("0312345678"));
    }

    // With no contact left to offer, the press is answered by a message.
    void directoryWithoutFax()
    {
        hub.on("GET", "/api/fax/rooms/42/sender").reply(200, canSend);
        hub.on("GET", "/api/me/organization/directory")
            .reply(
                200,
                R"({"directory_entries":[{"id":"e3","type":"external","name":"電話だけ","dial":{"value":"0311112222","kind":"phone"}}]})");
        UiTestWindow w;
        auto *screen = openSend(w);
        QVERIFY(w.exposed());
        QTRY_VERIFY(screen->directoryButton()->isVisible());
        QTest::mouseClick(screen->directoryButton(), Qt::LeftButton);
        QTRY_COMPARE(currentMessage(), QStringLiteral("連絡帳に FAX 番号が登録された連絡先がありません。"));
    }

    // The cover argument keeps its default of false here, so it is the document name alone that
    // marks the PDF as already having a cover sheet.
    void coverSheetNameHidesButton()
    {
        hub.on("GET", "/api/fax/rooms/42/sender").reply(200, canSend);
        UiTestWindow w;
        auto *screen = openSend(w, QStringLiteral("FAX送付状と見積書"));
        QVERIFY(w.exposed());
        QTRY_VERIFY(!screen->logic()->loading());
        QVERIFY(!screen->coverSheetButton()->isVisible());
    }

    // Follows the whole path: send screen, form, merged PDF, and a new send screen that takes the
    // place of both. The first screen's document goes into the form, and the hub's answer becomes
    // the document of the last screen.
    void coverResultReplacesTheRoute()
    {
        hub.on("GET", "/api/fax/rooms/42/sender").reply(200, canSend);
        hub.on("GET", "/api/fax/cover-sheet")
            .reply(
                200,
                R"({"sender":{"company":"自社株式会社","name":"佐藤","tel":"03-0000-1111"},"limits":{"subject_max":30}})");
        hub.on("POST", "/api/fax/cover-sheet").reply(200, "%PDF-merged");
        UiTestWindow w;
        auto *screen = openSend(w);
        QVERIFY(w.exposed());
        QTRY_VERIFY(!screen->logic()->loading());
        QTest::mouseClick(screen->coverSheetButton(), Qt::LeftButton);
        QTRY_COMPARE(w.navigator()->topRouteName(), FaxCoverSheetScreen::routeName);
        auto *form = qobject_cast<FaxCoverSheetScreen *>(w.navigator()->topPage());
        QTRY_VERIFY(!form->logic()->loading());
        QCOMPARE(form->field("from_company")->text(), QStringLiteral("自社株式会社"));
        // The reply has no department, so the field stays empty for the user to fill in.
        QCOMPARE(form->field("from_department")->text(), QString());
        // The wording shows that the document came along from the send screen; without one the
        // button offers to make just the cover sheet.
        QCOMPARE(form->createButton()->text(), QStringLiteral("送付状と書類をまとめる"));
        form->field("to_company")->setText(QStringLiteral("宛先商事"));
        form->field("to_fax")->setText(QStringLiteral("03-2222-3333"));
        form->field("subject")->setText(QStringLiteral("お見積りの件"));
        Screenshots::save(w.window.get(), QStringLiteral("fax_cover_sheet"));
        QTest::mouseClick(form->createButton(), Qt::LeftButton);
        // The old send screen and the form must both be gone. If either stayed, going back from
        // the result would lead to an outdated document.
        QTRY_COMPARE(w.navigator()->routeNames(), (QStringList{"home", FaxSendScreen::routeName}));
        auto *replaced = qobject_cast<FaxSendScreen *>(w.navigator()->topPage());
        QTRY_VERIFY(replaced && replaced != screen);
        QCOMPARE(replaced->logic()->settings().pdfBytes, QByteArray("%PDF-merged"));
        // Built from the name given to the first screen, ending included: 見積書.pdf becomes
        // FAX送付状と見積書.pdf.
        QCOMPARE(replaced->logic()->settings().documentName, QStringLiteral("FAX送付状と見積書.pdf"));
        QVERIFY(replaced->logic()->isCoverSheet());
        // The new screen fetches the sender once more, so it has a loading phase of its own.
        QTRY_VERIFY(!replaced->logic()->loading());
        QVERIFY(!replaced->coverSheetButton()->isVisible());
        // A single step back reaches home, which confirms that nothing was left underneath.
        QVERIFY(w.navigator()->pop());
        QCOMPARE(w.navigator()->topRouteName(), QStringLiteral("home"));
    }

    // The defaults fail to load on purpose: the form must still open, with the fallback limit of
    // 60, and check its input. A press on the empty form marks the four required fields, sends
    // nothing and raises no message.
    void coverSheetValidation()
    {
        hub.on("GET", "/api/fax/cover-sheet").reply(500, "{}");
        UiTestWindow w(QSize(480, 900));
        auto *form = new FaxCoverSheetScreen(std::nullopt, QString());
        w.navigator()->push(form, FaxCoverSheetScreen::routeName);
        QVERIFY(w.exposed());
        QTRY_VERIFY(!form->logic()->loading());
        QCOMPARE(form->logic()->subjectMax(), 60);
        QCOMPARE(form->createButton()->text(), QStringLiteral("送付状を作る"));
        QTest::mouseClick(form->createButton(), Qt::LeftButton);
        for (const QString key : {"to_company", "to_fax", "from_company", "subject"}) {
            QVERIFY2(form->fieldError(key)->isVisible(), qPrintable(key));
        }
        QCOMPARE(form->fieldError("to_company")->text(), QStringLiteral("会社名を入力してください"));
        QCOMPARE(form->fieldError("from_company")->text(), QStringLiteral("会社名を入力してください"));
        QCOMPARE(form->fieldError("to_fax")->text(), QStringLiteral("FAX 番号を入力してください"));
        QCOMPARE(form->fieldError("subject")->text(), QStringLiteral("件名を入力してください"));
        QCOMPARE(hub.requestCount("POST", "/api/fax/cover-sheet"), 0);
        QVERIFY(currentMessage().isEmpty());
        TestEnv::drainEvents();
        Screenshots::save(w.window.get(), QStringLiteral("fax_cover_sheet_errors"));
        // Scrolled to the end for a second picture, as the whole form may not fit into the height
        // of the window.
        for (auto *scroll : form->findChildren<QScrollArea *>()) {
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        }
        TestEnv::drainEvents();
        Screenshots::save(w.window.get(), QStringLiteral("fax_cover_sheet_bottom"));
    }

    void subjectLimit()
    {
        hub.on("GET", "/api/fax/cover-sheet").reply(200, R"({"limits":{"subject_max":30.9,"body_max":10}})");
        UiTestWindow w;
        auto *form = new FaxCoverSheetScreen(std::nullopt, QString());
        w.navigator()->push(form, FaxCoverSheetScreen::routeName);
        QVERIFY(w.exposed());
        QTRY_VERIFY(!form->logic()->loading());
        // 30.9 is cut to 30, so 10 of the 40 letters must be dropped.
        form->field("subject")->setText(QString(40, QLatin1Char('a')));
        QCOMPARE(form->field("subject")->text().size(), 30);
        // QPlainTextEdit has no length limit of its own, so the form itself has to cut the 15
        // letters down to 10.
        form->bodyField()->setPlainText(QString(15, QLatin1Char('b')));
        QCOMPARE(form->bodyField()->toPlainText().size(), 10);
    }

    // The field text, the empty list, the message and the HTML page follow the order of precedence
    // tested for createRefusal(). A refused connection gets the form's own sentence with the
    // advice to try later, not the network sentence of the send screen.
    void coverErrors_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("shown");
        QTest::newRow("field") << 422 << QByteArray(R"({"errors":{"to_fax":["番号が不正"]}})") << "番号が不正";
        QTest::newRow("empty list") << 422 << QByteArray(R"({"errors":{"x":[]},"message":"m"})")
                                    << "送付状を作成できませんでした";
        QTest::newRow("message") << 400 << QByteArray(R"({"message":"m"})") << "m";
        QTest::newRow("html") << 500 << QByteArray("<html>") << "送付状を作成できませんでした";
        QTest::newRow("refused") << -1 << QByteArray()
                                 << "送付状を作成できませんでした。時間をおいて再度お試しください。";
    }
    void coverErrors()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, shown);
        hub.on("GET", "/api/fax/cover-sheet").reply(200, "{}");
        hub.on("POST", "/api/fax/cover-sheet").reply(status, body);
        UiTestWindow w;
        auto *form = new FaxCoverSheetScreen(QByteArray("%PDF"), QString());
        w.navigator()->push(form, FaxCoverSheetScreen::routeName);
        QVERIFY(w.exposed());
        QTRY_VERIFY(!form->logic()->loading());
        // These four are the required fields. With one of them empty the form would stop at its
        // own checks and the reply would not be asked for.
        form->field("to_company")->setText(QStringLiteral("宛先"));
        form->field("to_fax")->setText(QStringLiteral("0312345678"));
        form->field("from_company")->setText(QStringLiteral("自社"));
        form->field("subject")->setText(QStringLiteral("件名"));
        // A hub that refuses the connection from here on.
        std::optional<TestSession> unreachable;
        // Switched after the defaults have loaded, so it is the creation that fails and not the
        // opening of the form.
        if (status < 0) {
            unreachable.emplace(QStringLiteral("http://127.0.0.1:1"));
            unreachable->signIn(QStringLiteral("T"), 1);
        }
        QTest::mouseClick(form->createButton(), Qt::LeftButton);
        QTRY_COMPARE(currentMessage(), shown);
        // The form stays open with its input and can be submitted again.
        QTRY_VERIFY(form->createButton()->isEnabled());
        QCOMPARE(w.navigator()->topRouteName(), FaxCoverSheetScreen::routeName);
        QCOMPARE(form->field("subject")->text(), QStringLiteral("件名"));
    }

    // One pass through the form: remove the document, fill in the recipient from the directory,
    // and press the button twice. The reply is held so that the second press falls into the time
    // when the first is still running.
    void dropDocumentAndSecondPress()
    {
        hub.on("GET", "/api/fax/cover-sheet").reply(200, "{}");
        hub.on("GET", "/api/me/organization/directory").reply(200, directory);
        hub.on("POST", "/api/fax/cover-sheet").reply(200, "%PDF-cover").hold();
        UiTestWindow w;
        auto *form = new FaxCoverSheetScreen(QByteArray("%PDF"), QString());
        w.navigator()->push(form, FaxCoverSheetScreen::routeName);
        QVERIFY(w.exposed());
        QTRY_VERIFY(!form->logic()->loading());
        // A document without a name is shown under a general word.
        QCOMPARE(form->findChild<QLabel *>(QStringLiteral("coverDocumentName"))->text(), QStringLiteral("書類"));
        QTest::mouseClick(form->dropButton(), Qt::LeftButton);
        QCOMPARE(form->createButton()->text(), QStringLiteral("送付状を作る"));
        QVERIFY(form->findChild<QLabel *>(QStringLiteral("coverNoDocument"))->isVisible());

        QTest::mouseClick(form->directoryButton(), Qt::LeftButton);
        OptionSheet *sheet = nullptr;
        QTRY_VERIFY((sheet = openModal<OptionSheet>(w.window.get())));
        // The second entry is 山田商事. Unlike the send screen, the form keeps the hyphens of the fax
        // number, and the contact's subtitle fills the department.
        sheet->optionButton(1)->click();
        QTRY_COMPARE(form->field("to_company")->text(), QStringLiteral("山田商事"));
        QCOMPARE(form->field("to_department")->text(), QStringLiteral("営業部"));
        QCOMPARE(form->field("to_fax")->text(), QStringLiteral("03-1234-5678"));
        form->field("from_company")->setText(QStringLiteral("自社"));
        form->field("subject")->setText(QStringLiteral("件名"));
        form->logic()->setValue(QStringLiteral("to_name"), QStringLiteral("ご担当者様"));

        QTest::mouseClick(form->createButton(), Qt::LeftButton);
        QVERIFY(hub.waitForHeld(1));
        QTest::mouseClick(form->createButton(), Qt::LeftButton);
        // Gives a second request time to turn up; counting straight after the press could miss it.
        QVERIFY(hub.quietFor());
        QCOMPARE(hub.requestCount("POST", "/api/fax/cover-sheet"), 1);
        // Multipart would mean that the removed document was still being sent.
        QVERIFY(hub.lastRequest().header("Content-Type").startsWith("application/json"));
        hub.release();
        // The form was opened straight from home here, so that is where it returns once it is
        // done.
        QTRY_COMPARE(w.navigator()->topRouteName(), QStringLiteral("home"));
    }

    void lowResolutionQuestion_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("action"); // 0 OK, 1 cancel, 2 Esc, -1 no dialog
        QTest::addColumn<bool>("answer");
        QTest::newRow("ok") << png(800, 600) << 0 << true;
        QTest::newRow("cancel") << png(800, 600) << 1 << false;
        QTest::newRow("esc") << png(800, 600) << 2 << false;
        // Exactly the size of the fax page, which is enough to go on without a question.
        QTest::newRow("large enough") << png(1728, 1662) << -1 << true;
        // Bytes that cannot be read as a picture raise no question either; the answer is to go on.
        QTest::newRow("undecodable") << QByteArray("nope") << -1 << true;
    }
    void lowResolutionQuestion()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, action);
        QFETCH(bool, answer);
        UiTestWindow w;
        QVERIFY(w.exposed());
        std::optional<bool> result;
        // The bytes are taken by value, so the coroutine has a copy of its own across the wait.
        // The result is taken by reference and must outlive the task, which is why it is declared
        // first.
        auto ask = [](QWidget *context, QByteArray b, std::optional<bool> &out) -> QCoro::Task<> {
            out = co_await confirmLowResolutionFax(context, b);
        };
        auto task = ask(w.home, bytes, result);
        if (action < 0) {
            QTRY_VERIFY(result.has_value());
            QCOMPARE(*result, answer);
            // An answer alone would not show that the user was left in peace, so the absence of a
            // dialog is checked as well.
            QVERIFY(!openModal<InWindowDialog>(w.window.get()));
            return;
        }
        InWindowDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = openModal<InWindowDialog>(w.window.get())));
        // The buttons are numbered the other way round from the action column: button 0 cancels
        // and button 1 accepts, so action 0 clicks button 1.
        QCOMPARE(dialog->button(0)->text(), QStringLiteral("キャンセル"));
        QCOMPARE(dialog->button(1)->text(), QStringLiteral("OK"));
        if (action == 0) {
            TestEnv::drainEvents();
            Screenshots::save(w.window.get(), QStringLiteral("fax_low_resolution"));
            dialog->button(1)->click();
        } else if (action == 1) {
            dialog->button(0)->click();
        } else {
            // Escape must give the same answer as the cancel button: false, and not a result that
            // stays open.
            QTest::keyClick(dialog, Qt::Key_Escape);
        }
        QTRY_VERIFY(result.has_value());
        QCOMPARE(*result, answer);
    }
};

APP_TEST(TestFaxScreens);

#include "test_fax_screens.moc"
