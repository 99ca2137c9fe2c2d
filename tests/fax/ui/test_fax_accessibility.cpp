#include "test_env.h"
#include "test_registry.h"
#include "ui/accessibility_walk.h"
#include "ui/ui_test_window.h"

#include "fake_hub/fake_hub.h"

#include "auth/auth_service.h"
#include "core/brand/brand.h"
#include "fax/ui/fax_send_screen.h"
#include "ui/accessibility.h"
#include "ui/app_style.h"

#include <QTest>

// The fax screens read the way a screen reader reads them: the send screen with its sender,
// destination and buttons, and the cover-sheet form.
class TestFaxAccessibility : public QObject {
    Q_OBJECT
    FakeHub hub;

private slots:
    void initTestCase()
    {
        applyAppStyle(*qApp);
        Accessibility::install();
        QVERIFY(hub.start());
        Brand::setHubBaseUrlForTests(hub.baseUrl());
    }
    void cleanupTestCase() { Brand::setHubBaseUrlForTests(std::nullopt); }
    void init()
    {
        TestEnv::reset();
        AuthService::setStateForTests(QStringLiteral("T"), 1);
        hub.clearRoutes();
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
};

APP_TEST(TestFaxAccessibility);

#include "test_fax_accessibility.moc"
