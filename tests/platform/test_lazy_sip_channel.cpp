/*
 * Checks that LazySipChannel puts off making the real SIP channel until the first invoke(). The
 * factory given to its constructor receives a parent and a string for the failure reason, and
 * returns a channel or null. Two tests pass a counting lambda, and two use moduleFactory() with a
 * module path. Commands are forwarded to the created channel, whose events come out of the lazy
 * channel's own signal, or are refused with a NativeChannelError.
 */
#include "fake_sip_channel.h"
#include "test_env.h"
#include "test_registry.h"

#include "platform/lazy_sip_channel.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

class TestLazySipChannel : public QObject {
    Q_OBJECT
private slots:
    void init() { TestEnv::reset(); }

    // Nothing is created before the first command; then one channel serves every command and
    // its events are the lazy channel's, in order.
    void theFirstCommandCreatesTheChannelOnce()
    {
        int made = 0;
        QPointer<FakeSipChannel> fake;
        // The factory captures made and fake by reference, so both are declared before lazy and
        // outlive it.
        LazySipChannel lazy([&](QObject *parent, QString *) -> SipChannel * {
            ++made;
            fake = new FakeSipChannel(parent);
            // Set before the factory returns, so the answer is in place when the command that
            // caused the creation arrives.
            fake->setDefault(QStringLiteral("hasActiveCall"), true);
            return fake;
        });
        QCOMPARE(made, 0);
        QVERIFY(!lazy.created());

        // Attached while no real channel exists yet: listeners on the lazy channel need not wait
        // for its creation.
        QSignalSpy events(&lazy, &SipChannel::event);
        QCOMPARE(TestEnv::await(lazy.invoke(QStringLiteral("hasActiveCall"))), QVariant(true));
        TestEnv::await(lazy.invoke(QStringLiteral("unregister"), QVariantMap{{QStringLiteral("x"), 1}}));
        QCOMPARE(made, 1);
        QCOMPARE(lazy.created(), fake.data());
        // The command that triggered the creation is in the list too, ahead of the second one.
        QCOMPARE(fake->methods(), QStringList({QStringLiteral("hasActiveCall"), QStringLiteral("unregister")}));
        QCOMPARE(fake->last(QStringLiteral("unregister")).arguments->value(QStringLiteral("x")), QVariant(1));

        fake->pushEvent(FakeSipChannel::callEvent(QStringLiteral("ringing")));
        fake->pushEvent(FakeSipChannel::callEvent(QStringLiteral("connected")));
        QTRY_COMPARE(events.count(), 2);
        QCOMPARE(events.at(0).at(0).toMap(), FakeSipChannel::callEvent(QStringLiteral("ringing")));
        QCOMPARE(events.at(1).at(0).toMap(), FakeSipChannel::callEvent(QStringLiteral("connected")));
    }

    // A channel that cannot be made refuses every command with its reason, and is not tried
    // again for each one.
    void aFailedCreationRefusesEveryCommand()
    {
        int made = 0;
        LazySipChannel lazy([&](QObject *, QString *failure) -> SipChannel * {
            ++made;
            *failure = QStringLiteral("モジュールがありません");
            return nullptr;
        });
        // The first round runs the factory and fails; the second has to be refused from the
        // remembered failure, which leaves made at 1.
        for (int i = 0; i < 2; ++i) {
            try {
                TestEnv::await(lazy.invoke(QStringLiteral("initialize"), QVariantMap{}));
                QFAIL("the command was not refused");
            } catch (const NativeChannelError &e) {
                QCOMPARE(e.code(), QStringLiteral("UNAVAILABLE"));
                // The text is the command's name, a colon and the factory's reason.
                QCOMPARE(e.message(), QStringLiteral("initialize: モジュールがありません"));
            }
        }
        QCOMPARE(made, 1);
    }

    // The application's own module: it loads with every symbol bound, and its agent answers a
    // question without a stack.
    void theAgentModuleLoadsAndAnswers()
    {
        LazySipChannel lazy(LazySipChannel::moduleFactory(QStringLiteral(APP_SIP_AGENT_MODULE_PATH)));
        QCOMPARE(TestEnv::await(lazy.invoke(QStringLiteral("hasActiveCall"))), QVariant(false));
        QVERIFY(lazy.created());
        // Checked by class name through the meta-object, so this test needs no header of the
        // agent.
        QVERIFY(lazy.created()->inherits("LinphoneSipAgent"));
    }

    void aMissingModuleIsAReason()
    {
        // Constructing with a bad path raises nothing here; the failure shows at the first
        // invoke().
        LazySipChannel lazy(LazySipChannel::moduleFactory(QStringLiteral("/nonexistent/fernio-sip-agent.so")));
        const auto error = TestEnv::awaitError(lazy.invoke(QStringLiteral("hasActiveCall")));
        QVERIFY(error);
        QVERIFY2(error->contains(QStringLiteral("UNAVAILABLE"))
                     && error->contains(QStringLiteral("読み込めませんでした")),
                 qPrintable(*error));
    }
};

APP_TEST(TestLazySipChannel);

#include "test_lazy_sip_channel.moc"
