/*
 * Drives SIP registration end to end: SipClient talks to a real agent process, which registers
 * with a kamailio started on the loopback address. One kamailio serves the whole class, while each
 * test gets its own agent, working directory and event listener. The listener appends registration
 * events to m_seen, and the tests wait on that list, then compare it with kamailio's log and
 * bindings and with the texts shown to the user. Teardown order matters: queued registrations
 * finish first, then the client is disposed, and the agent goes last, once the channel no longer
 * points to it.
 */
#include "sip/sip_test_accounts.h"
#include "sip_peers/agent_process.h"
#include "sip_peers/kamailio_peer.h"
#include "sip_peers/peer_process.h"
#include "sip_peers/sip_datagrams.h"
#include "test_env.h"
#include "test_registry.h"

#include "core/log/debug_logger.h"
#include "platform/sip_agent_process.h"
#include "sip/account_registration.h"
#include "sip/registration_coordinator.h"
#include "sip/sip_client.h"
#include "sip/sip_registration_status.h"
#include "sip/utils/connection_diagnosis.h"
#include "sip/utils/sip_reason.h"

#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <csignal>
#include <memory>

#include <sys/types.h>

using SipPeers::KamailioPeer;

namespace {

// A copy of one registration event, kept so that tests can search what happened after the event
// itself is gone.
struct SeenRegistration {
    RegistrationState state;
    QString reason;
    // Empty for the active account; the org account registered beside it carries its own id.
    std::optional<QString> accountId;
    // The SIP response code, or 0 when the failure came without a SIP answer, as with a dead port
    // or a stopped agent.
    int code;
    int status;
};

} // namespace

// SipClient, the registration chain and the co-registration driving the real agent, in its own
// process as the application runs it, against kamailio on 127.0.0.1.
class TestSipEngineEndToEnd : public QObject {
    Q_OBJECT
private:
    // Holds kamailio's directory and one for each agent. It is declared first and so destroyed
    // last, after the members that use it.
    QTemporaryDir m_dir;
    KamailioPeer m_kamailio;
    // SipChannel is given the bare pointer, so the channel must be reset before this is destroyed.
    std::unique_ptr<SipAgentProcess> m_agent;
    std::unique_ptr<QObject> m_listener;
    // Grows during the whole test and is not trimmed after a match, so an early event still
    // satisfies a later wait.
    QList<SeenRegistration> m_seen;
    QStringList m_streamErrors;
    // Numbers the agent directories, so that an agent does not start in the leftovers of the one
    // before.
    int m_case = 0;

    // The port goes into the server string only; the SIP address names the bare host. The codec
    // list is fixed to two entries, so the tests do not depend on the default selection.
    SipAccount account(const QString &id, const QString &user, const QString &password, int port,
                       AccountOrigin origin = AccountOrigin::local, bool pbx = false,
                       const QString &transport = QStringLiteral("UDP"))
    {
        return TestAccounts::withFields(TestAccounts::make(id, QStringLiteral("127.0.0.1:%1").arg(port),
                                                           "sip:" + user + "@127.0.0.1", transport, origin, pbx),
                                        [&](SipAccountFields &f) {
                                            f.password = password;
                                            f.codecs = {QStringLiteral("PCMU/8000"), QStringLiteral("PCMA/8000")};
                                        });
    }

    // Returns the oldest event that matches state and account, also one that arrived before the
    // call, or nothing after the timeout. A timeout of 0 is used to check that no such event has
    // been seen so far. To wait for a second registration use registeredCount, since this function
    // would return the first one.
    std::optional<SeenRegistration> waitFor(RegistrationState state, const std::optional<QString> &accountId,
                                            int timeoutMs = 15000)
    {
        std::optional<SeenRegistration> found;
        SipPeers::waitUntil(
            [&] {
                for (const auto &s : m_seen) {
                    if (s.state == state && s.accountId == accountId) {
                        found = s;
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return found;
    }

    QString seenText() const
    {
        QStringList out;
        for (const auto &s : m_seen) {
            out << QStringLiteral("%1 %2 code=%3 reason=%4")
                       .arg(valueName(s.state), s.accountId.value_or("-"))
                       .arg(s.code)
                       .arg(s.reason);
        }
        return out.join('\n');
    }

    // The active account 1001 and the org account 1002 registered through the agent.
    void registerBoth(RegistrationCoordinator &coordinator)
    {
        SipClient client;
        const SipAccount active = account("act", "1001", "pw1001", m_kamailio.port());
        const SipAccount org = account("org-ext", "1002", "pw1002", m_kamailio.port(), AccountOrigin::org, true);
        // The listener passes only state and reason to the status record, never the account, so
        // the account has to be set here before events come in.
        SipRegistrationStatus::updateActive(active);
        TestEnv::await(registerSipAccount(client, active, applicationSipUserAgent()), 20000);
        // The awaited call and the event are separate things: the registration counts as done only
        // when the event has been seen.
        QVERIFY(waitFor(RegistrationState::registered, std::nullopt));
        // Both accounts are handed over, and the coordinator has to pick out the org one and leave
        // the active one alone.
        TestEnv::await(coordinator.ensureOrgRegistered({active, org}, active, applicationSipUserAgent()), 20000);
        QVERIFY(waitFor(RegistrationState::registered, QStringLiteral("org-ext")));
    }

    // Counts over the whole test, so a value of 2 means that the account was registered again
    // after its first time.
    int registeredCount(const std::optional<QString> &accountId) const
    {
        return static_cast<int>(std::count_if(m_seen.cbegin(), m_seen.cend(), [&](const SeenRegistration &s) {
            return s.state == RegistrationState::registered && s.accountId == accountId;
        }));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        KamailioPeer::Options k;
        // Only these two users exist on the registrar. The passwords match those in registerBoth,
        // and wrongPassword departs from them on purpose.
        k.users = {{QStringLiteral("1001"), QStringLiteral("pw1001")},
                   {QStringLiteral("1002"), QStringLiteral("pw1002")}};
        QVERIFY2(m_kamailio.start(m_dir.path() + QStringLiteral("/kamailio"), k), qPrintable(m_kamailio.log()));
    }

    void init()
    {
        TestEnv::reset();
        SipClient::resetForTests();
        // The counter goes up first, so the first test works in agent-1.
        m_agent = std::make_unique<SipAgentProcess>(SipPeers::agentProcessOptions(
            SipPeers::loopbackAgent(m_dir.path() + QStringLiteral("/agent-%1").arg(++m_case))));
        // Must come before listening, because the client reaches the agent through this channel.
        SipChannel::setInstance(m_agent.get());
        m_seen.clear();
        m_streamErrors.clear();
        // Owner of the subscription: deleting it in cleanup ends the listening, so events do not
        // reach a later test.
        m_listener = std::make_unique<QObject>();
        SipClient().eventStream().listen(
            m_listener.get(),
            [this](const SipEventPtr &e) {
                if (auto r = e->as<RegistrationStateEvent>()) {
                    m_seen.append({r->state, r->reason, r->accountId, r->code, r->status});
                    // As the phone screen feeds the status record: events of the active account only.
                    if (!r->accountId) {
                        // Passes on a reason only for a failure. Other states get an empty string,
                        // so text from an earlier failure does not linger in the summary.
                        SipRegistrationStatus::updateActive(
                            std::nullopt, r->state, r->state == RegistrationState::failed ? r->reason : QString());
                    }
                }
            },
            [this](const QString &error) { m_streamErrors << error; });
        SipRegistrationStatus::resetForTests();
    }

    void cleanup()
    {
        // Printed before the teardown, which would add its own unregistration events to the list.
        if (QTest::currentTestFailed()) {
            qInfo().noquote() << "registration events:\n" << seenText();
            qInfo().noquote() << "kamailio log (tail):\n" << m_kamailio.log().right(4000);
        }
        // Queued registration work has to finish before the client is disposed, or a waiting step
        // would run against an engine that is already shut down.
        TestEnv::await(registrationChain().drain(), 30000);
        TestEnv::await(SipClient().dispose(), 15000);
        m_listener.reset();
        // Takes the pointer out of the channel before the agent behind it is deleted.
        SipChannel::setInstance(nullptr);
        m_agent.reset();
    }

    void cleanupTestCase() { m_kamailio.stop(); }

    void registerCoRegisterAndUnregister()
    {
        SipClient client;
        SipAccount active = account("act", "1001", "pw1001", m_kamailio.port());
        // The agent must take every media encryption the account can ask for.
        active = TestAccounts::withFields(active,
                                          [](SipAccountFields &f) { f.mediaEncryption = MediaEncryption::required; });
        const SipAccount org = account("org-ext", "1002", "pw1002", m_kamailio.port(), AccountOrigin::org, true);
        const QString ua = applicationSipUserAgent();
        SipRegistrationStatus::updateActive(active);

        TestEnv::await(registerSipAccount(client, active, ua), 20000);
        const auto registered = waitFor(RegistrationState::registered, std::nullopt);
        QVERIFY(registered);
        QCOMPARE(registered->code, 200);
        QVERIFY(SipClient::isInitialized());
        // Seen from the registrar's side: the log line proves that the request arrived, with the
        // right user and the application's own user agent text.
        QVERIFY2(m_kamailio.log().contains("REGISTER ok user=1001 ua=[" + ua + "]"),
                 qPrintable(m_kamailio.log().right(2000)));
        QVERIFY(SipRegistrationStatus::summary().contains("\n  登録状態: registered\n"));

        // The org account beside it, under its own id.
        RegistrationCoordinator coordinator(client);
        TestEnv::await(coordinator.ensureOrgRegistered({active, org}, active, ua), 20000);
        const auto orgRegistered = waitFor(RegistrationState::registered, QStringLiteral("org-ext"));
        QVERIFY(orgRegistered);
        QCOMPARE(orgRegistered->code, 200);
        QVERIFY(m_kamailio.log().contains("REGISTER ok user=1002"));
        QVERIFY(coordinator.holdsRegistration());
        // Asked again with nothing changed: nothing is sent.
        const int before = m_seen.size();
        TestEnv::await(coordinator.ensureOrgRegistered({active, org}, active, ua));
        // The log line is the evidence that the coordinator noticed the unchanged account and
        // skipped the registration.
        QVERIFY(DebugLogger::instance().loggedForTests(
            "[RegistrationCoordinator] ensureOrgRegistered: no-op (already registered id=org-ext)"));

        TestEnv::await(coordinator.clearOrgRegistration(), 20000);
        QVERIFY(waitFor(RegistrationState::unregistered, QStringLiteral("org-ext")));
        QVERIFY(!coordinator.holdsRegistration());
        // The active account stayed registered meanwhile.
        for (int i = before; i < m_seen.size(); ++i) {
            QVERIFY2(m_seen[i].accountId.has_value(), qPrintable(seenText()));
        }

        TestEnv::await(client.unregister(), 20000);
        QVERIFY(waitFor(RegistrationState::unregistered, std::nullopt));
        QCOMPARE(SipRegistrationStatus::state(), RegistrationState::unregistered);
        QVERIFY(m_streamErrors.isEmpty());
    }

    void wrongPassword()
    {
        const SipAccount a = account("act", "1001", "wrong", m_kamailio.port());
        SipRegistrationStatus::updateActive(a);
        TestEnv::await(registerSipAccount(SipClient(), a, applicationSipUserAgent()), 20000);
        const auto failed = waitFor(RegistrationState::failed, std::nullopt);
        QVERIFY(failed);
        // A first 401 is the normal digest challenge. Reported as the final result, it means that
        // the answer computed from the password was refused too.
        QCOMPARE(failed->code, 401);
        QVERIFY(isSipAuthFailure(failed->reason));
        QCOMPARE(humanizeSipReason(failed->reason),
                 QStringLiteral("認証エラー (SIP アカウントのパスワードを確認してください)"));
        const SipConnectionParams c = deriveConnection(a);
        const RegistrationDiagnosis d =
            diagnoseRegistration(c.host, failed->status, c.port, failed->reason, failed->code, a.transport());
        QCOMPARE(d.title, QStringLiteral("認証に失敗しました"));
        QCOMPARE(d.checks, (QStringList{"ユーザー名", "パスワード"}));
        // The status is taken from the event, since its value belongs to the SIP library. The
        // reason is filled in last, so a percent sign followed by a digit inside it cannot be
        // taken for a place marker.
        QCOMPARE(d.technicalDetails,
                 QStringLiteral("transport=UDP host=127.0.0.1:%1 / SIP code=401 / PJ status=%2 / reason=%3")
                     .arg(c.port)
                     .arg(failed->status)
                     .arg(failed->reason));
        QVERIFY(SipRegistrationStatus::summary().contains("  登録状態: failed (" + failed->reason + ")"));
        // The password in this test is the word "wrong", so this checks that it is not written to
        // the log.
        QVERIFY(!DebugLogger::instance().loggedForTests("wrong"));
    }

    void deadPort_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::addColumn<QString>("humanized");
        QTest::addColumn<QString>("title");
        // A closed TCP port refuses the connection at once. The UDP row has no connection to
        // refuse and runs into the timeout, so the two need different texts for the user.
        QTest::newRow("tcp refused") << "TCP"
                                     << "サーバーへ接続できませんでした。サーバー設定を確認してください"
                                     << "サーバに接続を拒否されました";
        QTest::newRow("udp silent") << "UDP"
                                    << "サーバー応答タイムアウト。ネットワークとサーバー設定を確認してください"
                                    << "サーバに到達できませんでした（タイムアウト）";
    }
    void deadPort()
    {
        QFETCH(QString, transport);
        QFETCH(QString, humanized);
        QFETCH(QString, title);
        // A port with nothing listening on it, so kamailio plays no part in this test.
        const int port = SipPeers::freePort();
        const SipAccount a = account("act", "1001", "pw1001", port, AccountOrigin::local, false, transport);
        TestEnv::await(registerSipAccount(SipClient(), a, applicationSipUserAgent()), 20000);
        // The default of 15 seconds would be too short for UDP: a SIP transaction gives up after
        // 64 times T1, which is 32 seconds at the standard T1 of 500 ms.
        const auto failed = waitFor(RegistrationState::failed, std::nullopt, 60000);
        QVERIFY(failed);
        QCOMPARE(failed->code, 0);
        QCOMPARE(humanizeSipReason(failed->reason), humanized);
        const RegistrationDiagnosis d =
            diagnoseRegistration("127.0.0.1", failed->status, port, failed->reason, failed->code, a.transport());
        QCOMPARE(d.title, title);
        // Looks at the events seen so far without waiting; a registration must not have been
        // reported at any point.
        QVERIFY(!waitFor(RegistrationState::registered, std::nullopt, 0));
    }

    // The agent's process ends (a crash of the SIP library): both accounts fail with the reason
    // the screens show, a new agent registers them again with the contact of the same instance,
    // and the registrar holds one binding for each, not the dead agent's beside the new one.
    void aCrashedAgentIsReplacedAndHoldsOneBindingPerAccount()
    {
        RegistrationCoordinator coordinator{SipClient()};
        registerBoth(coordinator);
        // Read before the kill, so that it can be compared with the contact of the new agent.
        const QString deadContact = m_kamailio.bindings(QStringLiteral("1001")).contact;
        const qint64 pid = m_agent->processId();
        // The 0 only says that the signal was sent. That the process has ended is learned from the
        // failed events below.
        QCOMPARE(::kill(static_cast<pid_t>(pid), SIGSEGV), 0);

        const auto failed = waitFor(RegistrationState::failed, std::nullopt);
        QVERIFY(failed);
        QCOMPARE(failed->reason, SipAgentProcess::stoppedText());
        QCOMPARE(failed->code, 0);
        QVERIFY(waitFor(RegistrationState::failed, QStringLiteral("org-ext")));
        QVERIFY(SipRegistrationStatus::summary().contains(QStringLiteral("  登録状態: failed (")
                                                          + SipAgentProcess::stoppedText() + QLatin1Char(')')));
        QCOMPARE(humanizeSipReason(failed->reason), SipAgentProcess::stoppedText());
        // Status and code are both 0 here, so the diagnosis can rest only on the reason text.
        const RegistrationDiagnosis d =
            diagnoseRegistration("127.0.0.1", 0, m_kamailio.port(), failed->reason, 0, "UDP");
        QCOMPARE(d.title, QStringLiteral("SIP の処理が停止しました"));

        // The first registration is still in the list, so the count has to reach 2 to prove that
        // the new agent registered without being asked by the test.
        QVERIFY2(SipPeers::waitUntil([&] { return registeredCount(std::nullopt) >= 2; }, 20000),
                 qPrintable(seenText()));
        QVERIFY2(SipPeers::waitUntil([&] { return registeredCount(QStringLiteral("org-ext")) >= 2; }, 20000),
                 qPrintable(seenText()));
        QVERIFY(m_agent->processId() != pid);
        const auto bindings = m_kamailio.bindings(QStringLiteral("1001"));
        // One binding with a changed contact means that the new registration replaced the dead
        // one. Two would let the registrar go on sending calls to an address where nobody answers.
        QCOMPARE(bindings.count, 1);
        QVERIFY2(bindings.contact != deadContact, qPrintable(bindings.contact));
        QCOMPARE(m_kamailio.bindings(QStringLiteral("1002")).count, 1);
        QVERIFY(TestEnv::await(SipClient().hasActiveCall()) == false);
    }

    // The requests that used to end the application, sent straight to the agent's contact and
    // through the registrar: each is answered, the agent goes on registered (no restart), and the
    // registrar still holds its one binding.
    void crashingRequestsAreAnsweredDirectlyAndThroughTheRegistrar_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("throughRegistrar");
        QTest::addColumn<QByteArray>("answer");
        // Three kinds of request over two routes make six rows. The route is part of the row name,
        // so a failure shows which way the request went.
        for (const bool relayed : {false, true}) {
            const char *path = relayed ? "through kamailio" : "direct";
            QTest::addRow("MESSAGE, %s", path) << "message" << relayed << QByteArray("SIP/2.0 501 ");
            QTest::addRow("1,100-character display name, %s", path) << "name" << relayed << QByteArray("SIP/2.0 400 ");
            QTest::addRow("multipart without boundary, %s", path)
                << "multipart" << relayed << QByteArray("SIP/2.0 400 ");
        }
    }
    void crashingRequestsAreAnsweredDirectlyAndThroughTheRegistrar()
    {
        QFETCH(QString, kind);
        QFETCH(bool, throughRegistrar);
        QFETCH(QByteArray, answer);
        RegistrationCoordinator coordinator{SipClient()};
        registerBoth(coordinator);
        // Kept to prove at the end that the process which got the request is still the same one.
        const qint64 pid = m_agent->processId();
        const QString contact = m_kamailio.bindings(QStringLiteral("1001")).contact;
        // "sip:1001@127.0.0.1:PORT;transport=udp"
        const int agentPort = contact.section(QLatin1Char(':'), 2).section(QLatin1Char(';'), 0, 0).toInt();
        QVERIFY2(agentPort > 0, qPrintable(contact));

        QUdpSocket peer;
        // Port 0 lets the system choose a free one. The chosen port goes into the request so that
        // the answer finds its way back to this socket.
        QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
        // The sender is the same for both routes and only the target changes: the agent's own
        // port, or kamailio, which looks up the binding of 1001 and passes the request on.
        const int to = throughRegistrar ? m_kamailio.port() : agentPort;
        const SipPeers::SipDatagrams::Route route{QStringLiteral("sip:1001@127.0.0.1:%1").arg(to), peer.localPort(),
                                                  QStringLiteral("e2e-") + kind};
        const QByteArray request = kind == QLatin1String("message") ? SipPeers::SipDatagrams::message(route)
                                   : kind == QLatin1String("name")
                                       ? SipPeers::SipDatagrams::inviteWithDisplayName(route, 1100)
                                       : SipPeers::SipDatagrams::inviteWithMultipartWithoutBoundary(route);
        peer.writeDatagram(request, QHostAddress::LocalHost, static_cast<quint16>(to));
        QByteArray final;
        QVERIFY(SipPeers::waitUntil(
            [&] {
                // Takes what has arrived so far, and the outer wait repeats this until an answer
                // that is not provisional turns up or 10 seconds have passed.
                while (peer.hasPendingDatagrams()) {
                    QByteArray d(static_cast<int>(peer.pendingDatagramSize()), 0);
                    peer.readDatagram(d.data(), d.size());
                    // kamailio may send its own 100 Trying first.
                    if (!d.startsWith("SIP/2.0 1")) {
                        final = d;
                    }
                }
                return !final.isEmpty();
            },
            10000));
        QVERIFY2(final.startsWith(answer), final.left(200).constData());

        // Still the same agent, registered, with one binding each.
        QCOMPARE(TestEnv::await(SipClient().hasActiveCall()), false);
        QCOMPARE(m_agent->processId(), pid);
        // A quiet restart would raise this to 2, even if the accounts were registered again by
        // now.
        QCOMPARE(m_agent->starts(), 1);
        QVERIFY(!waitFor(RegistrationState::failed, std::nullopt, 0));
        QCOMPARE(m_kamailio.bindings(QStringLiteral("1001")).count, 1);
        QCOMPARE(m_kamailio.bindings(QStringLiteral("1002")).count, 1);
    }
};
APP_TEST(TestSipEngineEndToEnd);

#include "test_sip_engine_e2e.moc"
