/*
 * Checks how an account becomes a registration with the SIP agent, with FakeSipChannel recording
 * the calls in place of the native side. A registration derives host, port and domain from the
 * account, sends initialize and then register, and runs on a shared chain so that two
 * registrations cannot mix. Further tables cover the pure functions around it: connection
 * derivation, user agent, usability when signed out, the certificate notice and the choice of the
 * hub's org account. The fixture installs the fake before each test and drains the chain before
 * removing it.
 */
#include "fake_sip_channel.h"
#include "sip_test_accounts.h"
#include "test_env.h"
#include "test_registry.h"

#include "core/brand/app_variant.h"
#include "core/log/debug_logger.h"
#include "platform/platform_info.h"
#include "sip/account_registration.h"

#include <QTest>

#include <memory>

// QTest data columns hold their values by meta type; this declaration lets the tables use an
// optional string in addColumn and QFETCH.
Q_DECLARE_METATYPE(std::optional<QString>)

class TestAccountRegistration : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<FakeSipChannel> m_fake;

private slots:
    void init()
    {
        TestEnv::reset();
        SipClient::resetForTests();
        m_fake = std::make_unique<FakeSipChannel>();
        // The channel gets a plain pointer while m_fake keeps ownership, so the fake must outlive
        // its use as the instance.
        SipChannel::setInstance(m_fake.get());
        // selectHubOrgAccountTable compares the entire recent log, so nothing from an earlier test
        // may remain in it.
        DebugLogger::instance().clearRecentForTests();
        AppVariant::setCurrentForTests(AppVariantId::sip);
    }
    void cleanup()
    {
        // A registration still queued on the shared chain would otherwise run after the fake is
        // gone. The order is drain, detach, destroy.
        TestEnv::await(registrationChain().drain());
        SipChannel::setInstance(nullptr);
        m_fake.reset();
        AppVariant::setCurrentForTests(std::nullopt);
    }

    void registrationSendsInitializeThenRegister()
    {
        // The server and the URI name different hosts here, which shows where each value goes:
        // pbx.example and 5080 to initialize, example.jp to register as the domain.
        SipAccount a = TestAccounts::make("a", "pbx.example:5080", "sip:201@example.jp", "udp");
        a = TestAccounts::withFields(a, [](SipAccountFields &f) {
            f.codecs = {"PCMA/8000", "PCMU/8000"};
            f.dtmfMode = DtmfMode::sipInfo;
            f.keepAliveMethod = KeepAliveMethod::crlf;
            f.keepAliveInterval = 25;
            f.allowBadCert = true;
            f.mediaEncryption = MediaEncryption::required;
        });
        TestEnv::await(registerSipAccount(SipClient(), a, "UA"));
        QCOMPARE(m_fake->methods(), (QStringList{"initialize", "register"}));
        // Comparing whole maps also catches an argument that is surplus or sent with the wrong
        // call. Connection, certificate, codec and DTMF settings belong to initialize.
        QCOMPARE(m_fake->last("initialize").args(), (QVariantMap{{"serverHost", "pbx.example"},
                                                                 {"serverPort", 5080},
                                                                 {"transport", "udp"},
                                                                 {"allowBadCert", true},
                                                                 {"userAgent", "UA"},
                                                                 {"codecs", QStringList{"PCMA/8000", "PCMU/8000"}},
                                                                 {"dtmfMode", "sipInfo"}}));
        // Credentials, keep-alive and media encryption belong to register. The username 201 is the
        // part of the URI between the scheme and the at sign, and the required encryption is sent
        // as the word mandatory.
        QCOMPARE(m_fake->last("register").args(), (QVariantMap{{"username", "201"},
                                                               {"password", "pw-a"},
                                                               {"domain", "example.jp"},
                                                               {"displayName", "name-a"},
                                                               {"keepAliveMethod", "crlf"},
                                                               {"keepAliveInterval", 25},
                                                               {"mediaEncryption", "mandatory"}}));

        // Every registration of the active account initialises again.
        TestEnv::await(registerSipAccount(SipClient(), a, "UA"));
        QCOMPARE(m_fake->count("initialize"), 2);
    }

    void mediaEncryptionReachesTheAgent_data()
    {
        QTest::addColumn<int>("encryption");
        QTest::addColumn<QString>("policy");
        // Two of the three words differ from the enum names: required becomes mandatory and
        // autoMode becomes optional. A rename on either side would have to keep this mapping.
        QTest::newRow("required") << int(MediaEncryption::required) << "mandatory";
        QTest::newRow("none") << int(MediaEncryption::none) << "none";
        QTest::newRow("auto") << int(MediaEncryption::autoMode) << "optional";
    }
    void mediaEncryptionReachesTheAgent()
    {
        QFETCH(int, encryption);
        QFETCH(QString, policy);
        const SipAccount a =
            TestAccounts::withFields(TestAccounts::make("a", "h", "sip:1@h"), [&](SipAccountFields &f) {
                f.mediaEncryption = static_cast<MediaEncryption>(encryption);
            });
        TestEnv::await(registerSipAccount(SipClient(), a, "UA"));
        // With the account's registration: it decides SRTP for the calls through that account.
        QCOMPARE(m_fake->last("register").arg("mediaEncryption").toString(), policy);
        QVERIFY(!m_fake->last("initialize").args().contains("mediaEncryption"));
    }

    void twoQuickRegistrationsNeverInterleave()
    {
        const SipAccount a = TestAccounts::make("a", "one.example", "sip:1@one.example");
        const SipAccount b = TestAccounts::make("b", "two.example", "sip:2@two.example");
        // Leaves the first initialize unanswered, so the first registration is stuck halfway when
        // the second is requested.
        const int held = m_fake->hold("initialize");
        auto first = registerSipAccount(SipClient(), a, "UA");
        auto second = registerSipAccount(SipClient(), b, "UA");
        TestEnv::drainEvents();
        // Even after the event loop has run, the second account has sent nothing: it waits for the
        // first registration to finish, not just for its turn to call.
        QCOMPARE(m_fake->methods(), QStringList{"initialize"});
        m_fake->release(held);
        TestEnv::await(std::move(first));
        TestEnv::await(std::move(second));
        QCOMPARE(m_fake->methods(), (QStringList{"initialize", "register", "initialize", "register"}));
        // The order of method names alone would not show a mix-up between accounts, so the
        // arguments are checked too: calls 0 and 1 belong to a, calls 2 and 3 to b.
        QCOMPARE(m_fake->invocations()[0].arg("serverHost").toString(), QStringLiteral("one.example"));
        QCOMPARE(m_fake->invocations()[1].arg("domain").toString(), QStringLiteral("one.example"));
        QCOMPARE(m_fake->invocations()[2].arg("serverHost").toString(), QStringLiteral("two.example"));
        QCOMPARE(m_fake->invocations()[3].arg("domain").toString(), QStringLiteral("two.example"));
    }

    void failedRegistrationDoesNotBlockTheNext()
    {
        const SipAccount a = TestAccounts::make("a", "one.example", "sip:1@one.example");
        const SipAccount b = TestAccounts::make("b", "two.example", "sip:2@two.example");
        const int held = m_fake->hold("initialize");
        auto first = registerSipAccount(SipClient(), a, "UA");
        auto second = registerSipAccount(SipClient(), b, "UA");
        // Answers the held call with an error. The first registration must report it to its own
        // caller, while the chain goes on to the second.
        m_fake->releaseWithError(held, "E", "bind failed");
        QCOMPARE(TestEnv::awaitError(std::move(first)), std::optional<QString>("NativeChannelError(E, bind failed)"));
        TestEnv::await(std::move(second));
        // The failed initialize skipped its register; the next registration ran in full.
        QCOMPARE(m_fake->methods(), (QStringList{"initialize", "initialize", "register"}));
        QCOMPARE(m_fake->last("register").arg("domain").toString(), QStringLiteral("two.example"));
    }

    void failedRegisterFailsTheRegistration()
    {
        // Here initialize succeeds and the later call is refused, so an error from either step has
        // to reach the caller.
        m_fake->fail("register", "403", "Forbidden");
        const auto error =
            TestEnv::awaitError(registerSipAccount(SipClient(), TestAccounts::make("a", "h", "sip:1@h"), "UA"));
        QCOMPARE(error, std::optional<QString>("NativeChannelError(403, Forbidden)"));
    }

    void deriveConnectionTable_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("sipUri");
        QTest::addColumn<QString>("transport");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("transportName");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("domain");
        // The server text is split at its port: pbx:5080 gives host pbx and port 5080. The domain
        // comes from the URI, not from the server.
        QTest::newRow("explicit port") << "pbx:5080"
                                       << "sip:201@example.jp"
                                       << "UDP"
                                       << "pbx" << 5080 << "udp"
                                       << "201"
                                       << "example.jp";
        // Without an at sign the URI has no domain, so the server's host pbx takes its place.
        // Without a port in the server, UDP uses 5060.
        QTest::newRow("no at: host is the domain") << "pbx"
                                                   << "sip:201"
                                                   << "UDP"
                                                   << "pbx" << 5060 << "udp"
                                                   << "201"
                                                   << "pbx";
        // TLS has its own default port, 5061. The transport is matched without regard to case, as
        // this row, UDP and Tcp show together.
        QTest::newRow("tls lower case default port") << "secure.example"
                                                     << "sip:1@d"
                                                     << "tls"
                                                     << "secure.example" << 5061 << "tls"
                                                     << "1"
                                                     << "d";
        QTest::newRow("tcp") << "h"
                             << "2@d"
                             << "Tcp"
                             << "h" << 5060 << "tcp"
                             << "2"
                             << "d";
        // A transport that is not recognised is no error; it falls back to UDP and the UDP default
        // port.
        QTest::newRow("unknown transport is udp") << "h"
                                                  << "sip:3@d"
                                                  << "WS"
                                                  << "h" << 5060 << "udp"
                                                  << "3"
                                                  << "d";
        // The sip: prefix is removed only in lower case. SIP:4@d therefore keeps its prefix and
        // gives the username SIP:4.
        QTest::newRow("upper-case scheme stays") << "h"
                                                 << "SIP:4@d"
                                                 << "UDP"
                                                 << "h" << 5060 << "udp"
                                                 << "SIP:4"
                                                 << "d";
        // The split is at the first at sign, so sip:a@b@c gives the username a and the domain b@c.
        QTest::newRow("first at splits") << "h"
                                         << "sip:a@b@c"
                                         << "UDP"
                                         << "h" << 5060 << "udp"
                                         << "a"
                                         << "b@c";
    }
    void deriveConnectionTable()
    {
        QFETCH(QString, server);
        QFETCH(QString, sipUri);
        QFETCH(QString, transport);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, transportName);
        QFETCH(QString, username);
        QFETCH(QString, domain);
        // sipDomain plays no part in the connection.
        const SipAccount a = TestAccounts::withFields(TestAccounts::make("x", server, sipUri, transport),
                                                      [](SipAccountFields &f) { f.sipDomain = "ignored.example"; });
        // A pure derivation from the account's fields: nothing is sent, so the fake channel plays
        // no part in this table.
        const SipConnectionParams c = deriveConnection(a);
        QCOMPARE(c.host, host);
        QCOMPARE(c.port, port);
        QCOMPARE(valueName(c.transport), transportName);
        QCOMPARE(c.username, username);
        QCOMPARE(c.domain, domain);
    }

    void userAgent_data()
    {
        QTest::addColumn<int>("variant");
        QTest::addColumn<std::optional<QString>>("version");
        QTest::addColumn<QString>("expected");
        QTest::newRow("sip with version")
            << int(AppVariantId::sip) << std::optional<QString>("1.4.2") << "FernioSIP/1.4.2 (Linux; sip)";
        // An empty version counts as no version: the slash is dropped along with it, so no bare
        // "FernioSIP/" is sent.
        QTest::newRow("chat empty version")
            << int(AppVariantId::chat) << std::optional<QString>("") << "FernioSIP (Linux; chat)";
        QTest::newRow("no version") << int(AppVariantId::sip) << std::optional<QString>() << "FernioSIP (Linux; sip)";
    }
    void userAgent()
    {
        QFETCH(int, variant);
        QFETCH(std::optional<QString>, version);
        QFETCH(QString, expected);
        // The word after the platform is taken from the current variant, not from an argument, so
        // it has to be set before the call. The fixture's cleanup undoes it.
        AppVariant::setCurrentForTests(static_cast<AppVariantId>(variant));
        QCOMPARE(sipUserAgent("Linux", version), expected);
    }

    void applicationUserAgentUsesPlatformAndVersion()
    {
        PlatformInfo::setPackageInfoForTests(PackageInfo{"2.0.1", "77"});
        QCOMPARE(applicationSipUserAgent(), QStringLiteral("FernioSIP/2.0.1 (Linux; sip)"));
        // With no package information the version is left out and the rest of the text stays as it
        // was.
        PlatformInfo::setPackageInfoForTests(std::nullopt, true);
        QCOMPARE(applicationSipUserAgent(), QStringLiteral("FernioSIP (Linux; sip)"));
    }

    void usability_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("usable");
        // When signed out, accounts on TLS and TCP are not usable while UDP ones are. Signing in
        // makes the TLS account usable, and the case of the transport name does not matter.
        QTest::newRow("tls signed out") << "TLS" << false << false;
        QTest::newRow("tcp lower signed out") << "tcp" << false << false;
        QTest::newRow("udp signed out") << "UDP" << false << true;
        QTest::newRow("tls signed in") << "tls" << true << true;
    }
    void usability()
    {
        QFETCH(QString, transport);
        QFETCH(bool, signedIn);
        QFETCH(bool, usable);
        QCOMPARE(isAccountUsable(TestAccounts::make("a", "h", "sip:1@h", transport), signedIn), usable);
    }

    void badCertificateNoticeOnlyWhenRelaxed()
    {
        const SipAccount strict = TestAccounts::make("a", "h", "sip:1@h", "TLS");
        QVERIFY(!badCertificateNotice(strict));
        // Copies the strict account and changes one field, so the notice can only come from
        // allowBadCert.
        const SipAccount relaxed = TestAccounts::withFields(strict, [](SipAccountFields &f) { f.allowBadCert = true; });
        QCOMPARE(badCertificateNotice(relaxed),
                 std::optional<QString>("TLS 証明書の検証を緩めています（このアカウントのみ）"));
    }

    void selectHubOrgAccountTable_data()
    {
        // Each account is written as id:origin:mark:server. The mark 1 stands for isPbxExtension,
        // and the server may carry a port of its own, as in e2:org:1:pbx.example:5060.
        QTest::addColumn<QStringList>("accounts");
        QTest::addColumn<std::optional<QString>>("hubHost");
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::addColumn<QString>("logLine");
        const std::optional<QString> none;
        // The mark counts for org accounts only: b is marked but comes from the hub, so there is
        // no candidate.
        QTest::newRow("no org accounts") << QStringList{"a:local:0:h", "b:hub:1:h"} << none << none
                                         << "[account-select] selectHubOrgAccount → null (no org accounts among 2)";
        // A single marked org account wins at once, without a hub host to compare with.
        QTest::newRow("one pbx extension")
            << QStringList{"a:org:0:h", "b:org:1:x"} << none << std::optional<QString>("b") << "";
        // With no marked account and no hub host, an org account is taken if it is the only one.
        QTest::newRow("one unmarked org no hub host")
            << QStringList{"a:local:0:h", "o:org:0:h"} << none << std::optional<QString>("o") << "";
        QTest::newRow("two unmarked ambiguous")
            << QStringList{"o1:org:0:h", "o2:org:0:h"} << none << none
            << "[account-select] selectHubOrgAccount → null (no isPbxExtension, no hubHost, orgs=2 ambiguous)";
        // An empty hub host behaves like a missing one, down to the same log line.
        QTest::newRow("two unmarked empty hub host is no hub host")
            << QStringList{"o1:org:0:h", "o2:org:0:h"} << std::optional<QString>("") << none
            << "[account-select] selectHubOrgAccount → null (no isPbxExtension, no hubHost, orgs=2 ambiguous)";
        // With several marked accounts the hub host decides. It is compared without case and
        // without the port, so e2 and e3 both match PBX.Example, and the first in the list is
        // returned.
        QTest::newRow("two extensions, hub host case-insensitive")
            << QStringList{"e1:org:1:other.example", "e2:org:1:pbx.example:5060", "e3:org:1:PBX.example"}
            << std::optional<QString>("PBX.Example") << std::optional<QString>("e2") << "";
        QTest::newRow("two extensions, no match")
            << QStringList{"e1:org:1:a", "e2:org:1:b"} << std::optional<QString>("c") << none
            << "[account-select] selectHubOrgAccount → null (own extensions=2 but no hubHost match; hubHost=c)";
        QTest::newRow("two extensions, no hub host")
            << QStringList{"e1:org:1:a", "e2:org:1:b"} << none << none
            << "[account-select] selectHubOrgAccount → null (own extensions=2 but no hubHost match; hubHost=null)";
        // The unmarked accounts follow the same host rule: B:5070 matches b.
        QTest::newRow("unmarked, hub host matches")
            << QStringList{"o1:org:0:a", "o2:org:0:B:5070"} << std::optional<QString>("b")
            << std::optional<QString>("o2") << "";
        QTest::newRow("unmarked, hub host not found")
            << QStringList{"o1:org:0:a", "o2:org:0:b"} << std::optional<QString>("c") << none
            << "[account-select] selectHubOrgAccount → null (no isPbxExtension; hubHost=c not found among 2 org "
               "accounts)";
        // A hub host that does not match rules out even the only org account. That differs from
        // the row without a hub host, where a lone account is taken.
        QTest::newRow("single unmarked, hub host not found")
            << QStringList{"o1:org:0:a"} << std::optional<QString>("c") << none
            << "[account-select] selectHubOrgAccount → null (no isPbxExtension; hubHost=c not found among 1 org "
               "accounts)";
    }
    void selectHubOrgAccountTable()
    {
        QFETCH(QStringList, accounts);
        QFETCH(std::optional<QString>, hubHost);
        QFETCH(std::optional<QString>, expected);
        QFETCH(QString, logLine);
        const auto found = selectHubOrgAccount(TestAccounts::parse(accounts), hubHost);
        QCOMPARE(found ? std::optional<QString>(found->id()) : std::nullopt, expected);
        const QStringList logged = DebugLogger::instance().recentForTests();
        // A successful choice logs nothing and a failed one logs exactly one line with its reason,
        // so the log alone tells which branch was taken.
        QCOMPARE(logged, logLine.isEmpty() ? QStringList() : QStringList{logLine});
    }
};
APP_TEST(TestAccountRegistration);

#include "test_account_registration.moc"
