#include "test_env.h"
#include "test_registry.h"

#include "base/app_exception.h"
#include "platform/audio_device.h"
#include "platform/audio_devices.h"
#include "platform/audio_preview_player.h"
#include "platform/looping_sound_player.h"
#include "platform/media_module.h"
#include "platform/qr_scanner.h"

#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

namespace {
// A backend that says whether it has a microphone and makes nothing.
class CountedBackend : public MediaBackend {
public:
    bool hasAudioInput() override { return true; }
    bool hasAudioOutput() override { return true; }
    AudioDevice *createAudioDevice(QObject *) override { return nullptr; }
    std::unique_ptr<LoopingSoundPlayer> createLoopingSoundPlayer() override { return nullptr; }
    std::unique_ptr<AudioPreviewPlayer> createAudioPreviewPlayer() override { return nullptr; }
    QrScanner *createCameraQrScanner(QObject *) override { return nullptr; }
};
} // namespace

class TestMediaModule : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        TestEnv::reset();
        MediaModule::resetForTests();
    }
    void cleanup()
    {
        // The backend every other test of this process uses.
        TestEnv::useMediaBackend();
        MediaModule::resetForTests();
    }

    // Nothing is made before the first use; then one backend serves every use. The load that does
    // not hold up the UI thread runs the preload on a worker thread first and the factory later
    // on the UI thread, so the caller's turn of the event loop ends before either.
    void theFirstUseMakesTheBackendOnce()
    {
        CountedBackend counted;
        int made = 0;
        std::atomic<QThread *> preloadThread = nullptr;
        QThread *factoryThread = nullptr;
        MediaModule::setFactory(
            [&](QString *) -> MediaBackend * {
                ++made;
                factoryThread = QThread::currentThread();
                return &counted;
            },
            [&] { preloadThread = QThread::currentThread(); });
        QVERIFY(!MediaModule::isLoaded());

        auto answer = AudioDevices::hasAudioInputSoon();
        QCOMPARE(made, 0);
        QVERIFY(TestEnv::await(std::move(answer)));
        QCOMPARE(made, 1);
        QVERIFY(preloadThread.load() && preloadThread.load() != QThread::currentThread());
        QCOMPARE(factoryThread, QThread::currentThread());
        QVERIFY(MediaModule::isLoaded());

        QVERIFY(AudioDevices::hasAudioOutput());
        QCOMPARE(&MediaModule::backend(), &counted);
        QCOMPARE(TestEnv::await(MediaModule::load()), &counted);
        QCOMPARE(made, 1);
        QCOMPARE(MediaModule::failure(), QString());
    }

    // The load waits for a slow module; the UI thread goes on meanwhile.
    void theUiThreadDoesNotWaitForASlowModule()
    {
        CountedBackend counted;
        auto release = std::make_shared<QSemaphore>();
        MediaModule::setFactory([&](QString *) -> MediaBackend * { return &counted; },
                                [release] { release->acquire(); });
        bool done = false;
        auto wait = [&]() -> QCoro::Task<> {
            co_await MediaModule::load();
            done = true;
        };
        auto task = wait();
        TestEnv::drainEvents();
        QVERIFY(!done);
        QVERIFY(!MediaModule::isLoaded());
        release->release();
        QTRY_VERIFY(done);
        QVERIFY(MediaModule::isLoaded());
    }

    // The application's own module: it loads with every symbol bound, and makes Qt Multimedia's
    // device, players and camera.
    void theMediaModuleLoadsAndMakesTheQtDevices()
    {
        const QString path = QStringLiteral(APP_MEDIA_MODULE_PATH);
        MediaModule::setFactory(MediaModule::moduleFactory(path), MediaModule::modulePreload(path));
        MediaBackend *backend = TestEnv::await(MediaModule::load());
        QVERIFY(backend);
        QCOMPARE(MediaModule::failure(), QString());
        std::unique_ptr<AudioDevice> device(backend->createAudioDevice(nullptr));
        QVERIFY(device->inherits("QtAudioDevice"));
        std::unique_ptr<QrScanner> scanner(QrScanner::createCamera());
        QVERIFY(scanner->inherits("CameraQrScanner"));
        QVERIFY(LoopingSoundPlayer::create());
        QVERIFY(AudioPreviewPlayer::create());
    }

    // A module that cannot be loaded leaves a backend without devices: every player and the
    // device fail with the reason, the camera is not there.
    void aMissingModuleLeavesNoDevicesAndSaysWhy()
    {
        const QString path = QStringLiteral("/nonexistent/fernio-media.so");
        MediaModule::setFactory(MediaModule::moduleFactory(path), MediaModule::modulePreload(path));
        QVERIFY(!TestEnv::await(AudioDevices::hasAudioInputSoon()));
        QVERIFY(MediaModule::isLoaded());
        const QString reason = MediaModule::failure();
        QVERIFY2(reason.contains(QStringLiteral("読み込めませんでした")), qPrintable(reason));
        QVERIFY(!AudioDevices::hasAudioOutput());

        std::unique_ptr<QrScanner> scanner(QrScanner::createCamera());
        QVERIFY(!scanner->isAvailable());
        scanner->start();

        const auto sound = TestEnv::awaitError(LoopingSoundPlayer::create()->play(QUrl(QStringLiteral("qrc:/x.wav"))));
        QVERIFY(sound && sound->contains(reason));
        const auto preview =
            TestEnv::awaitError(AudioPreviewPlayer::create()->play(QUrl(QStringLiteral("http://127.0.0.1/x.wav"))));
        QVERIFY(preview && preview->contains(reason));

        std::unique_ptr<AudioDevice> device(MediaModule::backend().createAudioDevice(nullptr));
        try {
            TestEnv::await(device->start());
            QFAIL("the device started");
        } catch (const AudioDeviceError &e) {
            QCOMPARE(e.code(), QStringLiteral("no_output"));
            QCOMPARE(e.message(), reason);
        }
    }
};

APP_TEST(TestMediaModule);

#include "test_media_module.moc"
