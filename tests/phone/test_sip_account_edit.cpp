/*
 * Checks the editing of a SIP account: the port rule, the form rules, the account built on save,
 * the exchange with the hub, and the screen itself. The logic tests set up a SipAccountEditLogic,
 * run an action such as save() and read the outcome from FakeEditView, which records messages,
 * login texts and close results; for a hub-managed account the request FakeHub received is checked
 * as well. The hub starts once and stays up for the whole class, so init() clears its routes and
 * requests and makes a new session and view each time. A test that sends an account to the hub
 * sets the reply before the save.
 */
#include "phone_test_support.h"
#include "sip/sync/sync_fixtures.h"
#include "test_env.h"
#include "test_registry.h"
#include "test_session.h"
#include "ui/ui_test_window.h"

#include "fake_hub/fake_hub.h"

#include "auth/ui/auth_widgets.h"
#include "core/brand/brand_terms.h"
#include "phone/account_edit/sip_account_edit_screen.h"
#include "phone/phone_form.h"
#include "platform/preferences.h"
#include "sip/voip_push_service.h"
#include "ui/app_style.h"
#include "ui/plain_label.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace SyncFixtures;

namespace {

// Stands in for the screen. The questions are answered at once from the fields a test has set, and
// askLogin() refuses, so the logic tests wait for no dialog.
class FakeEditView : public AccountEditView {
public:
    QStringList messages;
    QStringList loginTexts;
    // Each entry is one close(): its result carries the account to keep or says that it was
    // deleted. An empty list means the screen would still be open.
    QList<std::optional<AccountEditResult>> closes;
    // The answer of openAdvanced(). It is read when the logic calls, so it must be set before
    // openAdvancedSettings(); left empty, no settings come back.
    std::optional<AdvancedSettings> advanced;
    bool confirmAnswer = true;

    void showMessage(const QString &text) override { messages << text; }
    QCoro::Task<bool> askLogin(const QString &, const QString &text) override
    {
        loginTexts << text;
        co_return false;
    }
    QCoro::Task<> openLogin() override { co_return; }
    QCoro::Task<std::optional<AdvancedSettings>> openAdvanced(AdvancedSettingsInput) override
    {
        const auto answer = advanced;
        co_return answer;
    }
    QCoro::Task<bool> confirmDelete(const QString &, const QString &) override
    {
        const bool answer = confirmAnswer;
        co_return answer;
    }
    void close(const std::optional<AccountEditResult> &result) override { closes << result; }
};

// Writes the form's values straight into the logic, past the filters of the input fields, so texts
// such as "0" or "pbx:5070" reach the rules in save(). Transport, SIP domain and the switches keep
// what the logic already has.
void fill(SipAccountEditLogic &logic, const QString &label, const QString &host, const QString &port,
          const QString &user, const QString &password)
{
    logic.label = label;
    logic.host = host;
    logic.port = port;
    logic.username = user;
    logic.password = password;
}

SipAccount hubAccount(const QString &syncId = QStringLiteral("s-1"))
{
    return account({.id = QStringLiteral("H1"),
                    .origin = AccountOrigin::hub,
                    .syncId = syncId,
                    .label = QStringLiteral("仕事用"),
                    .sipUri = QStringLiteral("sip:1001@pbx.example")});
}

} // namespace

class TestSipAccountEdit : public QObject {
    Q_OBJECT
    FakeHub hub;
    std::optional<TestSession> session;
    FakeEditView view;

    void signIn(bool in) { session->signIn(in ? std::optional<QString>("tok") : std::nullopt, 1); }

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
        hub.clearRoutes();
        // The hub counts across tests otherwise, and the checks for no request or for exactly one
        // would see those of earlier tests.
        hub.clearRequests();
        view = FakeEditView();
    }

    // The port is optional, so empty and blank texts pass. The limits are tested from both sides:
    // 0 and 65536 fail, 1 and 65535 pass.
    void portRule_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("blanks") << "   "
                                << "";
        QTest::newRow("letters") << "50a0"
                                 << "半角数字で入力してください";
        QTest::newRow("zero") << "0"
                              << "1〜65535 の範囲で入力してください";
        QTest::newRow("above") << "65536"
                               << "1〜65535 の範囲で入力してください";
        QTest::newRow("far above") << "70000"
                                   << "1〜65535 の範囲で入力してください";
        QTest::newRow("top") << "65535"
                             << "";
        QTest::newRow("one") << "1"
                             << "";
    }
    void portRule()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        QCOMPARE(validateSipPortText(text).value_or(QString()), error);
        QVERIFY(!validateSipPortText(std::nullopt));
    }

    // Every rule runs on save, in field order, and each failing field shows its own text.
    void formRules_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QStringList>("errors"); // label, host, port, user, password
        QTest::newRow("all empty") << ""
                                   << ""
                                   << ""
                                   << ""
                                   << ""
                                   << QStringList{"アカウント名を入力してください", "サーバーを入力してください", "",
                                                  "ユーザー名を入力してください", "パスワードを入力してください"};
        QTest::newRow("blank label and user")
            << "  "
            << "pbx"
            << ""
            << " "
            << "pw" << QStringList{"アカウント名を入力してください", "", "", "ユーザー名を入力してください", ""};
        // A port typed after the host is refused and not split off; the error sits on the host
        // field and points to the port field.
        QTest::newRow("port in the host")
            << "a"
            << "pbx:5070"
            << ""
            << "1001"
            << "pw" << QStringList{"", "ポート番号は下のポート欄に入力してください", "", "", ""};
        QTest::newRow("port out of range") << "a"
                                           << "pbx"
                                           << "0"
                                           << "1001"
                                           << "pw" << QStringList{"", "", "1〜65535 の範囲で入力してください", "", ""};
        // Blanks count as a password, while blanks alone in the label or user name are an error.
        QTest::newRow("blank password passes") << "a"
                                               << "pbx"
                                               << ""
                                               << "1001"
                                               << "   " << QStringList{"", "", "", "", ""};
    }
    // Saves a new account with the row's values and compares all five fields, so a field that
    // should pass must have no error. One failing field is enough to keep the screen open.
    void formRules()
    {
        QFETCH(QString, label);
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QStringList, errors);
        SipAccountEditLogic logic(std::nullopt, &view);
        fill(logic, label, host, port, user, password);
        TestEnv::await(logic.save());
        const QList<AccountField> order{AccountField::label, AccountField::host, AccountField::port,
                                        AccountField::username, AccountField::password};
        for (int i = 0; i < order.size(); ++i) {
            QCOMPARE(logic.errorFor(order[i]).value_or(QString()), errors[i]);
        }
        const bool valid = std::all_of(errors.cbegin(), errors.cend(), [](const QString &e) { return e.isEmpty(); });
        QCOMPARE(view.closes.size(), valid ? 1 : 0);
        if (valid) {
            QCOMPARE(view.closes.first()->account->password(), password); // stored as typed
        }
    }

    // Follows the form's values into the account: the blanks around the label go, host and port
    // join to pbx.example:5070 in the server field, and the SIP URI leaves the port out.
    void newAccountIsBuiltFromTheForm()
    {
        SipAccountEditLogic logic(std::nullopt, &view);
        fill(logic, QStringLiteral(" 仕事用 "), QStringLiteral("pbx.example"), QStringLiteral("5070"),
             QStringLiteral("1001"), QStringLiteral("pw"));
        QCOMPARE(logic.computedSipUri(), QStringLiteral("sip:1001@pbx.example"));
        // The switch is the reverse of the stored flag: off here gives syncOptOut() true below.
        logic.syncSwitch = false;
        TestEnv::await(logic.save());
        QCOMPARE(view.closes.size(), 1);
        const SipAccount a = *view.closes.first()->account;
        QCOMPARE(a.label(), QStringLiteral("仕事用"));
        QCOMPARE(a.server(), QStringLiteral("pbx.example:5070"));
        QCOMPARE(a.sipUri(), QStringLiteral("sip:1001@pbx.example"));
        QCOMPARE(a.origin(), AccountOrigin::local);
        QVERIFY(a.syncOptOut());
        QVERIFY(!a.allowBadCert());
        QVERIFY(!a.id().isEmpty());

        SipAccountEditLogic noPort(std::nullopt, &view);
        fill(noPort, QStringLiteral("b"), QStringLiteral("pbx"), QString(), QStringLiteral("7"), QStringLiteral("p"));
        noPort.sipDomain = QStringLiteral("example.jp");
        QCOMPARE(noPort.buildServerField(), QStringLiteral("pbx"));
        QCOMPARE(noPort.buildSipUri(), QStringLiteral("sip:7@example.jp"));
    }

    void portHintFollowsTheTransport()
    {
        signIn(true);
        SipAccountEditLogic logic(std::nullopt, &view);
        QCOMPARE(logic.portHint(), QStringLiteral("空欄時は 5060 （UDP の既定）"));
        TestEnv::await(logic.chooseTransport(QStringLiteral("TLS")));
        QCOMPARE(logic.portHint(), QStringLiteral("空欄時は 5061 （TLS の既定）"));
        QCOMPARE(normalizeTransport(QStringLiteral("tcp")), QStringLiteral("TCP"));
        // A transport it does not know becomes UDP, as "ws" does here; lower case is accepted for
        // one it knows.
        QCOMPARE(normalizeTransport(QStringLiteral("ws")), QStringLiteral("UDP"));
    }

    // Without a hub sign-in TCP and TLS are refused at the choice and again at save.
    void tcpAndTlsNeedASignIn()
    {
        signIn(false);
        SipAccountEditLogic logic(std::nullopt, &view);
        TestEnv::await(logic.chooseTransport(QStringLiteral("TLS")));
        QCOMPARE(logic.transport(), QStringLiteral("UDP"));
        QCOMPARE(view.loginTexts,
                 QStringList{QStringLiteral("TCP / TLS を利用するには、") + BrandTerms::loginRequiredSentence()});

        // Starts with TCP already stored, so chooseTransport() and its refusal are passed by and
        // the check in save() is tested on its own.
        SipAccount tcp = account({.id = QStringLiteral("T1"), .label = QStringLiteral("t")});
        tcp = tcp.copyWith({.transport = QStringLiteral("TCP")});
        SipAccountEditLogic editing(tcp, &view);
        TestEnv::await(editing.save());
        QVERIFY(view.closes.isEmpty());
        QCOMPARE(view.loginTexts.size(), 2);
        // The same logic object saves now, so the sign-in state is read at each save and not kept
        // from the start.
        signIn(true);
        TestEnv::await(editing.save());
        QCOMPARE(view.closes.size(), 1);
        QCOMPARE(view.closes.first()->account->transport(), QStringLiteral("TCP"));
    }

    // A hub-managed account is sent to the hub first; only its acceptance closes the screen. The
    // upstream preferences are stored in every case, before the request.
    void hubUpdate_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("closes");
        // Three replies keep the screen open with a message. 200 closes it without one, and 404
        // does both: it closes the screen and shows a message.
        QTest::newRow("forbidden") << 403 << QByteArray("{}") << "保存できませんでした。組織の管理者にご確認ください。"
                                   << false;
        // The hub's own text "x" is not shown; the user gets the fixed message for this status.
        QTest::newRow("validation") << 422 << QByteArray(R"({"message":"x"})")
                                    << "入力の内容を保存できませんでした。入力し直してください。" << false;
        QTest::newRow("server error") << 500 << QByteArray("{}")
                                      << "保存できませんでした。時間をおいて再度お試しください。" << false;
        QTest::newRow("accepted") << 200 << dump(ojson{{"sip_account", record("s-1", "self", "2024-03-05T00:00:00Z")}})
                                  << "" << true;
        QTest::newRow("gone at the hub") << 404 << QByteArray("{}") << SipAccountEditLogic::notFoundAtHubMessage
                                         << true;
    }
    // Runs one save against each reply. The request and the stored preferences are checked before
    // the early return, so they hold for refused saves too; after that come the account's fields,
    // which differ between 200 and 404.
    void hubUpdate()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(bool, closes);
        signIn(true);
        hub.on("PUT", QStringLiteral("/api/me/sip-accounts/s-1")).reply(status, body);
        SipAccountEditLogic logic(hubAccount(), &view);
        logic.open();
        QVERIFY(logic.isHubManaged());
        logic.password = QStringLiteral("new-pw");
        logic.upstreamDigest = true;
        logic.realm = QStringLiteral(" asterisk ");
        TestEnv::await(logic.save());

        QCOMPARE(hub.requestCount("PUT", QStringLiteral("/api/me/sip-accounts/s-1")), 1);
        const auto sent = hub.lastRequest("PUT", QStringLiteral("/api/me/sip-accounts/s-1")).jsonObject();
        QCOMPARE(sent.value("credentials_password").toString(), QStringLiteral("new-pw"));
        QCOMPARE(sent.value("credentials_username").toString(), QStringLiteral("1001"));
        // The key is the SIP URI without its sip: prefix. The blanks typed around the realm are
        // gone in the stored value.
        QVERIFY(UpstreamAuthPrefs::useDigest(QStringLiteral("1001@pbx.example")));
        QCOMPARE(UpstreamAuthPrefs::realm(QStringLiteral("1001@pbx.example")), QStringLiteral("asterisk"));
        QCOMPARE(view.messages, message.isEmpty() ? QStringList() : QStringList{message});
        QCOMPARE(view.closes.size(), closes ? 1 : 0);
        if (!closes) {
            QCOMPARE(logic.password, QStringLiteral("new-pw")); // the form stays filled
            return;
        }
        const SipAccount saved = *view.closes.first()->account;
        QCOMPARE(saved.password(), QStringLiteral("new-pw"));
        if (status == 200) {
            QCOMPARE(saved.updatedAt(), std::optional<QDateTime>(at("2024-03-05T00:00:00Z")));
            QCOMPARE(saved.origin(), AccountOrigin::hub);
            QCOMPARE(saved.syncId(), std::optional<QString>("s-1"));
        } else {
            // The hub lost it: a local account now, so the next run creates it there again.
            QCOMPARE(saved.origin(), AccountOrigin::local);
            QVERIFY(!saved.syncId());
            QVERIFY(!saved.updatedAt());
            QVERIFY(!saved.syncOptOut());
        }
    }

    void localAndOptedOutAccountsAreNotSent()
    {
        // Signed in, so a missing request is due to the opt-out and not to the sign-in.
        signIn(true);
        SipAccountEditLogic optedOut(hubAccount().copyWith({.syncOptOut = true}), &view);
        QVERIFY(!optedOut.isHubManaged());
        QVERIFY(!optedOut.syncSwitch);
        TestEnv::await(optedOut.save());
        QCOMPARE(hub.requestCount(), 0);
        QVERIFY(view.closes.first()->account->syncOptOut());

        // Turning its switch back on sends it again and it is synchronised again.
        hub.on("PUT", QStringLiteral("/api/me/sip-accounts/s-1"))
            .reply(200, dump(ojson{{"sip_account", record("s-1")}}));
        // Built from the opted-out account again, not from the first save's result. The view is
        // shared, so this save's result is the last entry and not the first.
        SipAccountEditLogic rejoin(hubAccount().copyWith({.syncOptOut = true}), &view);
        rejoin.syncSwitch = true;
        TestEnv::await(rejoin.save());
        QCOMPARE(hub.requestCount(), 1);
        QVERIFY(!view.closes.last()->account->syncOptOut());
    }

    // Opting out closes at once with the account as it was opened, plus the flag: the new label is
    // lost and nothing is sent. Origin and syncId stay, so a later save with the switch back on
    // can address the same record at the hub.
    void optOutDropsTheFormsEdits()
    {
        SipAccountEditLogic logic(hubAccount(), &view);
        logic.label = QStringLiteral("新しい名前");
        logic.setSyncOptOut();
        QCOMPARE(view.closes.size(), 1);
        const SipAccount a = *view.closes.first()->account;
        QCOMPARE(a.label(), QStringLiteral("仕事用"));
        QVERIFY(a.syncOptOut());
        QCOMPARE(a.origin(), AccountOrigin::hub);
        QCOMPARE(a.syncId(), std::optional<QString>("s-1"));
        QCOMPARE(hub.requestCount(), 0);
    }

    // Asks twice on one logic. A refusal closes nothing and the question can be put again; the yes
    // closes with a result marked as deleted.
    void deleteAsksFirst()
    {
        SipAccountEditLogic logic(hubAccount(), &view);
        view.confirmAnswer = false;
        TestEnv::await(logic.confirmDelete());
        QVERIFY(view.closes.isEmpty());
        view.confirmAnswer = true;
        TestEnv::await(logic.confirmDelete());
        QVERIFY(view.closes.first()->isDeleted());
    }

    // The settings pass from the view's answer into the logic and, on save(), into the new
    // account. The codecs are compared as a list, so their order must survive too.
    void advancedSettingsAreTakenIntoTheAccount()
    {
        SipAccountEditLogic logic(std::nullopt, &view);
        AdvancedSettings s;
        s.keepAliveMethod = KeepAliveMethod::crlf;
        s.keepAliveInterval = 30;
        s.codecs = {QStringLiteral("G722/8000"), QStringLiteral("PCMU/8000")};
        view.advanced = s;
        TestEnv::await(logic.openAdvancedSettings());
        QCOMPARE(logic.keepAliveSummary(), QStringLiteral("CRLF / 30 秒"));
        fill(logic, QStringLiteral("a"), QStringLiteral("pbx"), QString(), QStringLiteral("1"), QStringLiteral("p"));
        TestEnv::await(logic.save());
        QCOMPARE(view.closes.first()->account->codecs(), s.codecs);
        QCOMPARE(view.closes.first()->account->keepAliveInterval(), 30);
    }

    // The summary says what goes on the wire: a TCP or TLS connection carries a CRLF in place of
    // an OPTIONS or STUN request.
    void keepAliveSummaryFollowsTheTransport_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::addColumn<int>("method");
        QTest::addColumn<QString>("summary");
        QTest::newRow("UDP, OPTIONS") << "UDP" << int(KeepAliveMethod::options) << "OPTIONS / 15 秒";
        QTest::newRow("UDP, STUN") << "UDP" << int(KeepAliveMethod::stun) << "STUN / 15 秒";
        // OPTIONS is chosen, but TCP carries a CRLF: the summary names CRLF first and adds in
        // brackets that OPTIONS is for UDP. The TLS row with CRLF has no such note, since choice
        // and wire agree.
        QTest::newRow("TCP, OPTIONS") << "TCP" << int(KeepAliveMethod::options)
                                      << "CRLF / 15 秒（OPTIONS は UDP のみ）";
        QTest::newRow("TLS, STUN") << "TLS" << int(KeepAliveMethod::stun) << "CRLF / 15 秒（STUN は UDP のみ）";
        QTest::newRow("TLS, CRLF") << "TLS" << int(KeepAliveMethod::crlf) << "CRLF / 15 秒";
        // With no keep-alive the interval of 15 is left out as well.
        QTest::newRow("TCP, none") << "TCP" << int(KeepAliveMethod::none) << "なし";
    }
    void keepAliveSummaryFollowsTheTransport()
    {
        QFETCH(QString, transport);
        QFETCH(int, method);
        QFETCH(QString, summary);
        signIn(true);
        SipAccountEditLogic logic(std::nullopt, &view);
        AdvancedSettings s;
        s.keepAliveMethod = static_cast<KeepAliveMethod>(method);
        s.keepAliveInterval = 15;
        view.advanced = s;
        TestEnv::await(logic.openAdvancedSettings());
        // Chosen after the settings were taken over, so the summary has to be worked out from the
        // current transport. The test is signed in, because TCP and TLS would be refused
        // otherwise.
        TestEnv::await(logic.chooseTransport(transport));
        QCOMPARE(logic.keepAliveSummary(), summary);
    }

    // The screen: the information line follows the fields; the organisation's account is shown
    // read-only with its banner and no buttons; relaxed certificate checks are said.
    void screenStates()
    {
        // Walks through three screens pushed on one window: a new account, the organisation's
        // account and a hub account with relaxed certificate checks.
        signIn(true);
        UiTestWindow w(QSize(480, 1100));
        QVERIFY(w.exposed());
        auto *screen = new SipAccountEditScreen();
        w.navigator()->push(screen, SipAccountEditScreen::routeName);
        QVERIFY(!screen->sipUriLine()->isVisibleTo(screen));
        QTest::keyClicks(screen->field(AccountField::username)->edit(), QStringLiteral("1001"));
        QTest::keyClicks(screen->field(AccountField::host)->edit(), QStringLiteral("pbx"));
        QCOMPARE(screen->sipUriLine()->text(), QStringLiteral("SIP URI: sip:1001@pbx"));
        QTest::keyClicks(screen->field(AccountField::port)->edit(), QStringLiteral("12a34567"));
        // The letter is dropped and the field stops at five digits: 12a34567 becomes 12345.
        QCOMPARE(screen->field(AccountField::port)->edit()->text(), QStringLiteral("12345"));
        QVERIFY(!screen->deleteButton());
        screen->saveButton()->click();
        // User name, host and port are filled and the label is not, so the label must show an
        // error. save() is a coroutine, so the test polls for it.
        QTRY_VERIFY(!screen->field(AccountField::label)->error().isEmpty());
        PhoneTest::shot(w.window.get(), QStringLiteral("sip_account_edit_new_errors"));

        // The qualifier is needed: the variable org hides the fixture function of the same name
        // inside its own initialiser.
        auto *org = new SipAccountEditScreen(SyncFixtures::org(QStringLiteral("O1"), QStringLiteral("o1")));
        w.navigator()->push(org, SipAccountEditScreen::routeName);
        QVERIFY(!org->saveButton());
        QVERIFY(!org->deleteButton());
        QVERIFY(!org->optOutButton());
        QVERIFY(org->field(AccountField::label)->edit()->isReadOnly());
        QVERIFY(org->findChild<QWidget *>(QStringLiteral("orgBanner")));
        PhoneTest::shot(w.window.get(), QStringLiteral("sip_account_edit_org"));

        // The label holds markup so that the check below can tell that the field shows it as plain
        // text, tags included.
        SipAccount relaxed = hubAccount().copyWith({.label = QStringLiteral("<b>hub</b>"), .allowBadCert = true});
        auto *hubScreen = new SipAccountEditScreen(relaxed);
        w.navigator()->push(hubScreen, SipAccountEditScreen::routeName);
        QVERIFY(hubScreen->badCertificateBanner());
        QVERIFY(hubScreen->optOutButton());
        QVERIFY(hubScreen->deleteButton());
        QVERIFY(!hubScreen->syncSwitch()); // hub-managed: no per-account switch
        QCOMPARE(hubScreen->field(AccountField::label)->edit()->text(), QStringLiteral("<b>hub</b>"));
        hubScreen->upstreamSwitch()->click();
        QVERIFY(hubScreen->realmField()->isVisibleTo(hubScreen));
        TestEnv::drainEvents();
        PhoneTest::shot(w.window.get(), QStringLiteral("sip_account_edit_hub"));
        // The switch no longer promises that the hub never holds the password.
        QVERIFY(!SipAccountEditLogic::upstreamSubtitle.contains(QStringLiteral("平文パスワードを保存せず")));
        QVERIFY(SipAccountEditLogic::upstreamSubtitle.contains(QStringLiteral("TLS")));
    }

    // The screen's side of the refusal in tcpAndTlsNeedASignIn(): the test moves the list to TLS,
    // and the screen has to set it back to UDP, in step with the logic.
    void screenRefusesTlsWhileSignedOut()
    {
        signIn(false);
        UiTestWindow w(QSize(480, 900));
        QVERIFY(w.exposed());
        auto *screen = new SipAccountEditScreen();
        w.navigator()->push(screen, SipAccountEditScreen::routeName);
        const int tls = screen->transportChoice()->findText(QStringLiteral("TLS"));
        screen->transportChoice()->setCurrentIndex(tls);
        // Plays the user's part, as setting the index in code does not send activated().
        emit screen->transportChoice()->activated(tls);
        QTRY_VERIFY(PhoneTest::openDialog(w.window.get()));
        QCOMPARE(screen->transportChoice()->currentText(), QStringLiteral("UDP"));
        QCOMPARE(screen->logic()->transport(), QStringLiteral("UDP"));
        PhoneTest::openDialog(w.window.get())->done(0);
    }
};

APP_TEST(TestSipAccountEdit);
#include "test_sip_account_edit.moc"
