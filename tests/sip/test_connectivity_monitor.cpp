/*
 * Tests two helpers that act when the network or the SIP registration comes back.
 * ConnectivityMonitor gets reports from a fake source and runs a callback 2000 ms after a return
 * from offline, with virtual time moved by hand so that both sides of the limit can be checked.
 * SipAudioWarmup sends one warm-up over a fake channel at the first registered state, and tries
 * again only if that failed. The fakes are reached by plain pointers, so each must outlive the
 * object that uses it or be unset first.
 */
#include "fake_network_reachability.h"
#include "fake_sip_channel.h"
#include "test_env.h"
#include "test_registry.h"

#include "base/app_exception.h"
#include "base/clock.h"
#include "core/log/debug_logger.h"
#include "platform/network_module.h"
#include "sip/connectivity_monitor.h"
#include "sip/sip_audio_warmup.h"

#include <QScopeGuard>
#include <QTest>

#include <memory>

namespace {

const QString tag = QStringLiteral("[ConnectivityMonitor] ");

// Keeps only the monitor's own lines, without their tag, so that lines logged by others cannot
// upset an exact comparison.
QStringList monitorLines()
{
    QStringList out;
    for (const QString &line : DebugLogger::instance().recentForTests()) {
        if (line.startsWith(tag)) {
            out << line.mid(tag.size());
        }
    }
    return out;
}

// A report is a list of connection kinds. Offline is itself a report holding "none", not an empty
// list.
const QStringList offline{QStringLiteral("none")};
const QStringList wifi{QStringLiteral("wifi")};
const QStringList ethernet{QStringLiteral("ethernet")};

} // namespace

class TestConnectivityMonitor : public QObject {
    Q_OBJECT
private:
    // Declared before the monitor and so destroyed after it, which matters because the monitor was
    // given its raw pointer. cleanup() keeps the same order.
    std::unique_ptr<FakeNetworkReachability> m_source;
    std::unique_ptr<ConnectivityMonitor> m_monitor;
    int m_regained = 0;
    // Makes the callback throw, for the test of a failing action.
    bool m_failAction = false;

private slots:
    // From here timers move only with Clock::advance(), so the delays are exact and cost no real
    // time.
    void initTestCase() { Clock::useVirtualTime(); }

    void init()
    {
        TestEnv::reset();
        m_regained = 0;
        m_failAction = false;
        m_source = std::make_unique<FakeNetworkReachability>();
        m_monitor = std::make_unique<ConnectivityMonitor>(
            [this]() -> QCoro::Task<> {
                // Counted before the possible throw, so a failed run counts too.
                ++m_regained;
                if (m_failAction) {
                    throw AppException(QStringLiteral("register failed"));
                }
                // The co_return makes the whole lambda a coroutine, so the exception above is held
                // by the returned task and does not leave the call itself.
                co_return;
            },
            m_source.get());
        m_monitor->start();
        // Drops whatever start() has logged, leaving only lines caused by the test's reports.
        DebugLogger::instance().clearRecentForTests();
    }
    void cleanup()
    {
        m_monitor.reset();
        m_source.reset();
    }

    void regainRunsTheActionAfterTwoSeconds()
    {
        m_source->report(offline);
        m_source->report(wifi);
        // One millisecond short of the delay; the next step reaches 2000 exactly.
        Clock::advance(1999);
        QCOMPARE(m_regained, 0);
        Clock::advance(1);
        QCOMPARE(m_regained, 1);
        QVERIFY(!m_monitor->hasPendingTimer());
        QCOMPARE(monitorLines(),
                 (QStringList{"offline (none)", "オンラインに復帰 — 2000ms 後に再登録をトリガ", "再登録をトリガ"}));
        // One return gives one run: the timer does not repeat.
        Clock::advance(10000);
        QCOMPARE(m_regained, 1);
    }

    // The connection is lost again halfway through the 2000 ms, so the action would run without a
    // network. The timer is dropped, not paused.
    void offlineAgainCancelsTheTimer()
    {
        m_source->report(offline);
        m_source->report(wifi);
        Clock::advance(1000);
        m_source->report(offline);
        Clock::advance(5000);
        QCOMPARE(m_regained, 0);
        QVERIFY(!m_monitor->hasPendingTimer());
    }

    // Only a return from offline counts. Going from wifi to ethernet starts no timer and logs
    // nothing.
    void changeOfKindWhileOnlineDoesNothing()
    {
        // The first report after start acts only when it says offline.
        m_source->report(wifi);
        m_source->report(ethernet);
        Clock::advance(5000);
        QCOMPARE(m_regained, 0);
        QCOMPARE(monitorLines(), QStringList());
    }

    // The delay runs from the latest return. The first is at 0 and the second at 1500, so nothing
    // has run at 3499 and the action runs once at 3500. Had the first timer survived, it would
    // have fired at 2000.
    void newReturnWithinTheDelayReplacesTheTimer()
    {
        m_source->report(offline);
        m_source->report(wifi);
        Clock::advance(1500);
        m_source->report(QStringList{"none", "none"});
        m_source->report(ethernet);
        Clock::advance(1999);
        QCOMPARE(m_regained, 0);
        Clock::advance(1);
        QCOMPARE(m_regained, 1);
    }

    void repeatedEqualReportsAreDropped()
    {
        m_source->report(offline);
        m_source->report(offline);
        QCOMPARE(monitorLines(), QStringList{"offline (none)"});
    }

    void kindsAreJoinedInTheOfflineLine()
    {
        m_source->report(QStringList{"none", "none"});
        QCOMPARE(monitorLines(), QStringList{"offline (none,none)"});
        // One kind other than "none" is enough to be online, while an empty list counts as
        // offline.
        QVERIFY(ConnectivityMonitor::isOnline(QStringList{"none", "vpn"}));
        QVERIFY(!ConnectivityMonitor::isOnline(QStringList{}));
    }

    // The exception ends in the log and does not reach the code that moves the clock.
    void failingActionIsLogged()
    {
        m_failAction = true;
        m_source->report(offline);
        m_source->report(wifi);
        Clock::advance(2000);
        QCOMPARE(m_regained, 1);
        QVERIFY(monitorLines().contains("onRegained failed: Exception: register failed"));
    }

    void streamErrorIsLogged()
    {
        m_source->fail("backend gone");
        QCOMPARE(monitorLines(), QStringList{"connectivity stream error: backend gone"});
    }

    // dispose() must stop both ways to the action: the timer already running, and the reports that
    // come later.
    void disposeStopsEverything()
    {
        m_source->report(offline);
        m_source->report(wifi);
        m_monitor->dispose();
        Clock::advance(5000);
        m_source->report(offline);
        m_source->report(wifi);
        Clock::advance(5000);
        QCOMPARE(m_regained, 0);
    }

    void startTwiceSubscribesOnce()
    {
        // init() has already started the monitor, so this is the second call. One report must
        // still give one line.
        m_monitor->start();
        m_source->report(offline);
        QCOMPARE(monitorLines(), QStringList{"offline (none)"});
    }

    // A monitor of the process's reachability, made while the first screen is built, does not
    // load the network module: it follows the module's source once the module's first user has
    // loaded it, and a monitor disposed meanwhile follows nothing.
    void processSourceIsFollowedOnceTheModuleIsLoaded()
    {
        // Declared first so that it outlives the monitors below, which follow the reachability
        // inside it.
        FakeNetworkBackend network;
        int made = 0;
        NetworkModule::resetForTests();
        // Counts how often the module is made, which is how the test sees that starting a monitor
        // does not load it.
        NetworkModule::setFactory([&](QString *) -> NetworkBackend * {
            ++made;
            return &network;
        });
        // The module is global, so it must be restored even when a failed check returns early. The
        // guard runs after the monitors declared below it are destroyed and before the fake
        // backend is.
        auto restore = qScopeGuard([] {
            NetworkModule::resetForTests();
            TestEnv::useNetworkBackend();
        });
        int regained = 0;
        // With no source given, the monitor uses the one of the process.
        ConnectivityMonitor monitor([&]() -> QCoro::Task<> {
            ++regained;
            co_return;
        });
        monitor.start();
        ConnectivityMonitor disposed([&]() -> QCoro::Task<> {
            // Shares the counter with the first monitor, so if the disposed one were still
            // following, the 1 expected below would be 2.
            ++regained;
            co_return;
        });
        disposed.start();
        disposed.dispose();
        TestEnv::drainEvents();
        QCOMPARE(made, 0);
        QVERIFY(!NetworkModule::isLoaded());

        // Asking for the backend is what loads the module; the comparison also shows that the fake
        // is the one in use.
        QCOMPARE(&NetworkModule::backend(), static_cast<NetworkBackend *>(&network));
        // Lets the waiting monitor attach to the source before the first report is sent.
        TestEnv::drainEvents();
        network.reachability.report(offline);
        network.reachability.report(wifi);
        Clock::advance(ConnectivityMonitor::regainDelayMs);
        QCOMPARE(regained, 1);
        QCOMPARE(made, 1);

        // Made once the module is there, a monitor follows it at once.
        ConnectivityMonitor later([&]() -> QCoro::Task<> {
            ++regained;
            co_return;
        });
        later.start();
        network.reachability.report(offline);
        network.reachability.report(wifi);
        Clock::advance(ConnectivityMonitor::regainDelayMs);
        // Both live monitors act on this second return: 1 from before, plus 2.
        QCOMPARE(regained, 3);
    }
};
APP_TEST(TestConnectivityMonitor);

// Checks that the audio warm-up runs once per success. Calls go to a fake channel installed as the
// global instance, which can hold or fail a call and counts them by name.
class TestSipAudioWarmup : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<FakeSipChannel> m_fake;

private slots:
    void init()
    {
        TestEnv::reset();
        m_fake = std::make_unique<FakeSipChannel>();
        SipChannel::setInstance(m_fake.get());
    }
    void cleanup()
    {
        // The global pointer is cleared before the fake is deleted, so that it does not dangle
        // between tests.
        SipChannel::setInstance(nullptr);
        m_fake.reset();
    }

    void twoQuickRegisteredEventsWarmUpOnce()
    {
        SipAudioWarmup warmup{SipClient()};
        // The held call stays unanswered until release(), which keeps the warm-up in flight while
        // the second registered event arrives.
        const int held = m_fake->hold("warmUpAudio");
        warmup.onRegistrationState(RegistrationState::registered);
        warmup.onRegistrationState(RegistrationState::registered);
        QCOMPARE(m_fake->count("warmUpAudio"), 1);
        QVERIFY(warmup.isInFlight());
        m_fake->release(held);
        QVERIFY(warmup.isDone());
        // After success a further registered event is ignored for another reason: the work is
        // done, no longer just under way.
        warmup.onRegistrationState(RegistrationState::registered);
        QCOMPARE(m_fake->count("warmUpAudio"), 1);
        QVERIFY(!m_fake->last("warmUpAudio").hasArguments());
    }

    void failedWarmUpIsRetriedOnTheNextRegistered()
    {
        SipAudioWarmup warmup{SipClient()};
        // Only the first call fails; the second goes through with no further set-up.
        m_fake->fail("warmUpAudio", "E", "audio device busy");
        warmup.onRegistrationState(RegistrationState::registered);
        QVERIFY(!warmup.isDone());
        // The in-flight mark must be cleared on failure as well, or the next registered event
        // would be taken for a duplicate.
        QVERIFY(!warmup.isInFlight());
        warmup.onRegistrationState(RegistrationState::registered);
        QVERIFY(warmup.isDone());
        QCOMPARE(m_fake->count("warmUpAudio"), 2);
    }

    void otherStatesNeverWarmUp()
    {
        SipAudioWarmup warmup{SipClient()};
        for (auto s : {RegistrationState::failed, RegistrationState::registering, RegistrationState::none,
                       RegistrationState::unregistered, RegistrationState::unregistering}) {
            warmup.onRegistrationState(s);
        }
        QCOMPARE(m_fake->count("warmUpAudio"), 0);
    }
};
APP_TEST(TestSipAudioWarmup);

#include "test_connectivity_monitor.moc"
