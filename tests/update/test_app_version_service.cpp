/*
 * Tests how the app finds out whether it needs an update, from the pure rules up to a real HTTP
 * exchange. Version texts are parsed and compared, a verdict is drawn from the current, minimum
 * and latest versions, and a link is picked from the store and download URLs. AppInstallId
 * supplies an identifier that is kept in Preferences. AppVersionService::check() joins these: it
 * sends the app's identity to the hub, turns the answer into an AppVersionStatus, publishes it
 * through notifier() and logs the outcome. Both services hold static state, so init() resets them
 * before a case.
 */
#include "test_env.h"
#include "test_registry.h"
#include "test_session.h"

#include "fake_hub/fake_hub.h"

#include "core/brand/app_variant.h"
#include "core/brand/brand.h"
#include "core/log/debug_logger.h"
#include "hub/hub_request.h"
#include "platform/platform_info.h"
#include "platform/preferences.h"
#include "update/app_install_id.h"
#include "update/app_version_service.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include <vector>

namespace {
// A null pointer becomes an absent value, while a text without characters would still be a present
// one; comparisons with optional fields tell the two apart.
std::optional<QString> opt(const char *text)
{
    if (!text) {
        return std::nullopt;
    }
    return QString::fromUtf8(text);
}
} // namespace

// Lets the enum pass through QVariant, which the data table columns and QFETCH use.
Q_DECLARE_METATYPE(AppUpdateLevel)

// The pure rules: version parsing, comparison, the verdict and the update URL.
class TestAppVersionRules : public QObject {
    Q_OBJECT
private slots:
    // The rules behind the rows, in order: an unparsable current version gives unknown; one below
    // a parsable minimum gives forceRequired; one below a parsable latest gives updateAvailable.
    // Otherwise it is upToDate, provided at least one of the two limits could be parsed, and
    // unknown if neither could.
    void resolveUpdateLevel_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("minimum"); // "<none>" for absent
        QTest::addColumn<QString>("latest");
        QTest::addColumn<AppUpdateLevel>("level");
        const QString none = QStringLiteral("<none>");
        // 1.4.0 and 1.4 are equal after padding, so the minimum is met and the verdict comes from
        // 1.5.
        QTest::newRow("missing elements count as 0") << "1.4.0"
                                                     << "1.4"
                                                     << "1.5" << AppUpdateLevel::updateAvailable;
        // As numbers 9 is below 10, so the update is forced. Compared as text, "9" would sort
        // after "10" and the minimum would seem to be met.
        QTest::newRow("numbers, not text") << "1.9.0"
                                           << "1.10.0" << none << AppUpdateLevel::forceRequired;
        QTest::newRow("equal to latest") << "2.0.0" << none << "2.0.0" << AppUpdateLevel::upToDate;
        QTest::newRow("build parts ignored") << "1.2.3"
                                             << "1.2.3+7"
                                             << "1.2.3+9" << AppUpdateLevel::upToDate;
        // "0-beta" is not a number, which makes the whole current version unusable. Even a latest
        // version of 9.0 then gives no verdict.
        QTest::newRow("pre-release current") << "1.4.0-beta"
                                             << "1.0"
                                             << "9.0" << AppUpdateLevel::unknown;
        QTest::newRow("nothing parses") << "1.0.0"
                                        << "abc" << none << AppUpdateLevel::unknown;
        QTest::newRow("neither given") << "1.0.0" << none << none << AppUpdateLevel::unknown;
        // 1.0.0 is below both limits, and the stricter verdict has to win.
        QTest::newRow("minimum wins over latest") << "1.0.0"
                                                  << "1.1"
                                                  << "2.0" << AppUpdateLevel::forceRequired;
        QTest::newRow("above both") << "3.0.0"
                                    << "1.0"
                                    << "2.0" << AppUpdateLevel::upToDate;
        // One usable limit is enough for a verdict: 1.0.0 is above 0.9, and the unparsable latest
        // version is passed over.
        QTest::newRow("only minimum parses") << "1.0.0"
                                             << "0.9"
                                             << "x" << AppUpdateLevel::upToDate;
        QTest::newRow("empty current") << ""
                                       << "1.0"
                                       << "1.0" << AppUpdateLevel::unknown;
        // Blanks are trimmed around each element as well as around the whole text, so this reads
        // as 1.2, which is below 1.3.
        QTest::newRow("blanks around elements") << " 1 . 2 "
                                                << "1.3" << none << AppUpdateLevel::forceRequired;
    }
    void resolveUpdateLevel()
    {
        QFETCH(QString, current);
        QFETCH(QString, minimum);
        QFETCH(QString, latest);
        QFETCH(AppUpdateLevel, level);
        const auto o = [](const QString &s) { return s == "<none>" ? std::nullopt : std::optional<QString>(s); };
        // The function takes latest before minimum, the reverse of the table's columns, and a swap
        // would still compile as both have the same type. The leading :: reaches the free
        // function, which the slot of the same name hides. Comparing names instead of enum values
        // makes a failure readable.
        QCOMPARE(appUpdateLevelName(::resolveUpdateLevel(current, o(latest), o(minimum))), appUpdateLevelName(level));
    }

    // The text is cut at the plus sign, trimmed and split at the dots. Each element must then be
    // an integer, and a single bad one rejects the whole version rather than being skipped or read
    // as 0.
    void parseVersion_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("parts"); // "none" or comma-separated
        QTest::newRow("plain") << "2.3.1"
                               << "2,3,1";
        QTest::newRow("build part") << "2.3.1+45"
                                    << "2,3,1";
        QTest::newRow("trimmed") << "  1.2 "
                                 << "1,2";
        // A sign belongs to a valid integer, so -2 is kept as a negative element and not rejected.
        QTest::newRow("signs") << "1.-2"
                               << "1,-2";
        QTest::newRow("empty element") << "1..2"
                                       << "none";
        QTest::newRow("letters") << "1.2a"
                                 << "none";
        QTest::newRow("blank") << "   "
                               << "none";
        // Nothing is left to parse once the build part is cut off.
        QTest::newRow("only build") << "+5"
                                    << "none";
    }
    void parseVersion()
    {
        QFETCH(QString, text);
        QFETCH(QString, parts);
        const auto p = ::parseVersion(text);
        // Rejection is an absent result, not an empty list, so these rows end here before the
        // value is dereferenced.
        if (parts == "none") {
            QVERIFY(!p);
            return;
        }
        QVERIFY(p);
        QStringList got;
        for (auto v : *p) {
            got << QString::number(v);
        }
        QCOMPARE(got.join(','), parts);
    }

    // The result is the sign of a compared with b: -1, 0 or 1.
    void compareVersions_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("result");
        QTest::newRow("padding") << "1.4.0"
                                 << "1.4" << 0;
        QTest::newRow("numeric") << "1.9"
                                 << "1.10" << -1;
        QTest::newRow("greater") << "2.0.1"
                                 << "2.0" << 1;
        // An unparsable side gives 0, the same as equal versions. A caller that has to tell these
        // apart must parse the texts itself first.
        QTest::newRow("unparsable") << "x"
                                    << "1.0" << 0;
    }
    void compareVersions()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, result);
        QCOMPARE(::compareVersions(a, b), result);
    }

    // The store link is tried before the download link. A candidate that is not an absolute https
    // URL with a host is passed over, so a bad store link does not spoil a good download link.
    void updateUrl_data()
    {
        QTest::addColumn<QString>("store"); // "<none>" for absent
        QTest::addColumn<QString>("download");
        QTest::addColumn<QString>("expected"); // "" for no URL
        const QString none = QStringLiteral("<none>");
        QTest::newRow("store first") << "https://store.example/app"
                                     << "https://dl.example/x"
                                     << "https://store.example/app";
        QTest::newRow("empty store") << ""
                                     << "https://dl.example/x"
                                     << "https://dl.example/x";
        QTest::newRow("absent store") << none << "https://dl.example/x"
                                      << "https://dl.example/x";
        QTest::newRow("neither") << none << ""
                                 << "";
        QTest::newRow("http refused") << "http://store.example/app" << none << "";
        QTest::newRow("file refused") << "file:///usr/bin/xterm" << none << "";
        QTest::newRow("custom scheme refused") << "ms-settings:windowsupdate" << none << "";
        QTest::newRow("relative refused") << "/download/app.deb" << none << "";
        // The scheme is right here, but the host is empty, so checking the scheme alone would
        // accept it.
        QTest::newRow("no host refused") << "https:///x" << none << "";
        QTest::newRow("bad store, good download") << "javascript:alert(1)"
                                                  << "https://dl.example/x"
                                                  << "https://dl.example/x";
        QTest::newRow("blanks trimmed") << "  https://store.example/a  " << none << "https://store.example/a";
    }
    void updateUrl()
    {
        QFETCH(QString, store);
        QFETCH(QString, download);
        QFETCH(QString, expected);
        const auto o = [](const QString &s) { return s == "<none>" ? std::nullopt : std::optional<QString>(s); };
        AppVersionStatus s;
        s.level = AppUpdateLevel::updateAvailable;
        s.storeUrl = o(store);
        s.downloadUrl = o(download);
        const auto url = s.updateUrl();
        // A null QString equals one without characters, so a missing URL can be compared with the
        // text column directly.
        QCOMPARE(url ? url->toString() : QString(), expected);
    }
};

// The installation identifier.
class TestAppInstallId : public QObject {
    Q_OBJECT
private slots:
    // Dropping the identifier held in memory makes the next resolve() go to Preferences, as it
    // would after a restart.
    void init()
    {
        TestEnv::reset();
        AppInstallId::resetForTests();
    }

    void madeOnceStoredAndKept()
    {
        const auto id = TestEnv::await(AppInstallId::resolve());
        QVERIFY(id);
        // 32 hex digits and 4 hyphens, without the braces that QUuid::toString() adds by default.
        QCOMPARE(id->size(), 36);
        const QUuid uuid(*id);
        QVERIFY(!uuid.isNull());
        QCOMPARE(uuid.version(), QUuid::Random);
        QCOMPARE(Preferences::instance().getString("app_install_id"), id);
        QCOMPARE(TestEnv::await(AppInstallId::resolve()), id);
        // Two resolutions have run by now, but one creation is logged: the second call got the
        // existing identifier.
        QCOMPARE(DebugLogger::instance().recentForTests(),
                 QStringList{"AppInstallId: このインストールの ID を作成した"});

        // The next start reads the stored one and makes nothing new.
        AppInstallId::resetForTests();
        DebugLogger::instance().clearRecentForTests();
        QCOMPARE(TestEnv::await(AppInstallId::resolve()), id);
        QVERIFY(DebugLogger::instance().recentForTests().isEmpty());
    }

    // Both tasks are started before either is awaited, and they are awaited in reverse order so
    // that the result does not hang on the first caller being served first. The single log line
    // shows that one identifier was made, not two with the later one overwriting the earlier.
    void overlappingFirstResolutionsGiveOneId()
    {
        auto a = AppInstallId::resolve();
        auto b = AppInstallId::resolve();
        const auto idB = TestEnv::await(std::move(b));
        const auto idA = TestEnv::await(std::move(a));
        QVERIFY(idA);
        QCOMPARE(idA, idB);
        QCOMPARE(Preferences::instance().getString("app_install_id"), idA);
        QCOMPARE(DebugLogger::instance().recentForTests().count("AppInstallId: このインストールの ID を作成した"), 1);
    }

    // A store that fails gives no identifier at all, not an unsaved one that would be different at
    // the next start. The failure is not remembered either: when the store works again, the next
    // resolve() makes an identifier and saves it.
    void storeFailureGivesNoneAndRetries_data()
    {
        QTest::addColumn<bool>("failReads");
        QTest::newRow("read fails") << true;
        QTest::newRow("write fails") << false;
    }
    void storeFailureGivesNoneAndRetries()
    {
        QFETCH(bool, failReads);
        if (failReads) {
            TestEnv::preferences().setFailReads(true);
        } else {
            TestEnv::preferences().setFailWrites(true);
        }
        QCOMPARE(TestEnv::await(AppInstallId::resolve()), std::nullopt);
        QVERIFY(DebugLogger::instance().loggedForTests("AppInstallId: 取得に失敗した（版の申告をしない）  ERROR: "));
        // Clears both switches whichever was set, as the retry has to read and write.
        TestEnv::preferences().setFailReads(false);
        TestEnv::preferences().setFailWrites(false);
        const auto id = TestEnv::await(AppInstallId::resolve());
        QVERIFY(id);
        QCOMPARE(Preferences::instance().getString("app_install_id"), id);
    }

    // A stored identifier is returned unchanged, so it stays the same over restarts.
    void storedIdIsUsed()
    {
        Preferences::instance().setString("app_install_id", "0b1c3f2e-6a1d-4f3e-9b7a-2c4d5e6f7a8b");
        QCOMPARE(TestEnv::await(AppInstallId::resolve()), opt("0b1c3f2e-6a1d-4f3e-9b7a-2c4d5e6f7a8b"));
    }
};

// The check against the fake hub over real HTTP.
class TestAppVersionCheck : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeHub> m_hub;
    // Points the app's hub client at the fake hub. It is optional because the base URL is not
    // known until init() has started the hub.
    std::optional<TestSession> m_session;

    static QString versionPath() { return QStringLiteral("/api/app/version-status"); }

private slots:
    // Fixes the identity that the expected queries and log lines are written for: brand, variant,
    // version 1.2.3 and build 4. Cases that need another identity override it before they call
    // check(). Resetting the service matters as well, since a check still running from an earlier
    // case would be shared.
    void init()
    {
        TestEnv::reset();
        AppInstallId::resetForTests();
        AppVersionService::resetForTests();
        Brand::setCurrentForTests(BrandId::fernio);
        AppVariant::setCurrentForTests(AppVariantId::sip);
        PlatformInfo::setPackageInfoForTests(PackageInfo{"1.2.3", "4"});
        m_hub = std::make_unique<FakeHub>();
        QVERIFY(m_hub->start());
        m_session.emplace(m_hub->baseUrl());
    }
    void cleanup()
    {
        m_hub.reset();
        m_session.reset();
        Brand::setCurrentForTests(std::nullopt);
        AppVariant::setCurrentForTests(std::nullopt);
        PlatformInfo::resetForTests();
    }

    // Compares the raw query, so the order of the items and their escaping count too. The plus
    // sign before the build number has to travel as %2B, because a bare one may be decoded as a
    // blank; the hub then reads 1.2.3+4 again.
    void exactRequest()
    {
        Preferences::instance().setString("app_install_id", "0b1c3f2e-6a1d-4f3e-9b7a-2c4d5e6f7a8b");
        m_hub->on("GET", versionPath()).reply(200, "{\"minimum_version\":\"1.0.0\"}");
        TestEnv::await(AppVersionService::check());
        QCOMPARE(m_hub->requestCount(), 1);
        const auto r = m_hub->lastRequest();
        QCOMPARE(r.method, QByteArray("GET"));
        QCOMPARE(r.rawPath, QByteArray("/api/app/version-status"));
        // The OS version differs between machines, so this part of the expected query is worked
        // out at run time.
        const QByteArray os = QUrl::toPercentEncoding(PlatformInfo::osVersion());
        QCOMPARE(r.rawQuery, QByteArray("platform=linux&flavor=sip&brand=fernio&install_id=0b1c3f2e-6a1d-4f3e-"
                                        "9b7a-2c4d5e6f7a8b&app_version=1.2.3%2B4&os_version=")
                                 + os);
        QCOMPARE(r.queryValue("app_version"), QString("1.2.3+4"));
        QCOMPARE(r.header("Accept"), QByteArray("application/json"));
        // Nobody has signed in here: the check does not need an account and goes out without a
        // token.
        QVERIFY(!r.hasHeader("Authorization"));
    }

    // Parts that are not known are left out of the query, not sent without a value. Without an
    // identifier there is no install_id, without a build number the plus sign goes too, and
    // without a version app_version is dropped even though a build number is there.
    void queryFollowsBuildAndIdentity_data()
    {
        QTest::addColumn<int>("brand");
        QTest::addColumn<int>("variant");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("build");
        QTest::addColumn<bool>("idFails");
        QTest::addColumn<QString>("queryPrefix");
        // The prefix ends at install_id= because the identifier is made at random in this row.
        QTest::newRow("chat under corvadial")
            << 1 << 1 << "2.0.0"
            << "17" << false << "platform=linux&flavor=chat&brand=corvadial&install_id=";
        QTest::newRow("empty build number")
            << 0 << 0 << "2.0.0"
            << "" << true << "platform=linux&flavor=sip&brand=fernio&app_version=2.0.0&os_version=";
        QTest::newRow("no install id") << 0 << 0 << "2.0.0"
                                       << "9" << true
                                       << "platform=linux&flavor=sip&brand=fernio&app_version=2.0.0%2B9&os_version=";
        QTest::newRow("empty version") << 0 << 0 << ""
                                       << "9" << true << "platform=linux&flavor=sip&brand=fernio&os_version=";
    }
    void queryFollowsBuildAndIdentity()
    {
        QFETCH(int, brand);
        QFETCH(int, variant);
        QFETCH(QString, version);
        QFETCH(QString, build);
        QFETCH(bool, idFails);
        QFETCH(QString, queryPrefix);
        Brand::setCurrentForTests(static_cast<BrandId>(brand));
        AppVariant::setCurrentForTests(static_cast<AppVariantId>(variant));
        PlatformInfo::setPackageInfoForTests(PackageInfo{version, build});
        // With failing reads AppInstallId::resolve() gives no identifier, and the check has to go
        // out all the same.
        TestEnv::preferences().setFailReads(idFails);
        m_hub->on("GET", versionPath()).reply(200, "{}");
        TestEnv::await(AppVersionService::check());
        QCOMPARE(m_hub->requestCount(), 1);
        const QString query = QString::fromLatin1(m_hub->lastRequest().rawQuery);
        QVERIFY2(query.startsWith(queryPrefix), qPrintable(query));
        QCOMPARE(m_hub->lastRequest().hasQueryItem("install_id"), !idFails);
    }

    // An empty token is treated like an absent one: the header is left out instead of being sent
    // as a bare "Bearer".
    void authorizationOnlyWhenSignedIn_data()
    {
        QTest::addColumn<QString>("token"); // "<none>" for no token
        QTest::addColumn<QByteArray>("header");
        QTest::newRow("no token") << "<none>" << QByteArray();
        QTest::newRow("empty token") << "" << QByteArray();
        QTest::newRow("token") << "tok-123" << QByteArray("Bearer tok-123");
    }
    void authorizationOnlyWhenSignedIn()
    {
        QFETCH(QString, token);
        QFETCH(QByteArray, header);
        m_session->signIn(token == "<none>" ? std::nullopt : std::optional<QString>(token));
        m_hub->on("GET", versionPath()).reply(200, "{}");
        TestEnv::await(AppVersionService::check());
        const auto r = m_hub->lastRequest();
        QCOMPARE(r.hasHeader("Authorization"), !header.isEmpty());
        QCOMPARE(r.header("Authorization"), header);
    }

    // Every verdict, every failure path: what the hub answers, what is published, what is logged.
    void verdicts_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<AppUpdateLevel>("level");
        QTest::addColumn<QString>("updateUrl");
        QTest::addColumn<QString>("logLine");

        const QString p = QStringLiteral("AppVersionService.check: ");
        // Expected when an update is called for but neither link can be used. The published level
        // then falls back to unknown, while the log line still names the level that had been
        // reached.
        const QString noUrl = p + "更新先が未登録なので案内しない (fernio_hub#5187) brand=fernio level=";
        // 1.2.3 equals the latest version, so nothing has to be opened and the missing links do
        // not change the verdict.
        QTest::newRow("up to date, no URL needed")
            << 200 << QByteArray("{\"minimum_version\":\"1.0.0\",\"latest_version\":\"1.2.3\"}")
            << AppUpdateLevel::upToDate << ""
            << p + "brand=fernio flavor=sip platform=linux current=1.2.3 min=1.0.0 latest=1.2.3 → upToDate";
        QTest::newRow("update available with store URL")
            << 200
            << QByteArray("{\"minimum_version\":null,\"latest_version\":\"1.3\",\"store_url\":\"https://store.example/"
                          "a\",\"extra\":5}")
            << AppUpdateLevel::updateAvailable << "https://store.example/a"
            << p + "brand=fernio flavor=sip platform=linux current=1.2.3 min=null latest=1.3 → updateAvailable";
        // 2 is below 10 in the second element, so 1.2.3 is under both limits and the minimum
        // decides. The link comes from the download URL, as the store URL offers none.
        QTest::newRow("force with download URL")
            << 200
            << QByteArray("{\"minimum_version\":\"1.10\",\"latest_version\":\"1.10\",\"store_url\":\"\",\"download_"
                          "url\":\"https://dl.example/x.deb\"}")
            << AppUpdateLevel::forceRequired << "https://dl.example/x.deb"
            << p + "brand=fernio flavor=sip platform=linux current=1.2.3 min=1.10 latest=1.10 → forceRequired";
        QTest::newRow("force without URL")
            << 200 << QByteArray("{\"minimum_version\":\"2.0\",\"store_url\":\"\",\"download_url\":null}")
            << AppUpdateLevel::unknown << "" << noUrl + "forceRequired";
        QTest::newRow("update without URL") << 200 << QByteArray("{\"latest_version\":\"2.0\"}")
                                            << AppUpdateLevel::unknown << "" << noUrl + "updateAvailable";
        // Both links are present but neither is https, so this ends like the row without links.
        QTest::newRow("force with non-https URL")
            << 200
            << QByteArray("{\"minimum_version\":\"2.0\",\"store_url\":\"file:///usr/bin/"
                          "xterm\",\"download_url\":\"http://dl.example/x\"}")
            << AppUpdateLevel::unknown << "" << noUrl + "forceRequired";
        // The one unknown row that keeps its link and current version: the answer itself was in
        // order and just named no limits.
        QTest::newRow("nothing to compare")
            << 200 << QByteArray("{\"store_url\":\"https://store.example/a\"}") << AppUpdateLevel::unknown
            << "https://store.example/a"
            << p + "brand=fernio flavor=sip platform=linux current=1.2.3 min=null latest=null → unknown";
        // This body would force an update if it were read, so the status has to be checked before
        // the content.
        QTest::newRow("503") << 503 << QByteArray("{\"minimum_version\":\"9.0\"}") << AppUpdateLevel::unknown << ""
                             << p + "GET /api/app/version-status 想定外ステータス status=503（判定せず）";
        QTest::newRow("500") << 500 << QByteArray("oops") << AppUpdateLevel::unknown << ""
                             << p + "GET /api/app/version-status 想定外ステータス status=500（判定せず）";
        QTest::newRow("404") << 404 << QByteArray("{}") << AppUpdateLevel::unknown << ""
                             << p + "GET /api/app/version-status 想定外ステータス status=404（判定せず）";
        // Valid JSON that is not an object gets a log line of its own, while the malformed and the
        // empty body below end in the general failure line.
        QTest::newRow("array body") << 200 << QByteArray("[1,2]") << AppUpdateLevel::unknown << ""
                                    << p + "200 だが応答形式が不正（判定せず）";
        QTest::newRow("malformed JSON") << 200 << QByteArray("{\"minimum_version\":") << AppUpdateLevel::unknown << ""
                                        << p + "取得失敗（判定せず・締め出さない）  ERROR: ";
        QTest::newRow("empty body") << 200 << QByteArray() << AppUpdateLevel::unknown << ""
                                    << p + "取得失敗（判定せず・締め出さない）  ERROR: ";
        // One member of the wrong type discards the whole answer, including the store link, which
        // would be usable by itself.
        QTest::newRow("member of the wrong type")
            << 200 << QByteArray("{\"minimum_version\":2,\"store_url\":\"https://s.example/\"}")
            << AppUpdateLevel::unknown << "" << p + "取得失敗（判定せず・締め出さない）  ERROR: ";
    }
    void verdicts()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(AppUpdateLevel, level);
        QFETCH(QString, updateUrl);
        QFETCH(QString, logLine);
        m_hub->on("GET", versionPath()).reply(status, body);
        DebugLogger::instance().clearRecentForTests();
        // Connected before the check starts, so that its publication is counted.
        QSignalSpy published(&AppVersionService::notifier(), &ObservableBase::changed);

        const AppVersionStatus result = TestEnv::await(AppVersionService::check());

        QCOMPARE(appUpdateLevelName(result.level), appUpdateLevelName(level));
        // Failed checks publish as well, so an observer hears of the end of a check in every row.
        QCOMPARE(published.count(), 1);
        QCOMPARE(AppVersionService::notifier().value(), result);
        const auto url = result.updateUrl();
        QCOMPARE(url ? url->toString() : QString(), updateUrl);
        // A failed or withheld verdict must equal the bare unknown status, with nothing of the
        // hub's answer left in it. The other rows carry the current version without its build
        // number: 1.2.3, not 1.2.3+4.
        if (result.level == AppUpdateLevel::unknown && updateUrl.isEmpty()) {
            QCOMPARE(result, AppVersionStatus::unknownStatus());
        } else {
            QCOMPARE(result.currentVersion, opt("1.2.3"));
        }
        // Leaves out lines from elsewhere, such as the one AppInstallId writes when the same check
        // makes a new identifier.
        const QStringList lines = DebugLogger::instance().recentForTests().filter("AppVersionService");
        QCOMPARE(lines.size(), 1);
        // Compares the beginning only, since the error text that follows in the failure rows is
        // not fixed by the table.
        QVERIFY2(lines.first().startsWith(logLine), qPrintable(lines.first()));
    }

    // The fields hold the hub's texts as they came. Choosing between the two links is left to
    // updateUrl(), so a reader of storeUrl cannot assume that it can be opened.
    void statusKeepsWhatTheHubSent()
    {
        m_hub->on("GET", versionPath())
            .reply(200, "{\"minimum_version\":\"1.0\",\"latest_version\":\"1.5.0\",\"store_url\":\"\",\"download_url\":"
                        "\"https://dl.example/x\"}");
        const auto s = TestEnv::await(AppVersionService::check());
        QCOMPARE(s.level, AppUpdateLevel::updateAvailable);
        QCOMPARE(s.latestVersion, opt("1.5.0"));
        QCOMPARE(s.storeUrl, opt(""));
        QCOMPARE(s.downloadUrl, opt("https://dl.example/x"));
    }

    // A lost connection ends like an unreadable body: no exception reaches the caller, and the
    // result is the bare unknown status.
    void networkFailureGivesUnknown()
    {
        m_hub->on("GET", versionPath()).drop();
        const auto s = TestEnv::await(AppVersionService::check());
        QCOMPARE(s, AppVersionStatus::unknownStatus());
        QVERIFY(DebugLogger::instance().loggedForTests(
            "AppVersionService.check: 取得失敗（判定せず・締め出さない）  ERROR: "));
        // The error names no path or query.
        QVERIFY(!DebugLogger::instance().loggedForTests("version-status?"));
    }

    // Without a version of its own the app has nothing to compare or report, so the check ends
    // before a request is made. The route would force an update, which shows that its answer plays
    // no part.
    void unreadableVersionSendsNothing()
    {
        PlatformInfo::setPackageInfoForTests(std::nullopt, true);
        m_hub->on("GET", versionPath())
            .reply(200, "{\"minimum_version\":\"9.0\",\"store_url\":\"https://s.example/\"}");
        const auto s = TestEnv::await(AppVersionService::check());
        QCOMPARE(s, AppVersionStatus::unknownStatus());
        QCOMPARE(m_hub->requestCount(), 0);
        QVERIFY(DebugLogger::instance().loggedForTests("AppVersionService.check: 取得失敗（判定せず・締め出さない）"));
    }

    // Here the request is still sent, with the full pre-release text and build number, and the
    // verdict alone stays open: "0-beta" cannot be parsed, so the minimum of 9.0 is not applied.
    void preReleaseVersionIsUnknownWhateverTheHubSays()
    {
        PlatformInfo::setPackageInfoForTests(PackageInfo{"1.4.0-beta", "1"});
        m_hub->on("GET", versionPath())
            .reply(200, "{\"minimum_version\":\"9.0\",\"store_url\":\"https://s.example/\"}");
        const auto s = TestEnv::await(AppVersionService::check());
        QCOMPARE(s.level, AppUpdateLevel::unknown);
        QCOMPARE(m_hub->lastRequest().queryValue("app_version"), QString("1.4.0-beta+1"));
    }

    // Overlapping checks: the notifier holds the result of the check that ended last.
    // A check has no time limit: a second caller shares the running one instead of adding
    // another request that may hang as well.
    void checksWhileOneRunsShareIt()
    {
        // The first answer is held back until release(), the second serves the next request.
        // Against 1.2.3 a minimum of 9.0 gives forceRequired and one of 1.0 gives upToDate, so the
        // verdict tells which answer a check received.
        m_hub->on("GET", versionPath())
            .reply(200, "{\"minimum_version\":\"9.0\",\"store_url\":\"https://s.example/\"}")
            .hold()
            .reply(200, "{\"minimum_version\":\"1.0\"}");
        QSignalSpy published(&AppVersionService::notifier(), &ObservableBase::changed);
        auto first = AppVersionService::check();
        // The first request has to be at the hub before the second check starts, or the two might
        // not overlap.
        QVERIFY(m_hub->waitForHeld(1));
        auto second = AppVersionService::check();
        QVERIFY(m_hub->quietFor());
        QCOMPARE(m_hub->requestCount("GET", versionPath()), 1);
        QCOMPARE(m_hub->release(), 1);
        QCOMPARE(TestEnv::await(std::move(first)).level, AppUpdateLevel::forceRequired);
        QCOMPARE(TestEnv::await(std::move(second)).level, AppUpdateLevel::forceRequired);
        // Two callers were served, but the change is published once, by the check they shared.
        QCOMPARE(published.count(), 1);
        // Once it has ended, the next check asks anew.
        QCOMPARE(TestEnv::await(AppVersionService::check()).level, AppUpdateLevel::upToDate);
        QCOMPARE(m_hub->requestCount("GET", versionPath()), 2);
    }

    // Six account-screen openings while the hub never answers the check: one hung request, and
    // the hub's other requests are still served.
    void hungChecksLeaveOtherRequestsServed()
    {
        m_hub->on("GET", versionPath()).neverAnswer();
        m_hub->on("GET", "/api/user").reply(200, "{\"name\":\"山田\",\"email\":null}");
        // Keeping the tasks makes it possible to ask at the end whether they are still unfinished.
        std::vector<QCoro::Task<AppVersionStatus>> checks;
        checks.reserve(6);
        for (int i = 0; i < 6; ++i) {
            checks.push_back(AppVersionService::check());
        }
        // Waits until the shared request is hanging at the hub, so the calls below really run
        // beside it.
        QVERIFY(FakeHubWait::until([&] { return m_hub->silentCount() == 1; }));
        // Each request is awaited before the next one is sent, so all six have to get through
        // while the check stays open.
        for (int i = 0; i < 6; ++i) {
            HubClient &hub = m_session->hub();
            auto request = hub.request("GET", hub.url(QStringLiteral("/api/user")));
            const HttpResponse answer = TestEnv::await(hub.send(std::move(request)), 3000);
            QCOMPARE(answer.status, 200);
        }
        // Counted again after the other traffic: neither the six checks nor the requests in
        // between led to a second version request.
        QCOMPARE(m_hub->requestCount("GET", versionPath()), 1);
        QCOMPARE(m_hub->silentCount(), 1);
        // A hub that stays silent is not turned into a verdict; the callers simply go on waiting.
        for (const auto &c : checks) {
            QVERIFY(!c.isReady());
        }
        // A later test must not share this check.
        AppVersionService::resetForTests();
    }
};

APP_TEST(TestAppVersionRules);
APP_TEST(TestAppInstallId);
APP_TEST(TestAppVersionCheck);

#include "test_app_version_service.moc"
