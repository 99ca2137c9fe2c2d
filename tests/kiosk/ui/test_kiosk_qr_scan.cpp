/*
 * Drives the kiosk provisioning from a scanned QR text to the activated mode, against a fake hub,
 * in-memory stores and registration callbacks the tests control. Some tests call the logic
 * directly, others go through the page with a fake scanner or a picked picture file. Tests hold a
 * step with a gate, a held hub answer or a stepped store, act meanwhile, then let it go and look
 * at what the device keeps. init() rebuilds the same three-account device before each test, and
 * the failure tests compare with that state. The controller, the hub and the counters are members
 * shared by the tests, so a new knob has to be reset in init().
 */
#include "kiosk/ui/kiosk_test_support.h"
#include "sip/sip_test_accounts.h"
#include "test_env.h"
#include "test_registry.h"

#include "fake_file_picker.h"
#include "fake_hub/fake_hub.h"
#include "late_fifo.h"

#include "base/one_shot.h"
#include "core/log/debug_logger.h"
#include "core/theme/app_theme.h"
#include "kiosk/kiosk_controller.h"
#include "kiosk/ui/kiosk_qr_scan_logic.h"
#include "kiosk/ui/kiosk_qr_scan_screen.h"
#include "platform/media_module.h"
#include "platform/preferences.h"
#include "platform/qr_scanner.h"
#include "platform/secure_store.h"
#include "sip/account_repository.h"
#include "ui/app_style.h"
#include "ui/layer_host.h"
#include "ui/navigator.h"
#include "ui/plain_label.h"
#include "ui/widgets/app_message.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <utility>

using KioskTest::FakeQrScanner;

namespace {

// The token in the QR link reappears in the path the hub is asked for, with kiosk-credentials
// added and the query dropped. The link's own host is not used: the request goes to the base URL
// from deps(), which is how it reaches the fake hub.
const QString path = QStringLiteral("/provisioning/Tok-0123456789abcdef/kiosk-credentials");
const QString qrText = QStringLiteral("https://admin.example.jp/provisioning/Tok-0123456789abcdef?utm=1");
// The success test follows these values through: host and port become the server
// pbx.example.jp:5062, tcp becomes TCP, and the PIN and label end up in the secure store.
const QByteArray answer =
    R"({"host":"pbx.example.jp","port":5062,"transport":"tcp","username":"kiosk7","password":"Secret-pw",)"
    R"("domain":"example.jp","label":"受付端末","kiosk_pin":"2468"})";

// A store whose writes of one key fail (the PIN, to make the activation fail).
class RefusingKeyStore : public MemorySecureStoreBackend {
public:
    explicit RefusingKeyStore(QString key) : m_key(std::move(key)) {}
    QCoro::Task<> write(const QString &key, const QString &value) override
    {
        // The refusal comes before the base write, so nothing is stored under the key; other keys
        // are written as usual.
        if (key == m_key) {
            throw SecureStoreError(QStringLiteral("refused"));
        }
        co_await MemorySecureStoreBackend::write(key, value);
    }

private:
    QString m_key;
};

// A store that numbers its operations (reads, writes and removals alike); the one numbered
// holdAt waits until the test lets it through.
class SteppedStore : public MemorySecureStoreBackend {
public:
    // The count starts at 0, so -1 never matches and nothing is held.
    int holdAt = -1;
    int operations = 0;
    // True just while an operation is waiting on the gate; tests poll it to know that the chosen
    // step has been reached.
    bool holding = false;
    std::shared_ptr<OneShotEvent> gate = std::make_shared<OneShotEvent>();

    QCoro::Task<std::optional<QString>> read(const QString &key) override
    {
        // The step comes before the base call, so a held operation has not yet touched the stored
        // values.
        co_await step();
        co_return co_await MemorySecureStoreBackend::read(key);
    }
    QCoro::Task<> write(const QString &key, const QString &value) override
    {
        co_await step();
        co_await MemorySecureStoreBackend::write(key, value);
    }
    QCoro::Task<> remove(const QString &key) override
    {
        co_await step();
        co_await MemorySecureStoreBackend::remove(key);
    }

private:
    QCoro::Task<> step()
    {
        // The number is compared before it is raised: with holdAt at 2 the operations numbered 0
        // and 1 pass and the third one waits. The count moves on even for the held one, so a
        // number is held once at most.
        if (operations++ != holdAt) {
            co_return;
        }
        holding = true;
        // The local copy keeps the event alive while the coroutine is suspended on it, even if the
        // member is given another one.
        const auto waiting = gate;
        co_await *waiting;
        holding = false;
    }
};

// A store that takes the kiosk switch but answers its write with an error (the OS store timed
// out after writing), and then cannot remove it (a keychain locked meanwhile).
class StickySwitchStore : public MemorySecureStoreBackend {
public:
    QCoro::Task<> write(const QString &key, const QString &value) override
    {
        // Written first and refused afterwards, so the caller sees an error although the switch is
        // in the store. An undo that trusts the error alone would miss it.
        co_await MemorySecureStoreBackend::write(key, value);
        if (key == KioskController::activeKey) {
            throw SecureStoreError(QStringLiteral("timed out"));
        }
    }
    QCoro::Task<> remove(const QString &key) override
    {
        // Only the switch resists removal; the other keys can still be taken back, which leaves
        // the mode as the one thing the undo cannot clear.
        if (key == KioskController::activeKey) {
            throw SecureStoreError(QStringLiteral("locked"));
        }
        co_await MemorySecureStoreBackend::remove(key);
    }
};

// The store the test process uses now (a test may have installed one of its own).
const std::map<QString, QString> &storedValues()
{
    // The cast is unchecked, so a backend installed by a test has to derive from
    // MemorySecureStoreBackend. The reference belongs to that backend and must not be kept across
    // a change of store.
    return static_cast<MemorySecureStoreBackend *>(SecureStore::backend())->values();
}

bool loggedLine(const QString &fragment)
{
    // Matches a part of a line, so the callers need not know what else the logger puts around the
    // message.
    const QStringList lines = DebugLogger::instance().recentForTests();
    return std::any_of(lines.begin(), lines.end(), [&](const QString &line) { return line.contains(fragment); });
}

// The provisioning code as a PNG file's bytes.
QByteArray qrPng()
{
    // Bytes rather than a file, because the slow-file tests feed the picture through a LateFifo
    // instead of saving it.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    KioskTest::encodeQr(qrText).save(&buffer, "PNG");
    return png;
}

// Keeps the order of the list, so comparing the result checks the order of the accounts as well as
// which ones are there.
QStringList ids(const QList<SipAccount> &accounts)
{
    QStringList out;
    for (const auto &a : accounts) {
        out << a.id();
    }
    return out;
}

} // namespace

// The logic and the pages are given a pointer to the controller declared here, so the controller
// has to outlive them: it is declared before the logic member, and the pages live in a LayerHost
// local to a test.
class TestKioskQrScan : public QObject {
    Q_OBJECT
    FakeHub hub;
    KioskController kiosk;
    int activations = 0;
    // Holds the attempts, not the successes: an entry is added before a registration waits or
    // fails.
    QList<std::pair<SipAccount, QString>> registrations;
    int unregistrations = 0;
    // The failure switches are read when a callback runs, not when deps() is called, so a test may
    // set them after the logic has been built.
    bool registrationFails = false;
    bool unregistrationFails = false;
    // Run by a registration before it fails (what else goes wrong at that moment).
    std::function<void()> whenRegistrationFails;
    // When set, a registration waits for it.
    std::shared_ptr<OneShotEvent> registrationGate;
    // Used by the tests that need no page; a page is given its own dependencies through showPage()
    // and is asked for its logic instead.
    std::unique_ptr<KioskQrScanLogic> logic;
    // A test put a media backend of its own in place.
    bool mediaReplaced = false;

    KioskQrScanLogic::Dependencies deps()
    {
        KioskQrScanLogic::Dependencies d;
        // Asked for at the time of use through the captured this, so one test can swap in another
        // address simply by replacing this function.
        d.hubBaseUrl = [this] { return hub.baseUrl(); };
        d.appVersion = [] { return QStringLiteral("1.4.2"); };
        // The arguments are taken by value because the coroutine may stay suspended on the gate
        // after the caller's own variables are gone.
        d.registerAccount = [this](SipAccount account, QString userAgent) -> QCoro::Task<> {
            // Recorded before the wait, so a non-empty list tells a test that the registration has
            // begun and, with a gate set, is being held.
            registrations.append({account, userAgent});
            // A copy again, so resetting the member for the next round cannot destroy an event
            // that is still being awaited.
            if (const auto gate = registrationGate) {
                co_await *gate;
            }
            if (registrationFails) {
                if (whenRegistrationFails) {
                    whenRegistrationFails();
                }
                throw AppException(QStringLiteral("channel refused"));
            }
        };
        d.unregisterAccount = [this]() -> QCoro::Task<> {
            // Counted before the possible failure, so this too is a number of attempts.
            ++unregistrations;
            if (unregistrationFails) {
                throw AppException(QStringLiteral("channel gone"));
            }
            // Makes the lambda a coroutine. The exception above therefore travels in the task and
            // appears where the task is awaited, not at the call.
            co_return;
        };
        return d;
    }

    // The page with that scanner, shown over a home page in a phone-sized window.
    KioskQrScanScreen *showPage(LayerHost &host, QrScanner *scanner, std::function<void()> onActivated = {})
    {
        host.resize(430, 780);
        KioskQrScanScreen::Options options;
        options.scanner = scanner;
        options.dependencies = deps();
        auto *page = new KioskQrScanScreen(&kiosk, std::move(onActivated), options);
        // With the home page at the bottom, popUntilFirst() has exactly one page to remove, and
        // the tests that leave the page check for that 1.
        host.navigator()->push(new QWidget(), QStringLiteral("home"));
        host.navigator()->push(page, QStringLiteral("kiosk-setup"));
        host.show();
        // Lets the pushed page be laid out and shown before a test looks at its labels or takes a
        // picture of it.
        TestEnv::drainEvents();
        return page;
    }

    void makeLogic()
    {
        // Replaces an earlier logic, and is called last in init() so that it starts on a device
        // that already has its accounts.
        logic = std::make_unique<KioskQrScanLogic>(
            &kiosk, [this] { ++activations; }, deps());
    }

    static void storeThreeAccounts()
    {
        // Saved in the order loc, hub1, org1 but loaded as org1, hub1, loc. The checks use the
        // loaded order, which puts hub1 at index 1.
        const auto accounts =
            TestAccounts::parse({"loc:local:0:10.0.0.1", "hub1:hub:0:10.0.0.2", "org1:org:1:10.0.0.3"});
        TestEnv::await(AccountRepository::saveAll(accounts));
        TestEnv::await(AccountRepository::saveActiveId(QStringLiteral("hub1")));
    }

    // Nothing of the device changed: the three accounts, the active id, no kiosk keys, and the
    // kiosk's account is not left registered.
    void verifyUnchanged()
    {
        // A failing check in this helper returns from the helper only, not from the test. A caller
        // that goes on afterwards, such as a loop, has to ask QTest::currentTestFailed() itself.
        QCOMPARE(ids(TestEnv::await(AccountRepository::loadAll())), (QStringList{"org1", "hub1", "loc"}));
        QCOMPARE(TestEnv::await(AccountRepository::loadAll()).at(1).password(), QStringLiteral("pw-hub1"));
        QCOMPARE(TestEnv::await(AccountRepository::loadActiveId()), std::optional<QString>("hub1"));
        QVERIFY(!TestEnv::await(kiosk.isActive()));
        // Looks at the store directly as well, because a PIN or label left behind would not show
        // in isActive().
        for (const char *key : {"kiosk_active", "kiosk_pin", "kiosk_label"}) {
            QVERIFY2(!storedValues().count(key), key);
        }
        // Each attempt to register must be matched by one attempt to unregister. A provisioning
        // that failed before the registration passes with 0 and 0.
        QCOMPARE(unregistrations, registrations.size());
    }

    // A fresh device with the three accounts in a store whose operations are numbered from here.
    SteppedStore *freshSteppedDevice()
    {
        TestEnv::reset();
        AccountRepository::resetForTests();
        // The store is owned by SecureStore from here on; the returned pointer is good until
        // another backend is installed.
        auto *store = static_cast<SteppedStore *>(SecureStore::setBackend(std::make_unique<SteppedStore>()));
        storeThreeAccounts();
        // Saving the accounts already used up some numbers. Starting again at 0 after that makes
        // holdAt count the operations of the provisioning alone.
        store->operations = 0;
        registrations.clear();
        unregistrations = 0;
        registrationGate.reset();
        activations = 0;
        return store;
    }

private slots:
    void initTestCase()
    {
        // The hub runs for the whole class, so init() clears its routes and requests; otherwise a
        // test would count the requests of the one before.
        QVERIFY(hub.start());
        applyAppStyle(*qApp);
    }
    void init()
    {
        TestEnv::reset();
        AccountRepository::resetForTests();
        hub.clearRoutes();
        hub.clearRequests();
        activations = 0;
        registrations.clear();
        registrationFails = false;
        unregistrationFails = false;
        whenRegistrationFails = {};
        registrationGate.reset();
        // The accounts go in after the resets, which would wipe them, and before the logic is
        // made.
        storeThreeAccounts();
        makeLogic();
    }
    void cleanup()
    {
        // The logic goes first, before the preferences and the media backend are put back under
        // it.
        logic.reset();
        // A failed check leaves a test early, so the line that ends its write failures may not
        // have run. Doing it here keeps the next test from inheriting them.
        TestEnv::preferences().setFailWrites(false);
        // Reads the flag and clears it in one go, so the backend is rebuilt only after a test that
        // replaced it.
        if (std::exchange(mediaReplaced, false)) {
            MediaModule::resetForTests();
            TestEnv::useMediaBackend();
        }
    }

    void successReplacesEveryAccountAndSwitchesTheModeOn()
    {
        hub.on("POST", path).reply(200, answer);
        logic->handleDetection({qrText});
        // Busy is already set when handleDetection() returns, before the hub can have answered.
        // That is what lets a second code be turned away at once.
        QVERIFY(logic->busy());
        QCOMPARE(logic->statusText(), KioskQrScanLogic::registeringText);
        QTRY_COMPARE(activations, 1);

        const auto accounts = TestEnv::await(AccountRepository::loadAll());
        QCOMPARE(ids(accounts), QStringList{"kiosk-device-account"});
        QCOMPARE(accounts.first().password(), QStringLiteral("Secret-pw"));
        QCOMPARE(TestEnv::await(AccountRepository::loadActiveId()), std::optional<QString>("kiosk-device-account"));
        // One registration, made with the kiosk's own user agent: the app version from deps()
        // after the FernioSIP-Kiosk/ prefix.
        QCOMPARE(registrations.size(), 1);
        QCOMPARE(registrations.first().second, QStringLiteral("FernioSIP-Kiosk/1.4.2"));
        QCOMPARE(registrations.first().first.server(), QStringLiteral("pbx.example.jp:5062"));
        QCOMPARE(registrations.first().first.transport(), QStringLiteral("TCP"));
        const auto &store = TestEnv::secureStore().values();
        QCOMPARE(store.at("kiosk_active"), QStringLiteral("1"));
        QCOMPARE(store.at("kiosk_pin"), QStringLiteral("2468"));
        QCOMPARE(store.at("kiosk_label"), QStringLiteral("受付端末"));
        // Busy until the shell takes the page away.
        QVERIFY(logic->busy());
        QCOMPARE(logic->statusText(), KioskQrScanLogic::registeringText);
        QVERIFY(!logic->statusIsError());
    }

    void failureTexts_data()
    {
        QTest::addColumn<QString>("scanned");
        QTest::addColumn<int>("status"); // 0: the hub is not reachable
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        // The hub would answer this row with good credentials, so the check for no registrations
        // shows that the text itself was turned down.
        QTest::newRow("no token") << "https://x/other" << 200 << answer << KioskQrScanLogic::invalidQrText;
        QTest::newRow("409") << qrText << 409 << QByteArray("{}") << KioskQrScanLogic::alreadyRegisteredText;
        QTest::newRow("403") << qrText << 403 << QByteArray("{}") << KioskQrScanLogic::failedText;
        QTest::newRow("500") << qrText << 500 << QByteArray("oops") << KioskQrScanLogic::failedText;
        // A 200 is not enough. A body that is JSON but no object gives the general failure text,
        // while one that is not JSON at all counts as a network failure.
        QTest::newRow("200 list") << qrText << 200 << QByteArray("[]") << KioskQrScanLogic::failedText;
        QTest::newRow("200 html") << qrText << 200 << QByteArray("<html></html>")
                                  << KioskQrScanLogic::networkFailedText;
        QTest::newRow("refused") << qrText << 0 << QByteArray() << KioskQrScanLogic::networkFailedText;
    }
    void failureTexts()
    {
        QFETCH(QString, scanned);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        FakeHub closed;
        QString closedBase;
        if (status == 0) {
            // Starting and stopping a hub gives an address of the right form where nothing listens
            // any more, so the connection is refused. The logic is then rebuilt with that address.
            QVERIFY(closed.start());
            closedBase = closed.baseUrl();
            closed.stop();
            auto d = deps();
            d.hubBaseUrl = [closedBase] { return closedBase; };
            logic = std::make_unique<KioskQrScanLogic>(
                &kiosk, [this] { ++activations; }, d);
        } else {
            hub.on("POST", path).reply(status, body);
        }
        logic->handleDetection({scanned});
        QTRY_VERIFY(!logic->busy());
        QCOMPARE(logic->statusText(), text);
        QVERIFY(logic->statusIsError());
        QCOMPARE(activations, 0);
        QVERIFY(registrations.isEmpty());
        // Adds the account, password and store checks to the ones above; here both registration
        // counts have to be 0.
        verifyUnchanged();
    }

    // A failure after the kiosk's account replaced the others puts them back.
    void lateFailuresRestoreTheAccounts_data()
    {
        QTest::addColumn<bool>("registrationFails");
        QTest::addColumn<QString>("refusedKey");
        // The rows fail further and further along: at the registration, at the PIN once
        // registered, and at the switch itself.
        QTest::newRow("registration") << true << QString();
        QTest::newRow("activation: pin") << false << "kiosk_pin";
        QTest::newRow("activation: switch") << false << "kiosk_active";
    }
    void lateFailuresRestoreTheAccounts()
    {
        QFETCH(bool, registrationFails);
        QFETCH(QString, refusedKey);
        if (!refusedKey.isEmpty()) {
            // The same accounts and passwords, in a store that refuses the one key.
            const auto values = TestEnv::secureStore().values();
            auto *store = static_cast<MemorySecureStoreBackend *>(
                SecureStore::setBackend(std::make_unique<RefusingKeyStore>(refusedKey)));
            for (const auto &[k, v] : values) {
                store->setValueDirect(k, v);
            }
        }
        // The fetched value hides the member of the same name, so this-> is needed to reach the
        // one the callback reads.
        this->registrationFails = registrationFails;
        hub.on("POST", path).reply(200, answer);
        logic->handleDetection({qrText});
        QTRY_VERIFY(!logic->busy());
        QCOMPARE(logic->statusText(), KioskQrScanLogic::networkFailedText);
        QCOMPARE(activations, 0);
        QCOMPARE(ids(TestEnv::await(AccountRepository::loadAll())), (QStringList{"org1", "hub1", "loc"}));
        // The password is checked apart from the ids, because an account could come back into the
        // list without it.
        QCOMPARE(TestEnv::await(AccountRepository::loadAll()).at(1).password(), QStringLiteral("pw-hub1"));
        QCOMPARE(TestEnv::await(AccountRepository::loadActiveId()), std::optional<QString>("hub1"));
        QVERIFY(!TestEnv::await(kiosk.isActive()));
        TestEnv::reset();
    }

    // An undo that fails in part says, after the failure, what the device is left as; a mode
    // left on is said again by the kiosk screen at the next start.
    void anUndoThatFailsSaysWhatIsLeft_data()
    {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QString>("status");
        // Each expected text has two lines: the failure that began the undo, then the one thing
        // the undo could not take back.
        QTest::newRow("the registration stays")
            << "unregistration" << KioskQrScanLogic::networkFailedText + "\n" + KioskQrScanLogic::registrationLeftText;
        QTest::newRow("the accounts cannot be put back")
            << "accounts" << KioskQrScanLogic::networkFailedText + "\n" + KioskQrScanLogic::accountsNotRestoredText;
        QTest::newRow("the mode stays on")
            << "switch" << KioskQrScanLogic::networkFailedText + "\n" + KioskQrScanLogic::modeLeftOnText;
    }
    void anUndoThatFailsSaysWhatIsLeft()
    {
        QFETCH(QString, failing);
        QFETCH(QString, status);
        // Here the registration succeeds and the activation fails, with the switch already
        // written. The other two rows fail at the registration and differ in which part of the
        // undo breaks.
        if (failing == QLatin1String("switch")) {
            const auto values = TestEnv::secureStore().values();
            auto *store =
                static_cast<MemorySecureStoreBackend *>(SecureStore::setBackend(std::make_unique<StickySwitchStore>()));
            for (const auto &[k, v] : values) {
                store->setValueDirect(k, v);
            }
        } else {
            registrationFails = true;
            unregistrationFails = failing == QLatin1String("unregistration");
            if (failing == QLatin1String("accounts")) {
                // The writes begin to fail only at this moment. Failing from the start would stop
                // the provisioning before it had replaced the accounts, and there would be nothing
                // to put back.
                whenRegistrationFails = [] { TestEnv::preferences().setFailWrites(true); };
            }
        }
        hub.on("POST", path).reply(200, answer);
        logic->handleDetection({qrText});
        QTRY_VERIFY(!logic->busy());
        QCOMPARE(logic->statusText(), status);
        QVERIFY(logic->statusIsError());
        QCOMPARE(activations, 0);
        TestEnv::preferences().setFailWrites(false);
        if (failing == QLatin1String("switch")) {
            // The OS store keeps the switch: the next start comes up as a kiosk.
            QCOMPARE(storedValues().at(KioskController::activeKey), QStringLiteral("1"));
            // The notice for the next start belongs to the row that leaves the mode on; the other
            // rows must leave none.
            QCOMPARE(KioskController::takeStartNotice(), std::optional<QString>(KioskQrScanLogic::startedLockedText));
        } else {
            QVERIFY(!KioskController::takeStartNotice());
        }
        TestEnv::reset();
    }

    // The page went while the provisioning ran and the undo could not take everything back: the
    // window the page was in says so.
    void anUndoThatFailsAfterThePageWentTellsTheWindow()
    {
        hub.on("POST", path).reply(200, answer);
        // Holds the provisioning at the registration, late enough that there is something to undo.
        registrationGate = std::make_shared<OneShotEvent>();
        unregistrationFails = true;
        LayerHost host;
        auto *scanner = new FakeQrScanner();
        KioskQrScanScreen *page = showPage(host, scanner, [this] { ++activations; });
        scanner->report({qrText});
        QTRY_VERIFY(!registrations.isEmpty());
        // Becomes null when the page is destroyed, so the wait below ends with the page really
        // gone and not merely off the stack.
        QPointer<QWidget> shown(page);
        QCOMPARE(host.navigator()->popUntilFirst(), 1);
        QTRY_VERIFY(!shown);
        // The registration now succeeds with no page left to use it, so it has to be undone, and
        // the undo fails at the unregistration.
        registrationGate->fire();
        const QString told =
            KioskQrScanLogic::pageLeftUndoFailedText + QLatin1Char('\n') + KioskQrScanLogic::registrationLeftText;
        QTRY_VERIFY(AppMessage::current() && AppMessage::current()->message() == told);
        QCOMPARE(activations, 0);
        // The part of the undo that could succeed did: the accounts are back, and only the
        // registration is left over.
        QCOMPARE(ids(TestEnv::await(AccountRepository::loadAll())), (QStringList{"org1", "hub1", "loc"}));
        // Waits for the message to be fully shown, so the screenshot does not catch it half way
        // in.
        QTRY_VERIFY(AppMessage::current()->animationValue() >= 1.0);
        Screenshots::save(&host, QStringLiteral("kiosk_qr_scan_undo_failed_after_leaving"));
        delete AppMessage::current();
    }

    // The page goes away (its back action, or a tap on the call banner, which pops every page)
    // while any one step of the provisioning runs: the hub's answer, each operation of the
    // credential store, the registration. Afterwards nothing of the device has changed; only a
    // provisioning that ran to its end with the page still there makes a kiosk, and then the
    // activated action has switched the shell.
    void leavingThePageAtAnyStepUndoesTheProvisioning()
    {
        // The two special points are negative and store operations count from 0, so one integer
        // runs through all the steps and a special point never holds the store.
        enum Held { hubAnswer = -2, registration = -1 };
        bool ranToTheEnd = false;
        // The number of store operations is not written down. If a provisioning made 5 of them,
        // points 0 to 4 would each hold once and point 5 would run through and end the loop, so an
        // added operation is covered without a change here.
        for (int point = hubAnswer; !ranToTheEnd; ++point) {
            const QString name = point == hubAnswer      ? QStringLiteral("the hub's answer")
                                 : point == registration ? QStringLiteral("the registration")
                                                         : QStringLiteral("store operation %1").arg(point);
            // A new device for each point, since the counters and the stored values of the last
            // round would spoil the numbering and the comparison.
            SteppedStore *store = freshSteppedDevice();
            hub.clearRoutes();
            hub.clearRequests();
            if (point == hubAnswer) {
                hub.on("POST", path).reply(200, answer).hold();
            } else {
                hub.on("POST", path).reply(200, answer);
            }
            if (point == registration) {
                registrationGate = std::make_shared<OneShotEvent>();
            }
            store->holdAt = point;
            LayerHost host;
            auto *scanner = new FakeQrScanner();
            KioskQrScanScreen *page = showPage(host, scanner, [this, &host] {
                // What the shell does: back to its first page, switched to the kiosk screen.
                host.navigator()->popUntilFirst();
                ++activations;
            });
            scanner->report({qrText});
            const auto held = [&] {
                return point == hubAnswer      ? hub.heldCount() > 0
                       : point == registration ? !registrations.isEmpty()
                                               : store->holding;
            };
            // Either the chosen step has been reached or the provisioning finished without meeting
            // it. Waiting for the hold alone would time out in the last round.
            QTRY_VERIFY2(held() || activations == 1, qPrintable(name));
            if (!held()) {
                // The store steps are all tried: this provisioning met no hold.
                QVERIFY2(point > 0, qPrintable(name));
                // The holding number is the next one to come: after 5 operations, 0 to 4, holdAt
                // is 5 and the first read below would wait for ever.
                store->holdAt = -1;
                QVERIFY(TestEnv::await(kiosk.isActive()));
                QCOMPARE(ids(TestEnv::await(AccountRepository::loadAll())), QStringList{"kiosk-device-account"});
                QCOMPARE(host.navigator()->depth(), 1);
                ranToTheEnd = true;
                continue;
            }
            QPointer<QWidget> shown(page);
            QCOMPARE(host.navigator()->popUntilFirst(), 1);
            // The page must be gone before the step is let through; otherwise the provisioning
            // could still find it there.
            QTRY_VERIFY2(!shown, qPrintable(name));
            if (point == hubAnswer) {
                QCOMPARE(hub.release(), 1);
            } else if (point == registration) {
                registrationGate->fire();
            } else {
                store->gate->fire();
            }
            // With the page gone there is no status to poll, so the log shows how the provisioning
            // ended. The activated line ends the wait too, and the checks below then fail at once
            // instead of after a timeout.
            QTRY_VERIFY2(loggedLine(QStringLiteral("登録を取り消しました"))
                             || loggedLine(QStringLiteral("据え置きモードを有効にしました")),
                         qPrintable(name));
            TestEnv::drainEvents();
            QCOMPARE(activations, 0);
            if (QTest::currentTestFailed()) {
                return;
            }
            // The reads in here are not held, because the store's count has already gone past
            // holdAt.
            verifyUnchanged();
            // Stops the loop after a failure inside the helper and names the step, which the
            // helper's own message does not know.
            if (QTest::currentTestFailed()) {
                qWarning().noquote() << "left at" << name;
                return;
            }
        }
    }

    void oneProvisioningAtATime()
    {
        hub.on("POST", path).reply(200, answer).hold();
        // The second code comes before the request has reached the hub and the third while the
        // answer is held. Both are dropped, not queued, so a single request is made.
        logic->handleDetection({qrText});
        logic->handleDetection({qrText});
        QVERIFY(hub.waitForHeld(1));
        logic->handleDetection({qrText});
        QCOMPARE(hub.release(), 1);
        QTRY_COMPARE(activations, 1);
        QCOMPARE(hub.requestCount(), 1);
    }

    void emptyTextsAreIgnored()
    {
        logic->handleDetection({});
        // A list holding only empty strings counts as no code at all: no request is made and no
        // status is set.
        logic->handleDetection({QString(), QString()});
        QVERIFY(!logic->busy());
        QVERIFY(!logic->statusText());
        QCOMPARE(hub.requestCount(), 0);
    }

    void firstNonEmptyCodeIsTaken()
    {
        hub.on("POST", path).reply(409, "{}");
        // Two usable links follow the empty text; the requested path shows that the first of them
        // was taken.
        logic->handleDetection({QString(), qrText, QStringLiteral("https://x/provisioning/other")});
        QTRY_VERIFY(!logic->busy());
        QCOMPARE(hub.lastRequest().path, path);
    }

    void failureTextStaysUntilTheNextCode()
    {
        hub.on("POST", path).reply(409, "{}");
        logic->handleDetection({qrText});
        QTRY_VERIFY(!logic->busy());
        // The scanner may go on reporting nothing after a failure, and the user must still be able
        // to read why it failed.
        logic->handleDetection({QString()});
        QCOMPARE(logic->statusText(), KioskQrScanLogic::alreadyRegisteredText);
        // Held, so the registering text and its normal state can be seen before the new failure
        // replaces them.
        hub.on("POST", path).reply(500, "{}").hold();
        logic->handleDetection({qrText});
        QCOMPARE(logic->statusText(), KioskQrScanLogic::registeringText);
        QVERIFY(!logic->statusIsError());
        QVERIFY(hub.waitForHeld(1));
        hub.release();
        QTRY_COMPARE(logic->statusText(), KioskQrScanLogic::failedText);
    }

    // A picture of a QR code goes through ZXing's decoder into the provisioning, on the page.
    void pageProvisionsFromAPicture()
    {
        hub.on("POST", path).reply(200, answer);
        LayerHost host;
        auto *scanner = new FakeQrScanner();
        KioskQrScanScreen *page = showPage(host, scanner, [this] { ++activations; });
        // Showing the page starts the scanner, and does so once.
        QCOMPARE(scanner->starts, 1);
        QVERIFY(!page->statusLabel()->isVisible());
        Screenshots::save(&host, QStringLiteral("kiosk_qr_scan_idle"));

        // The decoding and the change of status both happen inside this call, as the next check
        // does not wait.
        scanner->show(KioskTest::encodeQr(qrText));
        QCOMPARE(page->statusLabel()->text(), KioskQrScanLogic::registeringText);
        TestEnv::drainEvents();
        Screenshots::save(&host, QStringLiteral("kiosk_qr_scan_busy"));
        QTRY_COMPARE(activations, 1);
        QCOMPARE(hub.lastRequest().path, path);
    }

    void pageWithoutCameraSaysSo()
    {
        hub.on("POST", path).reply(409, "{}");
        LayerHost host;
        auto *scanner = new FakeQrScanner(false);
        KioskQrScanScreen *page = showPage(host, scanner);
        Screenshots::save(&host, QStringLiteral("kiosk_qr_scan_no_camera"));
        // The fake can report a code without a camera, which shows that the status label works in
        // this layout as well.
        scanner->report({qrText});
        QTRY_COMPARE(page->statusLabel()->text(), KioskQrScanLogic::alreadyRegisteredText);
        QVERIFY(page->statusLabel()->isVisible());
        Screenshots::save(&host, QStringLiteral("kiosk_qr_scan_failed"));
    }

    // Without a camera the page reads the code from a picture file the user picks (a screenshot
    // of the code the organisation sent): the machine's own scanner, which finds no camera here,
    // decodes it as it decodes camera frames, and the provisioning runs as from the camera. A
    // picture without a code says so, and the user picks again.
    void withoutACameraTheCodeIsReadFromAPictureFile()
    {
        QrScanner *scanner = QrScanner::createCamera();
        if (scanner->isAvailable()) {
            // No page has taken the scanner yet, so the test deletes it before QSKIP leaves the
            // function.
            delete scanner;
            QSKIP("this machine has a camera");
        }
        // Replaces the system's file dialog, so a click on the button is answered with the path
        // set beforehand.
        FakeFilePicker &picker = FakeFilePicker::install();
        const QString blankPath = TestEnv::homeDir() + QStringLiteral("/screenshot.png");
        const QString codePath = TestEnv::homeDir() + QStringLiteral("/kiosk-qr.jpg");
        QImage blank(640, 480, QImage::Format_RGB32);
        blank.fill(Qt::white);
        QVERIFY(blank.save(blankPath));
        // A screenshot: the code on a larger page, saved in another format.
        QImage shot(900, 700, QImage::Format_RGB32);
        shot.fill(QColor(0xF4, 0xF4, 0xF4));
        {
            QPainter painter(&shot);
            painter.drawImage(QPoint(260, 170), KioskTest::encodeQr(qrText));
        }
        // JPEG loses some detail, so the decoder also has to cope with edges that are not
        // perfectly sharp.
        QVERIFY(shot.save(codePath, "JPG", 95));
        hub.on("POST", path).reply(200, answer);

        LayerHost host;
        KioskQrScanScreen *page = showPage(host, scanner, [this] { ++activations; });
        QPushButton *pick = page->cameraView()->pickPictureButton();
        QVERIFY(pick && pick->isVisible());
        QVERIFY(page->cameraView()->noCameraLabel()->isVisible());
        QCOMPARE(page->cameraView()->noCameraLabel()->text(), QrCameraView::noCameraText);
        Screenshots::save(&host, QStringLiteral("kiosk_qr_scan_no_camera_picture"));

        picker.setAnswer(QStringList{blankPath});
        pick->click();
        QTRY_COMPARE(page->statusLabel()->text(), KioskQrScanLogic::noCodeInPictureText);
        QVERIFY(page->statusLabel()->isVisible());
        QVERIFY(page->logic()->statusIsError());
        QCOMPARE(picker.lastOptions().multiple, false);
        QCOMPARE(host.navigator()->topPage(), static_cast<QWidget *>(page));
        // A picture without a code ends on the page and never reaches the hub.
        QCOMPARE(hub.requestCount(), 0);
        Screenshots::save(&host, QStringLiteral("kiosk_qr_scan_picture_without_code"));

        // A file that is no picture at all reads the same.
        const QString textPath = TestEnv::homeDir() + QStringLiteral("/notes.png");
        QFile text(textPath);
        QVERIFY(text.open(QIODevice::WriteOnly));
        // The name ends in .png but the content is plain text, so loading the picture fails
        // instead of the search for a code.
        text.write("no picture");
        text.close();
        picker.setAnswer(QStringList{textPath});
        // The button may still be off while the previous picture is being finished, and a click on
        // a disabled button does nothing.
        QTRY_VERIFY(pick->isEnabled());
        pick->click();
        // The status text is the same as after the first picture, so comparing it alone would pass
        // on the old text. The count shows that the second pick has happened.
        QTRY_COMPARE(picker.pickCount(), 2);
        QTRY_COMPARE(page->statusLabel()->text(), KioskQrScanLogic::noCodeInPictureText);

        picker.setAnswer(QStringList{codePath});
        QTRY_VERIFY(pick->isEnabled());
        pick->click();
        QTRY_COMPARE(activations, 1);
        QCOMPARE(hub.lastRequest().path, path);
        QCOMPARE(ids(TestEnv::await(AccountRepository::loadAll())), QStringList{"kiosk-device-account"});
        QVERIFY(TestEnv::await(kiosk.isActive()));
        // The callback here only counts and leaves the page in place. The page therefore stays
        // busy, with picking switched off.
        QCOMPARE(page->statusLabel()->text(), KioskQrScanLogic::registeringText);
        QVERIFY(!pick->isEnabled());
        Screenshots::save(&host, QStringLiteral("kiosk_qr_scan_picture_registering"));
    }

    // Without the media module there is no decoder: a picked picture is never read, and the page
    // says that pictures cannot be read here (not that the picture holds no code).
    void withoutTheMediaModulePicturesCannotBeRead()
    {
        // Set before the module is touched, so cleanup() restores the backend even if a check
        // below fails.
        mediaReplaced = true;
        MediaModule::resetForTests();
        // A factory that returns null and fills in the reason is how a missing module appears to
        // the app.
        MediaModule::setFactory([](QString *reason) -> MediaBackend * {
            *reason = QStringLiteral("音声とカメラのモジュールがありません");
            return nullptr;
        });
        FakeFilePicker &picker = FakeFilePicker::install();
        const QString codePath = TestEnv::homeDir() + QStringLiteral("/kiosk-qr.png");
        QVERIFY(KioskTest::encodeQr(qrText).save(codePath));
        picker.setAnswer(QStringList{codePath});

        LayerHost host;
        // Even without the module there has to be a scanner object, and a page built on it that
        // still offers the picture button.
        KioskQrScanScreen *page = showPage(host, QrScanner::createCamera());
        QPushButton *pick = page->cameraView()->pickPictureButton();
        QVERIFY(pick);
        pick->click();
        QTRY_COMPARE(
            page->statusLabel()->text(),
            QStringLiteral(
                "この環境では画像から QR を読み取れません。画像を読む機能（音声とカメラのモジュール）がありません。"));
        QVERIFY(page->logic()->statusIsError());
        QCOMPARE(hub.requestCount(), 0);
        TestEnv::drainEvents();
        Screenshots::save(&host, QStringLiteral("kiosk_qr_scan_pictures_unreadable"));
    }

    // A picked picture is read and decoded off the UI thread: a file that comes slowly (a large
    // picture on a slow disk) leaves the window answering, and the code in it still provisions.
    void aPictureIsReadWithoutHoldingTheWindow()
    {
        FakeFilePicker &picker = FakeFilePicker::install();
        // The slow file is filled with the bytes of a valid code, so the provisioning can only
        // complete if the whole picture was read.
        LateFifo slow(TestEnv::homeDir() + QStringLiteral("/slow-qr.png"), qrPng());
        QVERIFY(slow.made());
        picker.setAnswer(QStringList{slow.path()});
        hub.on("POST", path).reply(200, answer);

        LayerHost host;
        auto *scanner = new FakeQrScanner(false);
        KioskQrScanScreen *page = showPage(host, scanner, [this] { ++activations; });
        QPushButton *pick = page->cameraView()->pickPictureButton();
        QVERIFY(pick);
        pick->click();
        QTRY_COMPARE(activations, 1);
        // The activation alone would also pass with a blocking read; this is the check that the UI
        // thread kept running meanwhile.
        QVERIFY(slow.uiRanWhileReading());
        QCOMPARE(hub.lastRequest().path, path);
    }

    // The page goes while its picture is being read: nothing of it is touched afterwards.
    void thePageMayGoWhileItsPictureIsRead()
    {
        FakeFilePicker &picker = FakeFilePicker::install();
        // Here the test decides when the bytes come, so the read is surely still waiting when the
        // page is popped.
        auto slow = std::make_unique<LateFifo>(TestEnv::homeDir() + QStringLiteral("/slow-qr.png"), qrPng(),
                                               LateFifo::Release::byTest);
        QVERIFY(slow->made());
        picker.setAnswer(QStringList{slow->path()});
        LayerHost host;
        auto *scanner = new FakeQrScanner(false);
        KioskQrScanScreen *page = showPage(host, scanner);
        QPointer<QWidget> shown(page);
        page->cameraView()->pickPictureButton()->click();
        // The file must have been opened first, or the page might go before any reading had begun.
        QTRY_VERIFY(slow->opened());
        QCOMPARE(host.navigator()->popUntilFirst(), 1);
        QTRY_VERIFY(!shown);
        slow->release();
        QTRY_VERIFY(slow->written());
        // Released before the events are drained, so whatever the finished read posted is handled
        // with both the page and the file gone.
        slow.reset();
        TestEnv::drainEvents();
        // The picture held a valid code, so a request here would mean that the result was still
        // used after the page had left.
        QCOMPARE(hub.requestCount(), 0);
    }

    // The status reads in the strong text colour while the code is registered and turns red when
    // the registration fails.
    void statusTurnsRedOnFailure()
    {
        // The answer is held so that the colour can be read while the code is being registered.
        hub.on("POST", path).reply(409, "{}").hold();
        LayerHost host;
        auto *scanner = new FakeQrScanner();
        KioskQrScanScreen *page = showPage(host, scanner);
        // Reads the palette on each call, so the same function gives the colour before and after
        // the failure.
        const auto colour = [page] { return page->statusLabel()->palette().color(QPalette::WindowText); };
        scanner->show(KioskTest::encodeQr(qrText));
        QCOMPARE(page->statusLabel()->text(), KioskQrScanLogic::registeringText);
        QCOMPARE(colour(), QColor::fromRgba(ThemeColors::strongText));
        QVERIFY(hub.waitForHeld(1));
        QCOMPARE(hub.release(), 1);
        QTRY_COMPARE(page->statusLabel()->text(), KioskQrScanLogic::alreadyRegisteredText);
        QCOMPARE(colour(), QColor::fromRgba(ThemeColors::secondary));
    }

    void decoderReadsWhatTheWriterDrew()
    {
        // The Japanese text in the query checks that characters outside ASCII survive both the
        // writing and the decoding.
        const QString text = QStringLiteral("https://admin.example.jp/provisioning/Ab_9-z?q=据え置き");
        QCOMPARE(decodeQrCodes(KioskTest::encodeQr(text)), QStringList{text});
        QImage blank(200, 200, QImage::Format_RGB32);
        blank.fill(Qt::white);
        QCOMPARE(decodeQrCodes(blank), QStringList{});
        // A null image has no pixels to read and gives an empty list, the same as a blank picture.
        QCOMPARE(decodeQrCodes(QImage()), QStringList{});
    }
};

APP_TEST(TestKioskQrScan);
#include "test_kiosk_qr_scan.moc"
