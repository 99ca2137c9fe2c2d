/*
 * Opens the fax send screen and the cover-sheet form in a test window and reads them through the
 * accessibility layer instead of looking at the widgets' own state. Style and accessibility
 * support are set up once, before the first window is built. Each row then gets a new session and
 * the sender reply that the send screen loads; no reply is registered for the form's defaults. One
 * test looks for problems in the whole reading, the other for a distinct name on each form field.
 */
#include "test_env.h"
#include "test_registry.h"
#include "test_session.h"
#include "ui/accessibility_walk.h"
#include "ui/ui_test_window.h"

#include "fake_hub/fake_hub.h"

#include "fax/ui/fax_cover_sheet_logic.h"
#include "fax/ui/fax_send_screen.h"
#include "ui/accessibility.h"
#include "ui/app_style.h"

#include <QAccessible>
#include <QSet>
#include <QTest>

// The fax screens read the way a screen reader reads them: the send screen with its sender,
// destination and buttons, and the cover-sheet form.
class TestFaxAccessibility : public QObject {
    Q_OBJECT
    FakeHub hub;
    std::optional<TestSession> session;

private slots:
    void initTestCase()
    {
        applyAppStyle(*qApp);
        Accessibility::install();
        QVERIFY(hub.start());
    }
    void cleanupTestCase() { session.reset(); }
    void init()
    {
        TestEnv::reset();
        session.emplace(hub.baseUrl());
        session->signIn(QStringLiteral("T"), 1);
        hub.clearRoutes();
        // Has to come after clearRoutes(), which would remove it again.
        hub.on("GET", "/api/fax/rooms/42/sender").reply(200, R"({"phone_number":"0312345678","can_send":true})");
    }

    void screens_data()
    {
        QTest::addColumn<bool>("cover");
        QTest::newRow("send") << false;
        QTest::newRow("cover sheet") << true;
    }
    void screens()
    {
        QFETCH(bool, cover);
        UiTestWindow w(QSize(480, 900));
        QWidget *page = nullptr;
        if (cover) {
            page = new FaxCoverSheetScreen(std::nullopt, QString());
            w.navigator()->push(page, FaxCoverSheetScreen::routeName);
        } else {
            page = new FaxSendScreen(42, QByteArray("%PDF-doc"), QStringLiteral("見積書.pdf"), false);
            w.navigator()->push(page, FaxSendScreen::routeName);
        }
        QVERIFY(w.exposed());
        // Waits until the back button can be read and the busy text is gone. Running out of the 5
        // seconds does not fail the test by itself; the reading taken afterwards is judged as it
        // stands.
        const bool settled = QTest::qWaitFor(
            [&] {
                const auto reading = AccessibilityWalk::read(w.window.get());
                return reading.readsAll({QStringLiteral("戻る")}) && !reading.texts.contains(QStringLiteral("処理中"));
            },
            5000);
        Q_UNUSED(settled);
        TestEnv::drainEvents();
        const AccessibilityWalk::Reading reading = AccessibilityWalk::read(w.window.get());
        QVERIFY2(reading.problems.isEmpty(), qPrintable(reading.report()));
        if (!cover) {
            QVERIFY2(reading.readsAll({QStringLiteral("原稿: 見積書.pdf"), QStringLiteral("FAX を送信")}),
                     qPrintable(reading.report({"原稿: 見積書.pdf"})));
        }
    }

    // The cover sheet holds 会社名, 部署 and 氏名 under both 宛先 and 差出人: every field is read
    // with a name of its own that says whose it is.
    void coverSheetFieldNames()
    {
        UiTestWindow w(QSize(480, 900));
        auto *page = new FaxCoverSheetScreen(std::nullopt, QString());
        w.navigator()->push(page, FaxCoverSheetScreen::routeName);
        QVERIFY(w.exposed());
        TestEnv::drainEvents();
        QStringList names;
        // The fields are found by the prefix of their object name, so a widget named cover_ that
        // is not an editable text fails the role check below.
        for (QWidget *field : page->findChildren<QWidget *>()) {
            if (!field->objectName().startsWith(QStringLiteral("cover_"))) {
                continue;
            }
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(field);
            QVERIFY(iface);
            QCOMPARE(iface->role(), QAccessible::EditableText);
            names << iface->text(QAccessible::Name);
        }
        // Ties the widgets to the form's own list: a field added there needs a widget with the
        // prefix, and its name in the list below.
        QCOMPARE(names.size(), FaxCoverSheetLogic::fields().size());
        const QStringList expected{"宛先の会社名",   "宛先の部署",   "宛先の氏名",   "宛先のFAX 番号",
                                   "差出人の会社名", "差出人の部署", "差出人の氏名", "差出人のTEL",
                                   "差出人のFAX",    "件名",         "本文"};
        for (const QString &name : expected) {
            QVERIFY2(names.contains(name), qPrintable(name + ": " + names.join(" | ")));
        }
        // A set drops repeats, so equal sizes mean that no two fields share a name.
        QCOMPARE(QSet<QString>(names.cbegin(), names.cend()).size(), names.size());
        Screenshots::save(w.window.get(), QStringLiteral("fax_cover_sheet_names"));
    }
};

APP_TEST(TestFaxAccessibility);

#include "test_fax_accessibility.moc"
