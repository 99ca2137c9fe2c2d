/*
 * Drives the static functions of SipRegistrationStatus and checks the report built by summary(),
 * the getters and the log lines. The class keeps one record for the active account and one for the
 * org account in state shared by all callers, so init() resets it before each test or data row.
 * updateActive() and updateOrg() fill the records, and summary() turns them into text. For the org
 * record, refreshOrgPresenceIfNeeded() supplies a provisional status until updateOrg() has stored
 * an evaluated one, and clearOrg() takes back the status, the endpoint and the evaluated flag.
 */
#include "sip_test_accounts.h"
#include "test_env.h"
#include "test_registry.h"

#include "core/log/debug_logger.h"
#include "sip/sip_registration_status.h"

#include <QTest>

// Registers the enum with Qt's meta-type system for use as a test data column. The macro has to
// stand at global scope, outside the namespace below.
Q_DECLARE_METATYPE(OrgEndpointStatus)

namespace {

// The port is part of the server text and shows up unchanged in the summary, whereas the user name
// 201 comes from the SIP URI.
SipAccount activeAccount() { return TestAccounts::make("a", "pbx.example:5080", "sip:201@pbx.example", "TCP"); }

SipAccount orgAccount()
{
    return TestAccounts::make("o", "org.example", "sip:300@org.example", "UDP", AccountOrigin::org, true);
}

} // namespace

class TestSipRegistrationStatus : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        TestEnv::reset();
        SipRegistrationStatus::resetForTests();
        DebugLogger::instance().clearRecentForTests();
    }

    // With nothing stored, each section shrinks to a heading and one placeholder: 1 title line
    // plus 2 times 2 gives 5.
    void emptySummaryHasFiveLines()
    {
        const QString summary = SipRegistrationStatus::summary();
        QCOMPARE(summary, QStringLiteral("=== SIP REGISTER ステータス (アプリ視点, #995/#1020) ===\n"
                                         "[アクティブSIPアカウント（SIPアカウント画面で選択中）]\n"
                                         "  (未選択 — SIPアカウント画面でアクティブにした SIP アカウントがありません)\n"
                                         "[Fernio SIPアカウント（ルーム通話の発信に使用）]\n"
                                         "  (この端末に Fernio SIPアカウントがありません — 再同期 / backfill が必要)"));
        QCOMPARE(summary.split('\n').size(), 5);
        // summary() itself writes this log line, so the exact list holds only after a single call
        // since the log was cleared.
        QCOMPARE(DebugLogger::instance().recentForTests(),
                 QStringList{"[org-status] summary: active=none state=none org=notProvisioned orgEvaluated=false"});
    }

    void filledSummary()
    {
        SipRegistrationStatus::updateActive(activeAccount(), RegistrationState::failed,
                                            QStringLiteral("Request Timeout"));
        SipRegistrationStatus::updateOrg(orgAccount(), OrgEndpointStatus::dualRegistered);
        QCOMPARE(SipRegistrationStatus::summary(),
                 QStringLiteral("=== SIP REGISTER ステータス (アプリ視点, #995/#1020) ===\n"
                                "[アクティブSIPアカウント（SIPアカウント画面で選択中）]\n"
                                "  ラベル: label-a\n"
                                "  SIP Username: 201\n"
                                "  SIP Server: pbx.example:5080\n"
                                "  プロトコル: TCP\n"
                                "  登録状態: failed (Request Timeout)\n"
                                "[Fernio SIPアカウント（ルーム通話の発信に使用）]\n"
                                "  ラベル: label-o\n"
                                "  SIP Username: 300\n"
                                "  SIP Server: org.example\n"
                                "  プロトコル: UDP\n"
                                "  登録状態: registered（ルーム通話用に併存登録 #942）"));

        // A later success resets the reason: no parentheses.
        SipRegistrationStatus::updateActive(std::nullopt, RegistrationState::registered, QString());
        // The newlines on both sides make this match a whole line. The org line also contains
        // "登録状態: registered", followed by more text, so a shorter pattern would match it as well.
        QVERIFY(SipRegistrationStatus::summary().contains("\n  登録状態: registered\n"));
        // A nullopt account changes the state and reason but keeps the endpoint stored earlier.
        QCOMPARE(SipRegistrationStatus::activeEndpoint()->label, QStringLiteral("label-a"));
    }

    void orgStateTexts_data()
    {
        QTest::addColumn<OrgEndpointStatus>("status");
        QTest::addColumn<QString>("line");
        // Only this row repeats the active state and reason, since both records describe the same
        // account. The other rows run with the same failed active account and do not show it.
        QTest::newRow("activeItself") << OrgEndpointStatus::activeItself
                                      << "  登録状態: failed (Forbidden)（アクティブSIPアカウントと同一）";
        QTest::newRow("onDemand") << OrgEndpointStatus::onDemand
                                  << "  登録状態: on-demand（ルーム会議参加時のみ登録・着信は push 起床 #2275/#1638）";
        QTest::newRow("notRegistered") << OrgEndpointStatus::notRegistered
                                       << "  登録状態: 未登録（ルーム通話用の併存登録ができていません）";
        QTest::newRow("unknown") << OrgEndpointStatus::provisionedStateUnknown
                                 << "  登録状態: 登録状態は未評価（起動直後 / CallKit 応答処理中のため未確認）";
    }
    void orgStateTexts()
    {
        QFETCH(OrgEndpointStatus, status);
        QFETCH(QString, line);
        SipRegistrationStatus::updateActive(activeAccount(), RegistrationState::failed, QStringLiteral("Forbidden"));
        SipRegistrationStatus::updateOrg(orgAccount(), status);
        QCOMPARE(SipRegistrationStatus::summary().split('\n').last(), line);
    }

    // Either condition is enough for the placeholder: a notProvisioned status despite an account,
    // or no account despite another status.
    void notProvisionedOrMissingEndpointShowsBackfillLine()
    {
        SipRegistrationStatus::updateOrg(orgAccount(), OrgEndpointStatus::notProvisioned);
        QVERIFY(SipRegistrationStatus::summary().endsWith(
            "(この端末に Fernio SIPアカウントがありません — 再同期 / backfill が必要)"));
        SipRegistrationStatus::updateOrg(std::nullopt, OrgEndpointStatus::onDemand);
        QVERIFY(SipRegistrationStatus::summary().endsWith(
            "(この端末に Fernio SIPアカウントがありません — 再同期 / backfill が必要)"));
    }

    void emptyFieldsShowFallbacks()
    {
        const SipAccount bare = TestAccounts::withFields(orgAccount(), [](SipAccountFields &f) {
            f.label.clear();
            f.server.clear();
            f.sipUri.clear();
            f.transport.clear();
        });
        SipRegistrationStatus::updateOrg(bare, OrgEndpointStatus::notRegistered);
        const QStringList lines = SipRegistrationStatus::summary().split('\n');
        // With no active account its section has one line below the heading, so the org fields
        // start at index 4: title 0, heading 1, placeholder 2, heading 3. A filled active section
        // has five such lines and would move them to index 8.
        QCOMPARE(lines.mid(4, 4), (QStringList{"  ラベル: (名前なし)", "  SIP Username: (空)", "  SIP Server: (空)",
                                               "  プロトコル: (不明)"}));
    }

    void presenceRefreshAndEvaluation()
    {
        const QList<SipAccount> accounts{activeAccount(), orgAccount()};
        // Finding an org account in the list proves its presence alone, so the status becomes
        // provisionedStateUnknown and the evaluated flag stays false.
        SipRegistrationStatus::refreshOrgPresenceIfNeeded(accounts);
        QCOMPARE(SipRegistrationStatus::orgStatus(), OrgEndpointStatus::provisionedStateUnknown);
        QVERIFY(!SipRegistrationStatus::orgEvaluated());
        QVERIFY(
            DebugLogger::instance().loggedForTests("[org-status] presence refresh (not yet real-evaluated): "
                                                   "org=label-o among 2 accounts → status=provisionedStateUnknown"));

        SipRegistrationStatus::updateOrg(orgAccount(), OrgEndpointStatus::onDemand);
        QVERIFY(DebugLogger::instance().loggedForTests(
            "[org-status] updateOrg (real eval): status=onDemand account=label-o"));
        DebugLogger::instance().clearRecentForTests();
        // The list has no org account, yet onDemand stays: once updateOrg() has run, a refresh
        // leaves the evaluated status alone.
        SipRegistrationStatus::refreshOrgPresenceIfNeeded({});
        QCOMPARE(SipRegistrationStatus::orgStatus(), OrgEndpointStatus::onDemand);
        QCOMPARE(DebugLogger::instance().recentForTests(),
                 QStringList{"[org-status] presence refresh: skip (already real-evaluated, status=onDemand)"});

        SipRegistrationStatus::clearOrg();
        QCOMPARE(SipRegistrationStatus::orgStatus(), OrgEndpointStatus::notProvisioned);
        QVERIFY(!SipRegistrationStatus::orgEvaluated());
        QVERIFY(!SipRegistrationStatus::orgEndpoint());
        // A list without an org account leaves the status at notProvisioned rather than raising it
        // to provisionedStateUnknown.
        SipRegistrationStatus::refreshOrgPresenceIfNeeded({activeAccount()});
        QCOMPARE(SipRegistrationStatus::orgStatus(), OrgEndpointStatus::notProvisioned);
    }

    // Every row stores the same account, so the result can differ only through the status;
    // activeItself and onDemand both count as not dual.
    void dualRegisteredOnlyForDualRegistered_data()
    {
        QTest::addColumn<OrgEndpointStatus>("status");
        QTest::addColumn<bool>("dual");
        QTest::newRow("notProvisioned") << OrgEndpointStatus::notProvisioned << false;
        QTest::newRow("activeItself") << OrgEndpointStatus::activeItself << false;
        QTest::newRow("dualRegistered") << OrgEndpointStatus::dualRegistered << true;
        QTest::newRow("onDemand") << OrgEndpointStatus::onDemand << false;
        QTest::newRow("notRegistered") << OrgEndpointStatus::notRegistered << false;
        QTest::newRow("provisionedStateUnknown") << OrgEndpointStatus::provisionedStateUnknown << false;
    }
    void dualRegisteredOnlyForDualRegistered()
    {
        QFETCH(OrgEndpointStatus, status);
        QFETCH(bool, dual);
        SipRegistrationStatus::updateOrg(orgAccount(), status);
        QCOMPARE(SipRegistrationStatus::dualRegistered(), dual);
    }

    // State and reason are first set to values other than their cleared ones, so the checks cannot
    // pass on the defaults left by init().
    void clearActive()
    {
        SipRegistrationStatus::updateActive(activeAccount(), RegistrationState::failed, QStringLiteral("x"));
        SipRegistrationStatus::clearActive();
        QVERIFY(!SipRegistrationStatus::activeEndpoint());
        QCOMPARE(SipRegistrationStatus::state(), RegistrationState::none);
        QCOMPARE(SipRegistrationStatus::failReason(), QString());
    }
};
APP_TEST(TestSipRegistrationStatus);

#include "test_sip_registration_status.moc"
