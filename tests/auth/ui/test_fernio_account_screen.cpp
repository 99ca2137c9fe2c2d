/*
 * Tests the account page against a fake hub, from the plain badge and date rules up to the whole
 * page in a window. A page test sets the hub's answers, opens a screen on the session, clicks
 * widgets found by object name, and then waits for labels, dialogs or recorded requests to match.
 * Opening the page starts its loads, so answers and saved accounts have to be in place before
 * that. The hub and several process-wide services outlive a single test, which is why init puts
 * them back to a known state first.
 */
#include "auth_ui_test_support.h"
#include "test_env.h"
#include "test_registry.h"
#include "test_session.h"

#include "app/account/account_wiring.h"
#include "fake_file_picker.h"
#include "fake_hub/fake_hub.h"
#include "sip/sip_test_accounts.h"

#include "auth/ui/auth_widgets.h"
#include "auth/ui/fernio_account_logic.h"
#include "auth/ui/fernio_account_screen.h"
#include "base/task_util.h"
#include "core/brand/app_variant.h"
#include "core/brand/brand.h"
#include "core/log/debug_logger.h"
#include "core/window/window_settings.h"
#include "feedback/feedback_thread_service.h"
#include "platform/platform_info.h"
#include "platform/preferences.h"
#include "sip/account_repository.h"
#include "sip/sip_registration_status.h"
#include "ui/app_style.h"
#include "ui/plain_label.h"
#include "ui/text_limit.h"
#include "update/app_version_service.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <ctime>

using namespace AuthUiTest;

namespace {
// Searches by fragment, so a test can ask for the log line of a failure without fixing the rest of
// its text.
bool logged(const QString &fragment) { return DebugLogger::instance().loggedForTests(fragment); }
// An organization account for user 201 on pbx.example. Id and label can be varied while the
// address stays the same, which the badge tests use; the page tests expect "201" as the user
// shown.
SipAccount extension(const QString &id = QStringLiteral("ext"), const QString &label = QStringLiteral("内線"))
{
    return TestAccounts::withFields(
        TestAccounts::make(id, "pbx.example", "sip:201@pbx.example", "UDP", AccountOrigin::org, true),
        [&](SipAccountFields &f) { f.label = label; });
}

// A real picture made in memory, because the avatar has to decode it before it can show it. The
// same bytes serve as the file to upload.
QByteArray pngBytes()
{
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    // The buffer writes straight into bytes, so nothing has to be copied back after the save.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}
} // namespace

// Covers the rules that need no window: which badge an extension gets from the call path and the
// registration snapshot, and how a deletion time is written as a date.
class TestPbxExtensionBadge : public QObject {
    Q_OBJECT
private slots:
    void badge_data()
    {
        // With a web socket path the badge follows connected alone; without one the registration
        // snapshot decides.
        QTest::addColumn<bool>("webSocket");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("active"); // "ext", "other same label", "none"
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("dual");
        QTest::addColumn<int>("org");
        QTest::addColumn<int>("badge");
        QTest::addColumn<QString>("text");
        // The enums travel through the table as int, so they need no metatype of their own, and
        // are cast back in the test.
        const int registered = int(RegistrationState::registered);
        const int failed = int(RegistrationState::failed);
        const int onDemand = int(OrgEndpointStatus::onDemand);
        const int notProvisioned = int(OrgEndpointStatus::notProvisioned);
        // The registration says failed while the channel is up, so a badge taken from the
        // registration would fail this row.
        QTest::newRow("channel connected") << true << true << "none" << failed << false << notProvisioned
                                           << int(PbxExtensionBadge::registered) << "接続済";
        // The reverse case: the extension is active and registered, yet the channel is down and
        // that decides.
        QTest::newRow("channel down") << true << false << "ext" << registered << true << onDemand
                                      << int(PbxExtensionBadge::notRegistered) << "未接続";
        QTest::newRow("extension active and registered")
            << false << false << "ext" << registered << false << notProvisioned << int(PbxExtensionBadge::registered)
            << "登録済み";
        // Being the active endpoint is not enough; its state has to be registered as well.
        QTest::newRow("extension active, failed") << false << false << "ext" << failed << false << notProvisioned
                                                  << int(PbxExtensionBadge::notRegistered) << "未登録";
        // The dual registration counts by itself, with no active endpoint and a failed state.
        QTest::newRow("dual registered") << false << false << "none" << failed << true << notProvisioned
                                         << int(PbxExtensionBadge::registered) << "登録済み";
        // Nothing is registered, but an endpoint that registers when a call is made gets its own
        // badge and is not reported as unregistered.
        QTest::newRow("on demand") << false << false << "none" << int(RegistrationState::unregistered) << false
                                   << onDemand << int(PbxExtensionBadge::onDemand) << "ルーム通話の発信時に登録します";
        // Another account that happens to carry the same label is not the extension.
        QTest::newRow("same label, other account")
            << false << false << "other same label" << registered << false << notProvisioned
            << int(PbxExtensionBadge::notRegistered) << "未登録";
    }
    void badge()
    {
        QFETCH(bool, webSocket);
        QFETCH(bool, connected);
        QFETCH(QString, active);
        QFETCH(int, state);
        QFETCH(bool, dual);
        QFETCH(int, org);
        QFETCH(int, badge);
        QFETCH(QString, text);
        RegistrationSnapshot snapshot;
        // For "none" neither branch runs, and activeEndpoint keeps its default.
        if (active == QLatin1String("ext")) {
            // Another id and label on the same address: the extension must still be recognized, so
            // the match cannot rest on either of them.
            snapshot.activeEndpoint = SipEndpointInfo::fromAccount(extension("copy", "別名"));
        } else if (active == QLatin1String("other same label")) {
            snapshot.activeEndpoint = SipEndpointInfo::fromAccount(
                TestAccounts::withFields(TestAccounts::make("o", "other.example", "sip:9@other.example"),
                                         [](SipAccountFields &f) { f.label = "内線"; }));
        }
        snapshot.state = static_cast<RegistrationState>(state);
        snapshot.dualRegistered = dual;
        snapshot.orgStatus = static_cast<OrgEndpointStatus>(org);
        const auto result = pbxExtensionBadge(extension(), CallPathState{webSocket, connected}, snapshot);
        QCOMPARE(int(result), badge);
        // The text depends on the path too: the registered badge reads "接続済" over the channel and
        // "登録済み" over SIP.
        QCOMPARE(pbxExtensionBadgeText(result, webSocket), text);
    }

    void scheduledDateIsLocal_data()
    {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("text");
        // Tokyo is nine hours ahead of UTC, so 16:00 on 31 March is 01:00 on 1 April, and both day
        // and month move.
        QTest::newRow("next day in Tokyo") << QDateTime(QDate(2024, 3, 31), QTime(16, 0), Qt::UTC) << "2024年4月1日";
        // 03:00 UTC is noon of the same day in Tokyo; month and day are written 1 and 5, not 01
        // and 05.
        QTest::newRow("no leading zeros") << QDateTime(QDate(2025, 1, 5), QTime(3, 0), Qt::UTC) << "2025年1月5日";
    }
    void scheduledDateIsLocal()
    {
        QFETCH(QDateTime, time);
        QFETCH(QString, text);
        QCOMPARE(FernioAccountLogic::formatScheduledDate(time), text);
    }

    void initTestCase()
    {
        // The expected dates hold for this zone. tzset makes the C library take up the changed
        // variable; a zone it had read earlier could otherwise stay in use.
        qputenv("TZ", "Asia/Tokyo");
        tzset();
    }
};

// Runs the page from click to request and back. The hub serves the whole class, while the session
// is made anew for each test.
class TestFernioAccountScreen : public QObject {
    Q_OBJECT
    FakeHub hub;
    // Emplaced by init, which drops the session of the previous test, so a test starts signed out
    // until it signs in.
    std::optional<TestSession> session;
    FakeFilePicker *picker = nullptr;

    // Keeps a screen together with the window it lives in. The window is owned here; the screen is
    // a borrowed pointer, for use while its page is open.
    struct Page {
        std::unique_ptr<UiTestWindow> window;
        FernioAccountScreen *screen = nullptr;
    };

    // Opens the page in a window of its own. The push task is started and not awaited, so callers
    // first wait for the window to be exposed and then for the widgets they need.
    Page open()
    {
        Page p;
        p.window = std::make_unique<UiTestWindow>(QSize(480, 900));
        p.screen = new FernioAccountScreen(session->account());
        fireAndForget("test", p.window->navigator()->push(p.screen, FernioAccountScreen::routeName));
        return p;
    }

    // Gives null when the screen has no such child, which is how tests check that a part is not
    // shown. Dialogs are looked up in the window instead, through dialogNamed.
    template <typename T = QWidget>
    static T *find(const Page &p, const char *name)
    {
        return p.screen->findChild<T *>(QString::fromLatin1(name));
    }
    // Returns a marker for a missing label, so a polling comparison can start before the label
    // exists.
    static QString elidedText(const Page &p, const char *name)
    {
        auto *l = find<ElidedLabel>(p, name);
        return l ? l->text() : QStringLiteral("<none>");
    }

    // Signs in as user 42, an id that returns in the avatar URL. The name and e-mail are the held
    // values that the page can show without a hub answer.
    void signIn()
    {
        session->signIn(QStringLiteral("T"), 42, QStringLiteral("山田"), QStringLiteral("yamada@example.com"));
        // Waits until the sign-in is stored, so that no save is still under way when the page
        // opens.
        TestEnv::await(session->session().persist());
    }

private slots:
    void initTestCase()
    {
        // Set here as well, so the dates expected below do not depend on the badge class having
        // run first.
        qputenv("TZ", "Asia/Tokyo");
        tzset();
        applyAppStyle(*qApp);
        QVERIFY(hub.start());
        picker = &FakeFilePicker::install();
    }
    void cleanupTestCase()
    {
        // Releases the session while the hub still exists, then puts back the process-wide brand
        // and call path for tests that run later.
        session.reset();
        Brand::setCurrentForTests(std::nullopt);
        FernioAccountLogic::setCallPathSource({});
    }
    void init()
    {
        TestEnv::reset();
        session.emplace(hub.baseUrl());
        // The wiring is tied to one account, so it is installed again for the session just made.
        AccountWiring::install(session->account());
        // These services keep their state for the whole process. Without the resets, an account, a
        // registration or a window setting of one test would show up on the page of the next.
        AccountRepository::resetForTests();
        SipRegistrationStatus::resetForTests();
        AppVersionService::resetForTests();
        WindowSettings::resetForTests();
        FernioAccountLogic::setCallPathSource({});
        Brand::setCurrentForTests(BrandId::fernio);
        PlatformInfo::setPackageInfoForTests(PackageInfo{QStringLiteral("2.4.0"), QStringLiteral("77")});
        // Stands for a cancelled dialog until a test sets a file.
        picker->setAnswer(std::nullopt);
        // Removes the previous test's routes, some of which never answer, before the defaults are
        // added.
        hub.clearRoutes();
        hub.clearRequests();
        // The defaults describe a member of an organization. A test that needs another answer
        // registers the same route again, and the later one takes over.
        hub.on("GET", "/api/me/organization")
            .reply(200, "{\"belongs_to_organization\":true,\"organization\":{\"id\":1,\"name\":\"株式会社サンプル\"},"
                        "\"user_group\":{\"name\":\"営業部\"}}");
        hub.on("GET", "/api/user").reply(200, "{\"name\":\"山田\",\"email\":\"yamada@example.com\"}");
        hub.on("GET", "/api/feedback/unread-count").reply(200, "{\"unread\":0}");
        // Matched by prefix, because the path ends in the user's id.
        hub.onPrefix("GET", "/api/profile/avatar/")
            .reply(FakeAnswer(200, pngBytes()).header("Content-Type", "image/png"));
        // A message left over from the previous test could satisfy a wait for the same text.
        dropMessage();
    }

    void signedOut_data()
    {
        QTest::addColumn<int>("brand");
        QTest::addColumn<bool>("linksCard");
        // The number is cast to BrandId in the test; the links card is expected for the first
        // brand and not for the second.
        QTest::newRow("fernio") << 0 << true;
        QTest::newRow("corvadial") << 1 << false;
    }
    void signedOut()
    {
        QFETCH(int, brand);
        QFETCH(bool, linksCard);
        Brand::setCurrentForTests(static_cast<BrandId>(brand));
        auto p = open();
        QVERIFY(p.window->exposed());
        // Waits for a part that this form does show. Otherwise the checks for absent parts could
        // pass just because the page is not built yet.
        QTRY_VERIFY(find(p, "accountVersion"));
        QCOMPARE(elidedText(p, "accountName"), QStringLiteral("ログインしていません"));
        QCOMPARE(find<PlainLabel>(p, "accountStatus")->text(), QStringLiteral("ログイン"));
        QVERIFY(find(p, "accountLogin"));
        QVERIFY(!find(p, "accountLogout"));
        QVERIFY(!find(p, "accountEditName"));
        QVERIFY(!find(p, "accountCameraBadge"));
        QVERIFY(!find(p, "accountMembershipCard"));
        QVERIFY(!find(p, "accountDeletionSection"));
        QVERIFY(!find(p, "accountLinkFeedback"));
        QCOMPARE(bool(find(p, "accountLinksCard")), linksCard);
        QCOMPARE(bool(find(p, "accountLinkUsageGuide")), linksCard);
        QVERIFY(find(p, "accountAlwaysOnTop"));
        QVERIFY(find(p, "accountTwoPane"));
        QCOMPARE(find<PlainLabel>(p, "accountVersion")->text(), AppVariant::displayName() + "  2.4.0");
        QCOMPARE(find<QPushButton>(p, "accountWebHost")->text(), Brand::webHost());
        QVERIFY(!p.screen->avatarSlot()->avatar()->url());
        // A tap on the greyed avatar does nothing.
        QTest::mouseClick(p.screen->avatarSlot(), Qt::LeftButton);
        // Gives a request time to arrive; a count of 0 taken right after the click would prove
        // little.
        QVERIFY(hub.quietFor());
        QCOMPARE(picker->pickCount(), 0);
        // Nothing of the signed-in user was asked for.
        QCOMPARE(hub.requestCount("GET", "/api/me/organization"), 0);
        QCOMPARE(hub.requestCount("GET", "/api/feedback/unread-count"), 0);
        Screenshots::save(p.window->window.get(),
                          QStringLiteral("account_screen_signed_out_") + Brand::valueName(Brand::current()));
    }

    void signedInShowsTheProfile()
    {
        signIn();
        AuthState s = session->session().state();
        // Held before the page opens. The hub's answer below carries the same time, so the refresh
        // does not take it away.
        s.scheduledDeletionAt = QDateTime(QDate(2024, 3, 31), QTime(16, 0), Qt::UTC);
        session->session().setState(s);
        TestEnv::await(AccountRepository::saveAll({extension()}));
        // The full name differs from the one used at sign-in, so waiting for it shows that the
        // page took over the refreshed profile.
        hub.on("GET", "/api/user")
            .reply(200, "{\"name\":\"山田 太郎\",\"email\":\"yamada@example.com\","
                        "\"scheduled_deletion_at\":\"2024-03-31T16:00:00Z\"}");
        hub.on("GET", "/api/feedback/unread-count").reply(200, "{\"unread\":3}");
        // With no channel path set, this status decides the badge, whose text is then found in the
        // icon's tooltip and not beside it.
        SipRegistrationStatus::updateOrg(extension(), OrgEndpointStatus::onDemand);
        auto p = open();
        QVERIFY(p.window->exposed());
        QTRY_COMPARE(elidedText(p, "accountName"), QStringLiteral("山田 太郎"));
        QCOMPARE(find<PlainLabel>(p, "accountStatus")->text(), QStringLiteral("ログイン済み"));
        QCOMPARE(elidedText(p, "accountEmail"), QStringLiteral("yamada@example.com"));
        QTRY_COMPARE(elidedText(p, "accountOrganization"), QStringLiteral("株式会社サンプル"));
        QCOMPARE(elidedText(p, "accountUserGroup"), QStringLiteral("営業部"));
        QTRY_VERIFY(find(p, "accountPbxStatusIcon"));
        QCOMPARE(elidedText(p, "accountPbxUser"), QStringLiteral("201"));
        QCOMPARE(find(p, "accountPbxStatusIcon")->toolTip(), QStringLiteral("ルーム通話の発信時に登録します"));
        QVERIFY(!find(p, "accountPbxStatusText"));
        // The pill does not exist until the unread count has arrived, so the lookup and its null
        // check are repeated inside the polled expression.
        QTRY_COMPARE(find<QLabel>(p, "accountUnreadPill") ? find<QLabel>(p, "accountUnreadPill")->text() : QString(),
                     QStringLiteral("3"));
        // 16:00 UTC on 31 March is already 1 April in the local zone.
        QCOMPARE(find<PlainLabel>(p, "accountScheduledText")->text(),
                 QStringLiteral("2024年4月1日 に退会予定です。\nそれまで通常どおりご利用いただけます。"));
        QVERIFY(find(p, "accountCameraBadge"));
        QVERIFY(find(p, "accountLinkFeedback"));
        QVERIFY(find(p, "accountLinkFeedbackHistory"));
        QTRY_VERIFY(p.screen->avatarSlot()->avatar()->showsPicture());
        // init sets no route for the version check, so the status is published by hand. The badge
        // text is compared without a wait, which means the page has to update within the publish.
        AppVersionStatus upToDate;
        upToDate.level = AppUpdateLevel::upToDate;
        AppVersionService::notifier().publish(upToDate);
        QCOMPARE(find<PlainLabel>(p, "accountVersionBadgeText")->text(), QStringLiteral("最新"));
        // Lets pending layout and paint work run before the picture is taken.
        TestEnv::drainEvents();
        Screenshots::save(p.window->window.get(), "account_screen_signed_in");
    }

    void channelPathShowsTheStatusAsText()
    {
        signIn();
        TestEnv::await(AccountRepository::saveAll({extension()}));
        // Both members are true: the web socket path is in use and connected. The source is set
        // before the page opens, so its first badge already follows the channel.
        FernioAccountLogic::setCallPathSource([] { return CallPathState{true, true}; });
        auto p = open();
        QVERIFY(p.window->exposed());
        QTRY_VERIFY(find(p, "accountPbxStatusText"));
        QCOMPARE(find<PlainLabel>(p, "accountPbxStatusText")->text(), QStringLiteral("接続済"));
        // The tooltip stays in this form too; the visible text is an addition to it.
        QCOMPARE(find(p, "accountPbxStatusIcon")->toolTip(), QStringLiteral("接続済"));
    }

    void extensionWithoutUserNameHasNoLine()
    {
        signIn();
        // The address has nothing before the @, so the account is valid as an extension but has no
        // user to show.
        TestEnv::await(AccountRepository::saveAll({TestAccounts::withFields(
            extension(), [](SipAccountFields &f) { f.sipUri = QStringLiteral("sip:@pbx.example"); })}));
        auto p = open();
        QVERIFY(p.window->exposed());
        // Waits on the logic, not on a widget: the missing icon means something only once the
        // extension is loaded.
        QTRY_VERIFY(p.screen->logic()->pbxExtension().has_value());
        QVERIFY(!find(p, "accountPbxStatusIcon"));
    }

    void emptyNameReadsSignedIn()
    {
        // Neither the sign-in nor the hub's answer gives a name, so the page falls back to a
        // neutral text. It must not read as signed out.
        session->signIn(QStringLiteral("T"), std::nullopt, QString());
        hub.on("GET", "/api/user").reply(200, "{}");
        auto p = open();
        QVERIFY(p.window->exposed());
        QCOMPARE(elidedText(p, "accountName"), QStringLiteral("ログイン中"));
        // Without a user id: no picture URL, but the camera badge stays.
        QVERIFY(!p.screen->avatarSlot()->avatar()->url());
        QVERIFY(find(p, "accountCameraBadge"));
    }

    void avatarVersionRisesWithEachUpload()
    {
        signIn();
        const QString path = TestEnv::homeDir() + "/me.png";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(pngBytes());
        file.close();
        // The address in this answer is not the one shown. The page stays with the hub's own
        // avatar path and raises its version.
        hub.on("POST", "/api/profile/avatar").reply(200, "{\"avatar_url\":\"https://cdn.example/x.png\"}");
        auto p = open();
        QVERIFY(p.window->exposed());
        // The version starts at 0 and rises by one with each successful upload: 0, then 1 and 2 in
        // the loop below. The path stays the same, so the version is what makes the picture's URL
        // new.
        const QString base = hub.baseUrl() + "/api/profile/avatar/42?v=";
        QCOMPARE(p.screen->avatarSlot()->avatar()->url(), std::optional<QString>(base + "0"));
        // Cancelled: nothing uploaded.
        QTest::mouseClick(p.screen->avatarSlot(), Qt::LeftButton);
        // The picker still has the cancel answer from init. The dialog was asked for, and the test
        // goes on to show that no upload follows.
        QTRY_COMPARE(picker->pickCount(), 1);
        QVERIFY(hub.quietFor());
        QCOMPARE(hub.requestCount("POST", "/api/profile/avatar"), 0);

        picker->setAnswer(QStringList{path});
        for (int round = 1; round <= 2; ++round) {
            QTest::mouseClick(p.screen->avatarSlot(), Qt::LeftButton);
            QTRY_COMPARE(currentMessage(), QStringLiteral("アバターを更新しました"));
            // Polled because the new URL need not be in place at the moment the message appears.
            QTRY_COMPARE(p.screen->avatarSlot()->avatar()->url(),
                         std::optional<QString>(base + QString::number(round)));
            // Both rounds show the same text, so without this the second wait could match the
            // first round's message.
            dropMessage();
        }
        QCOMPARE(hub.requestCount("POST", "/api/profile/avatar"), 2);
        // Each version is fetched anew, and never with the credentials.
        const auto pictureFetches = [this] {
            // Collects distinct targets in the order they were first requested; fetching the same
            // version twice does not add an entry.
            QStringList targets;
            for (const auto &r : hub.requestsWhere(
                     [](const RecordedRequest &r) { return r.path.startsWith("/api/profile/avatar/"); })) {
                if (!targets.contains(QString::fromLatin1(r.target))) {
                    targets << QString::fromLatin1(r.target);
                }
            }
            return targets;
        };
        QTRY_COMPARE(pictureFetches(), QStringList({"/api/profile/avatar/42?v=0", "/api/profile/avatar/42?v=1",
                                                    "/api/profile/avatar/42?v=2"}));
        for (const auto &r :
             hub.requestsWhere([](const RecordedRequest &r) { return r.path.startsWith("/api/profile/avatar/"); })) {
            QVERIFY2(!r.hasHeader("Authorization"), qPrintable(r.summary()));
        }

        // The size refusal gets a text of its own, and the version stays at 2 because no new
        // picture was stored.
        hub.on("POST", "/api/profile/avatar").reply(413, "{}");
        QTest::mouseClick(p.screen->avatarSlot(), Qt::LeftButton);
        QTRY_COMPARE(currentMessage(), QStringLiteral("アバターの更新に失敗しました: ファイルサイズが大きすぎます"));
        QCOMPARE(p.screen->avatarSlot()->avatar()->url(), std::optional<QString>(base + "2"));
    }

    void membershipRetry()
    {
        signIn();
        hub.on("GET", "/api/me/organization").reply(500, "{}");
        auto p = open();
        QVERIFY(p.window->exposed());
        QTRY_VERIFY(find(p, "accountMembershipRetry"));
        QCOMPARE(find<PlainLabel>(p, "accountMembershipError")->text(),
                 QStringLiteral("組織の情報を取得できませんでした"));
        // Takes the place of the failing answer. It names an organization although the flag is
        // false, so "未所属" has to follow from the flag and not from a missing name.
        hub.on("GET", "/api/me/organization")
            .reply(200, "{\"belongs_to_organization\":false,\"organization\":{\"id\":1,\"name\":\"O\"}}");
        find<QPushButton>(p, "accountMembershipRetry")->click();
        QTRY_COMPARE(elidedText(p, "accountOrganization"), QStringLiteral("未所属"));
        // One load at opening and one for the press: the failure is not tried again by itself.
        QCOMPARE(hub.requestCount("GET", "/api/me/organization"), 2);
        QVERIFY(!find(p, "accountUserGroup"));
    }

    // The hub revoked the token: every request answers 401. The page stops saying "ログイン済み"
    // and offers the sign-in instead of a retry that can never work.
    void revokedSignInAsksForANewSignIn()
    {
        signIn();
        // Revoked before the page opens, so its first loads already meet the 401.
        hub.revokeToken("T");
        auto p = open();
        QVERIFY(p.window->exposed());
        QTRY_COMPARE(find<PlainLabel>(p, "accountStatus")->text(), QStringLiteral("ログインが必要です"));
        QTRY_VERIFY(find(p, "accountMembershipError"));
        QVERIFY(!find(p, "accountMembershipRetry"));
        QVERIFY(find(p, "accountLogin"));
        QVERIFY(find(p, "accountLogout"));
        // Still signed in: a 401 does not sign out, and the held profile stays.
        QVERIFY(session->session().isAuthenticated());
        QCOMPARE(elidedText(p, "accountName"), QStringLiteral("山田"));
        QCOMPARE(elidedText(p, "accountEmail"), QStringLiteral("yamada@example.com"));
        // The page stays usable after the refusal, so the log line is checked as a separate trace
        // of it.
        QVERIFY(logged(QStringLiteral("AuthService: hub がログインを受け付けなくなった (401)")));
        TestEnv::drainEvents();
        Screenshots::save(p.window->window.get(), "account_screen_sign_in_refused");

        // A new sign-in is another one: the page says "ログイン済み" again.
        hub.restoreToken("T");
        session->signIn(QStringLiteral("T2"), 42, QStringLiteral("山田"), QStringLiteral("yamada@example.com"));
        // Asks the logic for the load directly, as the page offered no retry button in the refused
        // state.
        p.screen->logic()->refreshMembership();
        QTRY_COMPARE(elidedText(p, "accountOrganization"), QStringLiteral("株式会社サンプル"));
        QCOMPARE(find<PlainLabel>(p, "accountStatus")->text(), QStringLiteral("ログイン済み"));
        QVERIFY(!find(p, "accountLogin"));
    }

    // A 200 without the fields the page shows is a failed load, with its log line; never
    // "未所属" for a member, nor the held e-mail erased.
    void answersWithoutTheirFieldsAreFailures_data()
    {
        QTest::addColumn<QByteArray>("membership");
        // Names the fields the fake hub leaves out of an otherwise complete answer. The first row
        // needs none, since its body already has the wrong shape.
        QTest::addColumn<QStringList>("omitted");
        QTest::newRow("membership wrapped in data") << QByteArray(R"({"data":[]})") << QStringList();
        QTest::newRow("membership without belongs_to_organization")
            << QByteArray(R"({"belongs_to_organization":true,"organization":{"id":1,"name":"株式会社サンプル"}})")
            << QStringList{"belongs_to_organization"};
        QTest::newRow("member without organization")
            << QByteArray(R"({"belongs_to_organization":true,"organization":{"id":1,"name":"株式会社サンプル"}})")
            << QStringList{"organization"};
    }
    void answersWithoutTheirFieldsAreFailures()
    {
        QFETCH(QByteArray, membership);
        QFETCH(QStringList, omitted);
        signIn();
        // Signs in again without a name, so the e-mail is the held value that the failed refresh
        // must leave alone.
        session->signIn(QStringLiteral("T"), 42, std::nullopt, QStringLiteral("yamada@example.com"));
        hub.on("GET", "/api/me/organization").reply(200, membership).omitFields(omitted);
        // With both fields left out, this is a 200 that the page cannot use. The new address would
        // show up below if it were taken over.
        hub.on("GET", "/api/user")
            .reply(200, R"({"name":"山田","email":"new@example.com"})")
            .omitFields({"name", "email"});
        auto p = open();
        QVERIFY(p.window->exposed());
        QTRY_VERIFY(find(p, "accountMembershipError"));
        QVERIFY(find(p, "accountMembershipRetry"));
        QVERIFY(!find(p, "accountOrganization"));
        QVERIFY(logged(QStringLiteral("AccountScreen: 組織の情報を取得できなかった")));
        QTRY_VERIFY(logged(QStringLiteral("AuthService.refreshMe: 通信失敗（保持済み値にフォールバック）")));
        // Both failures are logged by now. The quiet time gives a repeated load the chance to
        // appear before the counts of 1 are checked.
        QVERIFY(hub.quietFor());
        QCOMPARE(session->session().userEmail(), std::optional<QString>("yamada@example.com"));
        QCOMPARE(elidedText(p, "accountEmail"), QStringLiteral("yamada@example.com"));
        QCOMPARE(hub.requestCount("GET", "/api/me/organization"), 1);
        QCOMPARE(hub.requestCount("GET", "/api/user"), 1);
    }

    // Ten quick opens and closes while the hub is slow: each closed page's loads are aborted and
    // the identical GETs of the pages open at the same time share one request.
    void quickOpensAndClosesDoNotPileUp()
    {
        signIn();
        // These routes take the request and stay silent, so a load on them ends when it is aborted
        // and not by an answer.
        for (const char *path : {"/api/me/organization", "/api/user", "/api/feedback/unread-count"}) {
            hub.on("GET", path).neverAnswer();
        }
        hub.on("GET", AppVersionService::path).neverAnswer();
        // The pages share one window here, whereas open() would make a new one each time.
        UiTestWindow window(QSize(480, 900));
        QVERIFY(window.exposed());
        for (int i = 0; i < 10; ++i) {
            auto *screen = new FernioAccountScreen(session->account());
            fireAndForget("test", window.navigator()->push(screen, FernioAccountScreen::routeName));
            // Runs the loop between push and pop, so the page has really begun its loads before it
            // is closed.
            TestEnv::drainEvents();
            window.navigator()->pop();
            TestEnv::drainEvents();
        }
        // Sends the pending deletions now, so the closed pages are gone before the waiting
        // connections are counted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Every connection of the closed pages is given back; only the version check, which
        // runs on by design, still waits, and there is one of it.
        QVERIFY(FakeHubWait::until([&] { return hub.silentCount() <= 1; }));
        QVERIFY(hub.quietFor());
        QCOMPARE(hub.requestCount("GET", AppVersionService::path), 1);

        // Two pages open at once ask once for each thing.
        hub.clearRequests();
        // The second page is pushed before the first gets an answer, so their loads overlap and
        // can be shared.
        for (int i = 0; i < 2; ++i) {
            fireAndForget("test", window.navigator()->push(new FernioAccountScreen(session->account()),
                                                           FernioAccountScreen::routeName));
        }
        // Waits for the first request of each kind and then for quiet; a second one that came late
        // would still raise the counts below.
        QVERIFY(hub.waitForRequests("GET", "/api/user", 1));
        QVERIFY(hub.waitForRequests("GET", "/api/me/organization", 1));
        QVERIFY(hub.waitForRequests("GET", "/api/feedback/unread-count", 1));
        QVERIFY(hub.quietFor());
        for (const char *path : {"/api/me/organization", "/api/user", "/api/feedback/unread-count"}) {
            QCOMPARE(hub.requestCount("GET", path), 1);
        }
        window.navigator()->pop();
        window.navigator()->pop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(FakeHubWait::until([&] { return hub.silentCount() <= 1; }));
        // The hub is free for the next request at once.
        hub.on("GET", "/api/feedback/unread-count").reply(200, R"({"unread":2})");
        // A real answer comes through after the closes, so the aborted loads do not block new
        // ones.
        QCOMPARE(TestEnv::await(FeedbackThreadService::unreadCount(), 3000), 2);
        // The version check is still waiting on a silent route; the reset keeps it from reaching
        // into the next test.
        AppVersionService::resetForTests();
    }

    void editName()
    {
        signIn();
        hub.on("POST", "/api/profile/name").reply(200, "{}");
        auto p = open();
        QVERIFY(p.window->exposed());
        QTRY_COMPARE(elidedText(p, "accountName"), QStringLiteral("山田"));
        find<QPushButton>(p, "accountEditName")->click();
        QTRY_VERIFY(dialogNamed(*p.window, "nameDialog"));
        auto *dialog = dialogNamed(*p.window, "nameDialog");
        auto *input = dialog->findChild<QLineEdit *>("nameInput");
        QCOMPARE(input->text(), QStringLiteral("山田"));
        // The counter starts from the name already in the field, two characters here.
        QCOMPARE(dialog->findChild<PlainLabel *>("nameCounter")->text(), QStringLiteral("2/30"));
        // A pasted name beyond 30 characters (an emoji is one) is cut to what fits, and the user
        // is told how much was left out.
        input->selectAll();
        // Inserting over the selection acts like a paste. The text has 6 characters before the run
        // of letters, with the emoji counted as one, and 36 in total. 30 fit, so 24 of the letters
        // stay and 6 are left out, which is the number in the message. Counted in UTF-16 units,
        // the emoji would take two places.
        input->insert(QStringLiteral("山田 太郎👍") + QString(30, QLatin1Char('a')));
        QCOMPARE(input->text(), QStringLiteral("山田 太郎👍") + QString(24, QLatin1Char('a')));
        QCOMPARE(dialog->findChild<PlainLabel *>("nameCounter")->text(), QStringLiteral("30/30"));
        QTRY_COMPARE(currentMessage(), TextLimit::leftOutText(30, 6));
        Screenshots::save(p.window->window.get(), "account_screen_name_dialog_cut");
        // Confirming a name made of spaces closes the dialog but sends nothing, since no name is
        // left after trimming.
        input->setText("   ");
        dialog->button(1)->click();
        QVERIFY(hub.quietFor());
        QCOMPARE(hub.requestCount("POST", "/api/profile/name"), 0);

        find<QPushButton>(p, "accountEditName")->click();
        QTRY_VERIFY(dialogNamed(*p.window, "nameDialog"));
        // The first dialog is finished and dialogNamed skips such ones, so the pointer has to be
        // fetched again.
        dialog = dialogNamed(*p.window, "nameDialog");
        // The outer spaces are removed before sending, while the one inside the name stays.
        dialog->findChild<QLineEdit *>("nameInput")->setText(" 山田 花子 ");
        Screenshots::save(p.window->window.get(), "account_screen_name_dialog");
        dialog->button(1)->click();
        QTRY_COMPARE(currentMessage(), QStringLiteral("名前を更新しました"));
        QCOMPARE(hub.lastRequest("POST", "/api/profile/name").jsonObject().value("name").toString(),
                 QStringLiteral("山田 花子"));
        // The default profile answer still has the old name, so this text comes from the edit and
        // not from a reload.
        QCOMPARE(elidedText(p, "accountName"), QStringLiteral("山田 花子"));
    }

    void deletionRefusals_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");    // the app message; empty for none
        QTest::addColumn<QString>("dialogText"); // the "退会について" dialog; empty for none
        // This code gets a dialog with the hub's own message, which stays until the user closes
        // it, and no app message.
        QTest::newRow("sole_org_admin") << 403 << QByteArray("{\"message\":\"X\",\"code\":\"sole_org_admin\"}") << ""
                                        << "X";
        // A code without special handling still shows the hub's message, but as an app message.
        QTest::newRow("another code") << 409 << QByteArray("{\"message\":\"Y\",\"code\":\"pending_invoice\"}") << "Y"
                                      << "";
        // The body gives nothing to show, so the text is chosen by the status.
        QTest::newRow("403 without message") << 403 << QByteArray("{}") << "権限がありません"
                                             << "";
    }
    void deletionRefusals()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(QString, dialogText);
        signIn();
        // The answer is held back so that the busy state can be examined; release lets it go.
        hub.on("DELETE", "/api/me").reply(status, body).hold();
        auto p = open();
        QVERIFY(p.window->exposed());
        QTRY_VERIFY(find(p, "accountDeleteButton"));
        find<QPushButton>(p, "accountDeleteButton")->click();
        QTRY_VERIFY(dialogNamed(*p.window, "deletionDialog"));
        auto *confirm = dialogNamed(*p.window, "deletionDialog");
        QVERIFY(confirm->findChild<QLabel *>("dialogContent")
                    ->text()
                    .contains(QStringLiteral("お使いのFernio ユーザーと、")));
        QCOMPARE(confirm->button(1)->text(), QStringLiteral("退会を予約する"));
        confirm->button(1)->click();
        // From here the request is known to have reached the hub and to be waiting there.
        QVERIFY(hub.waitForHeld(1));
        // While the request runs a second press does nothing.
        QTRY_VERIFY(find(p, "accountDeleteButtonProgress"));
        auto *busy = find<QPushButton>(p, "accountDeleteButton");
        QVERIFY(!busy->isEnabled());
        // The disabled button would swallow a click, so the logic is called directly. This tests
        // its own guard and not just the widget's.
        QMetaObject::invokeMethod(p.screen->logic(),
                                  [&p] { fireAndForget("t", p.screen->logic()->scheduleDeletion()); });
        TestEnv::drainEvents();
        // A second run would begin by asking again, so the absence of a new confirmation shows
        // that the call ended early.
        QVERIFY(!dialogNamed(*p.window, "deletionDialog"));
        hub.release();
        if (!dialogText.isEmpty()) {
            QTRY_VERIFY(dialogNamed(*p.window, "billingCancelDialog"));
            auto *billing = dialogNamed(*p.window, "billingCancelDialog");
            QCOMPARE(billing->findChild<QLabel *>("dialogContent")->text(), dialogText);
            // The refusal is reported in one place; an app message beside the dialog would say it
            // twice.
            QCOMPARE(currentMessage(), QString());
            // The button is free while the dialog is still open: the busy state covers the
            // request, not the reading of its outcome.
            QVERIFY(find<QPushButton>(p, "accountDeleteButton")->isEnabled());
            billing->button(0)->click();
        } else {
            QTRY_COMPARE(currentMessage(), message);
            QVERIFY(!dialogNamed(*p.window, "billingCancelDialog"));
        }
        QTRY_VERIFY(find<QPushButton>(p, "accountDeleteButton")->isEnabled());
        // scheduleDeletion was started twice, yet one request went out.
        QCOMPARE(hub.requestCount("DELETE", "/api/me"), 1);
    }

    void deletionScheduledThenCancelled()
    {
        signIn();
        // 15:00 UTC on 30 April is midnight in Tokyo, so the date shown is 1 May.
        hub.on("DELETE", "/api/me").reply(200, "{\"scheduled_deletion_at\":\"2024-04-30T15:00:00Z\"}");
        auto p = open();
        QVERIFY(p.window->exposed());
        QTRY_VERIFY(find(p, "accountDeleteButton"));
        find<QPushButton>(p, "accountDeleteButton")->click();
        QTRY_VERIFY(dialogNamed(*p.window, "deletionDialog"));
        dialogNamed(*p.window, "deletionDialog")->button(1)->click();
        QTRY_COMPARE(currentMessage(), QStringLiteral("2024年5月1日 に退会予定です"));
        QTRY_VERIFY(find(p, "accountScheduledCard"));
        // Cleared so that the next wait sees the outcome of the cancellation.
        dropMessage();

        // The connection is dropped without an answer, which must read as being offline and not as
        // a refusal by the hub.
        hub.on("POST", "/api/me/cancel-deletion").drop();
        find<QPushButton>(p, "accountCancelDeletion")->click();
        QTRY_COMPARE(
            currentMessage(),
            QStringLiteral("退会予約を取り消せませんでした: 通信できませんでした。電波状況をご確認ください。"));
        // After the failure the button has to work again, or the user could not retry.
        QTRY_VERIFY(find<QPushButton>(p, "accountCancelDeletion")->isEnabled());
        // The deletion is still scheduled at the hub, so the card must stay.
        QVERIFY(find(p, "accountScheduledCard"));
        dropMessage();

        // The route now succeeds, and the same button on the same page serves for the second try.
        hub.on("POST", "/api/me/cancel-deletion").reply(200, "{}");
        find<QPushButton>(p, "accountCancelDeletion")->click();
        QTRY_COMPARE(currentMessage(), QStringLiteral("退会予約を取り消しました"));
        QTRY_VERIFY(find(p, "accountDeleteButton"));
        QVERIFY(!find(p, "accountScheduledCard"));
    }

    void deletionWithoutTimeKeepsTheButton()
    {
        signIn();
        // The hub accepts but names no time. The message then has no date, and the page keeps its
        // unscheduled form because there is no date for the card.
        hub.on("DELETE", "/api/me").reply(200, "{}");
        auto p = open();
        QVERIFY(p.window->exposed());
        QTRY_VERIFY(find(p, "accountDeleteButton"));
        find<QPushButton>(p, "accountDeleteButton")->click();
        QTRY_VERIFY(dialogNamed(*p.window, "deletionDialog"));
        dialogNamed(*p.window, "deletionDialog")->button(1)->click();
        QTRY_COMPARE(currentMessage(), QStringLiteral("退会を予約しました"));
        QVERIFY(find(p, "accountDeleteButton"));
    }

    void logoutShowsTheSignedOutForm()
    {
        signIn();
        // Saved so that the test can see the extension disappear with the sign-out.
        TestEnv::await(AccountRepository::saveAll({extension()}));
        hub.on("POST", "/api/logout").reply(200, "{}");
        auto p = open();
        QVERIFY(p.window->exposed());
        // The extension has to be on the page first; otherwise its absence later would prove
        // nothing.
        QTRY_VERIFY(find(p, "accountPbxStatusIcon"));
        find<QPushButton>(p, "accountLogout")->click();
        QTRY_VERIFY(dialogNamed(*p.window, "logoutDialog"));
        auto *dialog = dialogNamed(*p.window, "logoutDialog");
        QCOMPARE(dialog->findChild<QLabel *>("dialogContent")->text(),
                 QStringLiteral("Fernio ユーザーからログアウトしますか？"));
        Screenshots::save(p.window->window.get(), "account_screen_logout_dialog");
        dialog->button(1)->click();
        QTRY_COMPARE(elidedText(p, "accountName"), QStringLiteral("ログインしていません"));
        QVERIFY(!session->session().isAuthenticated());
        QCOMPARE(hub.requestCount("POST", "/api/logout"), 1);
        // Polled, because the extension can go a little later than the name changes.
        QTRY_VERIFY(!p.screen->logic()->pbxExtension());
        QVERIFY(!find(p, "accountMembershipCard"));
        // Signing out changes the form of the page and does not leave it.
        QCOMPARE(p.window->navigator()->topPage(), static_cast<QWidget *>(p.screen));
    }

    // A second press of "ログアウト" (a double click, or one while the first sign-out waits for
    // the hub) starts nothing: one dialog, one sign-out.
    void logoutIsOneAtATime()
    {
        signIn();
        // Held, so that the sign-out can be caught while it waits for the hub.
        hub.on("POST", "/api/logout").reply(200, "{}").hold();
        auto p = open();
        QVERIFY(p.window->exposed());
        QTRY_VERIFY(find(p, "accountLogout"));
        // Counts unfinished dialogs. dialogNamed stops at the first match and would hide a second
        // one, and a finished dialog can remain a child of the window until it is deleted.
        auto openDialogs = [&] {
            int n = 0;
            for (auto *d : p.window->window->findChildren<InWindowDialog *>("logoutDialog")) {
                n += d->isFinished() ? 0 : 1;
            }
            return n;
        };
        find<QPushButton>(p, "accountLogout")->click();
        QTRY_VERIFY(dialogNamed(*p.window, "logoutDialog"));
        // Second call, made while the first waits for its dialog. It goes to the logic because the
        // button is disabled during a sign-out.
        fireAndForget(QStringLiteral("test.logout"), p.screen->logic()->logout());
        TestEnv::drainEvents();
        QCOMPARE(openDialogs(), 1);
        QTRY_VERIFY(!find<QPushButton>(p, "accountLogout")->isEnabled());

        dialogNamed(*p.window, "logoutDialog")->button(1)->click();
        QVERIFY(hub.waitForHeld(1));
        // Third call, now with the dialog closed and the request on its way. The guard has to
        // cover this phase as well, not just the question.
        fireAndForget(QStringLiteral("test.logout"), p.screen->logic()->logout());
        TestEnv::drainEvents();
        QCOMPARE(openDialogs(), 0);
        QVERIFY(p.screen->logic()->loggingOut());
        hub.release();
        QTRY_COMPARE(elidedText(p, "accountName"), QStringLiteral("ログインしていません"));
        // The flag has to fall again at the end, or a later sign-out on this page would be
        // ignored.
        QVERIFY(!p.screen->logic()->loggingOut());
        // Three starts, one request.
        QCOMPARE(hub.requestCount("POST", "/api/logout"), 1);
    }

    void windowSwitches()
    {
        auto p = open();
        QVERIFY(p.window->exposed());
        QTRY_VERIFY(find(p, "accountAlwaysOnTop"));
        find<QAbstractButton>(p, "accountAlwaysOnTop")->click();
        // Checks the stored preference as well as the button, and polls because storing it can
        // finish after the click returns.
        QTRY_COMPARE(Preferences::instance().getBool("always_on_top"), std::optional<bool>(true));
        QVERIFY(find<QAbstractButton>(p, "accountAlwaysOnTop")->isChecked());
        find<QAbstractButton>(p, "accountTwoPane")->click();
        // The shared setting has to change, not just the look of the switch, since other parts
        // read it from there.
        QTRY_VERIFY(WindowSettings::twoPaneEnabled().value());
        QVERIFY(find<QAbstractButton>(p, "accountTwoPane")->isChecked());
    }
};

APP_TEST(TestPbxExtensionBadge);
APP_TEST(TestFernioAccountScreen);

#include "test_fernio_account_screen.moc"
