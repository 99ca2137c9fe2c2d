/*
 * Drives RegistrationCoordinator against a fake SIP channel and judges each step by two traces:
 * the methods that reached the channel and the tagged lines in the debug log. An account list, the
 * selected account and a user agent string go in, and the coordinator decides whether to register,
 * replace, drop or leave alone the org account. The installed channel, the log and the initialised
 * flag of SipClient are shared by the whole process, so init() resets them before each test.
 * Registration steps run on a shared chain that can outlive a coordinator, so cleanup() drains it
 * while the fake is still installed.
 */
#include "fake_sip_channel.h"
#include "sip_test_accounts.h"
#include "test_env.h"
#include "test_registry.h"

#include "core/log/debug_logger.h"
#include "sip/account_registration.h"
#include "sip/registration_coordinator.h"

#include <QTest>

#include <memory>

namespace {

// The trailing space belongs to the prefix, so cutting off tag.size() characters leaves the bare
// message.
const QString tag = QStringLiteral("[RegistrationCoordinator] ");

// The selected account in most tests. A list that holds only this one has no org account in it,
// which the coordinator logs as id=null.
SipAccount active() { return TestAccounts::make("act", "pbx.example", "sip:201@pbx.example"); }

// The port is the one thing the tests vary. 5060 and 5070 keep the id "ext" but give different
// signatures, which is what makes a held registration stale.
SipAccount orgAccount(int port = 5060)
{
    // The transport is given in upper case on purpose of comparison: the arguments, the log line
    // and the signature all show it as "udp".
    return TestAccounts::make("ext", "org.example:" + QString::number(port), "sip:300@org.example", "UDP",
                              AccountOrigin::org, true);
}

// SipClient writes to the same log, so only lines with the coordinator's prefix are kept, in log
// order and without the prefix.
QStringList coordinatorLines()
{
    QStringList out;
    for (const QString &line : DebugLogger::instance().recentForTests()) {
        if (line.startsWith(tag)) {
            out << line.mid(tag.size());
        }
    }
    return out;
}

} // namespace

class TestRegistrationCoordinator : public QObject {
    Q_OBJECT
private:
    // Owned here, while SipChannel is given only the raw pointer. The pointer must therefore be
    // uninstalled before the fake is destroyed.
    std::unique_ptr<FakeSipChannel> m_fake;

    void clearLog() { DebugLogger::instance().clearRecentForTests(); }

private slots:
    void init()
    {
        TestEnv::reset();
        // Clears the initialised flag, so that the first registration of a test has to send
        // "initialize" again.
        SipClient::resetForTests();
        m_fake = std::make_unique<FakeSipChannel>();
        SipChannel::setInstance(m_fake.get());
        // Comes last, so that nothing logged during the set-up ends up in the lines a test
        // compares.
        clearLog();
    }
    void cleanup()
    {
        // Steps still queued would call the installed channel, so they have to finish before it is
        // taken away.
        TestEnv::await(registrationChain().drain());
        SipChannel::setInstance(nullptr);
        m_fake.reset();
    }

    void nothingToDoIsANoOp()
    {
        RegistrationCoordinator c;
        // No org account is wanted and none is held, so wanted and held state already agree and
        // nothing is sent.
        TestEnv::await(c.ensureOrgRegistered({active()}, active(), "UA"));
        QCOMPARE(m_fake->invocations().size(), 0);
        QCOMPARE(coordinatorLines(), QStringList{"ensureOrgRegistered: no-op (already registered id=null)"});
    }

    void registersTheOrgAccountOnceAndThenNoOps()
    {
        RegistrationCoordinator c;
        const QList<SipAccount> accounts{active(), orgAccount()};
        TestEnv::await(c.ensureOrgRegistered(accounts, active(), "UA"));
        // Not initialised yet: the org account initialises the stack.
        QCOMPARE(m_fake->methods(), (QStringList{"initialize", "registerAccount"}));
        // The whole map is compared, so an extra key fails the test just as a missing or changed
        // one does.
        QCOMPARE(m_fake->last("registerAccount").args(), (QVariantMap{{"accountId", "ext"},
                                                                      {"username", "300"},
                                                                      {"password", "pw-ext"},
                                                                      {"domain", "org.example"},
                                                                      {"serverHost", "org.example"},
                                                                      {"serverPort", 5060},
                                                                      {"transport", "udp"},
                                                                      {"allowBadCert", false},
                                                                      {"displayName", "name-ext"},
                                                                      {"keepAliveMethod", "options"},
                                                                      {"keepAliveInterval", 15},
                                                                      {"mediaEncryption", "optional"}}));
        QCOMPARE(coordinatorLines(),
                 QStringList{"registerAccount org id=ext host=org.example:5060 transport=udp domain=org.example"});
        // The signature is id, transport and host:port joined by bars. It is what remains after a
        // successful registration for telling a repeat from a change.
        QCOMPARE(c.rememberedSignature(), std::optional<QString>("ext|udp|org.example:5060"));

        // Log and invocations are both emptied, so the second call is judged alone: same accounts,
        // same signature, no traffic.
        clearLog();
        m_fake->clearInvocations();
        TestEnv::await(c.ensureOrgRegistered(accounts, active(), "UA"));
        QCOMPARE(m_fake->invocations().size(), 0);
        QCOMPARE(coordinatorLines(), QStringList{"ensureOrgRegistered: no-op (already registered id=ext)"});
    }

    void alreadyInitialisedSendsNoInitialize()
    {
        // Another SipClient object initialises the stack. That is enough for the coordinator,
        // because the flag belongs to the class and not to one object.
        TestEnv::await(SipClient().initialize(SipStackSettings{}));
        m_fake->clearInvocations();
        RegistrationCoordinator c;
        TestEnv::await(c.ensureOrgRegistered({active(), orgAccount()}, active(), "UA"));
        QCOMPARE(m_fake->methods(), QStringList{"registerAccount"});
    }

    void staleRegistrationIsReplaced()
    {
        RegistrationCoordinator c;
        TestEnv::await(c.ensureOrgRegistered({active(), orgAccount(5060)}, active(), "UA"));
        m_fake->clearInvocations();
        clearLog();
        // The unregistration may fail; the new registration goes ahead.
        m_fake->fail("unregisterAccount", "E", "gone");
        // Only the port differs, 5070 instead of 5060. The id alone would look unchanged, so the
        // comparison has to include the server.
        TestEnv::await(c.ensureOrgRegistered({active(), orgAccount(5070)}, active(), "UA"));
        // The old registration is removed first because the new one uses the same accountId.
        QCOMPARE(m_fake->methods(), (QStringList{"unregisterAccount", "registerAccount"}));
        QCOMPARE(m_fake->last("unregisterAccount").args(), (QVariantMap{{"accountId", "ext"}}));
        QCOMPARE(m_fake->last("registerAccount").arg("serverPort").toInt(), 5070);
        QCOMPARE(coordinatorLines(),
                 (QStringList{"unregister stale org account id=ext",
                              "unregisterAccount(ext) failed: NativeChannelError(E, gone)",
                              "registerAccount org id=ext host=org.example:5070 transport=udp domain=org.example"}));
        QCOMPARE(c.rememberedSignature(), std::optional<QString>("ext|udp|org.example:5070"));
    }

    // The account in use must not be registered a second time beside itself. Once "ext" is the
    // selected account, its co-registration is dropped and no new one is made.
    void orgAccountBecomingActiveIsUnregistered()
    {
        RegistrationCoordinator c;
        TestEnv::await(c.ensureOrgRegistered({active(), orgAccount()}, active(), "UA"));
        m_fake->clearInvocations();
        clearLog();
        TestEnv::await(c.ensureOrgRegistered({active(), orgAccount()}, orgAccount(), "UA"));
        QCOMPARE(m_fake->methods(), QStringList{"unregisterAccount"});
        QCOMPARE(coordinatorLines(), (QStringList{"unregister stale org account id=ext",
                                                  "ensureOrgRegistered: skip co-registration (org=ext selected=ext)"}));
        QVERIFY(!c.holdsRegistration());
    }

    void failedRegistrationIsRetried()
    {
        RegistrationCoordinator c;
        // A failure set with fail() is used up by one call, so the second attempt below succeeds
        // without any reset.
        m_fake->fail("registerAccount", "E", "Unsupported transport");
        const auto error = TestEnv::awaitError(c.ensureOrgRegistered({orgAccount()}, std::nullopt, "UA"));
        QCOMPARE(error, std::optional<QString>("NativeChannelError(E, Unsupported transport)"));
        // Nothing may be remembered after a failure; otherwise the retry would be taken for a
        // repeat and skipped.
        QVERIFY(!c.holdsRegistration());
        m_fake->clearInvocations();
        TestEnv::await(c.ensureOrgRegistered({orgAccount()}, std::nullopt, "UA"));
        // No "initialize", since that part of the first attempt succeeded, and no
        // "unregisterAccount", since no registration was held.
        QCOMPARE(m_fake->methods(), QStringList{"registerAccount"});
        QVERIFY(c.holdsRegistration());
    }

    void failedInitializeFailsTheCoRegistration()
    {
        RegistrationCoordinator c;
        m_fake->fail("initialize", "E", "bind");
        QVERIFY(TestEnv::awaitError(c.ensureOrgRegistered({orgAccount()}, std::nullopt, "UA")).has_value());
        // The failed initialisation ends the step, so "registerAccount" is not sent to a stack
        // that is not running.
        QCOMPARE(m_fake->methods(), QStringList{"initialize"});
        QVERIFY(!c.holdsRegistration());
    }

    void reregisterNeverUnregistersFirst()
    {
        RegistrationCoordinator c;
        TestEnv::await(c.ensureOrgRegistered({orgAccount()}, std::nullopt, "UA"));
        m_fake->clearInvocations();
        // With the same accounts ensureOrgRegistered would do nothing here. reregisterOrg sends
        // the registration again regardless, without a gap in which the account is unregistered.
        TestEnv::await(c.reregisterOrg({orgAccount()}, std::nullopt, "UA"));
        QCOMPARE(m_fake->methods(), QStringList{"registerAccount"});
    }

    void secondCallBeforeTheFirstCompletedIsQueued()
    {
        RegistrationCoordinator c;
        // Holding the answer keeps the first call unfinished while the second one is made.
        const int held = m_fake->hold("registerAccount");
        auto first = c.ensureOrgRegistered({orgAccount()}, std::nullopt, "UA");
        auto second = c.ensureOrgRegistered({orgAccount()}, std::nullopt, "UA");
        // Must come before the awaits, since the first task cannot finish while its answer is
        // held.
        m_fake->release(held);
        TestEnv::await(std::move(first));
        TestEnv::await(std::move(second));
        // The second call is not a no-op although the accounts are the same: it was made before
        // the first had completed. When its turn comes it replaces the registration, so "ext" is
        // unregistered and registered again.
        QCOMPARE(m_fake->methods(),
                 (QStringList{"initialize", "registerAccount", "unregisterAccount", "registerAccount"}));
    }

    void clearAndGlobalUnregister()
    {
        RegistrationCoordinator c;
        // With no registration held there is nothing to clear, and the channel is not touched.
        TestEnv::await(c.clearOrgRegistration());
        QCOMPARE(m_fake->invocations().size(), 0);

        TestEnv::await(c.ensureOrgRegistered({orgAccount()}, std::nullopt, "UA"));
        m_fake->clearInvocations();
        clearLog();
        TestEnv::await(c.clearOrgRegistration());
        QCOMPARE(m_fake->methods(), QStringList{"unregisterAccount"});
        QCOMPARE(coordinatorLines(), QStringList{"clear org registration id=ext"});
        QVERIFY(!c.holdsRegistration());

        TestEnv::await(c.ensureOrgRegistered({orgAccount()}, std::nullopt, "UA"));
        m_fake->clearInvocations();
        // Only forgets the held registration. It sends nothing, as the call is for a registration
        // that is already gone.
        c.onGlobalUnregister();
        QCOMPARE(m_fake->invocations().size(), 0);
        // The next ensure registers again without unregistering first.
        TestEnv::await(c.ensureOrgRegistered({orgAccount()}, std::nullopt, "UA"));
        QCOMPARE(m_fake->methods(), QStringList{"registerAccount"});
    }

    void queuedStepSurvivesTheCoordinator()
    {
        const int held = m_fake->hold("registerAccount");
        // The task is created inside the inner scope and awaited outside it, so it needs a place
        // that outlives the coordinator.
        std::optional<QCoro::Task<>> pending;
        {
            RegistrationCoordinator c;
            pending.emplace(c.ensureOrgRegistered({orgAccount()}, std::nullopt, "UA"));
        }
        // The coordinator is destroyed by now, so the rest of the step has to run without touching
        // it.
        m_fake->release(held);
        TestEnv::await(std::move(*pending));
        QCOMPARE(m_fake->count("registerAccount"), 1);
    }

    void outboundAccount()
    {
        RegistrationCoordinator c;
        const QList<SipAccount> accounts{active(), orgAccount()};
        // An empty result stands for the default route. With the third argument, logged as isRoom,
        // set to false the org account is not considered and no line is written.
        QCOMPARE(c.outboundAccountId(accounts, std::nullopt, false, active()), std::nullopt);
        QCOMPARE(coordinatorLines(), QStringList());
        QCOMPARE(c.outboundAccountId(accounts, std::nullopt, true, active()), std::optional<QString>("ext"));
        QCOMPARE(c.outboundAccountId(accounts, std::nullopt, true, orgAccount()), std::nullopt);
        QCOMPARE(c.outboundAccountId({active()}, QStringLiteral("hub.example"), true, active()), std::nullopt);
        // The log was not cleared between the calls, so these are the lines of the last three, one
        // for each.
        QCOMPARE(coordinatorLines(),
                 (QStringList{"outboundAccountId: route via org id=ext",
                              "outboundAccountId: org == selected → default route",
                              "outboundAccountId: org not found → default route (isRoom=true hubHost=hub.example)"}));
    }
};
APP_TEST(TestRegistrationCoordinator);

#include "test_registration_coordinator.moc"
