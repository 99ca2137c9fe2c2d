/*
 * Two Qt Test classes cover what users see when an update is demanded or offered. The first hands
 * ready-made statuses to the forced-update screen and tries its labels, its button and every way
 * out of it. The second answers version requests from a fake hub and follows each reply through
 * checkAppVersion to a pushed route, a message or nothing. Brand, variant, URL opener and recent
 * log lines are process-wide state, so they are set before the code that reads them runs, and the
 * log is cleared just before a click whose output is compared exactly.
 */
#include "paint_counter.h"
#include "test_env.h"
#include "test_registry.h"
#include "test_session.h"
#include "ui/ui_test_window.h"

#include "fake_hub/fake_hub.h"

#include "base/task_util.h"
#include "core/brand/app_variant.h"
#include "core/brand/brand.h"
#include "core/log/debug_logger.h"
#include "hub/hub_request.h"
#include "platform/platform_info.h"
#include "platform/url_launcher.h"
#include "ui/app_style.h"
#include "ui/plain_label.h"
#include "ui/widgets/app_message.h"
#include "update/app_install_id.h"
#include "update/app_version_service.h"
#include "update/ui/app_version_check.h"
#include "update/ui/force_update_screen.h"

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {
// Builds a verdict without asking the hub. The optionals are passed through untouched, so a caller
// can tell an absent value (nullopt) from one that is present but empty; the tests use both.
AppVersionStatus forced(std::optional<QString> latest, std::optional<QString> store, std::optional<QString> download)
{
    AppVersionStatus s;
    s.level = AppUpdateLevel::forceRequired;
    s.currentVersion = "1.2.3";
    s.latestVersion = std::move(latest);
    s.storeUrl = std::move(store);
    s.downloadUrl = std::move(download);
    return s;
}

// Runs pending deleteLater() calls now. The null receiver means every object with such an event is
// covered, and no other kind of posted event is delivered.
void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

void dropMessage()
{
    // The current message is reachable globally and would otherwise still be there when the next
    // test asks for AppMessage::current(). Deleting it directly avoids waiting for its display
    // time; the flush then handles deletions queued elsewhere.
    if (auto *m = AppMessage::current()) {
        delete m;
    }
    flushDeletes();
}

// The push is started but not awaited, so callers drain events before they look at the top page.
// The refusal to pop comes from the page options given here, not from the constructor;
// verdictOnScreen checks that the shell's own push sets it too.
ForceUpdateScreen *pushForced(UiTestWindow &w, const AppVersionStatus &status)
{
    auto *screen = new ForceUpdateScreen(status);
    Navigator::PageOptions options;
    options.refusesPop = true;
    options.fullScreenDialog = true;
    fireAndForget("test", w.navigator()->push(screen, ForceUpdateScreen::routeName, options));
    return screen;
}
} // namespace

// Works on the screen alone: statuses come from forced(), and no hub is started.
class TestForceUpdateScreen : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { applyAppStyle(*qApp); }
    void init()
    {
        TestEnv::reset();
        Brand::setCurrentForTests(BrandId::fernio);
        AppVariant::setCurrentForTests(AppVariantId::sip);
    }
    void cleanup()
    {
        // nullopt removes the override, so the brand and variant chosen in init() do not carry
        // over into later tests.
        Brand::setCurrentForTests(std::nullopt);
        AppVariant::setCurrentForTests(std::nullopt);
    }

    void content_data()
    {
        // Cast to AppVariantId in content(), so the rows depend on the enum's numeric values: 0
        // for the sip row, 1 for the chat row.
        QTest::addColumn<int>("variant");
        QTest::addColumn<QString>("latest"); // "<none>" for absent
        QTest::addColumn<QString>("download");
        QTest::addColumn<QString>("latestLine"); // "" when not shown
        QTest::addColumn<bool>("button");
        QTest::newRow("sip, all given") << 0 << "2.0.0"
                                        << "https://dl.example/app.deb"
                                        << "最新バージョン: 2.0.0" << true;
        QTest::newRow("chat, no latest") << 1 << "<none>"
                                         << "https://dl.example/app.deb"
                                         << "" << true;
        // Both values are present but empty here. They must act like absent ones: no version line
        // and no button.
        QTest::newRow("empty latest, no URL") << 0 << ""
                                              << ""
                                              << "" << false;
        QTest::newRow("non-https URL gets no button") << 0 << "2.0.0"
                                                      << "file:///usr/bin/xterm"
                                                      << "最新バージョン: 2.0.0" << false;
        // The tags must come out literally. A QLabel left on automatic format detection would
        // render them as bold text, hence the textFormat() check in content().
        QTest::newRow("hub text stays plain") << 0 << "<b>2.0</b>"
                                              << ""
                                              << "最新バージョン: <b>2.0</b>" << false;
    }
    void content()
    {
        QFETCH(int, variant);
        QFETCH(QString, latest);
        QFETCH(QString, download);
        QFETCH(QString, latestLine);
        QFETCH(bool, button);
        AppVariant::setCurrentForTests(static_cast<AppVariantId>(variant));
        // The store URL is always absent here, so whether there is a button depends on the
        // download column alone.
        ForceUpdateScreen screen(
            forced(latest == "<none>" ? std::nullopt : std::optional<QString>(latest), std::nullopt, download));
        QCOMPARE(screen.titleLabel()->text(), QString("アップデートが必要です"));
        QVERIFY(screen.titleLabel()->font().bold());
        QCOMPARE(screen.messageLabel()->text(),
                 AppVariant::displayName()
                     + " を最新バージョンに更新してください。お使いのバージョンではご利用いただけません。");
        // A missing label reads as a null QString, which compares equal to the empty latestLine of
        // the rows that expect no version line.
        QCOMPARE(screen.latestLabel() ? screen.latestLabel()->text() : QString(), latestLine);
        if (screen.latestLabel()) {
            QCOMPARE(screen.latestLabel()->textFormat(), Qt::PlainText);
        }
        QCOMPARE(screen.updateButton() != nullptr, button);
        if (button) {
            QCOMPARE(screen.updateButton()->text(), QString("更新する"));
            QVERIFY(!screen.updateButton()->icon().isNull());
        }
    }

    void updateButtonOpensTheUrl_data()
    {
        QTest::addColumn<int>("launcher"); // 0 opens, 1 answers false, 2 throws
        QTest::addColumn<QStringList>("logged");
        QTest::newRow("opens") << 0 << QStringList();
        QTest::newRow("false") << 1
                               << QStringList{
                                      "ForceUpdateScreen: 更新 URL を開けなかった url=https://dl.example/app.deb"};
        QTest::newRow("throws") << 2
                                << QStringList{
                                       "ForceUpdateScreen: 更新 URL の起動に失敗 url=https://dl.example/app.deb  "
                                       "ERROR: Exception: no browser"};
    }
    void updateButtonOpensTheUrl()
    {
        QFETCH(int, launcher);
        QFETCH(QStringList, logged);
        // The lambda captures launcher by value, because the opener is kept globally and may
        // outlive this function's locals.
        UrlLauncher::setOpenerForTests([launcher](const QUrl &) -> bool {
            if (launcher == 2) {
                throw AppException("no browser");
            }
            return launcher == 0;
        });
        UiTestWindow w;
        QVERIFY(w.exposed());
        // The store URL is empty rather than absent, so the click also shows that an empty store
        // URL gives way to the download URL.
        auto *screen = pushForced(w, forced("2.0.0", "", "https://dl.example/app.deb"));
        TestEnv::drainEvents();
        // Pushing the screen may log as well; clearing here leaves only what the click writes for
        // the exact comparison.
        DebugLogger::instance().clearRecentForTests();
        QTest::mouseClick(screen->updateButton(), Qt::LeftButton);
        // The URL is expected in the list for all three rows, including the one where the opener
        // throws.
        QCOMPARE(UrlLauncher::openedForTests(), QList<QUrl>{QUrl("https://dl.example/app.deb")});
        QCOMPARE(DebugLogger::instance().recentForTests(), logged);
        QCOMPARE(w.navigator()->topPage(), screen); // the screen stays in every case
    }

    // Nothing in the application closes the forced-update screen.
    void cannotBeLeft()
    {
        UiTestWindow w;
        QVERIFY(w.exposed());
        // An ordinary page between home and the forced screen gives popUntilFirst() something it
        // could remove if it went past the refusing page.
        auto *other = new QWidget;
        fireAndForget("test", w.navigator()->push(other, "other"));
        auto *screen = pushForced(w, forced("2.0.0", "https://store.example/app", std::nullopt));
        TestEnv::drainEvents();
        Screenshots::save(w.window.get(), "force_update_screen");
        QCOMPARE(w.navigator()->topPage(), screen);

        // The refusing page is on top, so the walk stops at once: zero pages are removed and
        // "other" stays too.
        QCOMPARE(w.navigator()->popUntilFirst(), 0); // e.g. a tap on the call banner
        QVERIFY(!w.navigator()->pop());
        // Escape goes to the screen and then to the navigator itself, so neither key path may
        // close the page.
        QTest::keyClick(screen, Qt::Key_Escape);
        QTest::keyClick(w.navigator(), Qt::Key_Escape);
        TestEnv::drainEvents();
        QCOMPARE(w.navigator()->topPage(), screen);
        // Home, "other" and the forced screen make 3, so nothing beneath the top page was lost
        // either.
        QCOMPARE(w.navigator()->depth(), 3);

        // A later check (the account screen's) changes the verdict only.
        AppVersionService::notifier().publish(AppVersionStatus::unknownStatus());
        TestEnv::drainEvents();
        QCOMPARE(w.navigator()->topPage(), screen);
    }
};

// What the shell does with the verdict, against the fake hub over real HTTP.
class TestShellVersionCheck : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeHub> m_hub;
    // Optional because it can only be built once the hub is listening and its base URL is known;
    // init() creates a new one for each test.
    std::optional<TestSession> m_session;
    const QString path = QStringLiteral("/api/app/version-status");

private slots:
    void initTestCase() { applyAppStyle(*qApp); }
    void init()
    {
        TestEnv::reset();
        AppInstallId::resetForTests();
        AppVersionService::resetForTests();
        Brand::setCurrentForTests(BrandId::fernio);
        AppVariant::setCurrentForTests(AppVariantId::sip);
        // The installed version that the replies are measured against: a minimum of 2.0 forces an
        // update, a latest of 1.3 offers one, and a latest of 1.2.3 means up to date.
        PlatformInfo::setPackageInfoForTests(PackageInfo{"1.2.3", "4"});
        // A harmless default, so a click never launches a real browser. Tests that care about the
        // outcome install their own opener.
        UrlLauncher::setOpenerForTests([](const QUrl &) { return true; });
        m_hub = std::make_unique<FakeHub>();
        QVERIFY(m_hub->start());
        m_session.emplace(m_hub->baseUrl());
    }
    void cleanup()
    {
        dropMessage();
        m_hub.reset();
        m_session.reset();
        Brand::setCurrentForTests(std::nullopt);
        AppVariant::setCurrentForTests(std::nullopt);
        PlatformInfo::resetForTests();
    }

    void verdictOnScreen_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("forcedScreen");
        QTest::addColumn<QString>("message"); // "" for none
        QTest::addColumn<bool>("action");
        QTest::newRow("force with download URL")
            << 200 << QByteArray("{\"minimum_version\":\"2.0\",\"download_url\":\"https://dl.example/a.deb\"}") << true
            << "" << false;
        // A forced verdict without a URL shows neither the screen nor a message, so the user is
        // not locked behind a page that offers no way to update.
        QTest::newRow("force without URL")
            << 200 << QByteArray("{\"minimum_version\":\"2.0\"}") << false << "" << false;
        QTest::newRow("update with URL")
            << 200 << QByteArray("{\"latest_version\":\"1.3\",\"store_url\":\"https://store.example/a\"}") << false
            << "新しいバージョンがあります" << true;
        QTest::newRow("update without URL")
            << 200 << QByteArray("{\"latest_version\":\"1.3\"}") << false << "" << false;
        // A URL that is not https counts as no URL, so the result matches the row above: no
        // message at all.
        QTest::newRow("update with non-https URL")
            << 200 << QByteArray("{\"latest_version\":\"1.3\",\"store_url\":\"ftp://x.example/a\"}") << false << ""
            << false;
        QTest::newRow("up to date") << 200 << QByteArray("{\"latest_version\":\"1.2.3\"}") << false << "" << false;
        // A failed request stays silent on screen.
        QTest::newRow("503") << 503 << QByteArray("{}") << false << "" << false;
    }
    void verdictOnScreen()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, forcedScreen);
        QFETCH(QString, message);
        QFETCH(bool, action);
        m_hub->on("GET", path).reply(status, body);
        UiTestWindow w;
        QVERIFY(w.exposed());
        TestEnv::await(checkAppVersion(w.navigator(), w.home));
        // Waits for the hub to stay quiet before counting, so a late retry or duplicate request
        // would show up in the count of 1.
        QVERIFY(m_hub->quietFor());
        QCOMPARE(m_hub->requestCount(), 1);
        QCOMPARE(w.navigator()->topRouteName(), forcedScreen ? ForceUpdateScreen::routeName : QString("home"));
        if (forcedScreen) {
            auto *screen = qobject_cast<ForceUpdateScreen *>(w.navigator()->topPage());
            QVERIFY(screen);
            QCOMPARE(screen->status().updateUrl(), std::optional<QUrl>(QUrl("https://dl.example/a.deb")));
            QVERIFY(w.navigator()->refusesPop(screen));
        }
        // No message reads as a null string, equal to the empty message column.
        AppMessage *shown = AppMessage::current();
        QCOMPARE(shown ? shown->message() : QString(), message);
        if (shown) {
            QCOMPARE(shown->actionLabel(), action ? std::optional<QString>("更新") : std::nullopt);
            QCOMPARE(shown->displayDurationMs(), action ? 8000 : 4000);
        }
    }

    void updateActionOpensTheStoreUrl_data()
    {
        QTest::addColumn<int>("launcher"); // 0 opens, 1 answers false, 2 throws
        QTest::addColumn<QStringList>("logged");
        QTest::newRow("opens") << 0 << QStringList();
        // Unlike the forced screen, which logs a line when the opener answers false, the message's
        // action stays silent; only an exception is logged.
        QTest::newRow("false is not reported") << 1 << QStringList();
        QTest::newRow("throws")
            << 2
            << QStringList{"AppShell: 更新 URL の起動に失敗 url=https://dl.example/x  ERROR: Exception: no browser"};
    }
    void updateActionOpensTheStoreUrl()
    {
        QFETCH(int, launcher);
        QFETCH(QStringList, logged);
        UrlLauncher::setOpenerForTests([launcher](const QUrl &) -> bool {
            if (launcher == 2) {
                throw AppException("no browser");
            }
            return launcher == 0;
        });
        // An empty store URL falls back to the download URL.
        m_hub->on("GET", path)
            .reply(200, "{\"latest_version\":\"1.3\",\"store_url\":\"\",\"download_url\":\"https://dl.example/x\"}");
        UiTestWindow w;
        QVERIFY(w.exposed());
        TestEnv::await(checkAppVersion(w.navigator(), w.home));
        // Checked first because the click below dereferences both the message and its button.
        QVERIFY(AppMessage::current());
        QVERIFY(AppMessage::current()->actionButton());
        DebugLogger::instance().clearRecentForTests();
        QTest::mouseClick(AppMessage::current()->actionButton(), Qt::LeftButton);
        QCOMPARE(UrlLauncher::openedForTests(), QList<QUrl>{QUrl("https://dl.example/x")});
        QCOMPARE(DebugLogger::instance().recentForTests(), logged);
    }

    // The context widget is destroyed while the request is in flight. The verdict must still reach
    // the notifier, but nothing may be shown for a shell that no longer exists.
    void goneShellShowsNothing()
    {
        m_hub->on("GET", path)
            .reply(200, "{\"minimum_version\":\"2.0\",\"store_url\":\"https://store.example/a\"}")
            .hold();
        UiTestWindow w;
        QVERIFY(w.exposed());
        auto *shell = new QWidget;
        fireAndForget("test", w.navigator()->push(shell, "shell"));
        auto check = checkAppVersion(w.navigator(), shell);
        // The request must have reached the hub before the pop; otherwise the test would not cover
        // a shell that vanishes mid-check.
        QVERIFY(m_hub->waitForHeld(1));
        QVERIFY(w.navigator()->pop()); // the shell goes away before the answer
        // Makes sure the shell is really destroyed before the reply is released, even if its
        // deletion was only queued.
        flushDeletes();
        m_hub->release();
        TestEnv::await(std::move(check));
        QCOMPARE(AppVersionService::notifier().value().level, AppUpdateLevel::forceRequired);
        QCOMPARE(w.navigator()->topRouteName(), QString("home"));
        QCOMPARE(AppMessage::current(), nullptr);
    }

    void runsOnceAfterTheFirstFrame()
    {
        m_hub->on("GET", path).reply(200, "{\"latest_version\":\"1.2.3\"}");
        UiTestWindow w;
        QVERIFY(w.exposed());
        auto *shell = new QWidget(w.home);
        // Hidden explicitly, so that the show() further down is the shell's first.
        shell->hide();
        checkAppVersionAfterFirstFrame(w.navigator(), shell);
        QVERIFY(m_hub->quietFor());
        QCOMPARE(m_hub->requestCount(), 0); // not shown yet
        // Connected before the show, so the verdict of the first check cannot be missed.
        QSignalSpy verdicts(&AppVersionService::notifier(), &ObservableBase::changed);
        shell->show();
        QVERIFY(m_hub->waitForRequests(1));
        // Ended, so the next check is not shared with it.
        QTRY_COMPARE(verdicts.count(), 1);
        // A second hide and show must not start another check.
        shell->hide();
        shell->show();
        TestEnv::drainEvents();
        // A check of its own, awaited: any second check the shows had started would have gone
        // out before it.
        TestEnv::await(AppVersionService::check());
        // One request from the first show plus one from the awaited check. A check started by the
        // second show would make it 3.
        QCOMPARE(m_hub->requestCount(), 2);
    }

    // Shown is not yet drawn: the check's request (and the network stack it starts) waits for
    // the context's first paint.
    void waitsForTheFirstPaintNotTheShow()
    {
        m_hub->on("GET", path).reply(200, "{\"latest_version\":\"1.2.3\"}");
        // A separate path for the marker request, so it can be told apart from the version check
        // in the counts.
        m_hub->on("GET", "/probe").reply(200, "{}");
        UiTestWindow w;
        QVERIFY(w.exposed());
        auto *shell = new QWidget(w.home);
        shell->hide();
        checkAppVersionAfterFirstFrame(w.navigator(), shell);
        // Shown, but its paints held back (the filter installed last sees them first): the state
        // between the show and the first frame.
        PaintCounter blocker(shell, PaintCounter::Paints::hold);
        shell->show();
        TestEnv::drainEvents();
        // Proves that a paint was attempted and held. Without it, the zero count below could
        // simply mean that nothing had tried to draw yet.
        QVERIFY(blocker.paints > 0);
        // A request sent after everything the show queued: a check started by then arrives first.
        HubClient &hub = m_session->hub();
        TestEnv::await(hub.send(hub.request("GET", hub.url("/probe"))));
        QCOMPARE(m_hub->requestCount("GET", path), 0);

        // Its first paint.
        blocker.release();
        // Asks for a fresh paint event, which now gets through to the shell and lets the check
        // start.
        shell->update();
        QVERIFY(m_hub->waitForRequests("GET", path, 1));
        // Ended, so that nothing outlives the shell.
        TestEnv::await(AppVersionService::check());
    }

    // Both checks end in the same forced verdict. The second must notice the screen already on the
    // stack, so the route name occurs once, not twice.
    void forcedScreenIsPushedOnce()
    {
        m_hub->on("GET", path).reply(200, "{\"minimum_version\":\"2.0\",\"store_url\":\"https://store.example/a\"}");
        UiTestWindow w;
        QVERIFY(w.exposed());
        TestEnv::await(checkAppVersion(w.navigator(), w.home));
        TestEnv::await(checkAppVersion(w.navigator(), w.home));
        TestEnv::drainEvents();
        QCOMPARE(w.navigator()->routeNames().count(ForceUpdateScreen::routeName), 1);
    }
};

// Qt Test finds the private slots through each class's meta-object. As the classes are declared in
// a .cpp file, that code comes from the .moc include at the end, which must stay.
APP_TEST(TestForceUpdateScreen);
APP_TEST(TestShellVersionCheck);

#include "test_force_update_screen.moc"
