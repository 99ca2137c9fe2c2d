/*
 * Shows the feedback form, the history and a thread in a test window and checks what the
 * accessibility interface reports against fixed Japanese texts. A fake hub, started once, supplies
 * the JSON that the history and thread expectations are built on. The session, routes and recorded
 * requests are renewed before each test, so no test sees another's answers. Two further tests act
 * through the accessibility interface, toggling a chip and pressing a badge, then look at the
 * form's logic to see that the action took effect.
 */
#include "fake_file_picker.h"
#include "test_env.h"
#include "test_registry.h"
#include "test_session.h"
#include "ui/accessibility_walk.h"
#include "ui/ui_test_window.h"

#include "fake_hub/fake_hub.h"

#include "feedback/ui/feedback_history_screen.h"
#include "feedback/ui/feedback_screen.h"
#include "feedback/ui/feedback_thread_screen.h"
#include "ui/accessibility.h"
#include "ui/app_style.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QImage>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

// The feedback form, the history (each thread a row: title, unread, category and status) and a
// thread, read the way a screen reader reads them.
class TestFeedbackAccessibility : public QObject {
    Q_OBJECT
    FakeHub hub;
    // Optional because it needs the hub's address, which is asked for only once the hub has
    // started. Emplacing it again ends the old session before the next one begins.
    std::optional<TestSession> session;

private slots:
    void initTestCase()
    {
        // Style and accessibility support are set up before the first window is built, so the
        // screens are created with both in place.
        applyAppStyle(*qApp);
        Accessibility::install();
        QVERIFY(hub.start());
    }
    // Ends the last session while the application and the hub still exist, rather than leaving it
    // to the destruction of the test object.
    void cleanupTestCase() { session.reset(); }
    void init()
    {
        // Qt Test calls init before each data row as well, so the three rows of screens() do not
        // share a session. The environment is reset before the new session is built on it, and the
        // requests are cleared last so that counting starts after the sign-in.
        TestEnv::reset();
        session.emplace(hub.baseUrl());
        session->signIn(QStringLiteral("T"), 1);
        hub.clearRoutes();
        hub.clearRequests();
    }

    void screens_data()
    {
        // The first column picks the page and serves as its route name. The texts must be found
        // somewhere in the reading, while the rows are compared exactly; an empty list means that
        // rows are not checked.
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("form") << "form" << QStringList{"お問い合わせ", "戻る"} << QStringList{};
        QTest::newRow("history") << "history" << QStringList{"お問い合わせ履歴"}
                                 << QStringList{"着信が鳴らない件、未読、不具合報告・回答あり",
                                                "請求書の宛名変更、相談・完了",
                                                // A title that ends its sentence is not followed by "、".
                                                "音が出ません。未読、不具合報告・受付"};
        QTest::newRow("thread") << "thread"
                                << QStringList{"着信が鳴りません。設定を見直しましたが改善しません。",
                                               "確認しました。直りました。"}
                                << QStringList{};
    }
    // Builds one page per data row, waits until its content can be read, then judges a fresh
    // reading. Both hub routes are registered for all three pages, before the page is created, so
    // a load finds its answer at once.
    void screens()
    {
        QFETCH(QString, screen);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, rows);
        hub.on("GET", "/api/feedback").reply(200, R"({"threads":[
                {"id":7,"title":"着信が鳴らない件","status_label":"回答あり","unread":true,"category_label":"不具合報告"},
                {"id":9,"title":"請求書の宛名変更","status_label":"完了","unread":false,"category_label":"相談"},
                {"id":11,"title":"音が出ません。","status_label":"受付","unread":true,"category_label":"不具合報告"}]})");
        hub.on("GET", "/api/feedback/7")
            .reply(200, R"({"feedback":{"id":7,"message":"着信が鳴りません。設定を見直しましたが改善しません。",
                "author":"山田 太郎","has_debug_log":true,"screenshots":[]},
                "messages":[{"body":"確認しました。直りました。","from_user":true,"author":null}]})");
        UiTestWindow w;
        QWidget *page = nullptr;
        if (screen == "form") {
            page = new FeedbackScreen;
        } else if (screen == "history") {
            page = new FeedbackHistoryScreen;
        } else {
            page = new FeedbackThreadScreen(7);
        }
        w.navigator()->push(page, screen);
        QVERIFY(w.exposed());
        const bool settled = QTest::qWaitFor(
            [&] {
                // Content from the hub arrives later, so the whole window is read again on each
                // poll. For the form and the thread the row condition holds at once, as 0 rows are
                // expected, and only the texts are waited for.
                const auto reading = AccessibilityWalk::read(w.window.get());
                return reading.readsAll(texts) && reading.rows.size() >= rows.size();
            },
            5000);
        Q_UNUSED(settled); // the report below says what is missing
        // Read once more, so that after a timeout the report describes the window as it stands now
        // and lists the texts still absent.
        const AccessibilityWalk::Reading reading = AccessibilityWalk::read(w.window.get());
        QStringList missing;
        QVERIFY2(reading.problems.isEmpty() && reading.readsAll(texts, &missing), qPrintable(reading.report(missing)));
        if (!rows.isEmpty()) {
            // Compares order and number too: a fourth row would satisfy the wait above but fail
            // here.
            QCOMPARE(reading.rows, rows);
        }
    }

    // A category chip picked through assistive technology's "Toggle" is the category sent, as
    // with a click: the chip checked and the form's category never part.
    void categoryChipToggles()
    {
        UiTestWindow w(QSize(480, 1000));
        auto *screen = new FeedbackScreen;
        w.navigator()->push(screen, QStringLiteral("form"));
        QVERIFY(w.exposed());
        QCOMPARE(screen->logic()->category(), QStringLiteral("bug"));
        // The form starts on "bug", so picking the chip at index 1 has to change the category; a
        // toggle without effect would be noticed.
        QAbstractButton *chip = screen->categoryChips().at(1);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(chip);
        QVERIFY(iface && iface->actionInterface());
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("相談"));
        QVERIFY(!iface->state().checked);
        // Goes through the action interface instead of click(), which is the path a screen reader
        // takes. The same interface is asked for its state before and after.
        iface->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QCOMPARE(screen->logic()->category(), QStringLiteral("consultation"));
        QVERIFY(iface->state().checked);
        // Another chip must not stay checked beside the new one.
        QVERIFY(!QAccessible::queryAccessibleInterface(screen->categoryChips().at(3))->state().checked);
    }

    // The form's thumbnails are read as the pictures of their files and their remove badges as
    // what removes which; pressing one through the accessibility interface removes that file.
    void thumbnailsNamed()
    {
        QTemporaryDir dir;
        // Writes a small picture and returns its path, or an empty string if saving fails.
        const auto image = [&](const QString &name) {
            QImage picture(120, 80, QImage::Format_RGB32);
            picture.fill(Qt::darkCyan);
            const QString path = dir.path() + QLatin1Char('/') + name;
            return picture.save(path, "PNG") ? path : QString();
        };
        FakeFilePicker &picker = FakeFilePicker::install();
        // The answer has to be in place before the add tile is clicked, since that click asks the
        // picker for files.
        picker.setAnswer(QStringList{image(QStringLiteral("画面1.png")), image(QStringLiteral("error.png"))});
        UiTestWindow w(QSize(480, 1000));
        auto *screen = new FeedbackScreen;
        w.navigator()->push(screen, QStringLiteral("form"));
        QVERIFY(w.exposed());
        QTest::mouseClick(screen->addTile(), Qt::LeftButton);
        QTRY_COMPARE(screen->logic()->screenshots().size(), 2);
        // Lets pending events run once both files have arrived, so the window is read after the
        // form has taken them in.
        TestEnv::drainEvents();
        picker.setAnswer(std::nullopt);
        const AccessibilityWalk::Reading reading = AccessibilityWalk::read(w.window.get());
        QStringList missing;
        QVERIFY2(reading.problems.isEmpty()
                     && reading.readsAll({"画面1.png", "画面1.pngを削除", "error.png", "error.pngを削除"}, &missing),
                 qPrintable(reading.report(missing)));
        Screenshots::save(w.window.get(), QStringLiteral("feedback_form_thumbnails"));

        QAccessibleInterface *remove = nullptr;
        // Both badges share one object name, so the right one is found by its accessible name,
        // which contains the file name.
        for (QToolButton *button : screen->findChildren<QToolButton *>(QStringLiteral("removeScreenshot"))) {
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(button);
            if (iface && iface->text(QAccessible::Name) == QStringLiteral("画面1.pngを削除")) {
                remove = iface;
            }
        }
        QVERIFY(remove && remove->actionInterface());
        QCOMPARE(remove->role(), QAccessible::Button);
        remove->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        // Polls, so it does not matter whether the press removes the file at once or by way of the
        // event loop. The badge's interface is not used after this, because its button may be gone
        // with the thumbnail.
        QTRY_COMPARE(screen->logic()->screenshots().size(), 1);
        QCOMPARE(screen->logic()->screenshots().at(0).fileName, QStringLiteral("error.png"));
    }
};

APP_TEST(TestFeedbackAccessibility);

#include "test_feedback_accessibility.moc"
